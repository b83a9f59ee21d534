#pragma once

// The process's event bus, which carries the application's state changes and
// the opened URLs between the shell and the services (not the notifications
// the user sees: those are UserNotificationCenter's). Observers register for
// a name and, optionally, a sender; a post runs every matching observer,
// synchronously on the posting thread or on the observer's queue when it gave
// one.

#include "base/Value.h"
#include "platform/TaskQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace calvento::platform {

struct BusEvent {
    std::string name;
    const void* sender { nullptr };
    // The object attached to the post; absent when none was given.
    std::optional<Value> object;
};

class EventBus {
public:
    using Observer = std::function<void(const BusEvent&)>;
    using Token = uint64_t;

    // sender: nullptr observes posts from any sender. queue: nullptr runs the
    // observer on the posting thread.
    Token addObserver(std::string name, const void* sender, std::shared_ptr<TaskQueue> queue, Observer observer);
    // After this returns, the observer is not started again; a post already
    // queued on the observer's queue is dropped.
    void removeObserver(Token token);

    void post(std::string_view name, const void* sender = nullptr, std::optional<Value> object = std::nullopt);

    // How many observers are registered for a name (for diagnostics and tests).
    size_t observerCount(std::string_view name);

private:
    struct Registration {
        Token token;
        std::string name;
        const void* sender;
        std::shared_ptr<TaskQueue> queue;
        std::shared_ptr<Observer> observer;
        std::shared_ptr<bool> alive;
    };

    std::mutex m_mutex;
    std::vector<Registration> m_registrations;
    Token m_nextToken { 1 };
};

} // namespace calvento::platform
