/*
 * Splits URL text into its pieces, puts them together again and converts between URLs and
 * file-system paths. Text enters through fromString, where uriparser decides whether it is well
 * formed, or through fileUrl, which escapes a path; both end in assemble, which builds the stored
 * text from the pieces. Operations that change the path go through withPath, which returns a new
 * value and carries the other pieces over. Of the two free functions, standardizePath works on the
 * text alone, while canonicalFilePath asks the file system about the components it meets.
 */
#include "platform/net/Url.h"

#include "base/Hex.h"
#include "platform/PathComponents.h"

#include <uriparser/Uri.h>

#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace calvento::platform {

namespace {

// Unreserved characters and "/" only: a path escaped this way reads the same
// in any part of a URL.
constexpr std::array<bool, 256> kUnreservedPathAllowed = [] {
    // Indexed by byte value. Entries from 0x80 up stay false, so UTF-8 text is escaped byte by
    // byte.
    std::array<bool, 256> t {};
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = true;
    for (unsigned char c : std::string_view("-._~/"))
        t[c] = true;
    return t;
}();

// Characters that stay as they are in a path (RFC 3986 pchar plus "/"): the
// unreserved ones, sub-delims, ":" and "@".
constexpr std::array<bool, 256> kPathAllowed = [] {
    auto t = kUnreservedPathAllowed;
    for (unsigned char c : std::string_view("!$&'()*+,;=:@"))
        t[c] = true;
    return t;
}();

// The query set: path characters and "?", without the separators "&", "=", "+".
constexpr std::array<bool, 256> kQueryComponentAllowed = [] {
    auto t = kPathAllowed;
    t['?'] = true;
    // Left bare inside a name or value, "&" and "=" would split it, and form decoding reads "+" as
    // a space.
    t['&'] = false;
    t['='] = false;
    t['+'] = false;
    return t;
}();

constexpr std::array<bool, 256> kQueryAllowed = [] {
    auto t = kPathAllowed;
    t['?'] = true;
    return t;
}();

// A byte outside the table becomes "%" and two upper-case hex digits: "é" in UTF-8 (C3 A9) gives
// "%C3%A9". "%" itself is in none of the tables, so text that already holds escapes is escaped
// again, "%20" becoming "%2520".
std::string encodeWith(std::string_view text, const std::array<bool, 256>& allowed)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned char, because where char is signed a byte from 0x80 up would be a negative
    // index.
    for (unsigned char c : text) {
        if (allowed[c]) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Decodes each sequence to its code point and checks that; path() and lastPathComponent() fall
// back to the escaped text when this fails.
bool isUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // The smallest code point that needs this length. A smaller one is an overlong form and is
        // refused below: C0 AF decodes to 0x2F ("/"), under the two-byte minimum of 0x80.
        unsigned min;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        // Surrogates have no place in UTF-8 either: ED A0 80 decodes to 0xD800 and is refused.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Doubles the buffer while getcwd reports ERANGE. On another failure, such as a removed directory,
// it falls back to "/", so fileUrl can look at the last character without testing for an empty
// string.
std::string currentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// looked at counts as no directory.
bool isDirectoryOnDisk(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owns one uriparser result. The structure points into the text it was parsed from, so that text
// must outlive this object; copying is ruled out because two copies would free the same members.
struct ParsedUri {
    UriUriA uri {};
    bool ok { false };
    explicit ParsedUri(std::string_view text)
    {
        const char* errorPos = nullptr;
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPos) == URI_SUCCESS;
    }
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

std::optional<std::string> uriToString(const UriUriA& uri)
{
    int chars = 0;
    if (uriToStringCharsRequiredA(&uri, &chars) != URI_SUCCESS)
        return std::nullopt;
    // The count leaves out the terminating NUL, but uriToStringA writes one and includes it in its
    // limit, hence one character more here and the cut afterwards.
    std::string out(size_t(chars) + 1, '\0');
    if (uriToStringA(out.data(), &uri, chars + 1, nullptr) != URI_SUCCESS)
        return std::nullopt;
    out.resize(size_t(chars));
    return out;
}

} // namespace

std::string Url::encodePath(std::string_view text) { return encodeWith(text, kPathAllowed); }
std::string Url::encodeUnreservedPath(std::string_view text) { return encodeWith(text, kUnreservedPathAllowed); }
std::string Url::encodeQueryComponent(std::string_view text) { return encodeWith(text, kQueryComponentAllowed); }
std::string Url::encodeQuery(std::string_view text) { return encodeWith(text, kQueryAllowed); }

// One malformed escape fails the whole text: "a%2" and "a%zz" both give nothing. "+" stays a plus
// sign, and the result can hold arbitrary bytes, a NUL among them, so a caller that needs text has
// to check it.
std::optional<std::string> Url::decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi << 4 | lo);
        i += 2;
    }
    return out;
}

