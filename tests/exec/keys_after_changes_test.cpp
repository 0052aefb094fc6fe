// The primary-key index stays the table's through every way its records
// change: a ROLLBACK that writes records back, a ZAP that empties the table,
// an index with a FOR condition opened in the middle of an INSERT, and an
// INSERT whose keys cannot go in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "index/index_command.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "select_fixture.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"

namespace {

constexpr int32_t kTypeInsert = 10;

class KeysAfterChangesTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    static std::string Insert(int id, const char *b) { return "insert into t values (" + std::to_string(id) + ", '" + b + "');"; }

    // An INSERT of key id is refused as a duplicate.
    void ExpectDuplicate(int id)
    {
        EXPECT_EQ(Exec(Insert(id, "dup")), 0) << id;
        EXPECT_EQ(Status(), "Primary key value:'" + std::to_string(id) + "' already exist in the table");
    }

    size_t Count(const std::string &where) { return Select("select id from t where " + where + ";").size(); }
};

// The keys a ROLLBACK writes back (a deleted record live again, an updated
// key back to its old value) are the index's at once, in every run.
TEST_F(KeysAfterChangesTest, RollbackLeavesThePrimaryKeyIndexCurrent)
{
    ASSERT_NE(Exec("create table t (id long primary key, b char(6));"), 0) << Status();
    ASSERT_EQ(Exec(Insert(1, "one")), kTypeInsert) << Status();
    ASSERT_EQ(Exec(Insert(2, "two")), kTypeInsert) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(Exec("delete from t where id = 1;"), 0) << Status();
        ASSERT_NE(Exec("rollback;"), 0) << Status();
        ExpectDuplicate(1);

        ASSERT_NE(Exec("update t set id = 5 where id = 1;"), 0) << Status();
        ASSERT_NE(Exec("rollback;"), 0) << Status();
        ExpectDuplicate(1);
        ASSERT_EQ(Exec(Insert(5, "five")), kTypeInsert) << Status();
        ASSERT_NE(Exec("rollback;"), 0) << Status();
        ASSERT_EQ(Count("id = 1"), 1u);
        ASSERT_EQ(Count("id = 5"), 0u);
    }
}

// ZAP leaves every index of the table empty and current: the first keys
// after it go in once, and only once.
TEST_F(KeysAfterChangesTest, ZapLeavesTheIndexesEmptyAndCurrent)
{
    ASSERT_NE(Exec("create table t (id long primary key, b char(6));"), 0) << Status();
    ASSERT_NE(Exec("create index tb on t (b);"), 0) << Status();
    for (int id = 1; id <= 3; ++id)
        ASSERT_EQ(Exec(Insert(id, "x")), kTypeInsert) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ASSERT_NE(Exec("zap table t;"), 0) << Status();
    ASSERT_EQ(Exec(Insert(1, "a")), kTypeInsert) << Status();
    ExpectDuplicate(1);
    ASSERT_EQ(Exec(Insert(2, "b")), kTypeInsert) << Status();
    ExpectDuplicate(2);
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select id from t where b = 'b';"), (Rows{{"2"}}));
    EXPECT_EQ(Count("id > 0"), 2u);
}

// An index whose FOR condition is compiled when the INSERT opens it leaves
// the INSERT's own reading where it was; its keys follow the condition.
TEST_F(KeysAfterChangesTest, AnIndexWithAForConditionLetsInsertsThrough)
{
    ASSERT_NE(Exec("create table t (id long primary key, b char(6));"), 0) << Status();
    ASSERT_EQ(Exec(Insert(1, "x")), kTypeInsert) << Status();
    ASSERT_EQ(Exec(Insert(7, "y")), kTypeInsert) << Status();
    // The statements make no FOR condition: the INDEX command builds the
    // catalogued index's file again with one.
    ASSERT_NE(Exec("create index big on t (b);"), 0) << Status();
    Enter(obj_);
    TABLEOBJECT *table = OpenTable(obj_, "table/t");
    ASSERT_NE(table, nullptr);
    INDEXOBJECT *index = IndexCommand(table, "INDEX ON b TO 'index/big' FOR id > 5");
    ASSERT_NE(index, nullptr) << Status();
    EXPECT_EQ(index->KeyCount(), 1);
    CloseDf(table);
    ASSERT_NE(Exec("commit;"), 0) << Status();
    ASSERT_EQ(Exec(Insert(2, "a")), kTypeInsert) << Status();
    ASSERT_EQ(Exec("insert into t (id, b) values (9, 'b');"), kTypeInsert) << Status();
    ExpectDuplicate(9);
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Count("id > 0"), 4u);
}

// An INSERT whose keys cannot all go in (one index's leaves are damaged)
// fails as a whole: the record does not stay behind it, and ROLLBACK has
// nothing of it to find.
TEST_F(KeysAfterChangesTest, AnInsertWhoseKeysFailLeavesNoRecord)
{
    // Keys this wide fill a leaf with a few entries: the tree has leaves
    // below its root.
    ASSERT_NE(Exec("create table t (id long primary key, b char(255), c char(255));"), 0) << Status();
    for (int id = 1; id <= 100; ++id)
        ASSERT_EQ(Exec("insert into t values (" + std::to_string(id) + ", 'k', 'k');"), kTypeInsert) << Status();
    ASSERT_NE(Exec("create index tb on t (b, c);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    // Every page past the root loses its node header.
    std::string path = home_.path() + "/db/default/index/tb";
    FILE *file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
    long size = std::ftell(file);
    ASSERT_GT(size, kFirstLeafOffset);
    std::vector<char> zeros(kNodeHeaderSize, 0);
    for (long at = kFirstLeafOffset; at < size; at += kIndexPageSize) {
        ASSERT_EQ(std::fseek(file, at, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), file), zeros.size());
    }
    std::fclose(file);

    EXPECT_EQ(Exec("insert into t values (999, 'k', 'k');"), 0);
    EXPECT_EQ(Count("id = 999"), 0u);
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Count("id = 999"), 0u);
    EXPECT_EQ(Count("id > 0"), 100u);
}

// A text value longer than a select item's result room goes into a field
// wide enough for it whole.
TEST_F(KeysAfterChangesTest, ALongTextValueIsStoredWhole)
{
    ASSERT_NE(Exec("create table w (id long, t text(65400));"), 0) << Status();
    for (size_t length : {size_t{65007}, size_t{65008}, size_t{65400}}) {
        SCOPED_TRACE(length);
        std::string value(length - 1, 'x');
        value += 'y';
        std::string id = std::to_string(length);
        ASSERT_EQ(Exec("insert into w values (" + id + ", '" + value + "');"), kTypeInsert) << Status();
        Enter(obj_);
        TABLEOBJECT *table = OpenTable(obj_, "table/w");
        ASSERT_NE(table, nullptr);
        std::string stored;
        for (recordinfo *r = table->Top(); r != nullptr; r = table->Next())
            if (std::string(findfield(r, "ID")->value).find(id) != std::string::npos)
                stored = findfield(r, "T")->value;
        CloseDf(table);
        stored.erase(stored.find_last_not_of(' ') + 1);
        EXPECT_EQ(stored.size(), length);
        EXPECT_EQ(stored.back(), 'y');
    }
}

} // namespace
