// The baseline of the application benchmark: the least a GTK program needs
// to show a page in a WebKit web view and talk to it, with none of the
// shell's code but its Base64 decoder. It serves the bench bundle's public/ folder on app://localhost
// (the shell's scheme, so both pages load the same way) and answers the page's
// script messages on the "raw" channel:
//
//   p<id>\t<padding>   answered at once, one evaluate_javascript per message
//   b<id>\t<padding>   answered with every other "b" answer of the same
//                      main-loop turn, in one evaluate_javascript (how the
//                      shell batches)
//               The padding and the answer's shape make both directions as
//               long as the shell's messages for a no-op call.
//   c<window>   the file named on the command line, read 1 MiB (rounded up
//               to whole Base64 groups) at a time, Base64 text, each chunk one
//               evaluate_javascript; at most <window> of them not yet run by
//               the page (0: no bound), then an empty chunk
//   l<text>     a line for standard error (the page's reports)
//   ["w<id>", <Base64>]   (an array: the text beside the message) the text
//                      decoded in place, written to a new file beside
//                      the chunk file, flushed to disk (fsync) and renamed
//                      over raw-out.bin, then answered with its URL
//   r<id>\t<name>     the file of that name beside the chunk file, read and
//                      answered as Base64 text (a small readFile)
//
//   calvento_bench_raw page PUBLIC_DIR CHUNK_FILE
//   calvento_bench_raw read FILE cold|warm   read(2) of the whole file (see readFile)

#include "base/Base64.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The shell's chunk for a 1 MiB request without an encoding: whole 3-byte groups, so
// no chunk but the last carries Base64 padding.
constexpr size_t kChunk = (1u << 20) - (1u << 20) % 3 + 3;

struct Raw {
    WebKitWebView* webView { nullptr };
    std::string publicDir;
    std::string chunkFile;
    std::string batch;
    guint flush { 0 };
    // The chunked read.
    int fd { -1 };
    int window { 3 };
    int inFlight { 0 };
    bool ended { true };
    std::unique_ptr<char[]> buffer;
};

void evaluate(Raw& raw, const std::string& script, GAsyncReadyCallback done = nullptr, gpointer data = nullptr)
{
    webkit_web_view_evaluate_javascript(raw.webView, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, done,
        data);
}

void pumpChunks(Raw& raw);

void chunkTaken(GObject* object, GAsyncResult* result, gpointer data)
{
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr))
        g_object_unref(value);
    auto& raw = *static_cast<Raw*>(data);
    --raw.inFlight;
    pumpChunks(raw);
}