// The one place that fills a Url, so pieces and text agree and equality can compare the text
// alone. A query that is present but empty keeps its "?", which makes "a?" and "a" different URLs.
Url Url::assemble(std::string scheme, bool hasAuthority, std::string authority, std::string path,
    std::optional<std::string> query, std::optional<std::string> fragment)
{
    Url url;
    url.m_scheme = std::move(scheme);
    url.m_hasAuthority = hasAuthority;
    url.m_authority = std::move(authority);
    url.m_path = std::move(path);
    url.m_query = std::move(query);
    url.m_fragment = std::move(fragment);
    std::string& t = url.m_text;
    if (!url.m_scheme.empty())
        t += url.m_scheme + ":";
    if (url.m_hasAuthority)
        t += "//" + url.m_authority;
    t += url.m_path;
    if (url.m_query)
        t += "?" + *url.m_query;
    if (url.m_fragment)
        t += "#" + *url.m_fragment;
    return url;
}

std::optional<Url> Url::fromString(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    ParsedUri parsed(text);
    if (!parsed.ok)
        return std::nullopt;
    // The text is a well-formed reference, so RFC 3986's generic split
    // (appendix B) takes it apart exactly.
    std::string_view rest = text;
    std::string scheme;
    if (parsed.uri.scheme.first) {
        scheme.assign(parsed.uri.scheme.first, parsed.uri.scheme.afterLast);
        // The one character more is the ":" after the scheme.
        rest.remove_prefix(scheme.size() + 1);
    }
    bool hasAuthority = false;
    std::string authority;
    if (rest.starts_with("//")) {
        hasAuthority = true;
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        authority = std::string(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    size_t pathEnd = rest.find_first_of("?#");
    std::string path(rest.substr(0, pathEnd));
    rest.remove_prefix(pathEnd == std::string_view::npos ? rest.size() : pathEnd);
    std::optional<std::string> query, fragment;
    if (rest.starts_with("?")) {
        size_t end = rest.find('#');
        // Leaves out the "?" and stops before the "#": for "?a=1#x" end is 4, so three characters
        // from position 1 remain, "a=1".
        query = std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (rest.starts_with("#"))
        fragment = std::string(rest.substr(1));
    return assemble(std::move(scheme), hasAuthority, std::move(authority), std::move(path), std::move(query),
        std::move(fragment));
}

Url Url::fileUrl(std::string_view path, DirectoryHint hint)
{
    std::string absolute(path);
    // An empty path becomes the current directory with a trailing "/", and so a directory URL.
    if (absolute.empty() || absolute.front() != '/') {
        std::string cwd = currentDirectory();
        if (cwd.back() != '/')
            cwd += '/';
        absolute = cwd + absolute;
    }
    // A trailing "/" in the path decides before the hint is looked at, so NotDirectory does not
    // take it away.
    bool directory = absolute.back() == '/';
    if (!directory) {
        if (hint == DirectoryHint::IsDirectory)
            directory = true;
        else if (hint == DirectoryHint::CheckFileSystem)
            directory = isDirectoryOnDisk(absolute);
        if (directory)
            absolute += '/';
    }
    return assemble("file", true, "", encodePath(absolute), std::nullopt, std::nullopt);
}

std::string Url::scheme() const
{
    std::string s = m_scheme;
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// User information ends at the last "@". Brackets are handled before the port is cut off because
// an IPv6 address has colons of its own: "u:p@[::1]:80" gives "::1" and "u@h:80" gives "h". The
// view points into this object and is valid no longer than it.
std::string_view Url::host() const
{
    std::string_view a = m_authority;
    if (auto at = a.rfind('@'); at != std::string_view::npos)
        a.remove_prefix(at + 1);
    if (a.starts_with("[")) {
        auto close = a.find(']');
        return a.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    if (auto colon = a.rfind(':'); colon != std::string_view::npos)
        a = a.substr(0, colon);
    return a;
}

std::optional<std::string_view> Url::query() const
{
    if (!m_query)
        return std::nullopt;
    return std::string_view(*m_query);
}

std::optional<std::string_view> Url::fragment() const
{
    if (!m_fragment)
        return std::nullopt;
    return std::string_view(*m_fragment);
}

// Escaped separators are decoded with the rest, so "/a%2Fb" reads "/a/b"; code that needs the
// components must split the escaped path.
std::string Url::path() const
{
    auto decoded = decode(m_path);
    if (!decoded || !isUtf8(*decoded))
        return m_path;
    return std::move(*decoded);
}

std::string Url::fileSystemPath() const
{
    std::string p = path();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// Splits first and unescapes afterwards, so an escaped "/" does not divide a name: "/x/a%2Fb/"
// gives "a/b".
std::string Url::lastPathComponent() const
{
    std::string_view p = m_path;
    if (p.empty())
        return "";
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    if (p == "/")
        return "/";
    auto slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    auto decoded = decode(last);
    if (!decoded || !isUtf8(*decoded))
        return std::string(last);
    return std::move(*decoded);
}

// "archive.tar.gz" gives "gz"; ".profile" and "name." give nothing.
std::string Url::pathExtension() const
{
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return "";
    return last.substr(dot + 1);
}

// Expects a path that is already escaped; it goes into the text as it is.
Url Url::withPath(std::string path) const
{
    return assemble(m_scheme, m_hasAuthority, m_authority, std::move(path), m_query, m_fragment);
}

Url Url::appendingPath(std::string_view relative, DirectoryHint hint) const
{
    std::string p = m_path;
    if (p.empty() || p.back() != '/')
        p += '/';
    p += encodePath(relative);
    if (p.back() != '/') {
        bool directory = hint == DirectoryHint::IsDirectory;
        // The disk knows the unescaped name, so the new path is wrapped in a URL for a moment to
        // get its file-system form. On other URLs this hint adds nothing.
        if (hint == DirectoryHint::CheckFileSystem && isFileUrl())
            directory = isDirectoryOnDisk(withPath(p).fileSystemPath());
        if (directory)
            p += '/';
    }
    return withPath(std::move(p));
}

Url Url::asDirectory() const
{
    if (hasDirectoryPath())
        return *this;
    return withPath(m_path + "/");
}

// Trailing slashes go first, so "/a/b" and "/a/b/" both give "/a/", and "/" stays "/". A path
// without a slash becomes "/" after an authority and empty otherwise.
Url Url::deletingLastPathComponent() const
{
    std::string p = m_path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return withPath(m_hasAuthority ? "/" : "");
    p.resize(slash + 1);
    return withPath(std::move(p));
}

std::string standardizePath(std::string_view path)
{
    bool absolute = path.starts_with("/");
    // A path that ends in a dot segment names a directory, so it gets a trailing slash as well:
    // "/a/b/.." gives "/a/".
    bool trailing = path.size() > 1 && (path.ends_with("/") || path.ends_with("/.") || path.ends_with("/..") || path == "." || path == "..");
    std::vector<std::string> parts;
    for (auto& part : splitPathComponents(path)) {
        if (part == "..") {
            // With nothing left to remove, ".." is dropped at the root but kept in a relative
            // path: "/../a" gives "/a", while "../a" stays as it is.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(std::move(part));
        } else if (part != ".") {
            parts.push_back(std::move(part));
        }
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k)
            out += '/';
        out += parts[k];
    }
    if (trailing && !parts.empty())
        out += '/';
    return out;
}

Url Url::standardized() const
{
    if (m_path.empty())
        return *this;
    return withPath(standardizePath(m_path));
}

Url Url::resolvingSymlinks() const
{
    if (!isFileUrl())
        return *this;
    auto canonical = canonicalFilePath(fileSystemPath());
    if (!canonical)
        return *this;
    std::string p = encodePath(*canonical);
    // The canonical path has no trailing slash except for the root, so a directory URL gets its
    // slash back here.
    if (hasDirectoryPath() && p.back() != '/')
        p += '/';
    return withPath(std::move(p));
}

std::optional<Url> Url::resolve(std::string_view reference) const
{
    ParsedUri base(m_text);
    ParsedUri relative(reference);
    if (!base.ok || !relative.ok)
        return std::nullopt;
    UriUriA result {};
    if (uriAddBaseUriA(&result, &relative.uri, &base.uri) != URI_SUCCESS) {
        uriFreeUriMembersA(&result);
        return std::nullopt;
    }
    // The result still refers to the text of the base and the reference, so it is written out
    // while both are alive and before its own members are freed.
    auto text = uriToString(result);
    uriFreeUriMembersA(&result);
    if (!text)
        return std::nullopt;
    return fromString(*text);
}

// Walks a queue of components and builds the resolved path in result. The target of a link is put
// at the front of the queue, so links and ".." inside it take the same way. With /a/l a link to
// "../b", "/a/l/c" goes from "/a" to "" and on to "/b/c".
std::optional<std::string> canonicalFilePath(std::string_view input)
{
    // A NUL would cut the path short in the system calls below and in the
    // caller's own afterwards: such a path names nothing.
    if (input.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string start(input);
    if (start.empty() || start.front() != '/')
        start = currentDirectory() + "/" + start;

    std::deque<std::string> pending;
    prependPathComponents(pending, start);

    std::string result; // "" stands for "/"
    // While this is above zero, components are appended without asking the file system, as nothing
    // exists below a missing one. A ".." takes one off, and at zero the lookups start again.
    size_t missing = 0; // trailing components of result that do not exist
    int links = 0;
    auto popLast = [&result] {
        auto slash = result.rfind('/');
        result.resize(slash == std::string::npos ? 0 : slash);
    };
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".")
            continue;
        // Links before this point are already resolved, so ".." leads to the parent of the link's
        // target, not to the directory that holds the link. At the root it changes nothing.
        if (part == "..") {
            popLast();
            if (missing)
                --missing;
            continue;
        }
        std::string candidate = result + "/" + part;
        if (candidate.size() >= PATH_MAX * 4)
            return std::nullopt;
        if (missing) {
            result = std::move(candidate);
            ++missing;
            continue;
        }
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) {
            // Whatever cannot be looked at is treated as not there: the
            // rest is then taken as written.
            result = std::move(candidate);
            missing = 1;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            result = std::move(candidate);
            continue;
        }
        // Counted over the whole walk, so two links that point at each other end it after 40 steps
        // instead of looping.
        if (++links > 40)
            return std::nullopt;
        // Some file systems, /proc among them, report size 0 for a link, hence the PATH_MAX
        // fallback. The spare byte reveals a cut: a target that fills the whole buffer may be
        // incomplete and is refused.
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size())
            return std::nullopt;
        std::string_view link(target.data(), size_t(n));
        // An absolute target starts again from the root. A relative one continues from the
        // directory that holds the link, which result still names because candidate was not taken
        // over.
        if (link.starts_with("/"))
            result.clear();
        prependPathComponents(pending, link);
    }
    return result.empty() ? std::string("/") : result;
}

} // namespace calvento::platform
