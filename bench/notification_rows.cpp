// The baseline of the application's notification benchmark
// (bench/app/notifbench.py): the rows that the application stored for its
// 10,000 scheduled notifications, read from its store, inserted again into a
// store of the same schema and pragmas in one transaction with one prepared
// statement, after the same rows were written and deleted once, as the
// page's measured runs find its store. Only that last insert is counted.
//
// Usage: calvento_bench_notification_rows STORE WORK_FOLDER [REPEATS]
// Prints "rows N seconds S", S the best of the repeats.

#include "platform/notifications/SqliteUserNotificationStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace calvento;
namespace fs = std::filesystem;

namespace {

struct Row {
    std::string identifier;
    int64_t position;
    bool hasFire;
    int64_t fire;
    std::string request;
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "notification_rows: %s\n", what.c_str());
    std::exit(1);
}

template<typename T>
T must(Result<T> result, const char* what)
{
    if (!result.ok())
        fail(std::string(what) + ": " + result.error().description);
    return std::move(result).value();
}

void must(Result<void> result, const char* what)
{
    if (!result.ok())
        fail(std::string(what) + ": " + result.error().description);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        fail("usage: calvento_bench_notification_rows STORE WORK_FOLDER [REPEATS]");
    int repeats = argc > 3 ? std::atoi(argv[3]) : 3;

    std::vector<Row> rows;
    {
        auto from = must(platform::sqlite::Database::open(argv[1], platform::sqlite::OpenMode::ReadOnly), "open the store");
        auto select = must(from.prepare("SELECT identifier, position, next_fire_ns, request FROM pending ORDER BY position"), "select");
        while (must(select.step(), "read"))
            rows.push_back({ std::string(select.text(0)), select.int64(1), !select.isNull(2), select.int64(2), std::string(select.text(3)) });
    }
    if (rows.empty())
        fail("the store holds no pending requests");

    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        auto file = fs::path(argv[2]) / "baseline.sqlite";
        for (auto suffix : { "", "-wal", "-shm" })
            fs::remove(file.string() + suffix);
        must(platform::SqliteUserNotificationStore::open(file), "create the schema"); // closed again at once
        auto db = must(platform::sqlite::Database::open(file), "open the baseline");
        must(db.execute("PRAGMA journal_mode=WAL"), "wal");
        must(db.execute("PRAGMA synchronous=NORMAL"), "sync");

        auto insertAll = [&] {
            auto insert = must(db.prepare("INSERT INTO pending (identifier, position, next_fire_ns, request) VALUES (?1, ?2, ?3, ?4)"), "insert");
            must(db.execute("BEGIN IMMEDIATE"), "begin");
            for (auto& row : rows) {
                insert.bind(1, std::string_view(row.identifier)).bind(2, row.position);
                if (row.hasFire)
                    insert.bind(3, row.fire);
                else
                    insert.bindNull(3);
                must(insert.bind(4, std::string_view(row.request)).run(), "insert a row");
            }
            must(db.execute("COMMIT"), "commit");
        };
        // The file in the state the page's measured runs find it in: the
        // same rows written once and all deleted again (its warm-up run and
        // cancelAll). Inserting into a fresh file also grows it, about 20%
        // slower, which flattered the application.
        insertAll();
        must(db.execute("DELETE FROM pending"), "delete");

        auto t0 = std::chrono::steady_clock::now();
        insertAll();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("rows %zu seconds %.6f\n", rows.size(), best);
    return 0;
}
