/*
 * Downloads over HTTP and HTTPS with libcurl's multi interface, writing the body of a response to
 * a temporary file. Resuming a task queues it with the engine, whose thread starts it, drives the
 * transfers and calls the delegates; the queue and the stop flag are shared under a mutex, while
 * the table of transfers belongs to that thread. The header callback gathers the response, the
 * write callback stores the body, and finish reports the outcome and removes the file. The
 * completion-handler form is an adapter over the delegate form.
 */
#include "platform/net/UrlSession.h"

#include "platform/UniqueFd.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace calvento::platform {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Holds libcurl's process-wide state for as long as a session exists
// (thread-safe in the libcurl this builds against).
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// std::tolower is undefined for negative values, which a plain char can have, hence the casts.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Line ends are stripped too, because libcurl hands over header lines with their CR LF; the blank
// line that closes a header block thus becomes empty.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// RFC 9110 token characters: what a method and a header name may hold.
bool isToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    return true;
}

// Maps libcurl's result codes to the kinds callers can tell apart. A code not listed becomes Other
// with libcurl's own words: the text of the transfer's error buffer when it has one, else the
// general description of the code.
Error errorFor(CURLcode rc, const char* detail)
{
    using K = UrlError::Kind;
    switch (rc) {
    case CURLE_URL_MALFORMAT: return UrlError::make(K::BadUrl);
    case CURLE_UNSUPPORTED_PROTOCOL: return UrlError::make(K::UnsupportedUrl);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return UrlError::make(K::CannotFindHost);
    case CURLE_COULDNT_CONNECT: return UrlError::make(K::CannotConnect);
    case CURLE_OPERATION_TIMEDOUT: return UrlError::make(K::TimedOut);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return UrlError::make(K::ConnectionLost);
    case CURLE_TOO_MANY_REDIRECTS: return UrlError::make(K::TooManyRedirects);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return UrlError::make(K::SecureConnectionFailed);
    // Comes about when onWrite returns 0 because the file did not take the data.
    case CURLE_WRITE_ERROR: return UrlError::make(K::CannotWriteFile);
    // A response header past the transfer's bound (100 KB) ends it this way;
    // the process itself is not out of memory.
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return UrlError::make(K::BadServerResponse, "a response header is too large");
    default: break;
    }
    return UrlError::make(K::Other, detail && *detail ? detail : curl_easy_strerror(rc));
}

} // namespace

// A header that came several times, as Set-Cookie may, gives one entry per occurrence in the order
// received.
std::vector<std::string> HttpResponse::values(std::string_view name) const
{
    std::vector<std::string> out;
    for (auto& [k, v] : headers)
        if (equalsIgnoringCase(k, name))
            out.push_back(v);
    return out;
}

// The kind is stored as the numeric code, from which kindOf reads it back.
Error UrlError::make(Kind kind, std::string detail)
{
    std::string text;
    switch (kind) {
    case Kind::BadUrl: text = "The URL is not valid."; break;
    case Kind::UnsupportedUrl: text = "The URL's scheme is not supported; only http and https are."; break;
    case Kind::BadRequest: text = "The request is not valid."; break;
    case Kind::TimedOut: text = "The request timed out."; break;
    case Kind::CannotFindHost: text = "A server with the specified host name could not be found."; break;
    case Kind::CannotConnect: text = "Could not connect to the server."; break;
    case Kind::ConnectionLost: text = "The network connection was lost."; break;
    case Kind::TooManyRedirects: text = "Too many HTTP redirects."; break;
    case Kind::SecureConnectionFailed: text = "A secure connection to the server could not be made."; break;
    case Kind::CannotWriteFile: text = "The downloaded data could not be written to a file."; break;
    case Kind::Cancelled: text = "The download was cancelled."; break;
    case Kind::Other: text = "The download failed."; break;
    case Kind::BadServerResponse: text = "The server returned a response that could not be read."; break;
    }
    if (!detail.empty())
        text += " (" + detail + ")";
    return Error { std::string(kDomain), int64_t(kind), std::move(text) };
}

UrlError::Kind UrlError::kindOf(const Error& error)
{
    // Errors of another domain count as Other. The range test relies on BadUrl having the lowest
    // value and BadServerResponse the highest; a kind added outside them would be read as Other.
    if (error.domain != kDomain || error.code < int64_t(Kind::BadUrl) || error.code > int64_t(Kind::BadServerResponse))
        return Kind::Other;
    return Kind(error.code);
}

