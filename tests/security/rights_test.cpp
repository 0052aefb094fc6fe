// Rights checks: rows of the user's rights table, the table-level access
// classes, and who may manage whose rights.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/systable_rows.h"
#include "exec/query_rights.h"
#include "login_fixture.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "store/record_change.h"

namespace {

constexpr int32_t kTypeLogin = 32;

// The session obj_ is an ordinary user, whose own rights table decides the checks. Rows are
// appended straight to that table rather than through the rights writers, so a failure here points
// to the checks.
class RightsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("olga", "secret1", "O", "user");
        ASSERT_EQ(Exec("login olga,secret1;"), kTypeLogin) << Status();
    }

    // Appends a row to olga's rights table; an empty range leaves from and to
    // blank.
    void Revoke(const std::string &word, const std::string &table = "", const std::string &field = "",
                const std::string &from = "", const std::string &to = "")
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, "user/olga/olga.rht");
        ASSERT_NE(t, nullptr);
        // The row is filled in the table's record buffer and then appended from it, so the buffer
        // is reset first and each field is set, blank ones included.
        recordinfo *r = t->records;
        ResetRecordList(r);
        SetRecordField(r, "revoked", word.c_str());
        SetRecordField(r, "tablename", table.c_str());
        SetRecordField(r, "fieldname", field.c_str());
        SetRecordField(r, "from", from.c_str());
        SetRecordField(r, "to", to.c_str());
        ASSERT_TRUE(AddCurrentRecord(t));
        CloseDf(t);
    }

    // A null second member means there is no end, so the range is the single record n.
    static RowIdRange One(int64_t n) { return RowIdRange{n, nullptr}; }
};

// The baseline for the tests below: with no rows nothing is refused, so a later 1 comes from a row
// the test added. A null range or a null FROM list is accepted.
TEST_F(RightsTest, EmptyRightsTableRefusesNothing)
{
    EXPECT_EQ(IsCreateTableRevoked(obj_), 0);
    EXPECT_EQ(IsCreateViewRevoked(obj_), 0);
    EXPECT_EQ(IsCreateIndexRevoked(obj_), 0);
    EXPECT_EQ(IsReindexRevoked(obj_), 0);
    EXPECT_EQ(IsIncludeRevoked(obj_), 0);
    EXPECT_EQ(IsPackRevoked(obj_), 0);
    EXPECT_EQ(IsDropTableRevoked(obj_, "table/orders"), 0);
    EXPECT_EQ(IsInsertRevoked(obj_, "table/orders"), 0);
    EXPECT_EQ(IsDeleteFromRevoked(obj_, "table/orders", nullptr), 0);
    EXPECT_EQ(IsSelectRevoked(obj_, nullptr), 0);
    EXPECT_EQ(IsUpdateRevoked(obj_, nullptr, nullptr), 0);
}

TEST_F(RightsTest, AnyRowAndObjectRows)
{
    Revoke("pack");
    Revoke("droptable", "table/orders");
    Revoke("dropview", "table/v1");
    // Stored without the table/ part, because this right is compared by file name only, while
    // droptable and dropview rows carry the whole name.
    Revoke("deletetablefromdisk", "items");
    EXPECT_EQ(IsPackRevoked(obj_), 1);
    EXPECT_EQ(IsPackRevoked(obj_), 1);  // the row stays
    EXPECT_EQ(IsIncludeRevoked(obj_), 0);
    EXPECT_EQ(IsDropTableRevoked(obj_, "table/orders"), 1);
    EXPECT_EQ(IsDropTableRevoked(obj_, "TABLE/ORDERS"), 1);
    EXPECT_EQ(IsDropTableRevoked(obj_, "table\\orders"), 1);
    EXPECT_EQ(IsDropTableRevoked(obj_, "table/clients"), 0);
    EXPECT_EQ(IsDropViewRevoked(obj_, "table/v2"), 0);
    EXPECT_EQ(IsDropViewRevoked(obj_, "table/v1"), 1);
    EXPECT_EQ(IsDeleteTableRevoked(obj_, "table/items"), 1);  // the file name part counts
    EXPECT_EQ(IsDeleteTableRevoked(obj_, "table/orders"), 0);
    // A row with a blank table name covers all tables, so table/clients, allowed a moment ago, is
    // now refused.
    Revoke("droptable");
    EXPECT_EQ(IsDropTableRevoked(obj_, "table/clients"), 1);
}

