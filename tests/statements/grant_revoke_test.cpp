// GRANT and REVOKE statements: the forms, the table lookups, the messages and
// the rows they leave in the target's rights table.
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "../security/login_fixture.h"
#include "security/rights.h"
#include "store/table_create.h"

namespace {

// Exec returns these type codes on success and 0 on refusal, so comparing with the code also
// proves which kind of statement ran.
constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeGrant = 27;
constexpr int32_t kTypeRevoke = 28;

// Works with the session obj_, which issues the GRANT and REVOKE statements, and the users clerk,
// boss and ada as targets. Rows() reads a target's rights table directly, and tests open further
// sessions where a user's own view matters.
class GrantRevokeTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // The letters O, M and A matter to the tests: boss, with M, may change the rights of clerk
        // but not those of ada, and clerk, with O, may change nobody's.
        AddUser("clerk", "pw1", "O", "user");
        AddUser("boss", "pw2", "M", "user");
        AddUser("ada", "pw3", "A", "Admin");
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin) << Status();
        // The one table the tests create. Statements that look a table up, such as REVOKE INSERT,
        // need it, and its field names are in upper case while the statements write them in lower
        // case.
        MakeTable("orders", {"NAME", "CITY"});
    }

    // Builds the table through the store functions instead of CREATE TABLE, so these tests do not
    // depend on that statement. The name is given without the table/ prefix.
    void MakeTable(const std::string &name, std::vector<std::string> fields)
    {
        Enter(obj_);
        TABLEOBJECT *t = CreateTableNew(obj_, ("table/" + name).c_str());
        // A failed ASSERT leaves only this function, not the calling test.
        ASSERT_NE(t, nullptr) << Status();
        for (const std::string &f : fields)
            ASSERT_NE(InsertFieldToNewTable(t, f.c_str(), 10, 'C', 0, 'N', ' ', 'N', 0), nullptr);
        CloseDf(t);
        // Without this row the table would exist on disk but not be listed in systable.
        ASSERT_TRUE(AddSysTableRow(obj_, name.c_str()));
    }

    // The live rows of clerk's rights table as "word|table|field|from|to".
    std::vector<std::string> Rows(const std::string &user = "clerk")
    {
        Enter(obj_);
        std::vector<std::string> out;
        // The path repeats the user name, as in user/clerk/clerk.rht.
        TABLEOBJECT *t = OpenTable(obj_, ("user/" + user + "/" + user + ".rht").c_str());
        // ASSERT cannot be used in a function that returns a value. If the open fails, this
        // records the failure, the loop condition stops on the null pointer and the result is
        // empty.
        EXPECT_NE(t, nullptr);
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *row = ReadAnyRow(t, n);
            // A right that was given back leaves no live row, so tests expect an empty list after
            // a successful GRANT.
            if (!IsLiveRow(row))
                continue;
            std::string line;
            // This order fixes the columns of the output: the word, table, field, from and to.
            const char *names[] = {"revoked", "tablename", "fieldname", "from", "to"};
            for (int k = 0; k < 5; ++k) {
                char text[kNameSize];
                CopyTrimmedField(row, names[k], text, sizeof text);
                // Bars stand between columns even when these are empty, so each line has four of
                // them. A revocation of records 5 to 9 reads "deletefrom|orders||5|9", and a right
                // without any operand reads "login||||".
                line.append(k == 0 ? "" : "|").append(text);
            }
            out.push_back(line);
        }
        if (t != nullptr)
            CloseDf(t);
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST_F(GrantRevokeTest, RevokeDropTableThenGrantItBack)
{
    // REVOKE DROP TABLE stores the path "table/orders", and the check further down must be asked
    // with that same path.
    EXPECT_EQ(Exec("revoke drop table orders from clerk;"), kTypeRevoke) << Status();
    EXPECT_EQ(Status(), "Revoke successful");
    EXPECT_EQ(Rows(), (Lines{"droptable|table/orders|||"}));

    // The rights are asked in clerk's own session, while obj_ goes on changing them.
    VELQUOR_OBJECT *c = NewObject();
    ASSERT_EQ(Exec(c, "login clerk,pw1;"), kTypeLogin);
    EXPECT_EQ(IsDropTableRevoked(c, "table/orders"), 1);
    // The row holds back just the table it names; another table stays allowed.
    EXPECT_EQ(IsDropTableRevoked(c, "table/items"), 0);

    // GRANT DROP takes "to".
    EXPECT_EQ(Exec("grant drop table orders from clerk;"), 0);
    EXPECT_EQ(Status(), "Keyword 'to' expected before the user name.");
    // The refused GRANT must leave the revocation in place.
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Exec("grant drop table orders to clerk;"), kTypeGrant) << Status();
    // GRANT reports the same success text as REVOKE, so the type code is what tells the two apart.
    EXPECT_EQ(Status(), "Revoke successful");
    EXPECT_EQ(Rows(), Lines{});
    // The session c sees the change without a new login.
    EXPECT_EQ(IsDropTableRevoked(c, "table/orders"), 0);
}

