// Runs inside WebKit's web process. WebKit's URL loader hands a response body
// to the page 8 KiB at a time, whatever the source, which caps a large fetch()
// near 0.1 GB/s. This module gives the application's own top frame a second
// way in: __calventoFiles.open(token, url, callback, started) asks the UI
// process for the file behind an app://localhost/ URL; the UI process checks
// the token and the containment rules, opens the file and sends back a
// read-only descriptor (so the sandbox needs no view of the container), and
// the body is read here straight into the ArrayBuffer that the page receives.
// `started`, when a function, is called once the read is under way.
// The bridge's web half uses it for fetch() of container URLs and falls back
// to the loader whenever the answer is not a plain file.
// It also collects the page's heap when the UI process asks (see
// collectHeap), and reads chunked reads where the page runs (PageChunks.h).

#include "platform/UniqueFd.h"
#include "ports/glib/GObjectPtr.h"
#include "ports/gtk/webprocess/Messages.h"
#include "ports/gtk/webprocess/PageChunks.h"

#include <gio/gunixfdlist.h>
#include <webkit/webkit-web-process-extension.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using calvento::glib::GObjectPtr;
using calvento::webprocess::kCollect;
using calvento::webprocess::kOpenFile;
constexpr char kOrigin[] = "app://localhost/";
// Larger files go through the loader, which streams them: a body read here is
// held whole in the web process.
constexpr guint64 kLargestDirectRead = guint64(512) << 20;
// The bodies of reads in flight together; a read that would go past it
// waits in line until earlier ones are done (eight parallel 500 MB reads
// took the process down when all ran at once, and through the loader they
// took minutes and gigabytes in both processes).
// CALVENTO_DIRECT_READ_BUDGET_MB sets another, for tests.
constexpr guint64 kDirectReadBudget = guint64(1) << 30;

guint64 directReadBudget()
{
    static const guint64 budget = [] {
        const char* text = g_getenv("CALVENTO_DIRECT_READ_BUDGET_MB");
        guint64 mb = text ? g_ascii_strtoull(text, nullptr, 10) : 0;
        return mb ? mb << 20 : kDirectReadBudget;
    }();
    return budget;
}

// Bytes held by direct reads in flight. Main thread only.
guint64 directReadsInFlight = 0;

struct Request;
// Reads that wait for budget, in the order they asked. Main thread only.
std::deque<Request*> waitingForBudget;
void startWaiting();

// What the page's open() is bound to.
struct Binding {
    WebKitWebProcessExtension* extension;
    guint64 pageId;
};

// One open() from the page, from the request to the callback. The body is
// read into an array that JavaScriptCore allocated: the web process refuses
// array buffers over memory of its own.
struct Request {
    JSCValue* callback { nullptr };
    JSCValue* started { nullptr }; // called once the read is under way, if a function
    std::string mime;
    guint64 size64 { 0 }; // what the UI process said the file holds
    int fd { -1 };
    JSCValue* array { nullptr };
    guint8* data { nullptr };
    gsize size { 0 };
    gsize length { 0 };
    guint64 reserved { 0 }; // counted in directReadsInFlight

    ~Request()
    {
        directReadsInFlight -= reserved;
        if (fd >= 0)
            close(fd);
        g_clear_object(&array);
        g_clear_object(&started);
        g_clear_object(&callback);
    }
};

// Ends a request; a read that held budget lets the next ones in line start.
void finished(Request* request)
{
    bool released = request->reserved != 0;
    delete request;
    if (released)
        startWaiting();
}

// Calls back with (null, status) so that the page falls back to the loader.
void fail(Request* request, unsigned status)
{
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(request->callback));
    JSCValue* result = jsc_value_function_call(request->callback, JSC_TYPE_VALUE, null, G_TYPE_UINT, status,
        G_TYPE_NONE);
    g_clear_object(&result);
    g_clear_object(&null);
    finished(request);
}

