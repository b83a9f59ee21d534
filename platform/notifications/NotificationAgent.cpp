/*
 * Keeps one entry per bundle identifier, which goes from wanted, possibly through waiting for the
 * store's lock, to held, where a center of its own serves the store. take() tries the lock and
 * reaches adopt() either directly or through the thread of waitFor(), which posts back to the main
 * queue before m_applications is touched; release() undoes this. adopt() checks the store
 * read-only and loads it before it builds a center. fireDue(), nextFireDate() and idle() walk the
 * held centers, and changed() tells the port to ask them again. readStatus() needs no agent and
 * reads the store files directly.
 */
#include "platform/notifications/NotificationAgent.h"

#include "platform/notifications/NotificationStoreOwner.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace calvento::platform {

namespace fs = std::filesystem;

namespace {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;

// An existing store, opened without creating or changing anything.
Connection openExisting(const fs::path& file, int flags)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE in the flags a missing file is an error, not a new empty
    // database. NOMUTEX fits because each connection stays within the function that opened it.
    if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Another connection may be in the middle of a write: a blocked read retries for up to 2000 ms
    // before it fails as busy.
    sqlite3_busy_timeout(db, 2000);
    return Connection(db);
}

// Reads one column of the first row. A statement that does not compile, a failed step, no row and
// SQL NULL all give nullopt, so callers choose the fallback.
std::optional<int64_t> readInt(sqlite3* db, const char* sql, int column = 0)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<int64_t> out;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, column) != SQLITE_NULL)
        out = sqlite3_column_int64(statement, column);
    sqlite3_finalize(statement);
    return out;
}

// Like readInt(), for the first column as text. In refusal() a nullopt compares unequal to "ok",
// so a check that could not run also counts as damage.
std::optional<std::string> readText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<std::string> out;
    if (sqlite3_step(statement) == SQLITE_ROW)
        if (auto* text = sqlite3_column_text(statement, 0))
            out = reinterpret_cast<const char*>(text);
    // The text belongs to the statement and dies with it, so it has to be copied into `out` before
    // this.
    sqlite3_finalize(statement);
    return out;
}

// Why the store must not be opened for writing: unreadable, or written by
// a later version of the program (left exactly as it is).
std::optional<std::string> refusal(const fs::path& file)
{
    auto db = openExisting(file, SQLITE_OPEN_READONLY);
    if (!db)
        return "cannot be opened";
    // SQLite opens files lazily, so this is the first real read: a file that is no database fails
    // here rather than in openExisting().
    auto version = readInt(db.get(), "PRAGMA user_version");
    if (!version)
        return "cannot be read: " + std::string(sqlite3_errmsg(db.get()));
    if (*version > SqliteUserNotificationStore::kSchemaVersion)
        return "was written by a later version (schema " + std::to_string(*version) + ") and is left untouched";
    // Damage is the application's to repair at its next start, where the
    // developer hears of it.
    if (auto check = readText(db.get(), "PRAGMA quick_check"); check != "ok")
        return "is damaged (" + check.value_or(sqlite3_errmsg(db.get())) + ")";
    return std::nullopt;
}

// A stored number that names none of these three states counts as not granted.
bool grants(int64_t status)
{
    auto s = AuthorizationStatus(status);
    return s == AuthorizationStatus::Authorized || s == AuthorizationStatus::Provisional || s == AuthorizationStatus::Ephemeral;
}

} // namespace

// One application's store while the agent fires for it.
struct NotificationAgent::Held final : UserNotificationCenterDelegate {
    std::string bundleIdentifier;
    // Weak, because the agent owns this object through m_applications; a strong pointer would keep
    // both alive forever.
    std::weak_ptr<NotificationAgent> agent;
    // Declared before the center, so on destruction the center goes first, while the presentation
    // still exists.
    Presentation presentation;
    std::shared_ptr<LocalUserNotificationCenter> center;

    // Never active: the center does not ask.
    void willPresent(const DeliveredNotification&, std::function<void(uint32_t)> completion) override
    {
        completion(PresentationOption::All);
    }
    // Called once the answer is stored.
    void didReceive(const NotificationResponse& response, std::function<void()> completion) override
    {
        // The agent may already be gone; the completion runs regardless, and after the port has
        // been told.
        if (auto self = agent.lock(); self && self->m_deps.answered)
            self->m_deps.answered(bundleIdentifier, response);
        completion();
    }
};

std::shared_ptr<NotificationAgent> NotificationAgent::create(Dependencies deps)
{
    if (!deps.clock)
        deps.clock = std::make_shared<SystemClock>();
    // The constructor is private, which rules out make_shared; shared ownership is required
    // because weak_from_this() is used throughout.
    return std::shared_ptr<NotificationAgent>(new NotificationAgent(std::move(deps)));
}

