// A listing changes nothing: a database whose directory is out of reach, or
// an index whose file is, is left out of the listing and keeps its row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "store/field_list.h"
#include "core/trim.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kTypeList = 44;
constexpr int32_t kTypeLogin = 32;

class ListingKeepsRowsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), kTypeLogin) << Status();
    }
    // The trimmed values of one column over the rows of the current result.
    std::vector<std::string> Listed(const char *column)
    {
        std::vector<std::string> values;
        QUERYRESULT *query = obj_->CurrentQuery;
        for (int64_t n = 1; query != nullptr && n <= query->RowCount; ++n) {
            QUERYITEMSLIST *row = LoadChunkRow(query, n);
            if (row == nullptr)
                break;
            char buffer[600];
            CopyText(buffer, sizeof buffer, GetRecordField(row, column));
            values.push_back(AllTrim(buffer));
        }
        return values;
    }
    // The live rows' values of a field of a table (a path from the thread's
    // directory or absolute).
    std::vector<std::string> Rows(const std::string &table, const char *field)
    {
        std::vector<std::string> values;
        TABLEOBJECT *t = OpenTable(obj_, table.c_str());
        EXPECT_NE(t, nullptr) << table;
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            char text[kNameSize] = "";
            if (IsLiveRow(r) && CopyTrimmedField(r, field, text, sizeof text))
                values.push_back(text);
        }
        if (t != nullptr)
            CloseDf(t);
        return values;
    }
};

TEST_F(ListingKeepsRowsTest, DatabaseOutOfReachIsNotListedAndNotForgotten)
{
    MakeDatabase("sales");
    const std::string dblist = std::string(obj_->database_root) + "/dblist";
    fs::rename(home_.sub("db/sales"), home_.sub("db/sales.away"));

    ASSERT_EQ(Exec("list database;"), kTypeList) << Status();
    EXPECT_EQ(Status(), "1 Records retrieved");
    EXPECT_EQ(Listed("dbname"), std::vector<std::string>{"default"});
    EXPECT_EQ(Rows(dblist, "dbname"), (std::vector<std::string>{"default", "sales"}));

    // Back in reach, it is listed again.
    fs::rename(home_.sub("db/sales.away"), home_.sub("db/sales"));
    ASSERT_EQ(Exec("list database;"), kTypeList) << Status();
    EXPECT_EQ(Listed("dbname"), (std::vector<std::string>{"default", "sales"}));
}

TEST_F(ListingKeepsRowsTest, IndexWhoseFileIsMissingKeepsItsCatalogRow)
{
    Enter(obj_);
    TABLEOBJECT *t = OpenTable(obj_, "qvgindex");
    ASSERT_NE(t, nullptr);
    for (const char *name : {"ix_there", "ix_gone"}) {
        ResetRecordList(t->records);
        SetRecordField(t->records, "tablename", "table/orders");
        SetRecordField(t->records, "indexname", name);
        SetRecordField(t->records, "dropped", "n");
        ASSERT_TRUE(AddCurrentRecord(t));
    }
    CloseDf(t);
    // The file a row names, in the database's index directory.
    home_.write("db/default/index/ix_there", "");

    ASSERT_EQ(Exec("list index key all;"), kTypeList) << Status();
    EXPECT_EQ(Listed("indexname"), std::vector<std::string>{"ix_there"});
    Enter(obj_);
    EXPECT_EQ(Rows("qvgindex", "indexname"), (std::vector<std::string>{"ix_there", "ix_gone"}));
}

} // namespace
