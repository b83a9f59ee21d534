/*
 * Carries out one HTTP download for the web layer and moves the result into a directory of the
 * application's container. downloadFile checks the options and the destination, builds the request
 * and starts the transfer; a DownloadContext copied into the callbacks holds what the later steps
 * need. When progress is asked for, a ProgressObserver receives the transfer's events, otherwise a
 * plain callback does, and both lead to handleDestination. That step checks the outcome, works out
 * the destination again, clears the entry in the way, moves the temporary file and answers the
 * call.
 */
#include "services/filesystem/DownloadFile.h"

#include "bridge/Cookies.h"
#include "bridge/HttpRequest.h"
#include "services/filesystem/DownloadDestination.h"
#include "services/filesystem/FileErrors.h"
#include "platform/net/Url.h"
#include "platform/net/UrlSession.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace calvento::filesystem {

namespace fs = std::filesystem;

namespace {

// The download's bridge-log lines.
constexpr std::string_view kLogErrorOnDownload = "Error on download file";
constexpr std::string_view kLogErrorDownloading = "Error downloading file:";
constexpr std::string_view kLogAttemptingToWrite = "Attempting to write to file destination: ";
constexpr std::string_view kLogAlreadyExists = "File already exists. Attempting to remove file before writing.";
constexpr std::string_view kLogDownloaded = "Downloaded file successfully! ";

constexpr double kProgressInterval = 0.1; // seconds between events when the size is known
constexpr double kDefaultTimeoutMillis = 600000;

using platform::ContainerDirectory;
using platform::HttpResponse;
using platform::Url;
using platform::UrlError;

// Percent-encodes the text only when it holds no escapes yet, so that an
// existing %20 is not encoded twice. (Text from the bridge is valid UTF-8,
// so the encoding itself cannot fail.)
std::string encodedUrlText(std::string_view text)
{
    // "a b" decodes to itself and is encoded; "a%20b" decodes to "a b", which differs, and is
    // returned untouched. Text that does not decode at all is also returned as it came, for setUrl
    // to judge.
    auto decoded = Url::decode(text);
    if (!decoded || *decoded != text)
        return std::string(text);
    return Url::encodeQuery(text);
}

Error underlyingFor(const std::error_code& ec) { return Error { "posix", ec.value(), ec.message() }; }

std::string describe(const std::optional<HttpResponse>& response)
{
    if (!response)
        return "(no response)";
    return "HTTP " + std::to_string(response->statusCode) + " " + response->url;
}

// Everything the destination handling of one call needs.
struct DownloadContext {
    // Weak, so a running download does not keep the service alive through this context. Once the
    // service is gone, log lines and progress events are dropped, but the call can still be
    // answered through its own pointer.
    std::weak_ptr<Service> service;
    CallPtr call;
    std::string callerUrl; // as the caller passed it
    std::string urlText;   // after percent-encoding
    std::string directory;
    std::string path;
    std::shared_ptr<platform::Container> container;
    std::shared_ptr<platform::CookieStore> cookies;