TEST_F(GrantRevokeTest, FormsAndTheWordsTheyWrite)
{
    // Each case pairs a REVOKE with the GRANT that undoes it, and row is the line expected in
    // between. Tables are stored in two ways: ALTER and the record ranges keep the name as typed,
    // while LOCK, INSERT and others store the table/ path. The index ix and the view v are not
    // created here, so their names are accepted without a lookup.
    const struct {
        const char *revoke;
        const char *grant;
        const char *row;
    } cases[] = {
        {"revoke change from clerk;", "grant change user privilege from clerk;", "change||||"},
        {"revoke reindex from clerk;", "grant reindex to clerk;", "reindex||||"},
        {"revoke include table from clerk;", "grant include table to clerk;", "include||||"},
        {"revoke pack table from clerk;", "grant pack table to clerk;", "pack||||"},
        {"revoke add user from clerk;", "grant add user to clerk;", "adduser||||"},
        {"revoke create table from clerk;", "grant create table from clerk;", "createtable||||"},
        {"revoke create database from clerk;", "grant create database from clerk;", "createdatabase||||"},
        {"revoke grant from clerk;", "grant grant from clerk;", "grant||||"},
        {"revoke login from clerk;", "grant login from clerk;", "login||||"},
        {"revoke alter Orders from clerk;", "grant alter orders from clerk;", "altertable|Orders|||"},
        {"revoke lock orders from clerk;", "grant lock orders from clerk;", "locktable|table/orders|||"},
        {"revoke drop index ix from clerk;", "grant drop index ix to clerk;", "dropindex|index/ix|||"},
        {"revoke delete view v from clerk;", "grant delete view v to clerk;", "deleteview|table/v|||"},
        {"revoke recover table orders from clerk;", "grant recover table orders to clerk;",
         "recover|table/orders|||"},
        {"revoke insert into orders from clerk;", "grant insert into orders to clerk;", "insert|table/orders|||"},
        {"revoke delete table orders from clerk;", "grant delete table orders to clerk;",
         "deletetable|table/orders|||"},
        {"revoke delete from orders record number between 5 and 9 from clerk;",
         "grant delete from orders record number between 1 to 20 to clerk;", "deletefrom|orders||5|9"},
        {"revoke undelete from orders record number == 7 from clerk;",
         "grant undelete from orders record number == 7 to clerk;", "undeletefrom|orders||7|7"},
        {"revoke select name, city from orders from clerk;", "grant select * from orders to clerk;", ""},
        {"revoke update x set ALL from orders from clerk;", "grant update x set * from orders to clerk;",
         "updatetable|table/orders|all||"},
    };
    // Each case has to leave the rights table empty, because the next one expects to find its own
    // row alone.
    for (const auto &c : cases) {
        ASSERT_EQ(Exec(c.revoke), kTypeRevoke) << c.revoke << ": " << Status();
        // An empty row marks the SELECT case, which writes two rows and needs a different GRANT
        // from the one in the table.
        if (c.row[0] != '\0') {
            EXPECT_EQ(Rows(), (Lines{c.row})) << c.revoke;
            // The operands need not be identical: "orders" gives back "Orders", the range 1 to 20
            // gives back the stored 5 to 9, and * gives back a row written with ALL. A single
            // record, == 7, is stored as the range 7 to 7.
            ASSERT_EQ(Exec(c.grant), kTypeGrant) << c.grant << ": " << Status();
            EXPECT_EQ(Rows(), Lines{}) << c.grant;
        } else {
            // One row for each listed field, in the order of the list. The outer parentheses keep
            // the macro from splitting the braces at the comma.
            EXPECT_EQ(Rows(), (Lines{"select|table/orders|name||", "select|table/orders|city||"}));
            // * gives back only an ALL row; the listed fields are named.
            EXPECT_EQ(Exec(c.grant), 0);
            EXPECT_EQ(Status(), "Nothing granted: user 'clerk' holds no revocation of that right to give back.");
            // The failed GRANT removed neither row.
            EXPECT_EQ(Rows().size(), 2u);
            // The field list is accepted without commas too, and naming both fields clears both
            // rows.
            ASSERT_EQ(Exec("grant select name city from orders to clerk;"), kTypeGrant) << Status();
            EXPECT_EQ(Rows(), Lines{});
        }
    }
}

