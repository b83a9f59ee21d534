/*
 * Turns the value attached to an open-URL notification into the object for the web layer. The URL
 * is handed on in its parsed, absolute form, not as the text that came in.
 */
#include "services/app/UrlOpenEvent.h"

#include "bridge/OpenUrlRecord.h"
#include "platform/net/Url.h"

namespace calvento::app {

namespace {

constexpr std::string_view kUrl = "url";
constexpr std::string_view kOptions = "options";
constexpr std::string_view kSourceApplication = "iosSourceApplication";
constexpr std::string_view kOpenInPlace = "iosOpenInPlace";

} // namespace

std::optional<std::string> absoluteUrlString(std::string_view text)
{
    if (auto url = platform::Url::fromString(text))
        return url->absoluteString();
    return std::nullopt;
}

std::optional<Object> makeUrlOpenObject(const std::optional<Value>& notificationObject)
{
    if (!notificationObject)
        return std::nullopt;
    auto* dictionary = notificationObject->asObject();
    if (!dictionary)
        return std::nullopt;

    // A missing "url" and one that does not parse end alike: url stays empty and the caller gets
    // an empty object, not nothing.
    auto text = dictionary->getString(kUrl);
    auto url = text ? absoluteUrlString(*text) : std::nullopt;
    if (!url)
        return Object();

    // Stands in for missing options, so that both lookups below fall back to "" without a branch
    // of their own.
    static const Object kNoOptions;
    auto* options = dictionary->getObject(kOptions);
    if (!options)
        options = &kNoOptions;
    return Object {
        { std::string(kUrl), std::move(*url) },
        { std::string(kSourceApplication), options->getString(kOpenUrlOptionSourceApplication, "") },
        { std::string(kOpenInPlace), options->getString(kOpenUrlOptionOpenInPlace, "") },
    };
}

} // namespace calvento::app
