/*
 * These tests drive the Filesystem service through the fixture's bridge and pin down how a path
 * and a directory identifier turn into a location, a URI or a rejection. Several tests keep their
 * inputs in a local table of cases, send each one with call() and compare the recorded answer with
 * the expected text, code or file content. Expected locations are built from the fixture's base
 * directories, so results are checked on the real file system as well as in the answers. Some
 * steps depend on state left by earlier ones, such as links made first or a base directory that
 * must still be missing.
 */
#include "FilesystemFixture.h"

#include "platform/Xattr.h"

#include <sys/xattr.h>

using namespace calvento;
using namespace calvento::filesystem::testing;

namespace {

// Expected when an option is absent, has the wrong type or holds data that can't be decoded.
constexpr const char* kInvalidInput = "OS-PLUG-FILE-0005";
// Expected when the options are well formed but the path is empty with no directory given, or
// leads out of its base directory.
constexpr const char* kInvalidPath = "OS-PLUG-FILE-0006";

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ResolutionTest : public FilesystemTest { };

} // namespace

TEST_F(ResolutionTest, MethodTableInRegistrationOrder)
{
    // The table stays in a local because the pointer found below refers into it and is used until
    // the end of the test.
    auto table = h->bridge().serviceTable();
    const Object* filesystem = nullptr;
    for (auto& s : *table.asArray())
        if (s.asObject()->getString("name", "") == "Filesystem")
            filesystem = s.asObject();
    ASSERT_NE(filesystem, nullptr);
    // Compared index by index, so adding a method in the middle or reordering the registration
    // fails here even if the set of names is right.
    const char* expected[] = { "readFile", "readFileInChunks", "writeFile", "appendFile", "deleteFile", "mkdir", "rmdir",
        "readdir", "getUri", "stat", "rename", "copy", "checkPermissions", "requestPermissions", "downloadFile" };
    auto* methods = filesystem->getArray("methods");
    // Must stop the test on a mismatch: the loop runs to the size of the reported table and would
    // read past the end of expected if that table were longer.
    ASSERT_EQ(methods->size(), std::size(expected));
    for (size_t i = 0; i < methods->size(); ++i) {
        auto* m = (*methods)[i].asObject();
        EXPECT_EQ(m->getString("name", ""), expected[i]);
        // The string_view makes this a comparison of text; comparing the two const char pointers
        // would compare addresses.
        EXPECT_EQ(m->getString("kind", ""), std::string_view(expected[i]) == "readFileInChunks" ? "callback" : "promise");
    }
}

TEST_F(ResolutionTest, DirectoryIdentifiersNameTheirBaseDirectories)
{
    // Matching is exact and case-sensitive. An unknown name is not an error but falls back to the
    // documents directory, so "cache" lands in documents while "CACHE" lands in caches.
    struct Case {
        const char* directory;
        fs::path base;
    } cases[] = {
        { "DOCUMENTS", documents() },
        { "DATA", documents() },
        { "EXTERNAL", documents() },
        { "EXTERNAL_STORAGE", documents() },
        { "EXTERNAL_CACHE", documents() },
        { "CACHE", caches() },
        { "LIBRARY", library() },
        { "LIBRARY_NO_CLOUD", noCloud() },
        { "TEMPORARY", tmp() },
        { "Documents", documents() },
        { "cache", documents() },
        { "somewhere else", documents() },
    };
    for (auto& c : cases) {
        auto rec = call("getUri", Object { { "path", "a.txt" }, { "directory", c.directory } });
        EXPECT_EQ(resultString(rec, "uri"), fileUrlOf(c.base / "a.txt")) << c.directory;
        // An empty path is accepted when a directory is given and names the base itself, whose URI
        // ends in a slash.
        auto self = call("getUri", Object { { "path", "" }, { "directory", c.directory } });
        EXPECT_EQ(resultString(self, "uri"), fileUrlOf(c.base, true)) << c.directory;
    }
    // The platform always has these; NoCloud is made only when asked for.
    EXPECT_TRUE(fs::is_directory(documents()));
    EXPECT_TRUE(fs::is_directory(caches()));
    EXPECT_TRUE(fs::is_directory(tmp()));
    // The loop has asked for LIBRARY_NO_CLOUD URIs twice by now, so this also shows that getUri
    // creates nothing.
    EXPECT_FALSE(fs::exists(noCloud()));
}

