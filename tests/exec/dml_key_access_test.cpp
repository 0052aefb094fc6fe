// UPDATE, DELETE and UNDELETE that an index narrows change what the plain
// visit of every record changes: each list of statements runs on two tables
// made alike, one with the instance's plain_scans switch on, one without;
// afterwards both tables hold the same records in the same states, and every
// statement reported the same text (and so the same row count). The tables
// hold keys the two roads could read differently (duplicates, blank values,
// texts differing in case and blanks, numbers with and without decimals,
// records deleted before) and enough records that a statement's changes
// span several read windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/instance.h"
#include "index/index_command.h"
#include "select_fixture.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

enum class Indexes { None, LiveRecords, AllRecords };

constexpr int kWideText = 250;
constexpr int kWideFields = 8;

class DmlKeyAccessTest : public SelectFixture, public ::testing::WithParamInterface<Indexes> {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    // table/<name>: K number(4), S text(8), V number(6,2); the small set of
    // awkward keys first, then generated records with duplicate keys, and
    // last a record whose key no other has. Three records deleted; indexes on
    // K and S as the parameter asks. wide: each record also has long texts
    // W0.., so that a read window holds a few dozen records, fewer than lie
    // between two records of the same key.
    void MakeKeyedTable(const std::string &name, bool wide)
    {
        std::vector<std::string> records = {"   1ann       1.50", "   2Bob       2.00", "   2bob       3.25",
                                            "    cy        4.00", "   0 dora     0.00", "   3ANN       1.50",
                                            "  10        100.00", "   1  ann     7.00", "   3eve       2.00",
                                            "  -0Eve       9.99", "  -2neg       1.00", "  -2Neg       2.50"};
        const char *const names[] = {"ann", "BOB", "cy", "  dora", "eve", "Ann"};
        const int generated = wide ? 700 : 4000;
        for (int i = 0; i < generated; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%4d%-8s%6.2f", i % 41, names[i % 6], (i % 97) / 4.0);
            records.push_back(line);
        }
        records.push_back("  77last      5.00");
        std::vector<Field> fields = {{"K", 'n', 4, 0}, {"S", 'c', 8, 0}, {"V", 'n', 6, 2}};
        if (wide) {
            for (const char *w : {"W0", "W1", "W2", "W3", "W4", "W5", "W6", "W7"})
                fields.push_back({w, 'c', kWideText, 0});
            for (size_t i = 0; i < records.size(); ++i) {
                std::string w = "w" + std::to_string(i);
                records[i] += w + std::string(static_cast<size_t>(kWideText * kWideFields) - w.size(), ' ');
            }
        }
        MakeTable(name, fields, records);
        for (int64_t n : {3, 9, wide ? 500 : 2500})
            DeleteRecordOf(name, n);
        if (GetParam() == Indexes::None)
            return;
        for (const char *field : {"k", "s"}) {
            std::string index = name + "_" + field;
            std::string text = "create index " + index + " on " + name + " (" + field + ");";
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
            if (GetParam() != Indexes::AllRecords)
                continue;
            // The same index made again over the deleted records too.
            Enter(obj_);
            TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
            ASSERT_NE(t, nullptr);
            std::string command = std::string("INDEX BOTH ON ") + field + " TO 'index/" + index + "'";
            EXPECT_NE(IndexCommand(t, command.c_str()), nullptr) << command;
            CloseDf(t);
        }
    }

    // The statements with $t replaced by the table's name, each one's status.
    std::vector<std::string> Run(const std::vector<std::string> &texts, const std::string &name, bool plain)
    {
        std::vector<std::string> statuses;
        obj_->slot->plain_scans = plain ? 1 : 0;
        for (std::string text : texts) {
            for (size_t at = text.find("$t"); at != std::string::npos; at = text.find("$t"))
                text.replace(at, 2, name);
            Exec(text);
            statuses.push_back(text + " -> " + Status());
        }
        obj_->slot->plain_scans = 0;
        return statuses;
    }
};

INSTANTIATE_TEST_SUITE_P(IndexKinds, DmlKeyAccessTest,
                         ::testing::Values(Indexes::None, Indexes::LiveRecords, Indexes::AllRecords));

