// Three sessions change the same tables at random, statement after
// statement: two of one user (two instances) and one of another user. The
// engine may refuse what it likes (another user's pending changes hold a
// table off; another session's pending record or key is refused), but what
// it takes must keep the tables whole:
// - keyed rows (INSERT, UPDATE of keys and values, DELETE, UNDELETE): every
//   statement it takes leaves the table as a model that applies the taken
//   statements (and each ROLLBACK's first images) says, it never takes a
//   change of a record another session's pending change holds or a key such
//   a change took, and no key is live twice;
// - a cascading foreign key: no referring record is ever live without its
//   primary record, whatever is refused, failed or rolled back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "select_fixture.h"

namespace {

class ThreeSessionsTest : public SelectFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        AddUser("anna", "annapw1", "O");
    }
    void TearDown() override
    {
        if (second_ != nullptr)
            DeleteInstance(second_);
        SelectFixture::TearDown();
    }

    // This object, another session of the same user, and anna's.
    void StartSessions(const std::vector<std::string> &tables)
    {
        for (const std::string &table : tables)
            ASSERT_NE(Exec("set table permission " + table + " (allwrite = y);"), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
        sessions_[0] = obj_;
        sessions_[1] = OtherInstanceSession(&second_);
        sessions_[2] = Session("anna,annapw1");
        for (VELQUOR_OBJECT *o : sessions_)
            ASSERT_NE(o, nullptr);
    }

    // A column of a query as numbers (read through this object).
    std::vector<long> Column(const std::string &text)
    {
        std::vector<long> values;
        for (const auto &row : Select(text))
            values.push_back(std::atol(row.at(0).c_str()));
        return values;
    }

    UserSlot *second_ = nullptr;
    VELQUOR_OBJECT *sessions_[3] = {};
};

INSTANTIATE_TEST_SUITE_P(Seeds, ThreeSessionsTest, ::testing::Values(20261216u, 77u));

struct Row {
    long id;
    long v;
    bool live;
    bool removed;  // an INSERT rolled back: no UNDELETE brings it back
};

// A row's first image in a session's transaction, or its insertion there.
struct Undo {
    bool inserted;
    Row before;
};

TEST_P(ThreeSessionsTest, TakenChangesKeepTheModelAndRefuseHeldRecordsAndKeys)
{
    // rid never changes: it names a row through key changes.
    ASSERT_NE(Exec("create table t (rid long, id long primary key, v long);"), 0) << Status();
    ASSERT_NE(Exec("create index t_v on t (v);"), 0) << Status();
    StartSessions({"t"});
    std::map<long, Row> model;
    std::map<long, Undo> undo[3];
    auto held_by_other = [&](int s, long rid) {
        for (int o = 0; o < 3; ++o)
            if (o != s && undo[o].count(rid) != 0)
                return true;
        return false;
    };
    auto key_taken = [&](int s, long id) {
        for (const auto &[rid, row] : model)
            if (row.live && row.id == id)
                return true;
        for (int o = 0; o < 3; ++o)
            for (const auto &[rid, u] : undo[o])
                if (o != s && !u.inserted && u.before.live && u.before.id == id)
                    return true;
        return false;
    };
    std::mt19937 random(GetParam());
    auto below = [&random](int n) { return static_cast<long>(random() % static_cast<uint32_t>(n)); };
    long next_rid = 1;
    for (int step = 0; step < 700 && !HasFailure(); ++step) {
        const int s = static_cast<int>(below(3));
        const long id = 1 + below(20);
        const long v = below(100);
        std::string text;
        std::vector<long> hit;  // the live rows the statement reaches
        bool must_refuse = false;
        auto reach = [&](auto &&pred) {
            for (const auto &[rid, row] : model)
                if (row.live && pred(row))
                    hit.push_back(rid);
        };
        const long kind = below(19);
        long to = 0;
        if (kind < 6) {
            text = "insert into t values (" + std::to_string(next_rid) + ", " + std::to_string(id) + ", " +
                   std::to_string(v) + ");";
            must_refuse = key_taken(s, id);
        } else if (kind < 9) {
            text = "update t set v = " + std::to_string(v) + " where id = " + std::to_string(id) + ";";
            reach([&](const Row &r) { return r.id == id; });
        } else if (kind < 11) {
            to = 1 + below(20);
            text = "update t set id = " + std::to_string(to) + " where id = " + std::to_string(id) + ";";
            reach([&](const Row &r) { return r.id == id; });
            must_refuse = !hit.empty() && to != id && key_taken(s, to);
        } else if (kind < 13) {
            text = "delete from t where id = " + std::to_string(id) + ";";
            reach([&](const Row &r) { return r.id == id; });
        } else if (kind < 14) {
            text = "update t set v = v + 1 where v > " + std::to_string(v) + ";";
            reach([&](const Row &r) { return r.v > v; });
        } else if (kind < 16) {
            text = "commit;";
        } else if (kind < 18) {
            text = "rollback;";
        } else {
            // A deleted row comes back unless its key is live or taken.
            const long rid = 1 + below(static_cast<int>(next_rid));
            text = "undelete from t where rid = " + std::to_string(rid) + ";";
            auto row = model.find(rid);
            if (row != model.end() && !row->second.live && !row->second.removed) {
                hit.push_back(rid);
                must_refuse = key_taken(s, row->second.id);
            }
        }
        for (long rid : hit)
            must_refuse = must_refuse || held_by_other(s, rid);
        SCOPED_TRACE("step " + std::to_string(step) + ", session " + std::to_string(s) + ": " + text);
        const bool taken = Exec(sessions_[s], text) != 0;
        ASSERT_FALSE(taken && must_refuse) << Status(sessions_[s]);
        if (taken) {
            auto note = [&](long rid) { undo[s].emplace(rid, Undo{false, model[rid]}); };
            if (kind < 6) {
                model[next_rid] = Row{id, v, true, false};
                undo[s][next_rid] = Undo{true, {}};
                ++next_rid;
            } else if (kind < 9) {
                for (long rid : hit) {
                    note(rid);
                    model[rid].v = v;
                }
            } else if (kind < 11) {
                for (long rid : hit) {
                    note(rid);
                    model[rid].id = to;
                }
            } else if (kind < 13) {
                for (long rid : hit) {
                    note(rid);
                    model[rid].live = false;
                }
            } else if (kind < 14) {
                for (long rid : hit) {
                    note(rid);
                    model[rid].v += 1;
                }
            } else if (kind < 16) {
                undo[s].clear();
            } else if (kind == 18) {
                for (long rid : hit) {
                    note(rid);
                    model[rid].live = true;
                }
            } else {
                for (const auto &[rid, u] : undo[s])
                    model[rid] = u.inserted ? Row{0, 0, false, true} : u.before;
                undo[s].clear();
            }
        }
        std::map<long, Row> want;
        for (const auto &[rid, row] : model)
            if (row.live)
                want[rid] = row;
        std::map<long, Row> seen;
        std::set<long> ids;
        for (const auto &row : Select("select rid, id, v from t;")) {
            const long id_seen = std::atol(row.at(1).c_str());
            seen[std::atol(row.at(0).c_str())] = Row{id_seen, std::atol(row.at(2).c_str()), true, false};
            ASSERT_TRUE(ids.insert(id_seen).second) << "key " << id_seen << " live twice";
        }
        ASSERT_EQ(seen.size(), want.size());
        for (const auto &[rid, row] : want) {
            ASSERT_EQ(seen.count(rid), 1u) << "row " << rid;
            ASSERT_EQ(seen[rid].id, row.id) << "row " << rid;
            ASSERT_EQ(seen[rid].v, row.v) << "row " << rid;
        }
        // A read through the index on v gives the same rows.
        std::vector<long> through_index = Column("select rid from t where v > " + std::to_string(v) + ";");
        std::set<long> expected;
        for (const auto &[rid, row] : want)
            if (row.v > v)
                expected.insert(rid);
        ASSERT_EQ(std::set<long>(through_index.begin(), through_index.end()), expected);
    }
}

