/*
 * Wraps SQLite's C calls so that handles are freed by their owners and failures come back as
 * `Error` values. A `Database` prepares each `Statement`, which is then bound, stepped and reset
 * for its next use. `Transaction` sends its BEGIN, COMMIT and ROLLBACK through
 * `Database::execute`. Connections are opened without SQLite's own mutex, so callers must keep
 * each one to a single thread at a time.
 */
#include "platform/notifications/Sqlite.h"

#include <cstdio>

namespace calvento::platform::sqlite {

namespace {

// Reads the connection's latest error, so it must run before another call on `db` replaces it. A
// null handle means SQLite had no memory even for the connection.
Error sqliteError(sqlite3* db, std::string_view what)
{
    return Error { "sqlite", db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM,
        std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory") };
}

} // namespace

Statement& Statement::bind(int index, int64_t value)
{
    sqlite3_bind_int64(m_statement.get(), index, value);
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_statement.get(), index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
    sqlite3_bind_text64(m_statement.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bindNull(int index)
{
    sqlite3_bind_null(m_statement.get(), index);
    return *this;
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return sqliteError(m_db, "step");
}

Result<void> Statement::run()
{
    auto stepped = step();
    // Resets after a failure too; `step` has already copied the error message by then.
    reset();
    if (!stepped.ok())
        return std::move(stepped).error();
    return {};
}

void Statement::reset()
{
    sqlite3_reset(m_statement.get());
    // `sqlite3_reset` keeps the bindings. Clearing them makes a parameter left unbound next time
    // NULL instead of its previous value.
    sqlite3_clear_bindings(m_statement.get());
}

// The view points into SQLite's memory and ends with the next step or reset. NULL and empty text
// both come back empty; `isNull` tells them apart.
std::string_view Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    if (!p)
        return {};
    return { p, size_t(sqlite3_column_bytes(m_statement.get(), column)) };
}

Result<Database> Database::open(const std::filesystem::path& file, OpenMode mode)
{
    sqlite3* raw = nullptr;
    int rc;
    if (mode == OpenMode::Immutable) {
        // Only the URI form takes the flag; the path goes in percent-encoded.
        std::string uri = "file:";
        for (unsigned char c : file.string()) {
            // '?' and '#' would end the path and '%' would start an escape. A '?' becomes "%3F",
            // and the UTF-8 bytes of "é" become "%C3%A9"; `unsigned char` keeps such bytes at two
            // digits.
            if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                uri += hex;
            } else {
                uri += char(c);
            }
        }
        uri += "?immutable=1";
        rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    } else {
        int flags = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    Database db;
    // SQLite usually hands back a handle even when opening fails, so it gets its owner before `rc`
    // is checked. The error text is read while that handle is still open.
    db.m_db.reset(raw);
    if (rc != SQLITE_OK)
        return sqliteError(raw, "open " + file.string());
    // Waits up to five seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

Result<void> Database::quickCheck()
{
    sqlite3_stmt* raw = nullptr;
    // The argument 1 stops the check at the first problem; a sound file yields the single row
    // "ok".
    if (sqlite3_prepare_v2(m_db.get(), "PRAGMA quick_check(1)", -1, &raw, nullptr) != SQLITE_OK)
        return sqliteError(m_db.get(), "check");
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
    int rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW)
        return sqliteError(m_db.get(), "check");
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    std::string verdict = text ? text : "";
    if (verdict != "ok")
        return Error { "sqlite", SQLITE_CORRUPT, "check: " + verdict };
    return {};
}

Result<void> Database::execute(const char* sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // Copied before `sqlite3_free`, which releases the message SQLite allocated.
        std::string text = message ? message : sqlite3_errmsg(m_db.get());
        sqlite3_free(message);
        return Error { "sqlite", rc, std::move(text) };
    }
    return {};
}

Result<Statement> Database::prepare(const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused.
    if (sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
        return sqliteError(m_db.get(), "prepare");
    return Statement(m_db.get(), raw);
}

Result<Transaction> Transaction::begin(Database& db)
{
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at a write
    // halfway through.
    CALVENTO_TRY_VOID(db.execute("BEGIN IMMEDIATE"));
    return Transaction(&db);
}

Transaction::~Transaction()
{
    // Null after a successful commit or a move, so only the last holder of an open transaction
    // rolls back.
    if (m_db)
        (void)m_db->execute("ROLLBACK");
}

Result<void> Transaction::commit()
{
    CALVENTO_TRY_VOID(m_db->execute("COMMIT"));
    // Cleared only once COMMIT has succeeded; after a failed one the destructor still rolls back.
    // Call it once, as the pointer is gone afterwards.
    m_db = nullptr;
    return {};
}

} // namespace calvento::platform::sqlite
