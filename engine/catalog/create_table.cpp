/*
 * Runs CREATE TABLE from the statement text to the files and catalog rows, and keeps the index
 * rows in qvgindex. CreateTableStatement checks the rights and the name, holds the table
 * directory, and lets ParseElements fill one CreateState with the field list and the fields to be
 * indexed. The parsers share the lexer state in obj->locals: each element parser returns with the
 * token after its element current, and look-ahead that finds nothing puts the lexer back. The disk
 * is changed only after the whole text is accepted: old rows of a dropped table go first, then the
 * table, index and storage files are made, then the catalog rows. A failure on the way removes the
 * new files again.
 */
#include "catalog/create_table.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog_rows.h"
#include "catalog/system_tables.h"
#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "core/trim.h"
#include "index/index_build.h"
#include "index/index_object.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/formula.h"
#include "sql/lexer.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/storage_field.h"
#include "store/table_object.h"
#include "store/table_restructure.h"
#include "store/text_import.h"
#include "store/vlr_switch.h"

namespace {

// The same limit sizes the name buffers (plus one for the NUL) and is handed to the field
// insertion and lookup, so the places that cut or compare a name agree on its length.
constexpr int32_t kFieldNameLimit = 218;
// Counts the characters of the stored default without its NUL, including the "=" in front of a
// formula.
constexpr size_t kDefaultLimit = 255;
// An index row is filled in its columns key1 to key6; keys past the sixth are not written to the
// row.
constexpr int kCatalogKeyColumns = 6;
constexpr const char *kQvgIndex = "qvgindex";

// How long a creation waits for another one in the same database.
constexpr int kCreateWaitMs = 30000;

// Holds the database's table directory from the catalog check to the new
// catalog row, so that of two sessions (threads or processes) creating one
// name exactly one finds it free.
class CreateHold {
public:
    // Waits up to kCreateWaitMs for the directory; a negative handle means the hold was not
    // obtained, so held() must be tested before the catalog is looked at.
    CreateHold() : handle_(QRV_HoldDirectory("table", kCreateWaitMs)) {}
    ~CreateHold() { QRV_ReleaseDirectory(handle_); }
    // A copy would release the same handle a second time when it is destroyed, so copying is ruled
    // out.
    CreateHold(const CreateHold &) = delete;
    CreateHold &operator=(const CreateHold &) = delete;
    bool held() const { return handle_ >= 0; }

private:
    int handle_;
};

void Fail(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

// The format must hold exactly one %d, which receives the column of the current token; call it
// before reading on, or the column points at a later word.
void FailColumn(VELQUOR_OBJECT *obj, const char *format)
{
    char text[512];
    std::snprintf(text, sizeof text, format, GetTokenColumn(obj));
    Fail(obj, text);
}

// The format must hold exactly one %s. The name is cut to kNameSize first, so a long name cannot
// push the fixed text out of the message.
void FailName(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    char cut[kNameSize];
    CopyText(cut, sizeof cut, name);
    char text[1024];
    std::snprintf(text, sizeof text, format, cut);
    Fail(obj, text);
}

// Asking for IDENTIFIER as well as the letters keeps a quoted 'default' or 'key', which arrives as
// a STRING token, from being taken for a clause word.
bool WordIs(VELQUOR_OBJECT *obj, const char *word)
{
    return obj->locals.Token == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// Holds the position and the token kind but not TokenText. After Restore, TokenText still shows
// the last word read, so a caller must read the next token or work from its own copy of the text.
struct LexMark {
    const char *pos;
    TOKENCODE token;
};

LexMark Mark(VELQUOR_OBJECT *obj) { return {obj->locals.TokenPos, obj->locals.Token}; }
void Restore(VELQUOR_OBJECT *obj, LexMark m)
{
    obj->locals.TokenPos = m.pos;
    obj->locals.Token = m.token;
}

// Reads the next plain word and tells whether it is the given one; when it
// is not the lexer is put back.
bool NextWordIs(VELQUOR_OBJECT *obj, const char *word)
{
    // On a match the word is consumed and stays current; otherwise the position is as before the
    // call, so several words can be tried one after another from the same place.
    LexMark m = Mark(obj);
    GetPlainToken(obj);
    if (WordIs(obj, word))
        return true;
    Restore(obj, m);
    return false;
}

// The per-element values of one column definition.
struct ColumnDef {
    // One of 'p', 'f', 'k' or 0. The defaults here stand for types that take no clauses, whose
    // notnull therefore stays 0 rather than 'n'.
    char keytype = 0;
    uint8_t unique = 0;
    char notnull = 0;
    char autoinc = 0;
    int64_t initial = 0;
    // Room for 255 characters and the NUL, with one byte to spare; ParseDefaultClause refuses
    // longer text before it writes here.
    char defaultvalue[kDefaultLimit + 2] = {};
    char international = 'n';
};

// A size in parentheses: a whole NUMBER. missing_number names the message of
// the type family. False after a report.
bool ReadSize(VELQUOR_OBJECT *obj, const char *missing_number, int32_t *out)
{
    // Expects the '(' or the ',' in front of the size to be current, and leaves the number itself
    // current; the closing parenthesis is the caller's to read.
    GetPlainToken(obj);
    if (obj->locals.Token != NUMBER) {
        FailColumn(obj, missing_number);
        return false;
    }
    const char *t = obj->locals.TokenText;
    // A point or exponent has to be refused before the conversion, because strtoll stops at the
    // first character that is no digit: "10.5" would silently give 10 and "1e3" would give 1.
    if (std::strchr(t, '.') != nullptr || std::strchr(t, 'e') != nullptr || std::strchr(t, 'E') != nullptr) {
        char text[512];
        std::snprintf(text, sizeof text, "Array size must be whole number: %.200s around column '%d'", t,
                      GetTokenColumn(obj));
        Fail(obj, text);
        return false;
    }
    // strtoll stops at the largest 64-bit value on overflow, so even a very long run of digits
    // ends up above the limit below; 5000000000 becomes 2147483647.
    long long v = std::strtoll(t, nullptr, 10);
    // A size beyond 32 bits is refused by the field check, never wrapped.
    *out = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
    return true;
}

// Leaves the ')' current, so the clause readers that follow start with the first word after the
// size.
bool ExpectRParen(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);
    if (obj->locals.Token != RPAREN) {
        FailColumn(obj, "')' expected around column '%d'.");
        return false;
    }
    return true;
}

// Key clause: 'p', 'k', 'f' or 0.
char ParseKeyClause(VELQUOR_OBJECT *obj, uint8_t *unique)
{
    *unique = 0;
    // Marked before the first word, so that a lone PRIMARY or FOREIGN can be put back as a whole
    // and not just the word after it.
    LexMark m = Mark(obj);
    GetPlainToken(obj);
    char kind = 0;
    if (WordIs(obj, "primary"))
        kind = 'p';
    else if (WordIs(obj, "foreign"))
        kind = 'f';
    else if (WordIs(obj, "key"))
        kind = 'k';
    if (kind == 0) {
        Restore(obj, m);
        return 0;
    }
    // The message does not stop the column here: 0 is also the answer for an absent clause. In "id
    // int primary, ..." the word is put back, no later clause takes it, and ParseElements then
    // refuses it with "Missing ')'".
    if (kind != 'k' && !NextWordIs(obj, "key")) {
        ReportMessage(obj, nullptr, "Missing word 'key' in the field definition", "", kMsgInfo);
        Restore(obj, m);
        return 0;
    }
    // UNIQUE is taken after all three kinds. For a primary key it also travels with the key entry
    // and decides whether the index is built unique.
    if (NextWordIs(obj, "unique"))
        *unique = 1;
    return kind;
}

char ParseNotNullClause(VELQUOR_OBJECT *obj)
{
    // The outer mark is needed for NOT without NULL: the second NextWordIs goes back only to just
    // after "not", while this mark returns to the place before it.
    LexMark m = Mark(obj);
    if (NextWordIs(obj, "not") && NextWordIs(obj, "null"))
        return 'y';
    Restore(obj, m);
    return 'n';
}

int ParseAutoIncrementClause(VELQUOR_OBJECT *obj, int64_t *initial, char *flag)
{
    *initial = 0;
    *flag = 0;
    LexMark m = Mark(obj);
    GetPlainToken(obj);
    if (WordIs(obj, "auto")) {
        // Unlike a lone PRIMARY, this ends the statement, because ParseColumn tests the result. An
        // absent clause returns 1 with the flag 0, so the result and the flag must be read
        // separately.
        if (!NextWordIs(obj, "increment")) {
            ReportMessage(obj, nullptr, "Missing word 'increment' in the field definition", "", kMsgInfo);
            Restore(obj, m);
            return 0;
        }
    } else if (!WordIs(obj, "auto_increment")) {
        Restore(obj, m);
        return 1;
    }
    // Taken after the clause word, so a failed INITIAL goes back to just behind AUTO_INCREMENT.
    // Without INITIAL the start value stays 0.
    LexMark before_initial = Mark(obj);
    if (NextWordIs(obj, "initial")) {
        GetPlainToken(obj);
        if (obj->locals.Token != NUMBER) {
            ReportMessage(obj, nullptr, "Missing initial value", "", kMsgInfo);
            Restore(obj, before_initial);
            return 0;
        }
        *initial = static_cast<int32_t>(std::strtol(obj->locals.TokenText, nullptr, 10));
    }
    *flag = 'y';
    return 1;
}

// An optional sign, then digits with at most one point and at least one digit on either side of
// it. "-12", "5." and ".5" pass; an empty text, "+", "." and "1e3" do not.
bool IsNumberText(const char *t)
{
    if (*t == '+' || *t == '-')
        ++t;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*t))) {
        ++t;
        digits = true;
    }
    if (*t == '.') {
        ++t;
        while (std::isdigit(static_cast<unsigned char>(*t))) {
            ++t;
            digits = true;
        }
    }
    return digits && *t == '\0';
}