    void log(std::string_view line) const
    {
        if (auto s = service.lock())
            s->log().info(line);
    }
};

// The text shown to the caller comes from this code's message(), which is why moveFile can leave
// the description of its errors empty.
std::error_code errorCodeOf(const Error& error) { return { platform::ResolveBeneath::errnoOf(error), std::generic_category() }; }

// Moves the temporary file to the entry `name` of an open directory; across
// file systems, a copy and a removal.
Result<void> moveFile(const fs::path& from, int directory, const std::string& name)
{
    if (::renameat(AT_FDCWD, from.c_str(), directory, name.c_str()) == 0)
        return {};
    // EXDEV means that the two places lie on different file systems, where a rename cannot work;
    // any other failure is final.
    if (errno != EXDEV)
        return Error { "posix", errno, {} };
    platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return Error { "posix", errno, {} };
    // O_EXCL makes the copy fail with EEXIST if something holds the name, so the caller has to
    // clear the entry first, as handleDestination does.
    platform::UniqueFd out(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out)
        return Error { "posix", errno, {} };
    for (;;) {
        // One call may copy less than the 1 GiB asked for, so the loop goes on until 0 reports the
        // end of the input. The null offsets let both descriptors advance by themselves.
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t(1) << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error { "posix", errno, {} };
        if (n == 0)
            break;
    }
    // Some file systems report a failed write only on close, so the temporary file is removed only
    // after close has succeeded.
    if (out.close() != 0)
        return Error { "posix", errno, {} };
    ::unlink(from.c_str());
    return {};
}

// A row whose message is followed by what failed.
void rejectFollowedBy(const CallPtr& call, const WireError& row, std::string_view detail, std::optional<Error> cause = std::nullopt)
{
    std::string message = std::string(row.message) + std::string(detail);
    rejectWith(call, WireError { row.code, message }, std::move(cause));
}

// Runs inside the transfer's callback, while the temporary file still exists.
void handleDestination(const DownloadContext& c, const std::optional<fs::path>& temporary,
    const std::optional<HttpResponse>& response, const std::optional<Error>& error)
{
    auto& call = *c.call;
    // A transfer error is handled before the other checks, since the response and the file may
    // both be missing then.
    if (error) {
        std::string tmp = temporary ? Url::fileUrl(temporary->string()).absoluteString() : "(no file)";
        c.log(std::string(kLogErrorOnDownload) + " " + tmp + " " + describe(response) + " " + error->description);
        return rejectWith(c.call, WireError { kDownloadCode, error->description }, *error);
    }
    if (response) {
        // 204 passes, 304 and 404 do not. The rejection names the encoded URL; the status goes
        // only to the log.
        if (response->statusCode < 200 || response->statusCode > 299) {
            c.log(std::string(kLogErrorDownloading) + " " + c.urlText + " " + describe(response));
            return rejectFollowedBy(c.call, kErrorDownloadingFile, c.urlText);
        }
        // A response with a rejected status has returned above, so its cookies are not stored
        // here.
        setCookies(c.cookies.get(), *response);
    }
    if (!temporary)
        return rejectWith(c.call, kUnableToGetFile);

    // Checked again here: a symbolic link may have appeared since the call started.
    auto destination = destinationFor(*c.container, c.directory, c.path);
    if (!destination)
        return rejectWith(c.call, kInvalidFilePath);
    const std::string& absolute = destination->url.absoluteString();
    c.log(std::string(kLogAttemptingToWrite) + absolute);

    // The directories on the way are made, and the entry replaced, relative
    // to descriptors opened beneath the base: nothing swapped in meanwhile
    // redirects them.
    auto parent = destination->base.createParentsOf(destination->relative);
    if (!parent.ok()) {
        auto ec = errorCodeOf(parent.error());
        // EXDEV gets the same answer as a path that destinationFor refuses; other errors carry the
        // system's text and the errno as their cause.
        if (ec.value() == EXDEV)
            return rejectWith(c.call, kInvalidFilePath);
        return rejectFollowedBy(c.call, kUnableToDownloadFile, ec.message(), underlyingFor(ec));
    }
    auto& [directory, name] = parent.value();
    if (name.empty())
        return rejectWith(c.call, kInvalidFilePath);
    struct stat st;
    // Looks at the entry itself, not at what a link there points to, so even a dangling link
    // counts as existing. The entry has to go because a rename cannot put a file over a directory
    // and the copying fallback insists on a free name.
    if (::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        c.log(kLogAlreadyExists);
        if (auto removed = platform::removeTree(directory.get(), name); !removed.ok())
            return rejectFollowedBy(c.call, kUnableToRemoveExistingFile, errorCodeOf(removed.error()).message());
    }
    if (auto moved = moveFile(*temporary, directory.get(), name); !moved.ok()) {
        auto ec = errorCodeOf(moved.error());
        return rejectFollowedBy(c.call, kUnableToDownloadFile, ec.message(), underlyingFor(ec));
    }
    c.log(std::string(kLogDownloaded) + absolute);
    call.resolve(Object { { "path", absolute } });
}

// The progress observer of one download: its throttle, the location of its
// temporary file, and the completion step. Touched only on the session's thread.
class ProgressObserver final : public platform::DownloadDelegate {
public:
    ProgressObserver(DownloadContext context, std::shared_ptr<platform::Clock> clock)
        : m_context(std::move(context))
        , m_clock(std::move(clock))
    {
    }

