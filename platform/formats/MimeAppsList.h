#pragma once

// The desktop's choice of default applications, $XDG_CONFIG_HOME/mimeapps.list:
// groups of MIME type = desktop ids. Edits touch only the keys they name and
// keep every other line as it was; a MIME type or desktop id that the format
// cannot hold is refused, so no value can add a line of its own.

#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::platform {

inline constexpr std::string_view kDefaultApplicationsGroup = "Default Applications";

// type "/" subtype, each of letters, digits and !#$&^_.+- .
bool isMimeType(std::string_view type);
// A desktop file id: letters, digits, "_", "-" and "." ending in ".desktop".
bool isDesktopId(std::string_view id);

class MimeAppsList {
public:
    static MimeAppsList parse(std::string_view text);

    // The value of `mimeType` in [Default Applications] as written, or none.
    std::optional<std::string> defaultFor(std::string_view mimeType) const;
    // Makes `desktopIds` (in order) the value of `mimeType` there, adding
    // the group and the key where they are missing.
    Result<void> setDefault(std::string_view mimeType, const std::vector<std::string>& desktopIds);
    // Puts back a value read from this format before (defaultFor); refused
    // when it holds a line break or a control character.
    Result<void> restoreDefault(std::string_view mimeType, std::string_view value);
    // Removes the key; a group left with no key goes with it.
    void removeDefault(std::string_view mimeType);
    // Takes `desktopId` out of every key of every group; keys left empty go.
    // Returns whether anything changed.
    bool forget(std::string_view desktopId);

    // No key in any group: the file can go.
    bool empty() const;
    std::string text() const;

private:
    struct Line {
        std::string text;
        std::string group; // the group the line is in
        std::string key;   // empty for headers, comments and blank lines
    };
    std::vector<Line>::iterator findKey(std::string_view group, std::string_view key);
    void setValue(std::string_view group, std::string_view key, const std::string& value);
    void dropEmptyGroups();

    std::vector<Line> m_lines;
};

} // namespace calvento::platform
