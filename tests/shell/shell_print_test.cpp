#include "shell_print.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Rule(const ShellColumn *columns, int32_t count)
{
    char line[512];
    return FormatRuleLine(columns, count, line, sizeof line);
}

std::string Header(const ShellColumn *columns, int32_t count)
{
    char line[512];
    return FormatHeaderLine(columns, count, line, sizeof line);
}

std::string RowLine(const ShellColumn *columns, int32_t count)
{
    char line[512];
    return FormatRowLine(columns, count, line, sizeof line);
}

TEST(ShellPrintTest, IdNameExample)
{
    // id of display width 2 holding 7, name of display width 10 holding abc.
    const ShellColumn row[] = {{"id", "7", 2}, {"name", "abc", 10}};
    EXPECT_EQ(Rule(row, 2), "+----+------------+");
    EXPECT_EQ(Header(row, 2), "| id | name       | ");
    EXPECT_EQ(RowLine(row, 2), "| 7  | abc        | ");
}

TEST(ShellPrintTest, WidthsFollowEachRow)
{
    // A value longer than the display width widens its own line only.
    const ShellColumn wide[] = {{"id", "12345", 2}, {"name", "abc", 4}};
    EXPECT_EQ(RowLine(wide, 2), "| 12345 | abc  | ");
    EXPECT_EQ(Rule(wide, 2), "+-------+------+");
    // A name longer than its values sets the width.
    const ShellColumn named[] = {{"identifier", "1", 2}};
    EXPECT_EQ(Header(named, 1), "| identifier | ");
    EXPECT_EQ(RowLine(named, 1), "| 1          | ");
    // Texts are measured and shown without their blanks.
    const ShellColumn padded[] = {{" id ", "  7   ", 1}};
    EXPECT_EQ(Header(padded, 1), "| id | ");
    EXPECT_EQ(RowLine(padded, 1), "| 7  | ");
    // No columns and missing texts.
    EXPECT_EQ(Rule(nullptr, 0), "+");
    const ShellColumn missing[] = {{nullptr, nullptr, 3}};
    EXPECT_EQ(RowLine(missing, 1), "|     | ");
}

TEST(ShellPrintTest, LongLinesAreCut)
{
    std::string value(100, 'v');
    const ShellColumn row[] = {{"c", value.c_str(), 1}};
    char line[16];
    EXPECT_EQ(std::string(FormatRowLine(row, 1, line, sizeof line)), std::string("| ").append(13, 'v'));
    EXPECT_EQ(std::string(FormatRuleLine(row, 1, line, sizeof line)), std::string("+").append(14, '-'));
}

} // namespace
