// "downloadFile" through the bridge, against a real HTTP server on 127.0.0.1.

#include "base/Json.h"
#include "platform/net/UrlSession.h"
#include "ports/testing/BridgeHarness.h"
#include "services/filesystem/FilesystemService.h"
#include "tests/download/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

using namespace calvento;
using calvento::testing::BridgeHarness;
using calvento::testing::CallRecord;
using calvento::testing::TestServer;
using platform::ContainerDirectory;
namespace fs = std::filesystem;

namespace {

// Moves by a fixed step each time it is read, and counts the reads: the
// download reads it once per progress report.
class SteppingClock final : public platform::Clock {
public:
    // fetch_add returns the count before the increment, so the first read gives the start time
    // itself. With a step of 60 ms the reads give 0, 60, 120 ms after it.
    Date now() const override
    {
        auto n = m_reads.fetch_add(1);
        return Date { Date::fromSeconds(1798761600).time + m_step.load() * n };
    }
    // Set it before the download starts: the time is the step multiplied by the number of reads,
    // so a later change would also shift the time already passed. At the default of 0 the clock
    // stands still.
    void setStep(std::chrono::milliseconds step) { m_step = step; }
    int64_t reads() const { return m_reads.load(); }

private:
    mutable std::atomic<int64_t> m_reads { 0 };
    std::atomic<std::chrono::milliseconds> m_step { std::chrono::milliseconds(0) };
};

// A file that can't be opened reads as an empty string, so comparing with a non-empty body also
// shows that the file exists.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary and closes at the end of its statement, so the content is written out
// before the test goes on.
void writeFile(const fs::path& p, std::string_view content)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

const std::string kBody = "the downloaded body";

// Joins a Filesystem service, working in a throwaway container, to a local HTTP server. Tests call
// download() and then look at the answer, the files, the log lines and the progress events.
class DownloadFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side apart, and the removal clears
        // what an earlier run with the same id may have left.
        root = fs::temp_directory_path() / ("calvento-download-" + std::to_string(::getpid()));
        fs::remove_all(root);
        container = std::make_shared<platform::Container>(root);
        // The session gets the container's Temporary directory, which is why tests look there for
        // leftovers after a transfer.
        h.urlSession = std::make_shared<platform::UrlSession>(platform::UrlSession::Options { container->pathOf(ContainerDirectory::Temporary) });
        auto deps = h.filesystemDependencies(container);
        // The lambda below copies deps, so the clock has to be in place before it is made.
        deps.clock = clock;
        h.addService("Filesystem", [deps](Bridge&) { return makeFilesystemService(deps); });
        h.start();
        // Every test listens, so one that doesn't ask for progress can show that no event came.
        h.listen("Filesystem", "progress");

