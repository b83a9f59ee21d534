/*
 * Keeps an application's notification state in one SQLite file, so that it outlives the process.
 * open() examines the path and the stored schema number first, then chooses between a writable
 * store, a read-only one and one rebuilt from a damaged file. After that, load() reads all the
 * tables into one snapshot, and apply() writes a list of changes as a single transaction through
 * statements that prepareStatements() has compiled beforehand. Both take the same mutex, because
 * the connection, the compiled statements and the encoding buffer are shared. Requests and
 * categories are stored as encoded text, with a position column that keeps their order.
 */
#include "platform/notifications/SqliteUserNotificationStore.h"

#include "platform/XdgDirectories.h"
#include "platform/notifications/SplitWork.h"
#include "platform/notifications/UserNotificationCodec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace calvento::platform {

namespace {

// Run on each writable open, so every statement has to do no harm to a store that already has its
// tables. The number set at the end is what storedVersion() reads back and open() compares with
// kSchemaVersion; a number above that constant would make the next open refuse the store. The
// column lists are repeated in salvage() and have to change together with these.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS pending (
  identifier TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,
  next_fire_ns INTEGER,
  request TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS delivered (
  identifier TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,
  delivered_ns INTEGER NOT NULL,
  request TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS categories (
  position INTEGER PRIMARY KEY NOT NULL,
  category TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY NOT NULL,
  value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS unpresented (
  identifier TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS answers (
  position INTEGER PRIMARY KEY NOT NULL,
  action TEXT NOT NULL,
  user_text TEXT,
  delivered_ns INTEGER NOT NULL,
  request TEXT NOT NULL);
PRAGMA user_version = 1;
)sql";

// These three names are the keys of the settings rows, written by applyOne() and matched by
// load(). Renaming one leaves the old row unread in existing stores, and its value falls back to
// the snapshot's default.
constexpr std::string_view kAuthorizationKey = "authorization";
constexpr std::string_view kCenterSettingKey = "center-setting";
constexpr std::string_view kBadgeKey = "badge";

// Stored times are whole nanoseconds since the epoch of the Date clock: 1.5 s after it is
// 1500000000.
int64_t toNanos(Date d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d.time.time_since_epoch()).count(); }
Date fromNanos(int64_t n)
{
    // The cast truncates when the clock ticks more coarsely than a nanosecond: with a microsecond
    // tick, 1500 ns comes back as 1 µs.
    return Date { Date::Clock::time_point(std::chrono::duration_cast<Date::Clock::duration>(std::chrono::nanoseconds(n))) };
}

// The name becomes a single folder in the store's path, so it must not contain a separator or be
// one of the two special folder names. "notes-2.app" passes; "a/b", ".." and any name with a
// non-ASCII byte do not. 255 bytes is the usual limit for one path component on Linux.
bool isPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    return true;
}

} // namespace

Result<std::filesystem::path> SqliteUserNotificationStore::defaultRoot()
{
    if (auto state = xdgBaseDirectory(XdgBaseDirectory::State))
        return *state / "calvento";
    return Error { "notification-store", 0, "Neither XDG_STATE_HOME nor HOME is set" };
}

Result<std::filesystem::path> SqliteUserNotificationStore::defaultPath(const std::string& bundleIdentifier)
{
    // Checked before the path is put together, so an identifier holding a slash cannot lead out of
    // the root folder.
    if (!isPlainName(bundleIdentifier))
        return Error { "notification-store", 0, "Not a usable bundle identifier: \"" + bundleIdentifier + "\"" };
    return CALVENTO_TRY(defaultRoot()) / bundleIdentifier / kFileName;
}

