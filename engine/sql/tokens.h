// The SQL vocabulary every parser of the engine decides on: token codes,
// the token-name table (whose names double as keyword texts), the keyword
// tables of the readers, the built-in function names and the token sets
// parsers test the current token against. The byte classes the lexer scans
// by are core/char_class.h.
#pragma once
#include <cstdint>

#include "core/char_class.h"
#include "core/lexer_state.h"

struct VELQUOR_OBJECT;

// A code is the index of its name in TokenNames; the numbers are shared by
// the lexer, the dispatcher, the compilers and the network classifier and
// must never move. Two names stand twice (CLOSE 69 and 194, GET 190 and 202):
// a word always receives the first, so CLOSE2 and GET2 are never produced.
// NULL is spelled NULL_ because NULL is the C library's macro.
enum TOKENCODE : int32_t {
    NOTOKEN = 0, IDENTIFIER = 1, NUMBER = 2, AND = 3, OR = 4,
    FOR = 5, WHERE = 6, SELECT = 7, FROM = 8, LIST = 9,
    CREATE = 10, ALTER = 11, TABLE = 12, MODIFY = 13, VIEW = 14,
    LPAREN = 15, RPAREN = 16, EQ = 17, NOT = 18, CHARACTER = 19,
    ON = 20, AS = 21, END_OF_FILE = 22, PLUS = 23, MINUS = 24,
    SEMICOLON = 25, TO = 26, ENDOFSTRING = 27, COMMA = 28, RANGLE = 29,
    LANGLE = 30, SINGLEQUOTE = 31, DOT = 32, ATSIGN = 33, LBRACKET = 34,
    RBRACKET = 35, INDEX = 36, LESSTHAN = 37, GREATERTHAN = 38, NOTEQUAL = 39,
    LESSTHANEQUAL = 40, GREATERTHANEQUAL = 41, STAR = 42, SLASH = 43, DIV = 44,
    MOD = 45, STRING = 46, _U_M_ = 47, ASSIGN = 48, DATE = 49,
    TIME = 50, BACKSLASH = 51, DELETED = 52, BOTH = 53, DELETE = 54,
    INSERT = 55, POINTER = 56, ALL = 57, BUFFER = 58, USE = 59,
    SET = 60, TOP = 61, NEXT = 62, PREV = 63, BOT = 64,
    SORT = 65, BY = 66, UNIQUE = 67, CLOSEALL = 68, CLOSE = 69,
    REMOVE = 70, REPLACE = 71, UNDELETE = 72, DRIVE = 73, ERROR = 74,
    RESET = 75, SKIP = 76, ORDER = 77, INTO = 78, GROUP = 79,
    HAVING = 80, ASCENDING = 81, DECENDING = 82, AVG = 83, SUM = 84,
    MIN = 85, MAX = 86, COUNT = 87, DISTINCT = 88, WITH = 89,
    GOTO = 90, REINDEX = 91, COLON = 92, ZAP = 93, PACK = 94,
    LEN = 95, WITHIN = 96, UPDATE = 97, IDENTIFIER_DOT_IDENTIFIER = 98, IDENTIFIER_DOT_STAR = 99,
    STARFIELD = 100, NULL_ = 101, USERFUNC = 102, DATETOCHAR = 103, CHARTODATE = 104,
    DROP = 105, RECOVER = 106, MAKE = 107, STRING_DOT_IDENTIFIER = 108, STRING_DOT_STAR = 109,
    IN = 110, NOTIN = 111, NOTWITHIN = 112, INSET = 113, NOTINSET = 114,
    WITHINSET = 115, NOTWITHINSET = 116, NOTNULL = 117, BETWEENSET = 118, NOTBETWEENSET = 119,
    BETWEEN = 120, NOTBETWEEN = 121, RECNO = 122, STRING_DOT_RECORDNUMBER = 123, IDENTIFIER_DOT_RECORDNUMBER = 124,
    DATABASE = 125, COMMIT = 126, ROLLBACK = 127, INCLUDE = 128, LOGIN = 129,
    LOGOUT = 130, REMOTE = 131, CONNECT = 132, DISCONNECT = 133, GRANT = 134,
    REVOKE = 135, EXPAND = 136, LOCK = 137, UNLOCK = 138, ADD = 139,
    change = 140, DESCRIBE = 141, SHOW = 142, USER = 143, DEBUG = 144,
    OFF = 145, ROWID = 146, SUPERUSER = 147, PRIVILEGE = 148, TEAM = 149,
    UPLOAD = 150, DOWNLOAD = 151, EXPORT = 152, IMPORT = 153, WRITESTORAGE = 154,
    READSTORAGE = 155, PARTIALEQUAL_0 = 156, PARTIALEQUAL_1 = 157, PARTIALEQUAL_2 = 158, PARTIALEQUAL_3 = 159,
    PARTIALEQUAL_4 = 160, PARTIALEQUAL_5 = 161, PARTIALEQUAL_6 = 162, PARTIALEQUAL_7 = 163, PARTIALEQUAL_8 = 164,
    PARTIALEQUAL_9 = 165, PARTIALEQUAL_10 = 166, PARTIALEQUAL_11 = 167, PARTIALEQUAL_12 = 168, PARTIALEQUAL_13 = 169,
    PARTIALEQUAL_14 = 170, PARTIALEQUAL_15 = 171, NOT_PARTIALEQUAL_0 = 172, NOT_PARTIALEQUAL_1 = 173, NOT_PARTIALEQUAL_2 = 174,
    NOT_PARTIALEQUAL_3 = 175, NOT_PARTIALEQUAL_4 = 176, NOT_PARTIALEQUAL_5 = 177, NOT_PARTIALEQUAL_6 = 178, NOT_PARTIALEQUAL_7 = 179,
    NOT_PARTIALEQUAL_8 = 180, NOT_PARTIALEQUAL_9 = 181, NOT_PARTIALEQUAL_10 = 182, NOT_PARTIALEQUAL_11 = 183, NOT_PARTIALEQUAL_12 = 184,
    NOT_PARTIALEQUAL_13 = 185, NOT_PARTIALEQUAL_14 = 186, NOT_PARTIALEQUAL_15 = 187, LIKE = 188, NOTLIKE = 189,
    GET = 190, DESC = 191, SQLHOSTNAME = 192, OPEN = 193, CLOSE2 = 194,
    IDENTIFIER_DOT_IDENTIFIER_DOT_IDENTIFIER = 195, IDENTIFIER_DOT_IDENTIFIER_DOT_STAR = 196, IDENTIFIER_DOT_STRING_DOT_IDENTIFIER = 197, IDENTIFIER_DOT_STRING_DOT_STAR = 198, IDENTIFIER_DOT_STRING_DOT_RECORDNUMBER = 199,
    IDENTIFIER_DOT_IDENTIFIER_DOT_RECORDNUMBER = 200, help = 201, GET2 = 202, SERVER = 203, RUN = 204,
    NUMBER_STRING = 205, MATCH = 206, NOT_MATCH = 207, RECOGNIZE = 208, VECTOR = 209,
    VINSERT = 210, BIOMETRIC = 211, BIOMETRIC_VERIFY = 212,
};

