// A damaged, read-only or full notification store: what is kept, what is
// said, and that what the service reports always matches what is on disk.

#include "NotificationTestSupport.h"

#include "platform/notifications/PermissionsCommand.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace calvento::testing {
namespace {

namespace fs = std::filesystem;
using platform::AuthorizationStatus;
using platform::SqliteUserNotificationStore;

// The bodies alone take 2,000 times 100 bytes, about 200 kB. The file is thus well over the 64 KiB
// some tests wipe, and damage at its middle lands among rows.
constexpr int kRows = 2000;

struct Opened {
    std::shared_ptr<SqliteUserNotificationStore> store;
    // A copy of the lines reported while opening; lines the store reports later do not show up
    // here.
    std::vector<std::string> reports;
};

// With `maxPages` at 64 a test gets a store that fills up quickly; the default of 0 leaves room
// for all the rows of `fill`. If opening fails, the test is marked as failed but goes on with a
// null `store`.
Opened openWithReports(const fs::path& file, int64_t maxPages = 0)
{
    Opened opened;
    // Shared with the callback because the store keeps the callback after this function has
    // returned; a captured reference to a local vector would dangle.
    auto reports = std::make_shared<std::vector<std::string>>();
    auto store = SqliteUserNotificationStore::open(file,
        { .report = [reports](const std::string& line) { reports->push_back(line); }, .maxPages = maxPages });
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().description);
    if (store.ok())
        opened.store = *store;
    opened.reports = *reports;
    return opened;
}

// A store with kRows pending requests, the grant and a badge, closed (so
// that the WAL is folded back into the file).
void fill(const fs::path& file)
{
    std::vector<platform::UserNotificationStoreChange> changes;
    changes.push_back(platform::StoreChange::SetAuthorization { AuthorizationStatus::Authorized });
    changes.push_back(platform::StoreChange::SetBadge { 3 });
    for (int i = 0; i < kRows; ++i) {
        platform::NotificationRequest r;
        r.identifier = std::to_string(i);
        // The title repeats the identifier, so `expectRecovery` can tell that a recovered row
        // still has its own content: row 17 must read "Reminder 17".
        r.content.title = "Reminder " + std::to_string(i);
        r.content.body = std::string(100, 'b');
        changes.push_back(platform::StoreChange::PutPending { std::make_shared<const platform::NotificationRequest>(r), std::nullopt, uint64_t(i + 1) });
    }
    auto opened = openWithReports(file);
    // A failed ASSERT returns from this helper but not from the test that called it. The local
    // `opened` closes the store on return, before a caller touches the file.
    ASSERT_TRUE(opened.store->apply(changes).ok());
    ASSERT_TRUE(opened.reports.empty());
}

