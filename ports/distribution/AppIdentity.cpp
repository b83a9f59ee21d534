/*
 * Reads a bundle's information dictionary into one AppIdentity record. AppIdentity::of fills the
 * fields in a single pass and calls bundleIconFile for the icon; the two icon methods then work
 * from the stored path and give an empty string when there is none. A missing value is replaced or
 * skipped, not reported, so the result carries no error. pngSize stands apart and looks only at a
 * file's header.
 */
#include "ports/distribution/AppIdentity.h"

#include "platform/ResolveBeneath.h"
#include "platform/net/Url.h"
#include "ports/glib/ApplicationId.h"
#include "ports/glib/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>

namespace calvento::distribution {

namespace fs = std::filesystem;

namespace {

// Links are followed beneath the folder: an icon that leads out of the bundle is not the bundle's.
bool insideFolder(const fs::path& file, const fs::path& folder)
{
    return platform::ResolveBeneath::inside(folder, file.string()).has_value();
}

// The dot is kept: "Icon.PNG" gives ".png", and a name without an extension gives an empty string.
std::string lowerExtension(const fs::path& file)
{
    auto extension = file.extension().string();
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace

std::optional<fs::path> bundleIconFile(const platform::Bundle& bundle)
{
    auto name = bundle.infoString("CFBundleIconFile");
    if (name.empty())
        return std::nullopt;
    // For the name "icon" the list is icon, icon.png, icon.svg. The bare name fails the extension
    // test below, so the PNG wins when both files exist.
    std::vector<fs::path> candidates { bundle.path() / name };
    if (fs::path(name).extension().empty()) {
        candidates.push_back(bundle.path() / (name + ".png"));
        candidates.push_back(bundle.path() / (name + ".svg"));
    }
    for (auto& candidate : candidates) {
        std::error_code ec;
        auto extension = lowerExtension(candidate);
        if ((extension == ".png" || extension == ".svg") && fs::is_regular_file(candidate, ec)
            && insideFolder(candidate, bundle.path()))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> pngSize(const fs::path& file)
{
    // The signature, then the IHDR chunk: length, type, width, height (big-endian).
    std::array<unsigned char, 24> header {};
    // The signature fills bytes 0 to 7, the chunk length 8 to 11, its type 12 to 15, the width 16
    // to 19 and the height 20 to 23. A file shorter than 24 bytes fails the read and has no size.
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size()))
        return std::nullopt;
    static constexpr unsigned char kSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (!std::equal(std::begin(kSignature), std::end(kSignature), header.begin())
        || std::string(header.begin() + 12, header.begin() + 16) != "IHDR")
        return std::nullopt;
    // The bytes 00 00 01 00 give 1 << 8, which is 256.
    auto word = [&](size_t at) {
        return int(header[at]) << 24 | int(header[at + 1]) << 16 | int(header[at + 2]) << 8 | int(header[at + 3]);
    };
    return std::pair { word(16), word(20) };
}

std::string AppIdentity::iconExtension() const
{
    if (!iconFile)
        return {};
    // substr(1) throws on an empty string, so this relies on bundleIconFile accepting nothing but
    // .png and .svg names.
    return lowerExtension(*iconFile).substr(1);
}

std::string AppIdentity::iconUri() const
{
    if (!iconFile)
        return {};
    // GLib converts only absolute paths and returns null for one it cannot convert.
    glib::GCharPtr uri(g_filename_to_uri(fs::absolute(*iconFile).c_str(), nullptr, nullptr));
    return uri ? uri.get() : std::string();
}

AppIdentity AppIdentity::of(const platform::Bundle& bundle)
{
    AppIdentity identity;
    identity.bundleIdentifier = bundle.identifier();
    identity.applicationId = glib::applicationIdFor(identity.bundleIdentifier);
    identity.displayName = bundle.displayName();
    if (identity.displayName.empty())
        identity.displayName = identity.bundleIdentifier.empty() ? "Calvento" : identity.bundleIdentifier;
    identity.iconFile = bundleIconFile(bundle);
    if (bundle.infoDictionary()) {
        if (auto* types = bundle.infoDictionary()->find("CFBundleURLTypes"); types && types->asArray()) {
            for (auto& type : *types->asArray()) {
                auto* entry = type.asObject();
                auto* schemes = entry ? entry->find("CFBundleURLSchemes") : nullptr;
                if (!schemes || !schemes->asArray())
                    continue;
                // Schemes keep the order of the dictionary, and repeated ones stay repeated.
                for (auto& scheme : *schemes->asArray()) {
                    if (auto* text = scheme.asString(); text && !text->empty())
                        identity.schemes.push_back(*text);
                }
            }
        }
    }
    return identity;
}

} // namespace calvento::distribution
