// Rights-row writers and removers: what each shape appends and removes in the
// target's own rights table, and who may change it.
#include <string>
#include <vector>

#include "core/statement.h"
#include "login_fixture.h"
#include "security/rights_rows.h"

namespace {

constexpr int32_t kTypeLogin = 32;

// The session obj_ logs in as quorvane and changes the rights of the user clerk; the user boss
// serves as a manager with a session of its own in the last test.
class RightsRowsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("clerk", "pw1", "O", "user");
        AddUser("boss", "pw2", "M", "user");
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin) << Status();
    }
    void TearDown() override
    {
        // The list was built with obj_, so it is released before the base class tears down.
        FreeNameList(&names_);
        LoginTest::TearDown();
    }

    // The live rows of a user's own rights table as "word|table|field|from|to".
    std::vector<std::string> Rows(const std::string &user)
    {
        Enter(obj_);
        std::vector<std::string> out;
        TABLEOBJECT *t = OpenTable(obj_, ("user/" + user + "/" + user + ".rht").c_str());
        EXPECT_NE(t, nullptr);
        // Record numbers start at 1. The null test is needed because EXPECT_NE above reports a
        // failed open but lets the function go on.
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *row = ReadAnyRow(t, n);
            // Removed rows are skipped here, so the tests see only the rights still in force.
            if (!IsLiveRow(row))
                continue;
            std::string line;
            for (const char *f : {"revoked", "tablename", "fieldname", "from", "to"}) {
                char text[kNameSize];
                CopyTrimmedField(row, f, text, sizeof text);
                // Only the first column goes without a bar. Testing for an empty line alone would
                // drop a bar when the word is blank, since the line is then still empty at the
                // second column.
                line.append(line.empty() && std::string(f) == "revoked" ? "" : "|").append(text);
            }
            out.push_back(line);
        }
        if (t != nullptr)
            CloseDf(t);
        return out;
    }

    // The target borrows names_ as it is at the call, so Names must run before On. From and to
    // both 0 mean no range.
    RightsTarget On(const char *object, int64_t from = 0, int64_t to = 0, bool all = false)
    {
        return RightsTarget{"clerk", object, from, to, names_, all};
    }
    // Replaces the earlier list, which invalidates a target made from it. A failed ASSERT leaves
    // only this helper, not the calling test.
    void Names(std::initializer_list<const char *> list)
    {
        FreeNameList(&names_);
        for (const char *n : list)
            ASSERT_NE(AddToNameList(obj_, &names_, n), nullptr);
    }

    // Owned by the fixture; targets only point to it.
    NameListNode *names_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(RightsRowsTest, ObjectWriterAppendsOncePerTableAndNotUnderWiderRow)
{
    EXPECT_EQ(RevokeWriter(obj_, "droptable", On("table/orders")), 1);
    // Case and the kind of slash do not matter, so this finds the row just written and still
    // reports 1 without a second one.
    EXPECT_EQ(RevokeWriter(obj_, "droptable", On("TABLE\\Orders")), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"droptable|table/orders|||"}));
    // An empty name covers all tables. It is wider than the orders row, so it is appended, and
    // table/items then needs no row of its own.
    EXPECT_EQ(RevokeWriter(obj_, "droptable", On("")), 1);
    EXPECT_EQ(RevokeWriter(obj_, "droptable", On("table/items")), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"droptable|table/orders|||", "droptable||||"}));

    // The grant for one table leaves the table-wide row.
    EXPECT_EQ(GrantRemover(obj_, "droptable", On("table/orders")), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"droptable||||"}));
    EXPECT_EQ(GrantRemover(obj_, "droptable", On("table/nothing")), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"droptable||||"}));
}

