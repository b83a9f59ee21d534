#pragma once

// The notification agent's core: it fires the notifications of every
// application that has no running instance. Each application's store is
// taken with its owner lock and served by a center of its own, driven by
// the agent's one timer (the earliest due moment across all of them); the
// center does the firing, re-arming and showing exactly as in the
// application. The user's answers are kept in the application's store and
// reported, so that the port can start the application.
//
// take() and release() follow the application: it has notifications
// pending, or it starts. A store still locked (by the running application,
// or one that is going away) is waited for on a thread of its own, blocked
// on the lock, which the kernel lets go however the holder ends; everything
// else runs on the main queue.

#include "platform/Clock.h"
#include "platform/TaskQueue.h"
#include "platform/notifications/LocalUserNotificationCenter.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::platform {

class NotificationAgent final : public std::enable_shared_from_this<NotificationAgent> {
public:
    // What the port shows one application's notifications with.
    struct Presentation {
        std::shared_ptr<NotificationPresenter> presenter;
        // Hands the presenter the center that the user's responses go to.
        std::function<void(const std::shared_ptr<LocalUserNotificationCenter>&)> attach;
        // Whether notifications it showed are still waiting for the user.
        std::function<bool()> waitingForUser;
    };

    struct Dependencies {
        std::filesystem::path root; // <root>/<bundle identifier>/notifications.sqlite
        std::shared_ptr<Clock> clock;
        QueueFactory* queues { nullptr };
        std::shared_ptr<TaskQueue> mainQueue;
        std::function<Presentation(const std::string& bundleIdentifier)> present; // may be empty: nothing shown
        // An answer is stored for the application: start it.
        std::function<void(const std::string& bundleIdentifier, const NotificationResponse&)> answered;
        std::function<void(const std::string&)> report;
        // The next due moment, or whether the agent has work left, may have changed.
        std::function<void()> changed;
    };

    struct Status {
        std::string bundleIdentifier;
        size_t pending { 0 };
        std::optional<Date> nextDue;
        bool granted { false };
        bool running { false }; // held by a running instance (or another agent)
    };

    static std::shared_ptr<NotificationAgent> create(Dependencies deps);
    ~NotificationAgent();

    // The bundle identifiers that have a store under the root.
    std::vector<std::string> applications() const;
    // Fire for the application whenever it is not running: now, or as soon
    // as its lock is free.
    void take(const std::string& bundleIdentifier);
    // The application starts: let its store go at once.
    void release(const std::string& bundleIdentifier);

    // Fires what is due now in every store held (the timer calls it).
    void fireDue();
    std::optional<Date> nextFireDate() const;
    // Nothing pending in the stores held, no store being waited for, and no
    // notification of ours waiting for the user: the agent may exit.
    bool idle() const;
    bool holds(const std::string& bundleIdentifier) const;

    // Read from the stores themselves, whoever holds them.
    static std::vector<Status> readStatus(const std::filesystem::path& root);

private:
    explicit NotificationAgent(Dependencies deps) : m_deps(std::move(deps)) { }

    struct Held;
    struct Application {
        bool wanted { false };
        bool waiting { false };       // a thread waits for the lock
        std::shared_ptr<Held> held;   // the store, while it is ours
    };

    void adopt(const std::string& bundleIdentifier, std::shared_ptr<NotificationStoreOwner> owner);
    void waitFor(const std::string& bundleIdentifier, const std::filesystem::path& file);
    std::filesystem::path storeFile(const std::string& bundleIdentifier) const;
    void report(const std::string& line) const;
    void changed() const;

    Dependencies m_deps;
    std::map<std::string, Application> m_applications;
};

} // namespace calvento::platform
