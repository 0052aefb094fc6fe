/*
 * Connects CREATE TABLE statements that carry a RECORDFORMAT clause to the variable-length record
 * store, and holds the on/off switch for that feature. Creation takes the table name from the
 * statement, cuts the clause out in place and hands the shortened statement to the ordinary CREATE
 * TABLE hook. Only after that succeeds does it read the field count from the new table and create
 * the ".vlr" data file under the same "table/" name. The switch lives in the shared g_tunables;
 * the text helpers keep no state.
 */
#include "store/vlr_switch.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/store_hooks.h"
#include "store/table_object.h"
#include "store/vlr_file.h"

namespace {

constexpr size_t kVlrNameSize = 256;      // table name: 255 characters
constexpr size_t kVlrResolvedSize = 600;  // resolved data file name: 599

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

const char *FindRecordFormat(const char *text)
{
    static const char kWord[] = "recordformat";
    const size_t n = sizeof kWord - 1;
    for (const char *p = text; *p != '\0'; ++p)
        if (QRV_StrNICmp(p, kWord, n) == 0)
            return p;
    return nullptr;
}

}  // namespace

// Any nonzero flag is stored as 1, so the result is 0 or 1.
int32_t VlrSetEnabled(int32_t flag)
{
    InitEngineTunables();
    g_tunables.vlr_enabled = flag != 0 ? 1 : 0;
    return static_cast<int32_t>(g_tunables.vlr_enabled);
}

int32_t VlrGetEnabled()
{
    return static_cast<int32_t>(g_tunables.vlr_enabled & 0xFFFFFFFF);
}

int32_t VlrFileExists(const char *path)
{
    return vlr_file_is_vlr(path);
}

int32_t vlr_statement_has_recordformat(const char *text)
{
    return (text != nullptr && FindRecordFormat(text) != nullptr) ? 1 : 0;
}

// Blanks and '(' both separate words, so "CREATE TABLE items(a)" yields "items". With fewer than
// three words the result is an empty string, which vlr_create_table reports as a missing name.
char *vlr_third_word(const char *text, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return out;
    out[0] = '\0';
    if (text == nullptr)
        return out;
    const char *p = text;
    for (int word = 0; word < 3; ++word) {
        while (*p != '\0' && (IsBlank(*p) || *p == '('))
            ++p;
        if (*p == '\0') {
            out[0] = '\0';
            return out;
        }
        const char *start = p;
        const char *end;
        // A quoted word loses its quotes and may contain blanks and '('. Without a closing quote
        // it runs to the end of the text.
        if (*p == '\'' || *p == '"') {
            char quote = *p++;
            start = p;
            while (*p != '\0' && *p != quote)
                ++p;
            end = p;
            if (*p != '\0')
                ++p;
        } else {
            while (*p != '\0' && !IsBlank(*p) && *p != '(')
                ++p;
            end = p;
        }
        if (word == 2) {
            size_t len = static_cast<size_t>(end - start);
            // The name is cut to 255 characters or to size - 1, whichever is smaller, leaving room
            // for the terminator.
            if (len > kVlrNameSize - 1)
                len = kVlrNameSize - 1;
            if (len > size - 1)
                len = size - 1;
            std::memcpy(out, start, len);
            out[len] = '\0';
        }
    }
    return out;
}

// Edits the text in place: everything from the nearest '(' before the word onwards is dropped, so
// "CREATE TABLE t (a) (RECORDFORMAT V);" becomes "CREATE TABLE t (a);". A 0 result leaves the text
// untouched.
int32_t vlr_strip_recordformat(char *text)
{
    if (text == nullptr)
        return 0;
    const char *word = FindRecordFormat(text);
    if (word == nullptr)
        return 0;
    char *paren = nullptr;
    for (char *p = const_cast<char *>(word); p > text;) {
        --p;
        if (*p == '(') {
            paren = p;
            break;
        }
    }
    // Without a '(' the clause cannot be cut, and the unchanged text would
    // bring CREATE TABLE back here without end.
    if (paren == nullptr)
        return 0;
    *paren = '\0';
    size_t len = std::strlen(text);
    while (len > 0 && IsBlank(text[len - 1]))
        text[--len] = '\0';
    // The '(' freed at least one byte, so the ';' fits.
    if (len > 0 && text[len - 1] != ';') {
        text[len] = ';';
        text[len + 1] = '\0';
    }
    return 1;
}

// Returns 0 only while no table has been made. Once the hook has succeeded the result is 1, even
// if the data file could not be created.
int32_t vlr_create_table(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    char name[kVlrNameSize];
    vlr_third_word(obj->StatementText, name, sizeof name);
    if (name[0] == '\0') {
        ReportMessage(obj, nullptr, "Table name expected.", kTitleSql, kMsgError);
        return 0;
    }
    // The clause stands in parentheses behind the field list; without them
    // there is no field list to make the table from.
    if (!vlr_strip_recordformat(obj->StatementText)) {
        ReportMessage(obj, nullptr,
                      "RECORDFORMAT must follow the field list in parentheses: "
                      "CREATE TABLE name (fields) (RECORDFORMAT format);",
                      kTitleSql, kMsgError);
        return 0;
    }
    if (!CallHook(g_store_hooks.create_table_statement, obj))
        return 0;
    // The name becomes part of a path: only a plain name gets a data file.
    if (!IsSafeTableName(name))
        return 1;
    // "table/" takes 6 bytes, so the longest name needs 6 + 255 + 1 = 262 of the 264.
    char table_path[kVlrNameSize + 8];
    std::snprintf(table_path, sizeof table_path, "%s%s", "table/", name);
    TABLEOBJECT *table = OpenTable(obj, table_path);
    if (table == nullptr)
        return 1;
    int32_t field_count = GetTableFieldCount(table);
    CloseDf(table);
    char data_name[kVlrNameSize + 16];
    std::snprintf(data_name, sizeof data_name, "%s%s.vlr", "table/", name);
    char resolved[kVlrResolvedSize];
    CwdResolvePath(data_name, resolved, sizeof resolved);
    if (std::strlen(resolved) >= sizeof resolved - 1)
        return 1;  // may have been cut: it would name another file
    // A negative count must become 0 before the cast; -1 would turn into 4294967295 fields.
    VlrStore *store = vlr_create(resolved, static_cast<uint32_t>(field_count > 0 ? field_count : 0), 0);
    if (store != nullptr)
        vlr_close(store);
    return 1;
}

// Adds ".vlr" but no "table/" prefix: the file made for table items is found only when name is
// "table/items".
int32_t vlr_table_has_vlr(VELQUOR_OBJECT *obj, const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    char data_name[kVlrResolvedSize];
    // snprintf returns the length the whole name needs, so 600 or more means it was cut.
    int n = std::snprintf(data_name, sizeof data_name, "%s.vlr", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof data_name)
        return 0;
    char resolved[kVlrResolvedSize];
    CwdResolvePath(data_name, resolved, sizeof resolved);
    if (std::strlen(resolved) >= sizeof resolved - 1)
        return 0;
    return vlr_file_is_vlr(resolved);
}