TEST_F(RightsTest, DeletedRowsDoNotCount)
{
    Revoke("createtable");
    EXPECT_EQ(IsCreateTableRevoked(obj_), 1);
    Enter(obj_);
    TABLEOBJECT *t = OpenTable(obj_, "user/olga/olga.rht");
    ASSERT_NE(t, nullptr);
    // Record 1 is the row just added, the only one in the table. The same session then gets 0
    // where it got 1 before, so the checks must see the table as it now is and not an earlier
    // answer.
    ASSERT_NE(t->GoToEx(1), nullptr);
    ASSERT_TRUE(DeleteRecord(t));
    CloseDf(t);
    EXPECT_EQ(IsCreateTableRevoked(obj_), 0);
}

TEST_F(RightsTest, RecordRangeRows)
{
    // The row refuses a request as soon as the two ranges share one record: 8 to 20 meets 5 to 9
    // at 8 and 1 to 5 meets it at 5, while 10 to 20 and 1 to 4 just miss it. A request without any
    // range is not refused by a row that has one.
    Revoke("deletefrom", "t", "", "5", "9");
    struct Case {
        int64_t first;
        int64_t last;  // 0: a range of one record; -1: no range at all
        int revoked;
    };
    const Case cases[] = {{8, 20, 1}, {10, 20, 0}, {1, 5, 1}, {9, 9, 1}, {1, 4, 0}, {0, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        // Declared before first, which points to it as the end of the range.
        RowIdRange last{c.last, nullptr};
        RowIdRange first{c.first, c.last > 0 ? &last : nullptr};
        EXPECT_EQ(IsDeleteFromRevoked(obj_, "table/t", c.last < 0 ? nullptr : &first), c.revoked);
        // The same ranges on another table must pass, so the table name has to match as well as
        // the records.
        EXPECT_EQ(IsDeleteFromRevoked(obj_, "table/other", c.last < 0 ? nullptr : &first), 0);
    }
    // Without from and to the row holds for the whole table, so both record 100 and a request
    // without a range are refused.
    Revoke("undeletefrom", "t");
    RowIdRange one = One(100);
    EXPECT_EQ(IsUndeleteFromRevoked(obj_, "table/t", &one), 1);
    EXPECT_EQ(IsUndeleteFromRevoked(obj_, "table/t", nullptr), 1);
}

TEST_F(RightsTest, SelectAndUpdateRowsWithoutTable)
{
    // A select row without a table refuses even when there is no FROM list to compare, whereas the
    // update row names a table and needs an entry that matches it.
    Revoke("select");
    Revoke("updatetable", "table/t", "name");
    EXPECT_EQ(IsSelectRevoked(obj_, nullptr), 1);
    EXPECT_EQ(IsUpdateRevoked(obj_, nullptr, nullptr), 0);  // no FROM entry names table/t
}

TEST_F(RightsTest, UnreadableRightsTableRefusesAllButTheSuperuser)
{
    // A rights table that cannot be read refuses everything, the reverse of an empty one, so
    // losing the file does not hand rights back to the user.
    ASSERT_EQ(std::remove(home_.sub("db/default/user/olga/olga.rht").c_str()), 0);
    EXPECT_EQ(IsCreateTableRevoked(obj_), 1);
    EXPECT_EQ(IsDropTableRevoked(obj_, "table/orders"), 1);
    EXPECT_EQ(IsDeleteFromRevoked(obj_, "table/orders", nullptr), 1);
    EXPECT_EQ(IsSelectRevoked(obj_, nullptr), 1);
    // A file that is no table at all.
    home_.write("db/default/user/olga/olga.rht", "garbage");
    EXPECT_EQ(IsInsertRevoked(obj_, "table/orders"), 1);

    // The superuser passes the same checks that have just refused the ordinary user.
    AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
    VELQUOR_OBJECT *root = NewObject();
    ASSERT_EQ(Exec(root, "login root,rootpw;"), kTypeLogin);
    EXPECT_EQ(IsInsertRevoked(root, "table/orders"), 0);
    EXPECT_EQ(IsSelectRevoked(root, nullptr), 0);
}

// Both flag strings need six characters, in the order read, write, alter, lock, drop, revoke. The
// first applies to everybody, the second to members of the table's group.
SysTableEntry Entry(const char *owner, const char *group, const char *all_flags, const char *group_flags)
{
    SysTableEntry e;
    // Clears the whole entry, so the fields not set below hold zeros rather than stray bytes.
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.owner, sizeof e.owner, "%-64s", owner);  // blank-padded as stored
    std::snprintf(e.group, sizeof e.group, "%-64s", group);
    // The two arrays follow the same order, so index i picks the same right in both; swapping
    // entries in one would test the wrong flag.
    char *all[] = {e.allread, e.allwrite, e.allalter, e.alllock, e.alldrop, e.allrevoke};
    char *grp[] = {e.groupread, e.groupwrite, e.groupalter, e.grouplock, e.groupdrop, e.grouprevoke};
    for (int i = 0; i < 6; ++i) {
        all[i][0] = all_flags[i];
        grp[i][0] = group_flags[i];
    }
    return e;
}