TEST_F(GrantRevokeTest, MessagesOfMalformedStatements)
{
    // Several entries differ from a valid form in one detail: = instead of ==, a quoted table or
    // user name, or "to" where REVOKE wants "from". The column in the message for the missing
    // semicolon lies just past the 23 characters of the text, hence 24.
    const struct {
        const char *text;
        const char *status;
    } cases[] = {
        {"revoke frobnicate from clerk;", "Invalid Revoke command."},
        {"revoke insert into nosuch from clerk;", "Table not found in the database."},
        {"revoke select name, town from orders from clerk;", "Field town not found."},
        {"revoke select from orders from clerk;", "Missing select field name."},
        {"revoke select name orders from clerk;", "Missing keyword 'FROM'."},
        {"revoke select name from 'orders' from clerk;", "Missing table name."},
        {"grant select name from orders from clerk;", "Missing keyword 'FROM'."},
        {"revoke select name from orders from 'clerk';", "Missing user name."},
        {"revoke update x set from orders from clerk;", "Missing update field name."},
        {"revoke login from clerk", "Missing ';' or Unexpected end of command around column '24'"},
        {"revoke undelete from orders record number between 5 and 9 from clerk;", "Invalid Revoke command."},
        {"revoke delete from orders record number = 7 from clerk;", "Invalid Revoke command."},
        {"revoke update x from orders from clerk;", "Missing update field name."},
        {"revoke insert into ../../etc from clerk;", "Invalid Revoke command."},
        {"revoke drop table orders to clerk;", "Keyword 'from' expected before the user name."},
        {"revoke pack orders from clerk;", "Invalid Revoke command."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Exec(c.text), 0) << c.text;
        EXPECT_EQ(Status(), c.status) << c.text;
    }
    // One check after the loop covers all the cases, since a row written by any of them would
    // still be there. It also shows that a list is taken as a whole: in "name, town" the valid
    // field name was not stored before town failed.
    EXPECT_EQ(Rows(), Lines{});
}

TEST_F(GrantRevokeTest, AllAndWhoMayChangeWhom)
{
    EXPECT_EQ(Exec("revoke all from clerk;"), kTypeRevoke) << Status();
    // REVOKE ALL writes one row for each right instead of a single row for all of them, so a new
    // right that ALL covers changes this number.
    EXPECT_EQ(Rows().size(), 29u);
    EXPECT_EQ(Exec("grant all from clerk;"), kTypeGrant) << Status();
    // GRANT ALL clears them, which leaves clerk without revocations for the statements that
    // follow.
    EXPECT_EQ(Rows(), Lines{});

    // A session with the letter M reaches clerk but not ada, and the message for ada does not say
    // that she exists.
    VELQUOR_OBJECT *m = NewObject();
    ASSERT_EQ(Exec(m, "login boss,pw2;"), kTypeLogin);
    EXPECT_EQ(Exec(m, "revoke login from ada;"), 0);
    EXPECT_EQ(Status(m), "User 'ada' not found among the users you manage.");
    EXPECT_EQ(Rows("ada"), Lines{});
    EXPECT_EQ(Exec(m, "revoke login from clerk;"), kTypeRevoke) << Status(m);

    // A revoked "revoke" keeps the user from revoking at all.
    ASSERT_EQ(Exec("revoke revoke from boss;"), kTypeRevoke);
    // The right to revoke is stored like any other, under its own word and without operands.
    EXPECT_EQ(Rows("boss"), (Lines{"revoke||||"}));
}

// A statement that changes nothing says so: an equal revocation is there
// already (the right stays revoked: success), or there is nothing to give
// back (the right may still be held back by a wider row: failure).
TEST_F(GrantRevokeTest, StatementsThatChangeNothingSayWhy)
{
    ASSERT_EQ(Exec("revoke drop table orders from clerk;"), kTypeRevoke) << Status();
    // The table name is compared without regard to case, so ORDERS matches the stored orders and
    // no second row is added.
    EXPECT_EQ(Exec("revoke drop table ORDERS from clerk;"), kTypeRevoke) << Status();
    EXPECT_EQ(Status(), "Nothing revoked: user 'clerk' has that right revoked already.");
    EXPECT_EQ(Rows().size(), 1u);

    // The revocation of orders does not match items, so this fails and the one existing row stays.
    EXPECT_EQ(Exec("grant drop table items to clerk;"), 0);
    EXPECT_EQ(Status(), "Nothing granted: user 'clerk' holds no revocation of that right to give back.");
    EXPECT_EQ(Rows().size(), 1u);

    ASSERT_EQ(Exec("grant all from clerk;"), kTypeGrant) << Status();
    EXPECT_EQ(Status(), "Revoke successful");
    // Unlike the GRANT of a single right above, GRANT ALL with nothing to give back still
    // succeeds, since no revocation can be left over; only the message differs.
    EXPECT_EQ(Exec("grant all from clerk;"), kTypeGrant) << Status();
    EXPECT_EQ(Status(), "Nothing granted: user 'clerk' has no revoked rights.");
    ASSERT_EQ(Exec("revoke all from clerk;"), kTypeRevoke) << Status();
    EXPECT_EQ(Exec("revoke all from clerk;"), kTypeRevoke) << Status();
    EXPECT_EQ(Status(), "Nothing revoked: user 'clerk' has that right revoked already.");

    // A user whose rights table is gone.
    std::remove(home_.sub("db/default/user/boss/boss.rht").c_str());
    // The user boss still exists, so the statement gets past the user lookup and fails at the
    // rights table, with a message of its own.
    EXPECT_EQ(Exec("revoke login from boss;"), 0);
    EXPECT_EQ(Status(), "Rights table of user 'boss' could not be changed.");
}