TEST_F(ResolutionTest, PathsWithoutADirectoryAreRawPathsOrUrls)
{
    writeBytes(outside / "plain.txt", "x");
    auto cwd = fs::current_path();
    struct Case {
        Object options;
        std::string uri;
    } cases[] = {
        { { { "path", (outside / "plain.txt").string() } }, fileUrlOf(outside / "plain.txt") },
        { { { "path", (outside / "plain.txt").string() }, { "directory", "" } }, fileUrlOf(outside / "plain.txt") },
        { { { "path", outside.string() } }, fileUrlOf(outside, true) },
        { { { "path", "relative.txt" } }, fileUrlOf(cwd / "relative.txt") },
        { { { "path", "../up" } }, fileUrlOf(cwd / ".." / "up", true) },
        { { { "path", "file://" + outside.string() + "//plain.txt" } }, fileUrlOf(outside / "plain.txt") },
        { { { "path", "https://example.com/a/b.txt" } }, "https://example.com/a/b.txt" },
        { { { "path", "https://example.com//a" } }, "https://example.com/a/" },
        { { { "path", outside.string() + "/with space.txt" } }, fileUrlOf(outside / "with space.txt") },
        { { { "path", (outside / "plain.txt").string() }, { "directory", 7 } }, fileUrlOf(outside / "plain.txt") },
    };
    for (auto& c : cases) {
        auto rec = call("getUri", c.options);
        EXPECT_EQ(resultString(rec, "uri"), c.uri) << json::serialize(Value(c.options));
    }
}

TEST_F(ResolutionTest, TrailingSlashMarksDirectoriesAndMissingNamesWithoutExtension)
{
    // What exists on disk wins over how the name looks: README has no extension but is a file, so
    // it gets no slash, while pack.d looks like a file name but is a directory, so it gets one.
    writeBytes(documents() / "README", "x");
    writeBytes(documents() / "a.txt", "x");
    fs::create_directories(documents() / "pack.d");
    struct Case {
        const char* path;
        const char* relative;
    } cases[] = {
        { "missing", "missing/" },
        { "missing.txt", "missing.txt" },
        { "README", "README" },
        { "a.txt", "a.txt" },
        { "pack.d", "pack.d/" },
        { "given/", "given/" },
        { "a//b.txt", "a/b.txt" },
        { "/lead.txt", "lead.txt" },
        { "x///y//z.txt", "x/y/z.txt" },
        { "../Documents/a.txt", "../Documents/a.txt" },
    };
    for (auto& c : cases) {
        auto rec = call("getUri", Object { { "path", c.path }, { "directory", "DOCUMENTS" } });
        // The expected URI is joined as text, so the exact slashes and any ".." are checked.
        // "../Documents/a.txt" leaves the base and comes back into it, so it is accepted with its
        // dots kept.
        EXPECT_EQ(resultString(rec, "uri"), fileUrlOf(documents(), true) + c.relative) << c.path;
    }
}