// mm-dd-yyyy, mm/dd/yyyy or yyyymmdd naming a real day.
bool IsDateText(const char *t)
{
    int y = 0, mo = 0, d = 0;
    char s1 = 0, s2 = 0, end = 0;
    size_t n = std::strlen(t);
    // The digit test on the first character keeps a signed number out of the yyyymmdd form.
    // "20240229" splits into 2024, 2 and 29. "1/2/2024" is also eight long, but it fails
    // IsNumberText and goes to the scan below, where a sixth value read means trailing text and is
    // refused.
    if (n == 8 && IsNumberText(t) && std::isdigit(static_cast<unsigned char>(t[0]))) {
        y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
        mo = (t[4] - '0') * 10 + (t[5] - '0');
        d = (t[6] - '0') * 10 + (t[7] - '0');
    } else if (std::sscanf(t, "%2d%c%2d%c%4d%c", &mo, &s1, &d, &s2, &y, &end) != 5 || s1 != s2 ||
               (s1 != '-' && s1 != '/')) {
        return false;
    }
    // February is given 29 days here; the leap test below takes the day away again for other
    // years.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1])
        return false;
    // A century is a leap year only when 400 divides it: 02-29-2000 is accepted and 02-29-1900 is
    // refused.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(mo == 2 && d == 29 && !leap);
}

