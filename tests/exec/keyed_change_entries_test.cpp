// What UPDATE and DELETE by key leave in the table's indexes: after any
// change, each index holds for every live record the entry the same index
// built afresh from the table holds (an UPDATE that leaves an index's key
// fields and FOR fields alone may leave its entries as they were, one that
// changes any of them must not); a ROLLBACK gives every record back byte for
// byte; and another process's lookups through the index see each change at
// their next statement.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "index/index_command.h"
#include "index/index_object.h"
#include "index/kept_index_object.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "index/page_cache.h"
#include "other_process.h"
#include "select_fixture.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

constexpr int32_t kTypeCommit = 21;
constexpr int kRows = 40;

// The indexes of table t, each with the INDEX command that builds it afresh.
struct IndexSpec {
    const char *name;
    const char *fresh;
};
const IndexSpec kIndexes[] = {
    {"t_ID", "INDEX ON id TO 'index/fresh_id'"},
    {"tab", "INDEX ON a+b TO 'index/fresh_ab'"},
    {"tc", "INDEX ON c TO 'index/fresh_c' FOR b > 5"},
};

class KeyedChangeEntriesTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table t (id long primary key, a char(6), b number(4), c char(10));"), 0) << Status();
        for (int id = 1; id <= kRows; ++id) {
            char text[160];
            std::snprintf(text, sizeof text, "insert into t values (%d, 'a%d', %d, 'c%d');", id, id % 4, id % 10,
                          id % 7);
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        }
        ASSERT_NE(Exec("create index tab on t (a, b);"), 0) << Status();
        ASSERT_NE(Exec("create index tc on t (c);"), 0) << Status();
        // The statements make no FOR condition: the INDEX command builds the
        // catalogued index's file again with one.
        Enter(obj_);
        TABLEOBJECT *table = OpenTable(obj_, "table/t");
        ASSERT_NE(table, nullptr);
        ASSERT_NE(IndexCommand(table, "INDEX ON c TO 'index/tc' FOR b > 5"), nullptr) << Status();
        CloseDf(table);
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    // Record n's entry in the index (its key bytes), "none" without one.
    static std::string EntryOf(TABLEOBJECT *table, INDEXOBJECT *index, int64_t n)
    {
        if (table->GoToEx(n) == nullptr || index->keys == nullptr)
            return "unreadable";
        recordinfo *first = findfield(table->records, index->keys->name);
        if (first == nullptr || first->value == nullptr)
            return "no key field";
        const std::string value = first->value;
        if (!RewindIndex(table, index))
            return "no rewind";
        for (;;) {
            int64_t found = SeekKeyEqual(index, value.c_str());
            if (found == 0)
                return "none";
            if (found == n)
                return std::string(EntryKeyTextAt(index, index->current_slot - 1),
                                   static_cast<size_t>(index->KeyLength()));
        }
    }

    // Each index holds for every live record what the index built afresh
    // holds, and no more entries. The indexes are read from their files, not
    // from what the session and the process keep of them: the writes of the
    // changes (only the bytes of a page that changed) must have put there
    // what the writer holds.
    void ExpectIndexesAsBuiltAfresh(const std::string &when)
    {
        SCOPED_TRACE(when);
        Enter(obj_);
        ReleaseKeptIndexObjects(obj_);
        ForgetKeptIndexFiles();
        TABLEOBJECT *table = OpenTable(obj_, "table/t");
        ASSERT_NE(table, nullptr);
        for (const IndexSpec &spec : kIndexes) {
            SCOPED_TRACE(spec.name);
            INDEXOBJECT *index = OpenIndex(table, (std::string("index/") + spec.name).c_str());
            INDEXOBJECT *fresh = IndexCommand(table, spec.fresh);
            EXPECT_NE(index, nullptr);
            EXPECT_NE(fresh, nullptr) << Status();
            if (index != nullptr && fresh != nullptr) {
                EXPECT_EQ(index->KeyCount(), fresh->KeyCount());
                for (int64_t n = 1; n <= table->RecordCount(); ++n) {
                    if (table->GoToEx(n) == nullptr || table->record_buffer[0] != ' ')
                        continue;
                    EXPECT_EQ(EntryOf(table, index, n), EntryOf(table, fresh, n)) << "record " << n;
                }
            }
            if (fresh != nullptr)
                CloseIndex(table, &fresh);
            if (index != nullptr)
                CloseIndex(table, &index);
        }
        CloseDf(table);
    }

    Rows Scanned(VELQUOR_OBJECT *o, const std::string &text)
    {
        o->slot->plain_scans = 1;
        EXPECT_EQ(Exec(o, text), kTypeSelect) << text << ": " << Status(o);
        Rows rows = ResultOf(o);
        o->slot->plain_scans = 0;
        return rows;
    }

    static Rows ResultOf(VELQUOR_OBJECT *o)
    {
        Rows rows;
        QUERYRESULT *q = o->CurrentQuery;
        for (int64_t n = 1; q != nullptr && n <= q->RowCount; ++n) {
            QUERYITEMSLIST *items = GetQueryRow(q, n);
            if (items == nullptr)
                break;
            rows.push_back(TrimmedValues(items));
        }
        return rows;
    }
};