// Reads [offset, offset + size) of the file; how much it got, or -1.
gssize readRange(int fd, guint8* to, gsize offset, gsize size)
{
    gsize done = 0;
    while (done < size) {
        ssize_t n = pread(fd, to + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break; // the file shrank since the UI process looked
        done += gsize(n);
    }
    return gssize(done);
}

// A description of the file of the thread's own: the kernel keeps one
// read-ahead state per open file description, and slices that share one look
// like a random read to it, which shrinks read-ahead to almost nothing (64 MB
// cold from disk took 105-130 ms that way against 80-87 ms). Reopening through
// /proc keeps to the very file the UI process opened (a regular one, so
// O_NONBLOCK changes nothing but could never let the open wait); where that
// fails, the slice shares the descriptor it was given.
class OwnDescription {
public:
    explicit OwnDescription(int shared)
        : m_shared(shared)
    {
        char path[32];
        g_snprintf(path, sizeof path, "/proc/self/fd/%d", shared);
        calvento::platform::UniqueFd own(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat a {}, b {};
        if (own && fstat(own.get(), &a) == 0 && fstat(shared, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            m_own = std::move(own);
    }
    int fd() const { return m_own ? m_own.get() : m_shared; }

private:
    int m_shared;
    calvento::platform::UniqueFd m_own;
};

// Reads what the page cache holds of the file's first `size` bytes, without
// waiting for the disk; how much that was.
gsize readCachedStart(int fd, guint8* to, gsize size)
{
    struct iovec part { to, size };
    for (;;) {
        ssize_t n = size ? preadv2(fd, &part, 1, 0, RWF_NOWAIT) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? gsize(n) : 0;
    }
}

// Fresh memory faults in a page at a time, and for a large body that costs
// more than the copy itself; slices read on threads of their own fault in
// parallel. From the page cache four threads measured best (64 MB in about
// 18 ms against 55 ms on one); more contend for the address space. From the
// disk two streams did (80 ms median against 87 ms for four), so a body whose
// first megabyte is not cached is read in two.
void readInThread(GTask* task, gpointer, gpointer taskData, GCancellable*)
{
    auto* request = static_cast<Request*>(taskData);
    constexpr gsize kSlice = 8 << 20;
    gsize probe = std::min<gsize>(1 << 20, request->size);
    gsize probed = readCachedStart(request->fd, request->data, probe);
    bool cached = probed == probe;
    unsigned threads = unsigned(std::min<gsize>(cached ? 4 : 2, (request->size + kSlice - 1) / kSlice));
    threads = std::max(1u, std::min(threads, std::thread::hardware_concurrency()));
    gsize per = (request->size + threads - 1) / threads;
    std::vector<gssize> got(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) {
        gsize offset = std::min(request->size, per * i);
        gsize size = std::min(per, request->size - offset);
        workers.emplace_back([&, i, offset, size] {
            OwnDescription file(request->fd);
            got[i] = readRange(file.fd(), request->data + offset, offset, size);
        });
    }
    {
        gsize first = std::min(per, request->size);
        probed = std::min(probed, first);
        gssize rest = readRange(request->fd, request->data + probed, probed, first - probed);
        got[0] = rest < 0 ? -1 : gssize(probed) + rest;
    }
    for (auto& worker : workers)
        worker.join();
    // The body ends at the first slice that came back short.
    gsize length = 0;
    for (unsigned i = 0; i < threads; ++i) {
        if (got[i] < 0)
            return g_task_return_boolean(task, FALSE);
        gsize expected = std::min(per, request->size - std::min(request->size, per * i));
        length += gsize(got[i]);
        if (gsize(got[i]) < expected)
            break;
    }
    request->length = length;
    g_task_return_boolean(task, TRUE);
}

void readDone(GObject*, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<Request*>(data);
    if (!g_task_propagate_boolean(G_TASK(result), nullptr))
        return fail(request, 500);
    JSCValue* buffer = jsc_value_typed_array_get_buffer(request->array);
    JSCValue* returned = jsc_value_function_call(request->callback, JSC_TYPE_VALUE, buffer, G_TYPE_STRING,
        request->mime.c_str(), G_TYPE_DOUBLE, double(request->length), G_TYPE_NONE);
    g_clear_object(&returned);
    g_clear_object(&buffer);
    finished(request);
}

// Starts the read of a request that holds its descriptor and fits the budget.
void startRead(Request* request)
{
    guint64 size = request->size64;
    request->reserved = size;
    directReadsInFlight += size;
    JSCContext* context = jsc_value_get_context(request->callback);
    request->array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, gsize(size));
    if (!request->array || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        return fail(request, 413);
    }
    request->data = static_cast<guint8*>(jsc_value_typed_array_get_data(request->array, &request->size));
    if (!request->data && size)
        return fail(request, 413);

    // The page may use the time the disk takes. The request belongs to the
    // read from here on, so the call holds its own reference.
    auto started = GObjectPtr<JSCValue>::adopt(std::exchange(request->started, nullptr));
    auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, readDone, request));
    g_task_set_task_data(task.get(), request, nullptr);
    g_task_run_in_thread(task.get(), readInThread);
    if (started)
        GObjectPtr<JSCValue>::adopt(jsc_value_function_call(started.get(), G_TYPE_NONE)); // returns nothing of use
}

bool fitsBudget(guint64 size) { return directReadsInFlight + size <= directReadBudget(); }

// Starts the reads in line that now fit, first come first served: a large
// read at the head is not passed by smaller ones behind it.
void startWaiting()
{
    while (!waitingForBudget.empty() && fitsBudget(waitingForBudget.front()->size64)) {
        Request* next = waitingForBudget.front();
        waitingForBudget.pop_front();
        startRead(next);
    }
}

void replied(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<Request*>(data);
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
    if (!reply)
        return fail(request, 0);
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    guint32 status = 0;
    guint64 size = 0;
    const char* mime = "";
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(calvento::webprocess::kOpenFileReply)))
        g_variant_get(parameters, "(ut&s)", &status, &size, &mime);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply.get());
    if (status == 200 && fds && g_unix_fd_list_get_length(fds) == 1)
        request->fd = g_unix_fd_list_get(fds, 0, nullptr);
    request->mime = mime;
    reply.reset();
    if (request->fd < 0)
        return fail(request, status);
    // A body that could never fit streams through the loader instead.
    if (size > kLargestDirectRead || size > directReadBudget())
        return fail(request, 413);
    request->size64 = size;
    if (!waitingForBudget.empty() || !fitsBudget(size)) {
        waitingForBudget.push_back(request);
        return;
    }
    startRead(request);
}

