/*
 * Runs the notification agent of a desktop session and holds the calls with which applications
 * reach it. The agent claims a bus name, serves one object on it and runs a main loop, in which
 * Agent passes Take, Release and Reload to the platform core and keeps one timer armed for the
 * core's next fire date. A process that finds the name taken passes its --take identifier to the
 * owner and ends. On the application's side a hand-over tries the bus first and spawns the program
 * otherwise, and a keeper repeats it when the agent's name vanishes while notifications are
 * pending.
 */
#include "ports/glib/NotificationAgentProgram.h"

#include "platform/Bundle.h"
#include "platform/Languages.h"
#include "platform/ThreadQueue.h"
#include "platform/notifications/NotificationAgent.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "ports/glib/ApplicationId.h"
#include "ports/glib/GObjectPtr.h"
#include "ports/glib/MainQueue.h"
#include "ports/glib/NotificationServerPresenter.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>
#include <utility>

namespace calvento::glib {

namespace fs = std::filesystem;

namespace {

constexpr const char* kObjectPath = "/app/calvento/NotificationAgent";
constexpr const char* kInterface = "app.calvento.NotificationAgent";
// GDBus checks incoming calls against this XML and answers an unlisted method or a wrong argument
// signature with an error before the handler runs. The interface name here must equal kInterface,
// which the callers use.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="app.calvento.NotificationAgent">
    <method name="Take"><arg type="s" name="bundleIdentifier" direction="in"/></method>
    <method name="Release"><arg type="s" name="bundleIdentifier" direction="in"/></method>
    <method name="Reload"/>
  </interface>
</node>)xml";
// Nothing left to do for this long: the agent exits.
constexpr guint kIdleExitMs = 3000;

void say(const std::string& line)
{
    std::fprintf(stderr, "calvento agent: %s\n", line.c_str());
    std::fflush(stderr);
}

// An empty path means the link could not be read.
fs::path thisProgram()
{
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

// Detached from the caller's session, so that stopping the caller's
// process group leaves the started program running.
bool spawnDetached(const std::vector<std::string>& args)
{
    // The pointers refer to the strings in args, which must not be empty: args[0] is the program,
    // and it is named in the error.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GErrorPtr error;
    // The setsid() runs in the child, between fork and exec. The default flags search no PATH, so
    // args[0] has to be a path, and they leave no zombie to reap. A failed exec is reported here
    // too, so true means the program was really started.
    bool ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, [](gpointer) { setsid(); }, nullptr, nullptr, error.out());
    if (!ok)
        say("cannot start " + args[0] + ": " + error.message());
    return ok;
}

// The session bus; none when there is none.
GObjectPtr<GDBusConnection> sessionBus() { return GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); }

// A call to the agent; false when none answered.
bool callAgent(GDBusConnection* bus, const char* method, GVariant* parameters, GDBusCallFlags flags, int timeoutMs)
{
    // Blocks the calling thread for up to timeoutMs. An error reply and a timeout give null just
    // as a missing agent does, so false does not prove that no agent runs. Floating parameters are
    // consumed by the call.
    GVariantPtr reply(g_dbus_connection_call_sync(bus, platform::kNotificationAgentBusName, kObjectPath, kInterface, method,
        parameters, nullptr, flags, timeoutMs, nullptr, nullptr));
    return reply != nullptr;
}

// Borrows the store's own rule: an identifier is accepted exactly when the store can make a path
// for it.
bool plainIdentifier(const std::string& id) { return platform::SqliteUserNotificationStore::defaultPath(id).ok(); }

// Every application's center works on one serial queue: the agent fires for
// many applications and does little for each, and a thread per store would
// cost more than it ever saves.
class SharedQueueFactory final : public platform::QueueFactory {
public:
    // The requested name is ignored. With one queue for all, a slow task of one application delays
    // the others.
    std::shared_ptr<platform::TaskQueue> makeSerialQueue(std::string) override { return m_queue; }

private:
    std::shared_ptr<platform::TaskQueue> m_queue { std::make_shared<platform::ThreadQueue>("notification-agent") };
};

