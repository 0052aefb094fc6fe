// The two sides of a SQL benchmark: a corvadb home and a SQLite database
// holding the same tables, each statement run on both in turns, and the
// figures printed in the benchmarks' one ratio convention.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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

namespace peer {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string Num(int64_t v)
{
    return std::to_string(v);
}

// One column for both engines. Type 'c' is text, padded on the right; other types are numbers,
// padded on the left. The width is the field's share of the fixed-width corvadb record, decimals
// above 0 make SQLite's value a double, and sqlType goes into its CREATE TABLE as it stands.
struct FieldSpec {
    const char *name;
    char type;
    int width;
    int decimals;
    const char *sqlType;
};

// The two sides, each with the same tables.
class Sides {
public:
    // The SQLite side in memory, or, with sqliteFile, in a file of the
    // benchmark's home (the mode a user would pick where corvadb writes files).
    bool Start(const std::string &name = "access", bool sqliteFile = false)
    {
        // The process id in the name keeps benchmarks running at the same time out of each other's
        // directories.
        home_ = fs::temp_directory_path() / ("corvadb-bench-" + name + "-" + std::to_string(getpid()));
        fs::create_directories(home_ / "db");
        // The order matters: the instance is set up and started before an object is made on it,
        // and the object logs in and enters the database directory before any table is created.
        // After a failure the members keep what was made so far, and the destructor releases it.
        inst_ = CreateVelquorInstance();
        if (inst_ == nullptr)
            return false;
        NoNetworkMode(inst_);
        if (StartVelquor(inst_, home_.string().c_str(), nullptr, nullptr) != inst_)
            return false;
        obj_ = NewVelquorObject(inst_);
        return obj_ != nullptr && ExecStatement(obj_, "login quorvane,tolvibe;") != 0 && GoToDatabaseDir(obj_) &&
               sqlite3_open(sqliteFile ? (home_ / "peer.sqlite").string().c_str() : ":memory:", &db_) == SQLITE_OK;
    }

    ~Sides()
    {
        // Tests the handle and not the outcome of Start, since sqlite3_open usually sets one even
        // when it fails. The directory goes last, after both engines have let go of their files in
        // it.
        if (db_ != nullptr)
            sqlite3_close(db_);
        if (obj_ != nullptr)
            FreeVelquorObject(obj_);
        if (inst_ != nullptr)
            DeleteInstance(inst_);
        if (!home_.empty())
            fs::remove_all(home_);
    }

