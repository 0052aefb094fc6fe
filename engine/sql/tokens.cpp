/*
 * Translates between token codes and their names and tells whether a word belongs to a keyword
 * table. TokenNames is the source: at compile time its names are folded to lower case, stripped of
 * duplicates, sorted and hashed, and each keyword table becomes an array of flags indexed by code.
 * At run time a word is folded once, hashed to its code and tested against the flags; the Lookup
 * functions take it from the object's TokenText and set Token on success. The static assertions
 * stop the build when names, codes and tables disagree. Token sets, ended by NOTOKEN, are searched
 * by IsTokenInSet.
 */
#include "sql/tokens.h"

#include <cstddef>
#include <cstdint>

#include "core/platform/text.h"
#include "core/statement.h"

namespace {

// Folds only A to Z, without the locale, so the result is the same at compile time and at run
// time; other bytes pass unchanged.
constexpr char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameWord(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (FoldCase(*a) != FoldCase(*b))
            return false;
    // The loop ends when either word does, so this is true only if both ended together: "CLOSE"
    // against "CLOSEALL" compares a terminator with 'A' and fails.
    return *a == *b;
}

// Case counts here, unlike in SameWord, because this checks enumerator spellings and "change" and
// "help" are written in lower case.
constexpr bool SameText(const char *a, const char *b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

}  // namespace

// The position of a name is its code, so a name inserted in the middle shifts the code of every
// later one. The empty text at the end stands at index kTokenNameCount and is not a token.
constexpr const char *TokenNames[kTokenNameCount + 1] = {
    /*   0 */ "NOTOKEN", "IDENTIFIER", "NUMBER", "AND", "OR", "FOR", "WHERE", "SELECT", "FROM", "LIST",
    /*  10 */ "CREATE", "ALTER", "TABLE", "MODIFY", "VIEW", "LPAREN", "RPAREN", "EQ", "NOT", "CHARACTER",
    /*  20 */ "ON", "AS", "END_OF_FILE", "PLUS", "MINUS", "SEMICOLON", "TO", "ENDOFSTRING", "COMMA", "RANGLE",
    /*  30 */ "LANGLE", "SINGLEQUOTE", "DOT", "ATSIGN", "LBRACKET", "RBRACKET", "INDEX", "LESSTHAN", "GREATERTHAN", "NOTEQUAL",
    /*  40 */ "LESSTHANEQUAL", "GREATERTHANEQUAL", "STAR", "SLASH", "DIV", "MOD", "STRING", "_U_M_", "ASSIGN", "DATE",
    /*  50 */ "TIME", "BACKSLASH", "DELETED", "BOTH", "DELETE", "INSERT", "POINTER", "ALL", "BUFFER", "USE",
    /*  60 */ "SET", "TOP", "NEXT", "PREV", "BOT", "SORT", "BY", "UNIQUE", "CLOSEALL", "CLOSE",
    /*  70 */ "REMOVE", "REPLACE", "UNDELETE", "DRIVE", "ERROR", "RESET", "SKIP", "ORDER", "INTO", "GROUP",
    /*  80 */ "HAVING", "ASCENDING", "DECENDING", "AVG", "SUM", "MIN", "MAX", "COUNT", "DISTINCT", "WITH",
    /*  90 */ "GOTO", "REINDEX", "COLON", "ZAP", "PACK", "LEN", "WITHIN", "UPDATE", "IDENTIFIER_DOT_IDENTIFIER", "IDENTIFIER_DOT_STAR",
    /* 100 */ "STARFIELD", "NULL", "USERFUNC", "DATETOCHAR", "CHARTODATE", "DROP", "RECOVER", "MAKE", "STRING_DOT_IDENTIFIER", "STRING_DOT_STAR",
    /* 110 */ "IN", "NOTIN", "NOTWITHIN", "INSET", "NOTINSET", "WITHINSET", "NOTWITHINSET", "NOTNULL", "BETWEENSET", "NOTBETWEENSET",
    /* 120 */ "BETWEEN", "NOTBETWEEN", "RECNO", "STRING_DOT_RECORDNUMBER", "IDENTIFIER_DOT_RECORDNUMBER", "DATABASE", "COMMIT", "ROLLBACK", "INCLUDE", "LOGIN",
    /* 130 */ "LOGOUT", "REMOTE", "CONNECT", "DISCONNECT", "GRANT", "REVOKE", "EXPAND", "LOCK", "UNLOCK", "ADD",
    /* 140 */ "change", "DESCRIBE", "SHOW", "USER", "DEBUG", "OFF", "ROWID", "SUPERUSER", "PRIVILEGE", "TEAM",
    /* 150 */ "UPLOAD", "DOWNLOAD", "EXPORT", "IMPORT", "WRITESTORAGE", "READSTORAGE", "PARTIALEQUAL_0", "PARTIALEQUAL_1", "PARTIALEQUAL_2", "PARTIALEQUAL_3",
    /* 160 */ "PARTIALEQUAL_4", "PARTIALEQUAL_5", "PARTIALEQUAL_6", "PARTIALEQUAL_7", "PARTIALEQUAL_8", "PARTIALEQUAL_9", "PARTIALEQUAL_10", "PARTIALEQUAL_11", "PARTIALEQUAL_12", "PARTIALEQUAL_13",
    /* 170 */ "PARTIALEQUAL_14", "PARTIALEQUAL_15", "NOT_PARTIALEQUAL_0", "NOT_PARTIALEQUAL_1", "NOT_PARTIALEQUAL_2", "NOT_PARTIALEQUAL_3", "NOT_PARTIALEQUAL_4", "NOT_PARTIALEQUAL_5", "NOT_PARTIALEQUAL_6", "NOT_PARTIALEQUAL_7",
    /* 180 */ "NOT_PARTIALEQUAL_8", "NOT_PARTIALEQUAL_9", "NOT_PARTIALEQUAL_10", "NOT_PARTIALEQUAL_11", "NOT_PARTIALEQUAL_12", "NOT_PARTIALEQUAL_13", "NOT_PARTIALEQUAL_14", "NOT_PARTIALEQUAL_15", "LIKE", "NOTLIKE",
    /* 190 */ "GET", "DESC", "SQLHOSTNAME", "OPEN", "CLOSE", "IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER", "IDENTIFIER_DOT_IDENTIFIER_DOT_STAR", "IDENTIFIER_DOT_STRING_DOT_IDENTIFIER", "IDENTIFIER_DOT_STRING_DOT_STAR", "IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER",
    /* 200 */ "IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER", "help", "GET", "SERVER", "RUN", "NUMBER_STRING", "MATCH", "NOT_MATCH", "RECOGNIZE", "VECTOR",
    /* 210 */ "VINSERT", "BIOMETRIC", "BIOMETRIC_VERIFY",
    ""
};

namespace {

// The first code of a name (case-blind), -1 when none; the first match wins,
// which is why CLOSE and GET never yield their second codes.
constexpr int32_t FirstCodeOf(const char *word)
{
    for (int32_t i = 0; i < kTokenNameCount; ++i)
        if (SameWord(TokenNames[i], word))
            return i;
    return -1;
}

// Every enumerator stands at the index of its own name.
struct CodeCheck {
    // The code comes from the enumerator and the name from its spelling, so the pair ties the
    // enumeration to the text in TokenNames.
    TOKENCODE code;
    const char *name;
};
#define TC(x) CodeCheck{x, #x}
// The order of this list is free, but a new token needs a row here as well as its enumerator, its
// name and a larger kTokenNameCount. The last three rows are written out because the enumerator's
// spelling differs from the name: NULL_ stands for "NULL", while CLOSE2 and GET2 share their names
// with CLOSE and GET.
constexpr CodeCheck kCodeChecks[] = {
    TC(NOTOKEN), TC(IDENTIFIER), TC(NUMBER), TC(AND), TC(OR), TC(FOR), TC(WHERE), TC(SELECT),
    TC(FROM), TC(LIST), TC(CREATE), TC(ALTER), TC(TABLE), TC(MODIFY), TC(VIEW), TC(LPAREN),
    TC(RPAREN), TC(EQ), TC(NOT), TC(CHARACTER), TC(ON), TC(AS), TC(END_OF_FILE), TC(PLUS),
    TC(MINUS), TC(SEMICOLON), TC(TO), TC(ENDOFSTRING), TC(COMMA), TC(RANGLE), TC(LANGLE),
    TC(SINGLEQUOTE), TC(DOT), TC(ATSIGN), TC(LBRACKET), TC(RBRACKET), TC(INDEX), TC(LESSTHAN),
    TC(GREATERTHAN), TC(NOTEQUAL), TC(LESSTHANEQUAL), TC(GREATERTHANEQUAL), TC(STAR), TC(SLASH),
    TC(DIV), TC(MOD), TC(STRING), TC(_U_M_), TC(ASSIGN), TC(DATE), TC(TIME), TC(BACKSLASH),
    TC(DELETED), TC(BOTH), TC(DELETE), TC(INSERT), TC(POINTER), TC(ALL), TC(BUFFER), TC(USE),
    TC(SET), TC(TOP), TC(NEXT), TC(PREV), TC(BOT), TC(SORT), TC(BY), TC(UNIQUE), TC(CLOSEALL),
    TC(CLOSE), TC(REMOVE), TC(REPLACE), TC(UNDELETE), TC(DRIVE), TC(ERROR), TC(RESET), TC(SKIP),
    TC(ORDER), TC(INTO), TC(GROUP), TC(HAVING), TC(ASCENDING), TC(DECENDING), TC(AVG), TC(SUM),
    TC(MIN), TC(MAX), TC(COUNT), TC(DISTINCT), TC(WITH), TC(GOTO), TC(REINDEX), TC(COLON),
    TC(ZAP), TC(PACK), TC(LEN), TC(WITHIN), TC(UPDATE), TC(IDENTIFIER_DOT_IDENTIFIER),
    TC(IDENTIFIER_DOT_STAR), TC(STARFIELD), TC(USERFUNC), TC(DATETOCHAR), TC(CHARTODATE),
    TC(DROP), TC(RECOVER), TC(MAKE), TC(STRING_DOT_IDENTIFIER), TC(STRING_DOT_STAR), TC(IN),
    TC(NOTIN), TC(NOTWITHIN), TC(INSET), TC(NOTINSET), TC(WITHINSET), TC(NOTWITHINSET),
    TC(NOTNULL), TC(BETWEENSET), TC(NOTBETWEENSET), TC(BETWEEN), TC(NOTBETWEEN), TC(RECNO),
    TC(STRING_DOT_RECORDNUMBER), TC(IDENTIFIER_DOT_RECORDNUMBER), TC(DATABASE), TC(COMMIT),
    TC(ROLLBACK), TC(INCLUDE), TC(LOGIN), TC(LOGOUT), TC(REMOTE), TC(CONNECT), TC(DISCONNECT),
    TC(GRANT), TC(REVOKE), TC(EXPAND), TC(LOCK), TC(UNLOCK), TC(ADD), TC(change), TC(DESCRIBE),
    TC(SHOW), TC(USER), TC(DEBUG), TC(OFF), TC(ROWID), TC(SUPERUSER), TC(PRIVILEGE), TC(TEAM),
    TC(UPLOAD), TC(DOWNLOAD), TC(EXPORT), TC(IMPORT), TC(WRITESTORAGE), TC(READSTORAGE),
    TC(PARTIALEQUAL_0), TC(PARTIALEQUAL_1), TC(PARTIALEQUAL_2), TC(PARTIALEQUAL_3),
    TC(PARTIALEQUAL_4), TC(PARTIALEQUAL_5), TC(PARTIALEQUAL_6), TC(PARTIALEQUAL_7),
    TC(PARTIALEQUAL_8), TC(PARTIALEQUAL_9), TC(PARTIALEQUAL_10), TC(PARTIALEQUAL_11),
    TC(PARTIALEQUAL_12), TC(PARTIALEQUAL_13), TC(PARTIALEQUAL_14), TC(PARTIALEQUAL_15),
    TC(NOT_PARTIALEQUAL_0), TC(NOT_PARTIALEQUAL_1), TC(NOT_PARTIALEQUAL_2),
    TC(NOT_PARTIALEQUAL_3), TC(NOT_PARTIALEQUAL_4), TC(NOT_PARTIALEQUAL_5),
    TC(NOT_PARTIALEQUAL_6), TC(NOT_PARTIALEQUAL_7), TC(NOT_PARTIALEQUAL_8),
    TC(NOT_PARTIALEQUAL_9), TC(NOT_PARTIALEQUAL_10), TC(NOT_PARTIALEQUAL_11),
    TC(NOT_PARTIALEQUAL_12), TC(NOT_PARTIALEQUAL_13), TC(NOT_PARTIALEQUAL_14),
    TC(NOT_PARTIALEQUAL_15), TC(LIKE), TC(NOTLIKE), TC(GET), TC(DESC), TC(SQLHOSTNAME),
    TC(OPEN), TC(IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER),
    TC(IDENTIFIER_DOT_IDENTIFIER_DOT_STAR), TC(IDENTIFIER_DOT_STRING_DOT_IDENTIFIER),
    TC(IDENTIFIER_DOT_STRING_DOT_STAR), TC(IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER),
    TC(IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER), TC(help), TC(SERVER), TC(RUN),
    TC(NUMBER_STRING), TC(MATCH), TC(NOT_MATCH), TC(RECOGNIZE), TC(VECTOR), TC(VINSERT),
    TC(BIOMETRIC), TC(BIOMETRIC_VERIFY),
    CodeCheck{NULL_, "NULL"}, CodeCheck{CLOSE2, "CLOSE"}, CodeCheck{GET2, "GET"},
};
#undef TC

constexpr bool CodesMatchNames()
{
    // A token added without its row in kCodeChecks is caught by this count before the single pairs
    // are compared.
    if (sizeof kCodeChecks / sizeof kCodeChecks[0] != kTokenNameCount)
        return false;
    for (const CodeCheck &c : kCodeChecks)
        if (c.code < 0 || c.code >= kTokenNameCount || !SameText(TokenNames[c.code], c.name))
            return false;
    return TokenNames[kTokenNameCount][0] == '\0';
}
static_assert(CodesMatchNames(), "a token code is not at the index of its name");
// Two names occur twice, CLOSE at 69 and 194 and GET at 190 and 202; this pins the search to the
// lower code of each.
static_assert(FirstCodeOf("close") == CLOSE && FirstCodeOf("GET") == GET);

}  // namespace

// The empty text ends this and the other keyword tables, and loops over them rely on it. Words
// match without regard to case, so "HELP" finds the token named "help". Each word must also stand
// in TokenNames, or the assertion below the tables fails.
constexpr const char * StatementKeywords[] = {
    "SELECT", "LIST", "CREATE", "ALTER", "DELETE", "INSERT", "USE", "SET", "CLOSE", "UNDELETE",
    "REINDEX", "ZAP", "PACK", "UPDATE", "DROP", "RECOVER", "MAKE", "IN", "COMMIT", "ROLLBACK",
    "INCLUDE", "LOGIN", "LOGOUT", "REMOTE", "CONNECT", "DISCONNECT", "GRANT", "REVOKE",
    "EXPAND", "LOCK", "UNLOCK", "ADD", "change", "DESCRIBE", "SHOW", "UPLOAD", "DOWNLOAD",
    "EXPORT", "IMPORT", "WRITESTORAGE", "READSTORAGE", "GET", "DESC", "OPEN", "HELP", "SERVER",
    "RUN", "RECOGNIZE", "VECTOR", "VINSERT", "BIOMETRIC", "BIOMETRIC_VERIFY", ""
};

// A word missing here is no keyword to LookupSqlKeyword even if it is a token name: "SORT" is in
// ListKeywords but not in this table.
constexpr const char * SqlKeywords[] = {
    "AND", "OR", "WHERE", "SELECT", "FROM", "CREATE", "ALTER", "TABLE", "MODIFY", "VIEW", "NOT",
    "ON", "AS", "TO", "INDEX", "DIV", "MOD", "_U_M_", "DATE", "TIME", "ALL", "SET", "BY",
    "UNIQUE", "ORDER", "INTO", "GROUP", "HAVING", "ASCENDING", "DECENDING", "AVG", "SUM", "MIN",
    "MAX", "COUNT", "DISTINCT", "LEN", "WITHIN", "NULL", "DROP", "IN", "DATABASE", "LOCK",
    "ADD", "USER", "DEBUG", "OFF", "ROWID", "SUPERUSER", "PRIVILEGE", "TEAM", "UPLOAD",
    "DOWNLOAD", "EXPORT", "IMPORT", "WRITESTORAGE", "READSTORAGE", "BIOMETRIC",
    "BIOMETRIC_VERIFY", ""
};

constexpr const char * ListKeywords[] = {
    "AND", "OR", "FOR", "LIST", "CREATE", "TABLE", "NOT", "CHARACTER", "ON", "AS", "TO",
    "INDEX", "DIV", "MOD", "_U_M_", "DATE", "TIME", "DELETED", "BOTH", "DELETE", "INSERT",
    "ALL", "BUFFER", "USE", "SET", "TOP", "NEXT", "PREV", "BOT", "SORT", "BY", "UNIQUE",
    "CLOSEALL", "CLOSE", "REMOVE", "REPLACE", "UNDELETE", "DRIVE", "ERROR", "RESET", "SKIP",
    "AVG", "SUM", "MIN", "MAX", "COUNT", "DISTINCT", "WITH", "GOTO", "REINDEX", "ZAP", "PACK",
    "LEN", "WITHIN", "UPDATE", "NULL", "DROP", "RECOVER", "MAKE", "IN", ""
};

// DATETOCHAR and CHARTODATE are listed in this table alone; the other six words are also in
// SqlKeywords and ListKeywords.
constexpr const char *BuiltinFunctionNames[] = {
    "AVG", "SUM", "MIN", "MAX", "COUNT", "LEN", "DATETOCHAR", "CHARTODATE", ""
};

namespace {

constexpr bool AllKeywordsNamed(const char *const *table)
{
    for (; table[0][0] != '\0'; ++table)
        if (FirstCodeOf(*table) < 0)
            return false;
    return true;
}
// CodesOf depends on this: a keyword without a token name would give it the index -1.
static_assert(AllKeywordsNamed(StatementKeywords) && AllKeywordsNamed(SqlKeywords) &&
              AllKeywordsNamed(ListKeywords) && AllKeywordsNamed(BuiltinFunctionNames));

}  // namespace

// A code outside the names gives an empty text, never null, so the result can go straight into a
// message.
const char *TokenName(int32_t code)
{
    if (code < 0 || code >= kTokenNameCount)
        return "";
    return TokenNames[code];
}

namespace {

// The token names folded to lower case, each once with its first code: a word
// is found by one fold and one look-up (below) instead of a case-blind
// comparison with every name.
constexpr size_t kFoldedNameSize = 48;

// The text is held by value because folding produces a new string, and a compile-time table cannot
// point to memory allocated while it was built.
struct FoldedName {
    char text[kFoldedNameSize];
    int32_t code;
};

// Only the first count names are filled, in ascending order of text; the rest stay zero. CLOSE and
// GET appear once each, so 213 token names give 211 entries.
struct NameIndex {
    FoldedName names[kTokenNameCount];
    int32_t count;
};

constexpr int CompareFolded(const char *a, const char *b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    // The bytes are compared as unsigned, so the order does not depend on whether char is signed;
    // the result is negative, zero or positive as with strcmp.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The word folded into out; false when it is longer than every name.
constexpr bool FoldWord(const char *word, char (&out)[kFoldedNameSize])
{
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        // One place is kept for the terminator, so 47 characters fit and a 48th is refused. The
        // longest token name has 42, so no word that could match is lost.
        if (i + 1 >= kFoldedNameSize)
            return false;
        out[i] = FoldCase(word[i]);
    }
    out[i] = '\0';
    return true;
}

// An insertion sort run by the compiler. Codes are visited in ascending order, so the copy of a
// name already in the index has the lower code and a later one can be dropped.
constexpr NameIndex BuildNameIndex()
{
    NameIndex index{};
    for (int32_t code = 0; code < kTokenNameCount; ++code) {
        FoldedName name{};
        // An exception is no use here, so a name that does not fit yields an empty index, which
        // the assertion on its count turns into a build error.
        if (!FoldWord(TokenNames[code], name.text))
            return NameIndex{};
        name.code = code;
        int32_t at = index.count;
        bool known = false;
        for (int32_t i = 0; i < index.count; ++i)
            known = known || CompareFolded(index.names[i].text, name.text) == 0;
        if (known)
            continue;  // the first code of a name wins
        // Larger names move up one place to open the gap. After codes 0 to 2 the index holds
        // identifier, notoken, number; "and" moves all three and lands at 0.
        while (at > 0 && CompareFolded(index.names[at - 1].text, name.text) > 0) {
            index.names[at] = index.names[at - 1];
            --at;
        }
        index.names[at] = name;
        ++index.count;
    }
    return index;
}

constexpr NameIndex kNameIndex = BuildNameIndex();
static_assert(kNameIndex.count > 0, "a token name is longer than kFoldedNameSize allows");

// The folded names again, hashed into an open table at least twice their
// number: every statement looks up several words, and one hash and one
// comparison find a word (or its absence) where the binary search made about
// nine comparisons.
constexpr uint32_t HashFolded(const char *folded)
{
    // This is the 32-bit FNV-1a hash. Its arithmetic must stay unsigned: the product wraps around
    // by definition, where a signed overflow would not be a constant expression.
    uint32_t hash = 2166136261u;
    for (; *folded != '\0'; ++folded)
        hash = (hash ^ static_cast<unsigned char>(*folded)) * 16777619u;
    return hash;
}

constexpr size_t kNameSlotCount = 1024;
// A power of two lets a mask replace the remainder when a hash is reduced to a slot. At least half
// of the slots stay free, which keeps probes short and makes sure that a search for an absent word
// meets a free slot and ends.
static_assert(kNameSlotCount >= 2 * kTokenNameCount && (kNameSlotCount & (kNameSlotCount - 1)) == 0);

struct NameSlots {
    int16_t entry[kNameSlotCount];  // an index into kNameIndex.names, -1 when free
};

constexpr NameSlots BuildNameSlots()
{
    NameSlots slots{};
    // Zero is a valid index into the names, so free slots need their own mark before any entry is
    // placed.
    for (int16_t &entry : slots.entry)
        entry = -1;
    for (int32_t i = 0; i < kNameIndex.count; ++i) {
        size_t at = HashFolded(kNameIndex.names[i].text) & (kNameSlotCount - 1);
        // A taken slot sends the entry to the next one, and the mask wraps the end round: after
        // 1023 comes 0. FindFolded must step the same way, or it would miss displaced entries.
        while (slots.entry[at] >= 0)
            at = (at + 1) & (kNameSlotCount - 1);
        slots.entry[at] = static_cast<int16_t>(i);
    }
    return slots;
}

constexpr NameSlots kNameSlots = BuildNameSlots();

// Expects a word that is already folded; "CLOSE" in capitals would not be found. The probe may
// stop at the first free slot because entries are never removed, so a stored word has no gap
// between its home slot and its place.
constexpr int32_t FindFolded(const char *folded)
{
    for (size_t at = HashFolded(folded) & (kNameSlotCount - 1); kNameSlots.entry[at] >= 0;
         at = (at + 1) & (kNameSlotCount - 1)) {
        const FoldedName &name = kNameIndex.names[kNameSlots.entry[at]];
        if (CompareFolded(name.text, folded) == 0)
            return name.code;
    }
    return -1;
}
// Absent words are checked along with present ones, to show that the probe also ends without a
// match.
static_assert(FindFolded("close") == CLOSE && FindFolded("get") == GET && FindFolded("help") == help &&
              FindFolded("nosuchword") == -1 && FindFolded("") == -1);

// Every name of the index is found by the hash, as the binary search found it.
constexpr bool EveryFoldedNameFound()
{
    // Covers each name, including those that a collision moved away from their home slot.
    for (int32_t i = 0; i < kNameIndex.count; ++i)
        if (FindFolded(kNameIndex.names[i].text) != kNameIndex.names[i].code)
            return false;
    return true;
}
static_assert(EveryFoldedNameFound());

// The codes of a keyword table's words. A word is in the table exactly when
// its code is one of them: equal words (case-blind) have equal first codes,
// and every keyword is a token name.
struct TableCodes {
    bool in[kTokenNameCount];
};

constexpr TableCodes CodesOf(const char *const *table)
{
    TableCodes codes{};
    // The flag is set for the first code of the word, the same one that TokenCodeOfName returns.
    // CLOSE therefore marks 69 and never 194.
    for (; table[0][0] != '\0'; ++table)
        codes.in[FirstCodeOf(*table)] = true;
    return codes;
}

constexpr TableCodes kStatementCodes = CodesOf(StatementKeywords);
constexpr TableCodes kSqlCodes = CodesOf(SqlKeywords);
constexpr TableCodes kListCodes = CodesOf(ListKeywords);
constexpr TableCodes kBuiltinCodes = CodesOf(BuiltinFunctionNames);

// The tables are told apart by address, not by content. A copy of a known table gives null and is
// then searched word by word; a new table needs its flags and a branch here to get the fast path.
const TableCodes *KnownCodes(const char *const *table)
{
    if (table == StatementKeywords)
        return &kStatementCodes;
    if (table == SqlKeywords)
        return &kSqlCodes;
    if (table == ListKeywords)
        return &kListCodes;
    if (table == BuiltinFunctionNames)
        return &kBuiltinCodes;
    return nullptr;
}

// The table's code for the word, -1 when the word is not in it.
int32_t CodeInTable(const char *const *table, const char *word)
{
    if (const TableCodes *codes = KnownCodes(table)) {
        int32_t code = TokenCodeOfName(word);
        // The code is tested before it is used as an index. "where" has code 6, which is set for
        // SqlKeywords and gives 6, but is clear for ListKeywords and gives -1.
        return code >= 0 && codes->in[code] ? code : -1;
    }
    // For a table without flags, the word must be in the table and also be a token name; otherwise
    // the result is -1.
    for (; (*table)[0] != '\0'; ++table)
        if (QRV_StrICmp(*table, word) == 0)
            return TokenCodeOfName(word);
    return -1;
}

}  // namespace

// Needs no keyword table, so it also finds names such as "plus" or "identifier". Code 0 is a valid
// answer, for "notoken", so callers must test for a negative result and not for zero. Null and
// overlong words give -1.
int32_t TokenCodeOfName(const char *word)
{
    if (word == nullptr)
        return -1;
    char folded[kFoldedNameSize];
    return FoldWord(word, folded) ? FindFolded(folded) : -1;
}

// Token is written only on a match; after a 0 it still holds its earlier code, so a caller can try
// one table after another on the same TokenText.
int LookupKeywordTable(VELQUOR_OBJECT *obj, const char *const *table)
{
    if (obj == nullptr || table == nullptr)
        return 0;
    int32_t code = CodeInTable(table, obj->locals.TokenText);
    if (code < 0)
        return 0;
    obj->locals.Token = static_cast<TOKENCODE>(code);
    return 1;
}

int LookupStatementKeyword(VELQUOR_OBJECT *obj)
{
    return LookupKeywordTable(obj, StatementKeywords);
}

int IsKeywordOf(const char *const *table, const char *word)
{
    if (table == nullptr || word == nullptr)
        return 0;
    // For the known tables each word has a code, so a code and membership mean the same.
    if (KnownCodes(table) != nullptr)
        return CodeInTable(table, word) >= 0 ? 1 : 0;
    // Another table may hold words that are not token names. They count here, although
    // LookupKeywordTable returns 0 for them because it has no code to store.
    for (; (*table)[0] != '\0'; ++table)
        if (QRV_StrICmp(*table, word) == 0)
            return 1;
    return 0;
}

int LookupSqlKeyword(VELQUOR_OBJECT *obj)
{
    return LookupKeywordTable(obj, SqlKeywords);
}

int LookupListKeyword(VELQUOR_OBJECT *obj)
{
    return LookupKeywordTable(obj, ListKeywords);
}

int LookupBuiltinFunction(VELQUOR_OBJECT *obj)
{
    return LookupKeywordTable(obj, BuiltinFunctionNames);
}

// NOTOKEN ends the set and so can never be a member: when the current token is NOTOKEN the answer
// is 0 for every set. Order within a set does not matter.
int IsTokenInSet(VELQUOR_OBJECT *obj, const TOKENCODE *set)
{
    if (obj == nullptr || set == nullptr)
        return 0;
    for (; *set != NOTOKEN; ++set)
        if (*set == obj->locals.Token)
            return 1;
    return 0;
}

constexpr TOKENCODE EndOfStatementSet[] = {SEMICOLON, NOTOKEN};
constexpr TOKENCODE EndOfTextSet[] = {ENDOFSTRING, NOTOKEN};
constexpr TOKENCODE CondListEndSet[] = {RPAREN, AND, OR, ENDOFSTRING, NOTOKEN};
constexpr TOKENCODE InfixOperatorSet[] = {
    STAR, SLASH, DIV, MOD, PLUS, MINUS, AND, OR, LESSTHANEQUAL, GREATERTHANEQUAL, NOTEQUAL, EQ,
    LESSTHAN, GREATERTHAN, NOTOKEN};
// Arithmetic operators are left out, so in "a + b > c" PLUS is no member while GREATERTHAN is.
constexpr TOKENCODE RelationEndSet[] = {
    AND, OR, LESSTHANEQUAL, GREATERTHANEQUAL, NOTEQUAL, EQ, LESSTHAN, GREATERTHAN, ENDOFSTRING,
    RPAREN, NOTOKEN};
constexpr TOKENCODE FromKeywordSet[] = {FROM, NOTOKEN};
constexpr TOKENCODE NameTokenSet[] = {IDENTIFIER, STRING, NOTOKEN};
// LPAREN admits an element in parentheses; unlike OperandStartSet, this set has no aggregates and
// no LEN.
constexpr TOKENCODE SetElementStartSet[] = {
    IDENTIFIER, NUMBER, IDENTIFIER_DOT_IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER,
    STRING_DOT_IDENTIFIER, IDENTIFIER_DOT_STRING_DOT_IDENTIFIER, STRING, DATETOCHAR, CHARTODATE,
    LPAREN, NOTOKEN};
constexpr TOKENCODE SelectItemStartSet[] = {
    STAR, IDENTIFIER, AVG, SUM, DISTINCT, UNIQUE, ALL, LEN, NUMBER, MIN, MAX, COUNT,
    IDENTIFIER_DOT_IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER, USERFUNC, STRING_DOT_STAR,
    STRING_DOT_IDENTIFIER, IDENTIFIER_DOT_STRING_DOT_IDENTIFIER, RECNO, DATETOCHAR,
    IDENTIFIER_DOT_RECORDNUMBER, STRING_DOT_RECORDNUMBER, IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER,
    IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER, CHARTODATE, IDENTIFIER_DOT_STAR,
    IDENTIFIER_DOT_IDENTIFIER_DOT_STAR, SELECT, LPAREN, STRING, NOTOKEN};
// PLUS and MINUS let a value open with a sign, and NULL_ is accepted; an IDENTIFIER is not, so a
// plain field name does not start a value.
constexpr TOKENCODE InsertValueStartSet[] = {
    LEN, NUMBER, NULL_, CHARTODATE, SELECT, MINUS, PLUS, LPAREN, STRING, NOTOKEN};
constexpr TOKENCODE OperandStartSet[] = {
    IDENTIFIER, AVG, SUM, DISTINCT, UNIQUE, ALL, LEN, NUMBER, STRING, STRING_DOT_IDENTIFIER, RECNO,
    IDENTIFIER_DOT_RECORDNUMBER, STRING_DOT_RECORDNUMBER, IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER,
    IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER, DATETOCHAR, CHARTODATE, MIN, MAX, COUNT,
    IDENTIFIER_DOT_IDENTIFIER, IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER, USERFUNC, LPAREN, NOTOKEN};
constexpr TOKENCODE OrderIntoGroupSet[] = {ORDER, INTO, GROUP, NOTOKEN};
// The first 14 codes are those of InfixOperatorSet; the 32 partial comparisons and 9 set and
// pattern operators follow.
constexpr TOKENCODE ConditionOperatorSet[] = {
    STAR, SLASH, DIV, MOD, PLUS, MINUS, AND, OR, LESSTHANEQUAL, GREATERTHANEQUAL, NOTEQUAL, EQ,
    LESSTHAN, GREATERTHAN,
    PARTIALEQUAL_0, PARTIALEQUAL_1, PARTIALEQUAL_2, PARTIALEQUAL_3, PARTIALEQUAL_4, PARTIALEQUAL_5,
    PARTIALEQUAL_6, PARTIALEQUAL_7, PARTIALEQUAL_8, PARTIALEQUAL_9, PARTIALEQUAL_10, PARTIALEQUAL_11,
    PARTIALEQUAL_12, PARTIALEQUAL_13, PARTIALEQUAL_14, PARTIALEQUAL_15,
    NOT_PARTIALEQUAL_0, NOT_PARTIALEQUAL_1, NOT_PARTIALEQUAL_2, NOT_PARTIALEQUAL_3,
    NOT_PARTIALEQUAL_4, NOT_PARTIALEQUAL_5, NOT_PARTIALEQUAL_6, NOT_PARTIALEQUAL_7,
    NOT_PARTIALEQUAL_8, NOT_PARTIALEQUAL_9, NOT_PARTIALEQUAL_10, NOT_PARTIALEQUAL_11,
    NOT_PARTIALEQUAL_12, NOT_PARTIALEQUAL_13, NOT_PARTIALEQUAL_14, NOT_PARTIALEQUAL_15,
    IN, WITHIN, NOTIN, NOTWITHIN, BETWEEN, NOTBETWEEN, LIKE, NOTLIKE, MATCH, NOTOKEN};
// Counts 14 + 32 + 9 = 55 operators and the closing NOTOKEN, so an operator added or dropped has
// to be matched by a change here.
static_assert(sizeof ConditionOperatorSet / sizeof ConditionOperatorSet[0] == 55 + 1);
// The members of RelationEndSet and SEMICOLON, so a condition may also be closed by the end of its
// statement.
constexpr TOKENCODE ConditionEndSet[] = {
    AND, OR, LESSTHANEQUAL, GREATERTHANEQUAL, NOTEQUAL, EQ, LESSTHAN, GREATERTHAN, RPAREN,
    SEMICOLON, ENDOFSTRING, NOTOKEN};

constexpr TOKENCODE IdentifierOrNumberSet[] = {IDENTIFIER, NUMBER, NOTOKEN};
constexpr TOKENCODE SetOptionSet[] = {INDEX, DATE, TIME, DRIVE, ERROR, NOTOKEN};
constexpr TOKENCODE NextOrAllSet[] = {NEXT, ALL, NOTOKEN};
// ENDOFSTRING is a member so that a text which stops where FOR could stand is accepted too.
constexpr TOKENCODE ForOrEndSet[] = {FOR, ENDOFSTRING, NOTOKEN};
constexpr TOKENCODE IdentifierOrAllSet[] = {IDENTIFIER, ALL, NOTOKEN};
constexpr TOKENCODE UniqueSet[] = {UNIQUE, NOTOKEN};
constexpr TOKENCODE IdentifierSet[] = {IDENTIFIER, NOTOKEN};
constexpr TOKENCODE ToOrForSet[] = {TO, FOR, NOTOKEN};
