#pragma once

// The notification store in an SQLite database per bundle identifier, in
// WAL mode, each batch of changes one transaction. The default file is
// $XDG_STATE_HOME/calvento/<bundle identifier>/notifications.sqlite
// (XDG_STATE_HOME defaulting to ~/.local/state), outside the application's
// Documents so the web layer's file access never reaches it.
//
// Damage does not cost more than it must: a file that fails SQLite's quick
// check is moved aside as <file>.corrupt-<UTC time>, the rows that can
// still be read are copied into a fresh store, and one report line says
// so. A store in a folder that cannot be written is opened read-only (one
// report line); every write to it then fails.

#include "platform/notifications/Sqlite.h"
#include "platform/notifications/UserNotificationStore.h"

#include <filesystem>
#include <functional>
#include <mutex>

namespace calvento::platform {

struct SqliteStoreOptions {
    // One line for the developer when the store was damaged or is read-only.
    std::function<void(const std::string&)> report;
    // A bound on the file's size in database pages, none when 0 (a disk
    // that fills up, for tests).
    int64_t maxPages { 0 };
};

class SqliteUserNotificationStore final : public UserNotificationStore {
public:
    using Options = SqliteStoreOptions;

    // Creates the folder and the schema when missing.
    static Result<std::shared_ptr<SqliteUserNotificationStore>> open(const std::filesystem::path& file, Options options = {});

    // The default file for a bundle identifier; an identifier that is not a
    // plain name (letters, digits, ".", "-", "_"; not "." or "..") is refused
    // so that it cannot point elsewhere.
    static Result<std::filesystem::path> defaultPath(const std::string& bundleIdentifier);
    // The folder that holds every bundle's folder: $XDG_STATE_HOME/calvento.
    static Result<std::filesystem::path> defaultRoot();
    // The file name of a store inside its bundle's folder.
    static constexpr const char* kFileName = "notifications.sqlite";
    // The schema version this build writes; a store of a later one is not opened.
    static constexpr int64_t kSchemaVersion = 1;

    Result<UserNotificationSnapshot> load() override;
    Result<void> apply(const std::vector<UserNotificationStoreChange>& changes) override;

    const std::filesystem::path& path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }

private:
    SqliteUserNotificationStore(std::filesystem::path path, sqlite::Database db) : m_path(std::move(path)), m_db(std::move(db)) { }
    Result<void> prepareStatements();
    // `encoded`: the change's request as text when it was encoded ahead.
    Result<void> applyOne(const UserNotificationStoreChange& change, std::string_view encoded);

    std::filesystem::path m_path;
    bool m_readOnly { false };
    std::mutex m_mutex;
    sqlite::Database m_db;
    std::string m_buffer; // encoded requests, reused
    sqlite::Statement m_putPending, m_removePending, m_putDelivered, m_removeDelivered, m_putCategory, m_putSetting;
    sqlite::Statement m_putUnpresented, m_removeUnpresented, m_presented, m_putAnswer, m_removeAnswer;
};

} // namespace calvento::platform
