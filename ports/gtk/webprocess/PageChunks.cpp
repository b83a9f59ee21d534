#include "ports/gtk/webprocess/PageChunks.h"

#include "base/Base64.h"
#include "platform/UniqueFd.h"
#include "ports/glib/GObjectPtr.h"
#include "ports/gtk/webprocess/Messages.h"

#include <gio/gunixfdlist.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace calvento::webprocess {

namespace {

// Chunks read but not yet run by the page, the one being read included.
constexpr size_t kChunksInFlight = 3;
// A file that reports no more bytes (one that grows, or under /proc) is read
// on in steps of this size rather than of a chunk it may never fill.
constexpr size_t kProbe = size_t(64) << 10;
// The page's heap is collected after it has run this much chunk text: each
// chunk's string is garbage once the callback returns, and JavaScriptCore
// would otherwise let 48 MiB or more of them pile up. A young collection took
// about a millisecond here; every 6 MiB kept the web process within 15-26
// chunk sizes during a read in 1 MiB chunks (every 8 MiB: up to 29), for
// about a fifth of the read's time.
constexpr size_t kCollectAfterBytes = size_t(6) << 20;

// The current document of each page, counted up at every new one. Main
// thread only.
std::map<guint64, guint64> documents;

guint64 currentDocument(guint64 pageId)
{
    auto found = documents.find(pageId);
    return found == documents.end() ? 0 : found->second;
}

// Where a read stands; the worker gets a copy and hands back the next.
struct Position {
    gint64 at; // the next byte to read
    gint64 allowed; // bytes still allowed
    gint64 left; // bytes the file still reports, or -1 when unknown
};

// One chunk's outcome: its Base64 text, the end of the read, or a failure.
struct Piece {
    std::string text;
    bool end { false };
    int error { 0 };
};

struct ChunkRead {
    WebKitWebProcessExtension* extension;
    guint64 pageId;
    guint64 document;
    std::string callId;
    platform::UniqueFd file;
    gint64 chunkSize;
    Position position;
    JSCContext* context { nullptr };
    JSCValue* receive { nullptr };
    std::deque<Piece> ready;
    bool reading { false };
    bool lastRead { false }; // the end or a failure is in `ready`
    bool over { false };
    guint deliverSource { 0 };
    size_t sinceCollection { 0 };

