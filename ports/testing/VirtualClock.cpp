/*
 * Moves the test's time on request and runs the observers on the calling thread before advance()
 * or set() returns.
 */
#include "ports/testing/VirtualClock.h"

namespace calvento::testing {

void VirtualClock::advance(std::chrono::milliseconds by)
{
    Date to;
    {
        std::lock_guard lock(m_mutex);
        to = Date { m_now.time + std::chrono::duration_cast<Date::Clock::duration>(by) };
    }
    set(to);
}

void VirtualClock::set(Date to)
{
    std::vector<Observer> observers;
    {
        std::lock_guard lock(m_mutex);
        m_now = to;
        // Observers run from a copy with the lock released, so they can call now() or onChange()
        // without deadlocking.
        observers = m_observers;
    }
    for (auto& o : observers)
        o(to);
}

void VirtualClock::onChange(Observer observer)
{
    std::lock_guard lock(m_mutex);
    m_observers.push_back(std::move(observer));
}

} // namespace calvento::testing