// The multi handle and its thread. Shared with the tasks (weakly) so that a
// task resumed after its session is gone fails instead of touching freed state.
class UrlSessionEngine : public std::enable_shared_from_this<UrlSessionEngine> {
public:
    explicit UrlSessionEngine(UrlSession::Options options) : m_options(std::move(options)), m_multi(curl_multi_init()) { }

    ~UrlSessionEngine()
    {
        // A std::thread that is destroyed while joinable ends the process.
        if (m_thread.joinable())
            m_thread.detach(); // only when destroyed by its own thread's last reference
    }

    void submit(std::shared_ptr<DownloadTask> task)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_stopping) {
                m_incoming.push_back(std::move(task));
                // The thread starts with the first task. It holds a reference to the engine, so
                // the engine stays alive until run returns, and it takes stop() to bring that
                // about.
                if (!m_thread.joinable())
                    m_thread = std::thread([self = shared_from_this()] { self->run(); });
                task = nullptr;
            }
        }
        // The task is still set when the engine is stopping. Its delegate is called on the thread
        // that resumed it, and after the lock is released, since a delegate that resumed another
        // task would otherwise lock the same mutex again.
        if (task) {
            task->m_delegate->didComplete(*task, UrlError::make(UrlError::Kind::Cancelled));
            return;
        }
        // Cuts the thread's poll short; without it a new task could wait up to a second. libcurl
        // allows this call from another thread.
        curl_multi_wakeup(m_multi.get());
    }

    // The thread object is moved out under the lock, so a second call finds nothing to join. From
    // another thread this waits until run has returned. From within a callback, joining would wait
    // for itself, so the thread is detached and ends its loop after the callback; its own
    // reference keeps the engine alive until then.
    void stop()
    {
        std::thread thread;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            thread = std::move(m_thread);
        }
        curl_multi_wakeup(m_multi.get());
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }

    // Can be asked from another thread while run sets the id, which is why the id is atomic.
    bool isCurrent() const { return m_threadId.load() == std::this_thread::get_id(); }