        auto& s = server.server;
        s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_content(kBody, "text/plain");
        });
        // The failing answer carries a cookie too, so that a test can check that it isn't kept.
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_header("Set-Cookie", "notfound=1; Path=/");
            res.set_content("no such thing", "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
        // Announces 1000 bytes, sends 500 and then returns false at offset 500, which makes the
        // server give up the response with half the body missing.
        s.Get("/half", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;
                sink.write(std::string(500, 'h').data(), 500);
                return true;
            });
        });
        s.Get("/huge-header", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Huge", std::string(200 * 1024, 'h'));
            res.set_content("ok", "text/plain");
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            // Answers after 600 ms unless TearDown releases it first. The timeout tests choose
            // their limits on either side of this time.
            m_release.wait_for(lock, std::chrono::milliseconds(600), [&] { return m_released; });
            res.set_content(kBody, "text/plain");
        });
        // Echoes the request target as it was sent, still encoded, then a bar and the Cookie
        // header. Tests cut at the bar or compare the whole text.
        s.Get(R"(/echo/.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.target + "|" + req.get_header_value("Cookie"), "text/plain");
        });
        s.Post("/echo-body", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.get_header_value("X-Count") + "|" + req.body,
                "text/plain");
        });
        // The body in timed pieces, with or without a length.
        auto pieces = [](bool known) {
            // Captures known by value because the handler outlives this call. Both kinds send six
            // pieces of 1000 bytes, the first filled with 'a' and the last with 'f'.
            return [known](const httplib::Request&, httplib::Response& res) {
                auto piece = [](size_t i, httplib::DataSink& sink) {
                    // The first piece goes out without delay. The pauses between the others give
                    // the client a chance to read them separately and so to report more than once.
                    if (i > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(15)); // the server's pace, not the test's
                    std::string data(1000, char('a' + i));
                    sink.write(data.data(), data.size());
                };
                if (known)
                    res.set_content_provider(6000, "application/octet-stream", [piece](size_t offset, size_t, httplib::DataSink& sink) {
                        // The server calls again with a higher offset until 6000 bytes are out.
                        // Each call writes exactly 1000, so offset 3000 means piece 3.
                        piece(offset / 1000, sink);
                        return true;
                    });
                else
                    res.set_chunked_content_provider("application/octet-stream", [piece, i = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                        // Without a length nothing but done() ends the body, so the lambda counts
                        // its own pieces. It is made anew for each request and starts again at 0.
                        if (i == 6) {
                            sink.done();
                            return true;
                        }
                        piece(i++, sink);
                        return true;
                    });
            };
        };
        s.Get("/pieces-known", pieces(true));
        s.Get("/pieces-unknown", pieces(false));
        // Runs on the server's threads, hence the atomic counter.
        s.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests; });
    }

    void TearDown() override
    {
        {
            // The flag changes under the mutex so that a handler between its check and its wait
            // can't miss the notification. Releasing the handlers before server.stop() spares the
            // stop from waiting out the 600 ms.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_release.notify_all();
        server.stop();
        fs::remove_all(root);
    }

    // Runs the harness until the call has finished, so callers can read the answer at once. Events
    // may still be queued then, which is why the progress tests go on to call runUntilIdle().
    std::shared_ptr<CallRecord> download(Object options)
    {
        auto rec = h.call("Filesystem", "downloadFile", std::move(options));
        // EXPECT and not ASSERT, because a function that returns a value can't use the ASSERT
        // macros.
        EXPECT_TRUE(h.runUntil([&] { return rec->finished(); })) << "no answer";
        return rec;
    }

    fs::path documents() const { return container->pathOf(ContainerDirectory::Documents); }
    std::string fileUrl(const fs::path& p) const { return "file://" + p.string(); }
    bool logged(std::string_view text) const
    {
        return std::any_of(h.logLines.begin(), h.logLines.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
    }

    std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_released { false };
    std::atomic<int> requests { 0 };
    // Declared after the mutex, the condition variable, the flag and the counter that its handlers
    // use. Members are destroyed in reverse order, so the server goes before them.
    TestServer server;
    fs::path root;
    std::shared_ptr<platform::Container> container;
    std::shared_ptr<SteppingClock> clock { std::make_shared<SteppingClock>() };
    BridgeHarness h;
};

} // namespace

TEST_F(DownloadFileTest, RejectsMissingOrUnusableOptionsBeforeFetching)
{
    fs::create_directories(documents());
    // "elsewhere/x" looks as if it stays below Documents, but the link leads to Library. Only a
    // check that resolves links can refuse it.
    fs::create_directory_symlink(root / "Library", documents() / "elsewhere");
    struct Case {
        const char* name;
        Object options;
        std::string message;
    };
    // With both options missing the answer names the URL, so that check comes first. "a/../../x"
    // enters a, returns to the base and then climbs out of it, which would put x directly under
    // root.
    Case cases[] = {
        { "no url and no path", Object {}, "Must provide a URL" },
        { "url of another type", Object { { "url", 3 }, { "path", "a" } }, "Must provide a URL" },
        { "no path", Object { { "url", server.url("/file") } }, "Invalid file path" },
        { "path of another type", Object { { "url", server.url("/file") }, { "path", true } }, "Invalid file path" },
        { "path leaving the base", Object { { "url", server.url("/file") }, { "path", "../escaped.txt" } }, "Invalid file path" },
        { "path leaving it further down", Object { { "url", server.url("/file") }, { "path", "a/../../x" } }, "Invalid file path" },
        { "path through a link out", Object { { "url", server.url("/file") }, { "path", "elsewhere/x" } }, "Invalid file path" },
        { "path naming the base itself", Object { { "url", server.url("/file") }, { "path", "" } }, "Invalid file path" },
        { "not a URL", Object { { "url", "::not a url" }, { "path", "a" } }, "The URL is not valid." },
        { "not a web URL", Object { { "url", "file:///etc/passwd" }, { "path", "a" } }, "The URL is not valid." },
    };
    for (auto& c : cases) {
        auto rec = download(c.options);
        ASSERT_TRUE(rec->last().isRejection()) << c.name;
        EXPECT_EQ(rec->last().message(), c.message) << c.name;
        // Rejected options carry no code, unlike failed transfers, which carry "DOWNLOAD".
        EXPECT_EQ(rec->last().code(), std::nullopt) << c.name;
    }
    // The refusals must come before any request, and the checks after this one look at each place
    // the paths could have led to.
    EXPECT_EQ(requests.load(), 0);
    EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root / "Library" / "x"));
}