void openFile(const char* token, const char* url, JSCValue* callback, JSCValue* started, gpointer data)
{
    if (!token || !url || !callback || !jsc_value_is_function(callback))
        return;
    auto* binding = static_cast<Binding*>(data);
    auto* request = new Request;
    request->callback = JSC_VALUE(g_object_ref(callback));
    if (started && jsc_value_is_function(started))
        request->started = JSC_VALUE(g_object_ref(started));
    WebKitWebPage* page = webkit_web_process_extension_get_page(binding->extension, binding->pageId);
    if (!page)
        return fail(request, 0);
    WebKitUserMessage* message = webkit_user_message_new(kOpenFile, g_variant_new(calvento::webprocess::kOpenFileParameters, token, url));
    webkit_web_page_send_message_to_view(page, message, nullptr, replied, request);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || std::strncmp(uri, kOrigin, sizeof kOrigin - 1) != 0) {
        calvento::webprocess::documentChanged(page, nullptr);
        return;
    }
    auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    calvento::webprocess::documentChanged(page, context.get());
    auto* binding = new Binding { WEBKIT_WEB_PROCESS_EXTENSION(data), webkit_web_page_get_id(page) };
    auto function = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(context.get(), "open", G_CALLBACK(openFile), binding,
        +[](gpointer b) { delete static_cast<Binding*>(b); }, G_TYPE_NONE, 4, G_TYPE_STRING, G_TYPE_STRING,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    auto files = GObjectPtr<JSCValue>::adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
    jsc_value_object_set_property(files.get(), "open", function.get());
    jsc_context_set_value(context.get(), "__calventoFiles", files.get());
}

