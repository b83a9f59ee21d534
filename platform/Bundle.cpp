/*
 * Loads a bundle folder and turns property lists into Values. Bundle::open checks the folder,
 * stores its absolute path, reads Info.plist through readPropertyList and collects the *.lproj
 * names; it picks the preferred localization last, since that choice needs both the names and the
 * development region. readPropertyList parses with libplist, and toValue copies the tree before it
 * is freed.
 */
#include "platform/Bundle.h"

#include "base/Base64.h"
#include "platform/Languages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <plist/plist.h>
#include <sstream>

namespace calvento::platform {

namespace {

// Property list dates count seconds from 2001-01-01T00:00:00Z.
constexpr double kPlistEpochOffset = 978307200.0;

// Frees the whole tree under a root. Nodes taken from the tree are borrowed and must not be freed
// on their own.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a node and, by recursion, everything below it. Strings, keys, data buffers and the
// dictionary iterator come from libplist as allocations of their own, so each case frees what it
// took.
Value toValue(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Above INT64_MAX an int64_t would turn negative, so the number becomes a double and loses
        // low bits: 2^64 - 1 is stored as 2^64.
        return v > uint64_t(INT64_MAX) ? Value(double(v)) : Value(int64_t(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        Value v(std::string(s ? s : ""));
        free(s);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // A node with sec 0 and usec 500000 gives 978307200.5 seconds of Unix time.
        return Value(Date::fromSeconds(kPlistEpochOffset + sec + usec / 1e6));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &bytes, &len);
        Value v(base64::encode(std::string_view(bytes ? bytes : "", len)));
        free(bytes);
        return v;
    }
    case PLIST_ARRAY: {
        Array out;
        uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(toValue(plist_array_get_item(node, i)));
        return out;
    }
    case PLIST_DICT: {
        Object out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item is how libplist reports the end of the dictionary.
            if (!item)
                break;
            out.set(key ? key : "", toValue(item));
            free(key);
        }
        free(it);
        return out;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return Value(int64_t(v));
    }
    default:
        return Value();
    }
}

} // namespace

Result<Value> readPropertyList(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error { "bundle", 0, "cannot read " + file.string() };
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root)
        return Error { "bundle", 0, file.string() + " is not a property list" };
    PlistPtr owned(root);
    return toValue(root);
}

Result<std::shared_ptr<Bundle>> Bundle::open(const std::filesystem::path& folder, std::vector<std::string> userLanguages)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return Error { "bundle", 0, "no bundle folder at " + folder.string() };
    auto bundle = std::make_shared<Bundle>();
    bundle->m_path = std::filesystem::absolute(folder, ec).lexically_normal();
    // Needs m_path from the line above. A root that is not a dictionary counts as no information,
    // like a missing file.
    if (auto info = readPropertyList(bundle->m_path / "Info.plist"); info.ok() && info->isObject())
        bundle->m_info = std::move(*info->asObject());

    for (auto& entry : std::filesystem::directory_iterator(bundle->m_path, ec)) {
        auto name = entry.path().filename().string();
        // "en.lproj" is listed as "en". The length test passes over a folder named just ".lproj",
        // which would give an empty name.
        if (entry.is_directory() && name.size() > 6 && name.ends_with(".lproj"))
            bundle->m_localizations.push_back(name.substr(0, name.size() - 6));
    }
    // Directory order is unspecified; sorting keeps the first-available fallback in
    // preferredLocalizations the same on every run.
    std::sort(bundle->m_localizations.begin(), bundle->m_localizations.end());
    std::optional<std::string> development;
    if (bundle->m_info)
        if (auto dev = bundle->m_info->getString("CFBundleDevelopmentRegion"))
            development = std::string(*dev);
    // Qualified because Bundle's own preferredLocalizations() hides the free function here.
    bundle->m_preferred = calvento::platform::preferredLocalizations(bundle->m_localizations, userLanguages, development);
    return bundle;
}

std::string Bundle::infoString(std::string_view key) const
{
    if (!m_info)
        return "";
    return m_info->getString(key, "");
}

std::string Bundle::displayName() const
{
    auto name = infoString("CFBundleDisplayName");
    return name.empty() ? infoString("CFBundleName") : name;
}

} // namespace calvento::platform