// hh:mm[:ss[.hh]].
bool IsTimeText(const char *t)
{
    int h = -1, m = -1, s = 0, c = 0;
    char end = 0;
    int n = std::sscanf(t, "%2d:%2d:%2d.%2d%c", &h, &m, &s, &c, &end);
    // Hours and minutes are enough, so "10:20" passes with seconds and hundredths at 0. A fifth
    // value means text after the hundredths: "10:20:30.405" reads 40 and then "5", and is refused.
    if (n < 2 || n == 5)
        return false;
    // %2d also accepts a sign, so the lower bounds matter: "10:-5" gives the minute -5.
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && c >= 0;
}

// Chosen per type in ParseColumn. None leaves just the general length limit; the other kinds add a
// length limit of their own and a test of the text.
enum class DefaultCheck { None, Number, Date, Time };

int ParseDefaultClause(VELQUOR_OBJECT *obj, DefaultCheck check, size_t bound, char *out, size_t out_size)
{
    out[0] = '\0';
    // Marked before the clause word, so that a refused value puts the lexer back to the start of
    // the clause, not to the value.
    LexMark m = Mark(obj);
    GetPlainToken(obj);
    bool formula = WordIs(obj, "formula");
    if (!formula && !WordIs(obj, "default")) {
        Restore(obj, m);
        return 1;
    }
    GetPlainToken(obj);
    const char *value = obj->locals.TokenText;
    size_t len = std::strlen(value);
    // FORMULA with 255 characters and no "=" is refused because the added sign would make 256;
    // with its own "=" a text of 255 characters still fits.
    if (len > kDefaultLimit || (formula && value[0] != '=' && len + 1 > kDefaultLimit)) {
        // The "=" of a formula counts: the stored text has 255 characters.
        Fail(obj, "Default value too long!!");
        Restore(obj, m);
        return 0;
    }
    // FORMULA a+b is stored as "=a+b". The check for the column type is skipped for formulas;
    // ValidateFormulaDefaults gets them later, together with the complete field list.
    if (formula && value[0] != '=') {
        std::snprintf(out, out_size, "=%s", value);
        return 1;
    }
    // DEFAULT with a text that starts with "=" is a formula too, so it passes by these checks and
    // is copied unchanged.
    if (value[0] != '=') {
        const char *message = nullptr;
        // The number bound is the column width and counts the sign: for int(5), "12345" passes and
        // "-12345" is too long. The limits 10 and 11 are the lengths of mm-dd-yyyy and
        // hh:mm:ss.hh.
        switch (check) {
        case DefaultCheck::Number:
            message = len > bound ? "Default value too long!!" : !IsNumberText(value) ? "Invalid number string!!" : nullptr;
            break;
        case DefaultCheck::Date:
            message = len > 10 ? "Default value too long!!" : !IsDateText(value) ? "Invalid date string!!" : nullptr;
            break;
        case DefaultCheck::Time:
            message = len > 11 ? "Default value too long!!" : !IsTimeText(value) ? "Invalid time string!!" : nullptr;
            break;
        case DefaultCheck::None:
            break;
        }
        if (message != nullptr) {
            Fail(obj, message);
            Restore(obj, m);
            return 0;
        }
    }
    CopyText(out, out_size, value);
    return 1;
}

// Clauses this engine does not take yet are refused by name rather than
// read as the end of the definition.
bool RefuseUnbuiltClause(VELQUOR_OBJECT *obj)
{
    LexMark m = Mark(obj);
    GetPlainToken(obj);
    const char *clause = nullptr;
    if (WordIs(obj, "reference") || WordIs(obj, "references"))
        clause = "REFERENCE";
    // Put back in both cases, since this is only a look ahead: without the clause, ParseColumn
    // still has to read the token after the definition itself.
    Restore(obj, m);
    if (clause == nullptr)
        return false;
    FailName(obj, "CREATE TABLE: the %s clause is not available.", clause);
    return true;
}

int ParseInternationalClause(VELQUOR_OBJECT *obj, char *flag)
{
    *flag = 'n';
    if (!NextWordIs(obj, "international"))
        return 1;
    // INTERNATIONAL has been consumed by now and is not put back; without LANGUAGE the column is
    // refused.
    if (!NextWordIs(obj, "language")) {
        FailColumn(obj, "Missing word 'language' in the field definition around column '%d'");
        return 0;
    }
    *flag = 'y';
    return 1;
}

// Trims copies, because TrimInPlace changes its buffer and the arguments are the packed enum block
// and the lexer's own token text. Letter case is ignored, so 'Red' and 'RED' are equal.
bool TrimmedEqual(const char *a, const char *b)
{
    char x[kNameSize], y[kNameSize];
    CopyText(x, sizeof x, a);
    CopyText(y, sizeof y, b);
    return QRV_StrICmp(TrimInPlace(x), TrimInPlace(y)) == 0;
}