    ~ChunkRead()
    {
        if (deliverSource)
            g_source_remove(deliverSource);
        g_clear_object(&receive);
        g_clear_object(&context);
    }
};

using ReadPtr = std::shared_ptr<ChunkRead>;
using JsValue = glib::GObjectPtr<JSCValue>;

struct Step {
    ReadPtr read;
    int fd;
    gint64 chunkSize;
    Position from;
    Position to;
    Piece piece;
};

// Reads up to `size` bytes at `offset`; how many, or -errno.
gssize readFully(int fd, char* to, size_t size, gint64 offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, to + done, size - done, off_t(offset + gint64(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -gssize(errno);
        if (n == 0)
            break;
        done += size_t(n);
    }
    return gssize(done);
}

// Worker thread: the next chunk, read straight into the space of its Base64
// text and encoded there.
void readStep(GTask* task, gpointer, gpointer data, GCancellable*)
{
    auto* step = static_cast<Step*>(data);
    Position p = step->from;
    step->to = p;
    if (p.allowed < 1) {
        step->piece.end = true;
        return g_task_return_boolean(task, TRUE);
    }
    size_t count = size_t(std::min(step->chunkSize, p.allowed));
    if (p.left >= 0)
        count = std::min(count, p.left > 0 ? size_t(p.left) : kProbe);
    size_t room = base64::encodedLength(count);
    std::string text;
    text.resize(room);
    char* bytes = text.data() + room - count;
    gssize got = readFully(step->fd, bytes, count, p.at);
    if (got < 0) {
        step->piece.error = int(-got);
        return g_task_return_boolean(task, TRUE);
    }
    if (got == 0) {
        step->piece.end = true;
        return g_task_return_boolean(task, TRUE);
    }
    size_t length = base64::encodedLength(size_t(got));
    if (size_t(got) < count)
        memmove(text.data() + length - size_t(got), bytes, size_t(got));
    text.resize(length);
    base64::encodeInPlace(text.data(), size_t(got));
    step->piece.text = std::move(text);
    step->to.at += got;
    step->to.allowed -= got;
    if (p.left >= 0)
        step->to.left = std::max<gint64>(0, p.left - got);
    g_task_return_boolean(task, TRUE);
}

void pump(const ReadPtr& read);

void tellEnded(const ChunkRead& read, ChunksEnding ending, int error)
{
    WebKitWebPage* page = webkit_web_process_extension_get_page(read.extension, read.pageId);
    if (!page)
        return;
    WebKitUserMessage* message = webkit_user_message_new(kChunksEnded,
        g_variant_new(kChunksEndedParameters, read.callId.c_str(), guint32(ending), gint32(error)));
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// Ends the read here: the descriptor is closed and nothing more goes to
// the page.
void end(ChunkRead& read, ChunksEnding ending, int error)
{
    if (read.over)
        return;
    read.over = true;
    // A worker still reading closes it when it is done (stepDone).
    if (!read.reading)
        read.file.reset();
    read.ready.clear();
    tellEnded(read, ending, error);
}

bool documentStays(const ChunkRead& read)
{
    return currentDocument(read.pageId) == read.document
        && webkit_web_process_extension_get_page(read.extension, read.pageId);
}

void stepDone(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    g_task_propagate_boolean(G_TASK(result), nullptr);
    auto& read = *step->read;
    read.reading = false;
    if (read.over) {
        read.file.reset();
        return;
    }
    read.position = step->to;
    read.lastRead = step->piece.end || step->piece.error;
    read.ready.push_back(std::move(step->piece));
    pump(step->read);
}

// Hands one chunk (or the end) to the page, then lets the next read start.
gboolean deliverOne(gpointer data)
{
    ReadPtr read = *static_cast<ReadPtr*>(data);
    read->deliverSource = 0;
    if (read->over)
        return G_SOURCE_REMOVE;
    if (!documentStays(*read)) {
        end(*read, kChunksDocumentGone, 0);
        return G_SOURCE_REMOVE;
    }
    Piece piece = std::move(read->ready.front());
    read->ready.pop_front();
    if (piece.end || piece.error) {
        end(*read, piece.error ? kChunksReadFailed : kChunksAllRead, piece.error);
        return G_SOURCE_REMOVE;
    }
    JSCContext* context = read->context;
    size_t size = piece.text.size();
    auto* owned = new std::string(std::move(piece.text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
        +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    {
        // The message and its parts go before a collection is asked for.
        auto chunk = JsValue::adopt(jsc_value_new_string_from_bytes(context, bytes));
        g_bytes_unref(bytes);
        auto result = JsValue::adopt(jsc_value_new_object(context, nullptr, nullptr));
        jsc_value_object_set_property(result.get(), "data", chunk.get());
        auto message = JsValue::adopt(jsc_value_new_object(context, nullptr, nullptr));
        auto type = JsValue::adopt(jsc_value_new_string(context, "answer"));
        auto id = JsValue::adopt(jsc_value_new_string(context, read->callId.c_str()));
        auto keep = JsValue::adopt(jsc_value_new_boolean(context, TRUE));
        jsc_value_object_set_property(message.get(), "type", type.get());
        jsc_value_object_set_property(message.get(), "id", id.get());
        jsc_value_object_set_property(message.get(), "keep", keep.get());
        jsc_value_object_set_property(message.get(), "result", result.get());
        // The chunk is released before the call: only the page's string remains.
        chunk.reset();
        // What receive() returns is of no use and goes at once.
        JsValue::adopt(jsc_value_function_call(read->receive, JSC_TYPE_VALUE, message.get(), G_TYPE_NONE));
        if (jsc_context_get_exception(context))
            jsc_context_clear_exception(context);
    }
    read->sinceCollection += size;
    if (read->sinceCollection >= kCollectAfterBytes) {
        read->sinceCollection = 0;
        if (WebKitWebPage* page = webkit_web_process_extension_get_page(read->extension, read->pageId))
            collectHeap(page);
    }
    pump(read);
    return G_SOURCE_REMOVE;
}

void pump(const ReadPtr& read)
{
    if (read->over)
        return;
    // One chunk is read at a time, and only while fewer than kChunksInFlight
    // are read but not yet run by the page, the one being read included.
    if (!read->reading && !read->lastRead && read->ready.size() + 1 <= kChunksInFlight) {
        read->reading = true;
        auto* step = new Step { read, read->file.get(), read->chunkSize, read->position, read->position, {} };
        auto task = glib::GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, stepDone, step));
        g_task_set_task_data(task.get(), step, nullptr);
        g_task_run_in_thread(task.get(), readStep);
    }
    if (!read->ready.empty() && !read->deliverSource) {
        read->deliverSource = g_idle_add_full(G_PRIORITY_DEFAULT, deliverOne, new ReadPtr(read),
            +[](gpointer p) { delete static_cast<ReadPtr*>(p); });
    }
}

} // namespace

bool takeChunkedRead(WebKitWebProcessExtension* extension, WebKitWebPage* page, WebKitUserMessage* message)
{
    if (std::strcmp(webkit_user_message_get_name(message), kReadChunks) != 0)
        return false;
    auto refuse = [&] {
        webkit_user_message_send_reply(message, webkit_user_message_new(kReadChunks, g_variant_new(kReadChunksReply, FALSE)));
        return true;
    };
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kReadChunksParameters)) || !fds
        || g_unix_fd_list_get_length(fds) != 1)
        return refuse();
    const char* callId = "";
    gint64 chunkSize = 0, offset = 0, allowed = 0;
    g_variant_get(parameters, "(&sxxx)", &callId, &chunkSize, &offset, &allowed);
    platform::UniqueFd file(g_unix_fd_list_get(fds, 0, nullptr));
    struct stat info {};
    if (!file || chunkSize < 1 || offset < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse();
    // The page's own receive(), which the bridge's script made unchangeable.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* context = frame ? webkit_frame_get_js_context(frame) : nullptr;
    if (!context)
        return refuse();
    JSCValue* bridge = jsc_context_get_value(context, "__calventoBridge");
    JSCValue* receive = bridge && jsc_value_is_object(bridge) ? jsc_value_object_get_property(bridge, "receive") : nullptr;
    g_clear_object(&bridge);
    if (!receive || !jsc_value_is_function(receive)) {
        g_clear_object(&receive);
        g_object_unref(context);
        return refuse();
    }
    auto read = std::make_shared<ChunkRead>();
    read->extension = extension;
    read->pageId = webkit_web_page_get_id(page);
    read->document = currentDocument(read->pageId);
    read->callId = callId;
    read->file = std::move(file);
    read->chunkSize = chunkSize;
    gint64 left = info.st_size > offset ? gint64(info.st_size) - offset : 0;
    read->position = { offset, allowed, left };
    read->context = context;
    read->receive = receive;
    webkit_user_message_send_reply(message, webkit_user_message_new(kReadChunks, g_variant_new(kReadChunksReply, TRUE)));
    pump(read);
    return true;
}

void documentChanged(WebKitWebPage* page) { ++documents[webkit_web_page_get_id(page)]; }

} // namespace calvento::webprocess
