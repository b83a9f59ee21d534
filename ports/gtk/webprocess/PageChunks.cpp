#include "ports/gtk/webprocess/PageChunks.h"

#include "platform/UniqueFd.h"
#include "ports/glib/GObjectPtr.h"
#include "ports/gtk/webprocess/Messages.h"

#include <gio/gunixfdlist.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace calvento::webprocess {

namespace {

using JsValue = glib::GObjectPtr<JSCValue>;

// Chunks read but not yet run by the page, the one being read included:
// each has a buffer of its own.
constexpr size_t kChunksInFlight = 3;
// A file that reports no more bytes (one that grows, or under /proc) is read
// on in steps of this size rather than of a chunk it may never fill.
constexpr size_t kProbe = size_t(64) << 10;
// The page's heap is collected after it has run this much chunk text: each
// chunk's string is garbage once the callback returns, and JavaScriptCore
// would otherwise let 48 MiB or more of them pile up. A young collection
// costs a fraction of a millisecond, most of it in waking the engine's
// marking threads, and frees the strings only as they are swept, so that at
// times two rounds of them are still there: in 1 MiB chunks, every 8 MiB kept
// the web process within 16-24 chunk sizes (every 12 MiB: up to 32), for
// about a tenth of the read's time.
constexpr size_t kCollectAfterBytes = size_t(8) << 20;
// The longest Base64 text a page's string can hold (2^31 - 1 characters).
constexpr size_t kLongestChunk = (size_t(INT32_MAX) / 4) * 3;

// Made in each of the application's documents before its scripts run, so
// that nothing the page later changes (Uint8Array.prototype, Reflect) is
// called: given the bridge's receive(), a call id and whether more answers
// follow, a function that encodes a Uint8Array of a chunk with the engine's
// own Base64 and hands { data } to the call. It answers false when the
// text could not be made (too long for a string). Null where the engine has
// no Uint8Array.prototype.toBase64: reads then go the UI process's way.
constexpr char kDeliveryScript[] = R"JS((function () {
  "use strict";
  const encode = Uint8Array.prototype.toBase64;
  const apply = Reflect.apply;
  if (typeof encode !== "function" || typeof apply !== "function") return null;
  return function (receive, id, keep) {
    return function (bytes) {
      let data;
      try {
        data = apply(encode, bytes, []);
      } catch (e) {
        return false;
      }
      receive({ type: "answer", id: id, keep: keep, result: { data: data } });
      return true;
    };
  };
})())JS";

// The current document of each page, counted up at every new one, and the
// document's delivery function. Main thread only.
struct Document {
    guint64 number { 0 };
    JsValue delivery;
};
std::map<guint64, Document> documents;

const Document* currentDocument(guint64 pageId)
{
    auto found = documents.find(pageId);
    return found == documents.end() ? nullptr : &found->second;
}

// One buffer of the read: a Uint8Array the page's engine made (its memory
// must be the engine's own), and its ArrayBuffer. Only the delivery function
// ever sees it, and only while it encodes the chunk the buffer holds: the
// worker fills a buffer only when no chunk is in it, and the read holds it
// until the worker is done.
struct Slot {
    JsValue whole; // Uint8Array of all of it
    JsValue buffer; // its ArrayBuffer
    size_t size { 0 };
};

// Where a read stands; the worker gets a copy and hands back the next.
struct Position {
    gint64 at; // the next byte to read
    gint64 allowed; // bytes still allowed
    gint64 left; // bytes the file still reports, or -1 when unknown
};

// One step's outcome: a chunk of `length` bytes in a slot, the end of the
// read, or a failure.
struct Piece {
    size_t slot { 0 };
    size_t length { 0 };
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
    bool whole { false }; // one final answer (PageRead.h)
    Position position;
    glib::GObjectPtr<JSCContext> context;
    JsValue deliver; // the delivery function bound to the call
    std::array<Slot, kChunksInFlight> slots;
    std::array<bool, kChunksInFlight> busy {}; // being read or holding a chunk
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
    }
};

using ReadPtr = std::shared_ptr<ChunkRead>;

