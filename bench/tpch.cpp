// The 22 TPC-H-like queries (tests/support/tpch_data.h: the data, about
// 60,000 line items, and the queries as this dialect says them) run here and
// in SQLite on the same rows, as a user would run them: SQLite on a file
// database in WAL mode, both with indexes on the same keys (each table's key
// and the keys the queries join and filter on, tpch::Indexes) and nothing
// else tuned. Each query runs a few times on each side, the two taking turns;
// the report gives per query both times (min/median/max), the rows each side
// returned (they must agree) and the ratio of the medians, SQLite time /
// corvadb time (above 1: corvadb faster), then the median ratio of the 22.
//
// A corvadb run that passes the time limit is cancelled from a timer thread
// (as a host cancels a statement) and shown as "> limit"; its ratio is then
// at most SQLite's time over the limit, and the query is not run again.
//
// Environment: CORVADB_TPCH_LIMIT seconds per corvadb run (default 60),
// CORVADB_TPCH_RUNS runs per query and side (default 3), CORVADB_TPCH_QUERIES
// a list of query numbers to run (e.g. "3,9,21"; default all), for profiling
// one query.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_common.h"
#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/startup.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_create.h"
#include "peer_sides.h"
#include "tpch_data.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Seconds;

double EnvNumber(const char *name, double fallback)
{
    const char *text = std::getenv(name);
    const double v = text != nullptr ? std::strtod(text, nullptr) : 0;
    return v > 0 ? v : fallback;
}

// The times of a query's runs on one side; timedOut: the one run passed the
// limit and was cancelled.
struct Times {
    std::vector<double> seconds;
    int64_t rows = -1;
    bool timedOut = false;
    bool failed = false;

    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
    double Median() const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.size() % 2 == 1 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};

// Cancels the statement object's statement when the limit passes before
// Stop is called.
class Watchdog {
public:
    Watchdog(VELQUOR_OBJECT *obj, double limit)
        : thread_([this, obj, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, std::chrono::duration<double>(limit), [this] { return stopped_; })) {
                  fired_ = true;
                  CancelObject(obj);
              }
          })
    {
    }
    // True when the watchdog cancelled the statement.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_one();
        thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// The shared two sides with the TPC-H tables' loading and the timed runs.
class Sides : public peer::Sides {
public:
    // The table on both sides: records appended to the table file as the
    // other benchmarks load theirs, SQLite's rows in one transaction.
    bool Load(const tpch::Table &t)
    {
        const std::string path = std::string("table/") + t.name;
        TABLEOBJECT *table = CreateTableNew(obj_, path.c_str());
        bool ok = table != nullptr;
        std::string create = std::string("CREATE TABLE ") + t.name + " (";
        std::string insert = std::string("INSERT INTO ") + t.name + " VALUES (";
        for (size_t f = 0; ok && f < t.columns.size(); ++f) {
            const tpch::Column &c = t.columns[f];
            ok = InsertFieldToNewTable(table, c.name, c.width, c.type, c.decimals, 'n', 0, 0, 0) != nullptr;
            create += std::string(f > 0 ? ", " : "") + c.name + " " + tpch::SqliteType(c);
            insert += f > 0 ? ", ?" : "?";
        }
        ok = ok && WriteAllFields(table, 1);
        sqlite3_stmt *put = nullptr;
        ok = ok && Peer(create + ")") && Peer("BEGIN") &&
             sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &put, nullptr) == SQLITE_OK;
        for (size_t r = 0; ok && r < t.rows.size(); ++r) {
            const auto &row = t.rows[r];
            for (size_t f = 0; f < t.columns.size(); ++f) {
                const tpch::Column &c = t.columns[f];
                const int n = static_cast<int>(f) + 1;
                if (c.type == 'C')
                    sqlite3_bind_text(put, n, row[f].c_str(), -1, SQLITE_TRANSIENT);
                else if (c.decimals > 0)
                    sqlite3_bind_double(put, n, std::strtod(row[f].c_str(), nullptr));
                else
                    sqlite3_bind_int64(put, n, std::strtoll(row[f].c_str(), nullptr, 10));
            }
            ok = AddRecordNoTranslation(table, tpch::FixedRecord(t, row).c_str()) == 1 &&
                 sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
        }
        sqlite3_finalize(put);
        if (table != nullptr)
            CloseDf(table);
        return ok && Peer("COMMIT") && AddSysTableRow(obj_, path.c_str());
    }

    bool Index(const tpch::Index &i)
    {
        const std::string text = std::string("create index ") + i.name + " on " + i.table + " (" + i.fields + ")";
        if (ExecStatement(obj_, (text + ";").c_str()) == 0) {
            std::fprintf(stderr, "corvadb: %s: %s\n", text.c_str(), obj_->status_text);
            return false;
        }
        return Peer(text);
    }

    // One corvadb run of the query, cancelled at the limit.
    void Ours(const std::string &text, double limit, Times *times)
    {
        Clock::time_point start = Clock::now();
        Watchdog watchdog(obj_, limit);
        const int type = ExecStatement(obj_, text.c_str());
        const double seconds = Seconds(start);
        if (watchdog.Stop()) {
            times->timedOut = true;
            times->seconds.push_back(seconds);
            return;
        }
        if (type != 1) {
            std::fprintf(stderr, "corvadb: %s: %s\n", text.c_str(), obj_->status_text);
            times->failed = true;
            return;
        }
        times->seconds.push_back(seconds);
        times->rows = obj_->CurrentQuery != nullptr ? obj_->CurrentQuery->RowCount : 0;
    }

    // One SQLite run, every row stepped through and its values read.
    void Theirs(const std::string &text, Times *times)
    {
        Clock::time_point start = Clock::now();
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s: %s\n", text.c_str(), sqlite3_errmsg(db_));
            times->failed = true;
            return;
        }
        int64_t rows = 0;
        int step;
        volatile const unsigned char *sink = nullptr;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                sink = sqlite3_column_text(s, c);
            ++rows;
        }
        (void)sink;
        sqlite3_finalize(s);
        if (step != SQLITE_DONE) {
            std::fprintf(stderr, "sqlite: %s: %s\n", text.c_str(), sqlite3_errmsg(db_));
            times->failed = true;
            return;
        }
        times->seconds.push_back(Seconds(start));
        times->rows = rows;
    }

    // Exec that says why SQLite refused.
    bool Peer(const std::string &text)
    {
        char *message = nullptr;
        const bool ok = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
        if (!ok)
            std::fprintf(stderr, "sqlite: %s: %s\n", text.c_str(), message != nullptr ? message : "");
        sqlite3_free(message);
        return ok;
    }
};