TEST_F(ResolutionTest, EscapesFromTheBaseAreInvalidPaths)
{
    writeBytes(outside / "secret.txt", "secret");
    fs::create_directories(outside / "inner");
    fs::create_directories(documents() / "sub");
    fs::create_directory_symlink(outside, documents() / "out");
    // Makes "deep/../secret.txt" a trap: as text it reduces to secret.txt inside documents, but
    // following the link first leads to outside/inner, and ".." from there reaches
    // outside/secret.txt.
    fs::create_directory_symlink(outside / "inner", documents() / "deep");
    // The target doesn't exist, so a write that followed this link would create a file outside the
    // base.
    fs::create_symlink(outside / "not-yet.txt", documents() / "dangling.txt");
    fs::create_directory_symlink(documents() / "sub", documents() / "in");
    const char* refused[] = {
        "../x",
        "../../outside/secret.txt",
        "a/../../x",
        "out/secret.txt",
        "out",
        "deep/../secret.txt",
        "dangling.txt",
        "missing/../../x",
        "sub/../../x.txt",
    };
    for (auto* path : refused) {
        auto rec = call("readFile", Object { { "path", path }, { "directory", "DOCUMENTS" } });
        auto& a = only(rec);
        EXPECT_EQ(a.code(), kInvalidPath) << path;
        // The message quotes the path as the caller gave it, not the resolved location.
        EXPECT_EQ(a.message(), "Invalid '" + std::string(path) + "' path.") << path;
        auto w = call("writeFile", Object { { "path", path }, { "directory", "DOCUMENTS" }, { "data", "x" }, { "encoding", "utf8" } });
        EXPECT_EQ(only(w).code(), kInvalidPath) << path;
    }
    EXPECT_FALSE(fs::exists(outside / "not-yet.txt"));
    // Writing "x" through "out/secret.txt" would have replaced this content.
    EXPECT_EQ(readBytes(outside / "secret.txt"), "secret");

    // A base directory that does not exist yet holds nothing a link could
    // lead out through, but its text can still climb out of it.
    for (const char* path : { "..", "/..", "//..", "/./..", "/../x", "/a/../..", "/../../Library/x.txt", "x/../../y" }) {
        // Checked on each pass, since a call that created the directory would turn the remaining
        // paths into a different case.
        ASSERT_FALSE(fs::exists(noCloud())) << path;
        auto rec = call("getUri", Object { { "path", path }, { "directory", "LIBRARY_NO_CLOUD" } });
        EXPECT_EQ(only(rec).code(), kInvalidPath) << path;
        // With recursive set, missing parents are no obstacle, so the refusal has to come from the
        // path check itself.
        auto w = call("writeFile",
            Object { { "path", path }, { "directory", "LIBRARY_NO_CLOUD" }, { "data", "x" }, { "encoding", "utf8" }, { "recursive", true } });
        EXPECT_EQ(only(w).code(), kInvalidPath) << path;
    }
    // "/../x" would land here, beside NoCloud, if its leading slash were dropped and the rest
    // followed.
    EXPECT_FALSE(fs::exists(noCloud().parent_path() / "x"));
    EXPECT_FALSE(fs::exists(noCloud().parent_path() / "x.txt"));

    // Links that stay inside are fine.
    auto inside = call("writeFile", Object { { "path", "in/ok.txt" }, { "directory", "DOCUMENTS" }, { "data", "ok" }, { "encoding", "utf8" } });
    EXPECT_FALSE(only(inside).isRejection()) << only(inside).message();
    // Reading through "sub" shows that the write went through the "in" link to the real directory.
    EXPECT_EQ(readBytes(documents() / "sub" / "ok.txt"), "ok");
    // Without a directory there is no containment.
    auto raw = call("readFile", Object { { "path", (outside / "secret.txt").string() }, { "encoding", "utf8" } });
    EXPECT_EQ(resultString(raw, "data"), "secret");
}

