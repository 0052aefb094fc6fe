#include <gtest/gtest.h>

#include <string>

#include "../store/store_fixture.h"
#include "core/dates.h"
#include "sql/date_text.h"
#include "sql/lexer.h"

namespace {

class DateTextTest : public StoreTest {};

TEST_F(DateTextTest, FormatsAfterThreeWords)
{
    const struct {
        const char *date;
        const char *format;
        const char *text;
    } cases[] = {
        {"20240315", "dd/mm/yyyy", "15/03/2024"},
        {"20240315", "mon-dd-yy", "Mar-15-24"},
        {"20240315", "MM.DD.YYYY", "03.15.2024"},
        {"20240315", "month dd yyyy", "Marchdd2024"},  // no blank separators: dd is separator 1
        {"20240905", "month/dd/yyyy", "Sepember/05/2024"},
        {"20240105", "day/mon/yyyy", "Thu/Jan/2024"},  // by the day of the month
        {"20240115", "day/mon/yyyy", "15/Jan/2024"},
        {"20240107", "weekday, mm", "Saturday,01"},
        {"20240107", "weekday, dd", "07,07"},
        {"20240315", "xx/mm/yy", "/03/24"},
        {"20241201", "mm/mon/yy", "Dec/Dec/24"},  // a later word for the same slot wins
        {"        ", "dd/mm/yyyy", "  /  /    "},
        {"20241315", "mon/month", "/"},  // month 13 has no name
        {"20240315", "", ""},
        {"20240315", "yyyy", "2024"},
        {"20240315", "dd/mm/yyyy/more", "15/03/2024"},
        {"20240315", "dd'abcdefghij'mm", "15abcdefg03"},  // a separator keeps 7 characters
        {"20240315", "dd--mm", "15-mm"},  // the second '-' stands where word 2 should: mm is separator 2
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.format);
        EXPECT_STREQ(FormatDateText(obj, c.date, c.format), c.text);
    }
}

TEST_F(DateTextTest, ParsesInTheInstancesOrder)
{
    std::string century = std::to_string(ThisCentury());
    const struct {
        uint8_t order;
        const char *text;
        int64_t date;
    } cases[] = {
        {kDateOrderUS, "Jan 15 2024", 20240115},
        {kDateOrderUS, "1 15 2024", 20240115},
        {kDateOrderUS, "January 15 2024", 20240115},
        {kDateOrderUS, "January 15, 2024", 115},  // the comma is the third token: no year
        {kDateOrderUS, "15 Jan 2024", 202401},  // 15 goes to the month, then Jan replaces it
        {kDateOrderUS, "01/15/2024", 201501},   // the slash is passed over, 15 is the year
        {kDateOrderUS, "Jan 15 202", 0},
        {kDateOrderUS, "xyz", 0},
        {kDateOrderUS, "", 0},
        {kDateOrderUS, "Jan 15", 115},
        {kDateOrderEnglish, "15 Jan 2024", 20240115},
        {kDateOrderEnglish, "15 1 2024", 20240115},
        {kDateOrderEnglish, "1 15 2024", 20241501},  // numbers are not range-tested
        {kDateOrderEnglish, "31 dec 1999", 19991231},
        {kDateOrderEnglish, "dec 31 1999", 199931},  // the second number is the month
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        inst->date_mode = c.order;
        EXPECT_EQ(ParseDateText(obj, c.text), c.date);
    }
    inst->date_mode = kDateOrderUS;
    EXPECT_EQ(ParseDateText(obj, "Jan 15 24"), std::stoll(century + "240115"));
    EXPECT_EQ(ParseDateText(obj, "Jan 15 5"), std::stoll(century + "050115"));
    EXPECT_EQ(ParseDateText(obj, "Jan 15 00"), std::stoll(century + "000115"));
    EXPECT_STREQ(obj->DateDigits, (century + "000115").c_str());
    // A refused year leaves the digits of the last date.
    EXPECT_EQ(ParseDateText(obj, "Feb 2 12345"), 0);
    EXPECT_STREQ(obj->DateDigits, (century + "000115").c_str());
}

// The converters point the lexer at their own text and put it back, so a
// statement being parsed goes on where it stood.
TEST_F(DateTextTest, TheStatementsLexerIsLeftWhereItStood)
{
    const char *statement = "SELECT a FROM t;";
    SetTokenInput(obj, statement);
    GetSqlToken(obj);
    GetSqlToken(obj);
    ASSERT_STREQ(obj->locals.TokenText, "a");
    FormatDateText(obj, "20240315", "dd/mm/yyyy");
    ParseDateText(obj, "Jan 15 2024");
    EXPECT_STREQ(obj->locals.TokenText, "a");
    EXPECT_EQ(obj->locals.Token, IDENTIFIER);
    GetSqlToken(obj);
    EXPECT_EQ(obj->locals.Token, FROM);
}

}  // namespace
