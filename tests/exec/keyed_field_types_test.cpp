// Keys on every field type CREATE TABLE accepts: a PRIMARY KEY refuses a
// second record with its value, finds its record and follows UPDATE and
// DELETE; an index made by CREATE INDEX gets the key of every INSERT and
// answers a SELECT as the plain visit of the records does. A type whose
// values no index can compare is refused by the CREATE, never keyed
// half-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/instance.h"
#include "select_fixture.h"

namespace {

struct KeyedType {
    const char *type;   // as CREATE TABLE writes it
    const char *first;  // two distinct values as INSERT writes them
    const char *second;
    const char *first_where;  // and as a WHERE compares them with the field
    const char *second_where;
};

const KeyedType kKeyedTypes[] = {
    {"char(10)", "'k1'", "'k2'", "'k1'", "'k2'"},
    {"varchar(20)", "'k1'", "'k2'", "'k1'", "'k2'"},
    {"text(30)", "'k1'", "'k2'", "'k1'", "'k2'"},
    {"enum('red','green')", "'red'", "'green'", "'red'", "'green'"},
    {"int", "7", "12", "7", "12"},
    {"long", "7", "12", "7", "12"},
    {"double", "2.5", "3.75", "2.5", "3.75"},
    {"number(6,2)", "1.5", "2.25", "1.5", "2.25"},
    {"number(8)", "42", "43", "42", "43"},
    {"date", "'01-15-2024'", "'02-20-2024'", "20240115", "20240220"},
    // A time is kept as hhmmsscc, however it was written.
    {"time", "'10:00:00'", "'10:30:00'", "10000000", "10300000"},
    {"time", "'10:00:00:00'", "'10000001'", "10000000", "10000001"},
};

class KeyedFieldTypesTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    std::string Insert(const std::string &table, const char *value, int n)
    {
        return "insert into " + table + " values (" + value + ", " + std::to_string(n) + ");";
    }

    // The n of the records whose x is value, in record order, and whether
    // the SELECT went through an index.
    Rows NumbersOf(const std::string &table, const char *value, bool *through_index = nullptr)
    {
        Rows rows = Select("select n from " + table + " where x = " + value + ";");
        if (through_index != nullptr)
            *through_index = obj_->CurrentQuery != nullptr && obj_->CurrentQuery->IndexScan != 0;
        return rows;
    }
};

TEST_F(KeyedFieldTypesTest, PrimaryKeyOfEveryTypeRefusesDuplicatesAndFollowsChanges)
{
    int made = 0;
    for (const KeyedType &k : kKeyedTypes) {
        SCOPED_TRACE(k.type);
        const std::string t = "pk" + std::to_string(made++);
        ASSERT_NE(Exec("create table " + t + " (x " + k.type + " primary key, n int);"), 0) << Status();
        ASSERT_NE(Exec(Insert(t, k.first, 1)), 0) << Status();
        EXPECT_EQ(Exec(Insert(t, k.first, 2)), 0) << "a second record took the key";
        EXPECT_NE(Status().find("already exist in the table"), std::string::npos) << Status();
        ASSERT_NE(Exec(Insert(t, k.second, 3)), 0) << Status();
        EXPECT_EQ(NumbersOf(t, k.first_where), (Rows{{"1"}}));

        ASSERT_NE(Exec("update " + t + " set n = 5 where x = " + k.first_where + ";"), 0) << Status();
        EXPECT_EQ(NumbersOf(t, k.first_where), (Rows{{"5"}}));
        // Moving a record onto the other's key is a duplicate too.
        EXPECT_EQ(Exec("update " + t + " set x = " + k.second + " where n = 5;"), 0);
        EXPECT_EQ(NumbersOf(t, k.second_where), (Rows{{"3"}}));

        ASSERT_NE(Exec("delete from " + t + " where x = " + k.first_where + ";"), 0) << Status();
        EXPECT_EQ(NumbersOf(t, k.first_where), Rows{});
        // The key a deleted record held is free again.
        ASSERT_NE(Exec(Insert(t, k.first, 7)), 0) << Status();
        EXPECT_EQ(NumbersOf(t, k.first_where), (Rows{{"7"}}));
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }
}

TEST_F(KeyedFieldTypesTest, IndexOfEveryTypeTakesTheKeysOfInsertsAndAnswersAsTheScan)
{
    int made = 0;
    for (const KeyedType &k : kKeyedTypes) {
        SCOPED_TRACE(k.type);
        const std::string t = "ix" + std::to_string(made++);
        ASSERT_NE(Exec("create table " + t + " (x " + k.type + ", n int);"), 0) << Status();
        ASSERT_NE(Exec(Insert(t, k.first, 1)), 0) << Status();
        ASSERT_NE(Exec("create index " + t + "_x on " + t + " (x);"), 0) << Status();
        // Keys after the index was made reach it.
        ASSERT_NE(Exec(Insert(t, k.second, 2)), 0) << Status();
        ASSERT_NE(Exec(Insert(t, k.first, 3)), 0) << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();

        for (const char *value : {k.first_where, k.second_where}) {
            bool through_index = false;
            Rows indexed = NumbersOf(t, value, &through_index);
            EXPECT_TRUE(through_index) << value;
            inst_->plain_scans = 1;
            Rows scanned = NumbersOf(t, value);
            inst_->plain_scans = 0;
            EXPECT_EQ(indexed, scanned) << value;
        }
        EXPECT_EQ(NumbersOf(t, k.first_where), (Rows{{"1"}, {"3"}}));
    }
}

TEST_F(KeyedFieldTypesTest, TypesNoIndexComparesAreRefusedByTheCreate)
{
    // A storage field's bytes stand for data kept elsewhere; a text without
    // a width is wider than any key.
    ASSERT_NE(Exec("create table docs (doc storage, t text, n int);"), 0) << Status();
    const struct {
        const char *statement;
        const char *status;
    } cases[] = {
        {"create index docs_doc on docs (doc);", "Index can't be generated for this field type."},
        {"create index docs_t on docs (t);", "Field length of 'T' is too long to create index"},
        {"create table pks (doc storage primary key, n int);", "Index can't be generated for this field type."},
        {"create table pks (x text(300) primary key, n int);", "Field length of 'X' is too long to create index"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Exec(c.statement), 0) << c.statement;
        EXPECT_EQ(Status(), c.status) << c.statement;
    }
    // Nothing half-made stands in the way of the table's records.
    EXPECT_NE(Exec("insert into docs (n) values (1);"), 0) << Status();
    EXPECT_EQ(Select("select n from docs;"), (Rows{{"1"}}));
    EXPECT_EQ(Exec("select * from pks;"), 0);
}

}  // namespace
