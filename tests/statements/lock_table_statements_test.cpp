// LOCK TABLE and UNLOCK TABLE through the dispatcher: the rows they write and
// remove in `qvglock`, who may release what, and their refusals.
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "../security/login_fixture.h"
#include "security/lock_table.h"
#include "store/table_create.h"
#include "store/table_file.h"

namespace {

// These tests run lock and unlock statements in three sessions made by SetUp: a superuser, the
// owner of the table "orders", and a second user of the same group. A statement's return value and
// status text are checked first, then LiveRows reads `qvglock` straight from the store, so what
// was reported and what was written are compared separately. MakeTable supplies tables to lock,
// and WriteRowAs plants rows under user names that have no session. A refused statement returns 0,
// an accepted one its type number.
constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeLock = 30;
constexpr int32_t kTypeUnlock = 31;

// One `qvglock` row as trimmed text. The record ranges stay strings too, so tests compare with "0"
// and not with 0. `table` holds the field tablename, `type` holds locktype and `mark` holds
// systemlkd.
struct Row {
    std::string active, user, table, from, to, type, mark;
};

class LockTableStatementTest : public LoginTest {
protected:
    // The order matters: the superuser's row must exist before that login, and MakeTable works on
    // root_, so root_ has to be set before the table is made.
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("anna", "annapw", "O", "sales");
        AddUser("olga", "olgapw", "O", "sales");
        AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
        root_ = LoggedIn("root", "rootpw");
        MakeTable("orders", "anna", "sales");
        anna_ = LoggedIn("anna", "annapw");
        olga_ = LoggedIn("olga", "olgapw");
        // Both work within the group of the table (QvgGroupName).
        for (VELQUOR_OBJECT *o : {anna_, olga_})
            CopyText(o->group_name, sizeof o->group_name, "sales");
    }

    // EXPECT is used because a function that returns a value cannot use ASSERT. A failed login is
    // therefore reported here, but the object is still returned and the test goes on with it. Name
    // and password go into the statement unquoted, so both must be plain words.
    VELQUOR_OBJECT *LoggedIn(const std::string &user, const std::string &password)
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login " + user + "," + password + ";"), kTypeLogin) << Status(o);
        return o;
    }

    // A table file under table/ with its systable row owned by owner in group.
    void MakeTable(const std::string &name, const std::string &owner, const std::string &group, bool view = false)
    {
        Enter(root_);
        std::string path = "table/" + name;
        TABLEOBJECT *t = CreateTableNew(root_, path.c_str());
        // An ASSERT that fails in this helper leaves only the helper. The calling test records the
        // failure and continues.
        ASSERT_NE(t, nullptr);
        ASSERT_NE(InsertFieldToNewTable(t, "ID", 10, 'c', 0, 'y', 0, 0, 0), nullptr);
        if (view) {
            // The byte that marks a view depends on the header's first byte: offset 140 when it is
            // 'G', offset 37 otherwise. This changes only the header in memory, so
            // WriteTableHeader has to follow before the table is closed.
            t->header[t->header[0] == 'G' ? 140 : 37] = 1;
            ASSERT_TRUE(WriteTableHeader(t));
        }
        CloseDf(t);
        ASSERT_TRUE(AddSysTableRow(root_, path.c_str()));
        // The new row is read back, changed and written to the same row number, so that only owner
        // and group differ from what AddSysTableRow recorded. A row number of 0 or less means the
        // entry was not found.
        SysTableEntry e;
        int64_t row = GetSysTableEntry(root_, path.c_str(), &e);
        ASSERT_GT(row, 0);
        CopyText(e.owner, sizeof e.owner, owner.c_str());
        CopyText(e.group, sizeof e.group, group.c_str());
        ASSERT_TRUE(WriteSysTableEntry(root_, row, &e));
    }

    // Returns the live rows in row number order, which lets the tests address them by index. The
    // result is also empty when `qvglock` does not open.
    std::vector<Row> LiveRows()
    {
        Enter(obj_);
        std::vector<Row> rows;
        TABLEOBJECT *t = OpenTable(obj_, "qvglock");
        if (t == nullptr)
            return rows;
        auto field = [](recordinfo *r, const char *name) {
            char text[300];
            CopyTrimmedField(r, name, text, sizeof text);
            return std::string(text);
        };
        // Row numbers start at 1, so the loop includes RecordCount itself. Rows that are no longer
        // live still take up a number and are passed over.
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            if (IsLiveRow(r))
                rows.push_back({field(r, "active"), field(r, "username"), field(r, "tablename"), field(r, "from"),
                                field(r, "to"), field(r, "locktype"), field(r, "systemlkd")});
        }
        CloseDf(t);
        return rows;
    }

    // A row written as another session would: user and manager name given.
    void WriteRowAs(const std::string &user, const std::string &manager)
    {
        // No login takes place: the two names are set on the object directly, so neither user
        // needs a row in the access table. The manager's name goes into login_group, which is what
        // lets a manager release the row later.
        VELQUOR_OBJECT *o = NewObject();
        CopyText(o->user_name, sizeof o->user_name, user.c_str());
        CopyText(o->login_group, sizeof o->login_group, manager.c_str());
        Enter(o);
        LockEntry *list = nullptr;
        ASSERT_EQ(WriteLockRow(o, &list, "table/orders", 0, 0, "readlock", "n"), 1);
        FreeLockList(&list);
    }

    // root_ has privilege S, the other two have O. anna_ owns "orders", while olga_ only shares
    // its group.
    VELQUOR_OBJECT *root_ = nullptr;
    VELQUOR_OBJECT *anna_ = nullptr;
    VELQUOR_OBJECT *olga_ = nullptr;
};

