#pragma once

// Small RAII wrappers over SQLite for the notification store: a database
// handle, prepared statements with bound parameters (the only way values
// reach SQL here), and a transaction that rolls back unless committed.

#include "base/Result.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace calvento::platform::sqlite {

struct DatabaseDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class Database;

class Statement {
public:
    Statement() = default;

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bindNull(int index);
    Statement& bind(int index, const std::optional<int64_t>& value) { return value ? bind(index, *value) : bindNull(index); }

    // SQLITE_ROW: true; SQLITE_DONE: false; anything else: an error.
    Result<bool> step();
    // Runs to completion and makes the statement ready for new bindings.
    Result<void> run();
    void reset();

    bool isNull(int column) const { return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL; }
    bool isInteger(int column) const { return sqlite3_column_type(m_statement.get(), column) == SQLITE_INTEGER; }
    int64_t int64(int column) const { return sqlite3_column_int64(m_statement.get(), column); }
    std::string_view text(int column) const;

    explicit operator bool() const { return bool(m_statement); }

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* s) : m_db(db), m_statement(s) { }
    sqlite3* m_db { nullptr };
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_statement;
};

enum class OpenMode {
    ReadWrite, // created when missing
    ReadOnly,
    // Read-only without the WAL's shared-memory file, for a folder where
    // it cannot be created; assumes nobody writes meanwhile.
    Immutable,
};

class Database {
public:
    static Result<Database> open(const std::filesystem::path& file, OpenMode mode = OpenMode::ReadWrite);

    // PRAGMA quick_check: an error with SQLite's first complaint when the
    // file is not a sound database.
    Result<void> quickCheck();

    // For fixed statements without parameters (schema, pragmas, transactions).
    Result<void> execute(const char* sql);
    Result<Statement> prepare(const char* sql);
    std::string lastError() const { return sqlite3_errmsg(m_db.get()); }
    sqlite3* handle() const { return m_db.get(); }

private:
    std::unique_ptr<sqlite3, DatabaseDeleter> m_db;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class Transaction {
public:
    static Result<Transaction> begin(Database& db);
    Transaction(Transaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) { }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Database* db) : m_db(db) { }
    Database* m_db;
};

} // namespace calvento::platform::sqlite
