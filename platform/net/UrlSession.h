#pragma once

// HTTP(S) download tasks on libcurl. A session owns one multi handle driven
// by a thread of its own, started with the first task; every delegate
// callback and completion handler runs on that thread, never on the main
// thread. A body is streamed into a temporary file in the container's tmp
// folder and handed over when the download finishes; the file is removed
// once that callback returns, so whoever wants it moves it away inside it.

#include "base/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvento::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a task sends. Only http and https URLs are fetched.
struct UrlRequest {
    std::string url;
    std::string method { "GET" };
    HeaderList headers {};
    std::optional<std::string> body {};
    // Idle timeout: the longest the transfer may wait for the connection or
    // for the next piece of data.
    std::chrono::milliseconds timeout { std::chrono::seconds(600) };
};

// The final response of a transfer (redirects followed).
struct HttpResponse {
    std::string url;
    long statusCode { 0 };
    HeaderList headers; // in arrival order, names as the server wrote them

    // The values of every header with this name (compared case-insensitively).
    std::vector<std::string> values(std::string_view name) const;
};

// Why a transfer failed: an Error of the domain "UrlSession" whose code is
// the kind. The descriptions are the platform's own texts.
struct UrlError {
    enum class Kind {
        BadUrl = 1,
        UnsupportedUrl,
        BadRequest,
        TimedOut,
        CannotFindHost,
        CannotConnect,
        ConnectionLost,
        TooManyRedirects,
        SecureConnectionFailed,
        CannotWriteFile,
        Cancelled,
        Other,
        BadServerResponse,
    };
    static constexpr std::string_view kDomain = "UrlSession";

    static Error make(Kind kind, std::string detail = {});
    // The kind of an error of this domain; Other for any other error.
    static Kind kindOf(const Error& error);

    UrlError() = delete;
};

class DownloadTask;

// The download-delegate callbacks of a task, all on the session's thread.
class DownloadDelegate {
public:
    virtual ~DownloadDelegate() = default;
    // After each write to the temporary file: the bytes of this write, the
    // bytes written so far, and the expected total from Content-Length
    // (less than 1 when the response announces none).
    virtual void didWriteData(DownloadTask&, int64_t bytesWritten, int64_t totalBytesWritten, int64_t totalBytesExpected)
    {
        (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpected;
    }
    // The body is complete in the file at location; it is removed when this returns.
    virtual void didFinishDownloading(DownloadTask&, const std::filesystem::path& location) = 0;
    // Last callback of every task; error is empty when the transfer succeeded.
    virtual void didComplete(DownloadTask&, const std::optional<Error>& error) = 0;
};

class UrlSessionEngine;

class DownloadTask : public std::enable_shared_from_this<DownloadTask> {
public:
    // Starts the transfer. A second call does nothing.
    void resume();
    // The final response, once its headers have arrived (session thread).
    const std::optional<HttpResponse>& response() const { return m_response; }
    const UrlRequest& request() const { return m_request; }

    DownloadTask(UrlRequest request, std::shared_ptr<DownloadDelegate> delegate, std::weak_ptr<UrlSessionEngine> engine);

private:
    friend class UrlSessionEngine;

    UrlRequest m_request;
    std::shared_ptr<DownloadDelegate> m_delegate;
    std::weak_ptr<UrlSessionEngine> m_engine;
    std::optional<HttpResponse> m_response; // written on the session thread only
    std::atomic<bool> m_resumed { false };
};

class UrlSession {
public:
    struct Options {
        std::filesystem::path temporaryDirectory;
        long maximumRedirects { 16 };
        // libcurl's receive buffer; each buffer is written to the file in one write.
        long receiveBufferSize { 1024 * 1024 };
    };

    explicit UrlSession(Options options);
    // Running transfers are cancelled and complete with a Cancelled error
    // before the thread is joined.
    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

    // A task with a delegate. Tasks start suspended; call resume().
    std::shared_ptr<DownloadTask> downloadTask(UrlRequest request, std::shared_ptr<DownloadDelegate> delegate);

    // A task answered once: on success with the temporary file (removed when
    // the handler returns) and the response; on failure with the error and
    // whatever response had arrived.
    using CompletionHandler = std::function<void(
        const std::optional<std::filesystem::path>& location, const std::optional<HttpResponse>& response,
        const std::optional<Error>& error)>;
    std::shared_ptr<DownloadTask> downloadTask(UrlRequest request, CompletionHandler completion);

    // True while the calling thread is the session's callback thread.
    bool isCallbackThread() const;

private:
    std::shared_ptr<UrlSessionEngine> m_engine;
};

} // namespace calvento::platform