TEST_F(DownloadFileTest, StoresUnderTheDirectoryItsIdentifierNames)
{
    struct Case {
        // nullopt leaves the key out altogether, while Value() passes the key with an empty value.
        std::optional<Value> directory;
        ContainerDirectory base;
    };
    // Only the exact names "CACHE" and "LIBRARY" leave Documents. The match is case-sensitive, so
    // "cache" gets the default, and other unmatched names do so without an error.
    Case cases[] = {
        { std::nullopt, ContainerDirectory::Documents },
        // Of another type: absent, so the default.
        { Value(), ContainerDirectory::Documents },
        { Value(12), ContainerDirectory::Documents },
        { Value(true), ContainerDirectory::Documents },
        { "DOCUMENTS", ContainerDirectory::Documents },
        { "TEMPORARY", ContainerDirectory::Documents },
        { "LIBRARY_NO_CLOUD", ContainerDirectory::Documents },
        { "", ContainerDirectory::Documents },
        { "cache", ContainerDirectory::Documents },
        { "CACHE", ContainerDirectory::Caches },
        { "LIBRARY", ContainerDirectory::Library },
    };
    int n = 0;
    for (auto& c : cases) {
        // A new name for each case, so that a file from an earlier case can't satisfy a later one.
        std::string name = "file" + std::to_string(n++) + ".txt";
        Object options { { "url", server.url("/file") }, { "path", name } };
        if (c.directory)
            options.set("directory", *c.directory);
        auto rec = download(options);
        std::string label = c.directory ? json::serialize(*c.directory) : "(absent)";
        ASSERT_FALSE(rec->last().isRejection()) << label << ": " << rec->last().message();
        auto expected = container->pathOf(c.base) / name;
        ASSERT_NE(rec->last().resultObject(), nullptr) << label;
        EXPECT_EQ(rec->last().resultObject()->getString("path", ""), fileUrl(expected)) << label;
        EXPECT_EQ(readFile(expected), kBody) << label;
        EXPECT_TRUE(logged("Attempting to write to file destination: " + fileUrl(expected))) << label;
        EXPECT_TRUE(logged("Downloaded file successfully! " + fileUrl(expected))) << label;
    }
    // Nothing may stay behind in the session's directory once the files have reached their
    // destinations.
    EXPECT_TRUE(fs::is_empty(container->pathOf(ContainerDirectory::Temporary)));
    EXPECT_TRUE(h.eventsNamed("progress").empty());
}

TEST_F(DownloadFileTest, CreatesSubdirectoriesAndReplacesWhatIsThere)
{
    writeFile(documents() / "existing.txt", "old content");
    // Gives "folder" content, so the last case has to replace a whole tree and not just an empty
    // directory.
    writeFile(documents() / "folder" / "inner" / "deep.txt", "old tree");
    struct Case {
        const char* path;
        bool replaces;
    };
    Case cases[] = { { "new/sub/dir/file.txt", false }, { "existing.txt", true }, { "folder", true } };
    for (auto& c : cases) {
        // The log collects across calls. Without this, the removal message of one case would still
        // be found in the next.
        h.logLines.clear();
        auto rec = download(Object { { "url", server.url("/file") }, { "path", c.path } });
        ASSERT_FALSE(rec->last().isRejection()) << c.path << ": " << rec->last().message();
        EXPECT_TRUE(fs::is_regular_file(documents() / c.path)) << c.path;
        EXPECT_EQ(readFile(documents() / c.path), kBody) << c.path;
        // Compares both ways: the message has to appear when something was in the way and has to
        // be absent when nothing was.
        EXPECT_EQ(logged("File already exists. Attempting to remove file before writing."), c.replaces) << c.path;
    }
}