void pumpChunks(Raw& raw)
{
    while (!raw.ended && raw.inFlight < raw.window) {
        size_t got = 0;
        while (got < kChunk) {
            ssize_t n = read(raw.fd, raw.buffer.get() + got, kChunk - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        std::string script = "__rawBenchBridge.chunk({\"data\":\"";
        if (got > 0) {
            gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(raw.buffer.get()), got);
            script += text;
            g_free(text);
        } else {
            close(raw.fd);
            raw.fd = -1;
            raw.ended = true;
        }
        script += "\"});";
        ++raw.inFlight;
        evaluate(raw, script, chunkTaken, &raw);
    }
}

std::string folderOf(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

std::string answerWith(std::string_view id, std::string_view key, std::string_view text)
{
    std::string script = "__rawBenchBridge.receive({\"type\":\"answer\",\"id\":\"";
    script += id;
    script += "\",\"keep\":false,\"data\":{\"";
    script += key;
    script += "\":\"";
    script += text;
    script += "\"}});";
    return script;
}

// The write of "w": what any program that saves posted Base64 text must do,
// with nothing more (the text is decoded where WebKit put it).
void writePosted(Raw& raw, const std::string& id, char* bytes)
{
    // The shell's decoder (AVX2 where the CPU has it): the write compares
    // everything but the decoding, which both do at the same speed.
    auto decoded = calvento::base64::decodeBase64OrDataUrlInPlace(bytes, std::strlen(bytes));
    gsize length = decoded ? gsize(*decoded) : 0;
    std::string target = folderOf(raw.chunkFile) + "raw-out.bin";
    std::string temporary = target + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = decoded && fd >= 0;
    for (gsize done = 0; ok && done < length;) {
        ssize_t n = write(fd, bytes + done, length - done);
        ok = n > 0;
        done += ok ? gsize(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
    evaluate(raw, answerWith(id, ok ? "uri" : "error", "file://" + target));
}

void readSmall(Raw& raw, std::string_view id, const std::string& name)
{
    int fd = open((folderOf(raw.chunkFile) + name).c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[64 * 1024];
    ssize_t n = fd >= 0 ? read(fd, buffer, sizeof buffer) : -1;
    if (fd >= 0)
        close(fd);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(buffer), n > 0 ? gsize(n) : 0);
    evaluate(raw, answerWith(id, "data", encoded));
    g_free(encoded);
}

void onMessage(Raw& raw, JSCValue* value)
{
    if (jsc_value_is_array(value)) {
        JSCValue* head = jsc_value_object_get_property_at_index(value, 0);
        JSCValue* data = jsc_value_object_get_property_at_index(value, 1);
        char* kind = jsc_value_to_string(head);
        char* bytes = jsc_value_to_string(data);
        if (kind && kind[0] == 'w' && bytes)
            writePosted(raw, kind + 1, bytes);
        g_free(kind);
        g_free(bytes);
        g_object_unref(head);
        g_object_unref(data);
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string m(text ? text : "");
    g_free(text);
    if (m.empty())
        return;
    std::string rest = m.substr(1);
    auto answer = [&] { return "__rawBenchBridge.receive({\"type\":\"answer\",\"id\":\"" + rest.substr(0, rest.find('\t')) + "\",\"keep\":false});"; };
    switch (m[0]) {
    case 'p':
        evaluate(raw, answer());
        break;
    case 'b':
        raw.batch += answer();
        if (!raw.flush) {
            raw.flush = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
                auto& r = *static_cast<Raw*>(data);
                r.flush = 0;
                evaluate(r, r.batch);
                r.batch.clear();
                return G_SOURCE_REMOVE;
            }, &raw, nullptr);
        }
        break;
    case 'c':
        raw.window = std::atoi(rest.c_str());
        if (raw.window <= 0)
            raw.window = std::numeric_limits<int>::max();
        raw.fd = open(raw.chunkFile.c_str(), O_RDONLY | O_CLOEXEC);
        raw.ended = raw.fd < 0;
        if (!raw.buffer)
            raw.buffer.reset(new char[kChunk]);
        if (raw.fd < 0)
            evaluate(raw, "__rawBenchBridge.chunk({\"error\":\"cannot open the file\"});");
        pumpChunks(raw);
        break;
    case 'l':
        std::fprintf(stderr, "%s\n", rest.c_str());
        break;
    case 'r': {
        auto tab = rest.find('\t');
        if (tab != std::string::npos)
            readSmall(raw, std::string_view(rest).substr(0, tab), rest.substr(tab + 1));
        break;
    }
    default:
        break;
    }
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    auto& raw = *static_cast<Raw*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    gchar* contents = nullptr;
    gsize size = 0;
    if (path.find("..") != std::string::npos
        || !g_file_get_contents((raw.publicDir + path).c_str(), &contents, &size, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = g_str_has_suffix(path.c_str(), ".js") ? "text/javascript" : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, gssize(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, gint64(size), type);
    g_object_unref(stream);
}

// Cold: the file leaves the page cache first, one read into a fresh buffer
// (as the page's first fetch gets a fresh ArrayBuffer). Warm: one untimed read
// fills the cache and the buffer's pages, then `times` timed reads reuse
// both; the median is printed.
int readFile(const char* path, bool cold, int times)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(path);
        return 1;
    }
    size_t size = size_t(st.st_size);
    if (cold)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::unique_ptr<char[]> buffer;
    auto readAll = [&] {
        auto t0 = std::chrono::steady_clock::now();
        if (!buffer)
            buffer.reset(new char[size]);
        size_t got = 0;
        while (got < size) {
            ssize_t n = pread(fd, buffer.get() + got, size - got, off_t(got));
            if (n <= 0)
                break;
            got += size_t(n);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return got == size ? seconds : -1.0;
    };
    std::vector<double> runs;
    if (!cold)
        readAll();
    for (int i = 0; i < (cold ? 1 : times); ++i)
        runs.push_back(readAll());
    close(fd);
    std::sort(runs.begin(), runs.end());
    double median = runs[runs.size() / 2];
    std::printf("%zu %.6f\n", size, median);
    return runs.front() < 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "read" && argc > 3)
        return readFile(argv[2], std::string(argv[3]) == "cold", 5);
    if (mode != "page" || argc < 4) {
        std::fprintf(stderr, "usage: %s page PUBLIC_DIR CHUNK_FILE | read FILE cold|warm\n", argv[0]);
        return 2;
    }
    // WebKit's sandbox cannot start as root (the shell does the same).
    if (geteuid() == 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "calvento_bench_raw: no display\n");
        return 1;
    }
    Raw raw;
    raw.publicDir = argv[2];
    raw.chunkFile = argv[3];
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "app", serve, &raw, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "raw", nullptr);
    g_signal_connect(content, "script-message-received::raw", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
        gpointer data) { onMessage(*static_cast<Raw*>(data), value); }), &raw);
    raw.webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
        content, nullptr));

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 720);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(raw.webView));
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(raw.webView, "app://localhost/index.html");
    g_main_loop_run(loop);
    return 0;
}
