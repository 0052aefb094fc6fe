/*
 * Reads the pieces of AI statements from their text and hands answers back to the session. The
 * scanners copy names, numbers, quoted values and vectors into buffers the caller owns and tell
 * failure by their return value; few of them report it. Error texts pass through one reporter,
 * which traces them and returns 0, so a failing function can return that call directly.
 * ai_build_result forms the other end: it creates a result table and fills it row by row from a
 * callback. Nothing is remembered here between calls except what is set in the session object.
 */
#include "ai/ai_statements.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ai/ai_trace.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "security/admission.h"
#include "security/rights.h"
#include "security/row_access.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The last comparison tells a prefix from a match: for "on" and "one" the loop ends with a
// terminator against 'e', so the answer is false.
bool SameNoCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (Upper(*a) != Upper(*b))
            return false;
    return *a == *b;
}

// Text past 1023 characters is cut. The argument list is used up here, so the caller may only end
// it afterwards.
std::string FormatV(const char *format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

}  // namespace

bool ai_is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char *ai_skip_white(const char *text)
{
    while (*text != '\0' && ai_is_white(*text))
        ++text;
    return text;
}

// Only the whole word counts, in either case; null, empty text, "off" and a word with blanks
// around it all read as off.
bool ai_switch_word(const char *value)
{
    if (value == nullptr || value[0] == '\0' || std::strlen(value) > 15)
        return false;
    static const char *const kOn[] = {"1", "true", "yes", "on"};
    for (const char *word : kOn)
        if (SameNoCase(value, word))
            return true;
    return false;
}

// Tests a prefix, not a whole word: "COSINEX" starts with "COSINE". A caller that needs word
// borders puts blanks into the word, as ai_quoted_option does.
bool ai_starts_with(const char *text, const char *word)
{
    // The words are the statements' keywords, in ASCII: every statement's
    // text is held against a few of them, compared as names are, with no
    // call for the case of each character (nor a locale's idea of it).
    return text != nullptr && word != nullptr && QRV_StrNICmp(text, word, std::strlen(word)) == 0;
}

const char *ai_find_keyword(const char *text, const char *word)
{
    // An empty word would match at the first character of the text, so it counts as not found.
    if (text == nullptr || word == nullptr || *word == '\0')
        return nullptr;
    for (const char *p = text; *p != '\0'; ++p)
        if (ai_starts_with(p, word))
            return p;
    return nullptr;
}

// Without a delimiter strcspn gives the full length, and the terminator is written over itself.
void ai_cut_token(char *text)
{
    if (text != nullptr)
        text[std::strcspn(text, ";,()")] = '\0';
}

bool ai_valid_name(const char *name)
{
    if (name == nullptr || *name == '\0')
        return false;
    size_t length = 0;
    for (const char *p = name; *p != '\0'; ++p, ++length) {
        unsigned char c = static_cast<unsigned char>(*p);
        // isalnum follows the locale and may accept bytes above 127; the second test holds names
        // to ASCII. Dots and slashes are refused here as well.
        if (!(std::isalnum(c) && c < 0x80) && c != '_')
            return false;
    }
    return length <= 63;
}

// A blank in words matches any run of white space, even none; other characters must match exactly,
// case included. The name then runs to the next white space or to size - 1 characters, so "docs;"
// keeps its semicolon and a longer name is cut. ai_scan_whole_name detects that cut.
bool ai_scan_name(const char *text, const char *words, char *out, size_t size, const char **rest)
{
    if (text == nullptr || out == nullptr || size < 2)
        return false;
    out[0] = '\0';
    const char *p = text;
    for (const char *w = words; *w != '\0'; ++w) {
        if (*w == ' ') {
            p = ai_skip_white(p);
            continue;
        }
        if (*p != *w)
            return false;
        ++p;
    }
    p = ai_skip_white(p);
    size_t n = 0;
    while (p[n] != '\0' && !ai_is_white(p[n]) && n < size - 1)
        ++n;
    if (n == 0)
        return false;
    std::memcpy(out, p, n);
    out[n] = '\0';
    if (rest != nullptr)
        *rest = p + n;
    return true;
}