// JavaScriptCore collects on its own schedule, about every 48 MiB of new
// strings, and a dead string's memory goes back only once it is swept; a read
// in chunks makes a large string per chunk that the page drops at once, so
// the web process would hold a hundred or more of them. The UI process asks
// for a collection every few MiB of large messages the page has taken. Most
// are of the young generation, a few milliseconds whatever the size of the
// page's heap; now and then a full one, which also frees the strings that
// were still in use at a young collection and so were kept as old, as long
// as full ones take at most a twentieth of the time (one took about 3 ms on a
// small heap and 60-120 ms on a page holding two million objects).
// WebKitGTK has no public call for either: these are JavaScriptCore's own
// exported functions, looked up when first needed, so that a WebKit without
// them loses only the early collection.
struct Collector {
    void* (*globalContext)(JSCContext*) { nullptr };
    void (*collectYoung)(void*) { nullptr };
    void (*collectAll)(JSCContext*, bool sanitizeStack) { nullptr };
};

const Collector& collector()
{
    static const Collector found = [] {
        Collector c;
        c.globalContext = reinterpret_cast<void* (*)(JSCContext*)>(
            dlsym(RTLD_DEFAULT, "_Z22jscContextGetJSContextP11_JSCContext"));
        c.collectYoung = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "JSSynchronousEdenCollectForDebugging"));
        c.collectAll = reinterpret_cast<void (*)(JSCContext*, bool)>(
            dlsym(RTLD_DEFAULT, "_Z24jscContextGarbageCollectP11_JSCContextb"));
        return c;
    }();
    return found;
}

// When the last full collection ended and how long it took. Main thread only.
struct FullCollections {
    static constexpr unsigned kYoungBetween = 8;
    static constexpr gint64 kShareOfTime = 20;
    unsigned youngSince { 0 };
    gint64 lastEnd { 0 };
    gint64 lastTook { 0 };

    bool due(gint64 now) const { return youngSince >= kYoungBetween && now - lastEnd >= kShareOfTime * lastTook; }
};
FullCollections fullCollections;

void collect(const Collector& c, JSCContext* context, void* global)
{
    gint64 now = g_get_monotonic_time();
    if (!c.collectAll || !fullCollections.due(now)) {
        c.collectYoung(global);
        ++fullCollections.youngSince;
        return;
    }
    c.collectAll(context, false);
    gint64 end = g_get_monotonic_time();
    fullCollections = { 0, end, end - now };
}

// The messages of the UI process to the page: a collection (answered with
// whether it ran, so that the UI process stops asking a WebKit that cannot)
// and chunked reads (PageChunks.h).
gboolean messageFromView(WebKitWebPage* page, WebKitUserMessage* message, gpointer extension)
{
    if (calvento::webprocess::takeChunkedRead(WEBKIT_WEB_PROCESS_EXTENSION(extension), page, message))
        return TRUE;
    if (std::strcmp(webkit_user_message_get_name(message), kCollect) != 0)
        return FALSE;
    bool ran = calvento::webprocess::collectHeap(page);
    webkit_user_message_send_reply(message, webkit_user_message_new(kCollect, g_variant_new_boolean(ran)));
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension* extension, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(messageFromView), extension);
}

} // namespace

bool calvento::webprocess::collectHeap(WebKitWebPage* page)
{
    const auto& c = collector();
    bool ran = false;
    // The heap is the whole process's: any context of the page reaches it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (c.globalContext && c.collectYoung && frame) {
        JSCContext* context = webkit_frame_get_js_context(frame);
        if (void* global = context ? c.globalContext(context) : nullptr) {
            collect(c, context, global);
            ran = true;
        }
        g_clear_object(&context);
    }
    return ran;
}

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension)
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
        extension);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