// A leading or doubled "/" in the path adds no empty name to the answer.
TEST_F(DownloadFileTest, AnswersThePathWithoutEmptyNames)
{
    // "/tmp/x" is taken as a path below Documents, not from the root of the file system. The
    // expected names have no leading slash because joining an absolute path with the / operator
    // would discard documents().
    struct Case {
        const char* path;
        const char* below;
    } cases[] = { { "/tmp/x", "tmp/x" }, { "a//b.txt", "a/b.txt" }, { "//c", "c" } };
    for (auto& c : cases) {
        auto rec = download(Object { { "url", server.url("/file") }, { "path", c.path }, { "directory", "DOCUMENTS" } });
        ASSERT_FALSE(rec->last().isRejection()) << c.path << ": " << rec->last().message();
        ASSERT_NE(rec->last().resultObject(), nullptr) << c.path;
        EXPECT_EQ(rec->last().resultObject()->getString("path", ""), fileUrl(documents() / c.below)) << c.path;
        EXPECT_EQ(readFile(documents() / c.below), kBody) << c.path;
    }
}

TEST_F(DownloadFileTest, AParentThatIsAFileCannotBeCreated)
{
    // A regular file stands where the download needs a directory.
    writeFile(documents() / "blocker", "a file");
    auto rec = download(Object { { "url", server.url("/file") }, { "path", "blocker/x.txt" } });
    ASSERT_TRUE(rec->last().isRejection());
    // Only the beginning is compared, as the rest gives the particular reason. The blocking file
    // must survive, although a file at the destination itself would be replaced.
    EXPECT_TRUE(rec->last().message().starts_with("Unable to download file: ")) << rec->last().message();
    EXPECT_EQ(rec->last().code(), "DOWNLOAD");
    EXPECT_EQ(readFile(documents() / "blocker"), "a file");
}

TEST_F(DownloadFileTest, FailedTransfersAreRejectedAndChangeNothingAtTheDestination)
{
    writeFile(documents() / "keep.txt", "precious");
    struct Case {
        const char* name;
        std::string url;
        Object extra;
        std::string message;
    };
    // The connectTimeout row also sets a readTimeout of 60000, so only the 150 ms limit can end
    // the request before the server answers at about 600 ms. The next row sets readTimeout alone
    // and must end the same way.
    Case cases[] = {
        { "status 404", server.url("/missing"), {}, "Error downloading file: " + server.url("/missing") },
        { "closed half-way", server.url("/half"), {}, "The network connection was lost." },
        { "slower than connectTimeout", server.url("/slow"), Object { { "connectTimeout", 150 }, { "readTimeout", 60000 } },
            "The request timed out." },
        { "slower than readTimeout", server.url("/slow"), Object { { "readTimeout", 150 } }, "The request timed out." },
        { "nobody listening", "http://127.0.0.1:1/x", {}, "Could not connect to the server." },
        // It read as "Out of memory".
        { "a 200 KB response header", server.url("/huge-header"), {},
            "The server returned a response that could not be read. (a response header is too large)" },
    };
    for (auto& c : cases) {
        Object options { { "url", c.url }, { "path", "keep.txt" } };
        // Adds the options of the row to the two that all rows share.
        for (auto& [k, v] : c.extra)
            options.set(k, v);
        auto rec = download(options);
        ASSERT_TRUE(rec->last().isRejection()) << c.name;
        EXPECT_EQ(rec->last().message(), c.message) << c.name;
        EXPECT_EQ(rec->last().code(), "DOWNLOAD") << c.name;
        // The file is read after every failure, so the old content has to stay in place until a
        // transfer has succeeded.
        EXPECT_EQ(readFile(documents() / "keep.txt"), "precious") << c.name;
    }
    EXPECT_TRUE(h.cookies->cookiesFor(server.url("/")).empty()) << "a 404 stored its cookie";
    // The log line adds the HTTP status, which the rejection message leaves out.
    EXPECT_TRUE(logged("Error downloading file: " + server.url("/missing") + " HTTP 404"));
    EXPECT_TRUE(logged("Error on download file"));
    // Holds for all the rows together: no failed transfer gets as far as the step that writes to
    // the destination.
    EXPECT_FALSE(logged("Attempting to write"));
}

// Read with the timeout rows of the test before: readTimeout counts when it stands alone, and
// connectTimeout decides when both are given.
TEST_F(DownloadFileTest, ConnectTimeoutWinsOverReadTimeout)
{
    // The server answers after about 0.6 s: a read timeout alone would give up, the connect timeout does not.
    auto rec = download(Object { { "url", server.url("/slow") }, { "path", "slow.txt" }, { "connectTimeout", 5000 }, { "readTimeout", 100 } });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    EXPECT_EQ(readFile(documents() / "slow.txt"), kBody);
}

TEST_F(DownloadFileTest, FollowsRedirects)
{
    auto rec = download(Object { { "url", server.url("/moved") }, { "path", "moved.txt" } });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    // The body has to be that of /file, not the redirect's own answer.
    EXPECT_EQ(readFile(documents() / "moved.txt"), kBody);
}