// enum ( 'value' { , 'value' } ): the values packed, each ended by a NUL,
// into block; the width is the longest value's length.
bool ParseEnumValues(VELQUOR_OBJECT *obj, const char *field, char *block, int16_t *count, int32_t *width)
{
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        FailColumn(obj, "'(' expected around column '%d'.");
        return false;
    }
    GetPlainToken(obj);
    if (obj->locals.Token != STRING) {
        Fail(obj, "enum string expected.");
        return false;
    }
    // Tracks the bytes filled in block. The caller must pass count and width as zero, because they
    // are only raised from here on.
    size_t used = 0;
    for (;;) {
        const char *value = obj->locals.TokenText;
        char trimmed[kNameSize];
        CopyText(trimmed, sizeof trimmed, value);
        TrimInPlace(trimmed);
        // The tests look at the trimmed copy, while the value stored below keeps the blanks it was
        // written with. The word NULL in quotes is refused in any letter case.
        if (trimmed[0] == '\0' || QRV_StrICmp(trimmed, "NULL") == 0) {
            FailName(obj, "Field '%s' is enum type and its value cannot be null or empty string", field);
            return false;
        }
        // Steps from one packed value to the next by its length plus the NUL. After 'red' and
        // 'blue', used is 4 + 5 = 9 and p takes the offsets 0 and 4 before it stops at 9.
        for (const char *p = block; p < block + used; p += std::strlen(p) + 1) {
            if (TrimmedEqual(p, value)) {
                FailName(obj, "Duplicate enum string '%s'", value);
                return false;
            }
        }
        size_t len = std::strlen(value);
        // The added 1 is the value's NUL, which is stored too. The count is tested before it is
        // raised, because it is a 16-bit number and would overflow.
        if (used + len + 1 > kEnumBlockSize || *count == INT16_MAX) {
            // The block has a fixed size in the field's descriptor.
            FailName(obj, "Enum values of field '%s' do not fit the enum block.", field);
            return false;
        }
        std::memcpy(block + used, value, len + 1);
        used += len + 1;
        ++*count;
        if (static_cast<int32_t>(len) > *width)
            *width = static_cast<int32_t>(len);
        GetPlainToken(obj);
        if (obj->locals.Token == RPAREN)
            return true;
        if (obj->locals.Token != COMMA) {
            FailColumn(obj, "')' expected around column '%d'.");
            return false;
        }
        // A comma must be followed by another string, so a list that ends in ", )" is refused. On
        // success the ')' is left current.
        GetPlainToken(obj);
        if (obj->locals.Token != STRING) {
            FailColumn(obj, "enum string expected around column '%d'.");
            return false;
        }
    }
}

// What a type word turns into. The letter, width and decimals go to InsertFieldToList; clauses
// false means that no clause is looked for, so a comma or ')' must follow the type; bound is read
// only by the number check.
struct TypeSpec {
    char letter;
    int32_t width;
    int32_t decimals;
    bool clauses;
    bool autoinc;  // AUTO_INCREMENT is looked for
    DefaultCheck check;
    size_t bound;
    bool storage;
};

// The state of one CREATE TABLE statement.
struct CreateState {
    // Kept in the order the elements are parsed; ParseTableKey can only name fields already in
    // here.
    FIELDINFO *fields = nullptr;
    KEYINFO *index_keys = nullptr;  // fields that get an index; key_attribute: unique
    // Set by any storage column and never cleared; the table gets one storage file however many
    // such columns it has.
    bool storage = false;
};