TEST_F(RightsRowsTest, AnyRowWriterAndRemoverTakeOneRow)
{
    EXPECT_EQ(RevokeWriter(obj_, "createtable", On("")), 1);
    EXPECT_EQ(RevokeWriter(obj_, "createtable", On("")), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"createtable||||"}));
    EXPECT_EQ(GrantRemover(obj_, "createtable", On("")), 1);
    EXPECT_EQ(Rows("clerk"), Lines{});
    // A word that is no known right gives 0, unlike a right already held, which gives 1.
    EXPECT_EQ(RevokeWriter(obj_, "nosuchword", On("")), 0);
}

TEST_F(RightsRowsTest, RangeRowsAreRemovedOnlyInsideTheGrantedRange)
{
    // The row for 5 to 9 does not cover the whole table, so the next call still appends its row
    // without a range.
    EXPECT_EQ(RevokeWriter(obj_, "deletefrom", On("table/orders", 5, 9)), 1);
    EXPECT_EQ(RevokeWriter(obj_, "deletefrom", On("table/orders")), 1);
    // Reduced to the file name part; a row without range has blank from and to.
    EXPECT_EQ(Rows("clerk"), (Lines{"deletefrom|orders||5|9", "deletefrom|orders|||"}));
    // A row without range holds the whole table: nothing more is appended.
    EXPECT_EQ(RevokeWriter(obj_, "deletefrom", On("table/orders", 20, 30)), 1);
    EXPECT_EQ(Rows("clerk").size(), 2u);

    // A grant without a range takes away only the row without one; the 5 to 9 row stays.
    EXPECT_EQ(GrantRemover(obj_, "deletefrom", On("table/orders")), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"deletefrom|orders||5|9"}));
    // 6 to 20 misses record 5, so the 5 to 9 row stays whole rather than being shortened. 1 to 20
    // encloses it and removes it. Both calls return 1.
    EXPECT_EQ(GrantRemover(obj_, "deletefrom", On("table/orders", 6, 20)), 1);
    EXPECT_EQ(Rows("clerk").size(), 1u);
    EXPECT_EQ(GrantRemover(obj_, "deletefrom", On("table/orders", 1, 20)), 1);
    EXPECT_EQ(Rows("clerk"), Lines{});
}

TEST_F(RightsRowsTest, SelectRowsPerFieldAndAll)
{
    // Names win over the all flag: with both given, one row per field is written. In the second
    // call a is already held, so only b is added.
    Names({"a"});
    EXPECT_EQ(RevokeWriter(obj_, "select", On("table/t", 0, 0, true)), 1);
    Names({"a", "b"});
    EXPECT_EQ(RevokeWriter(obj_, "select", On("table/t", 0, 0, true)), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"select|table/t|a||", "select|table/t|b||"}));

    Names({});
    // With neither names nor the all flag there is nothing to write, and the call fails.
    EXPECT_EQ(RevokeWriter(obj_, "select", On("table/u", 0, 0, false)), 0);
    EXPECT_EQ(RevokeWriter(obj_, "select", On("table/u", 0, 0, true)), 1);
    Names({"c"});
    EXPECT_EQ(RevokeWriter(obj_, "select", On("table/u", 0, 0, true)), 1);  // under the ALL row
    EXPECT_EQ(Rows("clerk").back(), "select|table/u|ALL||");
    EXPECT_EQ(Rows("clerk").size(), 3u);

    // A grant of one field also removes the table's ALL row.
    Names({"a"});
    // For table/t the row of a goes and b stays. Table/u has no row for a, but its ALL row would
    // still refuse the field, so it goes too.
    EXPECT_EQ(GrantRemover(obj_, "select", On("table/t", 0, 0, true)), 1);
    EXPECT_EQ(GrantRemover(obj_, "select", On("table/u", 0, 0, true)), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"select|table/t|b||"}));
}