AiNameScan ai_scan_whole_name(const char *text, const char *words, char *out, size_t size, const char **rest)
{
    const char *after = nullptr;
    if (!ai_scan_name(text, words, out, size, &after))
        return AiNameScan::missing;
    if (rest != nullptr)
        *rest = after;
    const size_t length = std::strlen(out);
    // A delimiter inside the copy means the name had ended before the buffer was full. With size
    // 4, "ab,cd" gives "ab," and is read, while "abcd" gives "abc" with 'd' still to come and is
    // too long.
    const bool name_ended = std::strcspn(out, ";,()") < length;
    if (!name_ended && *after != '\0' && !ai_is_white(*after) && std::strchr(";,()", *after) == nullptr)
        return AiNameScan::too_long;
    return AiNameScan::read;
}

int ai_report_name_too_long(VELQUOR_OBJECT *obj, const char *statement, const char *what)
{
    return ai_report_errorf(obj, "%s: %s is longer than %zu characters", statement, what, AI_NAME_SIZE - 1);
}

// The name buffer must hold AI_NAME_SIZE bytes. A false return has already been reported, and the
// buffer may then still hold the refused text.
bool ai_read_table_name(VELQUOR_OBJECT *obj, const char *text, const char *statement, const char *missing,
                        char *name)
{
    char words[64];
    std::snprintf(words, sizeof words, "%s ", statement);
    switch (ai_scan_whole_name(text, words, name, AI_NAME_SIZE)) {
    case AiNameScan::missing:
        ai_report_errorf(obj, "%s: missing %s", statement, missing);
        return false;
    case AiNameScan::too_long:
        ai_report_name_too_long(obj, statement, "AI table name");
        return false;
    case AiNameScan::read:
        break;
    }
    // The scan stops only at white space, so "docs;" arrives with its semicolon; without this cut
    // the name check would refuse it.
    ai_cut_token(name);
    // The name becomes a file name: nothing that could leave the directory.
    if (!ai_valid_name(name)) {
        ai_report_errorf(obj, "%s: invalid AI table name", statement);
        return false;
    }
    return true;
}

bool ai_scan_word(const char *text, char *out, size_t size) { return ai_scan_name(text, "", out, size); }

// On failure *out keeps its old value. On success rest points just behind the last digit: "+42
// rows" gives 42 and leaves " rows".
bool ai_scan_u64(const char *text, uint64_t *out, const char **rest)
{
    if (text == nullptr)
        return false;
    const char *p = ai_skip_white(text);
    // Digits after an optional '+'. A C scan would also take a '-' and give
    // -1 as 18446744073709551615, and take a number past 64 bits as that
    // same value: an id or a count the user never wrote. Those read nothing.
    const char *digits = *p == '+' ? p + 1 : p;
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    char *end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an ERANGE left
    // by an earlier call would refuse a good number.
    errno = 0;
    unsigned long long value = std::strtoull(p, &end, 10);
    if (end == p || errno == ERANGE)
        return false;
    *out = value;
    if (rest != nullptr)
        *rest = end;
    return true;
}

