/*
 * Turns the calls of the "Filesystem" service into file operations and their outcomes into
 * answers. A typical method reads its options, resolves its path or paths with resolveSingle or
 * resolveDual, runs one synchronous operation and hands the outcome to answer. Those two resolvers
 * reject the call themselves, so a caller that gets nothing back must return without answering
 * again. Reads of whole files have shorter roads, quickReadFile first and then openPlain, which
 * fall back silently to the full one. Large Base64 reads and chunked reads can settle after the
 * method has returned, and share m_chunkQueue.
 */
#include "services/filesystem/FilesystemService.h"

#include "base/Base64.h"
#include "services/filesystem/DownloadFile.h"
#include "services/filesystem/FileIo.h"
#include "services/filesystem/FileOperations.h"

#include <fcntl.h>

namespace calvento::filesystem {

using platform::UniqueFd;

namespace {

// Settles the call only on failure, naming the location's URL in the rejection. True means the
// call is finished and the caller must stop; false leaves both the call and the result untouched
// for the caller to resolve.
template<typename T>
bool answered(const CallPtr& call, Result<T>& result, const Url& location)
{
    if (result.ok())
        return false;
    rejectFileError(call, call->methodName(), result.error(), location.absoluteString());
    return true;
}

// The result is taken by value so that its record, which may hold a whole file's text, is moved
// into the call. Keep-alive is cleared before the call is resolved.
void answer(const CallPtr& call, Result<Object> result, const Url& location)
{
    if (answered(call, result, location))
        return;
    call->setKeepAlive(false);
    call->resolve(std::move(result.value()));
}

// For operations with nothing to return: success resolves the call without a value.
void answer(const CallPtr& call, Result<void> result, const Url& location)
{
    if (answered(call, result, location))
        return;
    call->setKeepAlive(false);
    call->resolve();
}

} // namespace

// The initialisers of m_locator and m_chunkQueue read the member m_dependencies, since the
// parameter has already been moved from. This relies on m_dependencies being declared first in the
// class.
FilesystemService::FilesystemService(Dependencies dependencies)
    : Service("Filesystem")
    , m_dependencies(std::move(dependencies))
    , m_locator(m_dependencies.container)
    , m_chunkQueue(m_dependencies.queues.makeSerialQueue("Filesystem.readFileInChunks"))
{

    addMethod("readFile", ReturnKind::Promise, &FilesystemService::readFile);
    addMethod("readFileInChunks", ReturnKind::Callback, &FilesystemService::readFileInChunks);
    addMethod("writeFile", ReturnKind::Promise, &FilesystemService::writeFile);
    addMethod("appendFile", ReturnKind::Promise, &FilesystemService::appendFile);
    addMethod("deleteFile", ReturnKind::Promise, &FilesystemService::deleteFile);
    addMethod("mkdir", ReturnKind::Promise, &FilesystemService::mkdir);
    addMethod("rmdir", ReturnKind::Promise, &FilesystemService::rmdir);
    addMethod("readdir", ReturnKind::Promise, &FilesystemService::readdir);
    addMethod("getUri", ReturnKind::Promise, &FilesystemService::getUri);
    addMethod("stat", ReturnKind::Promise, &FilesystemService::stat);
    addMethod("rename", ReturnKind::Promise, &FilesystemService::rename);
    addMethod("copy", ReturnKind::Promise, &FilesystemService::copy);
    addMethod("checkPermissions", ReturnKind::Promise, &FilesystemService::checkPermissions);
    addMethod("requestPermissions", ReturnKind::Promise, &FilesystemService::requestPermissions);
    addMethod("downloadFile", ReturnKind::Promise, &FilesystemService::downloadFile);
    // A false return from the handler must leave the call unanswered, because readFile then
    // handles it from the start.
    setQuickHandler("readFile", [this](const CallPtr& call) { return quickReadFile(call); });
    // A write's payload is decoded and written from the message's own text.
    setLargeStringOption("writeFile", "data");
    setLargeStringOption("appendFile", "data");
}

// A missing "path" is invalid input, but an empty one goes on to the locator: with "directory" set
// to "DATA" it names the Documents directory itself, and with no directory it is an invalid path.
std::optional<Location> FilesystemService::resolveSingle(const CallPtr& call)
{
    auto path = call->getString("path");
    if (!path) {
        rejectFileError(call, kInvalidInput);
        return std::nullopt;
    }
    auto searchPath = searchPathFor(call->getString("directory"));
    auto location = m_locator.resolve(*path, searchPath);
    if (!location)
        rejectFileError(call, kInvalidPath, *path);
    return location;
}

std::optional<std::pair<Location, Location>> FilesystemService::resolveDual(const CallPtr& call)
{
    auto from = call->getString("from");
    auto to = call->getString("to");
    if (!from || !to) {
        rejectFileError(call, kInvalidInput);
        return std::nullopt;
    }
    // An unrecognised "directory" means Documents, while a missing or unrecognised "toDirectory"
    // means the source's directory. With "CACHE" and no "toDirectory", both paths are therefore
    // resolved in Caches.
    auto source = searchPathFor(call->getString("directory"));
    auto destination = destinationSearchPath(call->getString("toDirectory"), source);
    auto fromLocation = m_locator.resolve(*from, source);
    if (!fromLocation) {
        rejectFileError(call, kInvalidPath, *from);
        return std::nullopt;
    }
    auto toLocation = m_locator.resolve(*to, destination);
    if (!toLocation) {
        rejectFileError(call, kInvalidPath, *to);
        return std::nullopt;
    }
    return std::pair { std::move(*fromLocation), std::move(*toLocation) };
}

// Tries to find and open the file in one lookup. When openPlain yields nothing, even for a file
// that is missing, the call is still unanswered, and the full resolution below produces the
// location or the error to report.
void FilesystemService::readFile(const CallPtr& call)
{
    WholeRead read { call, {}, encodingFor(call->getString("encoding")), call->getInt("offset", 0),
        call->getInt("length", -1), Url::fileUrl("") };
    if (auto path = call->getString("path")) {
        // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer and hold up the
        // thread.
        if (auto fd = m_locator.openPlain(*path, searchPathFor(call->getString("directory")), O_RDONLY | O_NONBLOCK)) {
            // Its failures name the file, never its location.
            read.name = plainName(*path);
            return readOpened(std::move(read), std::move(*fd));
        }
    }
    auto location = resolveSingle(call);
    if (!location)
        return;
    auto fd = openToRead(*location);
    if (!fd.ok()) {
        answer(call, Result<Object>(fd.error()), *location);
        return;
    }
    read.name = location->lastPathComponent();
    read.location = *location;
    readOpened(std::move(read), std::move(fd).value());
}

// Takes over the open descriptor and chooses where its bytes are read. Every path but the page's
// own read ends in readOpenedFile, so results and messages keep one form.
void FilesystemService::readOpened(WholeRead read, UniqueFd fd)
{
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        // Reported as a read reports it.
        answer(read.call, readOpenedFile(std::move(fd), read.name, read.encoding, read.offset, read.length), read.location);
        return;
    }
    auto large = largeBase64Read(status, read.encoding, read.offset, read.length);
    // An empty copy stands for two cases: the read does not qualify as large, or the descriptor
    // could not be duplicated. Both are read here and now.
    UniqueFd copy(large ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (!copy) {
        answer(read.call, readOpenedFile(std::move(fd), status, read.name, read.encoding, read.offset, read.length),
            read.location);
        return;
    }
    // Read where the page runs, from a copy of the descriptor: the text
    // never crosses between the processes. This one stays for a road that
    // refuses (no page, an old web process); the read is then done here,
    // on a queue of the service's own.
    auto call = read.call;
    // Shared, because the callback and the task it may post each hold the descriptor, and a
    // UniqueFd cannot be copied.
    auto held = std::make_shared<UniqueFd>(std::move(fd));
    call->readInPage(PageRead { std::move(copy), large->count, large->offset, large->count, true },
        [read = std::move(read), held, queue = m_chunkQueue](PageReadEnd end) {
            // Closes the file as soon as no fallback can need it, rather than when the callback is
            // destroyed.
            if (end.kind != PageReadEnd::Kind::Refused)
                held->reset();
            switch (end.kind) {
            case PageReadEnd::Kind::Refused:
                // The task holds its own copies of the read and the descriptor, and nothing in it
                // uses the service object.
                return queue->post([read, held] {
                    answer(read.call, readOpenedFile(std::move(*held), read.name, read.encoding, read.offset, read.length),
                        read.location);
                });
            case PageReadEnd::Kind::Ended:
                return read.call->answeredInPage();
            case PageReadEnd::Kind::Failed:
                return answer(read.call, Result<Object>(operationFailed(describeFailure("read", read.name, end.error))), read.location);
            case PageReadEnd::Kind::Gone:
                return; // nobody is left to answer
            }
        });
}

// Returns true only once the call is answered. An offset other than 0 or a length above 0 is
// declined, so a length of 10 goes the usual way while 0 and the default -1 count as the whole
// file.
bool FilesystemService::quickReadFile(const CallPtr& call)
{
    // Only a whole file: a part, and whatever the options refuse, go the usual way.
    if (call->getInt("offset", 0) != 0 || call->getInt("length", -1) > 0)
        return false;
    auto path = call->getString("path");
    if (!path)
        return false;
    // A cached lookup uses only a base directory the locator already holds open. Until another
    // read has opened that base, this yields nothing and the call goes the usual way.
    auto fd = m_locator.openPlain(*path, searchPathFor(call->getString("directory")), O_RDONLY | O_NONBLOCK, Locator::Lookup::Cached);
    if (!fd)
        return false;
    // The name is a view into the path, so the path must outlive it. "docs/a.txt//" loses its
    // trailing slashes, then everything up to the last "/", leaving "a.txt"; openPlain has already
    // refused a path made only of slashes.
    std::string_view name = *path;
    while (name.ends_with('/'))
        name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // The descriptor is given up here whatever the outcome, so a declined read opens the file
    // again on the usual road.
    auto read = readSmallCachedFile(std::move(*fd), name, encodingFor(call->getString("encoding")));
    if (!read)
        return false;
    // The outcome may also be an error, which counts as answered. The URL is the same empty file
    // URL that readFile uses on its plain road.
    answer(call, std::move(*read), Url::fileUrl(""));
    return true;
}

void FilesystemService::readFileInChunks(const CallPtr& call)
{
    auto encoding = encodingFor(call->getString("encoding"));
    auto chunkSize = call->getInt("chunkSize");
    // The two largest sizes overflow the rounding to whole Base64 groups;
    // they are refused like a missing size.
    std::optional<int64_t> effective = chunkSize ? effectiveChunkSize(*chunkSize, encoding) : std::nullopt;
    if (!effective) {
        rejectFileError(call, kInvalidInput);
        return;
    }
    int64_t offset = call->getInt("offset", 0);
    int64_t length = call->getInt("length", -1);
    auto location = resolveSingle(call);
    if (!location)
        return;
    // The namespace is spelled out because the member of the same name would hide the free
    // function.
    filesystem::readFileInChunks(call, ChunkedReadRequest { *location, encoding, *effective, offset, length },
        ChunkPacing { m_dependencies.mainQueue, m_chunkQueue });
}

// The payload is taken and decoded before the path is resolved, so bad data is reported as invalid
// input even when the path is bad too, and the target file is not touched.
void FilesystemService::writeOrAppend(const CallPtr& call, bool append)
{
    auto data = call->takeString("data");
    if (!data) {
        rejectFileError(call, kInvalidInput);
        return;
    }
    Payload payload;
    payload.encoding = encodingFor(call->getString("encoding"));
    if (payload.encoding) {
        payload.text = std::move(*data).takeString();
    } else {
        // Decoded where the call's text is, in the message as it arrived: a
        // large payload is never copied nor held twice.
        auto decoded = base64::decodeBase64OrDataUrlInPlace(data->data(), data->size());
        if (!decoded) {
            rejectFileError(call, kInvalidInput);
            return;
        }
        // Decoding leaves the bytes at the front of the longer text: "aGVsbG8=" has 8 characters
        // but gives 5 bytes. Without the cut, the leftover characters would be written to the file
        // as well.
        data->shrink(*decoded);
        payload.bytes = std::move(*data);
    }
    bool recursive = call->getBool("recursive", false);
    auto location = resolveSingle(call);
    if (!location)
        return;
    if (append)
        answer(call, filesystem::appendFile(*location, payload, recursive), *location);
    else
        answer(call, filesystem::writeFile(*location, payload, recursive), *location);
}

void FilesystemService::writeFile(const CallPtr& call) { writeOrAppend(call, false); }
void FilesystemService::appendFile(const CallPtr& call) { writeOrAppend(call, true); }

void FilesystemService::deleteFile(const CallPtr& call)
{
    if (auto location = resolveSingle(call))
        answer(call, filesystem::deleteFile(*location), *location);
}

void FilesystemService::mkdir(const CallPtr& call)
{
    bool recursive = call->getBool("recursive", false);
    if (auto location = resolveSingle(call))
        answer(call, makeDirectory(*location, recursive), *location);
}

void FilesystemService::rmdir(const CallPtr& call)
{
    bool recursive = call->getBool("recursive", false);
    if (auto location = resolveSingle(call))
        answer(call, removeDirectory(*location, recursive), *location);
}

void FilesystemService::readdir(const CallPtr& call)
{
    if (auto location = resolveSingle(call))
        answer(call, readDirectory(*location), *location);
}

// Nothing needs to exist at the path. A missing item without an extension is taken for a
// directory, so "notes" gives a URL ending in "/", while "notes.txt" does not.
void FilesystemService::getUri(const CallPtr& call)
{
    // Resolution is the only way "getUri" can fail, and it is reported as an invalid path.
    if (auto location = resolveSingle(call)) {
        call->setKeepAlive(false);
        call->resolve(uriResult(*location));
    }
}

void FilesystemService::stat(const CallPtr& call)
{
    if (auto location = resolveSingle(call))
        answer(call, statItem(*location), *location);
}

void FilesystemService::rename(const CallPtr& call)
{
    // A failure is reported with the source's URL, even when the destination caused it; copy does
    // the same.
    if (auto locations = resolveDual(call))
        answer(call, renameItem(locations->first, locations->second), locations->first);
}

void FilesystemService::copy(const CallPtr& call)
{
    if (auto locations = resolveDual(call))
        answer(call, copyItem(locations->first, locations->second), locations->first);
}

// A fixed answer: no option is read and no directory is looked at. requestPermissions gives the
// same one without asking anything.
void FilesystemService::checkPermissions(const CallPtr& call) { call->resolve(Object { { "publicStorage", "granted" } }); }
void FilesystemService::requestPermissions(const CallPtr& call) { call->resolve(Object { { "publicStorage", "granted" } }); }

// No option is read and no location resolved at this point; the call is passed on whole, together
// with the service and its dependencies.
void FilesystemService::downloadFile(const CallPtr& call) { filesystem::downloadFile(*this, call, m_dependencies); }

} // namespace calvento::filesystem

namespace calvento {

std::shared_ptr<Service> makeFilesystemService(filesystem::FilesystemDependencies dependencies)
{
    return std::make_shared<filesystem::FilesystemService>(std::move(dependencies));
}

} // namespace calvento
