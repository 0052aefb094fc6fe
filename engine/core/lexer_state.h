// The lexer's state, kept in each statement object (its `locals` member):
// one statement object tokenizes one text at a time. It lives beside the
// statement object, which embeds it; the lexer (sql/) fills it.
#pragma once
#include <cstdint>

enum TOKENCODE : int32_t;

constexpr int32_t kTokenTextSize = 0x50000;
constexpr int32_t kLeadingBlanksSize = 0x10000;
constexpr int kPartialEqualSlots = 16;

struct LEXLOCALS {
    const char *TokenStart;   // start of the text being read
    const char *TokenPos;     // next unread character
    TOKENCODE Token;          // code of the current token
    char CurChar;             // last character read
    char TokenText[kTokenTextSize];
    char LeadingBlanks[kLeadingBlanksSize];
    char FuncName[256];
    int32_t PartialEqualCount;     // last "=[n]" slot taken, -1 for none
    int32_t NotPartialEqualCount;  // last "!=[n]" slot taken, -1 for none
    int64_t PartialEqualLen[kPartialEqualSlots];
    int64_t NotPartialEqualLen[kPartialEqualSlots];
    // Parts of a dotted name (db.table.field) as the expression parsers split it.
    char NamePart1[256];
    char NamePart2[256];
    char NamePart3[256];
    int32_t StatementType;    // stored by the dispatcher on success
    // Dispatcher and network-client scratch: two words, a byte and two marks.
    int32_t DispatchWord1;
    int32_t DispatchWord2;
    uint8_t DispatchByte;
    int32_t DispatchMark1;    // -1 when the object is made
    int32_t DispatchMark2;    // -1 when the object is made
};