TEST_F(RightsTest, TableAccessClasses)
{
    // Sets the session's group directly, so that it can match or miss the groups of the entries
    // below.
    CopyText(obj_->group_name, sizeof obj_->group_name, "sales");
    SysTableEntry open = Entry("bob", "other", "YYYYYY", "YYYYYY");
    EXPECT_EQ(CheckTableRights(obj_, 0, &open), 1);
    EXPECT_EQ(CheckTableRights(obj_, 4, &open), 1);
    EXPECT_EQ(CheckTableRights(obj_, 17, &open), 1);
    // With all twelve flags open these codes are still refused, so they are left to the owner, the
    // group's manager and administrators.
    for (int code : {1, 2, 3, 11, 13, 20, 99})
        EXPECT_EQ(CheckTableRights(obj_, code, &open), 0) << code;

    // Only the group's read flag is open, and in lower case, which counts too. Code 0 passes
    // through it; code 15 depends on another flag and is refused.
    SysTableEntry group_only = Entry("bob", "sales", "NNNNNN", "yNNNNN");
    EXPECT_EQ(CheckTableRights(obj_, 0, &group_only), 1);
    EXPECT_EQ(CheckTableRights(obj_, 15, &group_only), 0);
    // All group flags are open, but the session is in sales and the table in hr, so they do not
    // apply.
    SysTableEntry other_group = Entry("bob", "hr", "NNNNNN", "YYYYYY");
    EXPECT_EQ(CheckTableRights(obj_, 0, &other_group), 0);

    // The owner within the table's group may do everything, also what no
    // flag opens.
    SysTableEntry own = Entry("olga", "sales", "NNNNNN", "NNNNNN");
    EXPECT_EQ(CheckTableRights(obj_, 2, &own), 1);
    EXPECT_EQ(IsTableOwnerOrManager(obj_, &own), 1);
    EXPECT_EQ(IsTableOwnerOrManager(obj_, &other_group), 0);
    // The manager of the table's group: "user" is managed by "Quorvane".
    SysTableEntry managed = Entry("bob", "user", "NNNNNN", "NNNNNN");
    EXPECT_EQ(CheckTableRights(obj_, 2, &managed), 0);
    AddUser("Quorvane", "qpw", "M", "user");
    VELQUOR_OBJECT *manager = NewObject();
    ASSERT_EQ(Exec(manager, "login Quorvane,qpw;"), kTypeLogin) << Status(manager);
    EXPECT_EQ(CheckTableRights(manager, 2, &managed), 1);
    // Administrators may everything.
    VELQUOR_OBJECT *admin = NewObject();
    ASSERT_EQ(Exec(admin, "login quorvane,tolvibe;"), kTypeLogin);
    // The entry has another owner and another group and nothing open to everybody, so only the
    // administrator's standing can let this through.
    EXPECT_EQ(CheckTableRights(admin, 2, &other_group), 1);
}

TEST_F(RightsTest, WhoManagesWhom)
{
    // The role letter is given in both cases, M and m, O and o, because either must be understood.
    AddUser("mia", "p1", "M");
    AddUser("max", "p2", "m");
    AddUser("ada", "p3", "A", "Admin");
    AddUser("otto", "p4", "o");
    AddUserRow(obj_, "root", Stored("rootpw"), "S", "system");
    struct Case {
        const char *user;
        const char *password;
        const char *target;
        int allowed;
    };
    // Managers reach ordinary users but not other managers or administrators. Administrators reach
    // managers and each other, but not the superuser. The superuser reaches administrators but not
    // itself, and ordinary users reach nobody. An unknown target is refused even for an
    // administrator.
    const Case cases[] = {
        {"mia", "p1", "max", 0},      {"mia", "p1", "otto", 1},  {"mia", "p1", "ada", 0},
        {"ada", "p3", "quorvane", 1}, {"ada", "p3", "mia", 1},   {"ada", "p3", "root", 0},
        {"root", "rootpw", "ada", 1}, {"root", "rootpw", "root", 0}, {"otto", "p4", "olga", 0},
        {"ada", "p3", "nobody", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " on " + c.target);
        // A new session for each case, so that no earlier login affects the answer.
        VELQUOR_OBJECT *o = NewObject();
        ASSERT_EQ(Exec(o, std::string("login ") + c.user + "," + c.password + ";"), kTypeLogin) << Status(o);
        EXPECT_EQ(CanManageUser(o, c.target), c.allowed);
    }
}

} // namespace