TEST_F(ResolutionTest, InputChecksComeInTheirOrder)
{
    // Rows with two bad values show which is reported: with "../f" and "../t" the rename names
    // "../f", so the source is checked before the destination. An empty path without a directory
    // gives the plain "Invalid path." text. For chunkSize, a string is refused, and so are both
    // the largest 64-bit value and the one just below it.
    struct Case {
        const char* method;
        Object options;
        const char* code;
        std::string message;
    } cases[] = {
        { "readFile", {}, kInvalidInput, "The 'readFile' input parameters aren't valid." },
        { "readFile", { { "path", 12 } }, kInvalidInput, "The 'readFile' input parameters aren't valid." },
        { "readFile", { { "path", "" } }, kInvalidPath, "Invalid path." },
        { "readFileInChunks", {}, kInvalidInput, "The 'readFileInChunks' input parameters aren't valid." },
        { "readFileInChunks", { { "path", "a" }, { "chunkSize", "10" } }, kInvalidInput, "The 'readFileInChunks' input parameters aren't valid." },
        { "readFileInChunks", { { "path", "a" }, { "chunkSize", int64_t(9223372036854775807) } }, kInvalidInput,
            "The 'readFileInChunks' input parameters aren't valid." },
        { "readFileInChunks", { { "path", "a" }, { "chunkSize", int64_t(9223372036854775806) } }, kInvalidInput,
            "The 'readFileInChunks' input parameters aren't valid." },
        { "writeFile", { { "path", "a.txt" } }, kInvalidInput, "The 'writeFile' input parameters aren't valid." },
        { "writeFile", { { "path", "a.txt" }, { "data", "not base64!" } }, kInvalidInput, "The 'writeFile' input parameters aren't valid." },
        { "appendFile", { { "path", "a.txt" }, { "data", "data:text/plain,abc" } }, kInvalidInput,
            "The 'appendFile' input parameters aren't valid." },
        { "writeFile", { { "data", "" } }, kInvalidInput, "The 'writeFile' input parameters aren't valid." },
        { "deleteFile", { { "path", "" } }, kInvalidPath, "Invalid path." },
        { "mkdir", { { "recursive", true } }, kInvalidInput, "The 'mkdir' input parameters aren't valid." },
        { "rmdir", {}, kInvalidInput, "The 'rmdir' input parameters aren't valid." },
        { "readdir", {}, kInvalidInput, "The 'readdir' input parameters aren't valid." },
        { "stat", {}, kInvalidInput, "The 'stat' input parameters aren't valid." },
        { "getUri", {}, kInvalidInput, "The 'getUri' input parameters aren't valid." },
        { "getUri", { { "path", "../x" }, { "directory", "DATA" } }, kInvalidPath, "Invalid '../x' path." },
        { "rename", { { "from", "a" } }, kInvalidInput, "The 'rename' input parameters aren't valid." },
        { "copy", { { "from", "a" } }, kInvalidInput, "The 'copy' input parameters aren't valid." },
        { "copy", { { "to", "a" } }, kInvalidInput, "The 'copy' input parameters aren't valid." },
        { "rename", { { "from", "../f" }, { "to", "../t" }, { "directory", "DOCUMENTS" } }, kInvalidPath, "Invalid '../f' path." },
        { "rename", { { "from", "ok" }, { "to", "../t" }, { "directory", "DOCUMENTS" } }, kInvalidPath, "Invalid '../t' path." },
        { "copy", { { "from", "" }, { "to", "" } }, kInvalidPath, "Invalid path." },
    };
    for (auto& c : cases) {
        auto rec = call(c.method, c.options);
        auto& a = only(rec);
        EXPECT_EQ(a.code(), c.code) << c.method << " " << json::serialize(Value(c.options));
        EXPECT_EQ(a.message(), c.message) << c.method << " " << json::serialize(Value(c.options));
        // Stops the test before the lookups below go through a missing error object.
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->find("data"), nullptr);
        EXPECT_EQ(a.error->find("cause"), nullptr);
    }
    // Text data needs no Base64.
    auto text = call("writeFile", Object { { "path", "t.txt" }, { "directory", "DATA" }, { "data", "not base64!" }, { "encoding", "utf8" } });
    // The same string is refused in the table above, where no encoding is given.
    EXPECT_FALSE(only(text).isRejection());
}

