#include "platform/notifications/Sqlite.h"

namespace calvento::platform::sqlite {

namespace {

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
    reset();
    if (!stepped.ok())
        return std::move(stepped).error();
    return {};
}

void Statement::reset()
{
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

std::string_view Statement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    if (!p)
        return {};
    return { p, size_t(sqlite3_column_bytes(m_statement.get(), column)) };
}

Result<Database> Database::open(const std::filesystem::path& file)
{
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db;
    db.m_db.reset(raw);
    if (rc != SQLITE_OK)
        return sqliteError(raw, "open " + file.string());
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

Result<void> Database::execute(const char* sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(m_db.get());
        sqlite3_free(message);
        return Error { "sqlite", rc, std::move(text) };
    }
    return {};
}

Result<Statement> Database::prepare(const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
        return sqliteError(m_db.get(), "prepare");
    return Statement(m_db.get(), raw);
}

Result<Transaction> Transaction::begin(Database& db)
{
    CALVENTO_TRY_VOID(db.execute("BEGIN IMMEDIATE"));
    return Transaction(&db);
}

Transaction::~Transaction()
{
    if (m_db)
        (void)m_db->execute("ROLLBACK");
}

Result<void> Transaction::commit()
{
    CALVENTO_TRY_VOID(m_db->execute("COMMIT"));
    m_db = nullptr;
    return {};
}

} // namespace calvento::platform::sqlite
