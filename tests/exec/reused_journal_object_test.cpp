// A statement's journal object is reused by the next statement of its thread.
// Whatever the last one left in it must not reach the next: each statement
// here starts on memory filled with garbage, and the transaction's ROLLBACK
// and COMMIT still settle exactly what the statements changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/transactions.h"
#include "select_fixture.h"

namespace {

constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

class ReusedJournalObjectTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        for (const char *table : {"t", "u"}) {
            ASSERT_NE(Exec(std::string("create table ") + table + " (id long primary key, who char(4));"), 0)
                << Status();
            for (int id = 1; id <= 5; ++id)
                ASSERT_NE(Exec(std::string("insert into ") + table + " values (" + std::to_string(id) + ", 'o" +
                               std::to_string(id) + "');"),
                          0)
                    << Status();
        }
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    // Runs each statement on a scribbled spare object.
    void RunScribbled(const std::vector<std::string> &statements)
    {
        for (const std::string &text : statements) {
            ScribbleSpareTransactionInfo();
            EXPECT_NE(Exec(text), 0) << text << ": " << Status();
        }
        ScribbleSpareTransactionInfo();
    }

    std::string Rows(const char *table)
    {
        std::string all;
        for (const auto &row : Select(std::string("select id, who from ") + table + " order by id;"))
            all += row[0] + "=" + row[1] + " ";
        return all;
    }
};

TEST_F(ReusedJournalObjectTest, EachStatementOnGarbageKeepsItsTransaction)
{
    const std::string original = "1=o1 2=o2 3=o3 4=o4 5=o5 ";
    struct Case {
        const char *name;
        std::vector<std::string> statements;
        std::string t_after;  // after COMMIT
        std::string u_after;
    } cases[] = {
        {"one table",
         {"update t set who = 'a' where id = 2;", "delete from t where id = 3;", "insert into t values (6, 'n6');",
          "update t set who = 'b' where id = 2;", "delete from t where id = 6;"},
         "1=o1 2=b 4=o4 5=o5 ",
         original},
        {"two tables in turn",
         {"update t set who = 'a' where id = 1;", "update u set who = 'c' where id = 1;",
          "delete from u where id = 5;", "insert into t values (7, 'n7');", "delete from t where id = 1;",
          "insert into u values (8, 'n8');"},
         "2=o2 3=o3 4=o4 5=o5 7=n7 ",
         "1=c 2=o2 3=o3 4=o4 8=n8 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunScribbled(c.statements);
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
        ScribbleSpareTransactionInfo();
        EXPECT_EQ(Rows("t"), original);
        EXPECT_EQ(Rows("u"), original);
        RunScribbled(c.statements);
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Rows("t"), c.t_after);
        EXPECT_EQ(Rows("u"), c.u_after);
        // Back to the original rows for the next case, committed.
        RunScribbled({"delete from t;", "delete from u;"});
        for (const char *table : {"t", "u"})
            for (int id = 1; id <= 5; ++id)
                RunScribbled({std::string("insert into ") + table + " values (" + std::to_string(id) + ", 'o" +
                              std::to_string(id) + "');"});
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }
}

} // namespace
