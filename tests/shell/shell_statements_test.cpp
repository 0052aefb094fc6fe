// How an input line is cut into statements, and the words that leave.
#include "shell_statements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A statement keeps its semicolon, and pieces that are blank or only a semicolon are dropped, so
// "a; ; ;b;" gives two. A doubled quote does not end the quoted text, and an unclosed one takes in
// the rest of the line. A comment mark at the start or after a blank cuts off what follows,
// semicolons included, while the dashes in "select 5-- 2;" directly after the digit stay in the
// statement.
TEST(ShellStatementsTest, SplitsALineAtEachSemicolonOutsideQuotesAndBrackets)
{
    using List = std::vector<std::string>;
    struct Case {
        const char *line;
        List statements;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"select 1;", {"select 1;"}},
        {"help select", {"help select"}},
        {"SELECT COUNT(*) FROM item; INSERT INTO item (name) VALUES ('kiwi');",
         {"SELECT COUNT(*) FROM item;", "INSERT INTO item (name) VALUES ('kiwi');"}},
        {"insert into t values ('a;b');select 2;", {"insert into t values ('a;b');", "select 2;"}},
        {"insert into t values ('it''s; fine'); x;", {"insert into t values ('it''s; fine');", "x;"}},
        {"insert into t values (\"a;b\");", {"insert into t values (\"a;b\");"}},
        {"INSERT VECTOR INTO docs ID 4 VALUES [1;2;3]; select 1;",
         {"INSERT VECTOR INTO docs ID 4 VALUES [1;2;3];", "select 1;"}},
        {"add background command n, 60, 'pack table orders;';", {"add background command n, 60, 'pack table orders;';"}},
        {"a; ; ;b;", {"a;", "b;"}},
        {"a; b", {"a;", "b"}},
        {"-- a comment; select 1;", {}},
        {"// a comment; select 1;", {}},
        {"select 1; -- the rest; is a comment", {"select 1;"}},
        {"select 1; // the rest", {"select 1;"}},
        {"select 5-- 2;", {"select 5-- 2;"}},
        {"select 'unclosed; quote", {"select 'unclosed; quote"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitStatementLine(c.line), c.statements) << c.line;
}

// Case, blanks around the word and a blank before the semicolon do not matter, but the word must
// stand alone: "help quit;" and "quit now;" are ordinary statements.
TEST(ShellStatementsTest, QuitAndExitLeaveWithOrWithoutSemicolon)
{
    for (const char *word : {"quit", "QUIT", "quit;", " exit ", "exit;", "Exit ;"})
        EXPECT_TRUE(IsLeaveWord(word)) << word;
    for (const char *word : {"quit now;", "exits;", "help quit;", ";", ""})
        EXPECT_FALSE(IsLeaveWord(word)) << word;
}

}  // namespace
