/*
 * Checks what each token reader makes of a text: the code it returns, the token's text, the blanks
 * before it and the column reached. SetTokenInput hands over the text, a reader takes one token
 * from it, and the result is left in the object's lexer locals, where the tests look. A table of
 * texts runs through one parameterised test; separate tests cover partial compares, error reports,
 * raw words and tokens too long for their buffers. Slots for partial compares outlive a change of
 * input, so tests that count them free them first.
 */
#include <cstring>
#include <string>
#include <vector>

#include "lexer_fixture.h"

namespace {

using Reader = TOKENCODE (*)(VELQUOR_OBJECT *);

struct Tok {
    TOKENCODE code;
    // For a string this is the content, without its quotes and with doubled or escaped quotes
    // reduced to one.
    const char *text;
    const char *blanks;
    // Counts the characters used up so far, and the end of the text counts as one more: a text of
    // 19 characters ends at column 20.
    int column;  // GetTokenColumn after the token
};

struct StreamCase {
    const char *name;
    // The first word can need another reader because the keywords differ: where is a plain
    // identifier to GetStatementToken but WHERE to GetSqlToken.
    Reader first;  // reads the first token
    Reader rest;   // reads every token after it
    const char *input;
    std::vector<Tok> tokens;
};

const TOKENCODE E = ENDOFSTRING;

// The rows fix rules that are easy to break. A dot joins a number only if a digit follows, so 3.
// gives 3 and a dot; 1.2.3 gives 1.2 and .3, but .5.3 gives a dot and 5.3. A word is a function
// word if '(' follows directly or after blanks, not after a tab. A partial compare needs digits
// and a closing bracket; without them =[ falls back to EQ, although a lone = is ASSIGN. Single
// quotes are doubled inside a string, double quotes take a backslash.
const std::vector<StreamCase> kStreams = {
    {"statement then body", GetStatementToken, GetSqlToken, "SELECT  a,b FROM t;",
     {{SELECT, "SELECT", "", 6}, {IDENTIFIER, "a", "  ", 9}, {COMMA, ",", "", 10},
      {IDENTIFIER, "b", "", 11}, {FROM, "FROM", " ", 16}, {IDENTIFIER, "t", " ", 18},
      {SEMICOLON, ";", "", 19}, {E, "", "", 20}}},
    {"statement words keep their case", GetStatementToken, GetStatementToken,
     "select Select SELECT where",
     {{SELECT, "select", "", 6}, {SELECT, "Select", " ", 13}, {SELECT, "SELECT", " ", 20},
      {IDENTIFIER, "where", " ", 26}, {E, "", "", 27}}},
    {"first of two codes", GetStatementToken, GetStatementToken, "HELP help CHANGE close GET",
     {{help, "HELP", "", 4}, {help, "help", " ", 9}, {change, "CHANGE", " ", 16},
      {CLOSE, "close", " ", 22}, {GET, "GET", " ", 26}, {E, "", "", 27}}},
    {"statement words that begin no statement", GetStatementToken, GetStatementToken,
     "EXPORT IMPORT MAKE IN",
     {{EXPORT, "EXPORT", "", 6}, {IMPORT, "IMPORT", " ", 13}, {MAKE, "MAKE", " ", 18},
      {IN, "IN", " ", 21}, {E, "", "", 22}}},
    {"sql words", GetSqlToken, GetSqlToken, "LIKE where _U_M_ null Close",
     {{IDENTIFIER, "LIKE", "", 4}, {WHERE, "where", " ", 10}, {_U_M_, "_U_M_", " ", 16},
      {NULL_, "null", " ", 21}, {IDENTIFIER, "Close", " ", 27}, {E, "", "", 28}}},
    {"list words", GetListToken, GetListToken, "close get Deleted",
     {{CLOSE, "close", "", 5}, {IDENTIFIER, "get", " ", 9}, {DELETED, "Deleted", " ", 17},
      {E, "", "", 18}}},
    {"plain words", GetPlainToken, GetValueToken, "select from_1 where",
     {{IDENTIFIER, "select", "", 6}, {IDENTIFIER, "from_1", " ", 13},
      {IDENTIFIER, "where", " ", 19}, {E, "", "", 20}}},
    {"function word", GetFunctionToken, GetFunctionToken, "count (x) count x",
     {{USERFUNC, "count", "", 5}, {LPAREN, "(", " ", 7}, {IDENTIFIER, "x", "", 8},
      {RPAREN, ")", "", 9}, {IDENTIFIER, "count", " ", 15}, {IDENTIFIER, "x", " ", 17},
      {E, "", "", 18}}},
    {"a tab is no blank before '('", GetFunctionToken, GetFunctionToken, "len\t(a",
     {{IDENTIFIER, "len", "", 3}, {LPAREN, "(", "\t", 5}, {IDENTIFIER, "a", "", 6},
      {E, "", "", 7}}},
    {"login words", GetLoginToken, GetLoginToken, "user1 1abc where 42",
     {{IDENTIFIER, "user1", "", 5}, {IDENTIFIER, "1abc", " ", 10}, {WHERE, "where", " ", 16},
      {IDENTIFIER, "42", " ", 19}, {E, "", "", 20}}},
    {"digit-led word elsewhere", GetSqlToken, GetSqlToken, "1abc",
     {{NUMBER, "1", "", 1}, {IDENTIFIER, "abc", "", 4}, {E, "", "", 5}}},
    {"numbers", GetSqlToken, GetSqlToken, "12.50 .5 3. 1e5 -5",
     {{NUMBER, "12.50", "", 5}, {NUMBER, ".5", " ", 8}, {NUMBER, "3", " ", 10},
      {DOT, ".", "", 11}, {NUMBER, "1", " ", 13}, {IDENTIFIER, "e5", "", 15},
      {MINUS, "-", " ", 17}, {NUMBER, "5", "", 18}, {E, "", "", 19}}},
    {"dotted numbers", GetSqlToken, GetSqlToken, "1.2.3 .5.3",
     {{NUMBER, "1.2", "", 3}, {NUMBER, ".3", "", 5}, {DOT, ".", " ", 7},
      {NUMBER, "5.3", "", 10}, {E, "", "", 11}}},
    {"qualified name", GetSqlToken, GetSqlToken, "t.f",
     {{IDENTIFIER, "t", "", 1}, {DOT, ".", "", 2}, {IDENTIFIER, "f", "", 3}, {E, "", "", 4}}},
    {"operators", GetSqlToken, GetSqlToken, "= == <> != < <= > >= && || & | ! -> -",
     {{ASSIGN, "=", "", 1}, {EQ, "==", " ", 4}, {NOTEQUAL, "<>", " ", 7},
      {NOTEQUAL, "!=", " ", 10}, {LESSTHAN, "<", " ", 12}, {LESSTHANEQUAL, "<=", " ", 15},
      {GREATERTHAN, ">", " ", 17}, {GREATERTHANEQUAL, ">=", " ", 20}, {AND, "&&", " ", 23},
      {OR, "||", " ", 26}, {NOTOKEN, "&", " ", 28}, {NOTOKEN, "|", " ", 30},
      {NOT, "!", " ", 32}, {POINTER, "->", " ", 35}, {MINUS, "-", " ", 37}, {E, "", "", 38}}},
    {"punctuation", GetSqlToken, GetSqlToken, "+*/%,;:@[]\\()",
     {{PLUS, "+", "", 1}, {STAR, "*", "", 2}, {SLASH, "/", "", 3}, {MOD, "%", "", 4},
      {COMMA, ",", "", 5}, {SEMICOLON, ";", "", 6}, {COLON, ":", "", 7},
      {ATSIGN, "@", "", 8}, {LBRACKET, "[", "", 9}, {RBRACKET, "]", "", 10},
      {BACKSLASH, "\\", "", 11}, {LPAREN, "(", "", 12}, {RPAREN, ")", "", 13},
      {E, "", "", 14}}},
    {"characters that begin no token", GetSqlToken, GetSqlToken, "#$?^{}~`\x7f\xc3\xa9\n\r",
     {{NOTOKEN, "#", "", 1}, {NOTOKEN, "$", "", 2}, {NOTOKEN, "?", "", 3},
      {NOTOKEN, "^", "", 4}, {NOTOKEN, "{", "", 5}, {NOTOKEN, "}", "", 6},
      {NOTOKEN, "~", "", 7}, {NOTOKEN, "`", "", 8}, {NOTOKEN, "\x7f", "", 9},
      {NOTOKEN, "\xc3", "", 10}, {NOTOKEN, "\xa9", "", 11}, {NOTOKEN, "\n", "", 12},
      {NOTOKEN, "\r", "", 13}, {E, "", "", 14}}},
    {"a byte above 127 ends a word", GetPlainToken, GetPlainToken, "ab\xe9z",
     {{IDENTIFIER, "ab", "", 2}, {NOTOKEN, "\xe9", "", 3}, {IDENTIFIER, "z", "", 4},
      {E, "", "", 5}}},
    {"partial compares", GetSqlToken, GetSqlToken, "a=[3]'abc' and b!=[2]'xy'",
     {{IDENTIFIER, "a", "", 1}, {PARTIALEQUAL_0, "=[3]", "", 5}, {STRING, "abc", "", 10},
      {AND, "and", " ", 14}, {IDENTIFIER, "b", " ", 16}, {NOT_PARTIALEQUAL_0, "!=[2]", "", 21},
      {STRING, "xy", "", 25}, {E, "", "", 26}}},
    {"no digits in the brackets", GetSqlToken, GetSqlToken, "a=[x] b!=[] =[12",
     {{IDENTIFIER, "a", "", 1}, {EQ, "=", "", 2}, {LBRACKET, "[", "", 3},
      {IDENTIFIER, "x", "", 4}, {RBRACKET, "]", "", 5}, {IDENTIFIER, "b", " ", 7},
      {NOTEQUAL, "!=", "", 9}, {LBRACKET, "[", "", 10}, {RBRACKET, "]", "", 11},
      {EQ, "=", " ", 13}, {LBRACKET, "[", "", 14}, {NUMBER, "12", "", 16}, {E, "", "", 17}}},
    {"single quotes", GetSqlToken, GetSqlToken, "'O''Neil' '' 'a\"b\\'",
     {{STRING, "O'Neil", "", 9}, {STRING, "", " ", 12}, {STRING, "a\"b\\", " ", 19},
      {E, "", "", 20}}},
    {"double quotes", GetSqlToken, GetSqlToken, "\"say \\\"hi\\\"\" \"a\\b\" \"it's\"",
     {{STRING, "say \"hi\"", "", 12}, {STRING, "a\\b", " ", 18}, {STRING, "it's", " ", 25},
      {E, "", "", 26}}},
    {"empty text", GetStatementToken, GetSqlToken, "", {{E, "", "", 1}}},
    {"blanks and tabs only", GetStatementToken, GetSqlToken, "  \t", {{E, "", "  \t", 4}}},
};

// GoogleTest finds this overload through the namespace of StreamCase, so it must stay beside the
// type; without it a failing row would be printed as raw bytes.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each row is a test of its own and so gets a new instance and statement object from the fixture.
class TokenStreams : public LexerTest, public ::testing::WithParamInterface<StreamCase> {};

}  // namespace