// Joins the platform core to GLib: the core knows what is pending and due, and this class supplies
// presenters, launches and timers. The core exists only between start() and stop(), so take(),
// release() and reload() must not be called outside that span.
class Agent {
public:
    explicit Agent(fs::path root) : m_root(std::move(root)) { }

    void start(std::optional<std::string> first)
    {
        // Without a context the queue uses the default one, which is also what the loop in
        // runNotificationAgent runs, so posted tasks run inside that loop.
        m_mainQueue = std::make_shared<MainQueue>();
        platform::NotificationAgent::Dependencies deps;
        deps.root = m_root;
        // A plain pointer to a member: m_queues is declared before m_core and so is destroyed
        // after it.
        deps.queues = &m_queues;
        deps.mainQueue = m_mainQueue;
        deps.present = [this](const std::string& id) { return presentationFor(id); };
        deps.answered = [this](const std::string& id, const platform::NotificationResponse& response) {
            // A dismissal waits for the next start; every other answer starts the application.
            if (response.actionIdentifier != platform::kDismissActionIdentifier)
                launch(id);
        };
        deps.report = say;
        deps.changed = [this] { reschedule(); };
        m_core = platform::NotificationAgent::create(std::move(deps));
        // Started at login, or again after it was stopped: every store with
        // something pending is ours, at once or as soon as its application
        // ends, however it ends (a running application holds its lock).
        for (auto& status : platform::NotificationAgent::readStatus(m_root))
            if (status.pending > 0)
                m_core->take(status.bundleIdentifier);
        // The loop above may already have taken this one. An identifier that the store refuses is
        // dropped without a message.
        if (first && plainIdentifier(*first))
            m_core->take(*first);
        // Needed even when nothing was taken: if the core is idle, this starts the countdown that
        // ends the agent.
        reschedule();
    }

    void stop()
    {
        if (m_idle)
            g_source_remove(m_idle);
        m_idle = 0;
        // A dated task may still wait in the main queue with this object's address; the raised
        // generation makes it return before it uses the core.
        ++m_generation;
        m_core.reset();
    }

    // An application has notifications pending: fire them whenever it is
    // not running (now, or once its process has ended).
    void take(const std::string& id)
    {
        // A refused identifier is ignored, and the caller on the bus still gets an ordinary reply.
        if (plainIdentifier(id))
            m_core->take(id);
    }
    void release(const std::string& id) { m_core->release(id); }
    void reload()
    {
        // Only applications whose store is held now go through release and take; the others have
        // nothing to let go.
        for (auto& id : m_core->applications())
            if (m_core->holds(id)) {
                m_core->release(id);
                m_core->take(id);
            }
    }

    // Borrowed from runNotificationAgent, which sets it before start() and frees it after stop().
    // While it is null the idle timer re-arms instead of quitting.
    GMainLoop* loop { nullptr };

private:
    platform::NotificationAgent::Presentation presentationFor(const std::string& id)
    {
        NotificationServerPresenter::Dependencies deps;
        deps.mainQueue = m_mainQueue;
        // The record only adds detail. Without one the presenter is still made, from the desktop
        // id alone; with one whose bundle does not open, the icon and label are still used.
        if (auto record = platform::readLaunchRecord(m_root / id)) {
            if (auto bundle = platform::Bundle::open(record->bundle, platform::userLanguagesFromProcessEnvironment()); bundle.ok())
                deps.bundle = *bundle;
            deps.appIcon = record->icon;
            if (!record->openLabel.empty())
                deps.openLabel = record->openLabel;
        }
        deps.desktopId = applicationIdFor(id);
        deps.report = [id](const std::string& line) { say(id + ": " + line); };
        auto presenter = NotificationServerPresenter::create(std::move(deps));
        // Both closures share ownership of the presenter, so it lives for as long as the core
        // keeps any part of this value.
        return {
            presenter,
            [presenter](const std::shared_ptr<platform::LocalUserNotificationCenter>& center) { presenter->attach(center); },
            [presenter] { return presenter->waitingForUser(); },
        };
    }

