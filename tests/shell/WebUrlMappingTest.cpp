// The mapping between app://localhost/ URLs and local files, both ways, and
// its refusals: traversal, symbolic links out of a root, other hosts.

#include "bridge/WebUrlMapping.h"
#include "platform/net/Url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace calvento {
namespace {

namespace fs = std::filesystem;

// Builds a real directory tree for each test: a web root, a container, a folder outside both, and
// symbolic links. Real files are needed because links and canonical paths are resolved on disk.
class WebUrlMappingTest : public ::testing::Test {
protected:
    WebUrlMappingTest()
    {
        // The process id and the test name keep parallel runs apart. A tree left by an earlier run
        // under the same name is removed before building.
        base = fs::temp_directory_path() / ("calvento-urlmap-" + std::to_string(getpid()) + "-"
                   + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        web = base / "bundle" / "public";
        fs::create_directories(web / "demo");
        fs::create_directories(base / "outside");
        write(web / "index.html");
        write(web / "demo" / "app.js");
        write(web / "a b.txt");
        write(base / "outside" / "secret.txt");
        container = std::make_shared<platform::Container>(base / "container");
        write(container->directory(platform::ContainerDirectory::Documents) / "movie 1.mp4");
        // This link and the next lead out of their root and must be refused. The third stays
        // inside the web root and must be followed.
        fs::create_symlink(base / "outside", web / "escape");
        fs::create_symlink(base / "outside" / "secret.txt", container->pathOf(platform::ContainerDirectory::Documents) / "link.txt");
        fs::create_symlink(web / "demo" / "app.js", web / "inner-link.js");
        mapping = std::make_unique<WebUrlMapping>(web, container);
    }
    // Links are removed as links, not followed, so this cannot delete anything through them.
    ~WebUrlMappingTest() override { fs::remove_all(base); }

    // The file contains its own name. The parent directory has to exist already, because opening a
    // stream does not create it and a failure here would go unnoticed.
    static void write(const fs::path& p) { std::ofstream(p) << p.filename().string(); }

    fs::path base, web;
    std::shared_ptr<platform::Container> container;
    std::unique_ptr<WebUrlMapping> mapping;
};

TEST_F(WebUrlMappingTest, WebUrlsMapToFilesInsideTheirRoot)
{
    struct Case {
        const char* url;
        std::optional<fs::path> file; // relative to the base; nothing: refused
    };
    // An empty path gets index.html only at the web root; "demo/" gets no such default. Dots and
    // slashes written as escapes are refused just like plain ones, and so are a malformed escape
    // and an encoded zero byte. The host has to match exactly: a longer name or an added port is
    // refused. The inner link yields its target, demo/app.js, and not the link's own path.
    Case cases[] = {
        { "app://localhost/index.html", "bundle/public/index.html" },
        { "app://localhost/", "bundle/public/index.html" },
        { "app://localhost", "bundle/public/index.html" },
        { "app://localhost/demo/app.js?v=2#top", "bundle/public/demo/app.js" },
        { "app://localhost/a%20b.txt", "bundle/public/a b.txt" },
        { "app://localhost/inner-link.js", "bundle/public/demo/app.js" },
        { "app://files/Documents/movie%201.mp4", "container/Documents/movie 1.mp4" },
        { "app://localhost/_container/Documents/movie%201.mp4", std::nullopt },
        { "app://localhost/demo/", std::nullopt },
        { "app://localhost/missing.html", std::nullopt },
        { "app://localhost/demo", std::nullopt },
        { "app://localhost/../outside/secret.txt", std::nullopt },
        { "app://localhost/demo/../../outside/secret.txt", std::nullopt },
        { "app://localhost/%2e%2e/outside/secret.txt", std::nullopt },
        { "app://localhost/..%2Foutside%2Fsecret.txt", std::nullopt },
        { "app://localhost/escape/secret.txt", std::nullopt },
        { "app://localhost/a%00b", std::nullopt },
        { "app://localhost/a%zz", std::nullopt },
        { "app://files/../outside/secret.txt", std::nullopt },
        { "app://files/Documents/link.txt", std::nullopt },
        { "app://files/Documents/", std::nullopt },
        { "app://files/", std::nullopt },
        { "app://files", std::nullopt },
        { "app://files.example/Documents/movie%201.mp4", std::nullopt },
        { "app://localhost.example/index.html", std::nullopt },
        { "app://localhost:8080/index.html", std::nullopt },
        { "https://localhost/index.html", std::nullopt },
        { "file:///etc/passwd", std::nullopt },
    };
    for (auto& c : cases) {
        auto resolved = mapping->localFile(c.url);
        if (!c.file) {
            EXPECT_FALSE(resolved) << c.url << " -> " << (resolved ? resolved->path.string() : "");
            continue;
        }
        ASSERT_TRUE(resolved) << c.url;
        // The expected path is made canonical too, because the temporary directory may itself be
        // reached through a link. The file has to exist, or canonical would throw.
        EXPECT_EQ(resolved->path, fs::canonical(base / *c.file)) << c.url;
        EXPECT_EQ(resolved->area, std::string_view(c.url).starts_with("app://files/")
                ? WebUrlMapping::Area::Container
                : WebUrlMapping::Area::WebRoot)
            << c.url;
    }
}

TEST_F(WebUrlMappingTest, ContainerFilesGetAppUrlsThatMapBack)
{
    auto documents = container->pathOf(platform::ContainerDirectory::Documents);
    // Encoding turns the space in "movie 1.mp4" into %20, as a file URL requires.
    std::string fileUrl = "file://" + platform::Url::encodeUnreservedPath((documents / "movie 1.mp4").string());
    for (std::string input : { fileUrl, (documents / "movie 1.mp4").string(), "file://localhost" + fileUrl.substr(7) }) {
        auto url = mapping->webUrl(input);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(*url, "app://files/Documents/movie%201.mp4") << input;
        // The round trip proves that the URL is usable by localFile and not merely well formed.
        auto back = mapping->localFile(*url);
        ASSERT_TRUE(back) << input;
        EXPECT_EQ(back->path, fs::canonical(documents / "movie 1.mp4")) << input;
    }
}

TEST_F(WebUrlMappingTest, FilesOutsideTheContainerGetNoAppUrl)
{
    // Being under the container by spelling is not enough: one path climbs out through "..", and
    // link.txt lies in Documents but points outside. A relative path, a web URL and the container
    // root itself also get no URL.
    for (std::string input : { "file://" + (base / "outside" / "secret.txt").string(), (base / "outside" / "secret.txt").string(),
             "file://" + (container->root() / ".." / "outside" / "secret.txt").string(),
             (container->pathOf(platform::ContainerDirectory::Documents) / "link.txt").string(), std::string("relative/file.txt"),
             std::string("https://example.com/a.txt"), container->root().string() })
        EXPECT_FALSE(mapping->webUrl(input)) << input;
}

} // namespace
} // namespace calvento