    void didWriteData(platform::DownloadTask&, int64_t, int64_t total, int64_t expected) override
    {
        // With a known size, events at 10.00, 10.05 and 10.12 seconds give notices for the first
        // and the last: 0.05 is below the interval, 0.12 is not. An unknown size is reported as 0
        // and skips the throttle.
        double now = m_clock->now().secondsSince1970();
        if (expected < 1)
            expected = 0;
        else if (now - m_lastEmit < kProgressInterval)
            return;
        if (auto service = m_context.service.lock())
            service->notifyListeners(kProgressEvent,
                Object { { "url", m_context.callerUrl }, { "bytes", total }, { "contentLength", expected } }, Retain::No);
        m_lastEmit = now;
    }

    void didFinishDownloading(platform::DownloadTask& task, const fs::path& location) override
    {
        m_location = location;
        handleDestination(m_context, m_location, task.response(), std::nullopt);
    }

    void didComplete(platform::DownloadTask& task, const std::optional<Error>& error) override
    {
        // A completion without an error needs nothing more, because didFinishDownloading does the
        // work for a finished file.
        if (error)
            handleDestination(m_context, m_location, task.response(), error);
    }

private:
    DownloadContext m_context;
    std::shared_ptr<platform::Clock> m_clock;
    // Zero lets the first event through, as the clock's seconds count from 1970.
    double m_lastEmit { 0 };
    std::optional<fs::path> m_location;
};

} // namespace

void downloadFile(Service& service, const CallPtr& call, const FilesystemDependencies& dependencies)
{
    auto url = call->getString("url");
    if (!url)
        return rejectWith(call, kMustProvideUrl);
    std::string directory = call->getString("directory", "DOCUMENTS");
    auto path = call->getString("path");
    if (!path)
        return rejectWith(call, kInvalidFilePath);
    // Refuses a bad path before the request is even built. Only the verdict is used here;
    // handleDestination computes the destination it writes to.
    if (!destinationFor(*dependencies.container, directory, *path))
        return rejectWith(call, kInvalidFilePath);

    std::string method = call->getString("method", "GET");
    const Object noOptions;
    const Object* headers = call->getObject("headers");
    const Object* params = call->getObject("params");
    auto connectTimeout = call->getNumber("connectTimeout");
    auto readTimeout = call->getNumber("readTimeout");

    std::string urlText = encodedUrlText(*url);
    bool progress = call->getBool("progress", false);

    HttpRequestBuilder builder;
    if (auto set = builder.setUrl(urlText); !set)
        return rejectWith(call, WireError { {}, set.error().description });
    builder.setMethod(method);
    builder.setUrlParams(params ? *params : noOptions, ParamEncoding::PercentEncode);
    HttpRequest request = builder.build();
    request.setHeaders(headers ? *headers : noOptions);
    // connectTimeout wins over readTimeout, and the request gets a single value, converted from
    // milliseconds: connectTimeout 5000 with readTimeout 9000 gives 5, and neither of them gives
    // 600.
    request.setTimeout(connectTimeout.value_or(readTimeout.value_or(kDefaultTimeoutMillis)) / 1000);
    if (auto* data = call->options().find("data"); data && !data->isNull())
        request.setBody(*data);

    // Holds copies of the strings, because the callbacks can run after this function has returned
    // and its locals are gone.
    DownloadContext context { service.weak_from_this(), call, std::string(*url), urlText, directory, std::string(*path),
        dependencies.container, dependencies.cookieStore };
    std::shared_ptr<platform::DownloadDelegate> observer;
    if (progress)
        observer = std::make_shared<ProgressObserver>(context, dependencies.clock);
    // The request carries the shared store's cookies, as the web view's own requests do.
    addCookies(dependencies.cookieStore.get(), request.urlRequest(),
        [session = dependencies.urlSession.shared(), observer = std::move(observer), context = std::move(context)](platform::UrlRequest r) {
            std::shared_ptr<platform::DownloadTask> task;
            if (observer)
                task = session->downloadTask(std::move(r), observer);
            else
                task = session->downloadTask(std::move(r),
                    [context](const std::optional<fs::path>& location, const std::optional<HttpResponse>& response,
                        const std::optional<Error>& error) { handleDestination(context, location, response, error); });
            task->resume();
        });
}

} // namespace calvento::filesystem
