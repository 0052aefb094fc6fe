// A field withheld from a user by REVOKE SELECT stays withheld when a
// sub-select reads it from the enclosing statement's record: in the
// sub-select's conditions, items and function arguments, two levels down,
// in UPDATE and DELETE as in SELECT, and under the table's own name while the
// sub-select reads the table again under an alias. What reads only the
// fields she may read answers her as it answers the owner.
#include <string>

#include "exec/query_result.h"
#include "exec/result_api.h"
#include "login_fixture.h"

namespace {

class WithheldOuterFieldTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("owen", "owenpw1", "O");
        AddUser("clerk", "clerkpw1", "O");
        ASSERT_GT(Exec("login quorvane,tolvibe;"), 0) << Status();
        owen_ = NewObject();
        ASSERT_GT(Exec(owen_, "login owen,owenpw1;"), 0) << Status(owen_);
        clerk_ = NewObject();
        ASSERT_GT(Exec(clerk_, "login clerk,clerkpw1;"), 0) << Status(clerk_);
        ASSERT_GT(Exec(owen_, "create table t (a number(5), c char(10));"), 0) << Status(owen_);
        ASSERT_GT(Exec(owen_, "create table u (a number(5), e char(10));"), 0) << Status(owen_);
        for (int i = 1; i <= 12; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_GT(Exec(owen_, "insert into t values (" + n + ", 'c" + std::to_string(i % 4) + "');"), 0);
            ASSERT_GT(Exec(owen_, "insert into u values (" + n + ", 'c" + std::to_string(i % 3) + "');"), 0);
        }
        ASSERT_GT(Exec(owen_, "commit;"), 0);
        ASSERT_GT(Exec("revoke select c from t from clerk;"), 0) << Status();
    }

    static std::string Answer(VELQUOR_OBJECT *o, int32_t type)
    {
        if (type == 0)
            return "failed: " + Status(o);
        std::string out = Status(o) + "\n";
        QUERYRESULT *q = o->ResultQuery;
        if (q == nullptr)
            return out;
        for (QUERYITEMSLIST *row = GetTopRow(q); row != nullptr; row = GetNextRow(q)) {
            for (const recordinfo *column = row; column != nullptr; column = column->next)
                out += std::string(column->value != nullptr ? column->value : "") + ",";
            out += "\n";
        }
        return out;
    }

    VELQUOR_OBJECT *owen_ = nullptr;
    VELQUOR_OBJECT *clerk_ = nullptr;
};

TEST_F(WithheldOuterFieldTest, ASubSelectReadingTheWithheldFieldOfTheEnclosingRecordIsRefused)
{
    const char *const refused[] = {
        "select a from t where a in ((select u.a from u where u.e = t.c));",
        "select a from t where 0 < (select count(*) from u where u.e = t.c);",
        "select a from t where a in ((select t2.a from t t2 where t2.a < 5 and t.c = 'c1'));",
        "select a from t where a in ((select u.a from u where len(t.c) = 2));",
        "select a from t where a in ((select u.a from u where u.a in ((select t2.a from t t2 where t.c = 'c2'))));",
        "select a from t where 'c3' in ((select t.c from u where u.a = t.a));",
        "select a from t where a in ((select u.a from u inner join t t2 on t2.a = u.a and t.c = 'c1'));",
        "delete from t where a in ((select u.a from u where u.e = t.c));",
        "update t set a = a + 100 where 0 < (select count(*) from u where u.e = t.c);",
    };
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        const std::string hers = Answer(clerk_, Exec(clerk_, text));
        Exec(clerk_, "rollback;");
        EXPECT_EQ(hers.rfind("failed: ", 0), 0u) << hers;
    }
    // Her table's other field, and the same table again under an alias.
    const char *const answered[] = {
        "select a from t where a in ((select u.a from u where u.a = t.a + 1 and u.e = 'c1'));",
        "select a from t where 1 < (select count(*) from t t2 where t2.a < t.a);",
        "select a from t where a in ((select u.a from u where u.a = t.a and len(u.e) = 2));",
        "delete from t where a in ((select u.a from u where u.a = t.a and u.e = 'c2'));",
    };
    for (const char *text : answered) {
        SCOPED_TRACE(text);
        const std::string hers = Answer(clerk_, Exec(clerk_, text));
        Exec(clerk_, "rollback;");
        const std::string owners = Answer(owen_, Exec(owen_, text));
        Exec(owen_, "rollback;");
        EXPECT_EQ(hers, owners);
    }
}

}  // namespace
