#pragma once

// An absolute or relative URL reference (RFC 3986) with the conversions the
// services need: text to URL the strict way (only well-formed references
// convert: no blanks, no stray "%", no bytes outside ASCII, not the empty
// string), file URLs from file-system paths, percent escapes, path
// components and extensions, directory URLs (a trailing "/"), dot-segment
// standardising and symbolic-link resolution.
//
// A Url is an immutable value; its absolute string is the exact text that
// results and messages show. Parsing and reference resolution are
// uriparser's; this type only keeps the pieces apart.

#include <optional>
#include <string>
#include <string_view>

namespace calvento::platform {

class Url {
public:
    // Whether a path names a directory, for the operations that build one.
    enum class DirectoryHint {
        InferFromPath,  // a trailing "/" in the given path marks a directory
        IsDirectory,    // always a directory URL
        NotDirectory,   // never adds a trailing "/"
        CheckFileSystem // a directory URL when a directory exists there now
    };

    // Text to URL. Yields nothing for the empty string and for text that is
    // not a well-formed URI reference.
    static std::optional<Url> fromString(std::string_view text);

    // A "file" URL for a file-system path; a relative path is taken against
    // the process's current directory. Characters outside the URL path set
    // are percent-escaped (UTF-8 bytes as %XX).
    static Url fileUrl(std::string_view path, DirectoryHint hint = DirectoryHint::CheckFileSystem);

    const std::string& absoluteString() const { return m_text; }
    bool hasScheme() const { return !m_scheme.empty(); }
    // Lower-cased.
    std::string scheme() const;
    bool isFileUrl() const { return scheme() == "file"; }
    bool hasAuthority() const { return m_hasAuthority; }
    std::string_view authority() const { return m_authority; }
    // The host without brackets, escapes kept.
    std::string_view host() const;
    std::string_view encodedPath() const { return m_path; }
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    // The path with percent escapes removed; when removing them does not
    // give UTF-8 text, the path as it stands (escapes kept).
    std::string path() const;
    // What to hand the operating system for a file URL: path() without a
    // trailing "/" (except for the root itself).
    std::string fileSystemPath() const;
    // True when the path ends in "/".
    bool hasDirectoryPath() const { return !m_path.empty() && m_path.back() == '/'; }

    // The last non-empty path component, unescaped ("/" for the root, empty
    // for an empty path).
    std::string lastPathComponent() const;
    // The text after the last "." of the last component, when that dot is
    // neither its first nor its last character; otherwise empty.
    std::string pathExtension() const;

    // The path with `relative` appended after one "/", its own separators
    // kept and its characters escaped (a leading "/" gives a doubled slash,
    // which is left as it is).
    Url appendingPath(std::string_view relative, DirectoryHint hint = DirectoryHint::InferFromPath) const;
    // Like appendingPath, for one component given by the caller.
    Url appendingPathComponent(std::string_view component, DirectoryHint hint = DirectoryHint::NotDirectory) const
    {
        return appendingPath(component, hint);
    }
    // The same URL with a trailing "/" (unchanged when it has one).
    Url asDirectory() const;
    // The URL of the containing directory, ending in "/".
    Url deletingLastPathComponent() const;
    // "." and ".." segments resolved (RFC 3986 remove_dot_segments).
    Url standardized() const;
    // For a file URL: symbolic links in the existing part of the path
    // resolved, a missing tail kept as it is (see canonicalFilePath).
    // Other URLs come back unchanged.
    Url resolvingSymlinks() const;
    // A reference resolved against this URL (RFC 3986 section 5).
    std::optional<Url> resolve(std::string_view reference) const;

    // Percent escapes. encodePath keeps unreserved characters, sub-delims,
    // ":", "@" and "/"; decode yields nothing for a malformed escape.
    static std::string encodePath(std::string_view text);
    // Keeps only unreserved characters and "/".
    static std::string encodeUnreservedPath(std::string_view text);
    static std::string encodeQueryComponent(std::string_view text);
    // The set a whole query may keep (path characters and "?"); used to
    // escape a complete URL text at once, leaving its structure intact.
    static std::string encodeQuery(std::string_view text);
    static std::optional<std::string> decode(std::string_view text);

    friend bool operator==(const Url& a, const Url& b) { return a.m_text == b.m_text; }

private:
    Url() = default;
    static Url assemble(std::string scheme, bool hasAuthority, std::string authority, std::string path,
        std::optional<std::string> query, std::optional<std::string> fragment);
    Url withPath(std::string path) const;

    std::string m_text;
    std::string m_scheme;
    bool m_hasAuthority { false };
    std::string m_authority;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The physical form of an absolute file-system path, as the operating system
// would reach it: every existing component's symbolic links are followed
// (a dangling link is followed too, so that what it points at is what
// counts), "." and ".." are applied to what the path has become at that
// point, and the components past the first missing one are kept as given
// (with "." and ".." applied lexically). A relative path is taken against
// the current directory. Yields nothing for a link loop, an overlong path or
// a path holding a NUL byte.
std::optional<std::string> canonicalFilePath(std::string_view path);

// "." and ".." applied lexically to an absolute path; "/.." stays at "/".
// A trailing "/" is kept.
std::string standardizePath(std::string_view path);

} // namespace calvento::platform
