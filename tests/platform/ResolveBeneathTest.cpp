/*
 * Runs the same tests against real directories once per ResolveBeneath strategy, so the kernel's
 * lookup and the walk have to agree. SetUp builds a fresh tree under /tmp with a base, a sibling
 * outside it, and links that stay in, lead out, dangle or loop; opened() then gives each test a
 * resolver rooted at the base. The tests open, examine, create, locate and remove through that
 * resolver, then look at the outside directory with plain filesystem calls, because a refusal
 * counts for little if something was still created or deleted there.
 */
#include "platform/ResolveBeneath.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace calvento;
using namespace calvento::platform;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Reads from the descriptor's current position until read returns 0 or fails, so a read error
// yields whatever came before it. The descriptor stays open and still belongs to the caller.
std::string contentsOf(int fd)
{
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    return out;
}

// A file that cannot be opened gives an empty string, so comparing with "SECRET" also fails when
// the file is gone.
std::string fileText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output streams do not create directories, so the parents are made first. The temporary stream
// closes at the end of its statement, which means the text is written before put returns.
void put(const fs::path& p, std::string_view text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A base directory and, beside it, a directory no path beneath the base may reach.
class ResolveBeneathTest : public ::testing::TestWithParam<ResolveBeneath::Strategy> {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/calvento-beneath-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Resolved once here, so that expected strings built from base stay equal to link-free
        // results even where /tmp is itself a link.
        top = fs::canonical(pattern);
        base = top / "base";
        outside = top / "outside";
        put(base / "sub" / "inside.txt", "inside");
        put(outside / "secret.txt", "SECRET");
        // The target is an absolute path that happens to lie under the base. Treating each
        // absolute link as an escape would wrongly refuse it.
        fs::create_directory_symlink(base / "sub", base / "absolute-in");
        fs::create_directory_symlink("sub", base / "relative-in");
        fs::create_directory_symlink(outside, base / "absolute-out");
        // The target counts from the link's own directory: from base/sub, two steps up reach top,
        // then outside/secret.txt.
        fs::create_symlink("../../outside/secret.txt", base / "sub" / "relative-out");
        // The target does not exist yet, so an open with O_CREAT that followed this link would
        // create a file outside.
        fs::create_symlink(outside / "new.txt", base / "dangling-out");
        fs::create_symlink("loop", base / "loop");
    }
    // remove_all deletes links themselves and does not descend through them.
    void TearDown() override { fs::remove_all(top); }

    // Uses EXPECT because the ASSERT macros return void and cannot stand in a function that
    // returns a value.
    ResolveBeneath opened()
    {
        auto r = ResolveBeneath::open(base, GetParam());
        EXPECT_TRUE(r.ok());
        return std::move(r).value();
    }

    fs::path top, base, outside;
};