private:
    using SteadyClock = std::chrono::steady_clock;

    // One running download. libcurl keeps the address of this object for its callbacks and of
    // errorText for its messages, so it lives on the heap and must not move while the transfer
    // runs.
    struct Transfer {
        std::shared_ptr<DownloadTask> task;
        CurlUrl url; // used by the easy handle, so it outlives it
        CurlEasy easy;
        CurlSlist headers;
        UniqueFd fd;
        std::filesystem::path file;
        int64_t written { 0 };
        // -1 means the length is not known, which is also what libcurl reports for a response
        // without one.
        int64_t expected { -1 };
        bool expectedKnown { false };
        bool timedOut { false };
        HeaderList collecting;
        // Moved forward by header lines and body data, so the request's timeout limits silence and
        // not the length of the whole download.
        SteadyClock::time_point lastActivity;
        char errorText[CURL_ERROR_SIZE] {};
    };

    // One pass takes over new tasks, lets libcurl work, reports what has ended, expires silent
    // transfers and then sleeps until there is network activity, a wakeup or the next deadline.
    // The lock is held just for the exchange of the queue, not during callbacks.
    void run()
    {
        m_threadId = std::this_thread::get_id();
        // Linux refuses thread names longer than 15 characters.
        pthread_setname_np(pthread_self(), "url-session");
        for (;;) {
            std::deque<std::shared_ptr<DownloadTask>> incoming;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    incoming.swap(m_incoming);
                    break;
                }
                incoming.swap(m_incoming);
            }
            for (auto& task : incoming)
                start(std::move(task));

            int running = 0;
            curl_multi_perform(m_multi.get(), &running);
            int left = 0;
            // The message is not valid once its handle leaves the multi handle, which finish sees
            // to; handle and result are therefore passed by value.
            while (CURLMsg* msg = curl_multi_info_read(m_multi.get(), &left))
                if (msg->msg == CURLMSG_DONE)
                    finish(msg->easy_handle, msg->data.result);
            expireIdle();
            curl_multi_poll(m_multi.get(), nullptr, 0, nextWakeMs(), nullptr);
        }
        // Stopping: whatever is still running or waiting is cancelled.
        std::deque<std::shared_ptr<DownloadTask>> waiting;
        {
            std::lock_guard lock(m_mutex);
            waiting.swap(m_incoming);
        }
        for (auto& task : waiting)
            task->m_delegate->didComplete(*task, UrlError::make(UrlError::Kind::Cancelled));
        // finish erases the entry it is given, so begin() names another transfer on the next turn.
        while (!m_transfers.empty())
            finish(m_transfers.begin()->first, CURLE_ABORTED_BY_CALLBACK, UrlError::make(UrlError::Kind::Cancelled));
        // The system may give the id of an ended thread to a new one, which isCurrent would then
        // mistake for this thread.
        m_threadId = std::thread::id();
    }

    // Checks the request and hands it to the multi handle; a request that
    // cannot start completes at once with its error.
    void start(std::shared_ptr<DownloadTask> task)
    {
        const UrlRequest& request = task->m_request;
        auto fail = [&](Error error) { task->m_delegate->didComplete(*task, error); };

        CurlUrl url(curl_url());
        // The flag lets a well-formed URL with a foreign scheme through, so that it is reported
        // below as unsupported and not as malformed.
        if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            return fail(UrlError::make(UrlError::Kind::BadUrl));
        char* scheme = nullptr;
        bool web = false;
        if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme)
            web = equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https");
        curl_free(scheme);
        if (!web)
            return fail(UrlError::make(UrlError::Kind::UnsupportedUrl));
        // A method is written into the request line as it is; anything but a
        // token could smuggle a second request.
        if (!isToken(request.method))
            return fail(UrlError::make(UrlError::Kind::BadRequest, "method"));

        auto t = std::make_unique<Transfer>();
        t->task = task;
        std::error_code ec;
        // The error is not looked at: without the directory, creating the file fails next and is
        // reported there.
        std::filesystem::create_directories(m_options.temporaryDirectory, ec);
        // mkostemp replaces the six X in place, so afterwards pattern holds the real name.
        // O_CLOEXEC keeps the descriptor out of programs the process starts.
        std::string pattern = (m_options.temporaryDirectory / "download-XXXXXX").string();
        t->fd = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!t->fd)
            return fail(UrlError::make(UrlError::Kind::CannotWriteFile, std::strerror(errno)));
        t->file = pattern;

        t->url = std::move(url);
        t->easy.reset(curl_easy_init());
        CURL* h = t->easy.get();
        if (!h) {
            std::filesystem::remove(t->file, ec);
            return fail(UrlError::make(UrlError::Kind::Other, "no transfer handle"));
        }
        curl_easy_setopt(h, CURLOPT_CURLU, t->url.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // The scheme test above sees just the first URL; this applies the same limit to the
        // targets of redirects.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, m_options.maximumRedirects);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for timeouts, which does not go together with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, m_options.receiveBufferSize);
        // At least 1, because libcurl takes 0 as its own default and not as an immediate timeout.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<int64_t>(1, request.timeout.count())));
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Calvento");
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errorText);
        curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &UrlSessionEngine::onWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &UrlSessionEngine::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());

        // NOBODY tells libcurl not to wait for a body that a HEAD response does not have. A plain
        // GET is the default, but setting a body switches libcurl to POST, so a GET with a body
        // has to name its method as well.
        if (request.method == "HEAD")
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        else if (request.method != "GET" || request.body)
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        bool hasContentType = false;
        curl_slist* list = nullptr;
        auto append = [&](const std::string& line) {
            // On failure curl_slist_append returns null and leaves the list as it was, so the old
            // head is kept and just this line is lost.
            if (auto* next = curl_slist_append(list, line.c_str()))
                list = next;
        };
        for (auto& [name, value] : request.headers) {
            // A line break in a value would start a header line of its own. Such a pair is left
            // out without an error, and the request goes on with the others.
            if (!isToken(name) || value.find_first_of("\r\n", 0) != std::string::npos || value.find('\0') != std::string::npos)
                continue;
            hasContentType = hasContentType || equalsIgnoringCase(name, "Content-Type");
            // "Name;" is libcurl's way of sending a header with an empty value.
            append(value.empty() ? name + ";" : name + ": " + value);
        }
        if (request.body) {
            // The explicit size lets a body hold NUL bytes. libcurl does not copy the data; it
            // belongs to the task's request, which the transfer keeps alive.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
            // A body goes out without a content type unless the caller set one,
            // and without waiting for a "100 Continue".
            if (!hasContentType)
                append("Content-Type:");
            // A name with a bare colon makes libcurl leave out the header it would add by itself.
            append("Expect:");
        }
        // libcurl does not copy the list either, so the transfer owns it until it ends.
        t->headers.reset(list);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

        t->lastActivity = SteadyClock::now();
        if (curl_multi_add_handle(m_multi.get(), h) != CURLM_OK) {
            std::filesystem::remove(t->file, ec);
            return fail(UrlError::make(UrlError::Kind::Other, "the transfer could not be started"));
        }
        // From here on the easy handle is the key by which finish finds the transfer.
        m_transfers.emplace(h, std::move(t));
    }

    // Called by libcurl for one header line at a time, including the status line and the blank
    // line that ends the block.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        t->lastActivity = SteadyClock::now();
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or an interim answer) starts over.
            t->collecting.clear();
            t->expectedKnown = false;
        } else if (trim(line).empty()) {
            // The response is published when its header block is complete. After a redirect this
            // happens again, so the task ends up with the last response.
            HttpResponse response;
            long status = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            response.statusCode = status;
            char* effective = nullptr;
            curl_easy_getinfo(t->easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
            // The address after redirects, or the requested one when libcurl gives none.
            response.url = effective ? effective : t->task->m_request.url;
            response.headers = t->collecting;
            t->task->m_response = std::move(response);
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            t->collecting.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
        }
        // A count other than the full one would make libcurl abort the transfer.
        return size * count;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        size_t length = size * count;
        t->lastActivity = SteadyClock::now();
        // Read when the first data of a response arrives, as its headers are complete by then; a
        // new status line has it read again.
        if (!t->expectedKnown) {
            curl_off_t expected = -1;
            curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            t->expected = expected;
            t->expectedKnown = true;
        }
        // One write per buffer that libcurl hands over.
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(t->fd.get(), data + done, length - done);
            // A signal can interrupt a write before it stores anything, which is no failure. A
            // write may also take just a part, and the loop then goes on with the rest.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0; // libcurl fails the transfer with a write error
            done += size_t(n);
        }
        t->written += int64_t(length);
        t->task->m_delegate->didWriteData(*t->task, int64_t(length), t->written, t->expected);
        return length;
    }

    // Ends a transfer that is done, has expired or is being cancelled. The entry leaves the table
    // and the handle leaves libcurl before the delegate is called; an unknown handle is ignored.
    void finish(CURL* handle, CURLcode rc, std::optional<Error> forced = std::nullopt)
    {
        auto it = m_transfers.find(handle);
        if (it == m_transfers.end())
            return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        m_transfers.erase(it);
        curl_multi_remove_handle(m_multi.get(), handle);

        auto& task = *t->task;
        // Closed before the file is handed over, because close can still report a failed write,
        // which then counts as an error of the download.
        bool closed = t->fd.close() == 0;
        std::error_code ec;
        // The first cause found wins: a forced error, then the timeout, then libcurl's result,
        // then the failed close.
        std::optional<Error> error = forced;
        if (!error && t->timedOut)
            error = UrlError::make(UrlError::Kind::TimedOut);
        if (!error && rc != CURLE_OK)
            error = errorFor(rc, t->errorText);
        if (!error && !closed)
            error = UrlError::make(UrlError::Kind::CannotWriteFile, std::strerror(errno));
        if (!error) {
            // The temporary file lasts just for this call, so a delegate that wants to keep it
            // must move or copy it here. If it was moved, the removal below finds nothing, which
            // is no error. A response with an HTTP error status such as 404 comes this way too, so
            // the status has to be checked by the receiver.
            task.m_delegate->didFinishDownloading(task, t->file);
            std::filesystem::remove(t->file, ec);
            task.m_delegate->didComplete(task, std::nullopt);
            return;
        }
        std::filesystem::remove(t->file, ec);
        task.m_delegate->didComplete(task, error);
    }

    void expireIdle()
    {
        auto now = SteadyClock::now();
        std::vector<CURL*> expired;
        for (auto& [h, t] : m_transfers)
            if (now - t->lastActivity >= t->task->m_request.timeout) {
                t->timedOut = true;
                expired.push_back(h);
            }
        // Finished in a second loop, because finish erases from the table that the first one walks
        // through.
        for (auto* h : expired)
            finish(h, CURLE_OPERATION_TIMEDOUT);
    }

    // Between 1 and 1000 milliseconds. The cast drops fractions, so one is added to wake after the
    // deadline and not just before it: 250.4 ms left gives 251. A deadline already past gives 1.
    int nextWakeMs() const
    {
        auto now = SteadyClock::now();
        auto wait = std::chrono::milliseconds(1000);
        for (auto& [h, t] : m_transfers) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->lastActivity + t->task->m_request.timeout - now);
            wait = std::min(wait, std::max(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1)));
        }
        return int(wait.count());
    }

    // Declared before the multi handle and the transfers, so it is set up before them and torn
    // down after them.
    CurlGlobal m_global;
    UrlSession::Options m_options;
    CurlMulti m_multi;

    // Guards the queue, the stop flag and the thread object.
    std::mutex m_mutex;
    std::deque<std::shared_ptr<DownloadTask>> m_incoming;
    bool m_stopping { false };
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId {};

    // Session thread only.
    std::map<CURL*, std::unique_ptr<Transfer>> m_transfers;
};

