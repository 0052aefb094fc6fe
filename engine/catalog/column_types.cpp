/*
 * Parses one column definition of a schema statement and adds the column to a field list.
 * ParseColumnDefinition starts with the type word as the current token, turns it into a type
 * description, then runs the optional clause parsers in a fixed order and inserts the field only
 * when they have all succeeded. The parsers share the lexer state in obj->locals: each one
 * consumes its clause or puts the lexer back, so an absent clause costs nothing. On success the
 * token after the definition is current.
 */
#include "catalog/column_types.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "catalog/systable_rows.h"
#include "sql/lexer.h"
#include "store/table_file.h"
#include "store/table_object.h"
#include "store/text_import.h"

namespace {

constexpr int32_t kFieldNameLimit = 218;
constexpr size_t kDefaultLimit = 255;

// Collects what the optional clauses say until the field is inserted. Types that take no clauses
// keep these initial values, so they must be valid on their own. The default text has two spare
// bytes beyond its 255 characters.
struct ColumnDef {
    char keytype = 0;
    uint8_t unique = 0;
    char notnull = 0;
    char autoinc = 0;
    int64_t initial = 0;
    char defaultvalue[kDefaultLimit + 2] = {};
    char international = 'n';
    char reference[kNameSize] = {};
    uint8_t reference_flags = 0;
};

// A size in parentheses: a whole NUMBER. missing_number names the message of
// the type family. False after a report.
bool ReadSize(VELQUOR_OBJECT *obj, const char *missing_number, int32_t *out)
{
    GetPlainToken(obj);
    if (obj->locals.Token != NUMBER) {
        ReportSchemaErrorAt(obj, missing_number);
        return false;
    }
    // A NUMBER token may carry a fraction or an exponent, so 10.5 and 1e3 are refused here;
    // strtoll would quietly read them as 10 and 1.
    const char *t = obj->locals.TokenText;
    if (std::strchr(t, '.') != nullptr || std::strchr(t, 'e') != nullptr || std::strchr(t, 'E') != nullptr) {
        char text[512];
        std::snprintf(text, sizeof text, "Array size must be whole number: %.200s around column '%d'", t,
                      GetTokenColumn(obj));
        ReportSchemaError(obj, text);
        return false;
    }
    // A number too long even for 64 bits comes back as the largest long long and is clamped below
    // like any other oversized one.
    long long v = std::strtoll(t, nullptr, 10);
    // A size beyond 32 bits is refused by the field check, never wrapped.
    *out = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
    return true;
}

bool ExpectRParen(VELQUOR_OBJECT *obj)
{
    GetPlainToken(obj);
    if (obj->locals.Token != RPAREN) {
        ReportSchemaErrorAt(obj, "')' expected around column '%d'.");
        return false;
    }
    return true;
}

// Takes an optional sign, digits and at most one point, with at least one digit on either side of
// it. "-3", "5." and ".5" pass; "", "+", "." and "1e3" do not.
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
    // The variable end is there to be left unread: if sscanf fills it, text follows the year and
    // the count is 6 instead of 5. Comparing s1 with s2 refuses mixed separators such as
    // 01-02/2024.
    char s1 = 0, s2 = 0, end = 0;
    size_t n = std::strlen(t);
    // IsNumberText also accepts a sign, so the first character is tested separately to keep
    // "-1234567" out of the yyyymmdd form.
    if (n == 8 && IsNumberText(t) && std::isdigit(static_cast<unsigned char>(t[0]))) {
        y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
        mo = (t[4] - '0') * 10 + (t[5] - '0');
        d = (t[6] - '0') * 10 + (t[7] - '0');
    } else if (std::sscanf(t, "%2d%c%2d%c%4d%c", &mo, &s1, &d, &s2, &y, &end) != 5 || s1 != s2 ||
               (s1 != '-' && s1 != '/')) {
        return false;
    }
    // February is listed with 29 days; the leap year test below takes the 29th away again. So
    // 02-29-2024 and 02-29-2000 pass, while 02-29-2023 and 02-29-1900 fail.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1])
        return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(mo == 2 && d == 29 && !leap);
}

// hh:mm[:ss[.hh]].
bool IsTimeText(const char *t)
{
    int h = -1, m = -1, s = 0, c = 0;
    char end = 0;
    // Hours and minutes are required, so "12:30" gives a count of 2 and leaves seconds and
    // hundredths at 0. A count of 5 means that text follows the hundredths.
    int n = std::sscanf(t, "%2d:%2d:%2d.%2d%c", &h, &m, &s, &c, &end);
    if (n < 2 || n == 5)
        return false;
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && c >= 0;
}