TEST_P(DmlKeyAccessTest, KeyedChangesMatchThePlainVisit)
{
    const std::vector<std::vector<std::string>> cases = {
        {"update $t set v = 9 where k = 1;"},
        {"update $t set v = 9 where 2 = k;"},
        {"update $t set s = 'x' where k = 0;"},
        {"update $t set s = 'x' where k in (3, 1, 0, 1, 40);"},
        {"update $t set v = v + 1 where k < 2;"},
        {"update $t set v = 1 where k <= 2 and v > 1;"},
        {"update $t set v = 1 where k between 30 and 3;"},
        {"update $t set v = 1 where k > 1.5 and k < 4 and s <> 'eve';"},
        {"update $t set v = 2 where s like 'AN%';"},
        {"update $t set v = 2 where s = 'ann';"},
        {"update $t set v = 2 where s in ('BOB', 'cy', 'nobody');"},
        {"update $t set v = 2 where s like 'an_';"},
        {"update $t set v = 2 where s = '';"},
        {"update $t set v = 2 where k = 99;"},
        // Negative numbers as written.
        {"update $t set v = 2 where k = -2;", "delete from $t where -0 = k;", "undelete from $t where k <= -0;"},
        {"update $t set v = 5 where k >= -3 and k < 1;", "delete from $t where k < -1;"},
        // Links of three nodes that are no term, and a term without an index
        // before one with: the first term an index serves is taken.
        {"update $t set v = 3 where k = k;", "delete from $t where v = v;"},
        {"update $t set v = 3 where k and v;", "delete from $t where v and k;"},
        {"update $t set v = 3 where v = 1.5 and k = 1;", "delete from $t where v < 2 and s = 'ann';"},
        // The key itself changes: a record moved up the index is neither
        // visited again nor missed.
        {"update $t set k = k + 1 where k >= 1;"},
        {"update $t set k = k - 1 where k between 1 and 20;"},
        {"update $t set k = 3 where k = 2;", "update $t set k = 2 where k = 3;"},
        {"update $t set s = 'ANN' where s = 'bob';", "delete from $t where s = 'ann';"},
        {"delete from $t where k = 2;"},
        {"delete from $t where k in (2, 3) and v < 5;", "undelete from $t where k = 3;"},
        {"delete from $t where k = 2;", "undelete from $t where k = 2;"},
        {"undelete from $t where k = 3;"},
        {"undelete from $t where s like 'e%';"},
        {"delete from $t where s = 'ann';", "undelete from $t where s = 'ANN' and v > 2;"},
        {"delete from $t where k > 1.5;", "update $t set v = 5 where k > 0;", "undelete from $t where k between 2 and 9;"},
        {"delete from $t where k = 1 or k = 2;"},
        {"delete from $t where v = 1.5;"},
        {"delete from $t rowid between 5 and 3000 where k = 7;"},
        {"update $t rowid == 2 set v = 8 where k = 2;"},
        // Changes of the session's own open transaction, and a rollback.
        {"update $t set k = 5 where s = 'cy';", "update $t set v = 6 where k = 5;", "delete from $t where k = 5;"},
        {"update $t set v = 4 where k = 1;", "rollback;", "delete from $t where k = 1;"},
        {"update $t set k = 12 where k = 11;", "commit;", "update $t set v = 3 where k = 12;"},
        // The first record and the last, alone or with others far before.
        {"update $t set v = 7 where k = 77;", "update $t set v = 8 where k in (77, 10, 1);"},
        {"delete from $t where k = 77;", "undelete from $t where k = 77;", "delete from $t where k in (77, 1);"},
        {"update $t set s = 'first' where s = 'ann' and v = 1.5;", "update $t set k = 78 where k = 77;"},
    };
    int number = 0;
    for (bool wide : {false, true}) {
        for (const std::vector<std::string> &texts : cases) {
            SCOPED_TRACE(texts.front());
            SCOPED_TRACE(wide ? "wide records" : "narrow records");
            const std::string plain = "p" + std::to_string(number);
            const std::string keyed = "q" + std::to_string(number);
            ++number;
            MakeKeyedTable(plain, wide);
            MakeKeyedTable(keyed, wide);
            ASSERT_EQ(Images(plain), Images(keyed));
            // Each run in a transaction of its own (a ROLLBACK among the
            // statements reaches its own table only).
            std::vector<std::string> byPlain = Run(texts, plain, true);
            ASSERT_NE(Exec("commit;"), 0) << Status();
            std::vector<std::string> byKey = Run(texts, keyed, false);
            ASSERT_EQ(byPlain.size(), byKey.size());
            for (size_t i = 0; i < byPlain.size(); ++i) {
                std::string expected = byPlain[i];
                if (expected.find(plain) != std::string::npos)
                    expected.replace(expected.find(plain), plain.size(), keyed);
                EXPECT_EQ(byKey[i], expected);
            }
            ASSERT_NE(Exec("commit;"), 0) << Status();
            std::vector<std::string> a = Images(plain);
            std::vector<std::string> b = Images(keyed);
            ASSERT_EQ(a.size(), b.size());
            for (size_t n = 0; n < a.size(); ++n)
                EXPECT_EQ(b[n], a[n]) << "record " << n + 1;
            // What the keyed table's indexes say afterwards agrees as well.
            for (const char *query :
                 {"select k, s, v from $t where k = 2;", "select k, s, v from $t where s like 'a%';"}) {
                std::string text(query);
                std::string p = text, q = text;
                p.replace(p.find("$t"), 2, plain);
                q.replace(q.find("$t"), 2, keyed);
                EXPECT_EQ(Select(q), Select(p)) << q;
            }
        }
    }
}

}  // namespace

namespace {

class DmlCascadeTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        for (const char *text :
             {"create table dept (dno long primary key, dname char(6));",
              "create table emp (eno long primary key, dno long foreign key reference dept on delete cascade);",
              "insert into dept values (1, 'a');", "insert into dept values (2, 'b');",
              "insert into dept values (3, 'c');", "insert into emp values (10, 1);", "insert into emp values (11, 2);",
              "insert into emp values (12, 3);", "commit;"})
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    }
};

// Removing a deleted record's key moves the table to where the index stood
// (left there by an earlier search of the session, or by the statement's own
// seeks); the cascade still follows the deleted record's own key.
TEST_F(DmlCascadeTest, CascadeFollowsTheDeletedRecordWhereverTheIndexStood)
{
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain visit" : "keyed visit");
        EXPECT_EQ(Select("select dno, dname from dept where dno = 2;"), (Rows{{"2", "b"}}));
        obj_->slot->plain_scans = plain ? 1 : 0;
        ASSERT_NE(Exec("delete from dept where dno = 1;"), 0) << Status();
        obj_->slot->plain_scans = 0;
        EXPECT_EQ(Select("select eno, dno from emp;"), (Rows{{"11", "2"}, {"12", "3"}}));
        ASSERT_NE(Exec("rollback;"), 0) << Status();
        EXPECT_EQ(Select("select eno from emp;"), (Rows{{"10"}, {"11"}, {"12"}}));
    }
}

}  // namespace