// Reads the type word's size and the column's clauses, and adds the field.
// The current token is the type word; on return the token after the
// definition is current. False after a report.
bool ParseColumn(VELQUOR_OBJECT *obj, CreateState *st, char *name)
{
    // A copy is needed: reading a size or a clause overwrites TokenText, while the type word is
    // still compared and shown in messages after that.
    char type_word[64];
    CopyText(type_word, sizeof type_word, obj->locals.TokenText);
    auto is = [&](const char *w) { return QRV_StrICmp(type_word, w) == 0; };
    TypeSpec spec{};
    char enum_block[kEnumBlockSize] = {};
    int16_t enum_count = 0;
    bool token_read = false;  // the token after the definition is already current
    if (is("password") || is("pwd")) {
        spec = {'R', 300, 0, false, false, DefaultCheck::None, 0, false};
    } else if (is("blob")) {
        spec = {'U', 255, 0, false, false, DefaultCheck::None, 0, false};
    } else if (is("dir") || is("subdir") || is("file")) {
        // These words are refused by name, so the user does not get the general syntax error of an
        // unknown type.
        FailName(obj, "CREATE TABLE: the file-system type '%s' is not available.", type_word);
        return false;
    } else if (is("storage") || is("S")) {
        spec = {'S', 255, 0, true, false, DefaultCheck::None, 0, true};
    } else if (is("char") || is("c") || is("varchar") || is("text") || is("T")) {
        char letter = (is("varchar")) ? 'V' : (is("text") || is("T")) ? 'T' : 'C';
        GetPlainToken(obj);
        if (obj->locals.Token == LPAREN) {
            int32_t n = 0;
            if (!ReadSize(obj, "Array size expected around column '%d'.", &n) || !ExpectRParen(obj))
                return false;
            spec = {letter, n, 0, true, false, DefaultCheck::None, 0, false};
        } else {
            // Without a size, TEXT becomes 65000 wide, and CHAR and VARCHAR both become a 'C'
            // field of width 1. The token just read already follows the definition, so clauses are
            // off: "a char not null" is refused at "not", while "a char(1) not null" is accepted.
            spec = {letter == 'T' ? 'T' : 'C', letter == 'T' ? 65000 : 1, 0, false, false, DefaultCheck::None, 0,
                    false};
            token_read = true;
        }
    } else if (is("binary")) {
        GetPlainToken(obj);
        if (obj->locals.Token != LPAREN) {
            FailColumn(obj, "Missing '(' after binary around column '%d'.");
            return false;
        }
        int32_t n = 0;
        if (!ReadSize(obj, "Number expected around column '%d'.", &n) || !ExpectRParen(obj))
            return false;
        spec = {'B', n, 0, false, false, DefaultCheck::None, 0, false};
    } else if (is("int")) {
        int32_t n = 0;
        // The size of INT is optional, so the lexer goes back when no '(' follows and the clause
        // readers see that word first.
        LexMark m = Mark(obj);
        GetPlainToken(obj);
        if (obj->locals.Token == LPAREN) {
            if (!ReadSize(obj, "Number expected around column '%d'.", &n) || !ExpectRParen(obj))
                return false;
        } else {
            Restore(obj, m);
        }
        // Both a missing size and int(0) become 20 digits, the width that LONG has.
        if (n == 0)
            n = 20;
        spec = {'N', n, 0, true, true, DefaultCheck::Number, static_cast<size_t>(n), false};
    } else if (is("long")) {
        spec = {'N', 20, 0, true, true, DefaultCheck::Number, 20, false};
    } else if (is("double") || is("float")) {
        spec = {'N', 40, 16, true, false, DefaultCheck::Number, 40, false};
    } else if (is("time")) {
        spec = {'Q', 8, 0, true, false, DefaultCheck::Time, 0, false};
    } else if (is("date") || is("d")) {
        spec = {'D', 8, 0, true, false, DefaultCheck::Date, 0, false};
    } else if (is("number") || is("num") || is("n")) {
        GetPlainToken(obj);
        if (obj->locals.Token != LPAREN) {
            FailColumn(obj, "'(' expected around column '%d'.");
            return false;
        }
        int32_t n = 0, d = 0;
        if (!ReadSize(obj, "number expected around column '%d'.", &n))
            return false;
        GetPlainToken(obj);
        if (obj->locals.Token == COMMA) {
            if (!ReadSize(obj, "number expected around column '%d'.", &d))
                return false;
            GetPlainToken(obj);
        }
        if (obj->locals.Token != RPAREN) {
            FailColumn(obj, "')' expected around column '%d'.");
            return false;
        }
        // AUTO_INCREMENT is looked for only without decimals: number(10) may have it, number(10,2)
        // may not. A width that is not positive gives the bound 0, since a negative one would turn
        // into a huge unsigned length.
        spec = {'N', n, d, true, d == 0, DefaultCheck::Number, static_cast<size_t>(n > 0 ? n : 0), false};
    } else if (is("enum")) {
        int32_t width = 0;
        if (!ParseEnumValues(obj, name, enum_block, &enum_count, &width))
            return false;
        spec = {'E', width, 0, true, false, DefaultCheck::None, 0, false};
    } else {
        char text[512];
        std::snprintf(text, sizeof text, "Syntax error '%.200s' around column '%d'.", type_word, GetTokenColumn(obj));
        Fail(obj, text);
        return false;
    }

    ColumnDef col;
    if (spec.clauses) {
        // The clauses are read once each in this fixed order: key, NOT NULL, AUTO_INCREMENT,
        // DEFAULT or FORMULA, INTERNATIONAL LANGUAGE. One out of order is not recognised: in "a
        // int default 5 not null" the word "not" is left over, and ParseElements refuses it.
        col.keytype = ParseKeyClause(obj, &col.unique);
        col.notnull = ParseNotNullClause(obj);
        // A primary key is NOT NULL whether or not the words were written.
        if (col.keytype == 'p')
            col.notnull = 'y';
        if (spec.autoinc && !ParseAutoIncrementClause(obj, &col.initial, &col.autoinc))
            return false;
        // An AUTO_INCREMENT column takes no default; a DEFAULT after it stays unread and is
        // refused as an unexpected word.
        if (col.autoinc != 'y' &&
            !ParseDefaultClause(obj, spec.check, spec.bound, col.defaultvalue, sizeof col.defaultvalue))
            return false;
        if (!ParseInternationalClause(obj, &col.international) || RefuseUnbuiltClause(obj))
            return false;
    }
    if (!token_read)
        GetPlainToken(obj);

    FIELDINFO *field = InsertFieldToList(obj, &st->fields, name, spec.width, spec.letter, spec.decimals,
                                         kFieldNameLimit, col.notnull, col.keytype, col.autoinc, col.unique);
    if (field == nullptr) {
        FailName(obj, "Can't add field: %s", name);
        return false;
    }
    // The insertion call takes no default, start value, language flag or enum values, so they are
    // filled in on the new field here.
    CopyText(field->defaultvalue, sizeof field->defaultvalue, col.defaultvalue);
    if (col.autoinc == 'y')
        field->lastincval = static_cast<uint64_t>(col.initial);
    field->International_Language = col.international;
    if (spec.letter == 'E') {
        // Copies the whole block, not just the used part, so enum_block must be at least as large
        // as the field's array; enum_count tells how many values are real.
        std::memcpy(field->enum_values, enum_block, sizeof field->enum_values);
        field->enum_count = enum_count;
    }
    if (spec.storage)
        st->storage = true;
    // Only a primary key is entered for an index; KEY and FOREIGN KEY are just kept as the field's
    // key type.
    if (col.keytype == 'p' && AppendKeyInfo(obj, &st->index_keys, field->name, col.unique) == nullptr) {
        FailName(obj, "Can't make key entry for '%s'.", field->name);
        return false;
    }
    return true;
}

