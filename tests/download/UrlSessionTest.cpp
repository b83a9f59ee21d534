/*
 * Downloads from a local HTTP server through a real UrlSession and checks what the session tells
 * its delegate and what it leaves on disk. A test installs handlers on the fixture's server and
 * calls fetch, which starts a task with a Recorder as its delegate. The Recorder takes its
 * readings inside the session's callbacks and posts them to a queue that the test thread pumps, so
 * its result fields need no lock. fetch returns once the posted completion has run, and only then
 * does the test look at the fields. The certificate test brings its own TLS server instead.
 */
#include "platform/net/UrlSession.h"
#include "ports/testing/ManualQueue.h"
#include "tests/download/TestServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

using namespace calvento;
using namespace calvento::platform;
using calvento::testing::TestServer;

namespace {

// A file that cannot be opened gives an empty string, just like an empty file, which is why the
// Recorder notes separately whether the file existed.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records what the session reports, on the session's thread, and hands it
// to the test's pumped queue.
struct Recorder final : DownloadDelegate {
    std::shared_ptr<calvento::testing::ManualQueue> queue;
    // Test thread only.
    std::vector<std::pair<int64_t, int64_t>> writes; // total, expected
    // Stays empty unless didFinishDownloading ran, so a failed download can be told from one with
    // an empty body.
    std::optional<std::string> body;
    bool fileExistedInCallback { false };
    std::optional<HttpResponse> response;
    bool completed { false };
    std::optional<Error> error;
    // Starts true and is and-ed with each write's reading, so a single callback on another thread
    // turns it false for good.
    bool onSessionThread { true };
    UrlSession* session { nullptr };

    void didWriteData(DownloadTask&, int64_t, int64_t total, int64_t expected) override
    {
        // Must be asked here and not in the posted lambda, which runs on the test thread and would
        // get that thread's answer.
        bool own = session->isCallbackThread();
        queue->post([this, total, expected, own] {
            writes.emplace_back(total, expected);
            onSessionThread = onSessionThread && own;
        });
    }
    void didFinishDownloading(DownloadTask& task, const std::filesystem::path& location) override
    {
        // The file has to be read before this callback returns: the session removes it afterwards,
        // so the posted lambda would come too late.
        auto content = readFile(location);
        bool exists = std::filesystem::exists(location);
        queue->post([this, content, exists, r = task.response()] {
            body = content;
            fileExistedInCallback = exists;
            response = r;
        });
    }
    void didComplete(DownloadTask& task, const std::optional<Error>& e) override
    {
        queue->post([this, e, r = task.response()] {
            completed = true;
            error = e;
            // Keeps the response already stored by didFinishDownloading; a download that failed
            // without a file gets the task's response here.
            if (!response)
                response = r;
        });
    }
};

class UrlSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // directory, and remove_all clears what an earlier process with the same id left behind.
        tmp = std::filesystem::temp_directory_path() / ("calvento-url-session-" + std::to_string(::getpid()));
        std::filesystem::remove_all(tmp);
        // The session gets a subdirectory of its own, so that tmpIsEmpty sees only the session's
        // files and not, say, the certificates written to tmp.
        session = std::make_unique<UrlSession>(UrlSession::Options { tmp / "tmp" });
    }
    void TearDown() override
    {
        {
            // Comes before stopping the server: stop() joins the server's threads, and a handler
            // still waiting in /stall would hold it up for the rest of its five seconds.
            std::lock_guard lock(stallMutex);
            released = true;
        }
        stallWake.notify_all();
        server.stop();
        // The session goes before the directory it writes to is removed.
        session.reset();
        std::filesystem::remove_all(tmp);
    }

    // Runs one download to its end on the test thread. The recorder's queue and session must be
    // set before resume(), since callbacks may come from the session's thread at once. If
    // completion never arrives, the expectation fails but the recorder is still returned, with
    // completed false.
    std::shared_ptr<Recorder> fetch(UrlRequest request)
    {
        auto r = std::make_shared<Recorder>();
        r->queue = queue;
        r->session = session.get();
        session->downloadTask(std::move(request), r)->resume();
        EXPECT_TRUE(pump->runUntil([&] { return r->completed; })) << "the download did not complete";
        return r;
    }
    std::shared_ptr<Recorder> fetch(std::string url) { return fetch(UrlRequest { .url = std::move(url) }); }

    // is_empty throws when the directory does not exist, so a caller that cannot count on it must
    // check first.
    bool tmpIsEmpty() const { return std::filesystem::is_empty(tmp / "tmp"); }

    std::filesystem::path tmp;
    // Declared before queue, whose initializer calls makeQueue on it.
    std::shared_ptr<calvento::testing::Pump> pump { std::make_shared<calvento::testing::Pump>() };
    std::shared_ptr<calvento::testing::ManualQueue> queue { pump->makeQueue("test") };
    std::unique_ptr<UrlSession> session;
    // A stalling handler waits on these; they outlive the server's threads.
    std::mutex stallMutex;
    std::condition_variable stallWake;
    bool released { false };
    TestServer server;
};