// ON DELETE / ON UPDATE CASCADE | NO ACTION, each at most once: the action
// bits, or -1 after a report.
int ParseReferenceActions(VELQUOR_OBJECT *obj)
{
    // Zero means that the action has not been seen yet, which is also how a duplicate is
    // recognised.
    int on_delete = 0, on_update = 0;
    for (;;) {
        LexMark m = MarkLexer(obj);
        GetPlainToken(obj);
        // Ends the list at the first word other than ON, or once both actions are known. The word
        // is given back, so the caller reads it as the next token.
        if (!IsPlainWord(obj, "on") || (on_delete != 0 && on_update != 0)) {
            RestoreLexer(obj, m);
            return on_delete | on_update;
        }
        GetPlainToken(obj);
        bool is_delete = IsPlainWord(obj, "delete");
        if (!is_delete && !IsPlainWord(obj, "update")) {
            ReportSchemaError(obj, "Expected 'DELETE' or 'UPDATE' after 'ON'.");
            return -1;
        }
        if (is_delete ? on_delete != 0 : on_update != 0) {
            ReportSchemaError(obj, is_delete ? "Duplicate delete flag found .." : "Duplicate update flag found ..");
            return -1;
        }
        GetPlainToken(obj);
        int action;
        if (IsPlainWord(obj, "cascade")) {
            // Each action has its own bit: 16 and 32 for delete, 64 and 128 for update. ON DELETE
            // CASCADE ON UPDATE NO ACTION gives 16 + 128 = 144, leaving bit 1 free for
            // ParseReferenceClause.
            action = is_delete ? 16 : 64;
        } else if (IsPlainWord(obj, "no")) {
            if (!NextPlainWordIs(obj, "action")) {
                ReportSchemaError(obj, "Expected ''ACTION' after 'NO' .");
                return -1;
            }
            action = is_delete ? 32 : 128;
        } else {
            ReportSchemaErrorNamed(obj, "Expected 'CASCADE or 'NO ACTION' after '%s' .", obj->locals.TokenText);
            return -1;
        }
        (is_delete ? on_delete : on_update) = action;
    }
}

// Ignores case and outer blanks, so 'Red' and ' red ' count as the same enum value. The copies are
// needed because TrimInPlace changes its argument.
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
    // Adds to *count and raises *width, so the caller must start both at 0. The values 'red' and
    // 'green' fill 10 bytes of block, with count 2 and width 5.
    GetPlainToken(obj);
    if (obj->locals.Token != LPAREN) {
        ReportSchemaErrorAt(obj, "'(' expected around column '%d'.");
        return false;
    }
    GetPlainToken(obj);
    if (obj->locals.Token != STRING) {
        ReportSchemaError(obj, "enum string expected.");
        return false;
    }
    size_t used = 0;
    for (;;) {
        // Points into the lexer's token text, so the value has to be copied into block before the
        // next token is read.
        const char *value = obj->locals.TokenText;
        char trimmed[kNameSize];
        CopyText(trimmed, sizeof trimmed, value);
        TrimInPlace(trimmed);
        // The trimmed copy is only for this test; the value is stored with its blanks, and they
        // count towards the width.
        if (trimmed[0] == '\0' || QRV_StrICmp(trimmed, "NULL") == 0) {
            ReportSchemaErrorNamed(obj, "Field '%s' is enum type and its value cannot be null or empty string", field);
            return false;
        }
        // Steps from value to value by length plus the closing NUL, and stops at used because the
        // block has no end marker of its own.
        for (const char *p = block; p < block + used; p += std::strlen(p) + 1) {
            if (TrimmedEqual(p, value)) {
                ReportSchemaErrorNamed(obj, "Duplicate enum string '%s'", value);
                return false;
            }
        }
        size_t len = std::strlen(value);
        if (used + len + 1 > kEnumBlockSize || *count == INT16_MAX) {
            // The block has a fixed size in the field's descriptor.
            ReportSchemaErrorNamed(obj, "Enum values of field '%s' do not fit the enum block.", field);
            return false;
        }
        std::memcpy(block + used, value, len + 1);
        used += len + 1;
        ++*count;
        // The width follows the longest value, so each listed value fits the column.
        if (static_cast<int32_t>(len) > *width)
            *width = static_cast<int32_t>(len);
        GetPlainToken(obj);
        if (obj->locals.Token == RPAREN)
            return true;
        if (obj->locals.Token != COMMA) {
            ReportSchemaErrorAt(obj, "')' expected around column '%d'.");
            return false;
        }
        GetPlainToken(obj);
        if (obj->locals.Token != STRING) {
            ReportSchemaErrorAt(obj, "enum string expected around column '%d'.");
            return false;
        }
    }
}

