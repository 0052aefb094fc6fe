// Rights over other users' objects, tried as the ordinary user who would
// attack them: who may drop, recover and delete a table, view or index;
// table-scoped REVOKE SELECT, UPDATE and ALTER; a field withheld from
// reading, which no condition or copy may read either; record ranges
// withheld from DELETE and UNDELETE, whatever the statement's own record
// clause says; storage fields withheld from reading or writing; long names;
// a field renamed after its rights were withdrawn; a GRANT of some fields
// over a revocation of all of them; UPLOAD FILE where INSERT is withdrawn;
// a creator's own writes; and a DELETE whose cascade the rights refuse.
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "exec/result_api.h"
#include "statements/schema/write_storage.h"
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

TEST_F(ObjectRightsTest, AWithheldFieldIsReadByNoConditionAndNoCopy)
{
    Run(owen_, {"create table t (a number(5), b char(10), c char(10));", "insert into t values (1, 'y', 'secret1');",
                "insert into t values (2, 'w', 'secret2');", "commit;"});
    Run(obj_, {"revoke select c from t from clerk;"});
    // Rows chosen by the field tell its value as a column would; a value
    // copied into another field can be read there.
    for (const char *text : {"select b from t where c = 'secret1';", "select b from t where c like 'sec%';",
                             "select a, b from t where a = 1 and c > 'secret1';", "select b from t group by c;",
                             "select b from t where a in ((select a from t where c = 'secret2'));",
                             "select b from t union select b from t where c = 'secret1';",
                             "create table copy1 as select b from t where c = 'secret1';",
                             "create cursor k1 as select b from t where c = 'secret1';"})
        Refused(clerk_, text, "Select permision of the item(s) denied");
    Run(clerk_, {"create view v1 as select b from t where c = 'secret1';"});
    Refused(clerk_, "select * from v1;", "Select permision of the item(s) denied");
    for (const char *text : {"update t set b = c;", "update t set b = 'q' where c = 'secret1';",
                             "delete from t where c = 'secret1';", "undelete from t where c = 'secret1';"})
        Refused(clerk_, text, "Select permision of the item(s) denied");
    ASSERT_GT(Exec(owen_, "select a from t where b = 'y' or b = 'w';"), 0) << Status(owen_);
    EXPECT_EQ(Count(owen_), 2);
    Exec(clerk_, "commit;");
    EXPECT_EQ(Status(clerk_), "Nothing to commit!!");

    // What does not read the field stays open: other conditions, and
    // writing the field.
    Run(clerk_, {"select b from t where a = 1;", "update t set c = b where a = 1;", "delete from t where a = 2;",
                 "undelete from t where a = 2;", "rollback;"});
    // Another user reads it as before.
    Run(owen_, {"select b from t where c = 'secret1';"});
    EXPECT_EQ(Count(owen_), 1);
}

TEST_F(ObjectRightsTest, ARecordRangeWithdrawnFromDeleteHoldsWhateverTheStatementNames)
{
    Run(owen_, {"create table d (id long, v char(4));"});
    for (int i = 1; i <= 12; ++i)
        Run(owen_, {"insert into d values (" + std::to_string(i) + ", 'v');"});
    Run(owen_, {"commit;"});
    Run(obj_, {"revoke delete from d record number between 5 and 9 from clerk;",
               "revoke undelete from d record number between 5 to 9 from clerk;"});
    auto live = [&] {
        EXPECT_GT(Exec(owen_, "select id from d;"), 0) << Status(owen_);
        return Count(owen_);
    };
    // Without a record clause, or with one that spans the range, the
    // statement reaches the withheld records through its WHERE.
    for (const char *text : {"delete from d;", "delete from d where id > 2;", "delete from d where id = 7;",
                             "delete from d rowid between 1 and 20;",
                             "delete from d rowid between 1 and 20 where id = 6;"}) {
        Refused(clerk_, text, "Delete permision denied");
        EXPECT_EQ(live(), 12) << text;
    }
    Refused(clerk_, "delete from d rowid between 8 and 20;", "Delete permision denied");
    Run(clerk_, {"delete from d where id = 3;", "delete from d rowid between 10 and 20;"});
    EXPECT_EQ(live(), 8);
    Run(clerk_, {"commit;"});

    Run(owen_, {"delete from d where id = 6;", "commit;"});
    Refused(clerk_, "undelete from d;", "Undelete permision denied");
    EXPECT_EQ(live(), 7);
    Run(clerk_, {"undelete from d where id = 3;", "commit;"});
    EXPECT_EQ(live(), 8);
    // The superuser is refused nothing.
    Run(obj_, {"delete from d;", "rollback;"});
}

