// Table navigation in physical and index order: which record each member
// lands on for tables with deleted records, and the messages of its checks.
#include <functional>

#include "index/navigation.h"
#include "index_fixture.h"
#include "store/record_read.h"

namespace {

class NavigationTest : public IndexTest {
protected:
    // Gives the record a move landed on, or 0 if it returned null. The move runs first, as the
    // argument, and the record is then read from the last entry of tables, so the test must
    // navigate that table.
    int64_t At(recordinfo *list) { return list != nullptr ? tables.back()->current_record : 0; }
};

TEST_F(NavigationTest, PhysicalOrderMembersByRecordState)
{
    // Records 1-3 and 5 deleted.
    TABLEOBJECT *t = MakeTable("states.dbf", {{"NAME", 'C', 10}}, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}, "*** * ");
    // The state string has one character for each record, '*' for deleted, so only 4 and 6 are
    // live. Plain members accept live records, the Del members deleted ones and the Ex members
    // both.
    ASSERT_NE(t, nullptr);
    struct Case {
        const char *what;
        int64_t start;
        std::function<recordinfo *(TABLEOBJECT *)> member;
        // 0 means that the member must return null.
        int64_t expected;
    } cases[] = {
        {"Top skips deleted", 1, [](TABLEOBJECT *x) { return x->Top(); }, 4},
        {"GoTop refuses a deleted first", 1, [](TABLEOBJECT *x) { return x->GoTop(); }, 0},
        {"TopEx any state", 1, [](TABLEOBJECT *x) { return x->TopEx(); }, 1},
        {"Bottom", 1, [](TABLEOBJECT *x) { return x->Bottom(); }, 6},
        {"BottomDel", 1, [](TABLEOBJECT *x) { return x->BottomDel(); }, 5},
        {"TopDel", 4, [](TABLEOBJECT *x) { return x->TopDel(); }, 1},
        {"NextDel from 3", 3, [](TABLEOBJECT *x) { return x->NextDel(); }, 5},
        {"Next from 4", 4, [](TABLEOBJECT *x) { return x->Next(); }, 6},
        {"Next from the last", 6, [](TABLEOBJECT *x) { return x->Next(); }, 0},
        {"Previous from 6", 6, [](TABLEOBJECT *x) { return x->Previous(); }, 4},
        {"Previous from 4", 4, [](TABLEOBJECT *x) { return x->Previous(); }, 0},
        {"PreviousEx from 4", 4, [](TABLEOBJECT *x) { return x->PreviousEx(); }, 3},
        {"GoTo a deleted record", 1, [](TABLEOBJECT *x) { return x->GoTo(int64_t{5}); }, 0},
        {"GoToDel", 1, [](TABLEOBJECT *x) { return x->GoToDel(int64_t{5}); }, 5},
        {"GoToDel of a live record", 1, [](TABLEOBJECT *x) { return x->GoToDel(int64_t{4}); }, 0},
        {"GoBottom", 1, [](TABLEOBJECT *x) { return x->GoBottom(); }, 6},
        {"BottomEx", 1, [](TABLEOBJECT *x) { return x->BottomEx(); }, 6},
    };
    for (const Case &c : cases) {
        // GoToEx sets the start because it takes a record in either state; a plain GoTo would
        // refuse the deleted records 1 and 3.
        ASSERT_NE(t->GoToEx(c.start), nullptr) << c.what;
        recordinfo *list = c.member(t);
        EXPECT_EQ(list != nullptr ? t->current_record : 0, c.expected) << c.what;
        // Checked after the moves that fail as well as those that succeed.
        EXPECT_EQ(t->window_on, 1) << c.what;
    }
    ASSERT_NE(t->TopEx(), nullptr);
    EXPECT_EQ(t->records->deleted, 1) << "TopEx keeps the deleted mark";

    CapturedMessages().clear();
    // Record 1 is deleted itself, but nothing comes before it, so PreviousDel has to fail.
    ASSERT_NE(t->GoToEx(1), nullptr);
    EXPECT_EQ(t->PreviousDel(), nullptr);
    EXPECT_TRUE(Saw("PreviousDel(void) : Record not found"));
    EXPECT_TRUE(t->GoDbfBottom());
    EXPECT_EQ(t->current_record, 6);
}