void overwrite(const fs::path& file, size_t offset, const std::string& bytes)
{
    // Both `in` and `out` are needed: `out` alone would empty the file, while here the bytes
    // around the overwritten range must survive.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Finds the copies that a repair leaves beside the store. The "-wal" and "-shm" companions are
// skipped, so one store moved aside counts as one entry.
std::vector<fs::path> setAside(const fs::path& file)
{
    std::vector<fs::path> out;
    for (auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt-")
            && !entry.path().string().ends_with("-wal") && !entry.path().string().ends_with("-shm"))
            out.push_back(entry.path());
    return out;
}

// The state home of the permissions command, for one test.
struct StateHome {
    std::string saved;
    // Tells an unset variable from an empty one, since the destructor must unset it in the first
    // case and set it in the second.
    bool had;
    explicit StateHome(const fs::path& path)
    {
        auto* value = std::getenv("XDG_STATE_HOME");
        had = value != nullptr;
        // The value is copied because the pointer from `getenv` may no longer be valid after the
        // `setenv` below.
        saved = value ? value : "";
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome()
    {
        if (had)
            setenv("XDG_STATE_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
};

// Damages the store of com.example.app, then: the next start moves it
// aside with one report line, keeps what can be read (some rows when
// `someRecovered`, none otherwise), goes on with a store that works, and
// the permissions command works on it.
void expectRecovery(const std::function<void(const fs::path&)>& damage, bool someRecovered)
{
    TempFolder folder;
    // Must be in place before the center and the permissions command run: both get just the bundle
    // identifier and find the file through this variable. Declared after the folder, it is undone
    // before the folder goes.
    StateHome home(folder.path);
    // Has to match the path the platform builds from the state home and the bundle identifier;
    // otherwise the damage would hit a file nobody opens. The folders in between do not exist yet
    // and are created when `fill` opens the store.
    auto file = folder.path / "calvento" / "com.example.app" / "notifications.sqlite";
    fill(file);
    damage(file);

    BridgeHarness harness;
    platform::LocalUserNotificationCenter::Dependencies deps;
    deps.queues = &harness.queues;
    deps.mainQueue = harness.mainQueue;
    deps.clock = harness.clock;
    std::vector<std::string> reports;
    deps.report = [&](const std::string& line) { reports.push_back(line); };
    // Due requests fire when the test moves the harness clock, not by real time.
    deps.mode = platform::SchedulerMode::Driven;
    auto center = platform::LocalUserNotificationCenter::openForBundle("com.example.app", std::move(deps));
    ASSERT_EQ(reports.size(), 1u) << "one line says what happened";
    EXPECT_NE(reports[0].find("was damaged"), std::string::npos) << reports[0];
    auto aside = setAside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(reports[0].find(aside[0].string()), std::string::npos) << reports[0];

    std::vector<platform::NotificationRequest> pending;
    // The list arrives through a callback on the harness queues, so `pending` is not meaningful
    // until they have run.
    center->getPendingNotificationRequests([&](auto list) { pending = std::move(list); });
    harness.runUntilIdle();
    if (someRecovered) {
        EXPECT_GT(pending.size(), 0u) << "the readable rows come back: " << reports[0];
        // Fewer rows than were written proves that the damage really cost some; otherwise the test
        // could pass on an intact file.
        EXPECT_LT(pending.size(), size_t(kRows));
        for (auto& request : pending)
            EXPECT_EQ(request.content.title, "Reminder " + request.identifier);
    } else {
        EXPECT_TRUE(pending.empty());
    }

    // The fresh store takes changes and keeps them.
    platform::NotificationRequest added;
    added.identifier = "new";
    added.trigger = platform::TimeIntervalTrigger { 3600, false };
    // The outer optional says whether the completion ran, the inner one whether it brought an
    // error. A completion that was not called therefore cannot pass for success.
    std::optional<std::optional<Error>> outcome;
    center->add(added, [&](auto error) { outcome = error; });
    harness.runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome) << (*outcome)->description;
    // The center lets go of the store before the permissions command opens the same file; running
    // the queues finishes work that is still waiting.
    center.reset();
    harness.runUntilIdle();

    std::ostringstream out, err;
    EXPECT_EQ(platform::runPermissionsCommand({ "com.example.app", "notifications", "grant" }, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "") << "nothing left to repair";
    auto reopened = openWithReports(file);
    EXPECT_TRUE(reopened.reports.empty());
    auto snapshot = reopened.store->load();
    ASSERT_TRUE(snapshot.ok());
    // This is the grant just written by the command, so it holds even where the old grant was lost
    // with the damaged file.
    EXPECT_EQ(snapshot->authorization, AuthorizationStatus::Authorized);
    // The recovered rows plus the one named "new": with nothing recovered, exactly 1.
    EXPECT_EQ(snapshot->pending.size(), pending.size() + 1);
}

TEST(NotificationStoreDamage, ACorruptHeaderIsMovedAsideAndAFreshStoreStarts)
{
    // An SQLite file starts with a header of 100 bytes, so this wipes exactly that. The rows
    // behind it are intact, yet none is expected back, as the file is no longer recognised as a
    // database.
    expectRecovery([](const fs::path& file) { overwrite(file, 0, std::string(100, '\x5a')); }, false);
}

TEST(NotificationStoreDamage, AFileTruncatedToHalfKeepsTheRowsThatCanBeRead)
{
    // The header and the front pages stay, so the rows in them can still be read; those in the cut
    // half are gone.
    expectRecovery([](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, true);
}

TEST(NotificationStoreDamage, SixtyFourKibOfZerosAreMovedAside)
{
    // Takes the header and the start of the schema along with the first rows. The rows after the
    // first 64 KiB are still in the file but are not expected back.
    expectRecovery([](const fs::path& file) { overwrite(file, 0, std::string(64 * 1024, '\0')); }, false);
}

TEST(NotificationStoreDamage, ZerosInTheMiddleKeepTheRowsOnBothSides)
{
    // The mask rounds the middle down to a multiple of 4,096, for example 150,000 to 147,456.
    // Whole blocks are wiped, four of them or 16 KiB, while the header and both ends of the file
    // stay.
    expectRecovery([](const fs::path& file) { overwrite(file, (fs::file_size(file) / 2) & ~size_t(4095), std::string(4096 * 4, '\0')); },
        true);
}

TEST(NotificationStoreDamage, PermissionsCommandRepairsADamagedStoreAndStoresTheDecision)
{
    TempFolder folder;
    StateHome home(folder.path);
    auto file = folder.path / "calvento" / "com.example.app" / "notifications.sqlite";
    fill(file);
    overwrite(file, 0, std::string(64 * 1024, '\0'));
    std::ostringstream out, err;
    // No center has opened the store before, so the command itself has to do the repair. It still
    // succeeds, and the report goes to the error stream.
    EXPECT_EQ(platform::runPermissionsCommand({ "com.example.app", "notifications", "deny" }, out, err), 0) << err.str();
    EXPECT_NE(err.str().find("was damaged"), std::string::npos) << err.str();
    // `fill` stored a grant, so a denial here can come from nothing but the command.
    EXPECT_EQ(openWithReports(file).store->load()->authorization, AuthorizationStatus::Denied);
}

TEST(NotificationStoreDamage, AStoreHeldByAnotherProcessIsNotTakenForDamage)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    fill(file);
    auto other = platform::sqlite::Database::open(file);
    ASSERT_TRUE(other.ok());
    // In WAL mode an exclusive transaction alone still lets other connections read. Exclusive
    // locking mode keeps them out altogether, which makes the opening below fail as busy.
    ASSERT_TRUE(other->execute("PRAGMA locking_mode=EXCLUSIVE").ok());
    ASSERT_TRUE(other->execute("BEGIN EXCLUSIVE").ok());
    auto opened = SqliteUserNotificationStore::open(file);
    EXPECT_FALSE(opened.ok()) << "busy, not damaged";
    EXPECT_TRUE(setAside(file).empty()) << "a sound store stays where it is";
    ASSERT_TRUE(other->execute("COMMIT").ok());
    // Exclusive locking mode keeps its lock after COMMIT. Putting an error in place of the
    // database destroys the connection, and that releases the file.
    other = Error { "sqlite", 0, "closed" };
    auto reopened = openWithReports(file);
    EXPECT_TRUE(reopened.reports.empty());
    EXPECT_EQ(reopened.store->load()->pending.size(), size_t(kRows));
}

// Root writes anywhere, so the read-only folder is tried as "nobody" in a
// child process when the tests run as root.
TEST(NotificationStoreDamage, AReadOnlyFolderIsReadAndChangesAreRefused)
{
    TempFolder folder;
    auto dir = folder.path / "state";
    auto file = dir / "notifications.sqlite";
    fill(file);
    using fs::perms;
    // Others need the execute bit on the outer folder to reach the store at all. The inner folder
    // then loses its write permission, so no file can be created beside the store. All this has to
    // follow `fill`, which needs to write.
    fs::permissions(folder.path, perms::owner_all | perms::group_exec | perms::others_exec);
    fs::permissions(dir, perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
    fs::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
    // Text still in the output buffers would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user has changed, the process no longer has the right to
        // change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        auto opened = openWithReports(file);
        // The child leaves through `_exit` on each path, which runs no destructors. Its copy of
        // the temporary folder would otherwise delete the files the parent still uses. The number
        // is the one thing the parent learns, so each check has its own.
        if (!opened.store)
            _exit(11);
        if (opened.reports.size() != 1 || opened.reports[0].find("read-only") == std::string::npos || !opened.store->readOnly())
            _exit(12);
        auto snapshot = opened.store->load();
        if (!snapshot.ok() || snapshot->pending.size() != size_t(kRows) || snapshot->authorization != AuthorizationStatus::Authorized)
            _exit(13);
        {
            // Through the service: the readable data is there, and what
            // cannot be stored is refused rather than reported as done.
            ServiceRig rig(opened.store);
            if (rig.pendingIds().size() != size_t(kRows))
                _exit(14);
            auto rec = rig.schedule({ notification(90000) });
            if (!rec->finished() || rec->last().code() != std::optional<std::string>("OS-PLUG-LNOT-0010"))
                _exit(15);
            if (rig.pendingIds().size() != size_t(kRows))
                _exit(16);
        }
        if (!setAside(file).empty())
            _exit(17);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Without write permission the folder's content could not be deleted, so it is given back
    // before an ASSERT can end the test.
    fs::permissions(dir, perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the number of the child's check that failed";
}

TEST(NotificationStoreDamage, AFullDiskRejectsTheScheduleAndMemoryMatchesTheDisk)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    // Room for the schema and a few requests, not for 10,000.
    auto opened = openWithReports(file, 64);
    ServiceRig rig(opened.store);
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    // 24 hours ahead, so that the ten seconds the clock moves below do not fire anything.
    auto later = Object { { "at", Date { rig.harness.clock->now().time + 24h } } };
    auto first = rig.schedule({ notification(1, { { "schedule", later } }), notification(2, { { "schedule", later } }) });
    ASSERT_TRUE(first->finished());
    ASSERT_FALSE(first->last().isRejection()) << first->last().message();

    Array many;
    // Identifiers 100 to 10,099 cannot collide with 1 and 2, so a request of this batch that
    // slipped in would show in the lists below.
    for (int i = 0; i < 10'000; ++i)
        many.push_back(notification(100 + i, { { "schedule", later } }));
    // One call for all 10,000. A few of them would fit, but none may be kept: the lists below must
    // still hold just 1 and 2.
    auto rec = rig.schedule(std::move(many));
    ASSERT_TRUE(rec->finished());
    ASSERT_TRUE(rec->last().isRejection()) << "no success for what was not stored";
    EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0010");
    EXPECT_EQ(rec->last().message(), "Unable to schedule the notification.");

    auto expected = std::vector<std::string> { "1", "2" };
    EXPECT_EQ(rig.pendingIds(), expected) << "memory";
    auto listed = rig.harness.callAndRun("LocalNotifications", "getPending");
    ASSERT_TRUE(listed->finished());
    EXPECT_EQ(listed->last().resultObject()->getArray("notifications")->size(), 2u) << "what the page sees";
    // A second connection reads the file itself, so the comparison does not depend on what the
    // running service remembers.
    auto disk = openWithReports(file).store->load();
    ASSERT_TRUE(disk.ok());
    std::vector<std::string> onDisk;
    for (auto& entry : disk->pending)
        onDisk.push_back(entry.request.identifier);
    EXPECT_EQ(onDisk, expected) << "disk";
    EXPECT_TRUE(std::any_of(rig.harness.logLines.begin(), rig.harness.logLines.end(),
        [](auto& line) { return line.find("database or disk is full") != std::string::npos; }));
    // One line for the refused requests, not one each; the count follows
    // with the next line once ten seconds have passed.
    auto refusals = [&] {
        return std::count_if(rig.harness.logLines.begin(), rig.harness.logLines.end(),
            [](auto& line) { return line.starts_with("step: database or disk is full"); });
    };
    EXPECT_EQ(refusals(), 1);
    rig.advance(10s);
    // The call gives the log a reason to go on after the ten seconds. The full-disk line must not
    // appear again; what comes is the count of the lines held back: 10,000 refusals less the one
    // already logged makes 9,999.
    rig.harness.callAndRun("LocalNotifications", "getPending");
    EXPECT_EQ(refusals(), 1);
    EXPECT_TRUE(std::any_of(rig.harness.logLines.begin(), rig.harness.logLines.end(), [](auto& line) {
        return line == "LocalNotifications: a request refused by the notification center \u2026 and 9,999 more in the last 10 s";
    }));

    // Smaller changes still fit and are kept.
    auto small = rig.schedule({ notification(3, { { "schedule", later } }) });
    ASSERT_TRUE(small->finished());
    EXPECT_FALSE(small->last().isRejection());
    EXPECT_EQ(rig.pendingIds(), (std::vector<std::string> { "1", "2", "3" }));
}

TEST(NotificationStoreDamage, AFullDiskWhileFiringKeepsTheRequestPendingAndShowsNothing)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    auto opened = openWithReports(file, 64);
    ServiceRig rig(opened.store);
    rig.notifications.center->setAuthorizationStatus(AuthorizationStatus::Authorized);
    auto rec = rig.schedule({ notification(1, { { "schedule", Object { { "at", Date { rig.harness.clock->now().time + 1min } } } } }) });
    ASSERT_FALSE(rec->last().isRejection());
    // Another connection fills the rest of the file, the delivered list included.
    auto other = platform::sqlite::Database::open(file);
    ASSERT_TRUE(other.ok());
    // SQLite's page limit belongs to the connection, not to the file, so this one needs its own or
    // it would simply grow the file.
    ASSERT_TRUE(other->execute("PRAGMA max_page_count=64").ok());
    ASSERT_TRUE(other->execute("CREATE TABLE filler (x BLOB)").ok());
    // Falling sizes close the gaps that the larger rows leave. For each size the delivered table
    // is filled until an insert fails, since the fired request has to go there, and then the
    // filler table takes what is left. The hex of 500 random bytes is 1,000 characters long.
    for (int size : { 1000, 100, 10 }) {
        for (int n = 0; other->execute(("INSERT INTO delivered VALUES ('filler" + std::to_string(size) + "-" + std::to_string(n)
                                           + "', 0, 0, hex(randomblob(" + std::to_string(size / 2) + ")))").c_str()).ok(); ++n) { }
        while (other->execute(("INSERT INTO filler VALUES (randomblob(" + std::to_string(size) + "))").c_str()).ok()) { }
    }
    // Looks for the one identifier instead of comparing the list, since the delivered table also
    // holds filler rows.
    auto shownOne = [&] {
        auto ids = rig.deliveredIds();
        return std::find(ids.begin(), ids.end(), "1") != ids.end();
    };
    // The request is due after one minute, so the clock passes its date while the move to
    // delivered cannot be stored.
    rig.advance(2min);
    EXPECT_TRUE(rig.notifications.presenter->shown.empty()) << "not shown while it cannot be moved to delivered";
    EXPECT_EQ(rig.pendingIds(), std::vector<std::string> { "1" });
    EXPECT_FALSE(shownOne());
    // Room again: it fires at the next try.
    ASSERT_TRUE(other->execute("DROP TABLE filler").ok());
    ASSERT_TRUE(other->execute("DELETE FROM delivered").ok());
    // The date is long past, and the request still fires, once: a failed attempt leaves it due
    // instead of dropping it.
    rig.advance(1min);
    EXPECT_EQ(rig.notifications.presenter->shown.size(), 1u);
    EXPECT_TRUE(shownOne());
    EXPECT_TRUE(rig.pendingIds().empty());
}

// A store that cannot be read at all is not replaced by an empty one in
// memory: every call of the service is refused with the reason, nobody is
// asked for permission, and the path is left exactly as it was.
TEST(NotificationStoreDamage, AStoreThatCannotBeReadRefusesEveryCall)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Must appear in the error of opening, in the application's report and in the cause of
        // each rejected call.
        const char* reason;
    };
    // Builds a complete, readable store and then raises just its schema number, so nothing but the
    // version can be the ground for the refusal. The connection closes at the end of the lambda,
    // before the bytes are compared.
    auto laterSchema = [](const fs::path& file) {
        fill(file);
        auto db = platform::sqlite::Database::open(file);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->execute("PRAGMA user_version = 7").ok());
    };
    Case cases[] = {
        { "a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }, "is a folder" },
        { "a FIFO", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "is not a regular file" },
        { "a later schema", laterSchema, "was written by a later version (schema 7" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        StateHome home(folder.path);
        auto file = folder.path / "calvento" / "com.example.app" / "notifications.sqlite";
        // Needed here because the FIFO case does not go through `fill`, and `mkfifo` does not
        // create parent folders.
        fs::create_directories(file.parent_path());
        c.make(file);
        auto before = fs::status(file).type();
        std::string bytesBefore;
        // The content is read for a regular file alone: opening a FIFO for reading would wait for
        // a writer that does not come.
        if (before == fs::file_type::regular)
            bytesBefore = (std::ostringstream() << std::ifstream(file, std::ios::binary).rdbuf()).str();

        auto opened = SqliteUserNotificationStore::open(file);
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().description.find(c.reason), std::string::npos) << opened.error().description;
        EXPECT_NE(opened.error().description.find(file.string()), std::string::npos) << opened.error().description;

        // What the application starts with: one line, and a center that
        // refuses rather than pretends.
        {
            BridgeHarness harness;
            platform::LocalUserNotificationCenter::Dependencies deps;
            deps.queues = &harness.queues;
            deps.mainQueue = harness.mainQueue;
            deps.clock = harness.clock;
            std::vector<std::string> reports;
            deps.report = [&](const std::string& line) { reports.push_back(line); };
            deps.mode = platform::SchedulerMode::Driven;
            auto center = platform::LocalUserNotificationCenter::openForBundle("com.example.app", std::move(deps));
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports[0].find("unavailable"), std::string::npos) << reports[0];
            EXPECT_NE(reports[0].find(c.reason), std::string::npos) << reports[0];
            ASSERT_TRUE(center->unavailable());
            std::optional<std::optional<Error>> added;
            center->add({ "1", {}, std::nullopt }, [&](auto error) { added = error; });
            harness.runUntilIdle();
            ASSERT_TRUE(added && *added) << "a change that cannot be stored is refused";
            EXPECT_EQ(center->pendingCount(), 0u);
        }

        // The rig gets a store that carries the error from the opening above, so the reason can be
        // followed from there to what the page sees.
        ServiceRig rig(std::make_shared<platform::UnreadableUserNotificationStore>(opened.error()));
        auto later = Object { { "at", Date { rig.harness.clock->now().time + 1h } } };
        struct Call {
            const char* method;
            Object options;
        };
        // Reading, changing and permission calls are all in the table: an empty list from
        // `getPending` would be as misleading as a success from `schedule`.
        Call calls[] = {
            { "schedule", Object { { "notifications", Array { notification(1, { { "schedule", later } }) } } } },
            { "update", Object { { "notifications", Array { notification(1) } } } },
            { "getPending", {} },
            { "getAll", {} },
            { "getByIds", Object { { "ids", Array { 1 } } } },
            { "getDeliveredNotifications", {} },
            { "cancel", Object { { "notifications", Array { Object { { "id", 1 } } } } } },
            { "cancelAll", {} },
            { "removeAllDeliveredNotifications", {} },
            { "checkPermissions", {} },
            { "requestPermissions", {} },
            { "areEnabled", {} },
            { "registerActionTypes", Object { { "types", Array {} } } },
        };
        for (auto& call : calls) {
            auto rec = rig.harness.callAndRun("LocalNotifications", call.method, call.options);
            ASSERT_TRUE(rec->finished()) << call.method;
            ASSERT_TRUE(rec->last().isRejection()) << call.method;
            // A different code from OS-PLUG-LNOT-0010, which the other tests expect when a store
            // can be read but a change cannot be written.
            EXPECT_EQ(rec->last().code(), "OS-PLUG-LNOT-0014") << call.method;
            EXPECT_EQ(rec->last().message(), "Notifications are unavailable: their store cannot be read.") << call.method;
            // The message is the same for the three cases; what sets them apart travels in the
            // `cause` object.
            auto* cause = rec->last().error->getObject("cause");
            ASSERT_TRUE(cause) << call.method;
            EXPECT_NE(cause->getString("message", "").find(c.reason), std::string::npos) << call.method;
        }
        EXPECT_EQ(rig.notifications.prompt->asks(), 0) << "nobody is asked for what cannot be kept";
        EXPECT_TRUE(rig.pendingIds().empty());

        EXPECT_EQ(fs::status(file).type(), before) << "left as it was";
        if (before == fs::file_type::regular) {
            auto bytesAfter = (std::ostringstream() << std::ifstream(file, std::ios::binary).rdbuf()).str();
            // Compared with == inside EXPECT_TRUE, so a failure does not print two whole binary
            // files.
            EXPECT_TRUE(bytesAfter == bytesBefore) << "a later version's store is not written";
        }
        EXPECT_TRUE(setAside(file).empty());
    }
}

// A full disk at start (no write of any size succeeds, as under a file size
// limit): the store is read as it is, what it holds is shown, and every
// change is refused rather than kept in memory only. In a child process,
// since the limit is the process's.
TEST(NotificationStoreDamage, AFullDiskAtStartShowsTheStoreAndRefusesChanges)
{
    TempFolder folder;
    auto file = folder.path / "notifications.sqlite";
    fill(file);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A write beyond the file size limit raises this signal, which ends the process by
        // default. Ignored, the write fails with an error that the store can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit of one byte. Files that are already larger can still be read. It is
        // set after `fill`, and in the child, so the parent can write again at the end.
        rlimit limit { 1, 1 };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        auto opened = openWithReports(file);
        if (!opened.store || !opened.store->readOnly())
            _exit(11);
        if (opened.reports.size() != 1 || opened.reports[0].find("cannot be written") == std::string::npos)
            _exit(12);
        {
            ServiceRig rig(opened.store);
            // A store that can be read but not written is not "unavailable": the lists and the
            // stored grant are still served, and just the changes are refused.
            if (rig.notifications.center->unavailable())
                _exit(13);
            if (rig.pendingIds().size() != size_t(kRows))
                _exit(14);
            auto permission = rig.harness.callAndRun("LocalNotifications", "checkPermissions");
            if (!permission->finished() || json::serialize(permission->last().result) != R"({"display":"granted"})")
                _exit(15);
            auto later = Object { { "at", Date { rig.harness.clock->now().time + 1h } } };
            auto rec = rig.schedule({ notification(90000, { { "schedule", later } }) });
            if (!rec->finished() || rec->last().code() != std::optional<std::string>("OS-PLUG-LNOT-0010"))
                _exit(16);
            auto cancelled = rig.harness.callAndRun("LocalNotifications", "cancelAll");
            // The call has to finish, and the rows must still be there: they may not vanish from
            // memory while they stay on disk.
            if (!cancelled->finished() || rig.pendingIds().size() != size_t(kRows))
                _exit(17);
            if (rig.notifications.prompt->asks() != 0)
                _exit(18);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the number of the child's check that failed";
    // The parent has no limit, so the same file opens without a report. This shows that the
    // trouble was the child's limit and that the child left the store sound.
    auto reopened = openWithReports(file);
    EXPECT_TRUE(reopened.reports.empty());
    EXPECT_EQ(reopened.store->load()->pending.size(), size_t(kRows)) << "nothing lost, nothing added";
}

} // namespace
} // namespace calvento::testing