struct Step {
    ReadPtr read;
    int fd;
    char* bytes;
    size_t count;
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

// Worker thread: the next chunk, read into its slot's buffer.
void readStep(GTask* task, gpointer, gpointer data, GCancellable*)
{
    auto* step = static_cast<Step*>(data);
    Position p = step->from;
    step->to = p;
    gssize got = readFully(step->fd, step->bytes, step->count, p.at);
    if (got < 0)
        step->piece.error = int(-got);
    else if (got == 0)
        step->piece.end = true;
    else {
        step->piece.length = size_t(got);
        step->to.at += got;
        step->to.allowed -= got;
        if (p.left >= 0)
            step->to.left = std::max<gint64>(0, p.left - got);
    }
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
    const Document* current = currentDocument(read.pageId);
    return current && current->number == read.document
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
    if (step->piece.end || step->piece.error) {
        read.busy[step->piece.slot] = false;
        read.lastRead = true;
    }
    // A whole read is one read: what the file held of the bytes asked for.
    if (read.whole)
        read.lastRead = true;
    read.ready.push_back(step->piece);
    pump(step->read);
}

// The page's view of `length` bytes of a slot: all of it, or a view of its
// start for a chunk that did not fill it.
JsValue viewOf(const Slot& slot, size_t length)
{
    if (length == slot.size)
        return slot.whole;
    return JsValue::adopt(jsc_value_new_typed_array_with_buffer(slot.buffer.get(), JSC_TYPED_ARRAY_UINT8, 0, gssize(length)));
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
    Piece piece = read->ready.front();
    read->ready.pop_front();
    // A whole read always answers, with nothing when the file has shrunk to
    // nothing since it was opened.
    if (piece.error || (piece.end && !read->whole)) {
        end(*read, piece.error ? kChunksReadFailed : kChunksAllRead, piece.error);
        return G_SOURCE_REMOVE;
    }
    JSCContext* context = read->context.get();
    bool delivered;
    {
        JsValue view = piece.end ? JsValue::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, 0))
                                 : viewOf(read->slots[piece.slot], piece.length);
        auto answer = JsValue::adopt(jsc_value_function_call(read->deliver.get(), JSC_TYPE_VALUE, view.get(), G_TYPE_NONE));
        // An exception is the page's callback's own (the bridge reports
        // those); only a text that could not be made ends the read.
        delivered = !answer || !jsc_value_is_boolean(answer.get()) || jsc_value_to_boolean(answer.get());
        if (jsc_context_get_exception(context))
            jsc_context_clear_exception(context);
    }
    // The text is made: the slot may take the next chunk.
    read->busy[piece.slot] = false;
    if (!delivered || read->whole) {
        end(*read, delivered ? kChunksAllRead : kChunksReadFailed, delivered ? 0 : ENOMEM);
        return G_SOURCE_REMOVE;
    }
    read->sinceCollection += (piece.length + 2) / 3 * 4;
    if (read->sinceCollection >= kCollectAfterBytes) {
        read->sinceCollection = 0;
        if (WebKitWebPage* page = webkit_web_process_extension_get_page(read->extension, read->pageId))
            collectHeap(page);
    }
    pump(read);
    return G_SOURCE_REMOVE;
}

// A slot with room for `count` bytes, its buffer made or grown as needed;
// false when that much memory cannot be had.
bool prepareSlot(ChunkRead& read, size_t index, size_t count)
{
    Slot& slot = read.slots[index];
    // A chunk smaller than the buffer is read into it and shown through a
    // view of its start; only a larger one needs a new buffer.
    if (slot.whole && slot.size >= count)
        return true;
    JSCContext* context = read.context.get();
    auto whole = JsValue::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, count));
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    if (!whole || !jsc_value_is_typed_array(whole.get()))
        return false;
    auto buffer = JsValue::adopt(jsc_value_typed_array_get_buffer(whole.get()));
    if (!buffer)
        return false;
    slot = Slot { std::move(whole), std::move(buffer), count };
    return true;
}