TEST_P(ResolveBeneathTest, OpensWhatStaysBeneathAndRefusesTheRest)
{
    // What decides is where the path ends up, not whether it climbs on the way:
    // "../base/sub/inside.txt" leaves the base and returns, and is accepted. The last row needs
    // its s suffix to keep the embedded NUL; as a plain literal it would shrink to
    // "sub/inside.txt" and open successfully.
    struct Case {
        std::string path;
        int flags;
        const char* expected; // the contents read, or nullptr when refused
        int err;
    } cases[] = {
        { "sub/inside.txt", O_RDONLY, "inside", 0 },
        { "./sub//inside.txt", O_RDONLY, "inside", 0 },
        { "sub/../sub/inside.txt", O_RDONLY, "inside", 0 },
        { "absolute-in/inside.txt", O_RDONLY, "inside", 0 },
        { "relative-in/inside.txt", O_RDONLY, "inside", 0 },
        { "../base/sub/inside.txt", O_RDONLY, "inside", 0 },
        { "../outside/secret.txt", O_RDONLY, nullptr, EXDEV },
        { "sub/../../outside/secret.txt", O_RDONLY, nullptr, EXDEV },
        { "absolute-out/secret.txt", O_RDONLY, nullptr, EXDEV },
        { "sub/relative-out", O_RDONLY, nullptr, EXDEV },
        { "dangling-out", O_WRONLY | O_CREAT, nullptr, EXDEV },
        { "loop", O_RDONLY, nullptr, ELOOP },
        { "missing.txt", O_RDONLY, nullptr, ENOENT },
        { "sub/inside.txt\0../../outside/secret.txt"s, O_RDONLY, nullptr, EINVAL },
    };
    auto beneath = opened();
    for (auto& c : cases) {
        // The mode matters just for the row with O_CREAT.
        auto fd = beneath.openFile(c.path, c.flags, 0666);
        if (c.expected) {
            ASSERT_TRUE(fd.ok()) << c.path << ": " << fd.error().description;
            EXPECT_EQ(contentsOf(fd->get()), c.expected) << c.path;
        } else {
            ASSERT_FALSE(fd.ok()) << c.path;
            EXPECT_EQ(ResolveBeneath::errnoOf(fd.error()), c.err) << c.path << ": " << fd.error().description;
        }
    }
    // The dangling-out row asked for creation, so its EXDEV must also have left nothing behind.
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

// One look at what a path reaches, by the kernel's lookup or the walk:
// the same answers either way.
TEST_P(ResolveBeneathTest, ExaminesWhatAPathReaches)
{
    using Kind = ResolveBeneath::Kind;
    // An empty path is the base itself, and a leading slash counts from the base. Missing is an
    // answer, not a refusal, and also covers a path continuing below a regular file. A missing
    // part can be cancelled by "..": "missing/../sub" is reported as the directory sub.
    struct Case {
        std::string path;
        std::optional<Kind> kind; // nothing: refused
    } cases[] = {
        { "", Kind::Directory },
        { "sub", Kind::Directory },
        { "sub/inside.txt", Kind::Other },
        { "/sub//inside.txt", Kind::Other },
        { "absolute-in", Kind::Directory },
        { "absolute-in/inside.txt", Kind::Other },
        { "relative-in/missing.txt", Kind::Missing },
        { "missing/deeper", Kind::Missing },
        { "sub/inside.txt/more", Kind::Missing },
        { "sub/../sub/inside.txt", Kind::Other },
        { "missing/../sub", Kind::Directory },
        { "absolute-out", std::nullopt },
        { "absolute-out/secret.txt", std::nullopt },
        { "sub/relative-out", std::nullopt },
        { "dangling-out", std::nullopt },
        { "../outside", std::nullopt },
        { "sub/../../outside/secret.txt", std::nullopt },
        { "sub\0/../absolute-out"s, std::nullopt },
    };
    auto beneath = opened();
    for (auto& c : cases) {
        auto kind = beneath.examine(c.path);
        if (c.kind) {
            ASSERT_TRUE(kind.ok()) << c.path << ": " << kind.error().description;
            EXPECT_EQ(int(kind.value()), int(*c.kind)) << c.path;
        } else {
            EXPECT_FALSE(kind.ok()) << c.path;
        }
    }
    // inside takes absolute paths without an opened resolver and returns the path with links
    // resolved, so absolute-in becomes sub.
    EXPECT_EQ(ResolveBeneath::inside(base, (base / "absolute-in" / "inside.txt").string()), (base / "sub" / "inside.txt").string());
    EXPECT_EQ(ResolveBeneath::inside(base, base.string()), base.string());
    EXPECT_EQ(ResolveBeneath::inside(base, (base / "absolute-out" / "secret.txt").string()), std::nullopt);
    EXPECT_EQ(ResolveBeneath::inside(base, (outside / "secret.txt").string()), std::nullopt);
}

TEST_P(ResolveBeneathTest, CreatesNewFilesBeneathOnly)
{
    auto beneath = opened();
    auto fd = beneath.openFile("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(fd.ok()) << fd.error().description;
    EXPECT_TRUE(fs::is_regular_file(base / "sub" / "new.txt"));
    // Makes the directories a and b but hands the last component back as a name, for the caller to
    // create relative to the returned directory.
    auto parents = beneath.createParentsOf("sub/a/b/c.txt");
    ASSERT_TRUE(parents.ok()) << parents.error().description;
    EXPECT_EQ(parents->second, "c.txt");
    EXPECT_TRUE(fs::is_directory(base / "sub" / "a" / "b"));
    EXPECT_FALSE(beneath.createParentsOf("absolute-out/a/b.txt").ok());
    // The refusal has to come before the first directory is made on the far side of the link.
    EXPECT_FALSE(fs::exists(outside / "a"));
}

TEST_P(ResolveBeneathTest, LocatesMissingTailsAndContainsAbsolutePaths)
{
    auto beneath = opened();
    // relative-in resolves to sub, ".." cancels missing, and more/x.txt is appended unresolved,
    // giving sub/more/x.txt.
    auto located = beneath.locate("relative-in/missing/../more/x.txt");
    ASSERT_TRUE(located.ok()) << located.error().description;
    EXPECT_FALSE(located->exists);
    EXPECT_EQ(located->reached(), "sub/more/x.txt");
    // The first ".." cancels missing and the second climbs above the base.
    EXPECT_FALSE(beneath.locate("missing/../../x").ok());
    EXPECT_TRUE(beneath.contains((base / "absolute-in" / "inside.txt").string()));
    EXPECT_TRUE(beneath.contains(base.string()));
    EXPECT_FALSE(beneath.contains((base / "absolute-out" / "secret.txt").string()));
    // "base2" begins with the same characters as "base", so a bare string prefix test would accept
    // it.
    EXPECT_FALSE(beneath.contains((top / "base2").string()));
    EXPECT_FALSE(beneath.contains((outside / "secret.txt").string()));
}

TEST_P(ResolveBeneathTest, RemovesTreesWithoutFollowingLinks)
{
    put(base / "tree" / "a" / "b.txt", "b");
    fs::create_directory_symlink(outside, base / "tree" / "a" / "out");
    // The resolver is a temporary that is gone after this statement, so the directory handle in
    // the result must not depend on it. The trailing "/." is dropped, leaving a name that can be
    // removed.
    auto parent = opened().parentOf("tree/.");
    ASSERT_TRUE(parent.ok()) << parent.error().description;
    EXPECT_EQ(parent->second, "tree");
    ASSERT_TRUE(removeTree(parent->first.get(), parent->second).ok());
    EXPECT_FALSE(fs::exists(base / "tree"));
    EXPECT_EQ(fileText(outside / "secret.txt"), "SECRET");
}

// A directory on the way is swapped with a link to the outside over and
// over while paths through it are opened: every open either reaches the
// inside or is refused, never the outside.
TEST_P(ResolveBeneathTest, ALinkSwappedInDuringTheOpenIsNeverFollowedOut)
{
    put(base / "swap" / "secret.txt", "inside");
    fs::create_directory_symlink(outside, base / "other");
    std::atomic<bool> stop { false };
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps both names in one step, so "swap" exists at each moment, either as
        // the real directory or as the link.
        while (!stop.load())
            ::renameat2(AT_FDCWD, (base / "swap").c_str(), AT_FDCWD, (base / "other").c_str(), RENAME_EXCHANGE);
    });
    auto beneath = opened();
    int reachedInside = 0;
    for (int i = 0; i < 20000; ++i) {
        // A failed open is accepted without a check, since refusal is a proper outcome while
        // "swap" is the link.
        if (auto fd = beneath.openFile("swap/secret.txt", O_RDONLY); fd.ok()) {
            ASSERT_EQ(contentsOf(fd->get()), "inside") << "iteration " << i;
            ++reachedInside;
        }
        if (auto fd = beneath.openFile("swap/created.txt", O_WRONLY | O_CREAT, 0644); fd.ok()) {
            ASSERT_FALSE(fs::exists(outside / "created.txt")) << "iteration " << i;
        }
        if (auto parents = beneath.createParentsOf("swap/made/x.txt"); parents.ok()) {
            ASSERT_FALSE(fs::exists(outside / "made")) << "iteration " << i;
        }
    }
    stop = true;
    swapper.join();
    // Checked again after the swapper has stopped, because the loop looks outside only after calls
    // that succeeded.
    EXPECT_FALSE(fs::exists(outside / "created.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_EQ(fileText(outside / "secret.txt"), "SECRET");
    // Without this, a resolver that refused all 20000 opens would pass.
    EXPECT_GT(reachedInside, 0);
}

// The generator turns the parameter into the test name's suffix, so a failure shows which strategy
// it belongs to.
INSTANTIATE_TEST_SUITE_P(Strategies, ResolveBeneathTest,
    ::testing::Values(ResolveBeneath::Strategy::Kernel, ResolveBeneath::Strategy::Walk),
    [](const auto& info) { return info.param == ResolveBeneath::Strategy::Kernel ? std::string("Kernel") : std::string("Walk"); });

} // namespace