TEST_F(ObjectRightsTest, ACascadeReachingAWithheldRecordDeletesNothing)
{
    Run(owen_, {"create table dept (dno long primary key, name char(10));",
                "create table emp (eno long primary key, dno long foreign key reference dept on delete cascade);",
                "insert into dept values (1, 'a');", "insert into dept values (2, 'b');",
                "insert into emp values (10, 2);", "insert into emp values (11, 1);", "insert into emp values (12, 1);",
                "commit;"});
    Run(obj_, {"revoke delete from emp record number between 2 and 2 from clerk;"});
    EXPECT_EQ(Exec(clerk_, "delete from dept where dno = 1;"), 0);
    ASSERT_GT(Exec(owen_, "select * from dept;"), 0) << Status(owen_);
    EXPECT_EQ(Count(owen_), 2);
    ASSERT_GT(Exec(owen_, "select * from emp;"), 0) << Status(owen_);
    EXPECT_EQ(Count(owen_), 3);
    // A parent whose children lie outside the range goes with them.
    Run(clerk_, {"delete from dept where dno = 2;", "commit;"});
    ASSERT_GT(Exec(owen_, "select * from emp;"), 0) << Status(owen_);
    EXPECT_EQ(Count(owen_), 2);
}

TEST_F(ObjectRightsTest, AConditionOnATableClosedToReadingIsRefused)
{
    Run(owen_, {"create table p (id long, txt char(10));", "insert into p values (1, 'secret1');",
                "insert into p values (2, 'secret2');", "commit;"});
    Run(obj_, {"set table permission p (allread = n);"});
    Refused(clerk_, "select id from p;", "Authorization failure.");
    // Writing stays open to all, but the records a condition changes would
    // tell the values it tested.
    for (const char *text : {"delete from p where txt = 'secret1';", "update p set id = 3 where txt like 'sec%';",
                             "undelete from p where id = 1;"})
        Refused(clerk_, text, "Authorization failure.");
    Exec(clerk_, "commit;");
    EXPECT_EQ(Status(clerk_), "Nothing to commit!!");
    Run(clerk_, {"insert into p values (3, 'x');", "update p set txt = 'z';", "delete from p;", "rollback;"});
    Run(obj_, {"select id from p where txt = 'secret1';"});
    EXPECT_EQ(Count(obj_), 1);
}

TEST_F(ObjectRightsTest, AStorageFieldWithheldIsNeitherReadNorWritten)
{
    Run(owen_, {"create table s (id long, doc storage, memo storage);", "commit;"});
    Run(obj_, {"set table permission s (allwrite = y);"});
    const std::string value = "hidden bytes";
    for (const char *field : {"doc", "memo"})
        ASSERT_GT(ExecWriteStorage(obj_, "s", field, "k1", 0, static_cast<int64_t>(value.size()), value.data(), 4), 0)
            << Status(obj_);
    // An UPDATE row without a record range withholds every field (as for
    // UPDATE); with one, its field (a storage value has no record number).
    Run(obj_, {"revoke select doc from s from clerk;", "revoke update x record number between 1 to 1 set memo from s "
                                                       "from clerk;"});

    Refused(clerk_, "readstorage s doc k1 0 20 0;", "Select permision of the item(s) denied");
    Refused(clerk_, "download binary from table s fieldname = doc value = k1 filename = out.bin;",
            "Select permision of the item(s) denied");
    EXPECT_EQ(ExecWriteStorage(clerk_, "s", "memo", "k1", 0, 3, "new", 4), 0);
    EXPECT_EQ(Status(clerk_), "Update permision denied");
    // The other field of each kind stays open.
    Run(clerk_, {"readstorage s memo k1 0 20 0;"});
    EXPECT_GT(ExecWriteStorage(clerk_, "s", "doc", "k2", 0, 3, "new", 4), 0) << Status(clerk_);
    // Another user reads and writes both.
    Run(owen_, {"readstorage s doc k1 0 20 0;"});
    EXPECT_GT(ExecWriteStorage(owen_, "s", "memo", "k2", 0, 3, "new", 4), 0) << Status(owen_);
}

