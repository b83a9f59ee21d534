// LocalNotifications against baselines measured in the same run.
//
//   schedule 10,000 + getPending   one "schedule" call with 10,000 notifications
//                                  through the bridge, on the SQLite store, then
//                                  one "getPending" call listing them back
//   baseline                       10,000 bare inserts of a stored request into
//                                  the same schema, in one transaction
//   fire-time error                requests 5 ms to 1 s ahead on the real clock
//                                  and the center's dated tasks: how late the
//                                  presenter is handed each one
//
// Goal: schedule + list within 3 times the baseline; fire-time error under 20 ms.
// CALVENTO_BENCH_DIR picks the folder for the databases (default /tmp).

#include "platform/ThreadQueue.h"
#include "platform/notifications/UserNotificationCodec.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "ports/testing/NotificationTesting.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

using namespace calvento;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Both sides of the ratio use this count, so their times compare directly. The labels passed to
// record() and printRatios() spell out 10,000 as text and don't follow a change here.
constexpr int kCount = 10'000;

// Keyed by the label given to record(). printRatios() must look up the identical string, or its
// ratio line is left out.
std::map<std::string, double> g_best; // seconds, best of the iterations
std::vector<double> g_fireErrorsMs;

// Keeps the minimum, since interference from the machine only adds time: 0.120, 0.095 and 0.110 s
// leave 0.095.
void record(const std::string& name, double seconds)
{
    auto it = g_best.find(name);
    if (it == g_best.end() || seconds < it->second)
        g_best[name] = seconds;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The process id in the folder name keeps concurrent runs apart. main() rebuilds the same path to
// delete the folder, so the two expressions must stay in step.
fs::path freshDatabase(const char* name)
{
    const char* dir = std::getenv("CALVENTO_BENCH_DIR");
    auto folder = fs::path(dir && *dir ? dir : "/tmp") / ("calvento-bench-notifications-" + std::to_string(getpid()));
    fs::create_directories(folder);
    auto file = folder / name;
    // The write-ahead log and its index go too. A log left beside a new database of the same name
    // would belong to the old one.
    for (auto suffix : { "", "-wal", "-shm" })
        fs::remove(file.string() + suffix);
    return file;
}

// Dates start 24 hours ahead and step by a second, so nothing falls due during the run; the last,
// i = 9,999, lies about 2 h 47 min after the first.
Object benchNotification(int i, Date base)
{
    return Object { { "id", int64_t(i) }, { "title", "Reminder " + std::to_string(i) }, { "body", "Time to stretch your legs" },
        { "schedule", Object { { "at", Date { base.time + 24h + std::chrono::seconds(i) } } } },
        { "extra", Object { { "kind", "stretch" }, { "n", int64_t(i) } } } };
}

void BM_ScheduleAndList(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto file = freshDatabase("service.sqlite");
        {
            testing::BridgeHarness harness;
            harness.log->setMinimumLevel(LogLevel::Info); // the debug listing is for developers
            auto store = platform::SqliteUserNotificationStore::open(file);
            if (!store.ok())
                std::abort();
            testing::NotificationFixture notifications(harness, *store);
            notifications.center->setAuthorizationStatus(platform::AuthorizationStatus::Authorized);
            auto deps = notifications.serviceDependencies();
            harness.addService("LocalNotifications", [deps](Bridge&) { return makeLocalNotificationsService(deps); });
            harness.start();
            Array list;
            list.reserve(kCount);
            for (int i = 0; i < kCount; ++i)
                list.push_back(benchNotification(i, harness.clock->now()));
            // The list is built and moved while the timer is paused, so constructing 10,000
            // objects isn't charged to the schedule call.
            Object options { { "notifications", std::move(list) } };
            state.ResumeTiming();

            // Both records start at t, so the second includes the first: 0.20 s to schedule and
            // 0.05 s to list are stored as 0.20 and 0.25. Their minima may come from different
            // iterations.
            double t = now();
            auto scheduled = harness.callAndRun("LocalNotifications", "schedule", std::move(options));
            double scheduledAt = now();
            auto listed = harness.callAndRun("LocalNotifications", "getPending");
            double end = now();
            record("schedule 10,000", scheduledAt - t);
            record("schedule + getPending", end - t);

            state.PauseTiming();
            // An unfinished call, a reply without an object or a missing array ends as a null
            // records, which the check below turns into an abort. A failed run thus never reaches
            // the ratios.
            auto* result = listed->finished() ? listed->last().resultObject() : nullptr;
            auto* records = result ? result->getArray("notifications") : nullptr;
            if (!scheduled->finished() || scheduled->last().isRejection() || !records || records->size() != size_t(kCount))
                std::abort();
            auto reread = (*store)->load();
            if (!reread.ok() || reread->pending.size() != size_t(kCount))
                std::abort(); // every request is in the database
        }
        // The harness and store were destroyed at the brace above, still untimed. The timer has to
        // run again before the loop asks for its next iteration.
        state.ResumeTiming();
    }
}

