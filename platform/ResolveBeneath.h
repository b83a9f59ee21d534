#pragma once

// The one answer to "is this path inside that folder?", given by opening
// what is asked for. A path is resolved beneath an open base directory, one
// component at a time relative to the directory reached so far: ".." that
// would climb above the base, and symbolic links that lead out of it, are
// refused. The caller gets the descriptor it then works with, so a link
// swapped in after the check cannot redirect the use. The kernel does the
// walk itself where it can (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS); otherwise, and for an absolute link that points
// back into the base, a walk of our own with O_PATH and O_NOFOLLOW does it.
//
// A NUL byte in a path would cut it short in every system call after the
// check; every path and URL that reaches the file system is refused here
// when it holds one.

#include "base/Result.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace calvento::platform {

// Where a path resolved beneath a base ended up.
struct Located {
    // The deepest existing directory on the way (the base itself at least),
    // opened with O_PATH; usable as the directory of *at() calls.
    UniqueFd directory;
    // That directory's path beneath the base, links resolved ("" for the base).
    std::string physical;
    // What follows `directory`: nothing when the path names that directory,
    // the last name when it names something else there, or the missing tail
    // when nothing exists at the path.
    std::vector<std::string> rest;
    bool exists { false };

    // physical and rest joined: the path beneath the base that the path reaches.
    std::string reached() const;
};

// Removes the entry `name` of an open directory, a directory with all it
// holds; links are removed, never followed.
Result<void> removeTree(int directory, const std::string& name);
// The names in a directory opened for reading (not O_PATH), without "." and
// "..", in the order the system returns them.
Result<std::vector<std::string>> entryNames(int directory);

class ResolveBeneath {
public:
    // Kernel: openat2 where the kernel has it, the walk otherwise.
    // Walk: always the walk (what older kernels get; tests use it).
    enum class Strategy { Kernel, Walk };

    // Opens the base directory (following links: the base is trusted).
    static Result<ResolveBeneath> open(const std::filesystem::path& base, Strategy strategy = Strategy::Kernel);

    static bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

    // Opens `relative` beneath the base with open(2) flags; a final symbolic
    // link is followed only when it stays beneath. With O_CREAT a missing
    // last component is created in its (existing) directory.
    Result<UniqueFd> openFile(std::string_view relative, int flags, mode_t mode = 0) const;
    // Like openFile, only from what the kernel holds in memory: a lookup that
    // would wait on a disk fails at once (EAGAIN), as does every path the
    // kernel cannot resolve beneath the base on its own.
    Result<UniqueFd> openCached(std::string_view relative, int flags) const;
    // Follows `relative` as far as it exists, refusing escapes; the missing
    // tail is taken as written ("." skipped, ".." drops a missing component).
    Result<Located> locate(std::string_view relative) const;
    // The directory that holds the entry `relative` names, without following
    // a final link, and that entry's name (empty for the base itself). For
    // creating, replacing and removing the entry itself.
    Result<std::pair<UniqueFd, std::string>> parentOf(std::string_view relative) const;
    // Like parentOf, creating the missing directories on the way (mode 0777
    // before the umask).
    Result<std::pair<UniqueFd, std::string>> createParentsOf(std::string_view relative) const;

    // What `relative` reaches beneath the base, a final link followed where
    // it stays beneath; a path that leads out is an error (EXDEV). One
    // kernel lookup for a path without "." or ".." where the kernel can,
    // the walk of locate otherwise.
    enum class Kind { Missing, Directory, Other };
    Result<Kind> examine(std::string_view relative) const;

    // An absolute path as a path beneath the base, when it lies lexically
    // below the base's path (as given or with its links resolved).
    std::optional<std::string> relativeOf(std::string_view absolutePath) const;
    // True when `absolutePath` lies beneath the base and what it reaches does too.
    bool contains(std::string_view absolutePath) const;
    // What `absolutePath` reaches beneath the base, with its links resolved
    // (the base's own path first); nothing when it lies or leads outside.
    std::optional<std::string> reachedPath(std::string_view absolutePath) const;

    // The one answer for a folder given by path: `absolutePath` inside
    // `folder`, links followed beneath it, as the path it reaches.
    static std::optional<std::string> inside(const std::filesystem::path& folder, std::string_view absolutePath);

    int baseFd() const { return m_base.get(); }
    const std::string& basePath() const { return m_path; }
    // The base's path as the caller gave it.
    const std::string& givenPath() const { return m_given; }
    Strategy strategy() const { return m_strategy; }

    // The errno behind an error of this class (EXDEV for an escape).
    static int errnoOf(const Error& error);

private:
    ResolveBeneath(UniqueFd base, std::string given, std::string canonical, Strategy strategy)
        : m_base(std::move(base))
        , m_given(std::move(given))
        , m_path(std::move(canonical))
        , m_strategy(strategy)
    {
    }

    Result<UniqueFd> openWalking(std::string_view relative, int flags, mode_t mode) const;

    UniqueFd m_base;
    std::string m_given; // the base's path as the caller gave it
    std::string m_path;  // with its links resolved
    Strategy m_strategy;
};

} // namespace calvento::platform