// KEY / PRIMARY KEY ( field, ... ) [NOT NULL]: marks the fields. A table-level
// primary key gets an index per field like a column-level one, so that the
// key can be found by the statements that look for it.
bool ParseTableKey(VELQUOR_OBJECT *obj, CreateState *st, char kind)
{
    if (kind == 'f') {
        Fail(obj, "CREATE TABLE: FOREIGN KEY elements are not available.");
        return false;
    }
    // The word KEY has been consumed by ParseElements, so the next token must open the field list.
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        FailColumn(obj, "Missing ( after 'key' around column '%d'.");
        return false;
    }
    FIELDINFO *listed[64];
    int count = 0;
    do {
        GetPlainToken(obj);
        char name[kFieldNameLimit + 1];
        CopyText(name, sizeof name, obj->locals.TokenText);
        FIELDINFO *field = LookupFieldInfo(st->fields, name, kFieldNameLimit);
        // The fields must be defined earlier in the statement: KEY (b) placed before b is refused.
        // The count is tested here, before the array is written, so a 65th name gets the same
        // message.
        if (field == nullptr || count == static_cast<int>(sizeof listed / sizeof listed[0])) {
            FailName(obj, "Can't make key entry for '%s'.", name);
            return false;
        }
        field->keytype = kind;
        listed[count++] = field;
        GetPlainToken(obj);
    } while (obj->locals.Token == COMMA);
    if (obj->locals.Token != RPAREN) {
        FailColumn(obj, "Missing ) in  'key' declaration around column '%d'.");
        return false;
    }
    // NOT NULL after the list applies to each field in it, not just to the last one.
    bool notnull = ParseNotNullClause(obj) == 'y';
    for (int i = 0; i < count; ++i) {
        if (notnull || kind == 'p')
            listed[i]->notnull = 'y';
        if (kind != 'p')
            continue;
        // A field already marked PRIMARY KEY in its own definition has an entry. A second one
        // would build the same file again, because the index name comes from the table and the
        // field.
        bool known = false;
        for (KEYINFO *k = st->index_keys; k != nullptr; k = k->next)
            known = known || QRV_StrICmp(k->name, listed[i]->name) == 0;
        if (!known && AppendKeyInfo(obj, &st->index_keys, listed[i]->name, 0) == nullptr) {
            FailName(obj, "Can't make key entry for '%s'.", listed[i]->name);
            return false;
        }
    }
    GetPlainToken(obj);
    return true;
}

// CHECK ( ... ) is never accepted; CONSTRAINT ( ) is accepted and stores nothing.
bool ParseConstraint(VELQUOR_OBJECT *obj, bool check)
{
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        FailColumn(obj, "'(' expected around column '%d'.");
        return false;
    }
    // For CHECK nothing inside the parentheses is read before the refusal. CONSTRAINT must have
    // them empty, so "c constraint (x)" is refused as well.
    if (!check)
        GetPlainToken(obj);
    if (check || obj->locals.Token != RPAREN) {
        FailColumn(obj, "')' expected around column '%d'.");
        return false;
    }
    GetPlainToken(obj);
    return true;
}

// Starts with the '(' of the list current and succeeds with its ')' current. An element's parser
// must leave the following token current, since the comma and ')' tests at the end of the loop
// depend on it.
bool ParseElements(VELQUOR_OBJECT *obj, CreateState *st)
{
    for (;;) {
        GetPlainToken(obj);
        if (obj->locals.Token != IDENTIFIER) {
            Fail(obj, "Missing field name.");
            return false;
        }
        char name[kFieldNameLimit + 1];
        CopyText(name, sizeof name, obj->locals.TokenText);
        bool ok;
        // KEY as the first word always opens a table key, so no column can have that name. PRIMARY
        // and FOREIGN do so only when KEY follows; otherwise NextWordIs puts the lexer back and
        // "primary int" defines a column.
        if (QRV_StrICmp(name, "key") == 0) {
            ok = ParseTableKey(obj, st, 'k');
        } else if ((QRV_StrICmp(name, "primary") == 0 || QRV_StrICmp(name, "foreign") == 0) &&
                   NextWordIs(obj, "key")) {
            ok = ParseTableKey(obj, st, QRV_StrICmp(name, "primary") == 0 ? 'p' : 'f');
        } else {
            GetPlainToken(obj);
            if (obj->locals.Token != IDENTIFIER) {
                FailColumn(obj, "Missing field type around column '%d'.");
                return false;
            }
            // These come after a name, as in "c1 constraint ( )"; the name is read but not stored.
            if (WordIs(obj, "check") || WordIs(obj, "constraint"))
                ok = ParseConstraint(obj, WordIs(obj, "check"));
            else
                ok = ParseColumn(obj, st, name);
        }
        if (!ok)
            return false;
        if (obj->locals.Token == RPAREN)
            return true;
        if (obj->locals.Token != COMMA) {
            char text[1024];
            std::snprintf(text, sizeof text, "Missing ')' around column '%d' found '%.200s' ", GetTokenColumn(obj),
                          obj->locals.TokenText);
            Fail(obj, text);
            return false;
        }
    }
}

// Index files are index/<table>_<FIELD>; the name must stay one plain path
// component.
bool KeyIndexName(const char *table_name, const char *field, char *out, size_t size)
{
    // snprintf returns the length it needed, so a name that was cut is refused; two long names cut
    // to the same text would share one file.
    int n = std::snprintf(out, size, "%s_%s", table_name, field);
    return n > 0 && static_cast<size_t>(n) < size && IsSafeTableName(out);
}

// Builds one index per key field on the new (empty) table. The names of the
// built files go to built[] so that a later failure can remove them.
bool BuildKeyIndexes(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *table_name, KEYINFO *keys,
                     char (*built)[kIndexNameSize], int *built_count, int capacity)
{
    table->index_creation = 1;
    for (KEYINFO *k = keys; k != nullptr; k = k->next) {
        char base[kIndexNameSize];
        char path[kIndexNameSize + 8];
        // Any failure returns at once and leaves built and built_count as they stand, so the
        // caller can remove the indexes finished so far.
        if (*built_count >= capacity || !KeyIndexName(table_name, k->name, base, sizeof base) ||
            std::snprintf(path, sizeof path, "index/%s", base) >= static_cast<int>(sizeof path))
            return false;
        // The marks of the previous round are cleared first, so that CreateKeyList finds just this
        // key's field marked and each index has one field.
        UnselectAllKeyFields(table->fields);
        if (SelectKeyField(table->fields, k->name) == 0)
            return false;
        KEYINFO *index_keys = CreateKeyList(table->fields);
        POSTFIXLINK *no_condition = nullptr;
        // Only a negative result is a failure; the table is new and empty, so no positive count
        // can be asked for.
        int64_t n = CreateIndex(table, &index_keys, 1, table->RecordCount(), path, &no_condition, 1,
                                k->key_attribute != 0 ? 1 : 0, nullptr, table->index_creation);
        FreeKeyList(&index_keys);
        if (n < 0)
            return false;
        // Entered once the index is built. The names are kept without "index/", because the
        // catalog rows are made from them later.
        CopyText(built[(*built_count)++], kIndexNameSize, base);
    }
    return true;
}