TEST_F(ObjectRightsTest, ALongNameIsWithheldAndGivenBackAsAShortOne)
{
    // The rights table keeps 20 characters of a table path and 10 of a
    // field name.
    Run(owen_, {"create table averyverylongtablename (id long, longfieldname char(10), b char(4));",
                "insert into averyverylongtablename values (1, 'secret1', 'x');", "commit;"});
    Run(obj_, {"revoke select longfieldname from averyverylongtablename from clerk;",
               "revoke delete from averyverylongtablename from clerk;"});
    for (const char *text : {"select longfieldname from averyverylongtablename;",
                             "select b from averyverylongtablename where longfieldname = 'secret1';",
                             "select * from averyverylongtablename;"})
        Refused(clerk_, text, "Select permision of the item(s) denied");
    Refused(clerk_, "delete from averyverylongtablename;", "Delete permision denied");
    Run(clerk_, {"select b from averyverylongtablename;"});

    Run(obj_, {"grant select longfieldname from averyverylongtablename to clerk;",
               "grant delete from averyverylongtablename to clerk;"});
    Run(clerk_, {"select longfieldname from averyverylongtablename;"});
    EXPECT_EQ(Count(clerk_), 1);
    Run(clerk_, {"delete from averyverylongtablename;", "rollback;"});
}

TEST_F(ObjectRightsTest, ARenamedFieldKeepsTheRightsWithdrawnOnIt)
{
    Run(owen_, {"create table t (a number(5), b char(10), c char(10));", "insert into t values (1, 'y', 'secret1');",
                "commit;"});
    Run(obj_, {"revoke select c from t from clerk;",
               "revoke update x record number between 1 to 1 set c from t from clerk;"});
    // ALTER is open to every user: her own rename gains her nothing.
    Run(clerk_, {"alter table t rename (c = z);"});
    Refused(clerk_, "select z from t;", "Select permision of the item(s) denied");
    Refused(clerk_, "select a from t where z = 'secret1';", "Select permision of the item(s) denied");
    Refused(clerk_, "update t set z = 'q';", "Update permision denied");
    // Nor does another user's, one that gives another field the old name,
    // or a name longer than the rights table keeps.
    Run(owen_, {"alter table t rename (z = q, b = z);"});
    Refused(clerk_, "select q from t;", "Select permision of the item(s) denied");
    Run(clerk_, {"select z from t;"});
    EXPECT_EQ(Count(clerk_), 1);
    Run(owen_, {"alter table t rename (q = averyverylongname);"});
    Refused(clerk_, "select averyverylongname from t;", "Select permision of the item(s) denied");
    Run(owen_, {"select averyverylongname from t;"});
    EXPECT_EQ(Count(owen_), 1);
}

TEST_F(ObjectRightsTest, AGrantOfSomeFieldsGivesBackNoOther)
{
    Run(owen_, {"create table t (a number(5), b char(10), c char(10));", "insert into t values (1, 'y', 'secret1');",
                "create table u (a number(5), b char(10));", "insert into u values (1, 'secret2');", "commit;"});
    Run(obj_, {"revoke select * from t from clerk;", "revoke select * from u from clerk;"});
    Refused(clerk_, "select a from t;", "Select permision of the item(s) denied");
    // Given back one field of three, then the other two.
    Run(obj_, {"grant select a from t to clerk;"});
    EXPECT_EQ(Status(obj_), "Revoke successful");
    Run(clerk_, {"select a from t;"});
    for (const char *text :
         {"select b from t;", "select c from t;", "select * from t;", "select a from t where c = 'x';"})
        Refused(clerk_, text, "Select permision of the item(s) denied");
    Run(obj_, {"grant select b, c from t to clerk;", "select * from t;"});
    Run(clerk_, {"select * from t;"});
    EXPECT_EQ(Count(clerk_), 1);
    // One field of two: as many rows after as before, and still a grant.
    Run(obj_, {"grant select a from u to clerk;"});
    EXPECT_EQ(Status(obj_), "Revoke successful");
    Run(clerk_, {"select a from u;"});
    Refused(clerk_, "select b from u;", "Select permision of the item(s) denied");
}

TEST_F(ObjectRightsTest, UploadFileAddsNoRecordWhereInsertIsWithdrawn)
{
    AddUser("ada", "adapw1", "A");
    VELQUOR_OBJECT *ada = NewObject();
    ASSERT_EQ(Exec(ada, "login ada,adapw1;"), kTypeLogin) << Status(ada);
    Run(owen_, {"create table fs (id long primary key, top dir, sub subdir top, photo file sub, caption char(20));",
                "commit;"});
    Run(obj_, {"revoke insert into fs from ada;"});
    Refused(ada, "insert into fs (id, caption) values (1, 'x');", "Insert permision denied");
    Refused(ada, "upload file to fs fields (id, photo, caption) values (1, 'a.jpg', 'x');", "Insert permision denied");
    Run(obj_, {"select id from fs;"});
    EXPECT_EQ(Count(obj_), 0);
    Run(obj_, {"grant insert into fs to ada;"});
    Run(ada, {"upload file to fs fields (id, photo, caption) values (1, 'a.jpg', 'x');", "rollback;"});
}

}  // namespace