std::string TimesText(const Times &t)
{
    if (t.failed)
        return "failed";
    if (t.timedOut)
        return "> " + bench::TimeText(t.seconds.back()) + " (cancelled)";
    return bench::TimeText(t.Min()) + " / " + bench::TimeText(t.Median()) + " / " + bench::TimeText(t.Max());
}

}  // namespace

int main()
{
    const double limit = EnvNumber("CORVADB_TPCH_LIMIT", 60);
    const int runs = static_cast<int>(EnvNumber("CORVADB_TPCH_RUNS", 3));
    std::set<int> chosen;
    if (const char *list = std::getenv("CORVADB_TPCH_QUERIES")) {
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ','))
            chosen.insert(std::atoi(item.c_str()));
    }

    Sides sides;
    if (!sides.Start("tpch", true) || !sides.Peer("PRAGMA journal_mode=WAL")) {
        std::fprintf(stderr, "corvadb or sqlite did not start\n");
        return 1;
    }
    std::printf("engine build: %s\n", CORVADB_ENGINE_BUILD);
    Clock::time_point loadStart = Clock::now();
    size_t lineitems = 0;
    for (const tpch::Table &t : tpch::Generate(tpch::FullSizes())) {
        if (!sides.Load(t)) {
            std::fprintf(stderr, "table %s not loaded\n", t.name);
            return 1;
        }
        if (std::string(t.name) == "lineitem")
            lineitems = t.rows.size();
    }
    for (const tpch::Index &i : tpch::Indexes())
        if (!sides.Index(i))
            return 1;
    std::printf("data: %zu line items; loaded and indexed on both sides in %.1f s; corvadb limit %.0f s a run, "
                "%d runs a side\n",
                lineitems, Seconds(loadStart), limit, runs);
    std::printf("times: min / median / max\n");
    std::fflush(stdout);

    std::vector<double> ratios;
    bool failed = false;
    const auto &queries = tpch::Queries();
    for (size_t n = 0; n < queries.size(); ++n) {
        if (!chosen.empty() && chosen.count(static_cast<int>(n) + 1) == 0)
            continue;
        const tpch::Query &q = queries[n];
        const std::string theirs = tpch::SqliteText(q);
        Times ours;
        Times peer;
        for (int r = 0; r < runs && !ours.timedOut && !ours.failed && !peer.failed; ++r) {
            sides.Ours(q.ours, limit, &ours);
            sides.Theirs(theirs, &peer);
        }
        std::printf("%s\n  corvadb %s, %" PRId64 " rows\n  sqlite  %s, %" PRId64 " rows\n", q.name,
                    TimesText(ours).c_str(), ours.rows, TimesText(peer).c_str(), peer.rows);
        if (ours.failed || peer.failed) {
            failed = true;
        } else if (ours.timedOut) {
            const double bound = peer.Median() / ours.seconds.back();
            ratios.push_back(bound);
            std::printf("  ratio (peer time / corvadb time, above 1 is faster): < %.4f\n", bound);
        } else {
            if (ours.rows != peer.rows) {
                std::printf("  ROW COUNTS DIFFER\n");
                failed = true;
            }
            ratios.push_back(peer.Median() / ours.Median());
            std::printf("  ratio (peer time / corvadb time, above 1 is faster): %.4f\n", ratios.back());
        }
        std::fflush(stdout);
    }
    if (!ratios.empty()) {
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        const size_t m = sorted.size();
        const double median = m % 2 == 1 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2;
        const auto below = std::count_if(sorted.begin(), sorted.end(), [](double r) { return r < 0.1; });
        std::printf("median ratio of %zu queries: %.4f (target at least 0.5); lowest %.4f; %td below 0.1 "
                    "(target none)\n",
                    m, median, sorted.front(), below);
    }
    return failed ? 1 : 0;
}