    // Installed: through its desktop entry; otherwise the program, bundle
    // and container it last ran with.
    void launch(const std::string& id)
    {
        auto desktopId = applicationIdFor(id) + ".desktop";
        // Null when there is no usable desktop entry of that name, which leads to the launch
        // record below. Once an entry is found the record is not tried, even if launching the
        // entry fails.
        if (auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(desktopId.c_str()))) {
            GErrorPtr error;
            if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
                say("cannot start " + desktopId + ": " + error.message());
            return;
        }
        auto record = platform::readLaunchRecord(m_root / id);
        if (!record) {
            say(id + ": no record of how it was started; it starts with its next run");
            return;
        }
        // For a program /p, a bundle /b and a container /c this becomes: /p run /b --container /c.
        std::vector<std::string> args { record->program.string(), "run", record->bundle.string() };
        if (record->container) {
            args.push_back("--container");
            args.push_back(record->container->string());
        }
        spawnDetached(args);
    }

    // One timer for every application: the earliest due moment.
    void reschedule()
    {
        // The core's change callback leads here, and m_core is null until create() has returned
        // and again after stop().
        if (!m_core)
            return;
        // A dated task of the main queue runs at the due moment itself (an
        // absolute timer of the real-time clock); one armed for a moment
        // that is no longer the next does nothing.
        auto next = m_core->nextFireDate();
        // An unchanged date posts nothing, so repeated calls do not pile up tasks. If the next
        // date moves from 10:00 to 9:30, the generation goes from, say, 4 to 5 and a second task
        // is posted; the 10:00 task stays queued, finds 4 against 5 and returns.
        if (next && (!m_armed || *m_armed != *next)) {
            m_armed = next;
            // The main queue posts a date already past at once but never runs it inline, so an
            // overdue notification fires on a later turn of the loop, not inside this call.
            m_mainQueue->postAt(*next, [this, due = *next, generation = ++m_generation] {
                if (generation != m_generation || !m_core)
                    return;
                // Cleared before firing, because fireDue() comes back to reschedule(): a next date
                // equal to this one would otherwise look armed and get no timer.
                m_armed.reset();
                if (m_debug) {
                    auto late = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - due.time).count();
                    say("timer for " + due.toIsoString() + " ran " + std::to_string(late) + " ms after it");
                }
                m_core->fireDue(); // reschedules
            });
        } else if (!next) {
            // No date is left, so a task still queued for an earlier one is made void.
            m_armed.reset();
            ++m_generation;
        }
        // Every call restarts the countdown, so the agent leaves only after a full 3 seconds
        // without a change.
        if (m_idle)
            g_source_remove(m_idle);
        m_idle = m_core->idle() ? g_timeout_add(kIdleExitMs, [](gpointer data) {
            auto* self = static_cast<Agent*>(data);
            // The source ends with this callback. Keeping its id would make reschedule() or stop()
            // remove a source that is already gone.
            self->m_idle = 0;
            // Asked again at the moment of leaving; if the core is no longer idle, reschedule()
            // decides anew.
            if (self->m_core->idle() && self->loop)
                g_main_loop_quit(self->loop);
            else
                self->reschedule();
            return G_SOURCE_REMOVE;
        }, this) : 0;
    }

    fs::path m_root;
    std::shared_ptr<MainQueue> m_mainQueue;
    SharedQueueFactory m_queues;
    std::shared_ptr<platform::NotificationAgent> m_core;
    // The date the current dated task waits for; empty when there is none.
    std::optional<Date> m_armed;
    // CALVENTO_LOG=debug: a line per timer, saying how late it ran.
    bool m_debug { g_getenv("CALVENTO_LOG") && g_ascii_strcasecmp(g_getenv("CALVENTO_LOG"), "debug") == 0 };
    // Raised whenever the dated task is replaced or cancelled; only the task that carries the
    // current value acts.
    uint64_t m_generation { 0 };
    guint m_idle { 0 };
};

int printStatus(const fs::path& root)
{
    std::string agent = "not running";
    if (auto bus = sessionBus()) {
        // Asks the bus daemon who owns the name, not the agent itself, so the question never
        // starts an agent. A name without an owner gives an error, hence no reply and "not
        // running", the same as without a bus.
        GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetConnectionUnixProcessID", g_variant_new("(s)", platform::kNotificationAgentBusName),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        if (reply) {
            guint32 pid = 0;
            g_variant_get(reply.get(), "(u)", &pid);
            agent = "running, pid " + std::to_string(pid);
        }
    }
    std::printf("agent: %s\n", agent.c_str());
    for (auto& status : platform::NotificationAgent::readStatus(root)) {
        // Two pending without a due date and without permission prints "ID: 2 pending, next none,
        // notifications not allowed".
        std::printf("%s: %zu pending, next %s%s%s\n", status.bundleIdentifier.c_str(), status.pending,
            status.nextDue ? status.nextDue->toIsoStringWholeSeconds().c_str() : "none",
            status.granted ? "" : ", notifications not allowed", status.running ? ", held by a running instance or the agent" : "");
    }
    return 0;
}