TEST_F(ResolutionTest, RenameDestinationFollowsToDirectoryOrTheSource)
{
    // An unknown toDirectory behaves differently from an unknown directory: "bogus" as toDirectory
    // keeps the destination in the source's CACHE, while "bogus" as directory falls back to
    // documents for both ends. An empty toDirectory also follows the source.
    struct Case {
        Object options;
        fs::path from, to;
    } cases[] = {
        { { { "from", "a.txt" }, { "to", "b.txt" }, { "directory", "CACHE" } }, caches() / "a.txt", caches() / "b.txt" },
        { { { "from", "a.txt" }, { "to", "b.txt" }, { "directory", "CACHE" }, { "toDirectory", "bogus" } }, caches() / "a.txt", caches() / "b.txt" },
        { { { "from", "a.txt" }, { "to", "b.txt" }, { "directory", "bogus" } }, documents() / "a.txt", documents() / "b.txt" },
        { { { "from", "a.txt" }, { "to", "b.txt" }, { "directory", "CACHE" }, { "toDirectory", "LIBRARY" } }, caches() / "a.txt", library() / "b.txt" },
        { { { "from", "a.txt" }, { "to", "b.txt" }, { "directory", "TEMPORARY" }, { "toDirectory", "" } }, tmp() / "a.txt", tmp() / "b.txt" },
    };
    for (auto& c : cases) {
        writeBytes(c.from, "moved");
        auto rec = call("rename", c.options);
        EXPECT_FALSE(only(rec).isRejection()) << only(rec).message();
        EXPECT_FALSE(fs::exists(c.from)) << c.from;
        EXPECT_EQ(readBytes(c.to), "moved") << c.to;
        // Cases share destinations, the first two both ending at b.txt in caches, so each must
        // start without the file left by the one before.
        fs::remove(c.to);
    }
}

TEST_F(ResolutionTest, NoCloudIsMarkedAsExcludedFromBackupOnceItExists)
{
    auto first = call("getUri", Object { { "path", "" }, { "directory", "LIBRARY_NO_CLOUD" } });
    EXPECT_FALSE(only(first).isRejection()); // the mark fails quietly while NoCloud is missing
    auto made = call("mkdir", Object { { "path", "" }, { "directory", "LIBRARY_NO_CLOUD" } });
    EXPECT_FALSE(only(made).isRejection()) << only(made).message();
    // Probes whether user attributes can be stored at all, so the test skips instead of failing
    // where they can't. The checks above don't need them and have already run.
    if (::setxattr(outside.c_str(), "user.calvento-probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    // Creating the directory leaves it unmarked, because mkdir resolves its path while NoCloud is
    // still missing.
    EXPECT_FALSE(platform::isExcludedFromBackup(noCloud()));
    // Only the side effect matters here: this call resolves NoCloud now that it exists, and that
    // sets the mark.
    call("stat", Object { { "path", "" }, { "directory", "LIBRARY_NO_CLOUD" } });
    EXPECT_TRUE(platform::isExcludedFromBackup(noCloud()));
    // getxattr writes no terminator, so the zeroed buffer supplies one after the 5 bytes of
    // "false" and lets the value be compared as a C string.
    char value[16] = {};
    EXPECT_EQ(::getxattr(noCloud().c_str(), "user.xdg.robots.backup", value, sizeof value), 5);
    EXPECT_STREQ(value, "false");
}

TEST_F(ResolutionTest, PermissionsAreAlwaysGranted)
{
    // The unrelated option shows that neither method rejects input it doesn't know.
    for (auto* method : { "checkPermissions", "requestPermissions" }) {
        auto rec = call(method, Object { { "anything", 1 } });
        auto* o = only(rec).resultObject();
        ASSERT_NE(o, nullptr);
        // Fails if another permission key is ever added to the answer.
        EXPECT_EQ(o->size(), 1u);
        EXPECT_EQ(o->getString("publicStorage", ""), "granted");
    }
}