    // row(i, values) fills the values of record i (0-based) as texts.
    bool MakeTable(const std::string &name, const std::vector<FieldSpec> &fields, int64_t count,
                   const std::function<void(int64_t, std::vector<std::string> *)> &row)
    {
        std::string path = "table/" + name;
        TABLEOBJECT *t = CreateTableNew(obj_, path.c_str());
        bool ok = t != nullptr;
        std::string create = "CREATE TABLE " + name + " (";
        // The loop below adds one placeholder a field, so two fields give "VALUES (?, ?)".
        std::string insert = "INSERT INTO " + name + " VALUES (";
        for (size_t f = 0; ok && f < fields.size(); ++f) {
            const FieldSpec &s = fields[f];
            ok = InsertFieldToNewTable(t, s.name, s.width, s.type, s.decimals, 'n', 0, 0, 0) != nullptr;
            create += std::string(f ? ", " : "") + s.name + " " + s.sqlType;
            insert += f ? ", ?" : "?";
        }
        create += ")";
        insert += ")";
        ok = ok && WriteAllFields(t, 1);
        sqlite3_stmt *put = nullptr;
        // One transaction holds all the inserts; otherwise SQLite would commit every row by
        // itself, which is very slow with a file database.
        ok = ok && Exec(create) && Exec("BEGIN") &&
             sqlite3_prepare_v2(db_, insert.c_str(), -1, &put, nullptr) == SQLITE_OK;
        std::vector<std::string> values;
        std::string record;
        char cell[64];
        for (int64_t i = 0; ok && i < count; ++i) {
            values.clear();
            // The callback must add one text for each field, in field order, because the loop
            // below indexes values by field.
            row(i, &values);
            record.clear();
            for (size_t f = 0; f < fields.size(); ++f) {
                const FieldSpec &s = fields[f];
                // The width is a minimum and does not cut, so a longer value would shift the
                // fields after it; values must fit their width, and widths must stay below 64 to
                // fit cell. The first partsupp row becomes 6 spaces and "1", 5 spaces and "1",
                // then 4 spaces and "1.00": 7 + 6 + 8 = 21 characters.
                std::snprintf(cell, sizeof cell, s.type == 'c' ? "%-*s" : "%*s", s.width, values[f].c_str());
                record += cell;
                // SQLite gets typed values made from the same texts, so both sides hold equal
                // data. Its parameters count from 1, hence f + 1.
                if (s.type == 'c')
                    sqlite3_bind_text(put, static_cast<int>(f) + 1, values[f].c_str(), -1, SQLITE_TRANSIENT);
                else if (s.decimals > 0)
                    sqlite3_bind_double(put, static_cast<int>(f) + 1, std::strtod(values[f].c_str(), nullptr));
                else
                    sqlite3_bind_int64(put, static_cast<int>(f) + 1, std::strtoll(values[f].c_str(), nullptr, 10));
            }
            // The reset makes the statement ready for the next row's bindings.
            ok = AddRecordNoTranslation(t, record.c_str()) == 1 && sqlite3_step(put) == SQLITE_DONE &&
                 sqlite3_reset(put) == SQLITE_OK;
        }
        // Runs after a failure too; sqlite3_finalize accepts a null statement.
        sqlite3_finalize(put);
        if (t != nullptr)
            CloseDf(t);
        // The table is closed before its system table row is added. After a failure neither the
        // COMMIT nor that row is attempted.
        return ok && Exec("COMMIT") && AddSysTableRow(obj_, path.c_str());
    }

    // CREATE INDEX on both sides.
    bool Index(const std::string &name, const std::string &table, const std::string &field)
    {
        std::string ours = "create index " + name + " on " + table + " (" + field + ");";
        return ExecStatement(obj_, ours.c_str()) != 0 && Exec("CREATE INDEX " + name + " ON " + table + "(" + field + ")");
    }

    // Seconds per statement of the best of runs over the statements, and
    // the rows of a run.
    bool Ours(const std::vector<std::string> &texts, int runs, double *best, int64_t *rows)
    {
        *best = 1e30;
        // The time of a run is divided by the number of statements, so 10 statements in 20 ms
        // count as 2 ms; texts must not be empty. The rows are the total of the last run, not a
        // sum over the runs.
        for (int r = 0; r < runs; ++r) {
            int64_t found = 0;
            Clock::time_point start = Clock::now();
            for (const std::string &text : texts) {
                int type = ExecStatement(obj_, text.c_str());
                // A result of 1 passes, 0 fails, and any other value passes only when
                // ResultRowCount is 0.
                if (type != 1 && !(type != 0 && obj_->ResultRowCount == 0)) {
                    std::fprintf(stderr, "corvadb: %s: %s\n", text.c_str(), obj_->status_text);
                    return false;
                }
                // The count comes from the result itself; a statement that leaves no current query
                // adds 0.
                found += obj_->CurrentQuery != nullptr ? obj_->CurrentQuery->RowCount : 0;
            }
            *best = std::min(*best, Since(start) / static_cast<double>(texts.size()));
            *rows = found;
        }
        return true;
    }

