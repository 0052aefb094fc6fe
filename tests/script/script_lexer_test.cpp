// The DROX lexer: token codes and texts for the forms the scanner must tell
// apart, reserved words, comments and look-ahead.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/platform/text.h"
#include "script_test_support.h"

namespace {

using Tokens = std::vector<std::pair<int32_t, std::string>>;

// Scans one line (no further lines follow) into codes and texts, up to the
// end of the line or of the source.
Tokens Scan(const std::string &line)
{
    // Each line gets a fresh context, so no token, counter or comment state of an earlier line can
    // colour the next result.
    ScriptContext *ctx = NewScriptContext();
    LEX_InitCharClasses(ctx);
    CopyText(ctx->LineBuffer, sizeof ctx->LineBuffer, line.c_str());
    ctx->Scan = ctx->LineBuffer;
    ctx->SourceKind = 0;  // no file: the next line read is the end mark
    Tokens out;
    // A scanner that stops advancing would yield the same token for ever. The bound of 100 ends
    // that, and it is far above the 19 tokens of the longest line in the table.
    for (int guard = 0; guard < 100; ++guard) {
        LEX_GetToken(ctx);
        // The end codes are not recorded, so an expected list stops at the last real token.
        // TK_NOTOKEN is no end: it is recorded and the scan goes on, as the three entries for
        // "ab\xC3z" show.
        if (ctx->Token == TK_ENDOFSTRING || ctx->Token == TK_END_OF_FILE)
            break;
        // The text is copied into a string here because the context that holds it is freed before
        // the result is returned.
        out.emplace_back(ctx->Token, ctx->TokenText);
    }
    FreeScriptContext(ctx);
    return out;
}

TEST(ScriptLexer, TokenTable)
{
    struct Case {
        const char *line;
        Tokens expected;
    };
    // The longest operator from the left wins, so "x-->y" is "--" and ">", not "-" and "->". A
    // lower-case x after a digit makes a hex number ("7x10"), while "0X1F" splits into "0" and
    // "X1F". A string's text comes without its quotes and with its escapes unresolved: the
    // backslash and the t stay two characters. TK_DIV stands for "%", and "/" is TK_SLASH.
    const Case cases[] = {
        {"a%=b", {{TK_IDENTIFIER, "a"}, {TK_DIV_EQ, "%="}, {TK_IDENTIFIER, "b"}}},
        {"a%b", {{TK_IDENTIFIER, "a"}, {TK_DIV, "%"}, {TK_IDENTIFIER, "b"}}},
        {"x->y", {{TK_IDENTIFIER, "x"}, {TK_POINTER, "->"}, {TK_IDENTIFIER, "y"}}},
        {"x-->y", {{TK_IDENTIFIER, "x"}, {TK_MINUS_MINUS, "--"}, {TK_GT, ">"}, {TK_IDENTIFIER, "y"}}},
        {".5", {{TK_REAL_NUMBER, ".5"}}},
        {"1.", {{TK_NUMBER, "1"}, {TK_DOT, "."}}},
        {"3.25", {{TK_REAL_NUMBER, "3.25"}}},
        {"0x1F", {{TK_HEXNUMBER, "0x1F"}}},
        {"0x", {{TK_NOTOKEN, "0x"}}},
        {"7x10", {{TK_HEXNUMBER, "7x10"}}},
        {"0X1F", {{TK_NUMBER, "0"}, {TK_IDENTIFIER, "X1F"}}},
        {"1e5", {{TK_NUMBER, "1"}, {TK_IDENTIFIER, "e5"}}},
        {"\"abc", {{TK_NOTOKEN, "abc"}}},
        {"\"a\\tb\" c", {{TK_STRING, "a\\tb"}, {TK_IDENTIFIER, "c"}}},
        {"INT16 Int16 int16 AND this inline return _x1",
         {{TK_INT16, "INT16"},
          {TK_IDENTIFIER, "Int16"},
          {TK_IDENTIFIER, "int16"},
          {TK_IDENTIFIER, "AND"},
          {TK_this, "this"},
          {TK_inline, "inline"},
          {TK_return, "return"},
          {TK_IDENTIFIER, "_x1"}}},
        {"ab\xC3z", {{TK_IDENTIFIER, "ab"}, {TK_NOTOKEN, "\xC3"}, {TK_IDENTIFIER, "z"}}},
        {"<<= >>= << >> <= >= < > == = != !",
         {{TK_LEFTSHIFT_EQ, "<<="}, {TK_RIGHTSHIFT_EQ, ">>="}, {TK_LEFTSHIFT, "<<"}, {TK_RIGHTSHIFT, ">>"},
          {TK_LE, "<="}, {TK_GE, ">="}, {TK_LT, "<"}, {TK_GT, ">"}, {TK_EQ, "=="}, {TK_ASSIGN, "="},
          {TK_NE, "!="}, {TK_NOT, "!"}}},
        {"&& & &= || | |= ^ ^= ~ ++ += + -- -= - *= * /= /",
         {{TK_AND, "&&"}, {TK_BITAND, "&"}, {TK_BITAND_EQ, "&="}, {TK_OR, "||"}, {TK_BITOR, "|"},
          {TK_BITOR_EQ, "|="}, {TK_HAT, "^"}, {TK_HAT_EQ, "^="}, {TK_TILDA, "~"}, {TK_PLUS_PLUS, "++"},
          {TK_PLUS_EQ, "+="}, {TK_PLUS, "+"}, {TK_MINUS_MINUS, "--"}, {TK_MINUS_EQ, "-="}, {TK_MINUS, "-"},
          {TK_STAR_EQ, "*="}, {TK_STAR, "*"}, {TK_SLASH_EQ, "/="}, {TK_SLASH, "/"}}},
        {"?:;,[](){}#$'\\ @",
         {{TK_QUESTION_MARK, "?"}, {TK_COLON, ":"}, {TK_SEMICOLON, ";"}, {TK_COMMA, ","},
          {TK_LBRACKET, "["}, {TK_RBRACKET, "]"}, {TK_LPAREN, "("}, {TK_RPAREN, ")"},
          {TK_LSECONDBRACKET, "{"}, {TK_RSECONDBRACKET, "}"}, {TK_POUND, "#"}, {TK_dollar, "$"},
          {TK_SINGLEQUOTE, "'"}, {TK_BACKSLASH, "\\"}, {TK_NOTOKEN, "@"}}},
        {"a /* c */ b // d", {{TK_IDENTIFIER, "a"}, {TK_IDENTIFIER, "b"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Scan(c.line), c.expected) << "line: " << c.line;
}

TEST(ScriptLexer, TokenNamesAndReservedWords)
{
    EXPECT_STREQ(ScriptTokenName(TK_PREPROCESS_define), "PREPROCESS_define");
    EXPECT_STREQ(ScriptTokenName(TK_DOLLAR_IDENTIFIER), "DOLLAR_IDENTIFIER");
    // 150 is the last code with a name. Codes on either side of the range give an empty string,
    // not a null pointer, so a caller can print the result unchecked.
    EXPECT_STREQ(ScriptTokenName(150), "inline");
    EXPECT_STREQ(ScriptTokenName(151), "");
    EXPECT_STREQ(ScriptTokenName(-1), "");
    // Directive names and the parsers' own codes are no reserved words.
    EXPECT_EQ(ReservedWordCode("UCHAR"), TK_UCHAR);
    EXPECT_EQ(ReservedWordCode("subroutine"), TK_subroutine);
    // The two lookups are not inverses: the code TK_PREPROCESS_define has this very name, but
    // looking the name up gives TK_NOTOKEN.
    EXPECT_EQ(ReservedWordCode("PREPROCESS_define"), TK_NOTOKEN);
    EXPECT_EQ(ReservedWordCode("IDENTIFIER"), TK_NOTOKEN);
    EXPECT_EQ(ReservedWordCode("dollar"), TK_NOTOKEN);
    EXPECT_EQ(LEX_IsReservedWord("virtual"), 1);
    EXPECT_EQ(LEX_IsReservedWord("Virtual"), 0);
}

// A suite of its own, because gtest does not allow TEST and TEST_F to share one suite name and
// ScriptLexer is already used with TEST.
class ScriptLexerSource : public ScriptCompileTest {};

// Tokens across lines of the source store: comments spanning lines, line
// numbers, and a look-ahead that reads past a line end and steps back.
TEST_F(ScriptLexerSource, LinesCommentsAndLookAhead)
{
    home_.write("t.drx", "alpha /* one\ntwo */ beta\n\n// gamma\ndelta");
    path_ = home_.sub("t.drx");
    ctx_ = NewScriptContext();
    int32_t module = LoadSourceFile(ctx_, path_.c_str());
    ASSERT_GE(module, 0);
    ctx_->CurrentModule = GetSourceModule(ctx_, module);
    // The context is set up by hand so that the test, not a parser, draws the tokens one at a
    // time.
    ctx_->CurrentLine = ctx_->CurrentModule->FirstLine;
    // Counting starts at 1 for the first stored line; the expected numbers 2 and 5 below depend on
    // it.
    ctx_->LineNumber = 1;
    ctx_->StoreLineCounter = 1;
    // With 1 the scanner goes on to the next stored line at a line's end, where the 0 in Scan
    // makes it stop.
    ctx_->SourceKind = 1;
    LEX_InitCharClasses(ctx_);
    ASSERT_EQ(SYM_AllocatePools(ctx_), 1);
    // Tokens are read from LineBuffer, not from the stored line, so the first line has to be
    // copied in before the first call. The scanner fetches the later ones itself.
    CopyText(ctx_->LineBuffer, sizeof ctx_->LineBuffer, ctx_->CurrentLine->Text);
    ctx_->Scan = ctx_->LineBuffer;

    LEX_NextToken(ctx_);
    EXPECT_STREQ(ctx_->TokenText, "alpha");
    LexPosition at;
    LEX_SavePosition(ctx_, &at);
    LEX_NextToken(ctx_);
    EXPECT_STREQ(ctx_->TokenText, "beta");
    EXPECT_EQ(ctx_->LineNumber, 2);
    LEX_NextToken(ctx_);
    EXPECT_STREQ(ctx_->TokenText, "delta");
    EXPECT_EQ(ctx_->LineNumber, 5);

    // Back to the first line: the same tokens follow again.
    EXPECT_EQ(LEX_RestorePosition(ctx_, &at), 1);
    EXPECT_EQ(ctx_->Token, TK_IDENTIFIER);
    LEX_NextToken(ctx_);
    EXPECT_STREQ(ctx_->TokenText, "beta");
    LEX_NextToken(ctx_);
    // The call before this one yields "delta"; this one finds no further line and gives the end
    // mark.
    LEX_NextToken(ctx_);
    EXPECT_EQ(ctx_->Token, TK_END_OF_FILE);
    EXPECT_EQ(ctx_->ErrorCount, 0);
}

} // namespace
