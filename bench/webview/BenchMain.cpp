// The web-view benchmark: the bridge's round trips against WebKit's own, in
// the same page and run. The raw baseline is a bare script message answered
// by evaluating JavaScript; the bridge side is a call to the Bench service.
// The page (bundle/public/bench.js) measures and reports; this program
// prints the table with the ratios. Needs a display (see run.sh).

#include "BenchService.h"
#include "bridge/Bridge.h"
#include "bridge/WebUrlMapping.h"
#include "base/Json.h"
#include "platform/ThreadQueue.h"
#include "ports/gtk/BridgeViewController.h"
#include "ports/gtk/MainQueue.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace calvento;

// State shared by the raw-message handler, the log sink, the timeout and main. They reach it by
// raw pointer or reference, so it has to outlive the main loop and everything still connected to
// it.
struct Bench {
    GMainLoop* loop { nullptr };
    WebKitWebView* webView { nullptr };
    std::vector<Object> results;
    bool done { false };
    // Starts as failure and turns 0 only when the page reports completion, so a timed-out run
    // exits with 1.
    int status { 1 };
};

void replyRaw(Bench& bench, std::string script)
{
    // The length is passed explicitly, and with no completion callback an evaluation error goes
    // unnoticed here; the page learns of the reply only through __raw.receive.
    webkit_web_view_evaluate_javascript(bench.webView, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
        nullptr, nullptr);
}

// Raw messages: "p<id>" ping, "r<id>:<payload>" receive (answer the size),
// "s<id>:<size>" send (answer a payload of that size).
void onRaw(Bench& bench, JSCValue* value)
{
    // JSC hands over an allocated copy, and m only views it, so the copy must stay alive until the
    // script is built.
    char* text = jsc_value_to_string(value);
    std::string_view m(text ? text : "");
    std::string script;
    if (m.size() > 1) {
        auto colon = m.find(':');
        // For "r7:abc" the colon is at 2, so the id is the one character "7" and the payload size
        // is 6 - 2 - 1 = 3. A ping has no colon and its id runs to the end.
        auto id = m.substr(1, colon == std::string_view::npos ? std::string_view::npos : colon - 1);
        std::string idText(id);
        if (m[0] == 'p') {
            script = "__raw.receive({\"id\":\"" + idText + "\"});";
        } else if (m[0] == 'r' && colon != std::string_view::npos) {
            script = "__raw.receive({\"id\":\"" + idText + "\",\"size\":" + std::to_string(m.size() - colon - 1) + "});";
        } else if (m[0] == 's' && colon != std::string_view::npos) {
            size_t size = std::stoul(std::string(m.substr(colon + 1)));
            script.reserve(size + 64);
            script = "__raw.receive({\"id\":\"" + idText + "\",\"data\":\"";
            script.append(size, 'x');
            script += "\"});";
        }
    }
    g_free(text);
    // A message of unknown kind, or one lacking its colon, leaves the script empty and gets no
    // answer.
    if (!script.empty())
        replyRaw(bench, std::move(script));
}

void printTable(const std::vector<Object>& results)
{
    std::printf("\n%-34s %14s %14s %8s %8s\n", "measure", "bridge", "raw WebKit", "ratio", "goal");
    for (auto& r : results) {
        auto name = r.getString("name", "");
        auto unit = r.getString("unit", "");
        double bridge = r.getNumber("bridge", 0), raw = r.getNumber("raw", 0);
        auto goal = r.getString("goal", "");
        // A missing or zero raw figure has no ratio, so the row shows dashes instead of dividing
        // by zero. With bridge 3 and raw 2 the ratio prints as 1.50x.
        if (raw > 0) {
            double ratio = bridge / raw;
            std::printf("%-34s %10.3f %-3s %10.3f %-3s %7.2fx %8s\n", name.c_str(), bridge, unit.c_str(), raw, unit.c_str(),
                ratio, goal.c_str());
        } else {
            std::printf("%-34s %10.3f %-3s %14s %8s %8s\n", name.c_str(), bridge, unit.c_str(), "-", "-", goal.c_str());
        }
    }
    std::printf("\nratio: bridge / raw of the same measure (times: lower is better; throughputs: higher is better).\n");
}

} // namespace

