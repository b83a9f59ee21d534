#pragma once

// An application bundle: a folder with Info.plist, the bridge's
// configuration, the web layer in public/ and optional *.lproj folders.

#include "base/Result.h"
#include "base/Value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::platform {

class Bundle {
public:
    // Reads Info.plist (XML or binary) and lists the localizations. A bundle
    // folder without a readable Info.plist still opens, with no information
    // dictionary; callers that need one check for it.
    static Result<std::shared_ptr<Bundle>> open(const std::filesystem::path& folder,
        std::vector<std::string> userLanguages);
    // Opens a bundle whose information dictionary the caller needs: fails
    // with infoProblem() ("FILE:LINE:COLUMN: reason" where the parser can
    // tell) when there is none.
    static Result<std::shared_ptr<Bundle>> openWithInfo(const std::filesystem::path& folder,
        std::vector<std::string> userLanguages);

    const std::filesystem::path& path() const { return m_path; }
    // Where resource folders ("public", "www", "*.lproj") live.
    const std::filesystem::path& resourcePath() const { return m_path; }
    std::filesystem::path webRoot() const { return m_path / "public"; }

    const std::optional<Object>& infoDictionary() const { return m_info; }
    // Why there is no information dictionary: "FILE:LINE:COLUMN: reason"
    // where the parser can tell, or that the file is missing.
    const std::optional<std::string>& infoProblem() const { return m_infoProblem; }
    // Known information entries of the wrong type, one line each.
    std::vector<std::string> infoWarnings() const;
    // An information entry as a string, or "" when absent or not a string.
    std::string infoString(std::string_view key) const;
    std::string identifier() const { return infoString("CFBundleIdentifier"); }
    std::string displayName() const;

    const std::vector<std::string>& localizations() const { return m_localizations; }
    const std::vector<std::string>& preferredLocalizations() const { return m_preferred; }

    static constexpr const char* kConfigurationFile = "calvento.config.json";
    std::filesystem::path configurationPath() const { return m_path / kConfigurationFile; }

private:
    std::filesystem::path m_path;
    std::optional<Object> m_info;
    std::optional<std::string> m_infoProblem;
    std::vector<std::string> m_localizations;
    std::vector<std::string> m_preferred;
};

// Converts a property list file's root to a Value (dates stay dates, data
// becomes Base64 text). Fails when the file is missing or not a plist.
Result<Value> readPropertyList(const std::filesystem::path& file);

} // namespace calvento::platform
