// Rights over other users' objects, tried as the ordinary user who would
// attack them: who may drop, recover and delete a table, view or index;
// table-scoped REVOKE SELECT, UPDATE and ALTER; a creator's own writes; and
// a DELETE whose cascade the rights refuse.
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "exec/result_api.h"
#include "login_fixture.h"

namespace {

constexpr int32_t kTypeLogin = 32;

class ObjectRightsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("owen", "pw1", "O");
        AddUser("clerk", "pw2", "O");
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin) << Status();
        owen_ = NewObject();
        ASSERT_EQ(Exec(owen_, "login owen,pw1;"), kTypeLogin) << Status(owen_);
        clerk_ = NewObject();
        ASSERT_EQ(Exec(clerk_, "login clerk,pw2;"), kTypeLogin) << Status(clerk_);
    }

    // Runs the statements as o; each must succeed.
    void Run(VELQUOR_OBJECT *o, const std::vector<std::string> &texts)
    {
        for (const std::string &text : texts)
            ASSERT_GT(Exec(o, text), 0) << text << ": " << Status(o);
    }

    // Runs a statement as o that must fail with the message.
    void Refused(VELQUOR_OBJECT *o, const std::string &text, const std::string &message)
    {
        EXPECT_EQ(Exec(o, text), 0) << text;
        EXPECT_EQ(Status(o), message) << text;
    }

    // Rows of o's last SELECT.
    static int64_t Count(VELQUOR_OBJECT *o) { return GetRunTimeQueryCount(o); }

    bool Exists(const std::string &rel)
    {
        Enter(obj_);
        return QRV_FileExists(rel.c_str());
    }

    VELQUOR_OBJECT *owen_ = nullptr;
    VELQUOR_OBJECT *clerk_ = nullptr;
};

struct Attempt {
    const char *text;
    const char *refusal;
};

TEST_F(ObjectRightsTest, OnlyTheCreatorOrAnAdministratorRemovesAnObject)
{
    Run(owen_, {"create table t (a char(10) primary key, b char(10));", "insert into t values ('x', 'y');",
                "commit;", "create view v as select a from t;"});
    ASSERT_TRUE(Exists("index/t_a"));

    // Live objects: nothing of owen's can be dropped by clerk.
    const Attempt live[] = {
        {"drop table t;", "Drop table permision denied"},
        {"drop view v;", "Drop view permision denied"},
        {"drop index t_a;", "Delete index permision denied"},
        {"delete table -force t;", "Table delete permision denied"},
    };
    for (const Attempt &a : live)
        Refused(clerk_, a.text, a.refusal);
    EXPECT_TRUE(Exists("table/t"));

    // Dropped by owen: clerk can neither recover nor delete them.
    Run(clerk_, {"create table s (z char(3));"});
    Run(owen_, {"drop index t_a;", "drop view v;", "drop table t;"});
    const Attempt dropped[] = {
        {"recover table t;", "Recover table permision denied"},
        {"delete table t;", "Table delete permision denied"},
        {"recover view v;", "Recover view permision denied"},
        {"delete view v;", "Delete view permision denied"},
        {"recover index t_a;", "Delete index permision denied"},
        {"delete index t_a;", "Delete index permision denied"},
        // A new object of the name would delete the dropped one.
        {"create table t (z char(3));", "Table delete permision denied"},
        {"create table t as select a from v;", "Table delete permision denied"},
        {"create view v as select z from s;", "Delete view permision denied"},
        {"create view t as select z from s;", "Delete view permision denied"},
    };
    for (const Attempt &a : dropped)
        Refused(clerk_, a.text, a.refusal);
    EXPECT_TRUE(Exists("table/t"));
    EXPECT_TRUE(Exists("table/v"));
    EXPECT_TRUE(Exists("index/t_a"));

    // The creator may, and so may the administrator.
    Run(owen_, {"recover table t;", "recover index t_a;", "drop table t;", "delete table t;"});
    EXPECT_FALSE(Exists("table/t"));
    EXPECT_FALSE(Exists("index/t_a"));
    Run(obj_, {"delete view v;"});
    EXPECT_FALSE(Exists("table/v"));
}

TEST_F(ObjectRightsTest, TheTablesDropFlagsAdmitOthers)
{
    Run(owen_, {"create table t (a char(10));"});
    Refused(clerk_, "drop table t;", "Drop table permision denied");
    Run(obj_, {"set table permission t (alldrop = y);"});
    Run(clerk_, {"drop table t;", "recover table t;"});
}

TEST_F(ObjectRightsTest, TheCreatorWritesHerOwnTable)
{
    Run(owen_, {"create table t (a char(10), b char(10));", "insert into t values ('x', 'y');",
                "insert into t values ('z', 'w');", "update t set b = 'q' where a = 'x';",
                "delete from t where a = 'z';", "undelete from t;", "commit;", "alter table t add (c char(4));",
                "pack table t;"});
}

TEST_F(ObjectRightsTest, TableScopedRevocationsTakeEffect)
{
    Run(owen_, {"create table t (a number(5), b char(10));", "insert into t values (1, 'y');",
                "insert into t values (2, 'w');", "commit;"});
    Run(obj_, {"revoke select a from t from clerk;", "revoke update x record number between 1 to 1 set a from t "
                                                     "from clerk;",
               "revoke alter t from clerk;"});
    // Reading the field, directly or through an expression, is refused;
    // the other field stays readable.
    Run(clerk_, {"select b from t;"});
    Refused(clerk_, "select a from t;", "Select permision of the item(s) denied");
    Refused(clerk_, "select max(a) from t;", "Select permision of the item(s) denied");
    Refused(clerk_, "select b, a + 1 from t;", "Select permision of the item(s) denied");
    Refused(clerk_, "select * from t;", "Select permision of the item(s) denied");
    // The update row holds record 1 for every field, and field a everywhere.
    Refused(clerk_, "update t rowid == 1 set b = 'q';", "Update permision denied");
    Refused(clerk_, "update t set a = 3;", "Update permision denied");
    Run(clerk_, {"update t rowid == 2 set b = 'q';", "commit;"});
    Refused(clerk_, "alter table t add (c char(4));", "Alter table permision denied");
    // Another user keeps every right.
    Run(owen_, {"select a from t;", "update t set a = 3;", "commit;", "alter table t add (c char(4));"});

    // The whole table.
    Run(obj_, {"revoke select * from t from owen;", "revoke update x set ALL from t from owen;"});
    Refused(owen_, "select b from t;", "Select permision of the item(s) denied");
    Refused(owen_, "update t set b = 'r';", "Update permision denied");
}

TEST_F(ObjectRightsTest, ARefusedCascadeDeletesNothing)
{
    Run(owen_, {"create table dept (dno long primary key, name char(10));",
                "create table emp (eno long primary key, dno long foreign key reference dept on delete cascade);",
                "insert into dept values (1, 'a');", "insert into emp values (10, 1);",
                "insert into emp values (11, 1);", "commit;"});
    Run(obj_, {"revoke delete from emp from clerk;"});
    Refused(clerk_, "delete from dept where dno = 1;", "Delete permision denied");
    // Neither the parent nor its children went.
    ASSERT_GT(Exec(owen_, "select * from dept;"), 0) << Status(owen_);
    EXPECT_EQ(Count(owen_), 1);
    ASSERT_GT(Exec(owen_, "select * from emp;"), 0) << Status(owen_);
    EXPECT_EQ(Count(owen_), 2);
    // With the right the cascade runs.
    Run(owen_, {"delete from dept where dno = 1;", "select * from emp;"});
    EXPECT_EQ(Count(owen_), 0);
}

}  // namespace
