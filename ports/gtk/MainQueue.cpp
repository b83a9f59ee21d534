#include "ports/gtk/MainQueue.h"

namespace calvento::gtk {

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
    g_main_context_unref(m_context);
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

} // namespace calvento::gtk