constexpr const char* kUsage
    = "usage: calvento agent [--status]   (the same as calvento-agent [--status])\n"
      "\n"
      "The notification agent: while a Calvento application is not running, it shows\n"
      "that application's scheduled notifications when they are due, and starts the\n"
      "application when the user answers one. The desktop starts it (through its D-Bus\n"
      "service file, and at login through its autostart entry), one per session; it\n"
      "exits by itself once nothing is pending.\n"
      "\n"
      "--status  prints whether the agent runs, and each application's pending count\n"
      "          and next due moment.\n"
      "--help    prints this.\n";

} // namespace

// Looks beside the running program first, then at the path fixed at build time. Empty when neither
// is an executable file.
fs::path notificationAgentProgram()
{
    std::error_code ec;
    std::vector<fs::path> candidates;
    if (auto self = thisProgram(); !self.empty())
        candidates.push_back(self.parent_path() / platform::kNotificationAgentProgramName);
    candidates.push_back(CALVENTO_AGENT_BUILT);
    // The test for a regular file is needed as well, since access() with X_OK also accepts a
    // directory that may be searched.
    for (auto& candidate : candidates)
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

// Returns the exit status: 0 for help, status, a normal end or when another agent has the name; 1
// when the store root, the bus, the name or the object cannot be had; 2 for an unknown argument.
int runNotificationAgent(const std::vector<std::string>& args)
{
    std::optional<std::string> take;
    bool status = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[i] == "--status") {
            status = true;
            continue;
        }
        // How an application that finds no agent on the bus starts one.
        if (args[i] == "--take" && i + 1 < args.size()) {
            // A --take at the very end has no value and falls through to the usage error; of
            // several, the last one counts.
            take = args[++i];
            continue;
        }
        std::fprintf(stderr, "calvento agent: unknown argument \"%s\"\n%s", args[i].c_str(), kUsage);
        return 2;
    }
    auto root = platform::SqliteUserNotificationStore::defaultRoot();
    if (!root.ok()) {
        say(root.error().description);
        return 1;
    }
    // Comes before the name is claimed, so the status can be printed while an agent runs.
    if (status)
        return printStatus(*root);
    // Started by D-Bus activation, the bus is given as the starter's; what
    // the agent starts (the applications) looks for the session bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && std::getenv("DBUS_STARTER_ADDRESS")
        && std::string_view(std::getenv("DBUS_STARTER_BUS_TYPE") ? std::getenv("DBUS_STARTER_BUS_TYPE") : "") == "session")
        setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_STARTER_ADDRESS"), 1);
    // The environment has to be set before this first connection, because GLib reads the bus
    // address as it connects.
    auto bus = sessionBus();
    if (!bus) {
        say("no session bus");
        return 1;
    }
    GErrorPtr error;
    // Asked synchronously, since only the owner of the name may go on to take stores. Without
    // queueing, a second agent is told at once that the name exists (3) instead of waiting in line
    // to inherit it.
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", platform::kNotificationAgentBusName, 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) {
        say(std::string("cannot own ") + platform::kNotificationAgentBusName + ": " + error.message());
        return 1;
    }
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    if (answer != 1 /* PRIMARY_OWNER */) {
        // One agent per session: the running one takes the application over.
        if (take)
            callAgent(bus.get(), "Take", g_variant_new("(s)", take->c_str()), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000);
        return 0;
    }

    // The registered object and the loop's timers hold this address, so it has to outlive the
    // registration removed below.
    Agent agent(*root);
    auto* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<Agent*>(data);
            std::string name = method;
            if (name == "Take" || name == "Release") {
                const char* id = nullptr;
                // The & borrows the string from parameters without a copy; it is valid for the
                // length of this call.
                g_variant_get(parameters, "(&s)", &id);
                if (name == "Take")
                    self->take(id);
                else
                    self->release(id); // answered once the store is let go
            } else if (name == "Reload") {
                self->reload();
            }
            // A null value is the empty reply. This also gives up the invocation, so it must
            // happen exactly once on each path.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {},
    };
    auto registration
        = g_dbus_connection_register_object(bus.get(), kObjectPath, node->interfaces[0], &vtable, &agent, nullptr, error.out());
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(node);
    if (!registration) {
        say(std::string("cannot serve ") + kObjectPath + ": " + error.message());
        return 1;
    }
    auto* loop = g_main_loop_new(nullptr, false);
    agent.loop = loop;
    // Calls to the registered object wait in the default context until the loop runs, so the core
    // exists before the first Take or Release arrives.
    agent.start(take);
    g_main_loop_run(loop);
    agent.stop();
    g_dbus_connection_unregister_object(bus.get(), registration);
    g_main_loop_unref(loop);
    // Replies are written by GLib's worker thread; without the flush the process could end before
    // the last one is sent.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return 0;
}