TEST_P(TokenStreams, GiveTheirTokens)
{
    const StreamCase &c = GetParam();
    // The rows with partial compares expect slot 0 for the = form and slot 0 for the != form,
    // since the two kinds are numbered separately.
    ResetPartialEqualSlots(obj_);
    SetTokenInput(obj_, c.input);
    for (size_t i = 0; i < c.tokens.size(); ++i) {
        const Tok &t = c.tokens[i];
        TOKENCODE got = (i == 0 ? c.first : c.rest)(obj_);
        SCOPED_TRACE(testing::Message() << "token " << i);
        EXPECT_EQ(got, t.code);
        // The code has to be in the locals as well as returned, because ExpectToken is given just
        // the object and judges the token from there.
        EXPECT_EQ(lx().Token, t.code);
        EXPECT_EQ(std::string(lx().TokenText), t.text);
        EXPECT_EQ(std::string(lx().LeadingBlanks), t.blanks);
        EXPECT_EQ(GetTokenColumn(obj_), t.column);
    }
    // The end stays the end, for every reader, without moving.
    const int32_t end_column = GetTokenColumn(obj_);
    for (Reader r : {GetStatementToken, GetSqlToken, GetListToken, GetPlainToken, GetValueToken,
                     GetFunctionToken, GetLoginToken}) {
        EXPECT_EQ(r(obj_), ENDOFSTRING);
        EXPECT_EQ(GetTokenColumn(obj_), end_column);
        EXPECT_STREQ(lx().TokenText, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Lexer, TokenStreams, ::testing::ValuesIn(kStreams));

TEST_F(LexerTest, FunctionWordIsKeptAsFuncName)
{
    SetTokenInput(obj_, "count (x)");
    EXPECT_EQ(GetFunctionToken(obj_), USERFUNC);
    EXPECT_STREQ(lx().FuncName, "count");
    // No keyword lookup: a keyword before '(' is a function word too.
    SetTokenInput(obj_, "Select(");
    EXPECT_EQ(GetFunctionToken(obj_), USERFUNC);
    EXPECT_STREQ(lx().FuncName, "Select");
    // The function reader only looked ahead at the '(', so it is still there to be read as the
    // next token.
    EXPECT_EQ(GetFunctionToken(obj_), LPAREN);
}

TEST_F(LexerTest, UnterminatedQuoteReportsAndEndsTheText)
{
    CatchMessageBoxes();
    // The last two texts do end in a quote, but it is an escaped one in the third and half of a
    // doubled pair in the fourth, so the string stays open.
    for (const char *text : {"'abc", "\"abc", "\"ab\\\"", "x 'it''"}) {
        SCOPED_TRACE(text);
        caught_ = CaughtBox{};
        SetTokenInput(obj_, text);
        TOKENCODE t;
        // The fourth text has a word before its string, so one read is not enough. ENDOFSTRING
        // also stops the loop, so a missed error fails the check below instead of looping for
        // good.
        do
            t = GetSqlToken(obj_);
        while (t != NOTOKEN && t != ENDOFSTRING);
        EXPECT_EQ(t, NOTOKEN);
        // The failed read uses up the end of the text as well: 'abc with its opening quote is 4
        // characters and gives column 5. The next read then finds the end without moving.
        const int32_t column = static_cast<int32_t>(std::strlen(text)) + 1;
        EXPECT_EQ(GetTokenColumn(obj_), column);
        EXPECT_EQ(caught_.count, 1);
        EXPECT_EQ(caught_.message, "GetOthers: NULL character in string constant");
        EXPECT_EQ(caught_.title, "QUORVANE DBMS");
        EXPECT_EQ(caught_.type, 0);
        EXPECT_EQ(Status(), "GetOthers: NULL character in string constant");
        EXPECT_EQ(GetSqlToken(obj_), ENDOFSTRING);
        EXPECT_EQ(GetTokenColumn(obj_), column);
        // Reading on after the error must not report it a second time.
        EXPECT_EQ(caught_.count, 1);
    }
}

TEST_F(LexerTest, PartialCompareSlots)
{
    ResetPartialEqualSlots(obj_);
    std::string text;
    // 17 forms of each kind meet 16 slots. The lengths run from 1 to 17 and from 101 to 117, so a
    // wrong length shows which kind and slot it came from.
    for (int i = 1; i <= 17; ++i)
        text += "=[" + std::to_string(i) + "] ";
    for (int i = 1; i <= 17; ++i)
        text += "!=[" + std::to_string(100 + i) + "] ";
    SetTokenInput(obj_, text.c_str());
    for (int k = 0; k < 16; ++k) {
        // The slot number is part of the token code: the third = form gives PARTIALEQUAL_0 + 2,
        // and that code is what finds its length, 3.
        EXPECT_EQ(GetSqlToken(obj_), PARTIALEQUAL_0 + k);
        EXPECT_EQ(GetPartialEqualLength(obj_, lx().Token), k + 1);
    }
    EXPECT_EQ(GetSqlToken(obj_), NOTOKEN);  // the 17th
    EXPECT_STREQ(lx().TokenText, "=[17]");
    // Holds the number of the last slot taken, not how many there are: -1 with none, 15 with all
    // 16. The refused form leaves it alone.
    EXPECT_EQ(lx().PartialEqualCount, 15);
    EXPECT_EQ(GetPartialEqualLength(obj_, PARTIALEQUAL_15), 16);
    // The = form that found no slot was still read to its closing bracket, and the != forms have
    // all their own slots free.
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(GetSqlToken(obj_), NOT_PARTIALEQUAL_0 + k);
        EXPECT_EQ(GetPartialEqualLength(obj_, lx().Token), 101 + k);
    }
    EXPECT_EQ(GetSqlToken(obj_), NOTOKEN);
    EXPECT_STREQ(lx().TokenText, "!=[117]");
    EXPECT_EQ(GetSqlToken(obj_), ENDOFSTRING);

    // Reading the text again takes further slots; only the statement start
    // frees them.
    ResetPartialEqualSlots(obj_);
    for (int pass = 0; pass < 2; ++pass) {
        SetTokenInput(obj_, "a=[3]");
        // Passes over the a, so that the next read meets the partial compare.
        GetSqlToken(obj_);
        EXPECT_EQ(GetSqlToken(obj_), PARTIALEQUAL_0 + pass);
    }
    // Both passes read the same length, but the second one stored it in slot 1.
    EXPECT_EQ(GetPartialEqualLength(obj_, PARTIALEQUAL_1), 3);
    // The codes just below the first range and just above the last must give 0 rather than reach
    // outside the slots.
    for (int32_t other : {0, int32_t{EQ}, PARTIALEQUAL_0 - 1, NOT_PARTIALEQUAL_15 + 1, -1})
        EXPECT_EQ(GetPartialEqualLength(obj_, other), 0);
}

TEST_F(LexerTest, PartialCompareCountOverItsWorkArea)
{
    ResetPartialEqualSlots(obj_);
    // 255 digits fit; the length keeps to the 32-bit range.
    std::string fits = "=[" + std::string(255, '9') + "]";
    SetTokenInput(obj_, fits.c_str());
    EXPECT_EQ(GetSqlToken(obj_), PARTIALEQUAL_0);
    // 255 nines are far beyond 32 bits; the length stops at the largest value instead of wrapping
    // round.
    EXPECT_EQ(GetPartialEqualLength(obj_, PARTIALEQUAL_0), INT32_MAX);
    EXPECT_EQ(GetTokenColumn(obj_), static_cast<int32_t>(fits.size()));

    // 256 digits are refused: the form is passed over and no slot is taken.
    std::string over = "!=[" + std::string(256, '1') + "]x";
    SetTokenInput(obj_, over.c_str());
    EXPECT_EQ(GetSqlToken(obj_), NOTOKEN);
    EXPECT_EQ(lx().NotPartialEqualCount, -1);
    // The text has 3 + 256 + 1 + 1 = 261 characters, and column 260 means that everything up to
    // the bracket was passed over with just the x left.
    EXPECT_EQ(GetTokenColumn(obj_), static_cast<int32_t>(over.size()) - 1);
    EXPECT_EQ(GetSqlToken(obj_), IDENTIFIER);

    // The number of digits decides, not the value: 300 zeros are refused too.
    std::string over_eq = "=[" + std::string(300, '0') + "]";
    SetTokenInput(obj_, over_eq.c_str());
    EXPECT_EQ(GetSqlToken(obj_), NOTOKEN);
    // Slot 0 is still held by the first text of this test, since setting a new input frees
    // nothing.
    EXPECT_EQ(lx().PartialEqualCount, 0);
}

TEST_F(LexerTest, ExpectTokenMessages)
{
    CatchMessageBoxes();
    SetTokenInput(obj_, "drop table t");
    GetStatementToken(obj_);
    GetSqlToken(obj_);
    GetSqlToken(obj_);
    EXPECT_EQ(GetSqlToken(obj_), ENDOFSTRING);
    // A null set is passed over. The token in hand is the end of the text, which gets the message
    // about a missing semicolon.
    EXPECT_EQ(ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr), 0);
    // The text has 12 characters and its end counts as the 13th; the shorter text below gives 9 in
    // the same way.
    EXPECT_EQ(caught_.message, "Missing ';' or Unexpected end of command around column '13'");
    EXPECT_EQ(caught_.title, "QUORVANE DBMS");
    EXPECT_EQ(caught_.type, 16);
    EXPECT_EQ(Status(), caught_.message);

    SetTokenInput(obj_, "SELECT a");
    GetStatementToken(obj_);
    GetSqlToken(obj_);
    GetSqlToken(obj_);
    EXPECT_EQ(ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr), 0);
    EXPECT_EQ(caught_.message, "Missing ';' or Unexpected end of command around column '9'");

    SetTokenInput(obj_, "drop table t x;");
    // Four reads make x the current token. It is not the end of the text, so the other message is
    // used, which quotes the symbol.
    for (int i = 0; i < 4; ++i)
        GetSqlToken(obj_);
    EXPECT_EQ(ExpectToken(obj_, EndOfStatementSet, nullptr, nullptr), 0);
    EXPECT_EQ(caught_.message, "Unexpected symbol: 'x' around column '14'");
    EXPECT_EQ(caught_.type, 16);

    // Any of the three sets may hold the token; a hit reports nothing.
    caught_ = CaughtBox{};
    // ExpectToken reads nothing itself: this call and those below all judge the same x, which is
    // an identifier.
    EXPECT_EQ(ExpectToken(obj_, nullptr, EndOfStatementSet, NameTokenSet), 1);
    EXPECT_EQ(ExpectToken(obj_, EndOfStatementSet, nullptr, IdentifierSet), 1);
    EXPECT_EQ(caught_.count, 0);
    // With no set at all nothing can match, so this counts as a failure and is reported.
    EXPECT_EQ(ExpectToken(obj_, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(caught_.count, 1);
}

TEST_F(LexerTest, ReadRawWordStopsAtItsDelimiters)
{
    SetTokenInput(obj_, "  c:\\data\\x.txt, y");
    // Set by hand to show that a raw read leaves the token code as it was.
    lx().Token = SELECT;
    EXPECT_EQ(ReadRawWord(obj_), 1);
    EXPECT_STREQ(lx().TokenText, "c:\\data\\x.txt");
    EXPECT_STREQ(lx().LeadingBlanks, "  ");
    // The delimiter is not used up, so the caller can look at it or read it as a token.
    EXPECT_EQ(*lx().TokenPos, ',');
    EXPECT_EQ(lx().Token, SELECT);

    // A comma, semicolon, blank, newline or carriage return ends the word. A tab is skipped in
    // front of a word but is kept inside it, and brackets and quotes are ordinary characters.
    const struct {
        const char *input;
        const char *word;
        char stop;
    } cases[] = {
        {"a;b", "a", ';'},     {"a\nb", "a", '\n'}, {"a\rb", "a", '\r'}, {"a b", "a", ' '},
        {"a\tb(c)'d'", "a\tb(c)'d'", '\0'},           {"\tx=y,z", "x=y", ','},
        {";", "", ';'},        {"", "", '\0'},
    };
    for (const auto &c : cases) {
        SetTokenInput(obj_, c.input);
        // An empty word is a success too, so the result alone does not tell whether something was
        // read.
        EXPECT_EQ(ReadRawWord(obj_), 1) << c.input;
        EXPECT_STREQ(lx().TokenText, c.word) << c.input;
        EXPECT_EQ(*lx().TokenPos, c.stop) << c.input;
    }
    // After the end of the text it reads nothing and stays put.
    SetTokenInput(obj_, "w");
    GetSqlToken(obj_);
    EXPECT_EQ(GetSqlToken(obj_), ENDOFSTRING);
    EXPECT_EQ(ReadRawWord(obj_), 1);
    EXPECT_STREQ(lx().TokenText, "");
    // Column 2 for a text of one character means that its end is already used up; a raw read that
    // moved on from here would leave the text.
    EXPECT_EQ(GetTokenColumn(obj_), 2);
}

// Texts longer than a statement can reach the lexer (script lines, formulas);
// a token or a run of blanks that does not fit its buffer is refused.
TEST_F(LexerTest, OversizeTokensAreRefused)
{
    // One byte of the buffer belongs to the terminator.
    const size_t max_text = kTokenTextSize - 1;
    const std::string word_fits(max_text, 'w');
    SetTokenInput(obj_, word_fits.c_str());
    EXPECT_EQ(GetSqlToken(obj_), IDENTIFIER);
    EXPECT_EQ(std::strlen(lx().TokenText), max_text);

    // Text follows each oversize token, so the column tells whether the whole token was passed
    // over or just the part that fitted. The quoted rows use 2 characters more for their quotes,
    // and the function row stops in front of its '('.
    const struct {
        std::string text;
        Reader reader;
        size_t consumed;
    } over[] = {
        {std::string(max_text + 1, 'w') + ";", GetSqlToken, max_text + 1},
        {std::string(max_text + 1, '7') + ";", GetSqlToken, max_text + 1},
        {"'" + std::string(max_text + 1, 'q') + "';", GetPlainToken, max_text + 3},
        {"\"" + std::string(max_text + 1, 'q') + "\";", GetPlainToken, max_text + 3},
        {std::string(max_text + 1, 'f') + "(;", GetFunctionToken, max_text + 1},
        {std::string(max_text + 1, '1') + ";", GetLoginToken, max_text + 1},
    };
    for (const auto &o : over) {
        SetTokenInput(obj_, o.text.c_str());
        EXPECT_EQ(o.reader(obj_), NOTOKEN);
        // Whatever part of the token is kept must still end inside the buffer.
        EXPECT_LT(std::strlen(lx().TokenText), sizeof lx().TokenText);
        EXPECT_EQ(GetTokenColumn(obj_), static_cast<int32_t>(o.consumed));
    }

    std::string raw(max_text + 1, 'r');
    raw += ",";
    SetTokenInput(obj_, raw.c_str());
    // A raw read shows refusal by returning 0, and it empties the text instead of leaving a cut
    // path or name. The word is still passed over up to the comma.
    EXPECT_EQ(ReadRawWord(obj_), 0);
    EXPECT_STREQ(lx().TokenText, "");
    EXPECT_EQ(*lx().TokenPos, ',');

    // A function word keeps 255 characters as its name.
    std::string longname(300, 'n');
    std::string call = longname + "(1)";
    SetTokenInput(obj_, call.c_str());
    EXPECT_EQ(GetFunctionToken(obj_), USERFUNC);
    EXPECT_EQ(std::string(lx().TokenText), longname);
    // The cut is not reported: the code is still USERFUNC, and two names that agree in their first
    // 255 characters become the same FuncName.
    EXPECT_EQ(std::string(lx().FuncName), std::string(255, 'n'));
}

TEST_F(LexerTest, OversizeBlankRunIsRefused)
{
    const size_t max_blanks = kLeadingBlanksSize - 1;
    std::string fits = std::string(max_blanks, ' ') + "a";
    SetTokenInput(obj_, fits.c_str());
    EXPECT_EQ(GetSqlToken(obj_), IDENTIFIER);
    EXPECT_EQ(std::strlen(lx().LeadingBlanks), max_blanks);

    // The tab counts like a blank, so the run is one character too long.
    std::string over = std::string(max_blanks, ' ') + "\ta";
    SetTokenInput(obj_, over.c_str());
    EXPECT_EQ(GetSqlToken(obj_), NOTOKEN);
    EXPECT_LT(std::strlen(lx().LeadingBlanks), sizeof lx().LeadingBlanks);
    // The refusal uses up the blanks but not the a behind them, which the next read returns as a
    // normal token.
    EXPECT_EQ(GetTokenColumn(obj_), static_cast<int32_t>(max_blanks + 1));
    EXPECT_EQ(GetSqlToken(obj_), IDENTIFIER);
    EXPECT_STREQ(lx().TokenText, "a");

    // A raw word only needs to know that blanks came before it.
    SetTokenInput(obj_, over.c_str());
    EXPECT_EQ(ReadRawWord(obj_), 1);
    EXPECT_STREQ(lx().TokenText, "a");
    EXPECT_NE(lx().LeadingBlanks[0], '\0');
}

TEST_F(LexerTest, NoInputReadsAsTheEnd)
{
    SetTokenInput(obj_, nullptr);
    EXPECT_EQ(GetSqlToken(obj_), ENDOFSTRING);
    // A null text stands at column 0 when it ends, whereas an empty one ends at column 1.
    EXPECT_EQ(GetTokenColumn(obj_), 0);
    EXPECT_EQ(ReadRawWord(obj_), 1);
}

namespace {

// A quoted text as the lexer reads it, one character at a time: the text
// (up to the token buffer's room), whether it overflowed, and the characters
// read, closing quote included.
struct QuotedReading {
    std::string text;
    // Too long a text does not stop the reading, because the position after the closing quote is
    // needed all the same.
    bool overflow = false;
    bool unterminated = false;
    // Also the column expected of the lexer, as the string starts the input.
    size_t consumed = 0;
};

// The input must begin with its quote, which is taken as the closing one too. Looking one
// character ahead stays within the string, since std::string gives a null character at its size
// and the loop stops there. For "a\"b" with its outer quotes it reads a, a quote and b, and
// returns 6 characters consumed.
QuotedReading ReadQuotedByHand(const std::string &input)
{
    QuotedReading r;
    const char quote = input[0];
    size_t i = 1;
    auto put = [&r](char c) {
        // Leaves one byte for the terminator, as the token buffer does. Once the text is full,
        // further characters are dropped and mark the overflow.
        if (r.text.size() + 1 < static_cast<size_t>(kTokenTextSize))
            r.text += c;
        else
            r.overflow = true;
    };
    for (;;) {
        const char c = input[i];
        if (c == '\0') {
            r.unterminated = true;
            break;
        }
        if (quote == '\'' && c == '\'') {
            // Two single quotes stand for one and the string goes on; a single one closes it.
            if (input[i + 1] == '\'') {
                put('\'');
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        // Only a backslash right before a double quote is special. Both are passed together, so
        // that quote cannot be taken for the closing one below.
        if (quote == '"' && c == '\\' && input[i + 1] == '"') {
            put('"');
            i += 2;
            continue;
        }
        if (quote == '"' && c == '"') {
            ++i;
            break;
        }
        // Other backslashes and the other kind of quote arrive here and are kept as they are.
        put(c);
        ++i;
    }
    r.consumed = i;
    return r;
}

}  // namespace

// Quoted texts whose runs, doubled quotes and escapes fall before, on and
// past the end of the token buffer read as a reading character by character
// does: the same text, refused exactly when it does not fit.
TEST_F(LexerTest, QuotedTextsReadAsCharacterByCharacter)
{
    const size_t room = kTokenTextSize - 1;
    // Each body is read within both kinds of quotes, so a''b gives one quote in the middle under
    // single quotes and two under double ones.
    std::vector<std::string> bodies = {"", "plain", "a''b", "''", "x\\y", "a\\\"b", "\\\"", "tail\\"};
    // These lengths put the edge of the buffer before, inside and after the pair that is added:
    // under single quotes a run of room - 1 with a doubled quote just fits, and a run of room does
    // not.
    for (size_t run : {room - 2, room - 1, room, room + 1}) {
        const std::string r(run, 'r');
        bodies.push_back(r);
        bodies.push_back(r + "''");
        bodies.push_back("''" + r);
        bodies.push_back(r + "\\\"z");
        bodies.push_back(r.substr(0, run / 2) + "''" + r.substr(run / 2));
        bodies.push_back(r.substr(0, run / 2) + "\\\"" + r.substr(run / 2));
        // Backslash and n are no escape in either kind of quotes and take two characters, so the
        // run of room - 2 fills the buffer exactly.
        bodies.push_back(r.substr(0, run / 2) + "\\n" + r.substr(run / 2));
    }
    for (const char quote : {'\'', '"'}) {
        for (const std::string &body : bodies) {
            const std::string input = std::string(1, quote) + body + std::string(1, quote) + " next";
            // An input can be as long as the token buffer, so the trace shows its first 40
            // characters and its size.
            SCOPED_TRACE(input.substr(0, 40) + " (" + std::to_string(input.size()) + ")");
            const QuotedReading expected = ReadQuotedByHand(input);
            // A body whose end escapes the closing quote is another test's.
            if (expected.unterminated)
                continue;
            SetTokenInput(obj_, input.c_str());
            const TOKENCODE code = GetPlainToken(obj_);
            EXPECT_EQ(code, expected.overflow ? NOTOKEN : STRING);
            EXPECT_EQ(std::string(lx().TokenText), expected.text);
            // Checked for refused strings as well: they too must be read up to and including the
            // closing quote.
            EXPECT_EQ(GetTokenColumn(obj_), static_cast<int32_t>(expected.consumed));
            if (!expected.overflow) {
                EXPECT_EQ(GetPlainToken(obj_), IDENTIFIER);
                EXPECT_STREQ(lx().TokenText, "next");
            }
        }
    }
}