void RemoveIndexFiles(char (*built)[kIndexNameSize], int count)
{
    for (int i = 0; i < count; ++i) {
        char path[kIndexNameSize + 8];
        std::snprintf(path, sizeof path, "index/%s", built[i]);
        CwdRemoveFile(path);
    }
}

// Removes the table file (and its storage file) made by this statement.
void RemoveNewTable(TABLEOBJECT *table, const char *path, bool storage)
{
    char stg[kNameSize + 16];
    // The storage file's name is asked of the table object, so this has to come before the object
    // is closed and removed. Pass storage as false while no storage file has been made.
    bool has_stg = storage && StorageFileName(table, stg, sizeof stg);
    CloseAndRemoveTable(table);
    CwdRemoveFile(path);
    if (has_stg)
        CwdRemoveFile(stg);
}

}  // namespace

bool WriteIndexCatalogRow(VELQUOR_OBJECT *obj, const char *table_path, const char *index_name,
                          const char *const *keys, int key_count)
{
    bool missing = false;
    // missing tells an absent qvgindex from one that could not be opened; only an absent one is
    // created here.
    TABLEOBJECT *table = OpenExistingSystemTable(obj, kQvgIndex, &missing);
    if (table == nullptr && missing)
        table = AddToQvgIndexTable(obj);
    if (table == nullptr)
        return false;
    const char *base = ExtractFileName(index_name);
    // Looks for the index by its file name without the directory. A row above 0 is saved in place,
    // so writing the same index again updates its row; otherwise the fields set below go into a
    // new row.
    int64_t row = FindCatalogRow(table, "indexname", base, true);
    if (row == 0)
        ReturnToFirstCatalogRow(table);
    recordinfo *list = table->records;
    SetRecordField(list, "tablename", table_path);
    SetRecordField(list, "indexname", base);
    SetRecordField(list, "dropped", "n");
    // The columns are numbered from 1 while keys starts at 0: keys[0] goes to key1 and keys[5] to
    // key6.
    for (int i = 0; i < key_count && i < kCatalogKeyColumns; ++i) {
        char column[8];
        std::snprintf(column, sizeof column, "key%d", i + 1);
        SetRecordField(list, column, keys[i]);
    }
    bool ok = row > 0 ? SaveCurrentRecord(table) != 0 : AddCurrentRecord(table) != 0;
    if (!ok)
        Fail(obj, row > 0 ? "Can't save 'qvgindex.dbf'." : "Can't add 'qvgindex.dbf'.");
    CloseDf(table);
    return ok;
}

bool DeleteTableIndexRows(VELQUOR_OBJECT *obj, const char *table_path)
{
    UserSlot *inst = obj->slot;
    // Held over the whole scan and the packing, as the scan relies on row numbers that must not
    // move; a negative handle means the lock was not obtained.
    int64_t handle = LockResource(inst, inst->server_name, obj->home_dir, obj->database_name, obj->user_name,
                                  kQvgIndex, 0, -1);
    if (handle < 0) {
        Fail(obj, "Mutex timeout.");
        return false;
    }
    // An absent qvgindex means there is nothing to delete and still gives true; the function does
    // not create it.
    bool missing = false;
    TABLEOBJECT *table = OpenExistingSystemTable(obj, kQvgIndex, &missing);
    if (table != nullptr) {
        bool removed = false;
        // Row numbers start at 1. Deleting only marks a row, so the numbers stay valid during the
        // scan, and rows marked earlier are skipped.
        for (int64_t n = 1; n <= table->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(table, n);
            if (list == nullptr || IsCatalogRowDeleted(list) || !CatalogFieldEquals(list, "tablename", table_path, true))
                continue;
            char base[kIndexNameSize];
            // Read before the row is deleted, because the name is needed afterwards to remove the
            // index file.
            CatalogFieldTrimmed(list, "indexname", base, sizeof base);
            DeleteCurrentRecord(table);
            removed = true;
            char path[kIndexNameSize + 8];
            // The name comes from a stored row, so it must pass as one plain path component before
            // a file is removed by it. If it does not, the row still goes and no file is touched.
            if (IsSafeTableName(base) && std::snprintf(path, sizeof path, "index/%s", base) < static_cast<int>(sizeof path))
                CwdRemoveFile(path);
        }
        // Packs once, after the loop: packing inside it would move later rows to lower numbers and
        // the scan would skip some.
        if (removed)
            PackTable(table);
        CloseDf(table);
    }
    UnlockResource(inst, handle);
    return true;
}