// Waits up to 10 seconds for the agent's answer, which is sent after its release has returned. An
// absent agent is not started just to let go.
void askNotificationAgentToRelease(const std::string& bundleIdentifier)
{
    if (auto bus = sessionBus())
        callAgent(bus.get(), "Release", g_variant_new("(s)", bundleIdentifier.c_str()), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000);
}

void handNotificationsToAgent(const std::string& bundleIdentifier)
{
    auto bus = sessionBus();
    // Activated through its D-Bus service file when registered; started
    // directly otherwise.
    bool told
        = bus && callAgent(bus.get(), "Take", g_variant_new("(s)", bundleIdentifier.c_str()), G_DBUS_CALL_FLAGS_NONE, 10000);
    // An agent too slow to answer in 10 seconds counts as not told. The program spawned then finds
    // the name taken, repeats the Take to the running agent and ends, so there are never two
    // owners.
    if (!told) {
        if (auto agent = notificationAgentProgram(); !agent.empty())
            spawnDetached({ agent.string(), "--take", bundleIdentifier });
        else
            say(std::string("cannot start the agent: ") + platform::kNotificationAgentProgramName + " is not installed beside "
                + thisProgram().string());
    }
}

NotificationAgentKeeper::NotificationAgentKeeper(std::string bundleIdentifier, std::function<bool()> pending,
    std::shared_ptr<platform::TaskQueue> queue)
    : m_bundleIdentifier(std::move(bundleIdentifier))
    , m_pending(std::move(pending))
    , m_queue(std::move(queue))
{
    // Here m_pending runs inside the constructor, so whatever it uses must be ready by then.
    if (m_pending())
        tell();
    // If no agent runs at first, GLib reports the name as vanished while m_seen is false, and
    // nothing happens. Once one has appeared, its going clears m_seen and tells again, but only
    // with something pending, so an agent that left because it was idle is not brought back.
    m_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, platform::kNotificationAgentBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) { static_cast<NotificationAgentKeeper*>(data)->m_seen = true; },
        [](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<NotificationAgentKeeper*>(data);
            // Only an agent that was there and went away: at the start it is
            // told above.
            if (std::exchange(self->m_seen, false) && self->m_pending())
                self->tell();
        },
        this, nullptr);
}

NotificationAgentKeeper::~NotificationAgentKeeper()
{
    // Ends the callbacks, which hold this object's address.
    if (m_watch)
        g_bus_unwatch_name(m_watch);
}

void NotificationAgentKeeper::tell()
{
    // The hand-over can block for seconds, so it goes to the given queue. The task carries a copy
    // of the identifier and not this object, and may therefore run after the keeper is gone.
    m_queue->post([id = m_bundleIdentifier] { handNotificationsToAgent(id); });
}

void tellNotificationAgentSettingsChanged()
{
    // Reload takes no arguments, hence the null. An agent that is not running holds no store to
    // reload, so none is started.
    if (auto bus = sessionBus())
        callAgent(bus.get(), "Reload", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000);
}

} // namespace calvento::glib
