#include "platform/net/Url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using calvento::platform::Url;
using calvento::platform::canonicalFilePath;
using calvento::platform::standardizePath;
namespace fs = std::filesystem;

TEST(UrlTest, TextConvertsOnlyWhenItIsAWellFormedReference)
{
    struct Case {
        const char* text;
        bool converts;
        const char* scheme;
        const char* path;
    } cases[] = {
        { "file:///a/b.txt", true, "file", "/a/b.txt" },
        { "https://example.com:8080/x/y?q=1#f", true, "https", "/x/y" },
        { "HTTP://Example.com", true, "http", "" },
        { "a/b.txt", true, "", "a/b.txt" },
        { "/abs/path", true, "", "/abs/path" },
        { "myapp://localhost/_app_file_/x", true, "myapp", "/_app_file_/x" },
        { "mailto:someone@example.com", true, "mailto", "someone@example.com" },
        { "file:///a%20b", true, "file", "/a%20b" },
        { "", false, "", "" },
        { "a b.txt", false, "", "" },
        { "file:///a b", false, "", "" },
        { "100%", false, "", "" },
        { "%zz", false, "", "" },
        { "caf\xC3\xA9.txt", false, "", "" },
        { "http://[::1/", false, "", "" },
    };
    for (auto& c : cases) {
        auto url = Url::fromString(c.text);
        ASSERT_EQ(url.has_value(), c.converts) << c.text;
        if (!url)
            continue;
        EXPECT_EQ(url->absoluteString(), c.text) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->encodedPath(), c.path) << c.text;
    }
    auto full = Url::fromString("https://user@example.com:8080/x/y?q=1#f");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->host(), "example.com");
    EXPECT_EQ(full->authority(), "user@example.com:8080");
    EXPECT_EQ(full->query(), "q=1");
    EXPECT_EQ(full->fragment(), "f");
}

TEST(UrlTest, FileUrlsFromPathsEscapeWhatAPathCannotHold)
{
    struct Case {
        const char* path;
        Url::DirectoryHint hint;
        const char* expected;
    } cases[] = {
        { "/tmp/a b.txt", Url::DirectoryHint::NotDirectory, "file:///tmp/a%20b.txt" },
        { "/tmp/caf\xC3\xA9", Url::DirectoryHint::NotDirectory, "file:///tmp/caf%C3%A9" },
        { "/tmp/q?#%", Url::DirectoryHint::NotDirectory, "file:///tmp/q%3F%23%25" },
        { "/tmp/keep-._~!$&'()*+,;=:@", Url::DirectoryHint::NotDirectory, "file:///tmp/keep-._~!$&'()*+,;=:@" },
        { "/tmp/dir", Url::DirectoryHint::IsDirectory, "file:///tmp/dir/" },
        { "/tmp/dir/", Url::DirectoryHint::NotDirectory, "file:///tmp/dir/" },
        { "/tmp", Url::DirectoryHint::CheckFileSystem, "file:///tmp/" },
    };
    for (auto& c : cases)
        EXPECT_EQ(Url::fileUrl(c.path, c.hint).absoluteString(), c.expected) << c.path;

    auto cwd = fs::current_path().string();
    EXPECT_EQ(Url::fileUrl("rel.txt", Url::DirectoryHint::NotDirectory).fileSystemPath(), cwd + "/rel.txt");
    auto odd = Url::fileUrl("/tmp/caf\xC3\xA9 x", Url::DirectoryHint::NotDirectory);
    EXPECT_EQ(odd.path(), "/tmp/caf\xC3\xA9 x");
    EXPECT_TRUE(Url::fromString(odd.absoluteString()));
}

TEST(UrlTest, PathComponentsAndExtensions)
{
    struct Case {
        const char* url;
        const char* last;
        const char* extension;
        const char* parent;
    } cases[] = {
        { "file:///a/b.txt", "b.txt", "txt", "file:///a/" },
        { "file:///a/b/", "b", "", "file:///a/" },
        { "file:///a/archive.tar.gz", "archive.tar.gz", "gz", "file:///a/" },
        { "file:///a/.hidden", ".hidden", "", "file:///a/" },
        { "file:///a/trailing.", "trailing.", "", "file:///a/" },
        { "file:///a/caf%C3%A9.md", "caf\xC3\xA9.md", "md", "file:///a/" },
        { "file:///", "/", "", "file:///" },
    };
    for (auto& c : cases) {
        auto url = Url::fromString(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->lastPathComponent(), c.last) << c.url;
        EXPECT_EQ(url->pathExtension(), c.extension) << c.url;
        EXPECT_EQ(url->deletingLastPathComponent().absoluteString(), c.parent) << c.url;
    }
}