    bool Theirs(const std::vector<std::string> &texts, int runs, double *best, int64_t *rows)
    {
        *best = 1e30;
        for (int r = 0; r < runs; ++r) {
            int64_t found = 0;
            Clock::time_point start = Clock::now();
            for (const std::string &text : texts) {
                sqlite3_stmt *s = nullptr;
                // Preparing is inside the timing, as corvadb also receives its statement as text.
                if (sqlite3_prepare_v2(db_, text.c_str(), -1, &s, nullptr) != SQLITE_OK) {
                    std::fprintf(stderr, "sqlite: %s: %s\n", text.c_str(), sqlite3_errmsg(db_));
                    return false;
                }
                int step;
                // SQLite produces rows as it is stepped, so every row and column is read to make
                // it do the whole work. The volatile target keeps the reads from looking unused.
                volatile const unsigned char *sink = nullptr;
                while ((step = sqlite3_step(s)) == SQLITE_ROW) {
                    for (int c = 0; c < sqlite3_column_count(s); ++c)
                        sink = sqlite3_column_text(s, c);
                    ++found;
                }
                (void)sink;
                // Finalized before the step code is checked, so the failure return does not leave
                // the statement open.
                sqlite3_finalize(s);
                if (step != SQLITE_DONE)
                    return false;
            }
            *best = std::min(*best, Since(start) / static_cast<double>(texts.size()));
            *rows = found;
        }
        return true;
    }

    bool Exec(const std::string &text)
    {
        return sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

protected:
    // The object owns these handles and the destructor releases them. Pass Sides by reference,
    // since a copy would release them a second time.
    fs::path home_;
    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;
    sqlite3 *db_ = nullptr;
};

// Being inline, this is one variable for the whole program; Compare sets it and never clears it.
inline bool g_failed = false;

// Each side runs its statements runs times, the two sides taking turns so
// that a slow spell of the machine falls on both alike; the figure is the
// time per statement of each side's best run. Returns corvadb's best time
// (0 after a failure).
inline double Compare(Sides &sides, const char *title, const std::vector<std::string> &ours,
             const std::vector<std::string> &theirs, int runs, double target)
{
    double a = 1e30;
    double b = 1e30;
    int64_t rowsA = -1;
    int64_t rowsB = -2;
    // Asking each side for a single run at a time is what makes them alternate; the best is
    // therefore kept here.
    for (int r = 0; r < runs; ++r) {
        double runA = 0;
        double runB = 0;
        if (!sides.Ours(ours, 1, &runA, &rowsA) || !sides.Theirs(theirs, 1, &runB, &rowsB)) {
            std::printf("%s: failed\n", title);
            g_failed = true;
            return 0;
        }
        a = std::min(a, runA);
        b = std::min(b, runB);
    }
    // Only the first statement of a list is printed, with the number of them after it, as in " ...
    // (10 statements)".
    std::string more = ours.size() > 1 ? " ... (" + std::to_string(ours.size()) + " statements)" : "";
    std::printf("%s\n  corvadb: %s%s\n  sqlite:  %s%s\n", title, ours[0].c_str(), more.c_str(), theirs[0].c_str(),
                more.c_str());
    std::printf("  corvadb %s, %" PRId64 " rows; sqlite %s, %" PRId64 " rows%s\n", bench::TimeText(a).c_str(), rowsA,
                bench::TimeText(b).c_str(), rowsB, rowsA == rowsB ? "" : "  ROW COUNTS DIFFER");
    // The peer's time comes first, as the ratio is SQLite's time over corvadb's.
    bench::PrintRatio(title, b, a);
    // A target of 1.5 prints as "above 1.50" and one of 0.8 as "at least 0.80". Missing it does
    // not set g_failed; differing row counts do.
    std::printf("  target: %s %.2f\n", target >= 1 ? "above" : "at least", target);
    if (rowsA != rowsB)
        g_failed = true;
    std::fflush(stdout);
    return a;
}

inline double Compare(Sides &sides, const char *title, const std::string &ours, const std::string &theirs,
                      int runs, double target)
{
    return Compare(sides, title, std::vector<std::string>{ours}, std::vector<std::string>{theirs}, runs, target);
}

}  // namespace peer