TEST_F(RightsRowsTest, UpdateRowsCarryTheRangeAndNeedFieldsOrAll)
{
    Names({});
    EXPECT_EQ(RevokeWriter(obj_, "updatetable", On("table/t")), 0);
    EXPECT_EQ(Rows("clerk"), Lines{});
    // The all row covers every field, but only for records 3 to 8: 4 to 5 lies inside it, while 1
    // to 9 reaches beyond on both sides.
    EXPECT_EQ(RevokeWriter(obj_, "updatetable", On("table/t", 3, 8, true)), 1);
    Names({"x"});
    EXPECT_EQ(RevokeWriter(obj_, "updatetable", On("table/t", 4, 5)), 1);  // held by the all row
    EXPECT_EQ(RevokeWriter(obj_, "updatetable", On("table/t", 1, 9)), 1);  // not held: appended
    EXPECT_EQ(Rows("clerk"), (Lines{"updatetable|table/t|all|3|8", "updatetable|table/t|x|1|9"}));
    // Only the row of x goes. The all row stays although 3 to 8 lies within 1 to 9, unlike the
    // select grant, which also takes the ALL row; it needs the all flag, as in the next grant.
    EXPECT_EQ(GrantRemover(obj_, "updatetable", On("table/t", 1, 9)), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"updatetable|table/t|all|3|8"}));
    Names({});
    EXPECT_EQ(GrantRemover(obj_, "updatetable", On("table/t", 0, 10, true)), 1);
    EXPECT_EQ(Rows("clerk"), Lines{});
}

TEST_F(RightsRowsTest, RevokeAllAndGrantAll)
{
    ASSERT_EQ(RevokeAll(obj_, "clerk"), 1);
    Lines rows = Rows("clerk");
    EXPECT_EQ(rows.size(), 29u);  // "recover" is written once for tables and views
    // Two bars side by side mean a blank column, so no row is filled in throughout.
    for (const std::string &r : rows)
        EXPECT_NE(r.find("||"), std::string::npos) << r;
    // Repeating the call adds nothing, since each row is already there; the count must stay at 29.
    EXPECT_EQ(RevokeAll(obj_, "clerk"), 1);
    EXPECT_EQ(Rows("clerk").size(), 29u);
    ASSERT_EQ(GrantAll(obj_, "clerk"), 1);
    EXPECT_EQ(Rows("clerk"), Lines{});
}

TEST_F(RightsRowsTest, TargetsTheSessionMayNotManageAreLeftAlone)
{
    // A manager may not change an administrator's or another manager's rights.
    AddUser("admin2", "pw3", "A", "user");
    // A second session, logged in as the manager, while obj_ stays logged in to read the tables.
    VELQUOR_OBJECT *m = NewObject();
    ASSERT_EQ(Exec(m, "login boss,pw2;"), kTypeLogin) << Status(m);
    RightsTarget admin{"admin2", "", 0, 0, nullptr, true};
    EXPECT_EQ(RevokeWriter(m, "createtable", admin), 0);
    EXPECT_EQ(RevokeAll(m, "admin2"), 0);
    EXPECT_EQ(GrantAll(m, "admin2"), 0);
    // A return of 0 alone would not show that nothing was written, so the table is read as well.
    EXPECT_EQ(Rows("admin2"), Lines{});
    // Nor anybody the superuser's row or an unknown user.
    RightsTarget ghost{"ghost", "", 0, 0, nullptr, true};
    EXPECT_EQ(RevokeWriter(obj_, "createtable", ghost), 0);
    // The user name forms part of the path of the rights table, so a name with path parts must be
    // refused like an unknown user, although clerk exists.
    RightsTarget escape{"../clerk", "", 0, 0, nullptr, true};
    EXPECT_EQ(RevokeWriter(obj_, "createtable", escape), 0);
    // The manager may manage an ordinary user.
    RightsTarget clerk{"clerk", "", 0, 0, nullptr, true};
    EXPECT_EQ(RevokeWriter(m, "login", clerk), 1);
    EXPECT_EQ(Rows("clerk"), (Lines{"login||||"}));
}

} // namespace