namespace {

Result<void> prepareSchema(sqlite::Database& db, int64_t maxPages)
{
    // WAL: a crash leaves the last committed transaction; NORMAL sync is
    // safe against process crashes, which is what a store of reminders needs.
    CALVENTO_TRY_VOID(db.execute("PRAGMA journal_mode=WAL"));
    // Unlike the WAL mode, which is recorded in the database file, this setting and the page limit
    // below belong to the connection and have to be made again on each open.
    CALVENTO_TRY_VOID(db.execute("PRAGMA synchronous=NORMAL"));
    // Zero or less leaves SQLite's own limit in force. The limit is set before the tables are
    // created, so their pages count against it too, and a limit that is too small already fails
    // here as a full database.
    if (maxPages > 0)
        CALVENTO_TRY_VOID(db.execute(("PRAGMA max_page_count=" + std::to_string(maxPages)).c_str()));
    return db.execute(kSchema);
}

// Only what SQLite calls damage moves a store aside; a store that another
// process holds locked, or that a full disk keeps from being prepared, is
// left where it is.
bool isDamage(const Error& error)
{
    // SQLite's extended codes keep the primary code in the low byte: 267 is 11 + 256, and the mask
    // brings it back to 11, SQLITE_CORRUPT. The domain is compared as well, since an errno value
    // could have the same number.
    auto primary = int(error.code & 0xff);
    return error.domain == "sqlite" && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

// SQLite would fail on a folder and block reading a FIFO: anything but a
// regular file (or a link to one) is refused before it is opened.
Result<void> regularOrMissing(const std::filesystem::path& file)
{
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    // A missing file may come with both an error code and the type not_found, so the type decides:
    // a missing store is no error here, because open() may go on to create it.
    if (ec && status.type() != std::filesystem::file_type::not_found)
        return Error { "posix", ec.value(), "cannot examine " + file.string() + ": " + ec.message() };
    switch (status.type()) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::regular: return {};
    case std::filesystem::file_type::directory:
        return Error { "posix", EISDIR, file.string() + " is a folder, not a notification store" };
    default: return Error { "posix", EINVAL, file.string() + " is not a regular file, so not a notification store" };
    }
}

// Opens an existing store only for reading; without write access the WAL's
// shared memory may not be creatable, and the file is then read as it is.
Result<sqlite::Database> openForReading(const std::filesystem::path& file)
{
    auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly);
    // SQLite puts off most of its work until the first read, so a missing shared-memory file may
    // show up only in the check and not in the open. Hence a failure of either one leads to the
    // second mode.
    if (!db.ok() || !db->quickCheck().ok())
        db = sqlite::Database::open(file, sqlite::OpenMode::Immutable);
    if (!db.ok())
        return std::move(db).error();
    // This check covers whichever mode was kept. Damage is only reported here, since rebuilding
    // needs write access.
    if (auto checked = db->quickCheck(); !checked.ok())
        return Error { "sqlite", checked.error().code, file.string() + " is damaged and cannot be repaired here: " + checked.error().description };
    return db;
}

// The schema version of an existing store, read without changing it; none
// when it cannot be read (the open that follows says why).
std::optional<int64_t> storedVersion(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return std::nullopt;
    // Both modes are tried for the same reason as in openForReading(), and the first that yields a
    // row wins. A database in which no number was ever set gives 0, which is different from none.
    for (auto mode : { sqlite::OpenMode::ReadOnly, sqlite::OpenMode::Immutable }) {
        auto db = sqlite::Database::open(file, mode);
        if (!db.ok())
            continue;
        auto version = db->prepare("PRAGMA user_version");
        if (!version.ok())
            continue;
        if (auto row = version->step(); row.ok() && *row)
            return version->int64(0);
    }
    return std::nullopt;
}

