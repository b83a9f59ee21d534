#pragma once

// A clock that moves only when a test says so. Observers (schedulers) hear
// of every move so they can fire what fell due, without sleeping.

#include "platform/Clock.h"

#include <functional>
#include <mutex>
#include <vector>

namespace calvento::testing {

class VirtualClock final : public platform::Clock {
public:
    explicit VirtualClock(Date start = Date::fromSeconds(1798761600)) : m_now(start) { } // 2027-01-01T00:00:00Z

    Date now() const override
    {
        std::lock_guard lock(m_mutex);
        m_now.time += m_step;
        return m_now;
    }

    // Time that passes between any two reads (none by default), for code
    // that must not read the clock twice where once would do. Observers do
    // not hear of these steps.
    void stepOnEveryRead(std::chrono::nanoseconds step)
    {
        std::lock_guard lock(m_mutex);
        m_step = std::chrono::duration_cast<Date::Clock::duration>(step);
    }

    void advance(std::chrono::milliseconds by);
    void set(Date to);

    using Observer = std::function<void(Date)>;
    void onChange(Observer observer);

private:
    mutable std::mutex m_mutex;
    mutable Date m_now;
    Date::Clock::duration m_step {};
    std::vector<Observer> m_observers;
};

} // namespace calvento::testing