// Who may not change rights is told so before any user is looked up, and a
// manager gets one answer for a user that does not exist and one it may not
// manage: neither session learns which users exist.
TEST_F(GrantRevokeTest, RefusedSessionsCannotTellWhichUsersExist)
{
    VELQUOR_OBJECT *c = NewObject();
    ASSERT_EQ(Exec(c, "login clerk,pw1;"), kTypeLogin);
    // One target exists and the other does not; both must give the same answer.
    for (const char *target : {"boss", "nobody"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Exec(c, std::string("revoke login from ") + target + ";"), 0);
        EXPECT_EQ(Status(c), "You have no privilege to change the rights of users.");
        // The table nosuch does not exist either. The privilege message shows that the refusal
        // also comes before the table lookup, which would otherwise answer "Table not found in the
        // database."
        EXPECT_EQ(Exec(c, std::string("grant insert into nosuch to ") + target + ";"), 0);
        EXPECT_EQ(Status(c), "You have no privilege to change the rights of users.");
    }

    VELQUOR_OBJECT *m = NewObject();
    ASSERT_EQ(Exec(m, "login boss,pw2;"), kTypeLogin);
    // Two existing users that boss may not manage stand beside one that does not exist. The
    // answers differ only in the name, which the session typed itself.
    for (const char *target : {"ada", "nobody", "quorvane"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Exec(m, std::string("revoke login from ") + target + ";"), 0);
        EXPECT_EQ(Status(m), std::string("User '") + target + "' not found among the users you manage.");
    }
    // Shows that the refused statement wrote nothing into the rights table of ada.
    EXPECT_EQ(Rows("ada"), Lines{});
}

// The word expand is treated like any unknown word and gets the same message as "frobnicate"
// above.
TEST_F(GrantRevokeTest, ExpandIsNotAnOperation)
{
    EXPECT_EQ(Exec("revoke expand from clerk;"), 0);
    EXPECT_EQ(Status(), "Invalid Revoke command.");
}

} // namespace

namespace {

// Rights read once are kept while the rights table is unchanged: every grant
// and revoke after that, however soon, is seen by the next check. The pause
// lets the table settle so that its rows are kept at all.
TEST_F(GrantRevokeTest, KeptRightsFollowEveryChange)
{
    // This session stays open for the whole test, so each change made through obj_ has to reach it
    // without a new login.
    VELQUOR_OBJECT *c = NewObject();
    ASSERT_EQ(Exec(c, "login clerk,pw1;"), kTypeLogin);
    ASSERT_EQ(Exec("revoke drop table orders from clerk;"), kTypeRevoke) << Status();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Asking repeatedly lets the later rounds be answered from the kept rows; they must agree with
    // the first, both for the revoked table and for the one still allowed.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(IsDropTableRevoked(c, "table/orders"), 1) << "round " << round;
        EXPECT_EQ(IsDropTableRevoked(c, "table/items"), 0) << "round " << round;
    }
    // The steps follow one another without a pause. For orders the answers run 0, 1, 1, 0: the
    // third step revokes items and must not disturb orders, and the fourth gives back orders
    // alone.
    const struct {
        const char *statement;
        int32_t type;
        int orders_revoked;
    } steps[] = {
        {"grant drop table orders to clerk;", kTypeGrant, 0},
        {"revoke drop table orders from clerk;", kTypeRevoke, 1},
        {"revoke drop table items from clerk;", kTypeRevoke, 1},
        {"grant drop table orders to clerk;", kTypeGrant, 0},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(Exec(step.statement), step.type) << step.statement << ": " << Status();
        EXPECT_EQ(IsDropTableRevoked(c, "table/orders"), step.orders_revoked) << step.statement;
    }
    // The revocation of items from the third step has survived the last GRANT.
    EXPECT_EQ(IsDropTableRevoked(c, "table/items"), 1);
}

} // namespace
