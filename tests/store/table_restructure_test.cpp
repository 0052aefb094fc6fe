#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../index/index_fixture.h"
#include "exec/result_table.h"
#include "index/index_object.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_restructure.h"

namespace {

// Fails the copy of record 2, or the creation of the fresh file.
bool FailSecondCopy(const char *step, int64_t n)
{
    return std::string(step) == "copy" && n == 2;
}
bool FailCreate(const char *step, int64_t)
{
    return std::string(step) == "create";
}

class RestructureTest : public IndexTest {
protected:
    void TearDown() override
    {
        SetRestructureFaultHook(nullptr);
        IndexTest::TearDown();
    }

    // NAME C 6, QTY N 4; states: one state byte per record.
    TableSpec Spec(const std::vector<std::string> &names, const std::string &states)
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 4}};
        for (size_t i = 0; i < names.size(); ++i)
            spec.records.push_back(Image(spec, states[i], {names[i], std::to_string(i + 1)}));
        return spec;
    }
    TABLEOBJECT *Open(const std::string &file, const TableSpec &spec)
    {
        home.write(file, BuildTableFile(spec));
        TABLEOBJECT *t = OpenDf(obj, file.c_str());
        if (t != nullptr)
            tables.push_back(t);
        return t;
    }
    // The NAME values of every record, state byte first ("*b").
    std::vector<std::string> Rows(TABLEOBJECT *t)
    {
        std::vector<std::string> out;
        int64_t n = GetRecordCount(t);
        for (int64_t i = 1; i <= n; ++i) {
            char *image = ReadRec(t, i, 0);
            if (image == nullptr) {
                out.push_back("?");
                continue;
            }
            std::string name(image + 1, 6);
            name.erase(name.find_last_not_of(' ') + 1);
            out.push_back(std::string(1, image[0]) + name);
        }
        return out;
    }
    static constexpr int64_t kHl = 40 + 2 * 32 + 1;
    static constexpr int64_t kRl = 11;
};

TEST_F(RestructureTest, PackKeepsLiveRecordsInOrderAndLeavesTheBackup)
{
    TableSpec spec = Spec({"a", "b", "c", "d", "e"}, " * *r");
    std::string before = BuildTableFile(spec);
    TABLEOBJECT *t = Open("emp.dbf", spec);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(PackTable(t), 1);
    EXPECT_EQ(t->current_record, 1);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", " c"}));
    std::string bytes = home.read("emp.dbf");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kHl + 2 * kRl + 1));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 2);
    EXPECT_EQ(bytes.substr(kHl), " a     1    c     3   \x1A");
    EXPECT_EQ(home.read("emp.bak"), before);
    EXPECT_EQ(GetDataFileLength(t), static_cast<int64_t>(bytes.size()));

    // The next pack replaces the old backup.
    ASSERT_EQ(PackTable(t), 1);
    EXPECT_EQ(home.read("emp.bak"), bytes);
}

TEST_F(RestructureTest, PackOfOnlyDeletedRecordsLeavesTheHeaderWithoutEndMark)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b"}, "*r"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(PackTable(t), 1);
    EXPECT_EQ(home.read("emp.dbf").size(), static_cast<size_t>(kHl));
    EXPECT_EQ(GetRecordCount(t), 0);
}

TEST_F(RestructureTest, ZapEmptiesAndLeavesAnEmptyTableAlone)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b", "c"}, " * "));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ZapTable(t), 1);
    std::string bytes = home.read("emp.dbf");
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kHl));
    EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 0);
    EXPECT_FALSE(home.exists("emp.bak"));

    // An empty table with an end mark keeps its bytes.
    TableSpec empty = Spec({}, "");
    std::string empty_bytes = BuildTableFile(empty);
    TABLEOBJECT *e = Open("empty.dbf", empty);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ZapTable(e), 1);
    EXPECT_EQ(home.read("empty.dbf"), empty_bytes);
}