TEST(UrlTest, AppendingKeepsSeparatorsAndMarksDirectories)
{
    auto base = Url::fromString("file:///root/Documents/").value();
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        { "a.txt", "file:///root/Documents/a.txt" },
        { "sub/dir/", "file:///root/Documents/sub/dir/" },
        { "/lead", "file:///root/Documents//lead" },
        { "with space", "file:///root/Documents/with%20space" },
    };
    for (auto& c : cases)
        EXPECT_EQ(base.appendingPath(c.path).absoluteString(), c.expected) << c.path;
    EXPECT_EQ(Url::fromString("file:///root/Documents").value().appendingPath("x").absoluteString(), "file:///root/Documents/x");
    EXPECT_EQ(base.appendingPath("x", Url::DirectoryHint::IsDirectory).absoluteString(), "file:///root/Documents/x/");
    EXPECT_EQ(Url::fromString("file:///a/b").value().asDirectory().absoluteString(), "file:///a/b/");
}

TEST(UrlTest, StandardisingResolvesDotSegments)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "/a/./b/../c", "/a/c" },
        { "/a/b/..", "/a/" },
        { "/../../x", "/x" },
        { "/a//b/", "/a/b/" },
        { "/", "/" },
    };
    for (auto& c : cases)
        EXPECT_EQ(standardizePath(c.in), c.out) << c.in;
    EXPECT_EQ(Url::fromString("file:///a/b/../c.txt").value().standardized().absoluteString(), "file:///a/c.txt");
}

TEST(UrlTest, ResolvingReferencesFollowsTheGenericRules)
{
    auto base = Url::fromString("http://example.com/a/b/c?q").value();
    EXPECT_EQ(base.resolve("d")->absoluteString(), "http://example.com/a/b/d");
    EXPECT_EQ(base.resolve("../d")->absoluteString(), "http://example.com/a/d");
    EXPECT_EQ(base.resolve("/x?y")->absoluteString(), "http://example.com/x?y");
    EXPECT_EQ(base.resolve("https://other/")->absoluteString(), "https://other/");
    EXPECT_FALSE(base.resolve("not valid"));
}

TEST(UrlTest, PercentEscapes)
{
    EXPECT_EQ(Url::decode("a%20b%2Fc"), "a b/c");
    EXPECT_FALSE(Url::decode("bad%2"));
    EXPECT_FALSE(Url::decode("bad%g0"));
    EXPECT_EQ(Url::encodeQueryComponent("a b&c=d+e"), "a%20b%26c%3Dd%2Be");
    // A path whose escapes do not give UTF-8 text keeps them.
    EXPECT_EQ(Url::fromString("file:///x%FF").value().path(), "/x%FF");
}

TEST(UrlTest, CanonicalPathsFollowLinksAndKeepMissingTails)
{
    char pattern[] = "/tmp/calvento-url-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path top = fs::canonical(pattern);
    fs::create_directories(top / "real" / "inner");
    fs::create_directory_symlink(top / "real", top / "link");
    fs::create_symlink("real/inner", top / "relative");
    fs::create_symlink(top / "nowhere" / "file", top / "dangling");
    fs::create_symlink("loop", top / "loop");

    struct Case {
        fs::path in;
        std::optional<fs::path> out;
    } cases[] = {
        { top / "link" / "inner", top / "real" / "inner" },
        { top / "link" / "missing" / "deeper", top / "real" / "missing" / "deeper" },
        { top / "relative" / "..", top / "real" },
        { top / "link" / ".." / "..", top.parent_path() },
        { top / "dangling", top / "nowhere" / "file" },
        { top / "missing" / ".." / "link", top / "real" },
        { top / "loop", std::nullopt },
        // A NUL cut the path short after the check: "/x/link\0/../../etc" read as "/x/link".
        { (top / "link").string() + std::string("\0/../../etc", 11), std::nullopt },
    };
    for (auto& c : cases) {
        auto got = canonicalFilePath(c.in.string());
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (got) {
            EXPECT_EQ(*got, c.out->string()) << c.in;
        }
    }
    auto url = Url::fileUrl((top / "link" / "x.txt").string(), Url::DirectoryHint::NotDirectory);
    EXPECT_EQ(url.resolvingSymlinks().fileSystemPath(), (top / "real" / "x.txt").string());
    fs::remove_all(top);
}