void BM_BareInserts(benchmark::State& state)
{
    platform::NotificationRequest request;
    request.content.title = "Reminder 1234";
    request.content.body = "Time to stretch your legs";
    request.content.userInfo = Object { { "cap_schedule", Object { { "at", Date::fromSeconds(1.8e9) } } },
        { "cap_extra", Object { { "kind", "stretch" }, { "n", 1234 } } } };
    request.trigger = platform::TimeIntervalTrigger { 86400, false };
    // Encoded once, outside the loop, and bound to all rows, so the baseline pays for SQLite's
    // work and not for encoding.
    auto text = platform::encodeNotificationRequest(request);
    for (auto _ : state) {
        state.PauseTiming();
        auto file = freshDatabase("baseline.sqlite");
        // The temporary store is gone once this condition is evaluated, leaving the schema in the
        // file for the plain connection below.
        if (!platform::SqliteUserNotificationStore::open(file).ok()) // the same schema and pragmas
            std::abort();
        auto db = platform::sqlite::Database::open(file);
        // WAL mode persists in the file, but synchronous belongs to a connection and has to be set
        // on this one.
        if (!db.ok() || !db->execute("PRAGMA journal_mode=WAL").ok() || !db->execute("PRAGMA synchronous=NORMAL").ok())
            std::abort();
        state.ResumeTiming();

        double t = now();
        auto insert = db->prepare("INSERT INTO pending (identifier, position, next_fire_ns, request) VALUES (?1, ?2, ?3, ?4)");
        if (!insert.ok() || !db->execute("BEGIN IMMEDIATE").ok())
            std::abort();
        for (int i = 0; i < kCount; ++i) {
            auto id = std::to_string(i);
            // id must live until run() returns, because only a view of it is bound. The cast comes
            // before the multiplication since nanoseconds pass the 32-bit range from i = 3 on.
            if (!insert->bind(1, std::string_view(id)).bind(2, int64_t(i + 1)).bind(3, int64_t(i) * 1'000'000'000).bind(4, std::string_view(text)).run().ok())
                std::abort();
        }
        if (!db->execute("COMMIT").ok())
            std::abort();
        // Read after the commit but before insert and db are destroyed, so closing the database is
        // not part of the baseline.
        record("baseline: 10,000 inserts", now() - t);
    }
}

// Hands each notification's lateness to the benchmark.
class TimingPresenter final : public platform::NotificationPresenter {
public:
    explicit TimingPresenter(size_t expected) : m_expected(expected) { }
    void show(const platform::DeliveredNotification& n, uint32_t) override
    {
        // The clock is read before taking the lock, so waiting for the mutex doesn't count as
        // lateness. An early delivery would give a negative value.
        auto late = std::chrono::duration<double, std::milli>(Date::Clock::now() - n.date.time).count();
        std::lock_guard lock(m_mutex);
        m_errors.push_back(late);
        if (m_errors.size() == m_expected)
            m_done.notify_all();
    }
    void withdraw(const std::vector<std::string>&) override { }
    void withdrawAll() override { }
    void badgeChanged(int64_t) override { }

    // Returns when the expected count is reached or after 30 s with whatever arrived, so the
    // caller must check the size. The predicate also covers deliveries that finished before the
    // wait began.
    std::vector<double> wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait_for(lock, 30s, [&] { return m_errors.size() == m_expected; });
        return m_errors;
    }

private:
    size_t m_expected;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<double> m_errors;
};

void BM_FireTimeError(benchmark::State& state)
{
    constexpr int kRequests = 100;
    for (auto _ : state) {
        // Declared first so that it is destroyed last: the center's dependencies hold a plain
        // pointer to it.
        platform::ThreadQueueFactory queues;
        auto presenter = std::make_shared<TimingPresenter>(kRequests);
        platform::LocalUserNotificationCenter::Dependencies deps;
        // An in-memory store keeps database writes out of the measured lateness.
        deps.store = std::make_shared<platform::MemoryUserNotificationStore>();
        deps.queues = &queues;
        deps.mainQueue = queues.makeSerialQueue("main");
        deps.presenter = presenter;
        deps.mode = platform::SchedulerMode::Timed;
        auto center = platform::LocalUserNotificationCenter::create(std::move(deps));
        for (int i = 0; i < kRequests; ++i) {
            platform::NotificationRequest request;
            request.identifier = std::to_string(i);
            // Spaced 10 ms apart: i = 0 is due after 5 ms and i = 99 after 0.995 s, so an
            // iteration lasts about a second.
            request.trigger = platform::TimeIntervalTrigger { 0.005 + 0.01 * i, false };
            center->add(std::move(request));
        }
        auto errors = presenter->wait();
        if (errors.size() != size_t(kRequests))
            std::abort();
        g_fireErrorsMs.insert(g_fireErrorsMs.end(), errors.begin(), errors.end());
    }
}

void printRatios()
{
    auto ratio = [](const char* what, const std::string& a, const std::string& b) {
        // A benchmark filter can leave a label unrecorded. Without this test, operator[] would
        // insert a zero and the ratio would be meaningless.
        if (g_best.count(a) && g_best.count(b))
            std::printf("  %-44s %6.2fx  (%.1f ms vs %.1f ms)\n", what, g_best[a] / g_best[b], g_best[a] * 1e3, g_best[b] * 1e3);
    };
    std::printf("\nRatios (best of the iterations; goal: at most 3x the baseline)\n");
    ratio("schedule 10,000 / baseline", "schedule 10,000", "baseline: 10,000 inserts");
    ratio("schedule + getPending / baseline", "schedule + getPending", "baseline: 10,000 inserts");
    if (!g_fireErrorsMs.empty()) {
        // The percentile lookup and the maximum taken from back() both rely on this order.
        std::sort(g_fireErrorsMs.begin(), g_fireErrorsMs.end());
        double sum = 0;
        for (double e : g_fireErrorsMs)
            sum += e;
        // With 300 samples, 0.5 picks index 150 and 0.99 index 297. The clamp keeps q = 1 on the
        // last element instead of one past it.
        auto at = [](double q) { return g_fireErrorsMs[std::min(g_fireErrorsMs.size() - 1, size_t(q * double(g_fireErrorsMs.size())))]; };
        std::printf("\nFire-time error on the real clock, %zu notifications (goal: under 20 ms)\n", g_fireErrorsMs.size());
        std::printf("  mean %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms\n", sum / double(g_fireErrorsMs.size()), at(0.5),
            at(0.99), g_fireErrorsMs.back());
    }
}

} // namespace

BENCHMARK(BM_BareInserts)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScheduleAndList)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time matters here because the benchmark thread mostly sleeps in wait(), which CPU time
// would not show. Three iterations pool 300 samples.
BENCHMARK(BM_FireTimeError)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Written out because the ratios can only be printed once all selected benchmarks have run.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    std::error_code ec;
    const char* dir = std::getenv("CALVENTO_BENCH_DIR");
    // The error_code overload doesn't throw, so a failed removal, or a folder never created
    // because only the fire-time benchmark ran, leaves the exit status at 0.
    fs::remove_all(fs::path(dir && *dir ? dir : "/tmp") / ("calvento-bench-notifications-" + std::to_string(getpid())), ec);
    return 0;
}
