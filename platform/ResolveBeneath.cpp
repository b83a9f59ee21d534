/*
 * Looks up, opens and creates entries below one base folder, which is held open as a descriptor,
 * and refuses paths that end outside it. Opening and examining try the kernel's openat2 first when
 * the strategy asks for it; locate(), a walk in user space, takes over where the kernel lacks the
 * call or its refusal may not be final. The other path methods build on locate(), which yields a
 * directory descriptor and the names left over, so that later steps act on one name in a known
 * directory. Failures carry an errno value in the "posix" domain.
 */
#include "platform/ResolveBeneath.h"

#include "platform/PathComponents.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace calvento::platform {

namespace {

// Links followed in one resolution, as the kernel allows.
constexpr int kMaxLinks = 40;
constexpr size_t kMaxReached = PATH_MAX * 4;

Error posixError(int err)
{
    const char* text = strerrordesc_np(err);
    return Error { "posix", err, text ? text : "Error " + std::to_string(err) };
}

// Set once the kernel has answered ENOSYS: the walk is all there is.
std::atomic<bool> g_kernelLacksOpenat2 { false };

bool onlyTrivial(const std::deque<std::string>& pending)
{
    for (auto& p : pending)
        if (!p.empty() && p != ".")
            return false;
    return true;
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (auto& p : parts) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

std::optional<std::string> linkTarget(int fd)
{
    std::string target(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        // A full buffer may hold a cut-off target, so only a shorter result is accepted; otherwise
        // the buffer doubles and the link is read again.
        if (size_t(n) < target.size()) {
            target.resize(size_t(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Splits off the last component, dropping trailing "/" and "." first.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path)
{
    for (;;) {
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        if (path == ".")
            return { {}, {} };
        if (path.ends_with("/.")) {
            path.remove_suffix(2);
            continue;
        }
        break;
    }
    // By now "a/b/./" has become "a/b", which splits into "a" and "b"; a bare "b" has an empty
    // head, which stands for the base.
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return { {}, path };
    return { path.substr(0, slash), path.substr(slash + 1) };
}

} // namespace

// For an existing file, rest holds its name; for a missing path, the names from the first one not
// found. Either way they follow the resolved directory.
std::string Located::reached() const
{
    std::vector<std::string> parts;
    if (!physical.empty())
        parts.push_back(physical);
    parts.insert(parts.end(), rest.begin(), rest.end());
    return join(parts);
}

Result<ResolveBeneath> ResolveBeneath::open(const std::filesystem::path& base, Strategy strategy)
{
    std::string given = base.lexically_normal().string();
    // A NUL would cut the path short at c_str(), so the system would open another path than the
    // one given.
    if (hasNul(given) || given.empty())
        return posixError(EINVAL);
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    UniqueFd fd(::open(given.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return posixError(errno);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
    std::string canonical = real ? std::string(real.get()) : given;
    return ResolveBeneath(std::move(fd), std::move(given), std::move(canonical), strategy);
}

int ResolveBeneath::errnoOf(const Error& error) { return error.domain == "posix" && error.code > 0 ? int(error.code) : EIO; }

std::optional<std::string> ResolveBeneath::relativeOf(std::string_view absolutePath) const
{
    if (hasNul(absolutePath))
        return std::nullopt;
    // Either spelling of the base may begin the path. The character after it must be a slash: with
    // base "/srv/app", "/srv/app/x" gives "x" but "/srv/apple" does not match. This compares text
    // only; ".." and links are left to locate().
    for (const std::string* prefix : { &m_path, &m_given }) {
        if (absolutePath == *prefix)
            return std::string();
        std::string_view p = *prefix;
        if (p == "/")
            p = "";
        if (absolutePath.size() > p.size() && absolutePath.starts_with(p) && absolutePath[p.size()] == '/')
            return std::string(absolutePath.substr(p.size() + 1));
    }
    return std::nullopt;
}

bool ResolveBeneath::contains(std::string_view absolutePath) const
{
    auto relative = relativeOf(absolutePath);
    // A path that does not exist yet also counts, as locate() succeeds for a missing tail that
    // stays below the base.
    return relative && locate(*relative).ok();
}

std::optional<std::string> ResolveBeneath::reachedPath(std::string_view absolutePath) const
{
    auto relative = relativeOf(absolutePath);
    if (!relative)
        return std::nullopt;
    auto located = locate(*relative);
    if (!located.ok())
        return std::nullopt;
    std::string reached = located->reached();
    if (reached.empty())
        return m_path;
    return (m_path == "/" ? "" : m_path) + "/" + reached;
}

std::optional<std::string> ResolveBeneath::inside(const std::filesystem::path& folder, std::string_view absolutePath)
{
    auto base = open(folder);
    if (!base.ok())
        return std::nullopt;
    return base->reachedPath(absolutePath);
}

Result<ResolveBeneath::Kind> ResolveBeneath::examine(std::string_view relative) const
{
    if (hasNul(relative))
        return posixError(EINVAL);
    bool plain = true;
    for (auto& part : splitPathComponents(relative))
        if (part == "." || part == "..")
            plain = false;
    if (plain && m_strategy == Strategy::Kernel && !g_kernelLacksOpenat2.load(std::memory_order_relaxed)) {
        // RESOLVE_BENEATH refuses absolute paths, so leading slashes are dropped; if nothing is
        // left, the base itself is meant.
        size_t skip = relative.find_first_not_of('/');
        std::string path(skip == std::string_view::npos ? std::string_view(".") : relative.substr(skip));
        struct open_how how {};
        how.flags = uint64_t(O_PATH | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        UniqueFd fd(int(::syscall(SYS_openat2, m_base.get(), path.c_str(), &how, sizeof how)));
        struct stat st;
        if (fd && ::fstat(fd.get(), &st) == 0)
            return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
        if (!fd && errno == ENOSYS)
            g_kernelLacksOpenat2.store(true, std::memory_order_relaxed);
        // Whatever the kernel did not find or refused, the walk decides: a
        // missing tail, or an absolute link back into the base.
    }
    auto located = CALVENTO_TRY(locate(relative));
    if (!located.exists)
        return Kind::Missing;
    return located.rest.empty() ? Kind::Directory : Kind::Other;
}

// Walks the path one name at a time from the base's descriptor. Real directories go on stack, a
// link's target is put in front of pending, and names from the first missing one on collect in
// missing. While above holds anything, stack and missing are empty. Missing paths succeed too,
// with exists false; the walk fails when the path leaves the base, follows too many links or gets
// too long.
Result<Located> ResolveBeneath::locate(std::string_view relative) const
{
    if (hasNul(relative))
        return posixError(EINVAL);
    struct Step {
        UniqueFd fd;
        std::string name;
    };
    std::vector<Step> stack; // the directories below the base, in order
    std::vector<UniqueFd> above; // the base's ancestors a ".." has climbed to
    std::deque<std::string> pending;
    prependPathComponents(pending, relative);
    std::vector<std::string> missing; // taken as written from the first one that could not be looked at
    std::optional<std::string> last;   // an existing final entry that is not a directory
    // Length of the names in stack and missing, each plus one for its slash: "a/bb" counts 2 + 3 =
    // 5. Steps that drop a name take its share back.
    size_t reached = 0;
    int links = 0;
    auto current = [&] { return stack.empty() ? m_base.get() : stack.back().fd.get(); };

    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Here ".." cancels a missing name as text: in "gone/../a" the walk is back in the
            // directory before gone and looks a up there.
            if (!missing.empty()) {
                reached -= missing.back().size() + 1;
                missing.pop_back();
                continue;
            }
            if (stack.empty()) {
                // Above the base: allowed only on the way back down into it.
                UniqueFd up(::openat(above.empty() ? m_base.get() : above.back().get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!up)
                    return posixError(EXDEV);
                above.push_back(std::move(up));
                continue;
            }
            // Since stack holds real directories, ".." after a link goes to the parent of the
            // link's target, not of the link.
            reached -= stack.back().name.size() + 1;
            stack.pop_back();
            continue;
        }
        reached += part.size() + 1;
        if (reached > kMaxReached)
            return posixError(ENAMETOOLONG);
        if (!missing.empty()) {
            missing.push_back(std::move(part));
            continue;
        }
        if (!above.empty()) {
            // Only the directory that leads back toward the base may be
            // entered, as told by its identity, not its name.
            UniqueFd down(::openat(above.back().get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat reachedDir, expected;
            // With base /srv/app, "../../srv/app/x" first fills above with /srv and then /. Going
            // down, srv must be the entry before the last, and app, when one entry is left, the
            // base itself; then x is looked up as usual.
            int lower = above.size() == 1 ? m_base.get() : above[above.size() - 2].get();
            // Device and inode number together identify a directory. A link of the right name
            // fails here, as O_NOFOLLOW opens the link itself.
            if (!down || ::fstat(down.get(), &reachedDir) != 0 || ::fstat(lower, &expected) != 0
                || reachedDir.st_dev != expected.st_dev || reachedDir.st_ino != expected.st_ino)
                return posixError(EXDEV);
            above.pop_back();
            reached -= part.size() + 1;
            continue;
        }
        // Opened without following, so a link can be told apart, and the type is read from the
        // same descriptor that is later entered.
        UniqueFd fd(::openat(current(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            // Whatever cannot be looked at is taken as not there.
            missing.push_back(std::move(part));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            reached -= part.size() + 1;
            if (++links > kMaxLinks)
                return posixError(ELOOP);
            auto target = linkTarget(fd.get());
            if (!target)
                return posixError(errno ? errno : EIO);
            if (target->starts_with('/')) {
                // Absolute: only a link back into the base is followed, from the base.
                auto inside = relativeOf(*target);
                if (!inside)
                    return posixError(EXDEV);
                // The target replaces all that was walked. With base /srv/app, a link to
                // /srv/app/d followed by "x" restarts at the base with d and x pending.
                stack.clear();
                reached = 0;
                prependPathComponents(pending, *inside);
            } else {
                // The link was not put on stack, so its target is looked up from the directory
                // that holds the link.
                prependPathComponents(pending, *target);
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            stack.push_back(Step { std::move(fd), std::move(part) });
            continue;
        }
        // Nothing but "." may be left, so "a.txt/." still ends at a.txt.
        if (onlyTrivial(pending)) {
            last = std::move(part);
            break;
        }
        // A file with more after it: the rest cannot exist.
        missing.push_back(std::move(part));
    }

    if (!above.empty())
        return posixError(EXDEV);
    Located out;
    std::vector<std::string> names;
    for (auto& s : stack)
        names.push_back(s.name);
    out.physical = join(names);
    // The base's descriptor is duplicated, because the result owns the one it carries and the base
    // must stay open.
    if (stack.empty())
        out.directory = UniqueFd(::fcntl(m_base.get(), F_DUPFD_CLOEXEC, 0));
    else
        out.directory = std::move(stack.back().fd);
    if (!out.directory)
        return posixError(errno);
    // rest is the missing tail when exists is false, a single name when the path ends at something
    // other than a directory, and empty for a directory.
    out.exists = missing.empty();
    if (!missing.empty())
        out.rest = std::move(missing);
    else if (last)
        out.rest.push_back(std::move(*last));
    return out;
}

// Gives the parent's descriptor and the final name, which is normally not looked up: it may be
// missing, or be a link that the caller then acts on itself. An empty name means the base.
Result<std::pair<UniqueFd, std::string>> ResolveBeneath::parentOf(std::string_view relative) const
{
    if (hasNul(relative))
        return posixError(EINVAL);
    auto [head, name] = splitLast(relative);
    if (name.empty() || name == "..") {
        // The base itself, or a directory named through "." or "..": by its resolved path.
        auto located = CALVENTO_TRY(locate(relative));
        if (!located.exists || !located.rest.empty())
            return posixError(located.exists ? ENOTDIR : ENOENT);
        if (located.physical.empty())
            return std::pair { std::move(located.directory), std::string() };
        // physical holds only real directory names, so the second call does not come back here:
        // "a/b/.." becomes "a", giving the base and "a".
        return parentOf(located.physical);
    }
    auto parent = CALVENTO_TRY(locate(head));
    if (!parent.exists)
        return posixError(ENOENT);
    if (!parent.rest.empty())
        return posixError(ENOTDIR);
    return std::pair { std::move(parent.directory), std::string(name) };
}

Result<std::pair<UniqueFd, std::string>> ResolveBeneath::createParentsOf(std::string_view relative) const
{
    if (hasNul(relative))
        return posixError(EINVAL);
    auto [head, name] = splitLast(relative);
    if (name.empty() || name == "..")
        return parentOf(relative);
    auto parent = CALVENTO_TRY(locate(head));
    if (parent.exists && !parent.rest.empty())
        return posixError(ENOTDIR);
    UniqueFd directory = std::move(parent.directory);
    if (!parent.exists) {
        for (auto& component : parent.rest) {
            // EEXIST is accepted because another process may have made the directory meanwhile;
            // the open below then checks that it is one. The umask still narrows 0777.
            if (::mkdirat(directory.get(), component.c_str(), 0777) != 0 && errno != EEXIST)
                return posixError(errno);
            // O_NOFOLLOW: a link made in its place meanwhile is not entered.
            UniqueFd next(::openat(directory.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next)
                return posixError(errno == ELOOP ? EXDEV : errno);
            directory = std::move(next);
        }
    }
    return std::pair { std::move(directory), std::string(name) };
}

Result<void> removeTree(int directory, const std::string& name)
{
    if (ResolveBeneath::hasNul(name) || name.empty() || name == "." || name == "..")
        return posixError(EINVAL);
    // Removes files and links, a link without touching its target. A directory answers EISDIR or
    // EPERM and goes on to be emptied.
    if (::unlinkat(directory, name.c_str(), 0) == 0)
        return {};
    if (errno != EISDIR && errno != EPERM)
        return posixError(errno);
    UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return posixError(errno);
    // All names are read before the first deletion, so the listing does not run over a changing
    // directory. An error stops the work with the tree partly removed.
    auto names = CALVENTO_TRY(entryNames(fd.get()));
    for (auto& entryName : names)
        CALVENTO_TRY_VOID(removeTree(fd.get(), entryName));
    if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0)
        return posixError(errno);
    return {};
}

Result<std::vector<std::string>> entryNames(int directory)
{
    // The listing takes a descriptor of its own, so that `directory` stays the caller's.
    UniqueFd own(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!own)
        return posixError(errno);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(own.get()), ::closedir);
    if (!listing)
        return posixError(errno);
    own.release(); // the listing's now
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared first, tells
        // them apart.
        errno = 0;
        dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno)
                return posixError(errno);
            return names;
        }
        std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.emplace_back(entryName);
    }
}

Result<UniqueFd> ResolveBeneath::openWalking(std::string_view relative, int flags, mode_t mode) const
{
    auto located = CALVENTO_TRY(locate(relative));
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!located.exists) {
        // Only the last name may be created: with "a" missing, "a/new.txt" has two names in rest
        // and fails with ENOENT.
        if (!(flags & O_CREAT) || located.rest.size() != 1)
            return posixError(ENOENT);
        UniqueFd fd(::openat(located.directory.get(), located.rest[0].c_str(), flags, mode));
        if (!fd)
            return posixError(errno);
        return fd;
    }
    // O_NOFOLLOW: a link put in place of the checked entry since is refused.
    const char* name = located.rest.empty() ? "." : located.rest[0].c_str();
    UniqueFd fd(::openat(located.directory.get(), name, flags, mode));
    if (!fd)
        return posixError(errno);
    return fd;
}

// Opens only what the kernel can resolve from its caches, with no fallback to the walk. EAGAIN
// means the path has to be opened another way, such as with openFile(), and is also the answer
// where openat2 is not used.
Result<UniqueFd> ResolveBeneath::openCached(std::string_view relative, int flags) const
{
#ifdef RESOLVE_CACHED
    if (hasNul(relative) || (flags & O_CREAT))
        return posixError(EINVAL);
    if (m_strategy != Strategy::Kernel || g_kernelLacksOpenat2.load(std::memory_order_relaxed))
        return posixError(EAGAIN);
    size_t skip = relative.find_first_not_of('/');
    std::string path(skip == std::string_view::npos ? std::string_view(".") : relative.substr(skip));
    struct open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_CACHED;
    long fd = ::syscall(SYS_openat2, m_base.get(), path.c_str(), &how, sizeof how);
    if (fd < 0)
        return posixError(errno);
    return UniqueFd(int(fd));
#else
    (void)relative, (void)flags;
    return posixError(EAGAIN);
#endif
}

Result<UniqueFd> ResolveBeneath::openFile(std::string_view relative, int flags, mode_t mode) const
{
    if (hasNul(relative))
        return posixError(EINVAL);
    if (m_strategy == Strategy::Kernel && !g_kernelLacksOpenat2.load(std::memory_order_relaxed)) {
        std::string path(relative);
        while (path.starts_with('/'))
            path.erase(0, 1);
        if (path.empty())
            path = ".";
        struct open_how how {};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, m_base.get(), path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return UniqueFd(int(fd));
        int err = errno;
        if (err == ENOSYS)
            g_kernelLacksOpenat2.store(true, std::memory_order_relaxed);
        // EXDEV and ELOOP may be an absolute link back into the base, which
        // the walk follows; EAGAIN is a rename racing the lookup.
        else if (err != EXDEV && err != ELOOP && err != EAGAIN)
            return posixError(err);
    }
    // Reached when the strategy is not Kernel, openat2 is absent, or the kernel's refusal may not
    // be final; other errors, such as ENOENT, have returned above.
    return openWalking(relative, flags, mode);
}

} // namespace calvento::platform