TEST_F(DownloadFileTest, EncodesABlankOnceAndWritesParameters)
{
    struct Case {
        std::string url;
        Object params;
        std::string target;
    };
    // A blank becomes %20, and a %20 already there must not turn into %2520. Parameters follow the
    // existing query with "&", an array repeats its key for each element, and "&" and "=" inside a
    // value are encoded.
    Case cases[] = {
        { server.url("/echo/a b"), {}, "/echo/a%20b" },
        { server.url("/echo/a%20b"), {}, "/echo/a%20b" },
        { server.url("/echo/x?k=1"), Object { { "q", "a b&c=d" }, { "n", 1.5 }, { "list", Array { 1, "two" } }, { "yes", true } },
            "/echo/x?k=1&q=a%20b%26c%3Dd&n=1.5&list=1&list=two&yes=true" },
    };
    for (auto& c : cases) {
        auto rec = download(Object { { "url", c.url }, { "path", "echo.txt" }, { "params", c.params } });
        ASSERT_FALSE(rec->last().isRejection()) << c.url << ": " << rec->last().message();
        auto body = readFile(documents() / "echo.txt");
        // Only the part before the bar is the target; the Cookie header comes after it.
        EXPECT_EQ(body.substr(0, body.find('|')), c.target) << c.url;
    }
}

TEST_F(DownloadFileTest, SendsMethodHeadersAndABodyWithoutAContentType)
{
    struct Case {
        Value data;
        std::string body;
    };
    // A string is sent as it is, without JSON quotes, while an object and a number are sent as
    // their JSON text.
    Case cases[] = { { "plain text", "plain text" }, { Object { { "a", 1 }, { "b", Array { true } } }, R"({"a":1,"b":[true]})" }, { 42, "42" } };
    for (auto& c : cases) {
        auto rec = download(Object { { "url", server.url("/echo-body") }, { "path", "body.txt" }, { "method", "POST" },
            { "headers", Object { { "X-Count", 7 } } }, { "data", c.data } });
        ASSERT_FALSE(rec->last().isRejection()) << c.body << ": " << rec->last().message();
        // Nothing stands between the first two bars because no Content-Type was sent. The 7 shows
        // that a numeric header value goes out as text.
        EXPECT_EQ(readFile(documents() / "body.txt"), "POST||7|" + c.body);
    }
}

TEST_F(DownloadFileTest, CookiesOfTheResponseReachTheSharedStoreAndLaterRequests)
{
    auto rec = download(Object { { "url", server.url("/file") }, { "path", "c.txt" } });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    // What the web view's own requests to the server would send.
    EXPECT_EQ(platform::cookieHeader(h.cookies->cookiesFor(server.url("/index.html"))), "session=abc");
    auto echo = download(Object { { "url", server.url("/echo/who") }, { "path", "who.txt" } });
    ASSERT_FALSE(echo->last().isRejection());
    // The second download passes no cookie itself, so the one echoed here comes from the shared
    // store.
    EXPECT_EQ(readFile(documents() / "who.txt"), "/echo/who|session=abc");
}

TEST_F(DownloadFileTest, ProgressForwardsEveryReportWhenTheSizeIsUnknown)
{
    std::string url = server.url("/pieces-unknown");
    auto rec = download(Object { { "url", url }, { "path", "p.bin" }, { "progress", true } });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    // The answer can arrive before the last events have been delivered.
    h.runUntilIdle();
    auto events = h.eventsNamed("progress");
    ASSERT_GE(events.size(), 2u);
    // The clock stands still in this test, so every report falls at the same instant. Throttling
    // by time would let only the first through; equal counts show that none is applied.
    EXPECT_EQ(int64_t(events.size()), clock->reads()) << "a report was dropped";
    int64_t last = 0;
    for (auto& e : events) {
        auto* d = e.data->asObject();
        EXPECT_EQ(d->getString("url", ""), url);
        EXPECT_EQ(d->getInt("contentLength"), 0);
        // The byte counts are running totals and have to rise strictly, so a repeated or reordered
        // event fails.
        EXPECT_GT(d->getInt("bytes", 0), last);
        last = d->getInt("bytes", 0);
    }
    // Six pieces of 1000 bytes: the last event has to report the whole body.
    EXPECT_EQ(last, 6000);
    EXPECT_EQ(fs::file_size(documents() / "p.bin"), 6000u);
}

