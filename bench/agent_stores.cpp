// Writes the notification stores that bench/agent/agentbench.py runs the
// notification agent on: APPS applications with PER pending requests each,
// notifications allowed. FIRING of them fall due from FIRST_MS on, GAP_MS
// apart, round the applications in turn, with an idle pause of PAUSE_MS
// before every fifth; the others are due in a day. Prints the due moments of
// the firing ones as JSON lines: {"summary": ..., "due": <ms since 1970>}.
//
// usage: calvento_bench_agent_stores ROOT APPS PER FIRING FIRST_MS GAP_MS PAUSE_MS

#include "platform/notifications/SqliteUserNotificationStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace calvento;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s ROOT APPS PER FIRING FIRST_MS GAP_MS PAUSE_MS\n", argv[0]);
        return 2;
    }
    fs::path root = argv[1];
    int apps = std::atoi(argv[2]), per = std::atoi(argv[3]), firing = std::atoi(argv[4]);
    auto first = std::chrono::milliseconds(std::atoll(argv[5]));
    auto gap = std::chrono::milliseconds(std::atoll(argv[6]));
    auto pause = std::chrono::milliseconds(std::atoll(argv[7]));
    if (apps < 1 || per < 1 || firing < 0 || firing > apps * per) {
        std::fprintf(stderr, "%s: bad counts\n", argv[0]);
        return 2;
    }
    auto now = Date { std::chrono::system_clock::now() };
    // The n-th firing one: application n % apps, its request n / apps.
    std::vector<std::vector<std::optional<Date>>> dues { static_cast<size_t>(apps), std::vector<std::optional<Date>>(static_cast<size_t>(per)) };
    auto at = now.time + first;
    for (int n = 0; n < firing; ++n) {
        if (n > 0)
            at += gap + (n % 5 == 0 ? pause : 0ms);
        dues[size_t(n % apps)][size_t(n / apps)] = Date { at };
    }
    for (int a = 0; a < apps; ++a) {
        auto id = "com.example.bench" + std::to_string(a);
        auto store = platform::SqliteUserNotificationStore::open(root / id / "notifications.sqlite");
        if (!store.ok()) {
            std::fprintf(stderr, "cannot open the store of %s: %s\n", id.c_str(), store.error().description.c_str());
            return 1;
        }
        std::vector<platform::UserNotificationStoreChange> changes;
        changes.push_back(platform::StoreChange::SetAuthorization { platform::AuthorizationStatus::Authorized });
        for (int i = 0; i < per; ++i) {
            auto request = std::make_shared<platform::NotificationRequest>();
            request->identifier = std::to_string(i);
            request->content.title = "Reminder " + std::to_string(i) + " of " + id;
            request->content.body = "A body of an ordinary length, as reminders have them.";
            auto due = dues[size_t(a)][size_t(i)].value_or(Date { now.time + 24h + std::chrono::seconds(i) });
            request->trigger = platform::TimeIntervalTrigger { std::chrono::duration<double>(due.time - now.time).count(), false };
            changes.push_back(platform::StoreChange::PutPending { request, due, uint64_t(i + 1) });
            if (dues[size_t(a)][size_t(i)])
                std::printf("{\"summary\": \"%s\", \"due\": %.3f}\n", request->content.title.c_str(), due.millisSince1970());
        }
        if (auto applied = (*store)->apply(changes); !applied.ok()) {
            std::fprintf(stderr, "cannot write the store of %s: %s\n", id.c_str(), applied.error().description.c_str());
            return 1;
        }
    }
    return 0;
}
