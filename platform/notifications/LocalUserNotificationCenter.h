#pragma once

// The notification center of this platform: it keeps requests, delivered
// notifications, categories and the authorization state in a store (SQLite
// per bundle identifier in the desktop port), fires triggers from a task
// posted on its own queue for the next fire date, and hands fired
// notifications to the delegate (foreground) and the presenter.
//
// Changes are applied to memory at once, under one lock, and written to the
// store in batches: the completion of an operation runs after the batch
// holding it has been written, so a completion without error means the
// change is stored. A batch that cannot be written is undone in memory too.

#include "base/SequenceChecker.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/notifications/NotificationPermissionPrompt.h"
#include "platform/notifications/NotificationPresenter.h"
#include "platform/notifications/NotificationStoreOwner.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/NotificationCalendar.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/notifications/UserNotificationStore.h"

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace calvento::platform {

// How the center learns that a fire date has come.
enum class SchedulerMode {
    // A task posted with postAt on the center's own queue, for the next
    // fire date. The queue must wait by the center's clock (the system
    // clock with the platform's queues, the virtual one with the testing
    // port's).
    Timed,
    // Someone else calls fireDue() when the clock moves.
    Driven,
};

class LocalUserNotificationCenter final : public UserNotificationCenter,
                                          public std::enable_shared_from_this<LocalUserNotificationCenter> {
public:
    struct Dependencies {
        std::shared_ptr<UserNotificationStore> store;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<NotificationCalendar> calendar;
        QueueFactory* queues { nullptr };     // makes the completion queue
        std::shared_ptr<TaskQueue> mainQueue; // delegate and presenter calls
        Application* application { nullptr }; // read on the main queue; none: never active
        // None: asks are answered "not granted" and the status stays not determined.
        std::shared_ptr<NotificationPermissionPrompt> prompt;
        std::shared_ptr<NotificationPresenter> presenter;     // may be none
        std::function<void(const std::string&)> report; // store failures, for the developer; may be empty
        SchedulerMode mode { SchedulerMode::Timed };
        // The store's owner lock, held for the center's whole life and let go
        // after its last write. openForBundle takes it for the default store.
        std::shared_ptr<NotificationStoreOwner> owner;
        // openForBundle: asks whoever holds the owner lock (the agent) to let
        // go, before waiting for it. May be empty.
        std::function<void()> askOwnerToRelease;
        // The notification agent's center, firing for an application that is
        // not running: it shows nothing while the permission is not granted,
        // and keeps the user's answers in the store for the application
        // (the delegate hears of each once it is stored).
        bool forAbsentApplication { false };
        // Called once, after the first request added to this center is stored.
        std::function<void()> firstScheduled;
    };

    // Loads the store, then delivers, once, what fell due while the
    // application was not running. A store that cannot be read makes the
    // center unavailable (reported once): it refuses every change.
    static std::shared_ptr<LocalUserNotificationCenter> create(Dependencies deps);
    // The device's center for a bundle: its SQLite store at the default
    // path (unavailable, reported, when that cannot be opened), the user's
    // local calendar and the system clock unless deps give others.
    static std::shared_ptr<LocalUserNotificationCenter> openForBundle(const std::string& bundleIdentifier, Dependencies deps);
    ~LocalUserNotificationCenter() override;

    // UserNotificationCenter
    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override;
    void requestAuthorization(uint32_t options, std::function<void(bool, std::optional<Error>)> completion) override;
    void add(NotificationRequest request, ErrorCompletion completion = {}) override;
    void addAll(std::vector<NotificationRequest> requests, ErrorsCompletion completion = {}) override;
    void getPendingNotificationRequests(std::function<void(std::vector<NotificationRequest>)> completion) override;
    void getPendingNotificationRequestsShared(std::function<void(SharedRequests)> completion) override;
    void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
    void removeAllPendingNotificationRequests() override;
    void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void removeAllDeliveredNotifications() override;
    void setNotificationCategories(std::vector<NotificationCategory> categories) override;
    void getNotificationCategories(std::function<void(std::vector<NotificationCategory>)> completion) override;
    void setBadgeCount(int64_t count, ErrorCompletion completion = {}) override;
    int64_t badgeCount() const override;
    // Answers kept by the agent for this application go to the first delegate.
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) override;
    std::optional<Error> unavailable() const override { return m_unavailable; }

    // The user's side (presenter, privacy settings, tests).
    // A response to a delivered notification; action identifiers as in
    // kDefaultActionIdentifier / kDismissActionIdentifier or a registered
    // action. A dismissal is reported only for categories with the custom
    // dismiss option. Unknown identifiers are ignored. Safe from any thread.
    void receiveResponse(const std::string& identifier, std::string actionIdentifier,
        std::optional<std::string> userText = std::nullopt);
    void setAuthorizationStatus(AuthorizationStatus status);
    void setNotificationCenterSetting(NotificationSetting setting);

    // Fires every request due at the clock's current moment (Driven mode;
    // harmless in the other).
    void fireDue();
    // The earliest fire date of the pending requests.
    std::optional<Date> nextFireDate() const;
    size_t pendingCount() const;
    AuthorizationStatus authorizationStatus() const;
    // Writes every change made so far to the store; false when that failed
    // (memory is then back in step with what the store holds).
    bool flush();
    const std::shared_ptr<TaskQueue>& completionQueue() const { return m_queue; }

private:
    explicit LocalUserNotificationCenter(Dependencies deps);

    struct Pending {
        std::shared_ptr<const NotificationRequest> request; // shared with the store's journal
        std::optional<Date> nextFire;
        uint64_t position;
    };

    void start(UserNotificationSnapshot snapshot);
    // State lock held: replaces the state with the snapshot's.
    void adopt(UserNotificationSnapshot snapshot);
    // After a failed write, store lock held.
    void restoreFromStore();
    // Posts the task that fires the next due request, unless one is
    // already posted for that date or an earlier one (Timed mode).
    void arm();
    void timerFired(Date when);
    void fireDueNow();
    // State lock held.
    void insertPending(std::shared_ptr<const NotificationRequest> request, std::optional<Date> nextFire, uint64_t position);
    void erasePending(const std::string& identifier);
    // Takes the state lock: the pending requests in position order.
    SharedRequests sharedPending();
    uint64_t record(UserNotificationStoreChange change);
    std::optional<Date> firstFire(const NotificationRequest& request, Date now, std::optional<Error>& error) const;
    std::optional<Date> rearm(const Pending& pending, Date fired, Date now) const;
    // Runs on the completion queue after the change numbered `seq` is stored.
    void completeAfterWrite(uint64_t seq, std::function<void(std::optional<Error>)> completion);
    std::optional<Error> writeThrough(uint64_t seq);
    // (delivered position, notification)
    void present(std::vector<std::pair<uint64_t, DeliveredNotification>> fired);
    void confirmPresented(const std::string& identifier, uint64_t position);
    void finishAuthorization(PermissionAnswer answer);
    // Answers every waiting request "not granted" without storing anything.
    void answerWaitersUnasked();
    void deliverKeptAnswers(std::shared_ptr<UserNotificationCenterDelegate> delegate);

    Dependencies m_deps;
    std::shared_ptr<TaskQueue> m_queue;
    // Set by create() when the store cannot be read, before anything else
    // runs, and never changed after.
    std::optional<Error> m_unavailable;

    mutable std::mutex m_mutex; // everything below up to m_storeMutex
    std::map<uint64_t, Pending> m_pending;                  // by position: the center's order
    std::unordered_map<std::string, uint64_t> m_pendingIds; // identifier -> position
    std::set<std::pair<Date, uint64_t>> m_due;              // (next fire, position)
    std::vector<std::pair<uint64_t, DeliveredNotification>> m_delivered; // delivery order
    std::vector<NotificationCategory> m_categories;
    std::vector<StoredAnswer> m_answers; // kept for the application, not yet received
    bool m_scheduled { false };
    AuthorizationStatus m_authorization { AuthorizationStatus::NotDetermined };
    NotificationSetting m_centerSetting { NotificationSetting::Enabled };
    int64_t m_badge { 0 };
    uint64_t m_nextPosition { 1 };
    std::weak_ptr<UserNotificationCenterDelegate> m_delegate;
    bool m_asking { false };
    std::vector<std::function<void(bool, std::optional<Error>)>> m_authorizationWaiters;
    std::vector<UserNotificationStoreChange> m_journal;
    uint64_t m_journalSeq { 0 };
    std::optional<Date> m_retryFiringAt; // after a failed write of fired notifications
    // The dates of the firing tasks posted and not yet run; later ones that
    // find nothing due are harmless.
    std::multiset<Date> m_timers;

    std::mutex m_storeMutex; // serialises writes; guards the two below
    uint64_t m_writtenSeq { 0 };
    std::vector<std::tuple<uint64_t, uint64_t, Error>> m_failedWrites;

    // The delegate and the presenter are called on the main queue only.
    CALVENTO_SEQUENCE_CHECKER(m_mainSequence);
};

} // namespace calvento::platform