// A rewrite that fails halfway gives the table its old file back, readable
// through the same table object.
TEST_F(RestructureTest, FailedRewritesRestoreTheOriginalFromTheBackup)
{
    struct Case {
        const char *what;
        RestructureFaultHook hook;
        int (*run)(TABLEOBJECT *);
    };
    const Case cases[] = {
        {"pack, copy", FailSecondCopy, [](TABLEOBJECT *t) { return PackTable(t); }},
        {"pack, create", FailCreate, [](TABLEOBJECT *t) { return PackTable(t); }},
        {"sort, copy", FailSecondCopy, [](TABLEOBJECT *t) { return SortTable(t, "NAME"); }},
        {"alter, copy", FailSecondCopy,
         [](TABLEOBJECT *t) { return AddFieldToTable(t, "EXTRA", 3, 'C', 0, 0, 0, 0, 0); }},
        {"drop, copy", FailSecondCopy, [](TABLEOBJECT *t) { return DropField(t, "QTY"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableSpec spec = Spec({"d", "b", "c", "a"}, " *  ");
        std::string before = BuildTableFile(spec);
        TABLEOBJECT *t = Open("emp.dbf", spec);
        ASSERT_NE(t, nullptr);
        SetRestructureFaultHook(c.hook);
        EXPECT_EQ(c.run(t), 0);
        SetRestructureFaultHook(nullptr);
        EXPECT_EQ(home.read("emp.dbf"), before);
        EXPECT_EQ(Rows(t), (std::vector<std::string>{" d", "*b", " c", " a"}));
        EXPECT_EQ(GetTableFieldCount(t), 2);
        // Still writable, and closing keeps what is on disk.
        SetRecordField(t->records, "NAME", "z");
        EXPECT_EQ(AddCurrentRecord(t), 1);
        tables.pop_back();
        EXPECT_TRUE(CloseDf(t));
        EXPECT_EQ(home.read("emp.dbf").size(), before.size() + kRl);
    }
}

TEST_F(RestructureTest, PackRebuildsOpenIndexes)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"d", "b", "c", "a"}, " *  "));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Build(t, {"NAME"}, "emp.ndx"), 3);
    INDEXOBJECT *index = OpenIndex(t, "emp.ndx");
    ASSERT_NE(index, nullptr);
    IndexUpkeepOn(t);
    ASSERT_EQ(PackTable(t), 1);
    ASSERT_NE(t->indexes, nullptr);
    EXPECT_EQ(t->indexes->KeyCount(), 3);
    // Key order a, c, d: records 3, 2, 1 of the packed file.
    std::vector<int64_t> order;
    for (int64_t k = 1; k <= 3; ++k)
        order.push_back(NDX::GoTo(t->indexes, k));
    EXPECT_EQ(order, (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(RestructureTest, MakeBakName)
{
    const char *cases[][2] = {
        {"emp.dbf", "emp.bak"}, {"emp", "emp.bak"},        {"a.b.c", "a.bak"},
        {" emp ", "emp.bak"},   {"x.y/emp", "x.y/emp.bak"}, {"x.y/emp.dbf", "x.y/emp.bak"},
    };
    for (auto &c : cases) {
        char out[64];
        ASSERT_TRUE(MakeBakName(c[0], out, sizeof out)) << c[0];
        EXPECT_STREQ(out, c[1]) << c[0];
    }
    char small[8];
    EXPECT_FALSE(MakeBakName("longname", small, sizeof small));
}

TEST_F(RestructureTest, AlterCarriesRecordsIntoANewLayout)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"abc", "b", "c"}, " *r"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ChangeFieldDefinition(t, "NAME", 20, 'C', 0, 0, 0, 0, 0) != nullptr, true);
    ASSERT_EQ(AlterTableToOwnFields(t), 1);
    EXPECT_EQ(GetRecordCount(t), 2);
    ASSERT_NE(GetAbsRecord(t, 1), nullptr);
    EXPECT_EQ(std::string(GetRecordField(t->records, "NAME")), "abc" + std::string(17, ' '));
    EXPECT_EQ(std::string(GetRecordField(t->records, "QTY")), "1   ");
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_EQ(t->record_buffer[0], ' ');  // the deleted record came over live
    EXPECT_TRUE(home.exists("emp.bak"));
}

TEST_F(RestructureTest, AlterThatKeepsTheLayoutWritesNoBackup)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b"}, " *"));
    ASSERT_NE(t, nullptr);
    SelectAllKeyFields(t->fields);
    FIELDINFO *fields = CreateSelectedFieldList(t->fields);
    UnselectAllKeyFields(t->fields);
    ASSERT_NE(fields, nullptr);
    CopyText(fields->name, sizeof fields->name, "LABEL");
    fields->notnull = 'Y';
    ASSERT_EQ(AlterTableStructure(t, fields), 1);
    FreeFieldList(&fields);
    EXPECT_FALSE(home.exists("emp.bak"));
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", "*b"}));
    EXPECT_NE(FindTableField(t, "LABEL"), nullptr);
}

TEST_F(RestructureTest, SortRewritesLiveRecordsInKeyOrder)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"d", "b", "c", "a"}, " *  "));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(SortTable(t, "NAME"), 1);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", " c", " d"}));
    EXPECT_EQ(t->result_list, nullptr);
    // A key text that would filter the listed records is refused.
    std::string bytes = home.read("emp.dbf");
    EXPECT_EQ(SortTable(t, "NAME for QTY > 2"), 0);
    EXPECT_EQ(SortTable(t, "NAME unique"), 0);
    EXPECT_EQ(SortTable(t, "NOSUCH"), 0);
    EXPECT_EQ(home.read("emp.dbf"), bytes);
}

TEST_F(RestructureTest, DropFieldAndAddField)
{
    TABLEOBJECT *t = Open("emp.dbf", Spec({"a", "b"}, " *"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(DropField(t, "NOSUCH"), 1);
    ASSERT_EQ(DropField(t, "QTY"), 1);
    EXPECT_EQ(GetTableFieldCount(t), 1);
    EXPECT_EQ(t->RecordLength(), 7);
    EXPECT_EQ(Rows(t), (std::vector<std::string>{" a", " b"}));

    ASSERT_EQ(AddFieldToTable(t, "CODE", 3, 'C', 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(t->RecordLength(), 10);
    ASSERT_NE(GetAbsRecord(t, 2), nullptr);
    EXPECT_STREQ(GetRecordField(t->records, "NAME"), "b     ");
    EXPECT_STREQ(GetRecordField(t->records, "CODE"), "   ");
}

TEST_F(RestructureTest, PackResultTablePacks)
{
    TABLEOBJECT *t = Open("res.dbf", Spec({"a", "b", "c"}, "* *"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(PackResultTable(t), 1);
    EXPECT_EQ(ResultTableRecordCount(t), 1);
    EXPECT_EQ(PackResultTable(nullptr), 0);
}

} // namespace
