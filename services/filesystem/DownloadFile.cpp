#include "services/filesystem/DownloadFile.h"

#include "bridge/Cookies.h"
#include "bridge/HttpRequest.h"
#include "platform/net/Url.h"
#include "platform/net/UrlSession.h"

#include <filesystem>

namespace calvento::filesystem {

namespace fs = std::filesystem;

namespace {

// The download's own wire strings.
constexpr std::string_view kProgressEvent = "progress";
constexpr std::string_view kDownloadCode = "DOWNLOAD";
constexpr std::string_view kMustProvideUrl = "Must provide a URL";
constexpr std::string_view kInvalidFilePath = "Invalid file path";
constexpr std::string_view kErrorDownloadingFile = "Error downloading file: ";
constexpr std::string_view kUnableToGetFile = "Unable to get file after downloading";
constexpr std::string_view kUnableToDownloadFile = "Unable to download file: ";
constexpr std::string_view kUnableToRemoveExistingFile = "Unable to remove existing file: ";

// Its bridge-log lines.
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

// Only two identifiers are recognised here, exactly; everything else is Documents.
ContainerDirectory baseDirectoryFor(std::string_view directory)
{
    if (directory == "CACHE")
        return ContainerDirectory::Caches;
    if (directory == "LIBRARY")
        return ContainerDirectory::Library;
    return ContainerDirectory::Documents;
}

struct Destination {
    Url url;
    fs::path file;
};

// The base directory with `path` appended. The destination has to stay
// strictly inside the base: ".." segments or symbolic links that lead out of
// it (or a path naming the base itself) would have the download replace
// something the caller never meant to reach.
std::optional<Destination> destinationFor(const platform::Container& container, std::string_view directory, std::string_view path)
{
    fs::path base = container.directory(baseDirectoryFor(directory));
    Url url = Url::fileUrl(base.string(), Url::DirectoryHint::IsDirectory).appendingPathComponent(path);
    fs::path file = url.fileSystemPath();
    // Links are followed even when dangling: what they point at is what the move would reach.
    auto canonicalBase = platform::canonicalFilePath(base.string());
    auto canonicalFile = platform::canonicalFilePath(file.string());
    if (!canonicalBase || !canonicalFile)
        return std::nullopt;
    std::string prefix = canonicalBase->ends_with('/') ? *canonicalBase : *canonicalBase + "/";
    if (!canonicalFile->starts_with(prefix) || canonicalFile->size() == prefix.size())
        return std::nullopt;
    return Destination { std::move(url), std::move(file) };
}

// Percent-encodes the text only when it holds no escapes yet, so that an
// existing %20 is not encoded twice. (Text from the bridge is valid UTF-8,
// so the encoding itself cannot fail.)
std::string encodedUrlText(std::string_view text)
{
    auto decoded = Url::decode(text);
    if (!decoded || *decoded != text)
        return std::string(text);
    return Url::encodeQuery(text);
}

Error underlyingFor(const UrlError& error)
{
    return Error { std::string(UrlError::kDomain), error.code(), error.description };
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

fs::path moveFile(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(from, to, ec);
        if (!ec)
            fs::remove(from, ec);
    }
    return to;
}

// Runs inside the transfer's callback, while the temporary file still exists.
void handleDestination(const DownloadContext& c, const std::optional<fs::path>& temporary,
    const std::optional<HttpResponse>& response, const std::optional<UrlError>& error)
{
    auto& call = *c.call;
    if (error) {
        std::string tmp = temporary ? Url::fileUrl(temporary->string()).absoluteString() : "(no file)";
        c.log(std::string(kLogErrorOnDownload) + " " + tmp + " " + describe(response) + " " + error->description);
        return call.reject(error->description, std::string(kDownloadCode), underlyingFor(*error));
    }
    if (response) {
        if (response->statusCode < 200 || response->statusCode > 299) {
            c.log(std::string(kLogErrorDownloading) + " " + c.urlText + " " + describe(response));
            return call.reject(std::string(kErrorDownloadingFile) + c.urlText, std::string(kDownloadCode));
        }
        setCookies(c.cookies.get(), *response);
    }
    if (!temporary)
        return call.reject(std::string(kUnableToGetFile));

    // Checked again here: a symbolic link may have appeared since the call started.
    auto destination = destinationFor(*c.container, c.directory, c.path);
    if (!destination)
        return call.reject(std::string(kInvalidFilePath));
    const std::string& absolute = destination->url.absoluteString();
    c.log(std::string(kLogAttemptingToWrite) + absolute);

    std::error_code ec;
    fs::path parent = destination->file.parent_path();
    if (!fs::is_directory(parent, ec)) {
        ec.clear();
        fs::create_directories(parent, ec);
        if (ec)
            return call.reject(std::string(kUnableToDownloadFile) + ec.message(), std::string(kDownloadCode), underlyingFor(ec));
    }
    if (fs::symlink_status(destination->file, ec).type() != fs::file_type::not_found) {
        c.log(kLogAlreadyExists);
        fs::remove_all(destination->file, ec);
        if (ec)
            return call.reject(std::string(kUnableToRemoveExistingFile) + ec.message());
    }
    moveFile(*temporary, destination->file, ec);
    if (ec)
        return call.reject(std::string(kUnableToDownloadFile) + ec.message(), std::string(kDownloadCode), underlyingFor(ec));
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

    void didComplete(platform::DownloadTask& task, const std::optional<UrlError>& error) override
    {
        if (error)
            handleDestination(m_context, m_location, task.response(), error);
    }

private:
    DownloadContext m_context;
    std::shared_ptr<platform::Clock> m_clock;
    double m_lastEmit { 0 };
    std::optional<fs::path> m_location;
};

} // namespace

void downloadFile(Service& service, const CallPtr& call, const platform::Environment& environment)
{
    auto url = call->getString("url");
    if (!url)
        return call->reject(std::string(kMustProvideUrl));
    std::string directory = call->getString("directory", "DOCUMENTS");
    auto path = call->getString("path");
    if (!path)
        return call->reject(std::string(kInvalidFilePath));
    if (!environment.urlSession || !environment.container || !environment.clock)
        return call->rejectNotImplemented();
    if (!destinationFor(*environment.container, directory, *path))
        return call->reject(std::string(kInvalidFilePath));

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
        return call->reject(set.error().description);
    builder.setMethod(method);
    builder.setUrlParams(params ? *params : noOptions, ParamEncoding::PercentEncode);
    HttpRequest request = builder.build();
    request.setHeaders(headers ? *headers : noOptions);
    request.setTimeout(connectTimeout.value_or(readTimeout.value_or(kDefaultTimeoutMillis)) / 1000);
    if (auto* data = call->options().find("data"); data && !data->isNull())
        request.setBody(*data);

    DownloadContext context { service.weak_from_this(), call, std::string(*url), urlText, directory, std::string(*path),
        environment.container, environment.cookieStore };
    std::shared_ptr<platform::DownloadDelegate> observer;
    if (progress)
        observer = std::make_shared<ProgressObserver>(context, environment.clock);
    // The request carries the shared store's cookies, as the web view's own requests do.
    addCookies(environment.cookieStore.get(), request.urlRequest(),
        [session = environment.urlSession, observer = std::move(observer), context = std::move(context)](platform::UrlRequest r) {
            std::shared_ptr<platform::DownloadTask> task;
            if (observer)
                task = session->downloadTask(std::move(r), observer);
            else
                task = session->downloadTask(std::move(r),
                    [context](const std::optional<fs::path>& location, const std::optional<HttpResponse>& response,
                        const std::optional<UrlError>& error) { handleDestination(context, location, response, error); });
            task->resume();
        });
}

} // namespace calvento::filesystem
