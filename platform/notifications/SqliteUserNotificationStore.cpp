#include "platform/notifications/SqliteUserNotificationStore.h"

#include "platform/notifications/UserNotificationCodec.h"

#include <cstdlib>

namespace calvento::platform {

namespace {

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
PRAGMA user_version = 1;
)sql";

constexpr std::string_view kAuthorizationKey = "authorization";
constexpr std::string_view kCenterSettingKey = "center-setting";
constexpr std::string_view kBadgeKey = "badge";

int64_t toNanos(Date d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d.time.time_since_epoch()).count(); }
Date fromNanos(int64_t n)
{
    return Date { Date::Clock::time_point(std::chrono::duration_cast<Date::Clock::duration>(std::chrono::nanoseconds(n))) };
}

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

Result<std::filesystem::path> SqliteUserNotificationStore::defaultPath(const std::string& bundleIdentifier)
{
    if (!isPlainName(bundleIdentifier))
        return Error { "notification-store", 0, "Not a usable bundle identifier: \"" + bundleIdentifier + "\"" };
    std::filesystem::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = std::filesystem::path(home) / ".local" / "state";
    else
        return Error { "notification-store", 0, "Neither XDG_STATE_HOME nor HOME is set" };
    return state / "calvento" / bundleIdentifier / "notifications.sqlite";
}

Result<std::shared_ptr<SqliteUserNotificationStore>> SqliteUserNotificationStore::open(const std::filesystem::path& file)
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    auto db = CALVENTO_TRY(sqlite::Database::open(file));
    // WAL: a crash leaves the last committed transaction; NORMAL sync is
    // safe against process crashes, which is what a store of reminders needs.
    CALVENTO_TRY_VOID(db.execute("PRAGMA journal_mode=WAL"));
    CALVENTO_TRY_VOID(db.execute("PRAGMA synchronous=NORMAL"));
    CALVENTO_TRY_VOID(db.execute(kSchema));
    auto store = std::shared_ptr<SqliteUserNotificationStore>(new SqliteUserNotificationStore(file, std::move(db)));
    CALVENTO_TRY_VOID(store->prepareStatements());
    return store;
}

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
    return {};
}

Result<UserNotificationSnapshot> SqliteUserNotificationStore::load()
{
    std::lock_guard lock(m_mutex);
    UserNotificationSnapshot snapshot;
    // A row that cannot be read back is skipped rather than losing the rest.
    auto pending = CALVENTO_TRY(m_db.prepare("SELECT position, next_fire_ns, request FROM pending ORDER BY position"));
    while (CALVENTO_TRY(pending.step())) {
        auto request = decodeNotificationRequest(pending.text(2));
        if (!request.ok())
            continue;
        StoredPendingRequest entry { std::move(request).value(), std::nullopt, uint64_t(pending.int64(0)) };
        if (!pending.isNull(1))
            entry.nextFire = fromNanos(pending.int64(1));
        snapshot.pending.push_back(std::move(entry));
    }
    auto delivered = CALVENTO_TRY(m_db.prepare("SELECT position, delivered_ns, request FROM delivered ORDER BY position"));
    while (CALVENTO_TRY(delivered.step())) {
        auto request = decodeNotificationRequest(delivered.text(2));
        if (!request.ok())
            continue;
        snapshot.delivered.push_back({ { std::move(request).value(), fromNanos(delivered.int64(1)) }, uint64_t(delivered.int64(0)) });
    }
    auto categories = CALVENTO_TRY(m_db.prepare("SELECT category FROM categories ORDER BY position"));
    while (CALVENTO_TRY(categories.step()))
        if (auto category = decodeNotificationCategory(categories.text(0)); category.ok())
            snapshot.categories.push_back(std::move(category).value());
    auto settings = CALVENTO_TRY(m_db.prepare("SELECT key, value FROM settings"));
    while (CALVENTO_TRY(settings.step())) {
        auto key = settings.text(0);
        auto value = settings.int64(1);
        if (key == kAuthorizationKey && value >= 0 && value <= 4)
            snapshot.authorization = AuthorizationStatus(value);
        else if (key == kCenterSettingKey && value >= 0 && value <= 2)
            snapshot.centerSetting = NotificationSetting(value);
        else if (key == kBadgeKey)
            snapshot.badge = value;
    }
    return snapshot;
}

Result<void> SqliteUserNotificationStore::applyOne(const UserNotificationStoreChange& change)
{
    using namespace StoreChange;
    if (auto* c = std::get_if<PutPending>(&change)) {
        m_putPending.bind(1, std::string_view(c->request->identifier)).bind(2, int64_t(c->position));
        if (c->nextFire)
            m_putPending.bind(3, toNanos(*c->nextFire));
        else
            m_putPending.bindNull(3);
        encodeNotificationRequestTo(m_buffer, *c->request);
        return m_putPending.bind(4, std::string_view(m_buffer)).run();
    }
    if (auto* c = std::get_if<RemovePending>(&change)) {
        for (auto& id : c->identifiers)
            CALVENTO_TRY_VOID(m_removePending.bind(1, std::string_view(id)).run());
        return {};
    }
    if (std::holds_alternative<RemoveAllPending>(change))
        return m_db.execute("DELETE FROM pending");
    if (auto* c = std::get_if<PutDelivered>(&change)) {
        encodeNotificationRequestTo(m_buffer, *c->request);
        return m_putDelivered.bind(1, std::string_view(c->request->identifier))
            .bind(2, int64_t(c->position))
            .bind(3, toNanos(c->date))
            .bind(4, std::string_view(m_buffer))
            .run();
    }
    if (auto* c = std::get_if<RemoveDelivered>(&change)) {
        for (auto& id : c->identifiers)
            CALVENTO_TRY_VOID(m_removeDelivered.bind(1, std::string_view(id)).run());
        return {};
    }
    if (std::holds_alternative<RemoveAllDelivered>(change))
        return m_db.execute("DELETE FROM delivered");
    if (auto* c = std::get_if<SetCategories>(&change)) {
        CALVENTO_TRY_VOID(m_db.execute("DELETE FROM categories"));
        int64_t position = 0;
        for (auto& category : c->categories)
            CALVENTO_TRY_VOID(m_putCategory.bind(1, position++).bind(2, std::string_view(encodeNotificationCategory(category))).run());
        return {};
    }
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
    auto transaction = CALVENTO_TRY(sqlite::Transaction::begin(m_db));
    for (auto& change : changes)
        CALVENTO_TRY_VOID(applyOne(change));
    return transaction.commit();
}

} // namespace calvento::platform