constexpr int32_t kTokenNameCount = 213;

// 213 names and an empty name that ends the table.
extern const char *const TokenNames[kTokenNameCount + 1];
// The name of a code, "" for a value outside the table.
const char *TokenName(int32_t code);
// The first code whose name equals the word without regard to case, -1 when
// none.
int32_t TokenCodeOfName(const char *word);

// Keyword tables, each ended by an empty entry. A table says only which words
// are keywords for the reader that consults it; the code always comes from
// TokenNames.
extern const char *const StatementKeywords[];
extern const char *const SqlKeywords[];
extern const char *const ListKeywords[];
extern const char *const BuiltinFunctionNames[];

// Given the word in obj->locals.TokenText: 1 and locals.Token set to its code
// when the table holds it, else 0 with locals.Token untouched.
int LookupKeywordTable(VELQUOR_OBJECT *obj, const char *const *table);
int LookupStatementKeyword(VELQUOR_OBJECT *obj);
int LookupSqlKeyword(VELQUOR_OBJECT *obj);
int LookupListKeyword(VELQUOR_OBJECT *obj);
int LookupBuiltinFunction(VELQUOR_OBJECT *obj);
// 1 when the table holds the word (letter case aside), else 0.
int IsKeywordOf(const char *const *table, const char *word);

// Token sets: codes ended by a NOTOKEN (0) entry.
int IsTokenInSet(VELQUOR_OBJECT *obj, const TOKENCODE *set);

extern const TOKENCODE EndOfStatementSet[];
extern const TOKENCODE EndOfTextSet[];
extern const TOKENCODE CondListEndSet[];
extern const TOKENCODE InfixOperatorSet[];
extern const TOKENCODE RelationEndSet[];
extern const TOKENCODE FromKeywordSet[];
extern const TOKENCODE NameTokenSet[];
extern const TOKENCODE SetElementStartSet[];
extern const TOKENCODE SelectItemStartSet[];
extern const TOKENCODE InsertValueStartSet[];
extern const TOKENCODE OperandStartSet[];
extern const TOKENCODE OrderIntoGroupSet[];
extern const TOKENCODE ConditionOperatorSet[];
extern const TOKENCODE ConditionEndSet[];

// The small sets of the LIST and INDEX command parsers.
extern const TOKENCODE IdentifierOrNumberSet[];  // IDENTIFIER NUMBER
extern const TOKENCODE SetOptionSet[];           // INDEX DATE TIME DRIVE ERROR
extern const TOKENCODE NextOrAllSet[];           // NEXT ALL
extern const TOKENCODE ForOrEndSet[];            // FOR ENDOFSTRING
extern const TOKENCODE IdentifierOrAllSet[];     // IDENTIFIER ALL
extern const TOKENCODE UniqueSet[];              // UNIQUE
extern const TOKENCODE IdentifierSet[];          // IDENTIFIER
extern const TOKENCODE ToOrForSet[];             // TO FOR
