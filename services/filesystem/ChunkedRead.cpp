#include "services/filesystem/ChunkedRead.h"

#include "services/filesystem/FileIo.h"
#include "services/filesystem/FileOperations.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace calvento::filesystem {

namespace {

constexpr std::string_view kMethod = "readFileInChunks";
constexpr size_t kProbe = size_t(64) << 10;
// Chunks handed over but not yet taken by the page. More than one, so that
// the next chunk is read while the page takes the last; few, so that the web
// process never holds more than a few chunks however fast the file is read.
constexpr int kChunksInFlight = 3;

// The number of bytes behind a Base64 text.
size_t rawLength(const std::string& text)
{
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    return text.size() / 4 * 3 - padding;
}

class ChunkReader : public std::enable_shared_from_this<ChunkReader> {
public:
    ChunkReader(CallPtr call, ChunkedReadRequest request, ChunkPacing pacing)
        : m_call(std::move(call))
        , m_request(std::move(request))
        , m_pacing(std::move(pacing))
        , m_allowed(m_request.length >= 1 ? m_request.length : INT64_MAX)
    {
    }

    void start()
    {
        if (!itemExists(m_request.location))
            return fail(fileError(kFileNotFound, {}));
        auto opened = m_request.location.isFileUrl() ? openBeneath(m_request.location, O_RDONLY | O_NONBLOCK)
                                                     : Result<UniqueFd>(Error { "posix", EINVAL, {} });
        if (!opened.ok())
            return fail(operationFailed(std::string(kCantReadFile)));
        m_fd = std::move(opened).value();
        if (auto refused = refuseUnlessRegular(m_fd.get(), m_request.location))
            return fail(*refused);
        if (m_request.offset >= 1 && ::lseek(m_fd.get(), off_t(m_request.offset), SEEK_SET) < 0)
            return fail(operationFailed(describeFailure("read", m_request.location.lastPathComponent(), errno)));
        m_left = bytesLeft(m_fd.get());
        bool paced = m_pacing.mainQueue && m_pacing.readQueue;
        if (paced && readsInPage())
            return;
        // Paced, every step of the read runs on the read queue, where the
        // page's word about each chunk arrives.
        if (paced)
            m_pacing.readQueue->post([self = shared_from_this()] { self->run(); });
        else
            run();
    }

private:
    // Base64 chunks can be read and encoded in the page's own process, from
    // a copy of the descriptor opened here: the chunks' text then never
    // crosses between the processes. The checks above stay the only ones,
    // and this side still sends the end result or the rejection. Text
    // encodings are decoded here, the usual way.
    bool readsInPage()
    {
        if (m_request.encoding || m_request.chunkSize < 1)
            return false;
        off_t position = ::lseek(m_fd.get(), 0, SEEK_CUR);
        UniqueFd copy(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
        if (position < 0 || !copy)
            return false;
        m_call->readInPage(PageRead { std::move(copy), m_request.chunkSize, int64_t(position), m_allowed },
            [self = shared_from_this()](PageReadEnd end) {
                auto queue = self->m_pacing.readQueue;
                queue->post([self, end] { self->endedInPage(end); });
            });
        return true;
    }

    // Read queue.
    void endedInPage(PageReadEnd end)
    {
        switch (end.kind) {
        case PageReadEnd::Kind::Refused:
            return run();
        case PageReadEnd::Kind::Ended:
            return finish();
        case PageReadEnd::Kind::Failed:
            return fail(operationFailed(describeFailure("read", m_request.location.lastPathComponent(), end.error)));
        case PageReadEnd::Kind::Gone:
            m_ended = true;
            m_fd.reset();
            return;
        }
    }

    // Reads and delivers chunks until the read ends or, when paced, until
    // kChunksInFlight of them wait for the page. Paced, it runs on the read
    // queue only.
    void run()
    {
        bool paced = m_pacing.mainQueue && m_pacing.readQueue;
        for (;;) {
            // The page that asked went away.
            if (m_call->isCancelled()) {
                m_ended = true;
                m_fd.reset();
                return;
            }
            if (m_ended || (paced && m_inFlight >= kChunksInFlight))
                return;
            int64_t n = m_request.length >= 1 ? std::min(m_request.chunkSize, m_allowed) : m_request.chunkSize;
            if (n < 1)
                return finish();
            // Never allocate more than the file still holds; a file that
            // grows while it is read is read on in small steps.
            size_t count = size_t(n);
            if (m_left)
                count = std::min(count, *m_left > 0 ? *m_left : kProbe);
            std::string data;
            auto form = m_request.encoding ? ChunkForm::Raw : ChunkForm::Base64;
            if (int err = readChunk(m_fd.get(), count, form, data))
                return fail(operationFailed(describeFailure("read", m_request.location.lastPathComponent(), err)));
            if (data.empty())
                return finish();
            size_t got = form == ChunkForm::Raw ? data.size() : rawLength(data);
            m_allowed -= int64_t(got);
            if (m_left)
                *m_left -= std::min(*m_left, got);
            if (m_request.encoding) {
                auto text = decodeText(std::move(data), *m_request.encoding);
                if (!text)
                    return fail(operationFailed(cantEncodeDescription(encodingName(*m_request.encoding))));
                data = std::move(*text);
            }
            m_call->setKeepAlive(true);
            if (!paced) {
                m_call->resolve(Object { { "data", std::move(data) } });
                continue;
            }
            ++m_inFlight;
            m_call->resolve(Object { { "data", std::move(data) } }, Delivery([self = shared_from_this()](Receipt receipt) {
                auto queue = self->m_pacing.readQueue;
                queue->post([self, receipt] { self->chunkDelivered(receipt); });
            }));
        }
    }

    // A page that stops taking chunks holds the read here; one that went
    // away (closed window, another document) ends it and the file is closed.
    // Nothing more is sent then: nobody is there to receive it.
    void chunkDelivered(Receipt receipt)
    {
        --m_inFlight;
        if (receipt == Receipt::Dropped) {
            m_ended = true;
            m_fd.reset();
            return;
        }
        run();
    }

    void finish()
    {
        m_ended = true;
        m_fd.reset();
        m_call->setKeepAlive(false);
        m_call->resolve(Object { { "data", "" } });
    }

    void fail(const Error& failure)
    {
        m_ended = true;
        m_fd.reset();
        rejectFileError(m_call, kMethod, failure, m_request.location.absoluteString());
    }

    CallPtr m_call;
    ChunkedReadRequest m_request;
    ChunkPacing m_pacing;
    int64_t m_allowed;
    UniqueFd m_fd;
    std::optional<size_t> m_left; // bytes to the end of a regular file
    int m_inFlight { 0 };
    bool m_ended { false };
};

} // namespace

std::optional<int64_t> effectiveChunkSize(int64_t requested, std::optional<TextEncoding> encoding)
{
    if (encoding)
        return requested;
    int64_t rounded = requested - requested % 3;
    if (rounded > INT64_MAX - 3)
        return std::nullopt;
    return rounded + 3;
}

void readFileInChunks(const CallPtr& call, ChunkedReadRequest request, const ChunkPacing& pacing)
{
    std::make_shared<ChunkReader>(call, std::move(request), pacing)->start();
}

} // namespace calvento::filesystem