// What the type word alone decides. When clauses is false, no key, NOT NULL, default or other
// clause is looked for. The bound is the longest default text allowed and is used only with the
// Number check.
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

}  // namespace

void ReportSchemaError(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

// The format must hold exactly one %d and no other conversion, since the column is the only
// argument passed.
void ReportSchemaErrorAt(VELQUOR_OBJECT *obj, const char *format)
{
    char text[512];
    std::snprintf(text, sizeof text, format, GetTokenColumn(obj));
    ReportSchemaError(obj, text);
}

// The format must hold exactly one %s. The name is cut to kNameSize first, so a long token cannot
// push the rest of the message out of the buffer.
void ReportSchemaErrorNamed(VELQUOR_OBJECT *obj, const char *format, const char *name)
{
    char cut[kNameSize];
    CopyText(cut, sizeof cut, name);
    char text[1024];
    std::snprintf(text, sizeof text, format, cut);
    ReportSchemaError(obj, text);
}

// Only an IDENTIFIER token matches, so a STRING token with the same letters is never taken for a
// keyword.
bool IsPlainWord(VELQUOR_OBJECT *obj, const char *word)
{
    return obj->locals.Token == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, word) == 0;
}

// Saves the position and the token kind, but not the token text. After RestoreLexer, TokenText
// still holds the last word read, so a caller must fetch the next token before looking at the text
// again.
LexMark MarkLexer(VELQUOR_OBJECT *obj) { return {obj->locals.TokenPos, obj->locals.Token}; }
void RestoreLexer(VELQUOR_OBJECT *obj, LexMark m)
{
    obj->locals.TokenPos = m.pos;
    obj->locals.Token = m.token;
}

// Reads the next plain word and tells whether it is the given one; when it
// is not the lexer is put back.
bool NextPlainWordIs(VELQUOR_OBJECT *obj, const char *word)
{
    LexMark m = MarkLexer(obj);
    GetPlainToken(obj);
    if (IsPlainWord(obj, word))
        return true;
    RestoreLexer(obj, m);
    return false;
}

// The per-element values of one column definition.
char ParseKeyClause(VELQUOR_OBJECT *obj, uint8_t *unique)
{
    *unique = 0;
    // Gives 'p', 'f' or 'k', or 0 when there is no key clause. The word "key" alone is enough for
    // 'k', while "primary" and "foreign" need it after them.
    LexMark m = MarkLexer(obj);
    GetPlainToken(obj);
    char kind = 0;
    if (IsPlainWord(obj, "primary"))
        kind = 'p';
    else if (IsPlainWord(obj, "foreign"))
        kind = 'f';
    else if (IsPlainWord(obj, "key"))
        kind = 'k';
    if (kind == 0) {
        RestoreLexer(obj, m);
        return 0;
    }
    // This error is reported but does not stop the column: the result is 0, the same as for no key
    // clause, with the lexer back before the first word.
    if (kind != 'k' && !NextPlainWordIs(obj, "key")) {
        ReportMessage(obj, nullptr, "Missing word 'key' in the field definition", "", kMsgInfo);
        RestoreLexer(obj, m);
        return 0;
    }
    // UNIQUE is looked for only behind a key clause, so it has no effect on a column without one.
    if (NextPlainWordIs(obj, "unique"))
        *unique = 1;
    return kind;
}

char ParseNotNullClause(VELQUOR_OBJECT *obj)
{
    // NextPlainWordIs gives back only the word it just read. When "not" matches and "null" does
    // not, this outer mark is what returns "not" as well.
    LexMark m = MarkLexer(obj);
    if (NextPlainWordIs(obj, "not") && NextPlainWordIs(obj, "null"))
        return 'y';
    RestoreLexer(obj, m);
    return 'n';
}