void startStep(const ReadPtr& read)
{
    size_t index = 0;
    while (read->busy[index])
        ++index;
    Position p = read->position;
    Step step { read, read->file.get(), nullptr, 0, p, p, {} };
    step.piece.slot = index;
    // The end, or a failure, without a read: it is the last piece.
    auto last = [&](bool end, int error) {
        step.piece.end = end;
        step.piece.error = error;
        read->lastRead = true;
        read->ready.push_back(step.piece);
    };
    if (p.allowed < 1)
        return last(true, 0);
    size_t count = size_t(std::min(read->chunkSize, p.allowed));
    if (p.left >= 0)
        count = std::min(count, p.left > 0 ? size_t(p.left) : kProbe);
    if (count > kLongestChunk || !prepareSlot(*read, index, count))
        return last(false, ENOMEM);
    // Asked for anew before each read: the engine does not promise that
    // the address stays the same across its other calls.
    gsize length = 0;
    step.bytes = static_cast<char*>(jsc_value_typed_array_get_data(read->slots[index].whole.get(), &length));
    if (!step.bytes || length < count)
        return last(false, ENOMEM);
    step.count = count;
    read->busy[index] = true;
    read->reading = true;
    auto* running = new Step(std::move(step));
    auto task = glib::GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, stepDone, running));
    g_task_set_task_data(task.get(), running, nullptr);
    g_task_run_in_thread(task.get(), readStep);
}

void pump(const ReadPtr& read)
{
    if (read->over)
        return;
    // One chunk is read at a time, and only while a slot is free: fewer than
    // kChunksInFlight chunks are read but not yet run by the page.
    if (!read->reading && !read->lastRead && std::find(read->busy.begin(), read->busy.end(), false) != read->busy.end())
        startStep(read);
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
    gboolean whole = FALSE;
    g_variant_get(parameters, "(&sxxxb)", &callId, &chunkSize, &offset, &allowed, &whole);
    platform::UniqueFd file(g_unix_fd_list_get(fds, 0, nullptr));
    struct stat info {};
    if (!file || chunkSize < 1 || offset < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse();
    const Document* document = currentDocument(webkit_web_page_get_id(page));
    if (!document || !document->delivery)
        return refuse();
    // The page's own receive(), which the bridge's script made unchangeable.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto context = glib::GObjectPtr<JSCContext>::adopt(frame ? webkit_frame_get_js_context(frame) : nullptr);
    if (!context)
        return refuse();
    auto bridge = JsValue::adopt(jsc_context_get_value(context.get(), "__calventoBridge"));
    auto receive = JsValue::adopt(
        bridge && jsc_value_is_object(bridge.get()) ? jsc_value_object_get_property(bridge.get(), "receive") : nullptr);
    if (!receive || !jsc_value_is_function(receive.get()))
        return refuse();
    auto id = JsValue::adopt(jsc_value_new_string(context.get(), callId));
    auto deliver = JsValue::adopt(jsc_value_function_call(document->delivery.get(), JSC_TYPE_VALUE, receive.get(),
        JSC_TYPE_VALUE, id.get(), G_TYPE_BOOLEAN, !whole, G_TYPE_NONE));
    if (jsc_context_get_exception(context.get()))
        jsc_context_clear_exception(context.get());
    if (!deliver || !jsc_value_is_function(deliver.get()))
        return refuse();
    auto read = std::make_shared<ChunkRead>();
    read->extension = extension;
    read->pageId = webkit_web_page_get_id(page);
    read->document = document->number;
    read->callId = callId;
    read->file = std::move(file);
    read->chunkSize = chunkSize;
    read->whole = whole;
    gint64 left = info.st_size > offset ? gint64(info.st_size) - offset : 0;
    read->position = { offset, allowed, left };
    read->context = std::move(context);
    read->deliver = std::move(deliver);
    webkit_user_message_send_reply(message, webkit_user_message_new(kReadChunks, g_variant_new(kReadChunksReply, TRUE)));
    pump(read);
    return true;
}

void documentChanged(WebKitWebPage* page, JSCContext* context)
{
    guint64 pageId = webkit_web_page_get_id(page);
    auto [entry, added] = documents.try_emplace(pageId);
    // A closed page's delivery function would keep its last document alive.
    if (added)
        g_object_weak_ref(G_OBJECT(page), +[](gpointer id, GObject*) { documents.erase(GPOINTER_TO_SIZE(id)); },
            GSIZE_TO_POINTER(pageId));
    Document& document = entry->second;
    ++document.number;
    document.delivery = {};
    if (!context)
        return;
    auto delivery = JsValue::adopt(jsc_context_evaluate(context, kDeliveryScript, -1));
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    if (delivery && jsc_value_is_function(delivery.get()))
        document.delivery = std::move(delivery);
}

} // namespace calvento::webprocess
