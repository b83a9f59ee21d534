#include "ports/glib/MainQueue.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

namespace calvento::glib {

MainQueue::MainQueue(GMainContext* context)
    : m_state(std::make_shared<State>())
    , m_context(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default()))
    , m_mainThread(std::this_thread::get_id())
{
}

MainQueue::~MainQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        m_state->tasks.clear();
    }
    std::multimap<Date, platform::Task> dropped;
    {
        std::lock_guard lock(m_timerMutex);
        dropped.swap(m_timed);
        if (m_timerSource) {
            g_source_destroy(m_timerSource);
            g_source_unref(m_timerSource);
            m_timerSource = nullptr;
        }
        if (m_timerFd >= 0)
            close(m_timerFd);
        m_timerFd = -1;
    }
    g_main_context_unref(m_context);
}

void MainQueue::postAt(Date when, platform::Task task)
{
    if (when <= Date { Date::Clock::now() })
        return post(std::move(task));
    std::lock_guard lock(m_timerMutex);
    if (m_timerFd < 0) {
        m_timerFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_timerFd < 0) {
            // Without a timer the task could only run early or never.
            std::fprintf(stderr, "calvento: no timer for a dated task (%s); it runs now\n", std::strerror(errno));
            post(std::move(task));
            return;
        }
        m_timerSource = g_unix_fd_source_new(m_timerFd, G_IO_IN);
        g_source_set_priority(m_timerSource, G_PRIORITY_DEFAULT);
        g_source_set_callback(m_timerSource, G_SOURCE_FUNC(&MainQueue::timerFired), this, nullptr);
        g_source_set_static_name(m_timerSource, "calvento-main-queue-timer");
        g_source_attach(m_timerSource, m_context);
    }
    bool earliest = m_timed.empty() || when < m_timed.begin()->first;
    m_timed.emplace(when, std::move(task));
    if (earliest)
        armLocked();
}

void MainQueue::armLocked()
{
    itimerspec expiry {};
    if (!m_timed.empty()) {
        auto since = m_timed.begin()->first.time.time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        expiry.it_value.tv_sec = time_t(seconds.count());
        expiry.it_value.tv_nsec = long(nanos.count());
        // 0 would disarm: a date at or before the epoch is simply due.
        if (expiry.it_value.tv_sec <= 0 && expiry.it_value.tv_nsec <= 0)
            expiry.it_value.tv_nsec = 1;
    }
    // Absolute on the real-time clock; a clock that is set wakes the loop
    // too (ECANCELED), which then looks at the dates again.
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr);
}

gboolean MainQueue::timerFired(gint fd, GIOCondition, gpointer data)
{
    auto& self = *static_cast<MainQueue*>(data);
    uint64_t expirations = 0;
    (void)!read(fd, &expirations, sizeof expirations);
    std::vector<platform::Task> due;
    {
        std::lock_guard lock(self.m_timerMutex);
        auto now = Date { Date::Clock::now() };
        while (!self.m_timed.empty() && self.m_timed.begin()->first <= now) {
            due.push_back(std::move(self.m_timed.begin()->second));
            self.m_timed.erase(self.m_timed.begin());
        }
        self.armLocked();
    }
    // Behind what was posted before: a dated task is posted at its date.
    for (auto& task : due)
        self.post(std::move(task));
    return G_SOURCE_CONTINUE;
}

void MainQueue::post(platform::Task task)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        m_state->tasks.push_back(std::move(task));
        if (m_state->scheduled)
            return;
        m_state->scheduled = true;
        if (m_state->sources++ == 0)
            m_state->keepAlive = m_state;
    }
    // One idle source drains everything queued by the time it runs, so a
    // burst of answers costs one wake-up, not one source each.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainQueue::drain, m_state.get(), &MainQueue::release);
    g_source_set_static_name(source, "calvento-main-queue");
    g_source_attach(source, m_context);
    g_source_unref(source);
}

gboolean MainQueue::drain(gpointer data)
{
    auto& state = *static_cast<State*>(data);
    std::deque<platform::Task> tasks;
    {
        std::lock_guard lock(state.mutex);
        tasks.swap(state.tasks);
        state.scheduled = false;
    }
    for (auto& task : tasks) {
        task();
        task = nullptr;
    }
    return G_SOURCE_REMOVE;
}

void MainQueue::release(gpointer data)
{
    auto& state = *static_cast<State*>(data);
    std::shared_ptr<State> last;
    std::lock_guard lock(state.mutex);
    if (--state.sources == 0)
        last = std::move(state.keepAlive);
    // `last` goes after the lock: it may be the state's final owner.
}

bool MainQueue::isCurrent() const { return std::this_thread::get_id() == m_mainThread; }

} // namespace calvento::glib