int ParseAutoIncrementClause(VELQUOR_OBJECT *obj, int64_t *initial, char *flag)
{
    *initial = 0;
    *flag = 0;
    // A result of 1 covers both an absent clause and a good one, told apart by *flag; 0 means that
    // an error was reported. "auto increment" and "auto_increment" are both accepted.
    LexMark m = MarkLexer(obj);
    GetPlainToken(obj);
    if (IsPlainWord(obj, "auto")) {
        if (!NextPlainWordIs(obj, "increment")) {
            ReportMessage(obj, nullptr, "Missing word 'increment' in the field definition", "", kMsgInfo);
            RestoreLexer(obj, m);
            return 0;
        }
    } else if (!IsPlainWord(obj, "auto_increment")) {
        RestoreLexer(obj, m);
        return 1;
    }
    LexMark before_initial = MarkLexer(obj);
    if (NextPlainWordIs(obj, "initial")) {
        GetPlainToken(obj);
        if (obj->locals.Token != NUMBER) {
            ReportMessage(obj, nullptr, "Missing initial value", "", kMsgInfo);
            RestoreLexer(obj, before_initial);
            return 0;
        }
        // The table file keeps the counter in 32 bits: a start it cannot
        // hold is refused (cut, 5000000000 would silently start at
        // 705032704).
        errno = 0;
        char *end = nullptr;
        const unsigned long long value = std::strtoull(obj->locals.TokenText, &end, 10);
        // Three separate failures: a number beyond 64 bits, text without a leading number, and a
        // value the counter cannot hold. errno is cleared beforehand because strtoull sets it only
        // on failure.
        if (errno == ERANGE || end == obj->locals.TokenText || value > kMostLastIncVal) {
            ReportFormatted(obj, "", kMsgInfo, "Initial value '%s' is out of range", obj->locals.TokenText);
            RestoreLexer(obj, before_initial);
            return 0;
        }
        *initial = static_cast<int64_t>(value);
    }
    *flag = 'y';
    return 1;
}


int ParseDefaultClause(VELQUOR_OBJECT *obj, DefaultCheck check, size_t bound, char *out, size_t out_size)
{
    out[0] = '\0';
    // As with the other clauses, 1 means absent or accepted and 0 means reported. Each failure
    // after this point returns the lexer to the mark.
    LexMark m = MarkLexer(obj);
    GetPlainToken(obj);
    bool formula = IsPlainWord(obj, "formula");
    if (!formula && !IsPlainWord(obj, "default")) {
        RestoreLexer(obj, m);
        return 1;
    }
    GetPlainToken(obj);
    const char *value = obj->locals.TokenText;
    size_t len = std::strlen(value);
    // A formula written without "=" gets one added when stored, so it may have 254 characters
    // where other text may have 255.
    if (len > kDefaultLimit || (formula && value[0] != '=' && len + 1 > kDefaultLimit)) {
        // The "=" of a formula counts: the stored text has 255 characters.
        ReportSchemaError(obj, "Default value too long!!");
        RestoreLexer(obj, m);
        return 0;
    }
    if (formula && value[0] != '=') {
        std::snprintf(out, out_size, "=%s", value);
        return 1;
    }
    // Text that starts with "=" skips the type checks, because a formula such as =a+b is neither a
    // number, a date nor a time.
    if (value[0] != '=') {
        const char *message = nullptr;
        switch (check) {
        case DefaultCheck::Number:
            message = len > bound ? "Default value too long!!" : !IsNumberText(value) ? "Invalid number string!!" : nullptr;
            break;
        case DefaultCheck::Date:
            // The limits match the longest accepted spellings: 10 characters for mm-dd-yyyy here
            // and 11 for hh:mm:ss.hh below.
            message = len > 10 ? "Default value too long!!" : !IsDateText(value) ? "Invalid date string!!" : nullptr;
            break;
        case DefaultCheck::Time:
            message = len > 11 ? "Default value too long!!" : !IsTimeText(value) ? "Invalid time string!!" : nullptr;
            break;
        case DefaultCheck::None:
            break;
        }
        if (message != nullptr) {
            ReportSchemaError(obj, message);
            RestoreLexer(obj, m);
            return 0;
        }
    }
    CopyText(out, out_size, value);
    return 1;
}

