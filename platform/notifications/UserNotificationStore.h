#pragma once

// Where the notification center keeps what must survive a restart: pending
// requests with their next fire date, delivered notifications, categories,
// the authorization state, the center setting and the badge count. A batch
// of changes is applied atomically: after a crash the store holds either
// the state before the batch or the state after it.

#include "base/Result.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace calvento::platform {

// position: the center's order (ascending), assigned by the center.
struct StoredPendingRequest {
    NotificationRequest request;
    std::optional<Date> nextFire; // none: the trigger never matches again
    uint64_t position { 0 };
};

struct StoredDeliveredNotification {
    DeliveredNotification notification;
    uint64_t position { 0 };
    // False while it fired but its showing was not confirmed: whoever owns
    // the store next shows it (the firer went away in between).
    bool presented { true };
};

// The user's answer to a notification that the application has not yet
// received (given while it was not running): kept until it has.
struct StoredAnswer {
    NotificationResponse response;
    uint64_t position { 0 };
};

struct UserNotificationSnapshot {
    std::vector<StoredPendingRequest> pending;      // in the center's order
    std::vector<StoredDeliveredNotification> delivered; // in delivery order
    std::vector<StoredAnswer> answers;              // in the order given
    std::vector<NotificationCategory> categories;
    AuthorizationStatus authorization { AuthorizationStatus::NotDetermined };
    NotificationSetting centerSetting { NotificationSetting::Enabled };
    int64_t badge { 0 };
};

namespace StoreChange {
// Requests are shared with the center so that a change costs no copy.
struct PutPending {                                   // replaces an entry with the same identifier
    std::shared_ptr<const NotificationRequest> request;
    std::optional<Date> nextFire;
    uint64_t position { 0 };
};
struct RemovePending { std::vector<std::string> identifiers; };
struct RemoveAllPending { };
struct PutDelivered {                                 // replaces one with the same identifier
    std::shared_ptr<const NotificationRequest> request;
    Date date;
    uint64_t position { 0 };
    bool presented { true }; // false: fired, to be shown (see Presented)
};
// The delivered notification at `position` has been shown.
struct Presented {
    std::string identifier;
    uint64_t position { 0 };
};
struct RemoveDelivered { std::vector<std::string> identifiers; };
struct PutAnswer {
    NotificationResponse response;
    uint64_t position { 0 };
};
// The application has received the answer at `position`.
struct RemoveAnswer { uint64_t position { 0 }; };
struct RemoveAllDelivered { };
struct SetCategories { std::vector<NotificationCategory> categories; };
struct SetAuthorization { AuthorizationStatus status; };
struct SetCenterSetting { NotificationSetting setting; };
struct SetBadge { int64_t count; };
} // namespace StoreChange

using UserNotificationStoreChange = std::variant<StoreChange::PutPending, StoreChange::RemovePending,
    StoreChange::RemoveAllPending, StoreChange::PutDelivered, StoreChange::RemoveDelivered,
    StoreChange::RemoveAllDelivered, StoreChange::SetCategories, StoreChange::SetAuthorization,
    StoreChange::SetCenterSetting, StoreChange::SetBadge, StoreChange::Presented, StoreChange::PutAnswer,
    StoreChange::RemoveAnswer>;

class UserNotificationStore {
public:
    virtual ~UserNotificationStore() = default;
    virtual Result<UserNotificationSnapshot> load() = 0;
    // All or nothing, in order.
    virtual Result<void> apply(const std::vector<UserNotificationStoreChange>& changes) = 0;
};

// Applies changes to an in-memory snapshot the way every store must.
void applyToSnapshot(UserNotificationSnapshot& snapshot, const std::vector<UserNotificationStoreChange>& changes);

// A store that keeps everything in memory (tests and benchmarks).
class MemoryUserNotificationStore final : public UserNotificationStore {
public:
    Result<UserNotificationSnapshot> load() override { return m_snapshot; }
    Result<void> apply(const std::vector<UserNotificationStoreChange>& changes) override
    {
        applyToSnapshot(m_snapshot, changes);
        return {};
    }

private:
    UserNotificationSnapshot m_snapshot;
};

// A store that could not be opened: every read and every change fails
// with why, so that a center on it refuses everything instead of keeping
// in memory what it could never store.
class UnreadableUserNotificationStore final : public UserNotificationStore {
public:
    explicit UnreadableUserNotificationStore(Error why) : m_why(std::move(why)) { }
    Result<UserNotificationSnapshot> load() override { return m_why; }
    Result<void> apply(const std::vector<UserNotificationStoreChange>&) override { return m_why; }

private:
    Error m_why;
};

} // namespace calvento::platform