TEST_P(ThreeSessionsTest, NoReferringRecordOutlivesItsPrimaryRecord)
{
    ASSERT_NE(Exec("create table p (k long, primary key (k));"), 0) << Status();
    ASSERT_NE(Exec("create table c (n long primary key, k long foreign key reference p);"), 0) << Status();
    ASSERT_NE(Exec("create table g (m long primary key, n long foreign key reference c);"), 0) << Status();
    StartSessions({"p", "c", "g"});
    std::mt19937 random(GetParam());
    auto below = [&random](int n) { return static_cast<long>(random() % static_cast<uint32_t>(n)); };
    for (int step = 0; step < 900 && !HasFailure(); ++step) {
        const int s = static_cast<int>(below(3));
        const long k = 1 + below(10);
        const long n = 100 + below(30);
        const long m = 1000 + below(30);
        const char *const shapes[] = {
            "insert into p values (K);",        "insert into c values (N, K);",  "insert into c values (N, K);",
            "insert into g values (M, N);",     "delete from p where k = K;",    "delete from p where k > K;",
            "delete from c where n = N;",       "update c set k = K where n = N;", "undelete from c where n = N;",
            "undelete from p where k = K;",     "undelete from g where m = M;",  "commit;",
            "commit;",                          "rollback;",
        };
        std::string text = shapes[below(14)];
        for (const auto &[name, value] : {std::pair<char, long>{'K', k}, {'N', n}, {'M', m}})
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, 1, std::to_string(value));
        SCOPED_TRACE("step " + std::to_string(step) + ", session " + std::to_string(s) + ": " + text);
        Exec(sessions_[s], text);
        const std::vector<long> keys = Column("select k from p;");
        const std::set<long> primary(keys.begin(), keys.end());
        ASSERT_EQ(primary.size(), keys.size()) << "a key of p live twice";
        std::set<long> referring;
        for (const auto &row : Select("select n, k from c;")) {
            ASSERT_EQ(primary.count(std::atol(row.at(1).c_str())), 1u) << "c " << row.at(0) << " refers to nothing";
            ASSERT_TRUE(referring.insert(std::atol(row.at(0).c_str())).second) << "a key of c live twice";
        }
        for (const auto &row : Select("select m, n from g;"))
            ASSERT_EQ(referring.count(std::atol(row.at(1).c_str())), 1u) << "g " << row.at(0) << " refers to nothing";
    }
}

}  // namespace