TEST_F(LockTableStatementTest, SuperuserLockWritesOneExplicitRow)
{
    // A lock typed without a range is stored with 0 in both from and to.
    EXPECT_EQ(Exec(root_, "LOCK TABLE orders tablelock;"), kTypeLock) << Status(root_);
    EXPECT_EQ(Status(root_), "Table lock successful.");
    std::vector<Row> rows = LiveRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].user, "root");
    EXPECT_EQ(rows[0].table, "orders");
    EXPECT_EQ(rows[0].from, "0");
    EXPECT_EQ(rows[0].to, "0");
    EXPECT_EQ(rows[0].type, "tablelock");
    EXPECT_EQ(rows[0].mark, "n");
    EXPECT_EQ(rows[0].active, "y");
}

TEST_F(LockTableStatementTest, RangesAndTheWordAreStoredAsTyped)
{
    // The lock word is recognised in any case, yet stored as typed: "ReadLock" stays "ReadLock".
    // The second statement adds a row of its own with its own range instead of changing the first.
    EXPECT_EQ(Exec(root_, "lock table orders ReadLock from 10 to 20;"), kTypeLock) << Status(root_);
    EXPECT_EQ(Exec(root_, "lock table 'orders' readlock FROM 300 TO 400;"), kTypeLock) << Status(root_);
    std::vector<Row> rows = LiveRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, "ReadLock");
    EXPECT_EQ(rows[0].from, "10");
    EXPECT_EQ(rows[0].to, "20");
    EXPECT_EQ(rows[1].from, "300");
    EXPECT_EQ(rows[1].to, "400");
}

TEST_F(LockTableStatementTest, RefusalsReportAndWriteNothing)
{
    struct Case {
        const char *text;
        const char *status;
    };
    // A number too large for 32 bits, such as 99999999999, gets the same message as a word in its
    // place. A name that climbs out of the table directory is reported as not found, like one that
    // does not exist.
    const Case cases[] = {
        {"lock table orders rowlock;",
         "Missing lock type (INSERTLOCK/READLOCK/ALTERLOCK/TABLELOCK/UPDATELOCK/DELETELOCK)"},
        {"lock table ;", "Table name  expected"},
        {"lock table nosuch tablelock;", "Table 'nosuch' not found!!!"},
        {"lock table '../orders' tablelock;", "Table '../orders' not found!!!"},
        {"lock table orders readlock from x to 2;", "From record number expected"},
        {"lock table orders readlock from 1 2;", "Keyword 'TO' expected"},
        {"lock table orders readlock from 1 to ;", "To record number expected"},
        {"lock table orders readlock from 99999999999 to 1;", "From record number expected"},
        {"unlock table ;", "Table name  expected"},
        {"unlock table nosuch;", "Table 'nosuch' not found!!!"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exec(root_, c.text), 0) << c.text;
        EXPECT_EQ(Status(root_), c.status) << c.text;
    }
    // A missing semicolon is refused as well. The row check after it covers this statement and
    // every case of the loop at once, as nothing in between removes rows.
    EXPECT_EQ(Exec(root_, "lock table orders tablelock"), 0);
    EXPECT_TRUE(LiveRows().empty());
}

TEST_F(LockTableStatementTest, ViewsAndUnlistedTablesAreRefused)
{
    MakeTable("recent", "anna", "sales", true);
    EXPECT_EQ(Exec(root_, "lock table recent tablelock;"), 0);
    EXPECT_EQ(Status(root_), "Lock/Unlock not allowed on a view!!");
    EXPECT_EQ(Exec(root_, "unlock table recent;"), 0);
    EXPECT_EQ(Status(root_), "Lock/Unlock not allowed on a view!!");

    // A table file without its systable row.
    Enter(root_);
    // Unlike an unknown name, this table has its file, so the lookup succeeds and the refusal
    // comes from the missing systable row. Its message gives the path, not the name as typed.
    TABLEOBJECT *t = CreateTableNew(root_, "table/stray");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(InsertFieldToNewTable(t, "ID", 10, 'c', 0, 'y', 0, 0, 0), nullptr);
    CloseDf(t);
    EXPECT_EQ(Exec(root_, "lock table stray tablelock;"), 0);
    EXPECT_EQ(Status(root_), "Table 'table/stray' has no entry in systable");
    EXPECT_TRUE(LiveRows().empty());
}