TEST_F(DownloadFileTest, ProgressIsThrottledWhenTheSizeIsKnown)
{
    // Every report is 60 ms after the one before: every other one falls inside 0.1 s and is dropped.
    clock->setStep(std::chrono::milliseconds(60));
    std::string url = server.url("/pieces-known");
    auto rec = download(Object { { "url", url }, { "path", "p.bin" }, { "progress", true } });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    h.runUntilIdle();
    auto events = h.eventsNamed("progress");
    int64_t reports = clock->reads();
    ASSERT_GE(reports, 2);
    // Reports at 0, 60, 120 and 180 ms: 0 is sent, 60 dropped, 120 sent as it is 120 ms after the
    // last one sent, and 180 dropped. Six reports therefore give three events, and five give three
    // as well.
    EXPECT_EQ(int64_t(events.size()), (reports + 1) / 2);
    int64_t last = 0;
    for (auto& e : events) {
        auto* d = e.data->asObject();
        EXPECT_EQ(d->getInt("contentLength"), 6000);
        EXPECT_GT(d->getInt("bytes", 0), last);
        // The final value is not compared with 6000, because the last report may be one of those
        // dropped.
        last = d->getInt("bytes", 0);
    }
    EXPECT_EQ(rec->last().resultObject()->getString("path", ""), fileUrl(documents() / "p.bin"));
}

TEST_F(DownloadFileTest, TheFirstReportIsAlwaysSentAndCloseOnesAreDropped)
{
    // 50 ms apart: no two events fall within 0.1 s, and the first report always makes one.
    clock->setStep(std::chrono::milliseconds(50));
    auto rec = download(Object { { "url", server.url("/pieces-known") }, { "path", "p.bin" }, { "progress", true } });
    ASSERT_FALSE(rec->last().isRejection()) << rec->last().message();
    h.runUntilIdle();
    auto events = h.eventsNamed("progress");
    int64_t reports = clock->reads();
    ASSERT_GE(events.size(), 1u);
    // An upper bound only, since a report exactly 100 ms after the last one sent lies on the
    // limit. If it counts as far enough, six reports give three events; if not, fewer.
    EXPECT_LE(int64_t(events.size()), (reports + 1) / 2);
    // The first piece goes out alone, 15 ms ahead of the second, so the first report covers 1000
    // bytes.
    EXPECT_EQ(events.front().data->asObject()->getInt("bytes"), 1000);
}

TEST_F(DownloadFileTest, ProgressStopsAtAFailedTransferWhichLeavesNothingBehind)
{
    auto rec = download(Object { { "url", server.url("/half") }, { "path", "h.bin" }, { "progress", true } });
    ASSERT_TRUE(rec->last().isRejection());
    EXPECT_EQ(rec->last().code(), "DOWNLOAD");
    auto events = h.eventsNamed("progress");
    // The 500 bytes that do arrive are enough for a report, which carries the announced length of
    // 1000.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events.front().data->asObject()->getInt("contentLength"), 1000);
    EXPECT_FALSE(fs::exists(documents() / "h.bin"));
    // The half-received body must be gone from the session's directory too, not just absent from
    // the destination.
    EXPECT_TRUE(fs::is_empty(container->pathOf(ContainerDirectory::Temporary)));
}

// A NUL byte cut the path short in every system call after the check, which
// read the whole string: the directory before the NUL was deleted and the
// download put in its place.
TEST_F(DownloadFileTest, APathWithANulByteIsRefusedAndNothingOutsideIsTouched)
{
    writeFile(root / "victim" / "keep.txt", "kept");
    fs::create_directories(documents());
    using namespace std::string_literals;
    // The s suffix keeps the characters after the NUL. Read whole, the first path climbs back into
    // Documents; cut at the NUL, it names the victim directory. The second would stay inside
    // either way and is still refused.
    const std::string paths[] = {
        "../victim\0/../Documents/x"s,
        "x\0"s,
        "\0../victim"s,
    };
    for (auto& path : paths) {
        auto rec = download(Object { { "url", server.url("/file") }, { "path", path } });
        // Labels the case by its length, as the text itself contains a NUL.
        ASSERT_TRUE(rec->last().isRejection()) << path.size();
        EXPECT_EQ(rec->last().message(), "Invalid file path");
    }
    EXPECT_EQ(readFile(root / "victim" / "keep.txt"), "kept");
    // Rules out a file stored under a shortened name, such as "x" from the second path.
    EXPECT_TRUE(fs::is_empty(documents()));
    EXPECT_EQ(requests.load(), 0);
}
