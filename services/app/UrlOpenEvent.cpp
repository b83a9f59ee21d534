#include "services/app/UrlOpenEvent.h"

#include "bridge/OpenUrlRecord.h"

#include <uriparser/Uri.h>

namespace calvento::app {

namespace {

constexpr std::string_view kUrl = "url";
constexpr std::string_view kOptions = "options";
constexpr std::string_view kSourceApplication = "iosSourceApplication";
constexpr std::string_view kOpenInPlace = "iosOpenInPlace";

class ParsedUri {
public:
    ParsedUri() = default;
    ~ParsedUri() { uriFreeUriMembersA(&m_uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
    UriUriA* get() { return &m_uri; }

private:
    UriUriA m_uri {};
};

} // namespace

std::optional<std::string> absoluteUrlString(std::string_view text)
{
    // A whole-text parse: an embedded NUL or any character outside the URI
    // grammar fails it. Relative references do not name a URL on their own.
    ParsedUri uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriExA(uri.get(), text.data(), text.data() + text.size(), &errorPos) != URI_SUCCESS)
        return std::nullopt;
    if (uri.get()->scheme.first == nullptr || uri.get()->scheme.first == uri.get()->scheme.afterLast)
        return std::nullopt;
    return std::string(text);
}

std::optional<Object> makeUrlOpenObject(const std::optional<Value>& notificationObject)
{
    if (!notificationObject)
        return std::nullopt;
    auto* dictionary = notificationObject->asObject();
    if (!dictionary)
        return std::nullopt;

    auto text = dictionary->getString(kUrl);
    auto url = text ? absoluteUrlString(*text) : std::nullopt;
    if (!url)
        return Object();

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