DownloadTask::DownloadTask(UrlRequest request, std::shared_ptr<DownloadDelegate> delegate, std::weak_ptr<UrlSessionEngine> engine)
    : m_request(std::move(request))
    , m_delegate(std::move(delegate))
    , m_engine(std::move(engine))
{
}

void DownloadTask::resume()
{
    // The exchange lets one call through even when several threads resume the task at once; later
    // calls do nothing.
    if (m_resumed.exchange(true))
        return;
    // The weak reference gives nothing once the engine is gone, and the task then completes as
    // cancelled on the calling thread. shared_from_this needs a task that a shared_ptr owns, as
    // downloadTask makes it.
    if (auto engine = m_engine.lock())
        engine->submit(shared_from_this());
    else
        m_delegate->didComplete(*this, UrlError::make(UrlError::Kind::Cancelled));
}

UrlSession::UrlSession(Options options) : m_engine(std::make_shared<UrlSessionEngine>(std::move(options))) { }

// Needs the explicit stop: dropping the reference would not end the thread, which holds one of its
// own.
UrlSession::~UrlSession() { m_engine->stop(); }

std::shared_ptr<DownloadTask> UrlSession::downloadTask(UrlRequest request, std::shared_ptr<DownloadDelegate> delegate)
{
    // The task receives a weak reference, so one that is kept for long does not keep the engine
    // alive. Nothing is sent before resume.
    return std::make_shared<DownloadTask>(std::move(request), std::move(delegate), m_engine);
}

