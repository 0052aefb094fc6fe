/*
 * Pins down the lexer's word tables, character classes and token sets. Expected codes are mostly
 * written as plain numbers, so a shifted name or a renumbered constant shows up as a mismatch.
 * Name lookups are plain functions of a word or a code, whereas keyword lookups and set tests work
 * on the statement object: the word is read from lx().TokenText and the code is left in, or read
 * from, lx().Token. The tests therefore set those fields before each call.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lexer_fixture.h"

namespace {

// Pairs a word with the code it must yield. The pointer is not owned; the tables here fill it with
// string literals.
struct WordCode {
    const char *word;
    int32_t code;
};

// The keyword tables as the dispatcher and the parsers rely on them.
const std::vector<WordCode> kStatementWords = {
    {"SELECT", 7}, {"LIST", 9}, {"CREATE", 10}, {"ALTER", 11}, {"DELETE", 54}, {"INSERT", 55},
    {"USE", 59}, {"SET", 60}, {"CLOSE", 69}, {"UNDELETE", 72}, {"REINDEX", 91}, {"ZAP", 93},
    {"PACK", 94}, {"UPDATE", 97}, {"DROP", 105}, {"RECOVER", 106}, {"MAKE", 107}, {"IN", 110},
    {"COMMIT", 126}, {"ROLLBACK", 127}, {"INCLUDE", 128}, {"LOGIN", 129}, {"LOGOUT", 130},
    {"REMOTE", 131}, {"CONNECT", 132}, {"DISCONNECT", 133}, {"GRANT", 134}, {"REVOKE", 135},
    {"EXPAND", 136}, {"LOCK", 137}, {"UNLOCK", 138}, {"ADD", 139}, {"change", 140}, {"DESCRIBE",
    141}, {"SHOW", 142}, {"UPLOAD", 150}, {"DOWNLOAD", 151}, {"EXPORT", 152}, {"IMPORT", 153},
    {"WRITESTORAGE", 154}, {"READSTORAGE", 155}, {"GET", 190}, {"DESC", 191}, {"OPEN", 193},
    {"HELP", 201}, {"SERVER", 203}, {"RUN", 204}, {"RECOGNIZE", 208}, {"VECTOR", 209},
    {"VINSERT", 210}, {"BIOMETRIC", 211}, {"BIOMETRIC_VERIFY", 212},
};
// A word that also stands in another of these lists has the same code there, such as SELECT with 7
// here and among the statement words. Keep them equal when changing one.
const std::vector<WordCode> kSqlWords = {
    {"AND", 3}, {"OR", 4}, {"WHERE", 6}, {"SELECT", 7}, {"FROM", 8}, {"CREATE", 10}, {"ALTER",
    11}, {"TABLE", 12}, {"MODIFY", 13}, {"VIEW", 14}, {"NOT", 18}, {"ON", 20}, {"AS", 21},
    {"TO", 26}, {"INDEX", 36}, {"DIV", 44}, {"MOD", 45}, {"_U_M_", 47}, {"DATE", 49}, {"TIME",
    50}, {"ALL", 57}, {"SET", 60}, {"BY", 66}, {"UNIQUE", 67}, {"ORDER", 77}, {"INTO", 78},
    {"GROUP", 79}, {"HAVING", 80}, {"ASCENDING", 81}, {"DECENDING", 82}, {"AVG", 83}, {"SUM",
    84}, {"MIN", 85}, {"MAX", 86}, {"COUNT", 87}, {"DISTINCT", 88}, {"LEN", 95}, {"WITHIN", 96},
    {"NULL", 101}, {"DROP", 105}, {"IN", 110}, {"DATABASE", 125}, {"LOCK", 137}, {"ADD", 139},
    {"USER", 143}, {"DEBUG", 144}, {"OFF", 145}, {"ROWID", 146}, {"SUPERUSER", 147},
    {"PRIVILEGE", 148}, {"TEAM", 149}, {"UPLOAD", 150}, {"DOWNLOAD", 151}, {"EXPORT", 152},
    {"IMPORT", 153}, {"WRITESTORAGE", 154}, {"READSTORAGE", 155}, {"BIOMETRIC", 211},
    {"BIOMETRIC_VERIFY", 212},
};
// Has FOR (5) where the SQL list has WHERE (6), so each lookup rejects the other's condition word.
const std::vector<WordCode> kListWords = {
    {"AND", 3}, {"OR", 4}, {"FOR", 5}, {"LIST", 9}, {"CREATE", 10}, {"TABLE", 12}, {"NOT", 18},
    {"CHARACTER", 19}, {"ON", 20}, {"AS", 21}, {"TO", 26}, {"INDEX", 36}, {"DIV", 44}, {"MOD",
    45}, {"_U_M_", 47}, {"DATE", 49}, {"TIME", 50}, {"DELETED", 52}, {"BOTH", 53}, {"DELETE",
    54}, {"INSERT", 55}, {"ALL", 57}, {"BUFFER", 58}, {"USE", 59}, {"SET", 60}, {"TOP", 61},
    {"NEXT", 62}, {"PREV", 63}, {"BOT", 64}, {"SORT", 65}, {"BY", 66}, {"UNIQUE", 67},
    {"CLOSEALL", 68}, {"CLOSE", 69}, {"REMOVE", 70}, {"REPLACE", 71}, {"UNDELETE", 72},
    {"DRIVE", 73}, {"ERROR", 74}, {"RESET", 75}, {"SKIP", 76}, {"AVG", 83}, {"SUM", 84}, {"MIN",
    85}, {"MAX", 86}, {"COUNT", 87}, {"DISTINCT", 88}, {"WITH", 89}, {"GOTO", 90}, {"REINDEX",
    91}, {"ZAP", 93}, {"PACK", 94}, {"LEN", 95}, {"WITHIN", 96}, {"UPDATE", 97}, {"NULL", 101},
    {"DROP", 105}, {"RECOVER", 106}, {"MAKE", 107}, {"IN", 110},
};
// The first six words also stand in the SQL and list tables under the same codes; DATETOCHAR and
// CHARTODATE are found only here.
const std::vector<WordCode> kFunctionWords = {
    {"AVG", 83}, {"SUM", 84}, {"MIN", 85}, {"MAX", 86}, {"COUNT", 87}, {"LEN", 95},
    {"DATETOCHAR", 103}, {"CHARTODATE", 104},
};

// Folds A to Z by hand, so the result does not depend on the locale; digits and underscores pass
// through, as in "_U_M_" to "_u_m_".
std::string Lower(const char *s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Counts entries up to the closing empty string. The table must end with "" and not with a null
// pointer, since the first character of each entry is read.
size_t TableLength(const char *const *table)
{
    size_t n = 0;
    while (table[n][0] != '\0')
        ++n;
    return n;
}

}  // namespace

TEST(TokenNames, CodesStandAtTheirNames)
{
    // One entry past the last name is the empty string that ends the table; below it no name may
    // be empty, or a walk that stops at "" would end early.
    EXPECT_STREQ(TokenNames[kTokenNameCount], "");
    for (int32_t i = 0; i < kTokenNameCount; ++i)
        EXPECT_STRNE(TokenNames[i], "") << i;
    // The rows include places where constant and name differ (NULL_ is "NULL") and where one name
    // stands at two codes (CLOSE and CLOSE2). Codes 156 to 187 span 32 places, room for exactly
    // two runs of sixteen, so checking both ends catches a name lost or added in between.
    const std::vector<WordCode> spots = {
        {"NOTOKEN", NOTOKEN}, {"ENDOFSTRING", 27}, {"_U_M_", 47}, {"CLOSE", 69},
        {"NULL", NULL_}, {"USERFUNC", 102}, {"change", 140}, {"PARTIALEQUAL_0", 156},
        {"NOT_PARTIALEQUAL_15", 187}, {"GET", 190}, {"CLOSE", CLOSE2}, {"help", 201},
        {"GET", GET2}, {"NUMBER_STRING", 205}, {"BIOMETRIC_VERIFY", 212},
    };
    for (const WordCode &s : spots)
        EXPECT_STREQ(TokenNames[s.code], s.word) << s.code;
    // A code just outside the range on either side yields an empty name instead of an index out of
    // bounds.
    EXPECT_STREQ(TokenName(-1), "");
    EXPECT_STREQ(TokenName(kTokenNameCount), "");
    EXPECT_STREQ(TokenName(MATCH), "MATCH");
}

// "CLOSE" and "GET" each name two codes, and the lookup must settle on the lower one, so "close"
// gives 69 and not CLOSE2. An unknown, empty or null word gives -1.
TEST(TokenNames, FirstCodeOfATwiceNamedWordWins)
{
    EXPECT_EQ(TokenCodeOfName("close"), CLOSE);
    EXPECT_EQ(TokenCodeOfName("Get"), GET);
    EXPECT_EQ(TokenCodeOfName("HELP"), help);
    EXPECT_EQ(TokenCodeOfName("CHANGE"), change);
    EXPECT_EQ(TokenCodeOfName("nosuchword"), -1);
    EXPECT_EQ(TokenCodeOfName(""), -1);
    EXPECT_EQ(TokenCodeOfName(nullptr), -1);
}

// Every token name, in each case and in a mixed one, and words that differ
// from one by a letter, a missing or an added character, get the code a
// case-blind walk over the names in code order finds first (-1 for none).
TEST(TokenNames, LookUpAgreesWithAWalkOverEveryName)
{
    // The slow reference the real lookup is held to. Going upward from 0 makes the lowest code win
    // for a repeated name, and the length check keeps a mere prefix from matching.
    auto walk = [](const std::string &word) {
        for (int32_t code = 0; code < kTokenNameCount; ++code)
            if (word.size() == std::strlen(TokenNames[code]) && QRV_StrICmp(word.c_str(), TokenNames[code]) == 0)
                return code;
        return -1;
    };
    std::vector<std::string> words = {"", "x", "selectx", "selec", "wher", "_", "a_b", std::string(60, 'a')};
    for (int32_t code = 0; code < kTokenNameCount; ++code) {
        std::string name = TokenNames[code];
        std::string mixed = name;
        // Lowers every second character from the first, so "SELECT" becomes "sElEcT". The cast to
        // unsigned char matters because tolower is undefined for negative values other than EOF.
        for (size_t i = 0; i < mixed.size(); i += 2)
            mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
        // "SELECT" also yields "SELECTs", "ELECT", "qSELECT" and, with its last letter swapped,
        // "SELECZ". A word made this way can be a real one, as VINSERT without its V is INSERT, so
        // the expected code comes from the walk and is not assumed to be -1.
        words.insert(words.end(), {name, Lower(name.c_str()), mixed, name + "s", name.substr(1), "q" + name});
        if (!name.empty())
            words.push_back(name.substr(0, name.size() - 1) + (name.back() == 'Z' ? 'Y' : 'Z'));
    }
    for (const std::string &word : words)
        EXPECT_EQ(TokenCodeOfName(word.c_str()), walk(word)) << "'" << word << "'";
}

TEST_F(LexerTest, EveryKeywordOfEveryTableGetsItsCodeInAnyCase)
{
    struct Table {
        const char *name;
        int (*lookup)(VELQUOR_OBJECT *);
        const char *const *words;
        const std::vector<WordCode> *expected;
    };
    const Table tables[] = {
        {"StatementKeywords", LookupStatementKeyword, StatementKeywords, &kStatementWords},
        {"SqlKeywords", LookupSqlKeyword, SqlKeywords, &kSqlWords},
        {"ListKeywords", LookupListKeyword, ListKeywords, &kListWords},
        {"BuiltinFunctionNames", LookupBuiltinFunction, BuiltinFunctionNames, &kFunctionWords},
    };
    for (const Table &t : tables) {
        // The loop below only proves that the expected words are present; comparing lengths also
        // catches a word added to the table but not to the list here.
        EXPECT_EQ(TableLength(t.words), t.expected->size()) << t.name;
        for (const WordCode &w : *t.expected) {
            for (const std::string &spelling : {std::string(w.word), Lower(w.word)}) {
                CopyText(lx().TokenText, sizeof lx().TokenText, spelling.c_str());
                // Reset before each lookup, so a code left by the previous spelling cannot pass
                // for a fresh result.
                lx().Token = NOTOKEN;
                EXPECT_EQ(t.lookup(obj_), 1) << t.name << " " << spelling;
                EXPECT_EQ(lx().Token, w.code) << t.name << " " << spelling;
                EXPECT_EQ(std::string(lx().TokenText), spelling);  // the case typed stays
            }
        }
    }
}

TEST_F(LexerTest, AWordOutsideATableLeavesTheTokenAlone)
{
    // Most of these words are valid elsewhere: CLOSE is a statement and list word but no SQL word,
    // and WHERE is an SQL word but starts no statement. "SELECTX" checks that a keyword with a
    // letter added is not taken for the keyword.
    const struct {
        int (*lookup)(VELQUOR_OBJECT *);
        const char *word;
    } misses[] = {
        {LookupSqlKeyword, "LIKE"},        {LookupStatementKeyword, "WHERE"},
        {LookupSqlKeyword, "CLOSE"},       {LookupListKeyword, "GET"},
        {LookupStatementKeyword, "SELECTX"}, {LookupBuiltinFunction, "MATCH"},
        {LookupSqlKeyword, ""},
    };
    for (const auto &m : misses) {
        CopyText(lx().TokenText, sizeof lx().TokenText, m.word);
        // STRING serves as a marker: a miss must return 0 and leave it in place, so the caller
        // keeps the token it had.
        lx().Token = STRING;
        EXPECT_EQ(m.lookup(obj_), 0) << m.word;
        EXPECT_EQ(lx().Token, STRING) << m.word;
    }
}

TEST(CharClass, ClassesOfEveryByte)
{
    EXPECT_NE(InitCharClass(), 0);
    // A repeated call must succeed as well and leave the same classes behind.
    EXPECT_NE(InitCharClass(), 0);
    // Bytes above 127 fall through to class 0, so accented letters in any single-byte code page do
    // not count as letters.
    for (int b = 0; b < 256; ++b) {
        int expected = 0;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            expected = 1;
        else if (b >= '0' && b <= '9')
            expected = 2;
        else if (b == 127)
            expected = 3;
        else if (b == '_')
            expected = 4;
        else if (b == '$')
            expected = 5;
        EXPECT_EQ(CharClass[b], expected) << b;
    }
}

TEST_F(LexerTest, TokenSets)
{
    // Stores the code as the current token first, because IsTokenInSet takes the token from the
    // object and not as an argument.
    auto in = [this](TOKENCODE code, const TOKENCODE *set) {
        lx().Token = code;
        return IsTokenInSet(obj_, set);
    };
    EXPECT_EQ(in(SEMICOLON, EndOfStatementSet), 1);
    // The semicolon must be the sole member; even ENDOFSTRING is not in this set.
    for (int32_t c = 0; c < kTokenNameCount; ++c) {
        if (c != SEMICOLON) {
            EXPECT_EQ(in(static_cast<TOKENCODE>(c), EndOfStatementSet), 0) << c;
        }
    }
    // A null set behaves as an empty one.
    EXPECT_EQ(in(SEMICOLON, nullptr), 0);
    EXPECT_EQ(in(NOTOKEN, ConditionOperatorSet), 0);  // 0 only ends a set

    // Adds up the 0 or 1 returned for each code, which counts distinct members: a code listed
    // twice in the set still adds one. Adding or removing a condition operator means changing the
    // 55.
    int members = 0;
    for (int32_t c = 0; c < kTokenNameCount; ++c)
        members += in(static_cast<TOKENCODE>(c), ConditionOperatorSet);
    EXPECT_EQ(members, 55);
    EXPECT_EQ(in(PARTIALEQUAL_15, ConditionOperatorSet), 1);
    EXPECT_EQ(in(NOT_PARTIALEQUAL_0, ConditionOperatorSet), 1);
    EXPECT_EQ(in(MATCH, ConditionOperatorSet), 1);
    EXPECT_EQ(in(ENDOFSTRING, ForOrEndSet), 1);
    EXPECT_EQ(in(ERROR, SetOptionSet), 1);
    EXPECT_EQ(in(NULL_, InsertValueStartSet), 1);
    EXPECT_EQ(in(IDENTIFIER_DOT_IDENTIFIER_DOT_STAR, SelectItemStartSet), 1);
    EXPECT_EQ(in(IDENTIFIER_DOT_STAR, OperandStartSet), 0);
}
