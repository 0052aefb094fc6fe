// The readers of qualified names look at the token after a name or a quoted
// text only when it may be a dot or may leave something behind. Each text
// here is read with that shortcut and with the full look-ahead: every token,
// its parts, the lexer's position, the messages and the compiled links must
// come out the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "select_fixture.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/select_token.h"
#include "sql/where_compiler.h"

namespace {

const char *const kTexts[] = {
    // qualified names, with and without blanks around the dot
    "t.f = 1;", "d.t.f = x;", "d.'t'.f > 2;", "'t'.f < 3;", "t.* , t.rowid;", "t . f = 1;", "t. f = 1;",
    "t .f = 1;", "a.b.5;", "a .. b;", "x WITHIN (1..10);", "x WITHIN (1 .. 10);", "'a'..'b';",
    // names next to operators and blanks
    "salary = salary + 1;", "salary=salary+1;", "x<>y;", "x!=y;", "x<=y AND y>=z;", "a*b/c-d%e;", "x\t=\t1;",
    "a,b;", "(a);", "a;", "a", "x ->y;", "x&&y||z;", "x == 'q';", "x @h = 1;", "x@h = 1;",
    // quoted names and texts
    "name = 'customer 0000001';", "\"quoted\" = x;", "'' = x;", "'it''s' = x;", "'abc' . x;", "'t'x;",
    "'open = x;", "x 'open;", "x \"open;", "'t'.'u';",
    // keywords as names and as prefixes of names
    "select select.x;", "selection = 1;", "isx = 1;", "x is null;", "x IS NOT NULL;", "x is not 5;",
    "notable = 1;", "x not in (1);", "inx = 1;", "x in (1, 2);", "andy AND orla OR nota;", "rowid = 5;",
    "t.rowid = 5;", "nullx = null;", "x between 1 and 10;", "x like 'a%';", "a div b mod c = 1;",
    // names before a word, a function word or '('
    "x y;", "x f(1);", "x LEN(y);", "x len (y);", "len(x) = 1;", "f(x) = 1;", "sum(x);", "count (*);",
    "x select;", "MATCH('a') IN (d);",
    // partial compares after a name
    "x =[3] y;", "x=[3]y !=[4] z;", "x !=[2] 'a';", "x =[] y;", "x ![3];",
    // errors
    "x = ;", "x + 'abc' = 1;", "(x = 1;", "x BETWEEN 1, 10;", "t.f @h = 1;", "t.f@ h = 1;",
    "LEN(name = 1;", "x                                                                                                                                                                                                                                                                                          = 1;",
    "x = 'unterminated", "x.", "x .", "'q'.", "d.t.", "d.t.'u';",
};

struct Read {
    std::vector<std::string> steps;  // each token with everything the lexer left
    std::vector<std::string> messages;
    bool operator==(const Read &) const = default;
};

class LookAheadTest : public SelectItemTest {
protected:
    void TearDown() override
    {
        SetAlwaysLookAhead(false);
        SelectItemTest::TearDown();
    }

    std::string State()
    {
        const LEXLOCALS &lx = obj->locals;
        return std::string(TokenName(lx.Token)) + ":" + lx.TokenText + "|" + lx.LeadingBlanks + "|" +
               lx.NamePart1 + "|" + lx.NamePart2 + "|" + lx.NamePart3 + "|" + lx.FuncName + "|" +
               std::to_string(GetTokenColumn(obj)) + "|" + std::to_string(static_cast<int>(lx.CurChar)) + "|" +
               std::to_string(lx.PartialEqualCount) + "," + std::to_string(lx.NotPartialEqualCount);
    }

    // What the last text left in the parts a reader fills only at times.
    void ClearParts()
    {
        LEXLOCALS &lx = obj->locals;
        lx.NamePart1[0] = lx.NamePart2[0] = lx.NamePart3[0] = lx.FuncName[0] = '\0';
    }

    Read Tokens(const char *text, TOKENCODE (*reader)(VELQUOR_OBJECT *))
    {
        CapturedMessages().clear();
        SetTokenInput(obj, text);
        ResetPartialEqualSlots(obj);
        ClearParts();
        Read r;
        for (int i = 0; i < 40; ++i) {
            TOKENCODE t = reader(obj);
            r.steps.push_back(State());
            if (t == ENDOFSTRING)
                break;
        }
        r.messages = CapturedMessages();
        return r;
    }

    // The WHERE compile of the text and the UPDATE-value compile, as text.
    std::vector<std::string> Compiles(const char *text)
    {
        ClearParts();
        Compiled w = Compile(text);
        std::vector<std::string> out{std::to_string(w.ok) + "|" + w.text + "|" + std::to_string(w.column) + "|" +
                                     State()};
        out.insert(out.end(), CapturedMessages().begin(), CapturedMessages().end());
        Release(w.link);
        for (bool update : {false, true}) {
            ClearParts();
            CompiledItem s = CompileItem(text, update);
            out.push_back(std::to_string(s.ok) + "|" + s.text + "|" + TokenName(s.next) + ":" + s.nextText + "|" +
                          State());
            out.insert(out.end(), CapturedMessages().begin(), CapturedMessages().end());
        }
        return out;
    }
};

TEST_F(LookAheadTest, TokensAreTheSameWithAndWithoutTheShortcut)
{
    for (const char *text : kTexts) {
        SCOPED_TRACE(text);
        for (TOKENCODE (*reader)(VELQUOR_OBJECT *) : {GetSelectItemToken, GetWhereToken}) {
            SetAlwaysLookAhead(true);
            Read full = Tokens(text, reader);
            SetAlwaysLookAhead(false);
            Read shortcut = Tokens(text, reader);
            EXPECT_EQ(shortcut.steps, full.steps);
            EXPECT_EQ(shortcut.messages, full.messages);
        }
    }
}

TEST_F(LookAheadTest, CompiledConditionsAndValuesAreTheSame)
{
    for (const char *text : kTexts) {
        SCOPED_TRACE(text);
        SetAlwaysLookAhead(true);
        std::vector<std::string> full = Compiles(text);
        SetAlwaysLookAhead(false);
        EXPECT_EQ(Compiles(text), full);
    }
}

}  // namespace