int main()
{
    // Has to be in the environment before WebKit launches its processes.
    if (geteuid() == 0)
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "calvento_bench_webview: no display: run it under xvfb-run (see bench/webview/run.sh)\n");
        return 1;
    }
    // mkdtemp replaces the X's in place, so this must be a writable array and not a literal.
    char tmpl[] = "/tmp/calvento-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::filesystem::path root(tmpl);

    Bench bench;
    bench.loop = g_main_loop_new(nullptr, FALSE);
    auto mainQueue = std::make_shared<gtk::MainQueue>();
    platform::ThreadQueueFactory queues;
    auto log = std::make_shared<Log>();
    // The page's results arrive here as console lines in the log, which the bridge and the web
    // environment share.
    log->setSink([&bench](LogLevel level, std::string_view line) {
        // "console.log (file:line:column): BENCH {...}"
        constexpr std::string_view kResult = ": BENCH ";
        bool fromPage = line.substr(0, 11) == "console.log";
        auto at = line.find(kResult);
        if (fromPage && at != std::string_view::npos) {
            auto parsed = json::parse(line.substr(at + kResult.size()));
            // A result that does not parse to an object is skipped, and its row is missing from
            // the table.
            if (parsed.ok() && parsed->isObject()) {
                auto& r = *parsed->asObject();
                std::fprintf(stderr, "  %s\n", r.getString("name", "").c_str());
                bench.results.push_back(r);
            }
        } else if (fromPage && line.ends_with(": BENCH-DONE")) {
            bench.done = true;
            bench.status = 0;
            g_main_loop_quit(bench.loop);
        } else if (level >= LogLevel::Warn) {
            // A string_view need not end in a null byte, so the length is given to printf.
            std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
        }
    });
    // One container serves both the Bench service and the URL mapping, so that the page can fetch
    // the file makeFile writes.
    auto container = std::make_shared<platform::Container>(root / "container");
    // The bridge keeps a bare pointer to queues, which therefore has to live longer than the
    // bridge's use of it.
    auto bridge = Bridge::create({ mainQueue, &queues, log, {} });
    bridge->registerService("Bench", [container](Bridge&) { return bench::makeBenchService(container); });
    bridge->loadServices();

    auto mapping = std::make_shared<WebUrlMapping>(std::filesystem::path(CALVENTO_BENCH_BUNDLE) / "public", container);
    gtk::WebEnvironment web(mapping, log, root / "web");
    auto controller = std::make_shared<gtk::BridgeViewController>(bridge, web, "app://localhost/index.html");
    bench.webView = controller->webView();

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(bench.webView);
    // The name has to match the "::raw" detail of the signal below.
    webkit_user_content_manager_register_script_message_handler(content, "raw", nullptr);
    g_signal_connect(content, "script-message-received::raw", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
        gpointer data) { onRaw(*static_cast<Bench*>(data), value); }), &bench);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(bench.webView));
    gtk_window_present(GTK_WINDOW(window));

    // Quitting from here leaves done false, so no table is printed from partial results.
    g_timeout_add_seconds(600, +[](gpointer data) -> gboolean {
        std::fprintf(stderr, "calvento_bench_webview: gave up after 600 s\n");
        g_main_loop_quit(static_cast<Bench*>(data)->loop);
        return G_SOURCE_REMOVE;
    }, &bench);
    std::fprintf(stderr, "measuring...\n");
    g_main_loop_run(bench.loop);

    if (bench.done)
        printTable(bench.results);
    gtk_window_destroy(GTK_WINDOW(window));
    controller.reset();
    // Lets queued calls finish, waiting about a second at most, before the directory they may
    // write to is removed.
    bridge->destroyServices();
    // With an error code, a failed removal neither throws nor changes the exit status.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return bench.status;
}