// Weak pointers to the agent no longer lock at this point, so centers destroyed here cannot call
// back into it through Held or their report function.
NotificationAgent::~NotificationAgent()
{
    // Each center writes what it did and lets its lock go.
    m_applications.clear();
}

fs::path NotificationAgent::storeFile(const std::string& bundleIdentifier) const
{
    return m_deps.root / bundleIdentifier / SqliteUserNotificationStore::kFileName;
}

void NotificationAgent::report(const std::string& line) const
{
    if (m_deps.report)
        m_deps.report(line);
}

void NotificationAgent::changed() const
{
    if (m_deps.changed)
        m_deps.changed();
}

std::vector<std::string> NotificationAgent::applications() const
{
    std::vector<std::string> out;
    std::error_code ec;
    // A root that is missing or cannot be opened gives an empty list through `ec` instead of an
    // exception.
    for (auto& entry : fs::directory_iterator(m_deps.root, ec)) {
        std::error_code fileError;
        if (entry.is_directory(fileError) && fs::is_regular_file(entry.path() / SqliteUserNotificationStore::kFileName, fileError))
            out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void NotificationAgent::take(const std::string& bundleIdentifier)
{
    // The identifier becomes a folder name in storeFile(). Joining an absolute path would replace
    // the root (root / "/x" is "/x"), and ".." would leave it.
    if (bundleIdentifier.empty() || bundleIdentifier == "." || bundleIdentifier == ".."
        || bundleIdentifier.find('/') != std::string::npos)
        return;
    auto& application = m_applications[bundleIdentifier];
    // Set before the early return: a take() that follows a release() while the thread still waits
    // revives that same wait.
    application.wanted = true;
    // Keeps it to one waiting thread and one center per application, however often take() is
    // called.
    if (application.held || application.waiting)
        return;
    auto file = storeFile(bundleIdentifier);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        m_applications.erase(bundleIdentifier);
        return;
    }
    auto owner = NotificationStoreOwner::tryAcquire(file);
    // After an error the entry stays, neither held nor waiting, so a later take() tries the lock
    // again.
    if (!owner.ok()) {
        report(bundleIdentifier + ": " + owner.error().description);
        return;
    }
    // Success with a null owner means that someone else has the lock.
    if (*owner) {
        adopt(bundleIdentifier, std::shared_ptr<NotificationStoreOwner>(std::move(*owner)));
        return;
    }
    waitFor(bundleIdentifier, file);
}

void NotificationAgent::waitFor(const std::string& bundleIdentifier, const fs::path& file)
{
    // The application is running, or still writing its last changes: the
    // lock is ours as soon as it lets go, or dies.
    m_applications[bundleIdentifier].waiting = true;
    // The thread takes copies and a weak pointer only, so the agent can be destroyed while the
    // thread blocks. The queue is captured by itself because the result must be posted without
    // touching the agent.
    std::thread([weak = weak_from_this(), main = m_deps.mainQueue, bundleIdentifier, file] {
        auto owner = NotificationStoreOwner::acquire(file);
        std::shared_ptr<NotificationStoreOwner> shared;
        if (owner.ok())
            shared = std::move(*owner);
        // If the agent or the entry is gone, the task returns early and the lock goes with the
        // last copy of `shared`.
        main->post([weak, bundleIdentifier, shared] {
            auto self = weak.lock();
            if (!self)
                return;
            auto it = self->m_applications.find(bundleIdentifier);
            if (it == self->m_applications.end())
                return;
            // Cleared before adopt(), whose changed() may make the port ask idle(), which is false
            // while an entry waits.
            it->second.waiting = false;
            // Started again meanwhile: the lock goes back to the application.
            if (it->second.wanted && shared && !it->second.held)
                self->adopt(bundleIdentifier, shared);
            else if (!it->second.wanted)
                self->m_applications.erase(it);
            // adopt() may have erased the entry, so `it` must not be used here. Reported for every
            // outcome, since the end of a wait can by itself make the agent idle.
            self->changed();
        });
    }).detach();
}

void NotificationAgent::adopt(const std::string& bundleIdentifier, std::shared_ptr<NotificationStoreOwner> owner)
{
    auto file = storeFile(bundleIdentifier);
    // Dropping the entry lets a later take() start afresh. `owner` is still local at every call of
    // this, so returning also gives up the lock.
    auto skip = [&](const std::string& why) {
        report("Notification store of " + bundleIdentifier + " " + why + "; skipped");
        m_applications.erase(bundleIdentifier);
    };
    // Runs before the store is opened for use; the read-only connection is closed again by the
    // time refusal() returns.
    if (auto why = refusal(file))
        return skip(*why);
    auto store = SqliteUserNotificationStore::open(file);
    if (!store.ok())
        return skip("cannot be opened: " + store.error().description);
    // A store that does not load is not ours to reset: the center would
    // start empty and write over it.
    if (auto loaded = (*store)->load(); !loaded.ok())
        return skip("cannot be read: " + loaded.error().description);

    auto held = std::make_shared<Held>();
    held->bundleIdentifier = bundleIdentifier;
    held->agent = weak_from_this();
    // Without `present` the presenter stays null and both functions empty, which is why they are
    // tested before each call.
    if (m_deps.present)
        held->presentation = m_deps.present(bundleIdentifier);
    LocalUserNotificationCenter::Dependencies deps;
    deps.store = *store;
    deps.clock = m_deps.clock;
    deps.queues = m_deps.queues;
    deps.mainQueue = m_deps.mainQueue;
    deps.presenter = held->presentation.presenter;
    // Weak for the same reason as Held::agent: the center belongs to the agent.
    deps.report = [weak = weak_from_this(), bundleIdentifier](const std::string& line) {
        if (auto self = weak.lock())
            self->report(bundleIdentifier + ": " + line);
    };
    deps.mode = SchedulerMode::Driven;
    // From here the lock lives with the center, which is what lets release() free it by dropping
    // Held.
    deps.owner = std::move(owner);
    deps.forAbsentApplication = true;
    held->center = LocalUserNotificationCenter::create(std::move(deps));
    // Set before attach(), so that a response arriving through the presenter already finds its
    // delegate.
    held->center->setDelegate(held);
    if (held->presentation.attach)
        held->presentation.attach(held->center);
    m_applications[bundleIdentifier].held = std::move(held);
    changed();
}

void NotificationAgent::release(const std::string& bundleIdentifier)
{
    auto it = m_applications.find(bundleIdentifier);
    if (it == m_applications.end())
        return;
    // Tells a wait still in progress to give the lock back instead of adopting the store.
    it->second.wanted = false;
    // Destroying the center writes its last changes, then lets the lock go.
    it->second.held.reset();
    // A waiting entry has to stay: the posted task erases it, and without it another take() would
    // start a second thread.
    if (!it->second.waiting)
        m_applications.erase(it);
    changed();
}

void NotificationAgent::fireDue()
{
    // Collected first, because a callback during firing may call take() or release(), which would
    // change the map under the loop or destroy the center in use.
    std::vector<std::shared_ptr<LocalUserNotificationCenter>> centers;
    for (auto& [id, application] : m_applications)
        if (application.held)
            centers.push_back(application.held->center);
    for (auto& center : centers)
        center->fireDue();
    changed();
}

// The earliest date over the held centers: with 10:00, none and 09:30 it is 09:30. Stores still
// waited for do not count.
std::optional<Date> NotificationAgent::nextFireDate() const
{
    std::optional<Date> next;
    for (auto& [id, application] : m_applications)
        if (application.held)
            if (auto date = application.held->center->nextFireDate(); date && (!next || *date < *next))
                next = date;
    return next;
}

bool NotificationAgent::idle() const
{
    for (auto& [id, application] : m_applications) {
        // Counts even after release(), until the thread's task has run.
        if (application.waiting)
            return false;
        if (!application.held)
            continue;
        if (application.held->center->nextFireDate())
            return false;
        if (application.held->presentation.waitingForUser && application.held->presentation.waitingForUser())
            return false;
    }
    return true;
}

bool NotificationAgent::holds(const std::string& bundleIdentifier) const
{
    auto it = m_applications.find(bundleIdentifier);
    return it != m_applications.end() && it->second.held;
}

std::vector<NotificationAgent::Status> NotificationAgent::readStatus(const fs::path& root)
{
    std::vector<Status> out;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(root, ec)) {
        auto file = entry.path() / SqliteUserNotificationStore::kFileName;
        std::error_code fileError;
        if (!fs::is_regular_file(file, fileError))
            continue;
        Status status;
        status.bundleIdentifier = entry.path().filename().string();
        // A store that cannot be opened is still listed, with nothing pending and not granted.
        if (auto db = openExisting(file, SQLITE_OPEN_READONLY)) {
            status.pending = size_t(readInt(db.get(), "SELECT count(*) FROM pending").value_or(0));
            // min() over an empty table yields one NULL row, which readInt() turns into nullopt,
            // so nextDue stays empty. The cast drops what the clock cannot hold: with microsecond
            // ticks, 1500 ns becomes 1 µs.
            if (auto next = readInt(db.get(), "SELECT min(next_fire_ns) FROM pending"))
                status.nextDue = Date { Date::Clock::time_point(
                    std::chrono::duration_cast<Date::Clock::duration>(std::chrono::nanoseconds(*next))) };
            status.granted = grants(readInt(db.get(), "SELECT value FROM settings WHERE key = 'authorization'").value_or(0));
        }
        status.running = NotificationStoreOwner::isOwned(file);
        out.push_back(std::move(status));
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.bundleIdentifier < b.bundleIdentifier; });
    return out;
}

} // namespace calvento::platform