// A self-signed certificate for 127.0.0.1, written as PEM files.
bool writeSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key)
{
    // The unique_ptrs free the key and the certificate on every return path, including the early
    // ones.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> x509(X509_new(), X509_free);
    if (!pkey || !x509)
        return false;
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    // Valid for 3600 seconds from now, so expiry is not what makes a client refuse it during the
    // test.
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    // Points into the certificate, which keeps ownership; it must not be freed here.
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, and the key that signs is the certificate's own: that
    // makes it self-signed.
    X509_set_issuer_name(x509.get(), name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    if (!X509_sign(x509.get(), pkey.get(), EVP_sha256()))
        return false;
    // Both files are closed, and so flushed, when these go out of scope, before the caller loads
    // them. The key is written without a cipher, so loading it needs no passphrase.
    std::unique_ptr<FILE, int (*)(FILE*)> c(std::fopen(cert.c_str(), "w"), std::fclose), k(std::fopen(key.c_str(), "w"), std::fclose);
    return c && k && PEM_write_X509(c.get(), x509.get()) && PEM_write_PrivateKey(k.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

} // namespace

TEST_F(UrlSessionTest, StreamsTheBodyIntoATemporaryFileAndReportsEveryWrite)
{
    std::string payload(300000, 'x');
    // The 26-letter pattern does not line up with power-of-two blocks: 16384 % 26 is 4, so a block
    // of that size written twice or out of place would show wrong letters.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char('a' + i % 26);
    server.server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Probe", "yes");
        res.set_content(payload, "application/octet-stream");
    });
    auto r = fetch(server.url("/file"));
    // The streamed message is evaluated only when the expectation fails, so the empty error is not
    // dereferenced on success.
    EXPECT_FALSE(r->error) << r->error->description;
    ASSERT_TRUE(r->body);
    EXPECT_EQ(*r->body, payload);
    EXPECT_TRUE(r->fileExistedInCallback);
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->statusCode, 200);
    // Asked for in lower case though sent as X-Probe: header lookup must ignore case.
    EXPECT_EQ(r->response->values("x-probe"), std::vector<std::string> { "yes" });
    ASSERT_FALSE(r->writes.empty());
    EXPECT_EQ(r->writes.back().first, int64_t(payload.size()));
    for (size_t i = 0; i < r->writes.size(); ++i) {
        EXPECT_EQ(r->writes[i].second, int64_t(payload.size()));
        if (i) {
            // Strictly greater, so a report that adds no bytes fails too.
            EXPECT_GT(r->writes[i].first, r->writes[i - 1].first);
        }
    }
    EXPECT_TRUE(r->onSessionThread);
    EXPECT_TRUE(tmpIsEmpty()) << "the temporary file outlived its callback";
}

TEST_F(UrlSessionTest, ABodyWithoutLengthReportsAnUnknownTotal)
{
    server.server.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        // A chunked response carries no Content-Length, so the session cannot know the total in
        // advance. The test accepts zero or any negative number as "unknown".
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            sink.write("hello ", 6);
            sink.write("world", 5);
            sink.done();
            return true;
        });
    });
    auto r = fetch(server.url("/chunked"));
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->body, "hello world");
    ASSERT_FALSE(r->writes.empty());
    for (auto& [total, expected] : r->writes)
        EXPECT_LT(expected, 1);
}

TEST_F(UrlSessionTest, FollowsRedirectsAndKeepsOnlyTheFinalBody)
{
    server.server.Get("/old", [](const httplib::Request&, httplib::Response& res) {
        // The redirect has a ten-byte body of its own, so that leaking it into the file or the
        // count would be noticed.
        res.set_content("moved away", "text/plain");
        res.set_header("Location", "/new");
        res.status = 302;
    });
    server.server.Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("new body", "text/plain"); });
    auto r = fetch(server.url("/old"));
    EXPECT_FALSE(r->error);
    EXPECT_EQ(r->body, "new body");
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->statusCode, 200);
    // Location was the relative "/new"; the response must carry the full URL it resolves to.
    EXPECT_EQ(r->response->url, server.url("/new"));
    // Eight is the length of "new body"; counting the redirect's body as well would give 18.
    EXPECT_EQ(r->writes.back(), std::make_pair(int64_t(8), int64_t(8)));
}

