/*
 * Binds a checker to the first thread that asks, by an atomic exchange from the empty thread id,
 * and aborts when check then runs on another.
 */
#include "base/SequenceChecker.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace calvento {

bool SequenceChecker::calledOnValidSequence() const
{
    auto current = std::this_thread::get_id();
    std::thread::id unbound {};
    if (m_bound.compare_exchange_strong(unbound, current))
        return true;
    // The failed exchange loaded the bound id into unbound.
    return unbound == current;
}

void SequenceChecker::detach()
{
    // The place is cleared before the id, so a thread that binds right afterwards does not lose
    // the place it records.
    m_boundAt.store(nullptr);
    m_boundLine.store(0);
    m_bound.store(std::thread::id {});
}

void SequenceChecker::check(const SourceLocation& where) const
{
    auto current = std::this_thread::get_id();
    std::thread::id unbound {};
    if (m_bound.compare_exchange_strong(unbound, current)) {
        m_boundAt.store(where.function_name());
        m_boundLine.store(where.line());
        return;
    }
    if (unbound == current)
        return;
    // Null when calledOnValidSequence did the binding, as it records no place.
    auto* boundAt = m_boundAt.load();
    std::fprintf(stderr,
        "calvento: sequence check failed: %s (%s:%u) ran on thread %zu, but the object is bound to thread %zu since %s:%u\n",
        where.function_name(), where.file_name(), unsigned(where.line()), std::hash<std::thread::id> {}(current),
        std::hash<std::thread::id> {}(unbound), boundAt ? boundAt : "its first check", m_boundLine.load());
    std::fflush(stderr);
    std::abort();
}

} // namespace calvento