bool ai_scan_u32(const char *text, uint32_t *out)
{
    uint64_t value = 0;
    // 4294967295 is the largest value taken; 4294967296 fits in 64 bits but would become 0 in the
    // cast below.
    if (!ai_scan_u64(text, &value) || value > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// The quoted value at p (white space first), doubled quotes read as one; *end
// after the closing quote. False without an opening or closing quote or when
// the value does not fit.
static bool ReadQuoted(const char *p, char *buffer, size_t size, const char **end)
{
    p = ai_skip_white(p);
    if (*p != '\'')
        return false;
    ++p;
    size_t n = 0;
    for (;;) {
        if (*p == '\0')
            return false;
        // Of two quotes in a row the first is skipped and the second copied, so 'it''s' gives
        // it's. A single quote ends the value.
        if (*p == '\'') {
            if (p[1] != '\'')
                break;
            ++p;
        }
        // One byte stays reserved for the terminator: a buffer of 4 takes three characters and
        // refuses a fourth.
        if (n + 1 >= size)
            return false;
        buffer[n++] = *p++;
    }
    buffer[n] = '\0';
    if (end != nullptr)
        *end = p + 1;
    return true;
}

// True with an empty buffer means an optional keyword was absent or its value was ''. The keyword
// needs a blank on both sides to be found, so it cannot match as part of a longer word.
bool ai_quoted_option(const char *text, const char *keyword, char *buffer, size_t size, bool required)
{
    if (buffer == nullptr || size == 0)
        return false;
    buffer[0] = '\0';
    char word[64];
    std::snprintf(word, sizeof word, " %s ", keyword);
    const char *at = ai_find_keyword(text, word);
    if (at == nullptr)
        return !required;
    if (!ReadQuoted(at + std::strlen(word), buffer, size, nullptr)) {
        // ReadQuoted writes as it goes, so a value that is unclosed or too long leaves its
        // beginning in the buffer.
        buffer[0] = '\0';
        return false;
    }
    return !(required && buffer[0] == '\0');
}

// Unlike an optional value in ai_quoted_option, an empty one is refused here. *end may already be
// set in that case.
bool ai_quoted_text(const char *text, char *buffer, size_t size, const char **end)
{
    if (text == nullptr || buffer == nullptr || size == 0)
        return false;
    buffer[0] = '\0';
    if (!ReadQuoted(text, buffer, size, end) || buffer[0] == '\0') {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// Zero stands for no known metric, a null word included. Text after the matched word is ignored.
uint32_t ai_parse_metric(const char *word)
{
    if (ai_starts_with(word, "COSINE"))
        return 2;
    if (ai_starts_with(word, "L2"))
        return 1;
    if (ai_starts_with(word, "DOT"))
        return 3;
    return 0;
}

// A closing bracket anywhere after start wins over a quote. With neither the result is null, for
// which ai_parse_vector returns 0.
const char *ai_vector_end(const char *start)
{
    const char *end = std::strchr(start, ']');
    return end != nullptr ? end : std::strchr(start, '\'');
}

// Returns how many floats were stored, or 0 for a malformed number, even if earlier ones were
// already written. "[1, 2.5]" gives 2. A count equal to maximum does not tell whether more values
// followed.
uint32_t ai_parse_vector(const char *start, const char *end, float *values, uint32_t maximum)
{
    if (start == nullptr || end == nullptr || values == nullptr)
        return 0;
    uint32_t count = 0;
    const char *p = start;
    while (p < end && count < maximum) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == ',' || *p == '[' || *p == '\''))
            ++p;
        if (p >= end || *p == ']' || *p == '\'')
            break;
        // The number may not run past the literal's end.
        char number[64];
        size_t n = 0;
        while (p + n < end && n < sizeof number - 1 && !ai_is_white(p[n]) && p[n] != ',' && p[n] != ']' &&
               p[n] != '\'')
            ++n;
        std::memcpy(number, p, n);
        number[n] = '\0';
        char *stop = nullptr;
        double value = std::strtod(number, &stop);
        // A vector holds finite 32-bit floats: "nan", "inf" or a number past
        // the float's range would give distances that order nothing.
        const float stored = static_cast<float>(value);
        if (stop == number || !std::isfinite(stored))
            return 0;
        values[count++] = stored;
        // Moving on by what strtod took leaves any junk for the next round: in "1.5x" the 1.5 is
        // stored, then "x" converts to nothing and the vector is refused, provided maximum was not
        // reached.
        p += stop - number;
    }
    return count;
}

// end points one past the last character, and size must be at least 1. Text that does not fit is
// cut to size - 1 bytes.
void ai_copy_trimmed(char *out, size_t size, const char *begin, const char *end)
{
    while (begin < end && ai_is_white(*begin))
        ++begin;
    while (end > begin && ai_is_white(end[-1]))
        --end;
    size_t length = static_cast<size_t>(end - begin);
    if (length >= size)
        length = size - 1;
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

// Works on a copy because commas and trailing blanks are overwritten; the name passed to visit is
// valid only during that call. "a, b" visits "a" and "b", and an empty or null list still makes
// one visit with "". False means a visit stopped the walk.
bool ai_each_field(const char *list, const std::function<bool(const char *name)> &visit)
{
    char copy[256];
    CopyText(copy, sizeof copy, list != nullptr ? list : "");
    char *start = copy;
    for (;;) {
        char *comma = std::strchr(start, ',');
        if (comma != nullptr)
            *comma = '\0';
        char *end = start + std::strlen(start);
        while (ai_is_white(*start))
            ++start;
        while (end > start && ai_is_white(end[-1]))
            *--end = '\0';
        if (!visit(start))
            return false;
        if (comma == nullptr)
            return true;
        start = comma + 1;
    }
}

bool ai_join_source_fields(recordinfo *row, const char *fields, char *buffer, size_t size, size_t *length)
{
    if (length != nullptr)
        *length = 0;
    if (row == nullptr || fields == nullptr || buffer == nullptr || length == nullptr || size == 0)
        return false;
    size_t n = 0;
    bool first = true;
    bool any = false;
    bool fits = ai_each_field(fields, [&](const char *name) {
        // Looked up first: reading an unknown field would report it.
        const char *value = findfield(row, name) != nullptr ? GetRecordField(row, name) : nullptr;
        if (value == nullptr)
            value = "";
        // Character fields hold their values padded with blanks to the
        // field's width; the padding is no part of the text.
        size_t value_length = std::strlen(value);
        while (value_length > 0 && value[value_length - 1] == ' ')
            --value_length;
        size_t separator = first ? 0 : 1;
        // Counts the separator and the terminator before anything is written: "ab" and "cd" join
        // to five characters and need a size of 6. Empty fields keep their separator.
        if (n + separator + value_length + 1 > size)
            return false;
        if (separator != 0)
            buffer[n++] = '\n';
        std::memcpy(buffer + n, value, value_length);
        n += value_length;
        any = any || value_length > 0;
        first = false;
        return true;
    });
    buffer[n] = '\0';
    // Line feeds alone between empty values are no text either.
    if (!fits || !any)
        return false;
    *length = n;
    return true;
}

// True means the read must be refused. User number 1 and superusers skip the checks.
bool ai_select_revoked(VELQUOR_OBJECT *obj, const char *source_table, const char *key_field,
                       const char *text_fields)
{
    if (obj->user_number == 1 || IsSuperUser(obj))
        return false;
    // An AI table reads its source's rows and gives back their keys and
    // texts: the source's read class and the SELECT rows of the fields it
    // reads decide, as for a SELECT of them.
    const char *base = ExtractFileName(source_table != nullptr ? source_table : "");
    const std::string path = std::string("table/") + base;
    if (IsSafeTableName(base) && IsTableReadClosed(obj, path.c_str()))
        return true;
    // No field: a row of ALL (or for every table) withholds the source.
    if (IsFieldReadRevoked(obj, path.c_str(), ""))
        return true;
    if (key_field != nullptr && key_field[0] != '\0' && IsFieldReadRevoked(obj, path.c_str(), key_field))
        return true;
    // The visit returns false at the first withheld field, which ends the walk; the negation turns
    // that into true.
    return text_fields != nullptr &&
           !ai_each_field(text_fields, [&](const char *name) { return !IsFieldReadRevoked(obj, path.c_str(), name); });
}

// The fixed 0 lets callers write "return ai_report_error(...)" as their own failure result.
int ai_report_error(VELQUOR_OBJECT *obj, const char *message)
{
    const char *text = message != nullptr ? message : "unknown error";
    ai_trace("error", "message=%s", text);
    ReportMessage(obj, nullptr, text, AI_TITLE, kMsgError);
    return 0;
}

int ai_report_errorf(VELQUOR_OBJECT *obj, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return ai_report_error(obj, text.c_str());
}

// Sets the session's status text with error number 0, so it does not count as an error.
void ai_set_status(VELQUOR_OBJECT *obj, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    SetSqlError(obj, 0, text.c_str());
}

bool ai_table_directory(VELQUOR_OBJECT *obj, char *buffer, size_t size)
{
    // The database directory as an absolute path: a relative one would move
    // with the thread's directory.
    char directory[kThreadDirSize];
    if (IsAbsolutePath(obj->database_dir))
        CopyText(directory, sizeof directory, obj->database_dir);
    else if (CwdResolvePath(obj->database_dir, directory, sizeof directory) == nullptr)
        return false;
    size_t length = std::strlen(directory);
    // The longest suffix, "/table/", takes 7 characters and the terminator one more; the test asks
    // for slightly more room. A directory of 7 characters needs a buffer of at least 17.
    if (length == 0 || length + 9 >= size)
        return false;
    bool slash = directory[length - 1] == '/' || directory[length - 1] == '\\';
    std::snprintf(buffer, size, "%s%stable/", directory, slash ? "" : "/");
    return true;
}

// Wall-clock time, which can jump when the system clock is set, so a difference of two readings is
// not a dependable duration.
uint64_t ai_now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t ai_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// Returns 1 on success and 0 on failure. The order matters: paths before the table, fields before
// the record list, and the record list before the first row. With into set, the table is kept
// under that name.
int ai_build_result(VELQUOR_OBJECT *obj, const AI_Column *columns, int column_count, uint32_t rows, AI_RowFn fill,
                    void *user, const AI_ResultMessages &messages, const char *summary, const char *into)
{
    UserSlot *inst = obj->slot;
    QUERYRESULT *query = BeginListingQuery(obj);
    if (query == nullptr)
        return ai_report_error(obj, messages.schema);
    query->RowFunc = HostRowCallback(inst);
    if (into != nullptr) {
        CopyText(query->IntoName, sizeof query->IntoName, into);
        query->IsInto = 1;
    }
    // The single way out on failure once the query exists. Clearing Result after the removal keeps
    // FreeSessionQuery from meeting a table that is already closed.
    auto fail = [&](const char *message) {
        if (message != nullptr)
            ai_report_error(obj, message);
        // A kept table that failed half way would block its name until
        // someone removed it by hand.
        if (into != nullptr && query->Result != nullptr) {
            CloseAndRemoveTable(query->Result);
            query->Result = nullptr;
        }
        FreeSessionQuery(obj);
        return 0;
    };
    if (!SetResultTablePaths(obj, query))
        return fail(nullptr);
    TABLEOBJECT *result = CreateTableNew(obj, query->ResultPath);
    if (result == nullptr)
        return fail(messages.table);
    for (int c = 0; c < column_count; ++c) {
        if (InsertFieldToNewTable(result, columns[c].name, columns[c].width, columns[c].type, columns[c].decimals,
                                  'y', 0, 0, 0) == nullptr) {
            // The query does not hold the table yet, so fail() cannot remove it; it has to go
            // here.
            CloseAndRemoveTable(result);
            return fail(messages.schema);
        }
    }
    query->Result = result;
    query->RecList = CreateTableRecordList(result);
    if (query->RecList == nullptr)
        return fail(messages.row);
    SetRowGeometry(query);
    if (inst->item_callback != nullptr && inst->item_callback(obj) < 1)
        return fail(messages.row);
    const bool keep_rows = StatementCursorMode(obj) || !inst->server_mode;
    // One cell of 256 bytes per column, reused for each row; fill must keep every text within 255
    // characters and a terminator.
    char (*texts)[256] = static_cast<char (*)[256]>(ObjectAlloc(obj, sizeof(char[256]) * column_count));
    if (texts == nullptr)
        return fail(messages.row);
    for (uint32_t r = 0; r < rows; ++r) {
        // A column that fill leaves alone becomes empty instead of repeating the previous row's
        // text.
        for (int c = 0; c < column_count; ++c)
            texts[c][0] = '\0';
        if (!fill(user, r, texts))
            return fail(messages.add_row);
        for (int c = 0; c < column_count; ++c)
            if (SetRecordField(result->records, columns[c].name, texts[c]) != kSetFieldDone)
                return fail(messages.add_row);
        if (!CopyRecordListData(result->records, query->RecList))
            return fail(messages.add_row);
        ++query->RowCount;
        bool stored_in_table = false;
        if (keep_rows) {
            if (!AddResultRow(query))
                return fail(messages.add_row);
            // With DumpMode set, the row just added counts as stored in the table, and appending
            // it again below would duplicate it.
            stored_in_table = query->DumpMode != 0;
        }
        // The row callback runs after the record and RowCount are up to date; a result below 1
        // abandons the whole listing.
        if (query->RowFunc != nullptr && query->RowFunc(obj) < 1)
            return fail(messages.add_row);
        if (!stored_in_table && !AddCurrentRecord(result))
            return fail(messages.add_row);
    }
    obj->RowsProcessed = rows;
    obj->ResultRowCount = static_cast<int32_t>(rows);
    SetSqlError(obj, 0, summary);
    // In server mode the query is released here and must not be used afterwards; otherwise it
    // stays with the session after the return.
    if (inst->server_mode)
        FreeSessionQuery(obj);
    return 1;
}
