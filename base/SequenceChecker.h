#pragma once

// Checks that an object stays on the one sequence its comments promise (the
// main queue, a service's serial queue, a platform component's queue). Every
// queue of the ports runs its tasks on one thread of its own (the main
// queue on the GTK main thread, a serial queue on its thread, every queue of
// the testing port on the test's thread), so a sequence is checked as the
// thread that first asks: the checker binds to it then, and any later check
// from another thread stops the program, naming both places.
//
// The checks cost a compare per call and are made in builds with
// CALVENTO_SEQUENCE_CHECKS (debug and sanitizer builds); elsewhere the
// macros are empty and the member takes no room.
//
//   class Presenter {
//       void present() { CALVENTO_CHECK_SEQUENCE(m_sequence); ... }
//       CALVENTO_SEQUENCE_CHECKER(m_sequence);
//   };

#include "base/SourceLocation.h"

#include <atomic>
#include <thread>

namespace calvento {

class SequenceChecker {
public:
    SequenceChecker() = default;
    SequenceChecker(const SequenceChecker&) = delete;
    SequenceChecker& operator=(const SequenceChecker&) = delete;

    // True on the sequence this checker is bound to, binding it first when
    // it is not yet bound. Safe from any thread.
    bool calledOnValidSequence() const;
    // Unbinds, so that the next check binds again: for an object made on
    // one sequence and handed to the one it lives on.
    void detach();
    // Stops the program with a message when not on the bound sequence.
    void check(const SourceLocation& where = SourceLocation::current()) const;

private:
    mutable std::atomic<std::thread::id> m_bound {};
    mutable std::atomic<const char*> m_boundAt { nullptr };
    mutable std::atomic<unsigned> m_boundLine { 0 };
};

} // namespace calvento

#if defined(CALVENTO_SEQUENCE_CHECKS) && CALVENTO_SEQUENCE_CHECKS
#define CALVENTO_SEQUENCE_CHECKER(name) ::calvento::SequenceChecker name
#define CALVENTO_CHECK_SEQUENCE(name) (name).check()
#define CALVENTO_DETACH_FROM_SEQUENCE(name) (name).detach()
#else
#define CALVENTO_SEQUENCE_CHECKER(name) static_assert(true, "")
#define CALVENTO_CHECK_SEQUENCE(name) ((void)0)
#define CALVENTO_DETACH_FROM_SEQUENCE(name) ((void)0)
#endif