TEST_F(UrlSessionTest, FailuresCompleteWithTheirKindAndLeaveNoTemporaryFile)
{
    server.server.Get("/half", [](const httplib::Request&, httplib::Response& res) {
        // Promises 1000 bytes, sends 500 on the first call at offset 0, and gives up on the second
        // at offset 500, leaving the client 500 short.
        res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0)
                return false; // closes the connection half-way
            sink.write(std::string(500, 'h').data(), 500);
            return true;
        });
    });
    server.server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
    });
    server.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // More header than the transfer takes (it read as "Out of memory").
    server.server.Get("/huge-header", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Huge", std::string(200 * 1024, 'h'));
        res.set_content("ok", "text/plain");
    });

    struct Case {
        const char* name;
        UrlRequest request;
        UrlError::Kind kind;
    };
    // Built at run time because the URLs need the server's port.
    Case cases[] = {
        { "closed half-way", { .url = server.url("/half") }, UrlError::Kind::ConnectionLost },
        { "redirect to a file URL", { .url = server.url("/to-file") }, UrlError::Kind::UnsupportedUrl },
        { "endless redirects", { .url = server.url("/loop") }, UrlError::Kind::TooManyRedirects },
        { "file scheme", { .url = "file:///etc/passwd" }, UrlError::Kind::UnsupportedUrl },
        { "ftp scheme", { .url = "ftp://127.0.0.1/x" }, UrlError::Kind::UnsupportedUrl },
        { "not a URL", { .url = "http://exa mple.com/" }, UrlError::Kind::BadUrl },
        { "method that is not a token", { .url = server.url("/ok"), .method = "GET /ok HTTP/1.1\r\nX: y\r\n\r\nGET" },
            UrlError::Kind::BadRequest },
        { "nobody listening", { .url = "http://127.0.0.1:1/" }, UrlError::Kind::CannotConnect },
        { "a 200 KB response header", { .url = server.url("/huge-header") }, UrlError::Kind::BadServerResponse },
    };
    for (auto& c : cases) {
        auto r = fetch(c.request);
        // An ASSERT, since the next line dereferences the error; a failure here ends the whole
        // loop.
        ASSERT_TRUE(r->error) << c.name;
        EXPECT_EQ(UrlError::kindOf(*r->error), c.kind) << c.name << ": " << r->error->description;
        EXPECT_FALSE(r->body) << c.name;
        // A request refused early may leave the directory uncreated, hence the existence check
        // before tmpIsEmpty.
        EXPECT_TRUE(!std::filesystem::exists(tmp / "tmp") || tmpIsEmpty()) << c.name;
    }
}

TEST_F(UrlSessionTest, AnIdleTransferTimesOut)
{
    server.server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(stallMutex);
        // Ends when TearDown sets released, or after five seconds at most. Both are well past the
        // client's 200 ms, so the timeout comes first.
        stallWake.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
        res.set_content("late", "text/plain");
    });
    auto r = fetch(UrlRequest { .url = server.url("/stall"), .timeout = std::chrono::milliseconds(200) });
    ASSERT_TRUE(r->error);
    EXPECT_EQ(UrlError::kindOf(*r->error), UrlError::Kind::TimedOut);
    EXPECT_EQ(r->error->description, "The request timed out.");
}

TEST_F(UrlSessionTest, SendsMethodHeadersAndABodyWithoutAContentType)
{
    server.server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
        // Joins what arrived with bars: method, Content-Type, X-A, whether X-Bad came (1 or 0),
        // and body.
        res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.get_header_value("X-A") + "|"
                + std::to_string(req.has_header("X-Bad")) + "|" + req.body,
            "text/plain");
    });
    UrlRequest request { .url = server.url("/echo"), .method = "PUT" };
    // The line break in X-Bad's value would start a second header on the wire. The session must
    // drop that header and still send the request.
    request.headers = { { "X-A", "1" }, { "X-Bad", "v\r\nX-Injected: 1" } };
    request.body = R"({"a":1})";
    auto r = fetch(request);
    EXPECT_FALSE(r->error);
    // The empty second field shows that no Content-Type was added for the body, and the 0 that
    // X-Bad was left out.
    EXPECT_EQ(r->body, R"(PUT||1|0|{"a":1})");
}

TEST_F(UrlSessionTest, AServerCertificateThatIsNotTrustedIsRefused)
{
    // fopen does not create directories, and the session was only given the path below this one.
    std::filesystem::create_directories(tmp);
    ASSERT_TRUE(writeSelfSignedCertificate(tmp / "cert.pem", tmp / "key.pem"));
    httplib::SSLServer tls((tmp / "cert.pem").c_str(), (tmp / "key.pem").c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/secret", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    int port = tls.bind_to_any_port("127.0.0.1");
    std::thread loop([&] { tls.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!tls.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    auto r = fetch(UrlRequest { .url = "https://127.0.0.1:" + std::to_string(port) + "/secret", .timeout = std::chrono::seconds(5) });
    // Stopped and joined before the assertions: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    tls.stop();
    loop.join();
    ASSERT_TRUE(r->error);
    EXPECT_EQ(UrlError::kindOf(*r->error), UrlError::Kind::SecureConnectionFailed) << r->error->description;
    EXPECT_FALSE(r->body);
}
