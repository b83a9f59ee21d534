#pragma once

// The writer of a Debian control paragraph (DEBIAN/control). A field is one
// line: a value that would break it (a newline, any control character) is
// refused, so no text from a bundle can add a field. The description is
// the one field of several lines, each continuation written with its
// leading space and an empty line as " .".

#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento::platform {

// Text for one line of a control file: runs of newlines, tabs and other
// control characters become one space, and the ends are trimmed.
std::string foldToLine(std::string_view text);

class DebianControlWriter {
public:
    // Name: letters, digits and "-", not starting with "-" or "#".
    // Value: one line, not empty, no control characters.
    DebianControlWriter& field(std::string_view name, std::string_view value);
    // Description: a one-line synopsis and an extended text of any lines.
    DebianControlWriter& description(std::string_view synopsis, std::string_view extended);

    Result<std::string> finish() const;

private:
    std::string m_text;
    std::optional<Error> m_error;
};

} // namespace calvento::platform
