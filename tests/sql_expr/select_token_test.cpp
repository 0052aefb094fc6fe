/*
 * Two token readers are run over short texts, and what they return is compared as readable
 * strings. Tokens feeds a text to the lexer, calls the reader it was given until the text ends or
 * a NOTOKEN comes back, and writes each token as its code name and text. The select-list reader
 * and the condition reader share this loop, so the two tables show where they treat the same words
 * differently: a select list keeps "select" as a name, a condition turns it into SELECT.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../store/store_fixture.h"
#include "sql/lexer.h"
#include "sql/select_token.h"
#include "sql/where_compiler.h"

namespace {

// StoreTest supplies the object whose locals carry the current token, its text and its name parts
// from one reader call to the next.
class SelectTokenTest : public StoreTest {
protected:
    // The tokens of a text as "CODE:text" (with the name parts of compound
    // tokens) until the end or NOTOKEN.
    std::vector<std::string> Tokens(const std::string &text, TOKENCODE (*reader)(VELQUOR_OBJECT *))
    {
        // The copy is kept in the fixture because the lexer reads the text in place, so the buffer
        // has to stay valid while the object points at it.
        text_ = text;
        SetTokenInput(obj, text_.c_str());
        // Numbering of "=[n]" tokens starts again for this text, which is why the first one in a
        // row is PARTIALEQUAL_0 and the second PARTIALEQUAL_1.
        ResetPartialEqualSlots(obj);
        std::vector<std::string> out;
        // The limit ends the loop even if a reader never reports the end; the longest row here has
        // 15 tokens.
        for (int i = 0; i < 20; ++i) {
            // Name parts are emptied before each read so that a part the token does not set shows
            // as empty. "'t'.*" must give "[t|]" even right after "'t'.x" has filled the second
            // part.
            obj->locals.NamePart1[0] = obj->locals.NamePart2[0] = obj->locals.NamePart3[0] = '\0';
            TOKENCODE t = reader(obj);
            if (t == ENDOFSTRING)
                break;
            std::string item = std::string(TokenName(t)) + ":" + obj->locals.TokenText;
            if (t != DOT &&
                std::string(TokenName(t)).find("DOT") != std::string::npos) {
                item += std::string("[") + obj->locals.NamePart1 + "|" + obj->locals.NamePart2;
                // The search starts at 15 to step over the first DOT, which sits at 11 in
                // IDENTIFIER_DOT_IDENTIFIER. In IDENTIFIER_DOT_STRING_DOT_STAR the second one is
                // at 22, so the third name part is added.
                if (std::string(TokenName(t)).find("DOT", 15) != std::string::npos)
                    item += std::string("|") + obj->locals.NamePart3;
                item += "]";
            }
            out.push_back(item);
            if (t == NOTOKEN)
                break;
        }
        return out;
    }

private:
    std::string text_;
};

using Tokens_ = std::vector<std::string>;

// Aggregate words take the following parenthesis with them, even across a blank: "Count (*)" has
// no LPAREN, while "foo(x)" keeps its own.
TEST_F(SelectTokenTest, CompoundNamesAndFunctionWords)
{
    const struct {
        const char *text;
        Tokens_ tokens;
    } cases[] = {
        {"t.name", {"IDENTIFIER_DOT_IDENTIFIER:name[t|name]"}},
        {"t.*, t.rowid", {"IDENTIFIER_DOT_STAR:*[t|]", "COMMA:,", "IDENTIFIER_DOT_RECORDNUMBER:rowid[t|rowid]"}},
        {"'t'.x 't'.* 't'.ROWID",
         {"STRING_DOT_IDENTIFIER:x[t|x]", "STRING_DOT_STAR:*[t|]", "STRING_DOT_RECORDNUMBER:ROWID[t|ROWID]"}},
        {"'t' x", {"STRING:t", "IDENTIFIER:x"}},
        {"d.t.f d.t.* d.t.rowid",
         {"IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER:f[d|t|f]", "IDENTIFIER_DOT_IDENTIFIER_DOT_STAR:*[d|t|]",
          "IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER:rowid[d|t|rowid]"}},
        {"d.'t'.f d.'t'.*",
         {"IDENTIFIER_DOT_STRING_DOT_IDENTIFIER:f[d|t|f]", "IDENTIFIER_DOT_STRING_DOT_STAR:*[d|t|]"}},
        {"a.b.5", {"IDENTIFIER_DOT_IDENTIFIER:b[a|b]", "NUMBER:.5"}},  // the lexer reads .5 as a number
        {"Rowid ROWID null NULL", {"RECNO:Rowid", "RECNO:ROWID", "NULL:null", "NULL:NULL"}},
        {"sum(x) Count (*)", {"SUM:sum", "IDENTIFIER:x", "RPAREN:)", "COUNT:Count", "STAR:*", "RPAREN:)"}},
        {"foo(x)", {"IDENTIFIER:foo", "LPAREN:(", "IDENTIFIER:x", "RPAREN:)"}},
        {"select from", {"IDENTIFIER:select", "IDENTIFIER:from"}},
        {"a .. b", {"IDENTIFIER:a", "DOT:.", "DOT:.", "IDENTIFIER:b"}},
        {"t . name", {"NOTOKEN:."}},
        {"t. name", {"NOTOKEN:name"}},
        {"x =[3] y =[4] z", {"IDENTIFIER:x", "PARTIALEQUAL_0:=[3]", "IDENTIFIER:y", "PARTIALEQUAL_1:=[4]", "IDENTIFIER:z"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tokens(c.text, GetSelectItemToken), c.tokens);
    }
    CapturedMessages().clear();
    Tokens("t . name", GetSelectItemToken);
    EXPECT_TRUE(Saw("Misplaced '.'"));
}

// A folded phrase carries the text of its last word, so "IS NOT NULL" is NOTNULL with text "NULL".
// Without NULL at the end the words stay apart: "is not 5" gives EQ, NOT and NUMBER.
TEST_F(SelectTokenTest, WhereTokensFoldKeywordPhrases)
{
    const struct {
        const char *text;
        Tokens_ tokens;
    } cases[] = {
        {"x is null", {"IDENTIFIER:x", "EQ:is", "NULL:null"}},
        {"x IS NOT NULL", {"IDENTIFIER:x", "NOTNULL:NULL"}},
        {"x is not 5", {"IDENTIFIER:x", "EQ:is", "NOT:not", "NUMBER:5"}},
        {"x not in (1) not like not between y not within(", {"IDENTIFIER:x", "NOTIN:in", "LPAREN:(", "NUMBER:1",
                                                           "RPAREN:)", "NOTLIKE:like", "NOTBETWEEN:between",
                                                           "IDENTIFIER:y", "NOTWITHIN:within", "LPAREN:("}},
        {"a AND b or c = ''", {"IDENTIFIER:a", "AND:AND", "IDENTIFIER:b", "OR:or", "IDENTIFIER:c", "EQ:=", "NULL:"}},
        {"len(x) Match(y) all(z) f(q)", {"LEN:len", "IDENTIFIER:x", "RPAREN:)", "MATCH:Match", "LPAREN:(",
                                         "IDENTIFIER:y", "RPAREN:)", "ALL:all", "LPAREN:(", "IDENTIFIER:z",
                                         "RPAREN:)", "USERFUNC:f", "LPAREN:(", "IDENTIFIER:q", "RPAREN:)"}},
        {"select select.x", {"SELECT:select", "IDENTIFIER_DOT_IDENTIFIER:x[select|x]"}},
        {"rowid t.rowid 'q'.f", {"RECNO:rowid", "IDENTIFIER_DOT_RECORDNUMBER:rowid[t|rowid]",
                                 "STRING_DOT_IDENTIFIER:f[q|f]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tokens(c.text, GetWhereToken), c.tokens);
    }
}

}  // namespace
