/*
 * Maps token codes to names and reserved words back to their codes, using two constant tables. The
 * name table is the only place a code is tied to a spelling, because a code is a position in it.
 * The reserved-word table holds no codes; it only decides which spellings count as keywords, and
 * the code is then looked up by name.
 */
#include "script/script_tokens.h"

#include <cstring>

namespace {

// The token-name table: a code is its index; the table ends with an empty name.
const char *const kTokenNames[] = {
    "NOTOKEN", "IDENTIFIER", "NUMBER", "AND", "OR", "LT", "GT", "NE", "LE", "GE", "EQ", "PLUS", "MINUS",
    "UNARYMINUS", "STAR", "SLASH", "DIV", "MOD", "SEMICOLON", "COMMA", "RANGLE", "LANGLE", "DOT", "POUND",
    "LBRACKET", "RBRACKET", "LPAREN", "RPAREN", "STRING", "ENDOFSTRING", "END_OF_FILE", "ASSIGN", "BACKSLASH",
    "POINTER", "for", "do", "while", "if", "else", "typedef", "union", "struct", "class", "enum", "INVERT",
    "XOR", "BITAND", "BITOR", "LEFTSHIFT", "RIGHTSHIFT", "INT16", "UINT16", "INT32", "UINT32", "INT64",
    "UINT64", "float", "double", "longdouble", "char", "unsigned", "long", "int", "short", "sizeof", "static",
    "HEXNUMBER", "COLON", "NOT", "SINGLELINECOMMENT", "BLOCKCOMMENTBEGIN", "BLOCKCOMMENTEND", "void", "const",
    "register", "volatile", "PREPROCESS_define", "PREPROCESS_undef", "PREPROCESS_ifndef", "PREPROCESS_ifdef",
    "PREPROCESS_endif", "PREPROCESS_else", "PREPROCESS_elif", "PREPROCESS_if", "PREPROCESS_include",
    "PREPROCESS_line", "switch", "case", "LSECONDBRACKET", "RSECONDBRACKET", "INT128", "UINT128",
    "SINGLEQUOTE", "goto", "TILDA", "PLUS_PLUS", "MINUS_MINUS", "HAT", "BITOR_EQ", "BITAND_EQ", "STAR_EQ",
    "SLASH_EQ", "MINUS_EQ", "PLUS_EQ", "DIV_EQ", "HAT_EQ", "LEFTSHIFT_EQ", "RIGHTSHIFT_EQ", "QUESTION_MARK",
    "REAL_NUMBER", "continue", "default", "break", "public", "private", "protected", "friend", "operator",
    "new", "delete", "virtual", "INT8", "UINT8", "INT4", "UINT4", "INT256", "UINT256", "BIT", "UCHAR", "auto",
    "extern", "STRUCT_MEMBER_DOT", "STRUCT_MEMBER_ARROW", "ARRAY_ELEMENT", "STAR_REF", "BITAND_ADDRESS",
    "POST_PLUS_PLUS", "POST_MINUS_MINUS", "STAR_REF_IN_PAREN", "return", "dollar", "DOLLAR_IDENTIFIER",
    "function", "subroutine", "UNARYPLUS", "ADDRESS_OF_A_TYPE", "TYPE_CAST", "FUNCTION_CALL",
    "FUNCTION_ARGUMENT", "this", "inline", "",
};
// The extra entry is the empty end name. Only the number of names is checked here: two swapped
// names would still compile and silently change the codes of both.
static_assert(sizeof kTokenNames / sizeof kTokenNames[0] == kScriptTokenCount + 1);

// The reserved words, ending with an empty word.
const char *const kReservedWords[] = {
    "for", "do", "while", "if", "else", "typedef", "union", "struct", "class", "enum", "INT16", "UINT16",
    "INT32", "UINT32", "INT64", "UINT64", "float", "double", "longdouble", "char", "static", "sizeof",
    "unsigned", "long", "int", "short", "void", "const", "register", "volatile", "switch", "case", "INT128",
    "UINT128", "goto", "continue", "default", "break", "public", "private", "protected", "friend", "operator",
    "new", "delete", "virtual", "INT8", "UINT8", "INT4", "UINT4", "INT256", "UINT256", "BIT", "UCHAR", "auto",
    "extern", "return", "function", "subroutine", "this", "inline", "",
};

} // namespace

const char *ScriptTokenName(int32_t code)
{
    if (code < 0 || code >= kScriptTokenCount)
        return "";
    return kTokenNames[code];
}

// Gives 1 or 0 by asking for the word's code, so it cannot disagree with ReservedWordCode.
int LEX_IsReservedWord(const char *text)
{
    return ReservedWordCode(text) != TK_NOTOKEN ? 1 : 0;
}

// The match is exact and case-sensitive: "if" gives code 37, its index in the name table, while
// "IF" gives TK_NOTOKEN.
ScriptToken ReservedWordCode(const char *text)
{
    // Null must be caught before strcmp reads it.
    if (text == nullptr || text[0] == '\0')
        return TK_NOTOKEN;
    // This list is searched first because the name table also holds names that are not keywords.
    // Text such as "PLUS" or "dollar" would otherwise come back as a token code.
    for (int i = 0; kReservedWords[i][0] != '\0'; ++i) {
        if (std::strcmp(kReservedWords[i], text) != 0)
            continue;
        // A new reserved word needs the same spelling in both tables; without a matching name it
        // ends as TK_NOTOKEN.
        for (int32_t code = 0; code < kScriptTokenCount; ++code) {
            if (std::strcmp(kTokenNames[code], text) == 0)
                return static_cast<ScriptToken>(code);
        }
    }
    return TK_NOTOKEN;
}
