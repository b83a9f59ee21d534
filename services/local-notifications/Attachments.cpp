/*
 * Turns the attachment objects of a notification into platform attachments, stopping at the first
 * failure. For each object, buildNotificationAttachments checks the id and URL, has localFileFor
 * map the URL to a path, translates the options, and passes all of it to makePlatformAttachment,
 * which examines the file itself. Bad input and unmapped URLs fail through ownFailure, while a
 * file that is turned down carries the notification error domain, so the two kinds stay
 * distinguishable.
 */
#include "services/local-notifications/Attachments.h"

#include "bridge/WebUrlMapping.h"
#include "services/local-notifications/Errors.h"
#include "platform/net/Url.h"

#include <algorithm>
#include <array>

namespace calvento::local_notifications {

namespace fs = std::filesystem;

namespace {

// The kinds of file a notification can show: images, audio and video.
constexpr std::array kAttachmentExtensions = { "png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "bmp", "svg",
    "aif", "aiff", "wav", "mp3", "m4a", "aac", "ogg", "oga", "opus", "flac", "mp4", "m4v", "mpg", "mpeg", "mov",
    "avi", "webm", "ogv" };

// Compares the extension without its dot and in lower case: "photo.PNG" is looked up as "png". The
// size test covers no extension and a bare trailing dot. Only A to Z are folded, so the result
// does not depend on the locale.
bool isShowableFile(const fs::path& file)
{
    auto extension = file.extension().string();
    if (extension.size() < 2)
        return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return std::find(kAttachmentExtensions.begin(), kAttachmentExtensions.end(), extension) != kAttachmentExtensions.end();
}

// The platform refuses the file; its text travels in the rejection's cause only.
Error refusal(std::string text) { return Error { std::string(platform::kNotificationErrorDomain), 0, std::move(text) }; }

// The local file a web URL stands for: app://localhost/ URLs of the web layer,
// app://files/ URLs of the container, and file URLs inside the container.
std::optional<fs::path> localFileFor(std::string_view url, const platform::Bundle* bundle,
    const std::shared_ptr<platform::Container>& container)
{
    // Without a bundle the mapping gets an empty web root.
    WebUrlMapping mapping(bundle ? bundle->webRoot() : fs::path(), container);
    if (url.starts_with("file:")) {
        // A file URL is first turned into its web form and then mapped back, so it passes through
        // the same mapping as the other URLs; one without a web form gives no file.
        auto inContainer = mapping.webUrl(url);
        if (!inContainer)
            return std::nullopt;
        auto file = mapping.localFile(*inContainer);
        return file ? std::optional(file->path) : std::nullopt;
    }
    auto file = mapping.localFile(url);
    return file ? std::optional(file->path) : std::nullopt;
}

} // namespace

Result<platform::NotificationAttachment> makePlatformAttachment(std::string identifier, const fs::path& file,
    std::vector<std::pair<std::string, std::string>> options)
{
    // With an error code the test does not throw; a path that cannot be examined counts as not
    // regular and ends in the same refusal as a missing file.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return refusal("The attachment file does not exist: " + file.string());
    // Entry 0 of the key table must stay the type hint. When that option is present, whatever its
    // value, the extension is not looked at.
    bool hinted = std::any_of(options.begin(), options.end(),
        [](auto& option) { return option.first == kAttachmentOptionKeys[0].second; });
    if (!hinted && !isShowableFile(file))
        return refusal("Unrecognized attachment file type: " + file.string());
    return platform::NotificationAttachment { std::move(identifier),
        "file://" + platform::Url::encodeUnreservedPath(file.string()), std::move(options) };
}

Result<std::vector<platform::NotificationAttachment>> buildNotificationAttachments(const Array& attachments,
    const platform::Bundle* bundle, const std::shared_ptr<platform::Container>& container)
{
    std::vector<platform::NotificationAttachment> out;
    out.reserve(attachments.size());
    for (auto& item : attachments) {
        auto* object = item.asObject();
        // An empty object fails just like a value that is not an object. Any failure in this loop
        // discards the attachments already built.
        if (!object || object->empty())
            return ownFailure("");
        auto id = object->getString("id");
        if (!id)
            return ownFailure("");
        auto url = object->getString("url");
        if (!url)
            return ownFailure("");
        auto file = localFileFor(*url, bundle, container);
        if (!file)
            return ownFailure("Unable to find file " + std::string(*url) + " for attachment");
        std::vector<std::pair<std::string, std::string>> options;
        // Walks the known keys rather than the given ones, so unknown options are dropped without
        // an error and the result follows table order.
        if (auto* given = object->getObject("options"))
            for (auto& [key, platformKey] : kAttachmentOptionKeys)
                if (auto value = given->getString(key))
                    options.emplace_back(std::string(platformKey), std::string(*value));
        out.push_back(CALVENTO_TRY(makePlatformAttachment(std::string(*id), *file, std::move(options))));
    }
    return out;
}

} // namespace calvento::local_notifications