TEST_F(KeyedChangeEntriesTest, EveryIndexHoldsWhatItsFreshBuildHolds)
{
    const std::vector<std::vector<std::string>> cases = {
        // The FOR field crosses the condition both ways; b is also the
        // second key field of tab.
        {"update t set b = 9 where id = 3;"},
        {"update t set b = 1 where id = 8;"},
        {"update t set b = b + 1 where id = 5;"},
        // A key field of one index only.
        {"update t set c = 'moved' where id = 16;"},
        {"update t set c = 'hidden' where id = 12;"},
        {"update t set a = 'zz' where id = 4;"},
        // Nothing any index reads, or the same values again.
        {"update t set a = a, b = b, c = c where id = 7;"},
        {"update t set c = 'c6' where id = 6;"},
        // Several records through an index, some of them moving.
        {"update t set b = 7 where a = 'a1';"},
        {"update t set b = 2, c = 'many' where a = 'a2';"},
        {"update t set id = 141 where id = 41;"},
        {"update t set id = 99 where id = 1;", "update t set b = 8 where id = 99;"},
        {"delete from t where id = 9;"},
        {"delete from t where id in (10, 11, 13);", "update t set b = 6 where id = 14;"},
        {"update t set b = 9 where id = 15;", "rollback;"},
        {"delete from t where id = 17;", "update t set c = 'back' where id = 18;", "rollback;"},
    };
    for (const std::vector<std::string> &texts : cases) {
        for (const std::string &text : texts)
            ASSERT_NE(Exec(text), 0) << text << ": " << Status();
        ExpectIndexesAsBuiltAfresh(texts.front() + " in its transaction");
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        ExpectIndexesAsBuiltAfresh(texts.front() + " committed");
    }
}

TEST_F(KeyedChangeEntriesTest, RollbackGivesEveryRecordBackByteForByte)
{
    const std::vector<std::string> before = Images("t");
    for (const char *text : {"update t set b = 9 where id = 3;", "update t set c = 'x' where id = 3;",
                             "update t set id = 77 where id = 4;", "update t set a = 'q' where id = 40;",
                             "delete from t where id = 1;", "delete from t where id = 40;",
                             "update t set b = b + 1 where a = 'a3';", "delete from t where id = 77;"})
        ASSERT_NE(Exec(text), 0) << text << ": " << Status();
    ASSERT_NE(Images("t"), before);
    ASSERT_NE(Exec("rollback;"), 0) << Status();
    EXPECT_EQ(Images("t"), before);
    ExpectIndexesAsBuiltAfresh("after the rollback");
    EXPECT_EQ(Select("select id, b, c from t where id = 3;"), (Rows{{"3", "3", "c3"}}));
    EXPECT_EQ(Select("select id from t where id = 77;"), Rows{});
}

// Another process's lookups through the index see each change, committed or
// not, at their next statement: the rows are those of a full scan.
TEST_F(KeyedChangeEntriesTest, AnotherProcessSeesEachChangeAtItsNextLookup)
{
    const std::vector<std::vector<std::string>> batches = {
        {"update t set c = 'seen' where id = 3;"},
        {"delete from t where id = 4;"},
        {"update t set b = 9, c = 'nine' where id = 5;"},
        {"update t set id = 90 where id = 6;", "commit;"},
        {"update t set a = 'far' where id = 7;", "delete from t where id = 8;", "rollback;"},
    };
    const std::vector<std::vector<std::string>> expected = {
        {"3 seen"}, {"3 seen", "4 -"}, {"5 nine"}, {"6 -", "90 c6"}, {"7 c0", "8 c1"}};
    const std::vector<std::string> lookups = {
        "select id, a, b, c from t where id = 3;", "select id, a, b, c from t where id = 4;",
        "select id, a, b, c from t where id = 5;", "select id, a, b, c from t where id = 6;",
        "select id, a, b, c from t where id = 7;", "select id, a, b, c from t where id = 8;",
        "select id, a, b, c from t where id = 90;", "select id, c from t where c = 'seen';",
        "select id from t where a = 'far';"};
    VELQUOR_OBJECT *elsewhere = Session();
    // The lookups run once before, so that the objects they keep are what
    // the changes must get past.
    for (const std::string &text : lookups)
        EXPECT_EQ(Select(text), Scanned(obj_, text)) << text;
    OtherProcess other(batches, [&](const std::string &text) {
        if (Exec(elsewhere, text) != 0)
            return true;
        std::fprintf(stderr, "%s: %s\n", text.c_str(), Status(elsewhere).c_str());
        return false;
    });
    for (size_t i = 0; i < batches.size(); ++i) {
        SCOPED_TRACE(batches[i].front());
        ASSERT_TRUE(other.Next());
        for (const std::string &text : lookups)
            EXPECT_EQ(Select(text), Scanned(obj_, text)) << text;
        for (const std::string &row : expected[i]) {
            const std::string id = row.substr(0, row.find(' '));
            const std::string c = row.substr(row.find(' ') + 1);
            Rows found = Select("select id, c from t where id = " + id + ";");
            EXPECT_EQ(found, c == "-" ? Rows{} : (Rows{{id, c}})) << row;
        }
    }
    EXPECT_TRUE(other.End());
    ExpectIndexesAsBuiltAfresh("after the other process");
}

}  // namespace
