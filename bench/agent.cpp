// The notification agent's core on the real clock, with one timer for every
// application, as the agent runs it:
//
//   fire-time error   100 applications, 10,000 pending requests in all; one
//                     request of each application falls due, 30 ms apart,
//                     once the stores are surely taken (the others an hour
//                     ahead): how late the presenter is handed each of the 100
//   resident memory   the process's resident set before the stores are
//                     taken, with all 100 held, and after the 100 fired
//
// CALVENTO_BENCH_DIR picks the folder for the stores (default /tmp); an
// argument gives the pending requests per application (default 100).

#include "platform/ThreadQueue.h"
#include "platform/notifications/NotificationAgent.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <unistd.h>

using namespace calvento;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kApplications = 100;

// The agent's main loop: posted tasks, and the one timer.
class LoopQueue final : public platform::TaskQueue {
public:
    void post(platform::Task task) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }
    void postAt(Date when, platform::Task task) override
    {
        if (when <= Date { Date::Clock::now() })
            return post(std::move(task));
        {
            std::lock_guard lock(m_mutex);
            m_timed.emplace(when, std::move(task));
        }
        m_wake.notify_all();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == m_thread; }

    // Runs tasks until `until`, or until a task arrives after the queue ran dry and `stop` says so.
    void runUntil(std::chrono::system_clock::time_point until)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            for (auto now = Date { Date::Clock::now() }; !m_timed.empty() && m_timed.begin()->first <= now;) {
                m_tasks.push_back(std::move(m_timed.begin()->second));
                m_timed.erase(m_timed.begin());
            }
            while (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
            if (std::chrono::system_clock::now() >= until)
                return;
            m_wake.wait_until(lock, m_timed.empty() ? until : std::min(until, m_timed.begin()->first.time));
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<platform::Task> m_tasks;
    std::multimap<Date, platform::Task> m_timed;
    std::thread::id m_thread { std::this_thread::get_id() };
};

class TimingPresenter final : public platform::NotificationPresenter {
public:
    std::vector<double> lateMs;
    void show(const platform::DeliveredNotification& n, uint32_t) override
    {
        auto now = std::chrono::system_clock::now();
        lateMs.push_back(std::chrono::duration<double, std::milli>(now - n.date.time).count());
    }
    void withdraw(const std::vector<std::string>&) override { }
    void withdrawAll() override { }
    void badgeChanged(int64_t) override { }
};

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int kPerApplication = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const char* base = std::getenv("CALVENTO_BENCH_DIR");
    auto root = fs::path(base ? base : "/tmp") / ("calvento-agent-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    // Due once the stores are surely taken: timing the timer, not the start.
    auto now = Date { std::chrono::system_clock::now() };
    auto firstDue = now.time + 6000ms + std::chrono::milliseconds(kApplications * kPerApplication / 4);
    for (int a = 0; a < kApplications; ++a) {
        auto store = platform::SqliteUserNotificationStore::open(root / ("com.example.app" + std::to_string(a)) / "notifications.sqlite").value();
        std::vector<platform::UserNotificationStoreChange> changes;
        changes.push_back(platform::StoreChange::SetAuthorization { platform::AuthorizationStatus::Authorized });
        for (int i = 0; i < kPerApplication; ++i) {
            auto request = std::make_shared<platform::NotificationRequest>();
            request->identifier = std::to_string(i);
            request->content.title = "Reminder " + std::to_string(i) + " of application " + std::to_string(a);
            request->content.body = "A body of an ordinary length, as reminders have them.";
            auto due = i == 0 ? Date { firstDue + std::chrono::milliseconds(a * 30) } : Date { now.time + 1h + std::chrono::seconds(i) };
            request->trigger = platform::TimeIntervalTrigger { std::chrono::duration<double>(due.time - now.time).count(), false };
            changes.push_back(platform::StoreChange::PutPending { request, due, uint64_t(i + 1) });
        }
        if (auto applied = store->apply(changes); !applied.ok()) {
            std::fprintf(stderr, "cannot write the stores: %s\n", applied.error().description.c_str());
            return 1;
        }
    }

    auto before = residentKb();
    auto main = std::make_shared<LoopQueue>();
    platform::ThreadQueueFactory queues;
    auto presenter = std::make_shared<TimingPresenter>();
    platform::NotificationAgent::Dependencies deps;
    deps.root = root;
    deps.queues = &queues;
    deps.mainQueue = main;
    deps.present = [presenter](const std::string&) { return platform::NotificationAgent::Presentation { presenter, {}, {} }; };
    deps.report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    auto agent = platform::NotificationAgent::create(std::move(deps));
    auto taking = std::chrono::steady_clock::now();
    for (auto& id : agent->applications())
        agent->take(id);
    main->runUntil(std::chrono::system_clock::now());
    auto tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taking).count();
    auto held = residentKb();
    if (std::chrono::system_clock::now() >= firstDue)
        std::fprintf(stderr, "taking the stores took longer than planned: the first are late\n");

    // The one timer: sleep until the earliest due moment, fire, again.
    auto deadline = firstDue + std::chrono::milliseconds(kApplications * 30) + 10s;
    while (presenter->lateMs.size() < size_t(kApplications) && std::chrono::system_clock::now() < deadline) {
        auto next = agent->nextFireDate();
        if (!next)
            break;
        main->runUntil(std::min(next->time, deadline));
        agent->fireDue();
        main->runUntil(std::chrono::system_clock::now());
    }
    auto after = residentKb();
    auto& late = presenter->lateMs;
    if (late.size() != size_t(kApplications)) {
        std::fprintf(stderr, "only %zu of %d shown\n", late.size(), kApplications);
        return 1;
    }
    double mean = std::accumulate(late.begin(), late.end(), 0.0) / double(late.size());
    double max = *std::max_element(late.begin(), late.end());
    std::printf("fire-time error over %zu notifications: mean %.2f ms, max %.2f ms\n", late.size(), mean, max);
    std::printf("resident memory: %.1f MB before, %.1f MB holding %d applications with %d pending, %.1f MB after firing\n",
        double(before) / 1024, double(held) / 1024, kApplications, kApplications * kPerApplication, double(after) / 1024);
    std::printf("taking the %d stores: %.0f ms\n", kApplications, tookMs);
    agent.reset();
    fs::remove_all(root);
    return 0;
}