namespace {

// The completion-handler form on top of the delegate form.
class CompletionDelegate final : public DownloadDelegate {
public:
    explicit CompletionDelegate(UrlSession::CompletionHandler handler) : m_handler(std::move(handler)) { }

    void didFinishDownloading(DownloadTask& task, const std::filesystem::path& location) override
    {
        // Marks the handler as called, so that the didComplete that follows a successful download
        // does not call it a second time.
        m_answered = true;
        m_handler(location, task.response(), std::nullopt);
    }
    void didComplete(DownloadTask& task, const std::optional<Error>& error) override
    {
        if (!m_answered)
            m_handler(std::nullopt, task.response(), error ? error : UrlError::make(UrlError::Kind::Other));
        // Lets go of what the handler captured. A handler that holds its own task would otherwise
        // form a cycle, as the task owns this delegate and the delegate owns the handler.
        m_handler = nullptr;
    }

private:
    UrlSession::CompletionHandler m_handler;
    bool m_answered { false };
};

} // namespace

std::shared_ptr<DownloadTask> UrlSession::downloadTask(UrlRequest request, CompletionHandler completion)
{
    return downloadTask(std::move(request), std::make_shared<CompletionDelegate>(std::move(completion)));
}

bool UrlSession::isCallbackThread() const { return m_engine->isCurrent(); }

} // namespace calvento::platform
