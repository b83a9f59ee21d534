/*
 * Decides whether an application may claim the URL schemes it lists. Each entry passes a syntax
 * check and then a look-up in a fixed table of reserved names, and the first failure ends the walk
 * with its error. Schemes are compared bare, without the colon: "https" is reserved, while
 * "https:" already fails the syntax.
 */
#include "platform/formats/AppUrlScheme.h"

#include <algorithm>
#include <array>

namespace calvento::platform {

namespace {

// The web's own schemes, the system's handlers, and app: (the shell's pages).
constexpr std::array<std::string_view, 20> kReservedSchemes { "http", "https", "file", "ftp", "ftps", "sftp", "ws",
    "wss", "mailto", "tel", "sms", "ssh", "smb", "javascript", "data", "about", "blob", "view-source", "app",
    "resource" };

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Makes text fit for an error message: bytes outside printable ASCII become \x and two hex digits,
// so a newline reads \x0A.
std::string printable(std::string_view text)
{
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index for bytes from 0x80 up.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

bool isUrlSchemeSyntax(std::string_view scheme)
{
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

bool isReservedScheme(std::string_view scheme)
{
    std::string l;
    for (char c : scheme)
        l += lower(c);
    return std::find(kReservedSchemes.begin(), kReservedSchemes.end(), l) != kReservedSchemes.end();
}

Result<void> checkAppUrlSchemes(const std::vector<std::string>& schemes)
{
    for (auto& s : schemes) {
        if (!isUrlSchemeSyntax(s))
            return Error { "url-scheme", 0,
                "the URL scheme \"" + printable(s)
                    + "\" is not a scheme: it must start with a letter and hold only letters, digits, \"+\", \"-\" "
                      "and \".\"" };
        // The syntax check has run by now, so s is plain ASCII and goes into the message without
        // printable().
        if (isReservedScheme(s))
            return Error { "url-scheme", 0,
                "the URL scheme \"" + s
                    + "\" belongs to the web browser, the system or the shell and cannot be taken by an application" };
    }
    return {};
}

} // namespace calvento::platform
