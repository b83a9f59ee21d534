#pragma once

// A queue that runs posted work in FIFO order, one task at a time. The main
// queue, each service's serial queue and the platform's completion queues are
// all TaskQueues, so ports and tests can replace them.

#include "base/Value.h"

#include <functional>
#include <memory>
#include <string>

namespace calvento::platform {

using Task = std::function<void()>;

class TaskQueue {
public:
    virtual ~TaskQueue() = default;

    // Safe from any thread. Tasks run in the order they were posted.
    virtual void post(Task task) = 0;
    // Runs the task on this queue once the clock reads `when` or later (at
    // once when it already does), as if posted at that moment; tasks due
    // at the same moment run in the order they were posted. `when` is an
    // absolute date, not an interval: a port wakes for it by the wall clock
    // (the real one, or the testing port's virtual clock). Safe from any
    // thread. A queue that is destroyed drops the tasks not yet due.
    virtual void postAt(Date when, Task task) = 0;
    // True while the calling thread is running one of this queue's tasks
    // (for the main queue: on the main thread).
    virtual bool isCurrent() const = 0;
};

// Makes the serial queues that the bridge gives each service and that
// platform components answer on.
class QueueFactory {
public:
    virtual ~QueueFactory() = default;
    virtual std::shared_ptr<TaskQueue> makeSerialQueue(std::string label) = 0;
};

} // namespace calvento::platform
