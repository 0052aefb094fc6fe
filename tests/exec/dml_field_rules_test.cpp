// The literal validators of INSERT and UPDATE: which texts pass for date,
// time and number fields, and the form a passing text is rewritten to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "exec/field_rules.h"
#include "sql/tokens.h"

namespace {

// Runs a table of literals through three validators, each taking a token kind and a writable
// buffer, returning 1 or 0 and rewriting a passing text in place. Rule picks the validator for a
// row, and a passing row must also leave the expected text behind. A second test passes the kind
// NULL_ instead of STRING, which is accepted whatever the buffer holds.
enum class Rule { Date, Time, Number };

TEST(DmlFieldRules, ValidatorsAcceptRefuseAndRewrite)
{
    const struct {
        Rule rule;
        const char *text;
        int valid;
        const char *stored;  // the text afterwards, when valid
    } cases[] = {
        {Rule::Date, "20240229", 1, "20240229"},
        {Rule::Date, "20230229", 0, ""},
        {Rule::Date, "19000229", 1, "19000229"},  // every fourth year, no century rule
        {Rule::Date, "02-29-24", 1, "00240229"},  // two-digit years stay in the first century
        {Rule::Date, "12/31/2024", 1, "20241231"},
        {Rule::Date, "13/01/2024", 0, ""},
        {Rule::Date, "00/00/2024", 1, "20240000"},
        {Rule::Date, "04/31/2024", 0, ""},
        {Rule::Date, "2024-1-01", 0, ""},
        {Rule::Date, "2024013a", 0, ""},
        {Rule::Date, "20240101   ", 1, "20240101"},
        {Rule::Date, "null", 1, "null"},
        {Rule::Date, "", 1, ""},
        {Rule::Time, "23595999", 1, "23595999"},
        {Rule::Time, "24000000", 0, ""},
        {Rule::Time, "12:30:15:50", 1, "12301550"},
        {Rule::Time, "12:60:15:50", 0, ""},
        {Rule::Time, "1a000000", 1, "1a000000"},
        {Rule::Time, "123015", 0, ""},
        {Rule::Number, "-12.5", 1, "-12.5"},
        {Rule::Number, "+.5", 1, "+.5"},
        {Rule::Number, "1.2.3", 0, ""},
        {Rule::Number, "-", 0, ""},
        {Rule::Number, "1e5", 0, ""},
        {Rule::Number, " 12", 0, ""},
        {Rule::Number, "12 ", 1, "12"},
        {Rule::Number, "NULL", 1, "NULL"},
    };
    for (const auto &c : cases) {
        // The validators write into their argument, so each row gets a fresh copy: "12/31/2024"
        // becomes "20241231" here while c.text stays intact for the failure message.
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.text);
        // Number is the fallback branch, so a new Rule value needs its own test here or its rows
        // would run through ValidateNumberString.
        int valid = c.rule == Rule::Date   ? ValidateDateString(STRING, text)
                    : c.rule == Rule::Time ? ValidateTimeString(STRING, text)
                                           : ValidateNumberString(STRING, text);
        EXPECT_EQ(valid, c.valid) << c.text;
        // What a refusal leaves in the buffer is not checked, so the empty stored text of those
        // rows is only filler.
        if (c.valid) {
            EXPECT_EQ(std::string(text), c.stored) << c.text;
        }
    }
}

TEST(DmlFieldRules, TheNullKindPassesWhateverItsText)
{
    char text[16] = "nonsense";
    EXPECT_EQ(ValidateDateString(NULL_, text), 1);
    EXPECT_EQ(ValidateTimeString(NULL_, text), 1);
    EXPECT_EQ(ValidateNumberString(NULL_, text), 1);
}

}  // namespace