int CreateTableStatement(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    if (VlrGetEnabled() != 0 && vlr_statement_has_recordformat(obj->StatementText))
        return vlr_create_table(obj);
    if (!CheckStatementAllowed(obj))
        return 0;
    if (!IsSuperUser(obj) && IsCreateTableRevoked(obj)) {
        Fail(obj, "Create table permision denied");
        return 0;
    }
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    // The word is accepted both as a keyword token and as a plain identifier, and the same holds
    // for TABLE below.
    bool create = WordIs(obj, "create") || obj->locals.Token == CREATE;
    GetSqlToken(obj);
    if (!create || !(obj->locals.Token == TABLE || WordIs(obj, "table"))) {
        FailName(obj, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    GetPlainToken(obj);
    // The table name may be quoted; a column name may not, as ParseElements takes identifiers
    // only.
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        Fail(obj, "Table name expected.");
        return 0;
    }
    char name[kNameSize];
    CopyText(name, sizeof name, obj->locals.TokenText);
    if (GetSystemTableCode(obj, name) != 0) {
        FailName(obj, "Name '%s' is used by the system. Select another name.", name);
        return 0;
    }
    // The name becomes a file name under table/ and index/.
    char path[kNameSize + 8];
    if (!IsSafeTableName(name) || std::snprintf(path, sizeof path, "table/%s", name) >= static_cast<int>(sizeof path)) {
        FailName(obj, "Table name '%s' cannot name a file.", name);
        return 0;
    }

    CreateHold hold;
    if (!hold.held()) {
        FailName(obj, "Can't create table '%s'. This name is in use!! ", path);
        return 0;
    }
    // The row itself decides, not the lookup's shortcuts (which, in debug
    // mode, would show every name as a live table).
    char dropped = 0;
    bool replaces = false;
    // A positive row number means the name is in the catalog. It can be used again only if that
    // row is marked dropped, and then replaces has the old rows cleared further down.
    if (FindSysTableRow(obj, path, &dropped) > 0) {
        if (dropped != 'y' && dropped != 'Y') {
            FailName(obj, "Table '%s' has not been dropped from the database", name);
            return 0;
        }
        replaces = true;
    }

    GetPlainToken(obj);
    if (WordIs(obj, "as")) {
        Fail(obj, "CREATE TABLE ... AS SELECT is not available.");
        return 0;
    }
    if (obj->locals.Token != LPAREN) {
        FailColumn(obj, "Missing '(' around column '%d'.");
        return 0;
    }
    CreateState st;
    if (!ParseElements(obj, &st))
        return 0;
    GetPlainToken(obj);
    static const TOKENCODE kEnd[] = {SEMICOLON, NOTOKEN};
    // Only a semicolon or the end of the text may follow the closing parenthesis, so trailing
    // words refuse the statement before the disk is changed.
    if (!ExpectToken(obj, kEnd, nullptr, nullptr))
        return 0;
    // A list can be accepted without defining a field, for example when its one element is "c
    // constraint ( )".
    if (st.fields == nullptr) {
        Fail(obj, "Missing field name.");
        return 0;
    }
    if (!ValidateFormulaDefaults(obj, st.fields))
        return 0;

    // The old rows of a dropped table go only now that the new text has been
    // accepted: a statement refused above leaves the dropped table recoverable.
    if (replaces) {
        if (!DeleteSysTableRow(obj, path)) {
            FailName(obj, "Table '%s' could not be  removed from database", name);
            return 0;
        }
        // Also removes the index files named in the old rows. It must come before the new indexes
        // are built, because a table of the same name with the same key field uses the same file
        // names.
        if (!DeleteTableIndexRows(obj, path)) {
            FailName(obj, "Index for Table '%s' could not be  removed from database", name);
            return 0;
        }
        if (!DeleteTableLocks(obj, path)) {
            FailName(obj, "Lock for Table '%s' could not be  removed from database", name);
            return 0;
        }
    }

    TABLEOBJECT *table = CreateTableFromFieldList(st.fields, path);
    if (table == nullptr) {
        FailName(obj, "Can't create table '%s'. This name is in use!! ", path);
        CwdRemoveFile(path);
        return 0;
    }
    constexpr int kMaxIndexes = 64;
    char built[kMaxIndexes][kIndexNameSize];
    int built_count = 0;
    if (st.index_keys != nullptr &&
        !BuildKeyIndexes(obj, table, name, st.index_keys, built, &built_count, kMaxIndexes)) {
        FIELDINFO *last = st.fields;
        while (last->next != nullptr)
            last = last->next;
        FailName(obj, "Can't make index entry for '%s'.", last->name);
        RemoveIndexFiles(built, built_count);
        // The storage file is not made until the indexes exist, hence false here.
        RemoveNewTable(table, path, false);
        return 0;
    }
    CloseAllIndexes(table);
    if (st.storage) {
        // The file only has to be created at this point, so it is closed again at once.
        StorageFile *sf = CreateStorageFile(obj, table);
        if (sf == nullptr) {
            RemoveIndexFiles(built, built_count);
            RemoveNewTable(table, path, false);
            return 0;
        }
        CloseStorageFile(obj, sf);
    }
    // The catalog rows come last: a table whose files could not all be made
    // never appears in the catalog, and one whose rows could not be written
    // leaves no files behind.
    bool rows = true;
    for (int i = 0; i < built_count && rows; ++i) {
        // The field name is taken out of the file name by position: for the table "orders" and
        // "orders_ID", skipping 6 + 1 characters leaves "ID". Searching for the underscore would
        // go wrong with a table name that contains one.
        const char *field = built[i] + std::strlen(name) + 1;
        rows = WriteIndexCatalogRow(obj, path, built[i], &field, 1);
    }
    // The table's own row is added only when all the index rows are in, so a failure before this
    // leaves the name without a row.
    if (rows && !AddSysTableRow(obj, path))
        rows = false;
    if (!rows) {
        // Takes back the index rows already written and their files. RemoveIndexFiles then covers
        // the indexes whose rows were never reached, and the storage file goes too if one was
        // made.
        DeleteTableIndexRows(obj, path);
        RemoveIndexFiles(built, built_count);
        RemoveNewTable(table, path, st.storage);
        FailName(obj, "Can't create table '%s'. This name is in use!! ", path);
        return 0;
    }
    CloseDf(table);
    ReportMessage(obj, nullptr, "Table creation successful.", "", kMsgInfo);
    return 1;
}
