#pragma once

// The writer of the desktop's key files: desktop entries (.desktop, the
// autostart entry) and D-Bus service files. Every value goes through a typed
// call that checks or escapes it for its type, so that no text from a bundle
// can end its line, start a key of its own or change how a launcher splits
// a command line. The first value that cannot be written is kept as the
// writer's error, and finish() reports it instead of a file.
//
//   KeyFileWriter entry("Desktop Entry");
//   entry.string("Type", "Application");
//   entry.localeString("Name", displayName);
//   entry.exec("Exec", { program, "open", std::string(kUrlFieldCode), bundle });
//   auto text = entry.finish();

#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::platform {

// An Exec argument that is exactly this is the launcher's field code for one
// URL, written as is; every other argument is literal text.
inline constexpr std::string_view kUrlFieldCode = "%u";

// Whether `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);
// The first control character (C0 or DEL) in `text`, or none.
std::optional<unsigned char> firstControlCharacter(std::string_view text);

// One argument of a desktop entry's Exec line, quoted where the format asks
// (before the string escapes that every value gets). Refuses control
// characters: no launcher reads them back the same way.
Result<std::string> quoteExecArgument(std::string_view argument);

class KeyFileWriter {
public:
    // Starts the file with its first group ("Desktop Entry", "D-BUS Service").
    explicit KeyFileWriter(std::string_view group);

    // Type string: ASCII or UTF-8 text without control characters, with the
    // format's escapes for a backslash and a leading space.
    KeyFileWriter& string(std::string_view key, std::string_view value);
    // Type localestring (Name, Comment): UTF-8 text; a newline, tab or
    // carriage return is written as its escape, other control characters
    // are refused.
    KeyFileWriter& localeString(std::string_view key, std::string_view value);
    // A list of strings, each followed by ";" (a ";" inside one is escaped).
    // Empty entries are refused.
    KeyFileWriter& strings(std::string_view key, const std::vector<std::string>& values);
    KeyFileWriter& localeStrings(std::string_view key, const std::vector<std::string>& values);
    KeyFileWriter& boolean(std::string_view key, bool value);
    // A desktop entry's Exec: the program and its arguments, each quoted as
    // quoteExecArgument does, then escaped as a string value.
    KeyFileWriter& exec(std::string_view key, const std::vector<std::string>& argv);
    // A D-Bus service file's Exec, which D-Bus splits as a shell would with
    // no key file escapes: an argument in double quotes where it needs them,
    // and a backslash or control character is refused.
    KeyFileWriter& dbusExec(std::string_view key, const std::vector<std::string>& argv);

    // The file, or the first value that could not be written.
    Result<std::string> finish() const;

private:
    void line(std::string_view key, Result<std::string> value);

    std::string m_text;
    std::optional<Error> m_error;
};

// The arguments of a D-Bus service file's Exec value as dbusExec wrote
// them (double quotes with \" \$ \` escapes, or bare words); none when the
// value is not of that form.
std::optional<std::vector<std::string>> parseDbusExec(std::string_view value);
// The value of `key` in the first group of a key file, as written; none
// when it is absent.
std::optional<std::string> keyFileValue(std::string_view text, std::string_view key);

// A D-Bus well-known name: two or more elements of [A-Za-z0-9_-], none
// starting with a digit, at most 255 characters.
bool isDbusBusName(std::string_view name);

} // namespace calvento::platform