int ParseInternationalClause(VELQUOR_OBJECT *obj, char *flag)
{
    *flag = 'n';
    // An absent clause is fine and leaves 'n'. Once "international" has been read, "language" must
    // follow or the whole column is refused.
    if (!NextPlainWordIs(obj, "international"))
        return 1;
    if (!NextPlainWordIs(obj, "language")) {
        ReportSchemaErrorAt(obj, "Missing word 'language' in the field definition around column '%d'");
        return 0;
    }
    *flag = 'y';
    return 1;
}


FIELDINFO *ParseColumnDefinition(VELQUOR_OBJECT *obj, FIELDINFO **fields, const char *name, bool *storage_field,
                                 bool *filesystem_field)
{
    char type_word[64];
    // Copied because the next token read overwrites TokenText, while the type word is still
    // compared below and named in the syntax error.
    CopyText(type_word, sizeof type_word, obj->locals.TokenText);
    auto is = [&](const char *w) { return QRV_StrICmp(type_word, w) == 0; };
    TypeSpec spec{};
    char enum_block[kEnumBlockSize] = {};
    char parent[kAttributeTextSize] = {};
    int16_t enum_count = 0;
    bool token_read = false;  // the token after the definition is already current
    if (is("password") || is("pwd")) {
        spec = {'R', 300, 0, false, false, DefaultCheck::None, 0, false};
    } else if (is("blob")) {
        spec = {'U', 255, 0, false, false, DefaultCheck::None, 0, false};
    } else if (is("dir")) {
        spec = {'W', 255, 0, true, false, DefaultCheck::None, 0, false};
        CopyText(parent, sizeof parent, "root");
    } else if (is("subdir") || is("file")) {
        ReadNextWord(obj, parent, sizeof parent);
        spec = {is("file") ? 'Y' : 'Z', 255, 0, true, false, DefaultCheck::None, 0, false};
    } else if (is("storage") || is("S")) {
        spec = {'S', 255, 0, true, false, DefaultCheck::None, 0, true};
    } else if (is("char") || is("c") || is("varchar") || is("text") || is("T")) {
        // The letter counts only when a size follows. Without one, varchar becomes a one-character
        // 'C' column just like char, and text becomes 'T' with a width of 65000.
        char letter = (is("varchar")) ? 'V' : (is("text") || is("T")) ? 'T' : 'C';
        GetPlainToken(obj);
        if (obj->locals.Token == LPAREN) {
            int32_t n = 0;
            if (!ReadSize(obj, "Array size expected around column '%d'.", &n) || !ExpectRParen(obj))
                return nullptr;
            spec = {letter, n, 0, true, false, DefaultCheck::None, 0, false};
        } else {
            spec = {letter == 'T' ? 'T' : 'C', letter == 'T' ? 65000 : 1, 0, false, false, DefaultCheck::None, 0,
                    false};
            // Looking for "(" has already read the token behind the type. Reading again at the end
            // would lose it, typically the comma or the closing parenthesis.
            token_read = true;
        }
    } else if (is("binary")) {
        GetPlainToken(obj);
        if (obj->locals.Token != LPAREN) {
            ReportSchemaErrorAt(obj, "Missing '(' after binary around column '%d'.");
            return nullptr;
        }
        int32_t n = 0;
        if (!ReadSize(obj, "Number expected around column '%d'.", &n) || !ExpectRParen(obj))
            return nullptr;
        spec = {'B', n, 0, false, false, DefaultCheck::None, 0, false};
    } else if (is("int")) {
        int32_t n = 0;
        // The size of int is optional, so the lexer is put back when no "(" follows and the clause
        // parsers see that word next.
        LexMark m = MarkLexer(obj);
        GetPlainToken(obj);
        if (obj->locals.Token == LPAREN) {
            if (!ReadSize(obj, "Number expected around column '%d'.", &n) || !ExpectRParen(obj))
                return nullptr;
        } else {
            RestoreLexer(obj, m);
        }
        // Both a plain int and int(0) get the width of 20 that long has.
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
            ReportSchemaErrorAt(obj, "'(' expected around column '%d'.");
            return nullptr;
        }
        int32_t n = 0, d = 0;
        if (!ReadSize(obj, "number expected around column '%d'.", &n))
            return nullptr;
        GetPlainToken(obj);
        if (obj->locals.Token == COMMA) {
            if (!ReadSize(obj, "number expected around column '%d'.", &d))
                return nullptr;
            GetPlainToken(obj);
        }
        if (obj->locals.Token != RPAREN) {
            ReportSchemaErrorAt(obj, "')' expected around column '%d'.");
            return nullptr;
        }
        // Auto increment is offered only without decimals: number(10) may have it, number(10,2)
        // may not. The width also limits the length of a default, with 0 used for a width that is
        // not positive.
        spec = {'N', n, d, true, d == 0, DefaultCheck::Number, static_cast<size_t>(n > 0 ? n : 0), false};
    } else if (is("enum")) {
        int32_t width = 0;
        // The values go into a local block first, since the field they belong to is created only
        // after the clauses have been parsed.
        if (!ParseEnumValues(obj, name, enum_block, &enum_count, &width))
            return nullptr;
        spec = {'E', width, 0, true, false, DefaultCheck::None, 0, false};
    } else {
        char text[512];
        std::snprintf(text, sizeof text, "Syntax error '%.200s' around column '%d'.", type_word, GetTokenColumn(obj));
        ReportSchemaError(obj, text);
        return nullptr;
    }

    ColumnDef col;
    if (spec.clauses) {
        // The order of these calls is the order the clauses must have in the statement: key, not
        // null, auto increment, default, international, reference. A clause written too early or
        // too late is not recognised and stays for the caller as the next token.
        col.keytype = ParseKeyClause(obj, &col.unique);
        col.notnull = ParseNotNullClause(obj);
        // A primary key is NOT NULL even when the statement does not say so.
        if (col.keytype == 'p')
            col.notnull = 'y';
        if (spec.autoinc && !ParseAutoIncrementClause(obj, &col.initial, &col.autoinc))
            return nullptr;
        // An auto-increment column takes its values from the counter, so no default clause is
        // looked for.
        if (col.autoinc != 'y' &&
            !ParseDefaultClause(obj, spec.check, spec.bound, col.defaultvalue, sizeof col.defaultvalue))
            return nullptr;
        if (!ParseInternationalClause(obj, &col.international))
            return nullptr;
        // Only a foreign key may name a parent table; for other columns the word "reference" is
        // left unread.
        if (col.keytype == 'f' && !ParseReferenceClause(obj, col.reference, sizeof col.reference, &col.reference_flags))
            return nullptr;
    }
    if (!token_read)
        GetPlainToken(obj);

    // The list is first touched here, so a definition with an error in it adds no field.
    FIELDINFO *field = InsertFieldToList(obj, fields, name, spec.width, spec.letter, spec.decimals,
                                         kFieldNameLimit, col.notnull, col.keytype, col.autoinc, col.unique);
    if (field == nullptr) {
        ReportSchemaErrorNamed(obj, "Can't add field: %s", name);
        return nullptr;
    }
    CopyText(field->defaultvalue, sizeof field->defaultvalue, col.defaultvalue);
    // The INITIAL value becomes the counter's starting state; without INITIAL it is 0.
    if (col.autoinc == 'y')
        field->lastincval = static_cast<uint64_t>(col.initial);
    field->International_Language = col.international;
    CopyText(field->reference_tablename, sizeof field->reference_tablename, col.reference);
    field->foreign_key_flags = col.reference_flags;
    if (spec.letter == 'E') {
        field->enum_values.Set(enum_block);
        field->enum_count = enum_count;
    }
    CopyText(field->parent, sizeof field->parent, parent);
    // These two flags are only ever set, never cleared, so they can gather the answer over several
    // columns. The caller must set them to false before the first one.
    if (spec.storage)
        *storage_field = true;
    if (spec.letter == 'W' || spec.letter == 'Y' || spec.letter == 'Z')
        *filesystem_field = true;
    return field;
}

int ParseReferenceClause(VELQUOR_OBJECT *obj, char *table, size_t size, uint8_t *flags)
{
    table[0] = '\0';
    *flags = 0;
    // A missing clause is not an error: the result is 1 with an empty table name and flags of 0.
    if (!NextPlainWordIs(obj, "reference"))
        return 1;
    GetPlainToken(obj);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportSchemaError(obj, "Table name expected.");
        return 0;
    }
    // Must happen before ParseReferenceActions, which reads further tokens over this text.
    CopyText(table, size, obj->locals.TokenText);
    int actions = ParseReferenceActions(obj);
    // The actions were already reported there. Otherwise bit 1 marks that a reference exists, so a
    // bare reference gives 1 and one with ON DELETE CASCADE gives 17.
    if (actions < 0)
        return 0;
    *flags = static_cast<uint8_t>(1 | actions);
    return 1;
}
