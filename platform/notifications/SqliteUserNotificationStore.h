#pragma once

// The notification store in an SQLite database per bundle identifier, in
// WAL mode, each batch of changes one transaction. The default file is
// $XDG_STATE_HOME/calvento/<bundle identifier>/notifications.sqlite
// (XDG_STATE_HOME defaulting to ~/.local/state), outside the application's
// Documents so the web layer's file access never reaches it.

#include "platform/notifications/Sqlite.h"
#include "platform/notifications/UserNotificationStore.h"

#include <filesystem>
#include <mutex>

namespace calvento::platform {

class SqliteUserNotificationStore final : public UserNotificationStore {
public:
    // Creates the folder and the schema when missing.
    static Result<std::shared_ptr<SqliteUserNotificationStore>> open(const std::filesystem::path& file);

    // The default file for a bundle identifier; an identifier that is not a
    // plain name (letters, digits, ".", "-", "_"; not "." or "..") is refused
    // so that it cannot point elsewhere.
    static Result<std::filesystem::path> defaultPath(const std::string& bundleIdentifier);

    Result<UserNotificationSnapshot> load() override;
    Result<void> apply(const std::vector<UserNotificationStoreChange>& changes) override;

    const std::filesystem::path& path() const { return m_path; }

private:
    SqliteUserNotificationStore(std::filesystem::path path, sqlite::Database db) : m_path(std::move(path)), m_db(std::move(db)) { }
    Result<void> prepareStatements();
    Result<void> applyOne(const UserNotificationStoreChange& change);

    std::filesystem::path m_path;
    std::mutex m_mutex;
    sqlite::Database m_db;
    std::string m_buffer; // encoded requests, reused
    sqlite::Statement m_putPending, m_removePending, m_putDelivered, m_removeDelivered, m_putCategory, m_putSetting;
};

} // namespace calvento::platform