// Another connection holds the store: it is being written, so it is not
// read around the lock either.
bool isBusy(const Error& error)
{
    // The mask matters here too: SQLITE_BUSY_SNAPSHOT is 517, that is 5 + 2 * 256, and becomes 5,
    // SQLITE_BUSY.
    auto primary = int(error.code & 0xff);
    return error.domain == "sqlite" && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

// The folder counts as well as the file, because SQLite creates the -wal and -shm files beside the
// database: a writable file in a read-only folder gives false. A file that does not exist yet
// gives true when its folder can be written. A bare file name is looked up in the current folder.
bool writable(const std::filesystem::path& file)
{
    auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (access(folder.c_str(), W_OK) != 0)
        return false;
    return access(file.c_str(), F_OK) != 0 || access(file.c_str(), W_OK) == 0;
}

// The stamp has 16 characters, which fit the buffer with their terminator, and stamps sort by name
// in the order of time. Its resolution is one second, so it is not unique by itself.
std::string utcStamp()
{
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Moves the file and its WAL companions aside under one new name; the WAL
// keeps its pairing, so what it holds can still be read from there.
Result<std::filesystem::path> moveAside(const std::filesystem::path& file)
{
    auto base = file.string() + ".corrupt-" + utcStamp();
    std::filesystem::path aside = base;
    std::error_code ec;
    // rename() silently replaces an existing file, so a second damaged store within the same
    // second has to get another name: the stamp alone first, then with "-1", "-2" and so on.
    for (int n = 1; std::filesystem::exists(aside, ec); ++n)
        aside = base + "-" + std::to_string(n);
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return Error { "posix", errno, "cannot move " + file.string() + " aside: " + std::strerror(errno) };
    // SQLite looks for a WAL under the database's own name, so one left at the old name would be
    // found by the fresh database that open() creates there. Either companion may be absent, which
    // is why the results are not looked at.
    for (auto suffix : { "-wal", "-shm" })
        std::rename((file.string() + suffix).c_str(), (aside.string() + suffix).c_str());
    return aside;
}

struct Salvage {
    const char* table;
    const char* columns;
    // Must equal the number of names in columns: it sets how many placeholders the insert gets and
    // how many values are read from each row.
    int count;
    // Counts the rows that really arrived in the new table, for the report.
    int64_t rows { 0 };
};

// Copies every row that can still be read, one by one: forwards until the
// first unreadable page, then backwards from the end down to it, so rows on
// both sides of one damaged region come back. A row that is read but cannot
// be decoded is left for load() to skip.
void salvageTable(sqlite::Database& from, sqlite::Database& to, Salvage& table)
{
    // For a count of 4 this gives "?1, ?2, ?3, ?4".
    std::string placeholders;
    for (int i = 1; i <= table.count; ++i)
        placeholders += (i > 1 ? ", ?" : "?") + std::to_string(i);
    // OR IGNORE passes over a row whose key is already there or that lacks a required value, so
    // one bad row does not end the copying.
    auto insert = to.prepare(("INSERT OR IGNORE INTO " + std::string(table.table) + " (" + table.columns + ") VALUES (" + placeholders + ")").c_str());
    if (!insert.ok())
        return;
    // Starts at the lowest value so that, when the forward pass reads nothing at all, the backward
    // pass still covers the whole table.
    int64_t lastForward = INT64_MIN;
    auto copy = [&](const std::string& sql, int64_t bound, bool forward) {
        auto select = from.prepare(sql.c_str());
        if (!select.ok())
            return;
        select->bind(1, bound);
        for (;;) {
            auto row = select->step();
            // The end of the rows and a read error both end the pass; stopping at the error is
            // what marks the near edge of the damaged region.
            if (!row.ok() || !*row)
                return;
            int64_t rowid = select->int64(0);
            if (forward)
                lastForward = rowid;
            // Column 0 of the select is the rowid, so the table's own columns start at 1. Insert
            // parameters also count from 1, which is why c + 1 serves for both.
            for (int c = 0; c < table.count; ++c) {
                if (select->isNull(c + 1))
                    insert->bindNull(c + 1);
                else if (select->isInteger(c + 1))
                    insert->bind(c + 1, select->int64(c + 1));
                else
                    insert->bind(c + 1, select->text(c + 1));
            }
            // An ignored insert succeeds but changes no row, so success alone would count too
            // many. A failed insert does not stop the pass either.
            if (auto done = insert->run(); done.ok() && sqlite3_changes(to.handle()) > 0)
                ++table.rows;
        }
    };
    std::string select = "SELECT rowid, " + std::string(table.columns) + " FROM " + table.table;
    copy(select + " WHERE rowid > ?1 ORDER BY rowid", INT64_MIN, true);
    // With rowids 1 to 100 and 41 to 60 unreadable, the first pass copies 1 to 40 and leaves
    // lastForward at 40; this one copies 100 down to 61 and stops at the damage. In a table read
    // to its end, lastForward is already the last rowid and nothing is selected.
    copy(select + " WHERE rowid > ?1 ORDER BY rowid DESC", lastForward, false);
}

std::string salvage(const std::filesystem::path& aside, sqlite::Database& fresh)
{
    Salvage tables[] = {
        { "pending", "identifier, position, next_fire_ns, request", 4 },
        { "delivered", "identifier, position, delivered_ns, request", 4 },
        { "categories", "position, category", 2 },
        { "settings", "key, value", 2 },
        { "unpresented", "identifier, position", 2 },
        { "answers", "position, action, user_text, delivered_ns, request", 5 },
    };
    auto damaged = sqlite::Database::open(aside, sqlite::OpenMode::ReadOnly);
    // Reads a file shorter than its header says instead of refusing it whole.
    if (damaged.ok() && damaged->execute("PRAGMA writable_schema=ON").ok()) {
        // One transaction spans all six tables, so the copied rows reach the new store in one
        // commit instead of one for each row.
        auto transaction = sqlite::Transaction::begin(fresh);
        if (transaction.ok()) {
            for (auto& table : tables)
                salvageTable(*damaged, fresh, table);
            (void)transaction->commit();
        }
    }
    // Every table is named even when nothing came back, as in "12 pending, 0 delivered, ...", so
    // the report also shows what was lost.
    std::string counts;
    for (auto& table : tables)
        counts += (counts.empty() ? "" : ", ") + std::to_string(table.rows) + " " + table.table;
    return counts;
}

} // namespace

// Failures are sorted by what may be done to the file. A store in use is an error, one that cannot
// be written is opened for reading, and only a damaged one is moved and rebuilt. The order of the
// tests matters, because each later step touches the file more than the one before.
Result<std::shared_ptr<SqliteUserNotificationStore>> SqliteUserNotificationStore::open(const std::filesystem::path& file, Options options)
{
    auto report = [&](const std::string& line) {
        if (options.report)
            options.report(line);
    };
    std::error_code ec;
    // A failure is not reported here: if the folder is missing afterwards, writable() says no and
    // the open ends with an error.
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    CALVENTO_TRY_VOID(regularOrMissing(file));
    // A later version's store may mean something else by the same rows:
    // it is neither read nor written, not even its version number.
    if (auto version = storedVersion(file); version && *version > kSchemaVersion)
        return Error { "notification-store", SQLITE_READONLY,
            file.string() + " was written by a later version (schema " + std::to_string(*version) + ", this one knows "
                + std::to_string(kSchemaVersion) + ") and is left untouched" };

    // What can be read is kept and shown; every change is then refused.
    auto readOnly = [&](const std::string& why) -> Result<std::shared_ptr<SqliteUserNotificationStore>> {
        auto db = CALVENTO_TRY(openForReading(file));
        auto store = std::shared_ptr<SqliteUserNotificationStore>(new SqliteUserNotificationStore(file, std::move(db)));
        store->m_readOnly = true;
        // No schema is created on this path, so the tables must already exist: compiling the
        // statements fails on a store that lacks one of them.
        CALVENTO_TRY_VOID(store->prepareStatements());
        report("Notification store " + file.string() + " " + why + ": its notifications are shown, changes to them are refused");
        return store;
    };

    if (!writable(file)) {
        if (!std::filesystem::exists(file, ec))
            return Error { "sqlite", SQLITE_READONLY, "cannot create " + file.string() + ": the folder is read-only" };
        return readOnly("is read-only");
    }

    auto db = sqlite::Database::open(file);
    // Holds the first failure of opening, checking or preparing, and the branches below go by it.
    // The check comes before prepareSchema() so that nothing is written into a file found to be
    // damaged.
    Result<void> sound = db.ok() ? db->quickCheck() : Result<void>(db.error());
    if (sound.ok())
        sound = prepareSchema(*db, options.maxPages);
    // Comes before the other branches, since the next one would otherwise take a busy store for
    // one that cannot be written and open it read-only.
    if (!sound.ok() && isBusy(sound.error()))
        return std::move(sound).error();
    // Assigning an error to db destroys the connection it held, so the file is closed before
    // readOnly() opens it again. The error itself is never looked at.
    if (!sound.ok() && !isDamage(sound.error())) {
        // Full, no access: the file may be sound, it stays as it is.
        db = Error { "sqlite", SQLITE_MISUSE, "closed" };
        if (!std::filesystem::exists(file, ec))
            return Error { sound.error().domain, sound.error().code, "cannot create " + file.string() + ": " + sound.error().description };
        auto store = readOnly("cannot be written (" + sound.error().description + ")");
        // When reading fails as well, the caller gets the reason writing failed, which came first,
        // and not the one from the second attempt.
        if (!store.ok())
            return Error { sound.error().domain, sound.error().code, "cannot open " + file.string() + ": " + sound.error().description };
        return store;
    }
    if (!sound.ok()) {
        db = Error { "sqlite", SQLITE_MISUSE, "closed" }; // the damaged file is closed before it moves
        // If the move fails, the open ends here and no new database is created over the damaged
        // file.
        auto aside = CALVENTO_TRY(moveAside(file));
        db = sqlite::Database::open(file);
        if (!db.ok())
            return std::move(db).error();
        CALVENTO_TRY_VOID(prepareSchema(*db, options.maxPages));
        // The tables have to exist before rows can be copied into them, so this follows
        // prepareSchema().
        auto recovered = salvage(aside, *db);
        report("Notification store " + file.string() + " was damaged (" + sound.error().description + "): moved to " + aside.string()
            + ", recovered " + recovered + ", going on with the recovered store");
    }
    auto store = std::shared_ptr<SqliteUserNotificationStore>(new SqliteUserNotificationStore(file, std::move(*db)));
    CALVENTO_TRY_VOID(store->prepareStatements());
    return store;
}

// The statements are compiled once and then bound again for every change. The parameter numbers in
// the SQL are the indexes that applyOne() binds, so both have to change together.
Result<void> SqliteUserNotificationStore::prepareStatements()
{
    m_putPending = CALVENTO_TRY(m_db.prepare(
        "INSERT OR REPLACE INTO pending (identifier, position, next_fire_ns, request) VALUES (?1, ?2, ?3, ?4)"));
    m_removePending = CALVENTO_TRY(m_db.prepare("DELETE FROM pending WHERE identifier = ?1"));
    m_putDelivered = CALVENTO_TRY(m_db.prepare(
        "INSERT OR REPLACE INTO delivered (identifier, position, delivered_ns, request) VALUES (?1, ?2, ?3, ?4)"));
    m_removeDelivered = CALVENTO_TRY(m_db.prepare("DELETE FROM delivered WHERE identifier = ?1"));
    m_putCategory = CALVENTO_TRY(m_db.prepare("INSERT INTO categories (position, category) VALUES (?1, ?2)"));
    m_putSetting = CALVENTO_TRY(m_db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)"));
    m_putUnpresented = CALVENTO_TRY(m_db.prepare("INSERT OR REPLACE INTO unpresented (identifier, position) VALUES (?1, ?2)"));
    m_removeUnpresented = CALVENTO_TRY(m_db.prepare("DELETE FROM unpresented WHERE identifier = ?1"));
    // The position must match too, so a late confirmation cannot clear a newer delivery. If "a" is
    // delivered at position 7 and again at 9, a confirmation for 7 deletes nothing and the row for
    // 9 stays.
    m_presented = CALVENTO_TRY(m_db.prepare("DELETE FROM unpresented WHERE identifier = ?1 AND position = ?2"));
    m_putAnswer = CALVENTO_TRY(m_db.prepare(
        "INSERT OR REPLACE INTO answers (position, action, user_text, delivered_ns, request) VALUES (?1, ?2, ?3, ?4, ?5)"));
    m_removeAnswer = CALVENTO_TRY(m_db.prepare("DELETE FROM answers WHERE position = ?1"));
    return {};
}

Result<UserNotificationSnapshot> SqliteUserNotificationStore::load()
{
    std::lock_guard lock(m_mutex);
    UserNotificationSnapshot snapshot;
    // A row that cannot be read back is skipped rather than losing the rest.
    auto pending = CALVENTO_TRY(m_db.prepare("SELECT position, next_fire_ns, request FROM pending ORDER BY position"));
    // A row that cannot be decoded is passed over, but an error from step() itself ends the whole
    // load, so a snapshot cut short by a read error is never returned.
    while (CALVENTO_TRY(pending.step())) {
        auto request = decodeNotificationRequest(pending.text(2));
        if (!request.ok())
            continue;
        StoredPendingRequest entry { std::move(request).value(), std::nullopt, uint64_t(pending.int64(0)) };
        // NULL means that no next fire time was stored, which differs from a stored 0, the clock's
        // epoch.
        if (!pending.isNull(1))
            entry.nextFire = fromNanos(pending.int64(1));
        snapshot.pending.push_back(std::move(entry));
    }
    // The last column is 1 when no matching row exists in unpresented, that is, when the
    // notification has been shown. The join compares positions as well: a delivery at 9 with a
    // leftover row for 7 counts as shown.
    auto delivered = CALVENTO_TRY(m_db.prepare("SELECT d.position, d.delivered_ns, d.request, u.position IS NULL FROM delivered d"
                                               " LEFT JOIN unpresented u ON u.identifier = d.identifier AND u.position = d.position"
                                               " ORDER BY d.position"));
    while (CALVENTO_TRY(delivered.step())) {
        auto request = decodeNotificationRequest(delivered.text(2));
        if (!request.ok())
            continue;
        snapshot.delivered.push_back({ { std::move(request).value(), fromNanos(delivered.int64(1)) }, uint64_t(delivered.int64(0)),
            delivered.int64(3) != 0 });
    }
    auto answers = CALVENTO_TRY(m_db.prepare("SELECT position, action, user_text, delivered_ns, request FROM answers ORDER BY position"));
    while (CALVENTO_TRY(answers.step())) {
        auto request = decodeNotificationRequest(answers.text(4));
        if (!request.ok())
            continue;
        // The action is copied into a string because SQLite's column text is valid only until the
        // next step.
        StoredAnswer answer { { { std::move(request).value(), fromNanos(answers.int64(3)) }, std::string(answers.text(1)), std::nullopt },
            uint64_t(answers.int64(0)) };
        // NULL stands for an answer without text; an empty text stays an empty text.
        if (!answers.isNull(2))
            answer.response.userText = std::string(answers.text(2));
        snapshot.answers.push_back(std::move(answer));
    }
    auto categories = CALVENTO_TRY(m_db.prepare("SELECT category FROM categories ORDER BY position"));
    while (CALVENTO_TRY(categories.step()))
        if (auto category = decodeNotificationCategory(categories.text(0)); category.ok())
            snapshot.categories.push_back(std::move(category).value());
    auto settings = CALVENTO_TRY(m_db.prepare("SELECT key, value FROM settings"));
    while (CALVENTO_TRY(settings.step())) {
        auto key = settings.text(0);
        auto value = settings.int64(1);
        // The range is checked before the cast, so a number outside the enumeration never becomes
        // a status. Such a value, like an unknown key, leaves the snapshot's default. The bound
        // has to grow with the enumeration.
        if (key == kAuthorizationKey && value >= 0 && value <= 4)
            snapshot.authorization = AuthorizationStatus(value);
        else if (key == kCenterSettingKey && value >= 0 && value <= 2)
            snapshot.centerSetting = NotificationSetting(value);
        else if (key == kBadgeKey)
            snapshot.badge = value;
    }
    return snapshot;
}

namespace {

// The text of each pending request that a large batch puts, by the
// change's index (empty for other changes), encoded on a few threads
// before the transaction: encoding 10,000 requests one after another took
// about a tenth of their write. The requests are immutable and shared, so
// the threads only read them.
struct EncodedAhead {
    std::vector<TextPart> parts;
    std::vector<std::string_view> texts; // into the parts
};

EncodedAhead encodeAhead(const std::vector<UserNotificationStoreChange>& changes)
{
    EncodedAhead encoded;
    // Empty texts tell apply() that nothing was encoded ahead, and applyOne() then encodes each
    // request itself.
    if (changes.size() < kSplitWorkFrom)
        return encoded;
    // Sized in full before the threads start: each one writes only the entries of its own items,
    // so no lock is needed and the vector never grows under them. Changes of other kinds keep
    // offset and length 0.
    std::vector<std::pair<size_t, size_t>> spans(changes.size()); // offset and length in the part's text
    encoded.parts = writeInParts(changes.size(), kSplitWorkFrom, [&](size_t i, std::string& out) {
        if (auto* c = std::get_if<StoreChange::PutPending>(&changes[i])) {
            // The items of a part share one buffer, so each has to note where it starts: requests
            // of 120 and 80 bytes get the spans {0, 120} and {120, 80}.
            size_t from = out.size();
            appendNotificationRequestTo(out, *c->request);
            spans[i] = { from, out.size() - from };
        }
    });
    // Views only now that the parts are in place: a short string would not
    // keep its characters through a move.
    encoded.texts.resize(changes.size());
    for (size_t p = 0; p < encoded.parts.size(); ++p) {
        // A part ends where the next begins, and the last one at the end of the list. With parts
        // starting at 0, 1000 and 2000 out of 3000 changes, the middle one covers 1000 to 1999.
        size_t end = p + 1 < encoded.parts.size() ? encoded.parts[p + 1].begin : changes.size();
        std::string_view text = encoded.parts[p].text;
        for (size_t i = encoded.parts[p].begin; i < end; ++i)
            encoded.texts[i] = text.substr(spans[i].first, spans[i].second);
    }
    // Moving the vector of parts leaves its strings where they are, so the views stay valid; in a
    // copy they would still point into the source.
    return encoded;
}

} // namespace

// Runs inside the transaction and under the lock that apply() holds, since it uses the shared
// statements and m_buffer. A change may take several statements, and only that transaction keeps
// them together.
Result<void> SqliteUserNotificationStore::applyOne(const UserNotificationStoreChange& change, std::string_view encoded)
{
    using namespace StoreChange;
    if (auto* c = std::get_if<PutPending>(&change)) {
        m_putPending.bind(1, std::string_view(c->request->identifier)).bind(2, int64_t(c->position));
        if (c->nextFire)
            m_putPending.bind(3, toNanos(*c->nextFire));
        else
            m_putPending.bindNull(3);
        if (!encoded.empty())
            return m_putPending.bind(4, encoded).run();
        encodeNotificationRequestTo(m_buffer, *c->request);
        return m_putPending.bind(4, std::string_view(m_buffer)).run();
    }
    if (auto* c = std::get_if<RemovePending>(&change)) {
        // An identifier without a row deletes nothing and is no error, so removing twice does no
        // harm.
        for (auto& id : c->identifiers)
            CALVENTO_TRY_VOID(m_removePending.bind(1, std::string_view(id)).run());
        return {};
    }
    if (std::holds_alternative<RemoveAllPending>(change))
        return m_db.execute("DELETE FROM pending");
    if (auto* c = std::get_if<PutDelivered>(&change)) {
        // Fired and shown are one transaction apart: the row in unpresented
        // is what the next owner shows when the firer went away in between.
        if (c->presented)
            CALVENTO_TRY_VOID(m_removeUnpresented.bind(1, std::string_view(c->request->identifier)).run());
        else
            CALVENTO_TRY_VOID(m_putUnpresented.bind(1, std::string_view(c->request->identifier)).bind(2, int64_t(c->position)).run());
        encodeNotificationRequestTo(m_buffer, *c->request);
        return m_putDelivered.bind(1, std::string_view(c->request->identifier))
            .bind(2, int64_t(c->position))
            .bind(3, toNanos(c->date))
            .bind(4, std::string_view(m_buffer))
            .run();
    }
    if (auto* c = std::get_if<RemoveDelivered>(&change)) {
        // Both tables are cleared for each identifier; a leftover row in unpresented would no
        // longer belong to any delivery.
        for (auto& id : c->identifiers) {
            CALVENTO_TRY_VOID(m_removeDelivered.bind(1, std::string_view(id)).run());
            CALVENTO_TRY_VOID(m_removeUnpresented.bind(1, std::string_view(id)).run());
        }
        return {};
    }
    if (std::holds_alternative<RemoveAllDelivered>(change)) {
        CALVENTO_TRY_VOID(m_db.execute("DELETE FROM unpresented"));
        return m_db.execute("DELETE FROM delivered");
    }
    if (auto* c = std::get_if<Presented>(&change))
        return m_presented.bind(1, std::string_view(c->identifier)).bind(2, int64_t(c->position)).run();
    if (auto* c = std::get_if<PutAnswer>(&change)) {
        auto& response = c->response;
        encodeNotificationRequestTo(m_buffer, response.notification.request);
        m_putAnswer.bind(1, int64_t(c->position)).bind(2, std::string_view(response.actionIdentifier));
        if (response.userText)
            m_putAnswer.bind(3, std::string_view(*response.userText));
        else
            m_putAnswer.bindNull(3);
        return m_putAnswer.bind(4, toNanos(response.notification.date)).bind(5, std::string_view(m_buffer)).run();
    }
    if (auto* c = std::get_if<RemoveAnswer>(&change))
        return m_removeAnswer.bind(1, int64_t(c->position)).run();
    if (auto* c = std::get_if<SetCategories>(&change)) {
        // The new list replaces the old one whole. The insert has no OR REPLACE, so the positions
        // counted from 0 would collide with old rows if these were not deleted first.
        CALVENTO_TRY_VOID(m_db.execute("DELETE FROM categories"));
        int64_t position = 0;
        for (auto& category : c->categories)
            CALVENTO_TRY_VOID(m_putCategory.bind(1, position++).bind(2, std::string_view(encodeNotificationCategory(category))).run());
        return {};
    }
    // The enumerator's number is what gets stored, so renumbering the enumeration would change the
    // meaning of existing rows.
    if (auto* c = std::get_if<SetAuthorization>(&change))
        return m_putSetting.bind(1, kAuthorizationKey).bind(2, int64_t(c->status)).run();
    if (auto* c = std::get_if<SetCenterSetting>(&change))
        return m_putSetting.bind(1, kCenterSettingKey).bind(2, int64_t(c->setting)).run();
    if (auto* c = std::get_if<SetBadge>(&change))
        return m_putSetting.bind(1, kBadgeKey).bind(2, c->count).run();
    return {};
}

Result<void> SqliteUserNotificationStore::apply(const std::vector<UserNotificationStoreChange>& changes)
{
    std::lock_guard lock(m_mutex);
    // Encoding comes before the transaction begins, so the database's write lock is not held while
    // the threads work.
    auto encoded = encodeAhead(changes);
    auto transaction = CALVENTO_TRY(sqlite::Transaction::begin(m_db));
    // Changes take effect in list order: removing an identifier and then putting it leaves the new
    // row. The first error returns from here, and the transaction's destructor rolls back what was
    // already written, still under the mutex because the lock was declared earlier.
    for (size_t i = 0; i < changes.size(); ++i)
        CALVENTO_TRY_VOID(applyOne(changes[i], encoded.texts.empty() ? std::string_view() : encoded.texts[i]));
    return transaction.commit();
}

} // namespace calvento::platform