TEST_F(LockTableStatementTest, OnlyTheOwnerInItsGroupPassesTheAccessClasses)
{
    // olga is in the table's group but neither its owner nor the manager.
    EXPECT_EQ(Exec(olga_, "lock table orders tablelock;"), 0);
    EXPECT_TRUE(LiveRows().empty());
    EXPECT_EQ(Exec(anna_, "lock table orders tablelock;"), kTypeLock) << Status(anna_);
    ASSERT_EQ(LiveRows().size(), 1u);
    EXPECT_EQ(LiveRows()[0].user, "anna");
}

TEST_F(LockTableStatementTest, UnlockReleasesOwnAndManagedRowsOnly)
{
    // Locking twice writes two rows for the same user, and the single unlock below has to remove
    // both. With the three planted rows that makes five; the owner's two and the managed one go,
    // two remain.
    ASSERT_EQ(Exec(anna_, "lock table orders tablelock;"), kTypeLock);
    ASSERT_EQ(Exec(anna_, "lock table orders tablelock;"), kTypeLock);
    WriteRowAs("bert", "anna");   // anna is bert's manager
    WriteRowAs("carl", "boss");   // someone else's
    WriteRowAs("Anna", "boss");   // the release compares names exactly
    ASSERT_EQ(LiveRows().size(), 5u);

    EXPECT_EQ(Exec(anna_, "unlock table orders;"), kTypeUnlock) << Status(anna_);
    EXPECT_EQ(Status(anna_), "Table unlock successful.");
    std::vector<Row> rows = LiveRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].user, "carl");
    EXPECT_EQ(rows[1].user, "Anna");

    // An administrator is no superuser: he releases only his own rows.
    VELQUOR_OBJECT *admin = LoggedIn("quorvane", "tolvibe");
    // An unlock that finds nothing it may release still succeeds, so only the row count shows that
    // both rows were kept.
    EXPECT_EQ(Exec(admin, "unlock table orders;"), kTypeUnlock) << Status(admin);
    EXPECT_EQ(LiveRows().size(), 2u);

    // The superuser releases every row of the table.
    EXPECT_EQ(Exec(root_, "unlock table orders;"), kTypeUnlock) << Status(root_);
    EXPECT_TRUE(LiveRows().empty());
}

TEST_F(LockTableStatementTest, SystemTablesAreLockedByTheirOwnName)
{
    // A system table is named without the "table/" prefix, and its row carries that same name.
    EXPECT_EQ(Exec(root_, "lock table qvgaccss alterlock;"), kTypeLock) << Status(root_);
    std::vector<Row> rows = LiveRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].table, "qvgaccss");
    EXPECT_EQ(Exec(root_, "unlock table qvgaccss;"), kTypeUnlock) << Status(root_);
    EXPECT_TRUE(LiveRows().empty());
}

TEST_F(LockTableStatementTest, RevokedLockAndMissingLoginAreRefused)
{
    VELQUOR_OBJECT *o = NewObject();
    // A new object starts with the instance's last login, here one made in SetUp, so the name must
    // be cleared to get a session without a user.
    o->user_name[0] = '\0';
    EXPECT_EQ(Exec(o, "lock table orders tablelock;"), 0);
    EXPECT_EQ(Status(o), "You are not logged in !!!!");

    // A rights row withdrawing locktable on the table from anna.
    Enter(anna_);
    TABLEOBJECT *rights = OpenTable(anna_, "user/anna/anna.rht");
    ASSERT_NE(rights, nullptr);
    // The record list is emptied first so that the new row carries only the two fields set below.
    // The table is given here with its "table/" prefix, although `qvglock` rows hold the bare
    // name. The one withdrawn right blocks unlock as well as lock.
    ResetRecordList(rights->records);
    SetRecordField(rights->records, "revoked", "locktable");
    SetRecordField(rights->records, "tablename", "table/orders");
    ASSERT_TRUE(AddCurrentRecord(rights));
    CloseDf(rights);
    EXPECT_EQ(Exec(anna_, "lock table orders tablelock;"), 0);
    EXPECT_EQ(Status(anna_), "Lock permission denied");
    EXPECT_EQ(Exec(anna_, "unlock table orders;"), 0);
    EXPECT_EQ(Status(anna_), "Lock permission denied");
    EXPECT_TRUE(LiveRows().empty());
}

} // namespace
