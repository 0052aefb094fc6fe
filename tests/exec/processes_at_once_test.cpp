// Processes working on one table truly at once, each with an instance of its
// own: three users change rows at random (each in a key range of its own),
// committing or rolling back, while a fourth process packs and alters the
// table and creates and drops another one. The engine may refuse what it
// likes (a PACK or ALTER while changes are pending, a statement that waited
// too long), but what it takes must hold:
// - after every round each user reads exactly its own committed and pending
//   rows, by a range on the key and by a scan;
// - at the end the table holds exactly every user's committed rows, found
//   the same by a scan, by the primary key and by the index on the value.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "random_row_changes.h"
#include "select_fixture.h"

namespace {

constexpr int kTypeCommit = 21;
constexpr int kTypeRollback = 22;
constexpr int kUsers = 3;
constexpr int kRounds = 40;

using Model = RowModel;

class ProcessesAtOnceTest : public SelectFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table m (id long primary key, v number(6));"), 0) << Status();
        ASSERT_NE(Exec("create index m_v on m (v);"), 0) << Status();
        ASSERT_NE(Exec("set table permission m (allwrite = y);"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        for (int k = 0; k < kUsers; ++k)
            AddUser("u" + std::to_string(k), "secret1", "O");
    }

    // A session of a new instance on the home, for a child process.
    VELQUOR_OBJECT *ChildSession(const std::string &login)
    {
        UserSlot *inst = CreateVelquorInstance();
        if (inst == nullptr)
            return nullptr;
        NoNetworkMode(inst);
        if (StartVelquor(inst, home_.path().c_str(), nullptr, nullptr) != inst)
            return nullptr;
        VELQUOR_OBJECT *o = NewVelquorObject(inst);
        return o != nullptr && Exec(o, "login " + login + ";") == 32 ? o : nullptr;
    }

    // User k's committed rows, and the rows its last COMMIT asked for (the
    // same, unless the process died inside that COMMIT).
    std::string ModelFile(int k) const { return home_.path() + "/model" + std::to_string(k); }
    std::string AskedFile(int k) const { return home_.path() + "/asked" + std::to_string(k); }

    // Written whole or not at all: the writer may be killed at any point.
    static bool WriteModel(const std::string &path, const Model &model)
    {
        const std::string part = path + ".part";
        {
            std::ofstream out(part);
            for (const auto &[id, v] : model)
                out << id << ' ' << v << '\n';
            if (!out.good())
                return false;
        }
        return std::rename(part.c_str(), path.c_str()) == 0;
    }

    Model ReadModel(const std::string &path) const
    {
        Model model;
        std::ifstream in(path);
        long id = 0, v = 0;
        while (in >> id >> v)
            model[id] = v;
        return model;
    }
    std::string StopFile() const { return home_.path() + "/stop"; }

    // The rows of o's SELECT whose key lies in (low, high); a statement that
    // keeps failing gives {-1: -1}.
    Model RowsOf(VELQUOR_OBJECT *o, const std::string &text, long low, long high)
    {
        for (int tries = 0; tries < 5; ++tries) {
            if (Exec(o, text) != kTypeSelect) {
                QRV_Sleep(20);
                continue;
            }
            Model found;
            for (const auto &row : ResultOf(o)) {
                long id = std::stol(row[0]);
                if (id > low && id < high)
                    found[id] = std::stol(row[1]);
            }
            return found;
        }
        return Model{{-1, -1}};
    }

    // User k's rounds; "" when every round read what it should, and then the
    // committed rows are in ModelFile(k).
    std::string Work(int k)
    {
        VELQUOR_OBJECT *o = ChildSession("u" + std::to_string(k) + ",secret1");
        if (o == nullptr)
            return "no session";
        std::mt19937 random(static_cast<unsigned>(k + 11));
        const long low = k * 100000L, high = low + 100000L;
        long next = low + 1;
        Model committed, now;
        for (int round = 0; round < kRounds; ++round) {
            RandomRowChanges(random, 50, &next, &now, [&](const std::string &text) { return Exec(o, text); });
            if (random() % 3 == 0) {
                if (Exec(o, "rollback;") != kTypeRollback)
                    return "rollback: " + Status(o);
                now = committed;
            } else {
                if (!WriteModel(AskedFile(k), now))
                    return "model not written";
                if (Exec(o, "commit;") != kTypeCommit)
                    return "commit: " + Status(o);
                committed = now;
                if (!WriteModel(ModelFile(k), committed))
                    return "model not written";
            }
            const std::string range = " where id > " + std::to_string(low) + " and id < " + std::to_string(high);
            if (RowsOf(o, "select id, v from m" + range + ";", low, high) != now ||
                RowsOf(o, "select id, v from m;", low, high) != now)
                return "round " + std::to_string(round) + ": the rows differ from the session's own changes";
        }
        return "";
    }

    // The fourth process: PACK, ALTER, and another table made and dropped,
    // over and over until the stop file is there. Refusals are taken as
    // they come; false only when the session could not be had.
    bool Maintain()
    {
        VELQUOR_OBJECT *o = ChildSession("quorvane,tolvibe");
        if (o == nullptr)
            return false;
        int added = 0;
        for (int turn = 0; !std::filesystem::exists(StopFile()); ++turn) {
            switch (turn % 4) {
            case 0:
                Exec(o, "pack table m;");
                break;
            case 1:
                if (added < 2 && Exec(o, "alter table m add (e" + std::to_string(added) + " char(3));") != 0)
                    ++added;
                break;
            case 2:
                Exec(o, "create table x (id long primary key);");
                Exec(o, "insert into x values (" + std::to_string(turn) + ");");
                Exec(o, "commit;");
                break;
            default:
                Exec(o, "drop table x;");
                Exec(o, "commit;");
                break;
            }
            QRV_Sleep(2);
        }
        return true;
    }
    // Runs the maintainer and the users' processes; with a kill, user 0's
    // process is killed (SIGKILL) after kill_after_ms. Then checks that the
    // table holds exactly every user's committed rows (the killed user's as
    // its last COMMIT left them, taken or not), by a scan, by the key and by
    // the index on the value.
    void RunAndCheck(int kill_after_ms)
    {
        std::filesystem::remove(StopFile());
        pid_t keeper = fork();
        ASSERT_GE(keeper, 0);
        if (keeper == 0)
            _exit(Maintain() ? 0 : 1);
        std::vector<pid_t> workers;
        for (int k = 0; k < kUsers; ++k) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::string failed = Work(k);
                if (!failed.empty())
                    std::fprintf(stderr, "u%d: %s\n", k, failed.c_str());
                _exit(failed.empty() ? 0 : 1);
            }
            workers.push_back(child);
        }
        if (kill_after_ms > 0) {
            QRV_Sleep(kill_after_ms);
            kill(workers[0], SIGKILL);
        }
        for (size_t k = 0; k < workers.size(); ++k) {
            int status = 0;
            ASSERT_EQ(waitpid(workers[k], &status, 0), workers[k]);
            if (k == 0 && kill_after_ms > 0 && WIFSIGNALED(status))
                continue;
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "u" << k;
        }
        std::ofstream(StopFile()) << "stop\n";
        int status = 0;
        ASSERT_EQ(waitpid(keeper, &status, 0), keeper);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        const long end = kUsers * 100000L;
        // This statement rolls a dead session's journals back first.
        Model found = RowsOf(obj_, "select id, v from m;", 0, end);
        Model expected;
        for (int k = 0; k < kUsers; ++k) {
            Model own = ReadModel(ModelFile(k));
            if (k == 0 && kill_after_ms > 0) {
                Model asked = ReadModel(AskedFile(0));
                Model found_own(found.lower_bound(0), found.lower_bound(100000L));
                if (found_own == asked)
                    own = asked;
            }
            expected.insert(own.begin(), own.end());
        }
        EXPECT_EQ(found, expected);
        std::map<long, Model> by_value;
        for (const auto &[id, v] : expected) {
            EXPECT_EQ(RowsOf(obj_, "select id, v from m where id = " + std::to_string(id) + ";", 0, end),
                      (Model{{id, v}}))
                << id;
            by_value[v][id] = v;
        }
        for (long v = 0; v < 50; ++v)
            EXPECT_EQ(RowsOf(obj_, "select id, v from m where v = " + std::to_string(v) + ";", 0, end), by_value[v])
                << "v = " << v;
    }
};

// With a kill, the user's process dies at some point of its work (inside a
// statement, a COMMIT or between them): it loses none of its committed rows
// and leaves none of its pending ones, and the others go on as before.
TEST_P(ProcessesAtOnceTest, EveryUserKeepsExactlyItsCommittedRowsWhileAnotherProcessPacksAndAlters)
{
    RunAndCheck(GetParam());
}

// Milliseconds before user 0's process is killed; 0: none is.
INSTANTIATE_TEST_SUITE_P(KillAfter, ProcessesAtOnceTest, ::testing::Values(0, 37, 151, 419));

}  // namespace