TEST_F(NavigationTest, IndexOrderMembers)
{
    // Key order: c(3) g(7) i(9) and the rest; record 9 deleted.
    std::vector<std::vector<std::string>> rows = {{"x1"}, {"x2"}, {"c"}, {"x4"}, {"x5"}, {"x6"}, {"g"},
                                                  {"x8"}, {"i"}};
    TABLEOBJECT *t = MakeTable("keys.dbf", {{"NAME", 'C', 10}}, rows, "        *");
    ASSERT_NE(t, nullptr);
    // With 0 as the last argument the deleted record gets a key too, hence 9 keys for 9 rows.
    ASSERT_EQ(Build(t, {"NAME"}, "keys.ndx", 0), 9);
    INDEXOBJECT *index = OpenIndex(t, "keys.ndx");
    ASSERT_NE(index, nullptr);

    // Key order: c g i x1 x2 x4 x5 x6 x8 -> records 3 7 9 1 2 4 5 6 8.
    EXPECT_EQ(At(t->Top(index)), 3);
    // Each step starts where the call before it left the index, so these lines cannot be
    // reordered.
    EXPECT_EQ(At(t->Next(index)), 7);
    EXPECT_EQ(At(t->Next(index)), 1) << "skips deleted 9";
    EXPECT_EQ(At(t->Previous(index)), 7);
    EXPECT_EQ(At(t->NextEx(index)), 9) << "Ex takes the deleted record";
    EXPECT_EQ(At(t->Bottom(index)), 8);
    EXPECT_EQ(At(t->TopDel(index)), 9);
    // The number counts keys, not records: key 2 is g, which is record 7. Key 3 belongs to deleted
    // record 9, so GoTo refuses it and GoToDel takes it.
    EXPECT_EQ(At(t->GoTo(index, 2)), 7);
    EXPECT_EQ(At(t->GoTo(index, 3)), 0);
    EXPECT_EQ(At(t->GoToDel(index, 3)), 9);
    EXPECT_EQ(At(t->GoToEx(index, 1)), 3);
    EXPECT_EQ(At(t->BottomEx(index)), 8);
    EXPECT_EQ(At(t->TopEx(index)), 3);

    CapturedMessages().clear();
    // Key positions run from 1 to 9, so 0 and 10 lie just outside.
    EXPECT_EQ(t->GoToEx(index, 0), nullptr);
    EXPECT_EQ(t->GoToEx(index, 10), nullptr);
    EXPECT_TRUE(CapturedMessages().empty()) << "out of range without a message";

    // The cast gives the null pointer the index type, so the member that takes an index is called.
    EXPECT_EQ(t->Top(static_cast<INDEXOBJECT *>(nullptr)), nullptr);
    EXPECT_TRUE(Saw("TABLEOBJECT::Top: Null pointer to index object"));
    EXPECT_EQ(t->Next(static_cast<INDEXOBJECT *>(nullptr)), nullptr);

    // A changed index file fails the check with the member's message.
    std::string bytes = Bytes("keys.ndx");
    bytes += std::string(16384, '\0');
    // The file grows while the index is open, and Top must then return null rather than a record
    // found through the old structure.
    home.write("keys.ndx", bytes);
    CapturedMessages().clear();
    EXPECT_EQ(t->Top(index), nullptr);
    EXPECT_TRUE(Saw("Top(INDEX): Index structure has been changed.\nClose the table and reopen it."));
}

TEST_F(NavigationTest, RewindEmptiesTheLastFoundKeyAndDeleteIndexByNameRemovesTheFile)
{
    TABLEOBJECT *t = MakeNames({"b", "a"});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "names.ndx"), 2);
    INDEXOBJECT *index = OpenIndex(t, "names.ndx");
    ASSERT_NE(index, nullptr);
    // Filled by hand so that the rewind has something to clear.
    CopyText(index->last_found_key, sizeof index->last_found_key, "a");
    EXPECT_TRUE(RewindIndex(t, index));
    EXPECT_EQ(index->last_found_key[0], '\0');
    EXPECT_FALSE(RewindIndex(t, nullptr));
    // A name that matches no index fails and leaves names.ndx for the next line to remove.
    EXPECT_FALSE(DeleteIndexByName(t, "other.ndx"));
    // The index is still open at this point; deleting by name also takes it out of the table's
    // list.
    EXPECT_TRUE(DeleteIndexByName(t, "names.ndx"));
    EXPECT_EQ(t->indexes, nullptr);
    EXPECT_FALSE(home.exists("names.ndx"));
}

}  // namespace
