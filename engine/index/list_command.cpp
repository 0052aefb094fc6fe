/*
 * Turns the text of a LIST or COUNT statement into a result list hung on the table, made of record
 * numbers in page files and, for a file destination, a new table of copied rows. ListCommand
 * parses the text, checks the range and the condition, then either scans the records directly or
 * goes through the sort pipeline. That pipeline builds one key entry per qualifying record, sorts
 * them, and walks them back into pages or a table. COUNT with a condition is rewritten as a LIST
 * to BUFFER and its entries are counted. The passes share the table's record buffer and its result
 * list, which must be attached before a sorted pass starts.
 */
#include "index/list_command.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "index/for_condition.h"
#include "index/index_file.h"
#include "index/key_compare.h"
#include "index/list_info.h"
#include "sql/postfix_link.h"
#include "index/sort_file.h"
#include "sql/lexer.h"
#include "sql/sysvar.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/record_transfer.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// UNIQUE is absent here but present in the next set, so it is accepted only after SORT BY keys.
// ExpectToken receives no length, so NOTOKEN has to stay the last element.
constexpr TOKENCODE kDestinationEndSet[] = {FOR, ENDOFSTRING, SORT, NOTOKEN};
constexpr TOKENCODE kSortKeysEndSet[] = {FOR, ENDOFSTRING, UNIQUE, NOTOKEN};

// The format must hold exactly one %s, which takes the argument.
void Report(VELQUOR_OBJECT *obj, const char *title, const char *format, const char *argument)
{
    // A long argument is cut with the message: the status text holds 255.
    char text[kNameSize + 160];
    // A negative result means the formatting failed and the buffer cannot be relied on, so an
    // empty text is reported instead.
    if (std::snprintf(text, sizeof text, format, argument) < 0)
        text[0] = '\0';
    StoreMessageAlways(obj, title, text);
}

// "FROM" is not a word of the LIST keyword table: it arrives as an identifier.
bool IsFromWord(VELQUOR_OBJECT *obj)
{
    TOKENCODE t = obj->locals.Token;
    return t == FROM || (t == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, "FROM") == 0);
}

// One bound of a range, the lexer on it.
bool ReadRangeBound(VELQUOR_OBJECT *obj, int64_t *value)
{
    if (!ExpectToken(obj, IdentifierOrNumberSet, nullptr, nullptr))
        return false;
    if (obj->locals.Token == NUMBER) {
        char text[64];
        CopyText(text, sizeof text, obj->locals.TokenText);
        // strtoll saturates on overflow, so even an absurdly long number arrives here as a large
        // value and is clamped: 99999999999 becomes 2147483647. ListCommand then compares the
        // bound with the record count.
        long long v = std::strtoll(AllTrim(text), nullptr, 10);
        if (v > INT32_MAX)
            v = INT32_MAX;
        *value = v;
        return true;
    }
    SysVarEntry *var = FindSysVar(obj, obj->locals.TokenText);
    if (var == nullptr) {
        Report(obj, kTitleStore, "ParseIndex: Error: Identifier not found: %s", obj->locals.TokenText);
        return false;
    }
    if (var->data_class != 'n') {
        Report(obj, kTitleStore, "ParseIndex: Error: Illegal use of Identifier: %s", obj->locals.TokenText);
        return false;
    }
    // The conversion to an integer drops the fraction, so a variable holding 7.9 gives record 7.
    // Converting NaN or a value beyond the 64-bit range would be undefined, hence the check before
    // the cast; the -1 used instead fails ListCommand's test for a first record of at least 1.
    double d = GetSysVarDouble(var);
    // A value no record number can have stays outside every table's range.
    if (!std::isfinite(d) || d > 9.0e18 || d < -9.0e18)
        d = -1;
    *value = static_cast<int64_t>(d);
    return true;
}

// The text of the destination or file-name token: a quoted text, or a text
// system variable. False after a report (messages by the caller's prefix).
bool ReadNameToken(VELQUOR_OBJECT *obj, char *out, size_t size, const char *not_found, const char *bad_type,
                   const char *missing)
{
    // Points into the variable's value or the lexer's token text without owning either, so the
    // name is copied out before the caller asks for the next token.
    const char *text = nullptr;
    if (obj->locals.Token == IDENTIFIER) {
        SysVarEntry *var = FindSysVar(obj, obj->locals.TokenText);
        if (var == nullptr) {
            Report(obj, kTitleStore, not_found, obj->locals.TokenText);
            return false;
        }
        if (var->data_class != 'c' || var->value == nullptr) {
            Report(obj, kTitleStore, bad_type, obj->locals.TokenText);
            return false;
        }
        text = static_cast<const char *>(var->value);
    } else {
        text = obj->locals.TokenText;
    }
    // A cut name could name another file: refuse it instead.
    if (std::strlen(text) >= size || text[0] == '\0') {
        // One byte is needed for the terminator: with a 256-byte buffer a name of 255 characters
        // passes and one of 256 is refused.
        StoreMessageAlways(obj, kTitleStore, missing);
        return false;
    }
    CopyText(out, size, text);
    return true;
}

// A statement without FOR yields a single node of kind 0 rather than NULL, because NULL from
// ParseList means failure. Both forms count as no condition here.
bool IsEmptyLink(const POSTFIXLINK *link)
{
    return link == nullptr || (link->kind == 0 && link->next == nullptr);
}

// The filter values are those ParseList sets: 0 takes live and deleted records, 1 live ones, 2
// deleted ones. Callers use the result only as a yes or no and then take the row from the table's
// record buffer.
recordinfo *ReadByFilter(TABLEOBJECT *table, int64_t n, int filter)
{
    switch (filter) {
    case 0:
        return GetAbsRecord(table, n);
    case 1:
        return ReadRecordFullBuffer(table, n);
    case 2:
        return GetDelRecord(table, n);
    default:
        return nullptr;
    }
}

// The table's list callback, with the record list filled for it.
bool RunListCallback(TABLEOBJECT *table, const char *image, bool list_filled)
{
    if (table->list_callback == nullptr)
        return true;
    // With the list already filled, the callback works on the live record buffer and whatever it
    // changes there stays for the condition and the sort key that follow.
    if (list_filled || table->record_buffer == nullptr)
        return table->list_callback() != 0;
    size_t length = static_cast<size_t>(table->RecordLength());
    // The buffer is borrowed to show the callback this row, so its contents, including the byte
    // after the record, are saved first and put back afterwards. Changes the callback makes to the
    // buffer on this path therefore do not last.
    std::vector<char> saved(table->record_buffer, table->record_buffer + length + 1);
    // The image can be the record buffer itself, and memcpy must not be given overlapping ranges.
    if (image != table->record_buffer)
        std::memcpy(table->record_buffer, image, length);
    MakeRecordinfo(table);
    bool go_on = table->list_callback() != 0;
    std::memcpy(table->record_buffer, saved.data(), length + 1);
    return go_on;
}

// The sort entry of record n: per key a slot of width + 1 (leading blanks
// skipped, NUL-terminated, NUL in the last byte), then the record number and
// 8 zero bytes. False when a key field does not lie inside the record.
bool BuildSortEntry(char *entry, const char *image, int64_t record_length, KEYINFO *keys, int64_t entry_length,
                    int64_t n)
{
    int64_t key_length = entry_length - kEntryTailSize;
    int64_t offset = 0;
    for (KEYINFO *key = keys; key != nullptr; key = key->next) {
        // Byte 0 of a record holds the deletion mark, so a field starts at 1 or later. A field of
        // width 10 at offset 5 just fits a record of length 15, using bytes 5 to 14, and takes 11
        // bytes of the key area. The last test keeps the slots from running into the entry's tail.
        if (key->record_offset < 1 || key->width < 0 || key->record_offset + key->width > record_length ||
            offset + key->width + 1 > key_length)
            return false;
        char *slot = entry + offset;
        std::memset(slot, 0, static_cast<size_t>(key->width) + 1);
        const char *field = image + key->record_offset;
        // For a field of width 5 holding two blanks, AB and one blank, skip becomes 2, three bytes
        // are copied, and the remaining three bytes of the six-byte slot stay zero. An all-blank
        // field leaves the slot entirely zero.
        int64_t skip = 0;
        while (skip < key->width && field[skip] == ' ')
            ++skip;
        std::memcpy(slot, field + skip, static_cast<size_t>(key->width - skip));
        offset += key->width + 1;
    }
    // The caller reuses one entry buffer for all records, so the unused rest of the key area is
    // cleared to keep equal keys byte for byte equal.
    std::memset(entry + offset, 0, static_cast<size_t>(key_length - offset));
    SetEntryTail(reinterpret_cast<uint8_t *>(entry), key_length, n);
    return true;
}

// Reads the number back from the start of the tail, where BuildSortEntry had it stored, so both
// must agree on kEntryTailSize and the little-endian layout.
int64_t EntryRecordNumber(const char *entry, int64_t entry_length)
{
    return static_cast<int64_t>(LoadLE64(reinterpret_cast<const uint8_t *>(entry) + entry_length - kEntryTailSize));
}

// Walks the sorted entries, skipping repeats under unique (equal keys come
// out in record order: the first one is kept), and hands each record number
// on. False when the sorter failed or the visitor stops.
template <typename Visit>
bool WalkSorted(EntrySorter *sorter, int unique, Visit visit)
{
    size_t folded_length = static_cast<size_t>(sorter->folded_length());
    // The extra byte keeps the vector from being empty, so data() is a usable pointer even for a
    // folded length of 0.
    std::vector<uint8_t> previous(folded_length + 1);
    // Without this flag the first entry would be compared with the zero-filled buffer, and a first
    // key of all zero bytes would be dropped as a repeat.
    bool have_previous = false;
    int64_t entry_length = sorter->entry_length();
    const uint8_t *folded = nullptr;
    while (const char *entry = sorter->Next(&folded)) {
        if (unique) {
            // Repeats are judged on the folded key and not on the raw entry. If records 3 and 8
            // fold to the same key, 3 is handed on and 8 is skipped.
            if (have_previous && std::memcmp(folded, previous.data(), folded_length) == 0)
                continue;
            std::memcpy(previous.data(), folded, folded_length);
            have_previous = true;
        }
        if (!visit(EntryRecordNumber(entry, entry_length)))
            return false;
    }
    // The loop ends on a null entry both at the end of the data and after a read error, so the
    // sorter has to be asked which of the two it was.
    return !sorter->failed();
}

// A new table of the list's rows at name, its fields mapped to the table's.
TABLEOBJECT *CreateDestination(TABLEOBJECT *table, LISTINFO *list, const char *name)
{
    // Only the listed fields go into the new table. The mapping made next ties its record list to
    // the source table's, which is what CopyRecordString works from; the two closing helpers undo
    // it before the table is closed.
    TABLEOBJECT *dest = CreateTableFromRecordList(list->ListRec, name);
    if (dest != nullptr)
        MapRecordList(dest->records, table->records, 0);
    return dest;
}

// Closes the destination on success and failure alike, so the caller must not use it afterwards.
// The header write stands before "&& ok" so that it is attempted even when the end mark could not
// be written.
bool FinishDestination(TABLEOBJECT *dest)
{
    ClearRecordListLinks(dest->records);
    bool ok = MarkEndOfFile(dest) != 0;
    ok = WriteTableHeader(dest) && ok;
    CloseDf(dest);
    return ok;
}

// For a destination given up midway: it is closed with no end mark or header written here, and the
// file is not removed.
void AbandonDestination(TABLEOBJECT *dest)
{
    ClearRecordListLinks(dest->records);
    CloseDf(dest);
}

// The sorted LIST, both destinations.
LISTINFO *ListSorted(TABLEOBJECT *table, KEYINFO **sort_keys, POSTFIXLINK **link, int unique, int64_t first,
                     int64_t last, const char *for_text, const char *name, bool to_table)
{
    // ListCommand attached this list and stored the filter in it before calling, so neither is
    // passed in as an argument.
    LISTINFO *list = table->result_list;
    int32_t field_count = 0;
    int64_t entry_length = 0, entries_per_page = 0, pages = 0;
    // Also computes the entry length the sort needs. The keys and the link belong to this function
    // from the start, so they are released on this early exit too.
    if (list == nullptr || !PrepareForListAndIndex(table, *sort_keys, &field_count, first, last, &entry_length,
                                                   &entries_per_page, &pages, 0)) {
        FreeKeyList(sort_keys);
        FreePostfixLink(link);
        FreeTableListInfo(table);
        return nullptr;
    }
    char path[kListNameSize];
    // An empty path means no sort file was named yet, and the removal below is then skipped.
    path[0] = '\0';
    // The condition is honoured whenever there is one, also when its text
    // form is too long to be made.
    bool with_condition = !IsEmptyLink(*link) || (for_text != nullptr && for_text[0] != '\0');
    EntrySorter sorter;
    FILE *sorted = ListUseSingleFile(&sorter, table, list, first, last, *sort_keys, *link, list->filter, entry_length,
                                     with_condition, path, sizeof path);
    // The sort file must stay open until the dump has finished, because the sorter may still be
    // reading its runs from it.
    bool ok = sorted != nullptr;
    if (ok && to_table) {
        ok = DumpListToTable(&sorter, table, name, unique, list);
    } else if (ok) {
        char page_name[kListNameSize];
        ok = MakeListFileName(table->file_name, page_name, sizeof page_name) &&
             DumpListToBuffer(&sorter, table, page_name, unique, list);
    }
    // A failed ListUseSingleFile has already closed its file and returned NULL, but it may have
    // left the path filled in. Closing and removing are therefore decided separately, and in this
    // order.
    if (sorted != nullptr)
        QRV_CloseFile(sorted);
    if (path[0] != '\0')
        CwdRemoveFile(path);
    FreeKeyList(sort_keys);
    FreePostfixLink(link);
    // The return value is read from the table again after this step, so a failure reaches the
    // caller as NULL only because the freed list no longer hangs there.
    if (!ok)
        FreeTableListInfo(table);
    return table->result_list;
}

} // namespace

// ---------------------------------------------------------------------------
// Parsing

bool ParseRecordRange(VELQUOR_OBJECT *obj, int64_t *first, int64_t *last)
{
    // Absence of a range is not an error: the caller's first and last keep their defaults, which
    // ListCommand sets to the whole table.
    if (!IsFromWord(obj))
        return true;
    GetListToken(obj);
    // Both bounds stay in locals until the second one has been read, so a range that fails halfway
    // leaves the caller's values unchanged. Their order and limits are not checked here but in
    // ListCommand.
    int64_t from = 0, to = 0;
    if (!ReadRangeBound(obj, &from))
        return false;
    if (GetListToken(obj) != TO) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Key Word 'TO'");
        return false;
    }
    GetListToken(obj);
    if (!ReadRangeBound(obj, &to))
        return false;
    *first = from;
    *last = to;
    GetListToken(obj);
    return true;
}

// Reads the clauses strictly left to right, each step leaving the lexer on the first token it does
// not use. For example, LIST FROM 2 TO 9 DELETED CITY TO BUFFER SORT BY CITY UNIQUE gives first 2,
// last 9, filter 2, the buffer destination, one sort key, unique 1 and the empty link. On NULL,
// rows and sort_keys may already be set, and the caller has to release them.
POSTFIXLINK *ParseList(VELQUOR_OBJECT *obj, recordinfo *record_list, recordinfo **rows, KEYINFO **sort_keys,
                       FIELDINFO *field_list, const char *text, char *dest, size_t dest_size, int *filter,
                       int *unique, int *destination, int64_t *first, int64_t *last)
{
    if (obj == nullptr || text == nullptr || rows == nullptr || sort_keys == nullptr || dest == nullptr ||
        filter == nullptr || unique == nullptr || destination == nullptr || first == nullptr || last == nullptr)
        return nullptr;
    InitCharClass();
    SetTokenInput(obj, text);
    if (GetListToken(obj) != LIST) {
        StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Key Word 'LIST'");
        return nullptr;
    }
    GetListToken(obj);
    if (!ParseRecordRange(obj, first, last))
        return nullptr;

    *filter = 1;
    if (obj->locals.Token == DELETED || obj->locals.Token == BOTH) {
        *filter = obj->locals.Token == DELETED ? 2 : 0;
        GetListToken(obj);
    }

    if (!ExpectToken(obj, IdentifierOrAllSet, nullptr, nullptr))
        return nullptr;
    // The selection marks live in the table's shared record list, so those of an earlier statement
    // must go before this one adds its own.
    UnselectAllRecordFields(record_list);
    if (obj->locals.Token == IDENTIFIER) {
        for (;;) {
            if (findfield(record_list, obj->locals.TokenText) == nullptr) {
                Report(obj, kTitleStore, "ParseList: Error: Field Not Found: %s", obj->locals.TokenText);
                return nullptr;
            }
            SelectRecordField(record_list, obj->locals.TokenText);
            if (GetListToken(obj) != COMMA)
                break;
            GetListToken(obj);
            if (!ExpectToken(obj, IdentifierSet, nullptr, nullptr))
                return nullptr;
        }
    } else {
        *rows = record_list;
        GetListToken(obj);
    }
    // One of the two clauses is required, so a bare LIST ALL is refused.
    if (!ExpectToken(obj, ToOrForSet, nullptr, nullptr))
        return nullptr;

    *destination = kListDestinationNone;
    if (obj->locals.Token == TO) {
        TOKENCODE t = GetListToken(obj);
        if (t != IDENTIFIER && t != STRING && t != BUFFER) {
            StoreMessageAlways(obj, kTitleStore, "ParseList: Error: Missing List destination");
            return nullptr;
        }
        if (t == BUFFER) {
            *destination = kListDestinationBuffer;
        } else {
            if (!ReadNameToken(obj, dest, dest_size, "ParseList: Error: Variable not found %s",
                               "ParseList: Error: Incompatible data type: %s",
                               "ParseList: Error: Missing List destination"))
                return nullptr;
            *destination = kListDestinationFile;
        }
        GetListToken(obj);
        if (!ExpectToken(obj, kDestinationEndSet, nullptr, nullptr))
            return nullptr;
    }

    // Equality with record_list is the sign that ALL was given. This works only if the caller
    // passes rows in holding something else, as ListCommand does with its new list. The separate
    // list is built this late so that syntax errors up to here allocate nothing.
    if (*rows != record_list) {
        *rows = CreateSharedSelectedRecordList(record_list);
        if (*rows == nullptr)
            return nullptr;
    }

    *sort_keys = nullptr;
    if (obj->locals.Token == SORT) {
        if (GetListToken(obj) != BY) {
            StoreMessageAlways(obj, kTitleStore, "ParseList: Missing key word 'BY'.");
            return nullptr;
        }
        if (GetListToken(obj) != IDENTIFIER) {
            StoreMessageAlways(obj, kTitleStore, "ParseList: Error: Missing Field name");
            return nullptr;
        }
        // Key orders left behind by an earlier failed parse must not join
        // this sort order.
        UnselectAllKeyFields(field_list);
        for (;;) {
            // Keys rank in the order they are selected, so SORT BY A + B sorts by A first and uses
            // B among equal values of A.
            if (SelectKeyField(field_list, obj->locals.TokenText) == 0) {
                UnselectAllKeyFields(field_list);
                Report(obj, " ", "ParseList: Error: Field Not Found: %s", obj->locals.TokenText);
                return nullptr;
            }
            if (GetListToken(obj) != PLUS)
                break;
            if (GetListToken(obj) != IDENTIFIER) {
                StoreMessageAlways(obj, kTitleStore, "ParseIndex: Error: Missing Field name");
                return nullptr;
            }
        }
        // The key list is made only after the token behind the last key is accepted. From then on
        // the caller owns it, even if a later clause makes this function return NULL.
        if (!ExpectToken(obj, kSortKeysEndSet, nullptr, nullptr))
            return nullptr;
        *sort_keys = CreateKeyList(field_list);
    }

    *unique = 0;
    if (obj->locals.Token == UNIQUE) {
        if (*destination == kListDestinationNone) {
            StoreMessageAlways(obj, kTitleStore,
                               "ParseList: Command 'UNIQUE' can be used with 'TO BUFFER' or 'TO filename'.");
            return nullptr;
        }
        *unique = 1;
        GetListToken(obj);
        if (!ExpectToken(obj, ForOrEndSet, nullptr, nullptr))
            return nullptr;
    }

    if (obj->locals.Token == ENDOFSTRING)
        return NewLinkNode(obj);
    return ParseFor(record_list, obj);
}

// ---------------------------------------------------------------------------
// LIST

LISTINFO *ListCommand(TABLEOBJECT *table, const char *text)
{
    if (table == nullptr || text == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    // Refreshing the header first means the record count read below, and the range checked against
    // it, belong to the table's current state.
    if (ReloadTableHeader(table) < 0) {
        StoreMessageAlways(obj, kTitleStore,
                           "ListCommand: Table structure has been changed.\nClose the table and reopen it.");
        return nullptr;
    }
    char dest[kListNameSize];
    char page_name[kListNameSize];
    dest[0] = '\0';
    int64_t first = 1;
    int64_t last = table->RecordCount();
    // An empty table returns before the previous result list is freed, so that list stays attached
    // to the table.
    if (last < 1)
        return nullptr;
    FreeTableListInfo(table);

    LISTINFO *list = NewListInfo(obj);
    if (list == nullptr) {
        StoreMessage(obj, kTitleStore, "ListCommand: Can't create ListInfo.");
        return nullptr;
    }
    // Attached before parsing so that FreeTableListInfo can release it on the error exits, and so
    // that the sort pipeline can find it.
    table->result_list = list;

    KEYINFO *sort_keys = nullptr;
    int filter = 1, unique = 0, destination = kListDestinationNone;
    POSTFIXLINK *link = ParseList(obj, table->records, &list->ListRec, &sort_keys, table->fields, text, dest,
                                  sizeof dest, &filter, &unique, &destination, &first, &last);
    // In a table of 10 records, 3 to 10 passes while 0 to 5, 3 to 11 and 8 to 4 are refused. The
    // scans below rely on this and do not check the record numbers again.
    if (link == nullptr || first < 1 || last > table->RecordCount() || first > last) {
        StoreMessageAlways(obj, kTitleStore, "ListCommand: Error parsing List command");
        FreeKeyList(&sort_keys);
        FreePostfixLink(&link);
        FreeTableListInfo(table);
        return nullptr;
    }
    if (list->ListRec == nullptr) {
        StoreMessageAlways(obj, kTitleStore, "ListCommand: Can't create ListRec.");
        FreeKeyList(&sort_keys);
        FreePostfixLink(&link);
        FreeTableListInfo(table);
        return nullptr;
    }
    // A trial evaluation in check mode finds a faulty condition before a record is read or a file
    // created.
    if (EvalpostLink(obj, link, kCheckMode) == 0) {
        StoreMessageAlways(obj, kTitleStore, "List Command Syntax Error");
        FreeKeyList(&sort_keys);
        FreePostfixLink(&link);
        FreeTableListInfo(table);
        return nullptr;
    }
    if (!MakeListFileName(table->file_name, page_name, sizeof page_name)) {
        StoreMessage(obj, kTitleStore, "ListCommand: Insufficient file handle.");
        FreeKeyList(&sort_keys);
        FreePostfixLink(&link);
        FreeTableListInfo(table);
        return nullptr;
    }
    // The counters and the filter must be in place before the branches below: the page writer
    // starts from the counters and ListSorted takes the filter from here.
    list->pages_written = 0;
    list->page_entries = 0;
    list->filter = static_cast<uint8_t>(filter);

    // Nothing is scanned in this case. The link passes to the list, which is why it is not freed
    // here, and matching happens later as the list is walked.
    if (destination == kListDestinationNone) {
        FreeKeyList(&sort_keys);
        StoreMessageAlways(obj, kTitleStore, "to list", kMsgInfo);
        list->for_condition = link;
        return list;
    }

    if (sort_keys != nullptr || unique) {
        if (sort_keys == nullptr) {
            SelectAllKeyFields(table->fields);
            sort_keys = CreateKeyList(table->fields);
        }
        // The sorted functions take over the keys and the link, so nothing is released after these
        // calls. With a NULL condition text, the link alone decides whether there is a condition.
        if (destination == kListDestinationFile)
            return ListToTableSorted(table, &sort_keys, &link, unique, first, last, nullptr, dest);
        return ListToBufferSorted(table, &sort_keys, &link, unique, first, last, nullptr, page_name);
    }

    bool with_condition = !IsEmptyLink(link);
    if (destination == kListDestinationFile) {
        TABLEOBJECT *target = CreateDestination(table, list, dest);
        if (target == nullptr) {
            StoreMessage(obj, kTitleStore, "IndexCommand: Can't list to file");
            FreePostfixLink(&link);
            FreeTableListInfo(table);
            return nullptr;
        }
        // The new table is already open at this point, so a failure has to close it as well as
        // free the list.
        if (!OpenListPageFile(list, page_name)) {
            StoreMessage(obj, kTitleStore, "ListCommand: Insufficient file handle.");
            AbandonDestination(target);
            FreePostfixLink(&link);
            FreeTableListInfo(table);
            return nullptr;
        }
        for (int64_t n = first; n <= last; ++n) {
            const char *image;
            // Without a condition the raw image is enough and the record list need not be filled.
            // This read ignores deletion, so the filter is applied here through byte 0, where '*'
            // marks a deleted record; filter 0 lets both kinds through.
            if (!with_condition) {
                image = ReadForIndexBoth(table, n);
                if (image == nullptr || (filter == 1 && image[0] == '*') || (filter == 2 && image[0] != '*'))
                    continue;
            } else {
                // The record has to be read before the condition is evaluated, because the
                // condition looks at the fields of the current record.
                if (ReadByFilter(table, n, filter) == nullptr || EvalpostLink(obj, link, kEvaluateMode) == 0)
                    continue;
                image = table->record_buffer;
            }
            // Uses the mapping made by CreateDestination to move the listed fields from the source
            // image into the new table's row.
            CopyRecordString(target->records, target->record_buffer, image);
            if (!AppendRecordBuffer(target)) {
                AbandonDestination(target);
                FreePostfixLink(&link);
                return nullptr;
            }
            // A file destination also records the source record numbers, so the result list
            // describes the same rows as the new table.
            RecordListNumber(list, n);
        }
        WriteListPartialPage(list);
        FreePostfixLink(&link);
        if (!FinishDestination(target))
            return nullptr;
        return list;
    }

    if (!OpenListPageFile(list, page_name)) {
        StoreMessage(obj, kTitleStore, "ListCommand: Insufficient file handle.");
        FreePostfixLink(&link);
        FreeTableListInfo(table);
        return nullptr;
    }
    for (int64_t n = first; n <= last; ++n) {
        // The condition is evaluated even when there is none, so the empty link has to count as
        // met.
        if (ReadByFilter(table, n, filter) == nullptr || EvalpostLink(obj, link, kEvaluateMode) == 0)
            continue;
        if (!RecordListNumber(list, n)) {
            StoreMessage(obj, kTitleStore, "ListCommand: Insufficient disk space.");
            FreePostfixLink(&link);
            FreeTableListInfo(table);
            return nullptr;
        }
    }
    // Full pages are written as numbers are added; the last ones, which seldom fill a page
    // exactly, reach the file only through this call.
    if (!WriteListPartialPage(list)) {
        StoreMessage(obj, kTitleStore, "ListCommand: Insufficient disk space.");
        FreePostfixLink(&link);
        FreeTableListInfo(table);
        return nullptr;
    }
    FreePostfixLink(&link);
    return list;
}

int64_t CountCommand(TABLEOBJECT *table, const char *text)
{
    if (table == nullptr || text == nullptr)
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    InitCharClass();
    SetTokenInput(obj, text);
    if (GetListToken(obj) != COUNT) {
        StoreMessageAlways(obj, kTitleStore, "CountCommand: Error: Missing Key Word 'Count'");
        return 0;
    }
    // Only a field name or ALL goes into the LIST text made below, so nothing
    // of the statement can change what that text says.
    GetListToken(obj);
    if (!ExpectToken(obj, IdentifierOrAllSet, nullptr, nullptr))
        return 0;
    // Copied because the next token overwrites the lexer's text. The column is taken at the same
    // moment, so that it marks where the rest of the statement starts.
    std::string word = obj->locals.TokenText;
    int32_t rest = GetTokenColumn(obj);
    GetListToken(obj);
    if (!ExpectToken(obj, ForOrEndSet, nullptr, nullptr))
        return 0;
    // Without a condition the table is asked directly, and its current result list is left alone.
    if (obj->locals.Token == ENDOFSTRING)
        return GetRecordCount(table);
    // COUNT ALL FOR AGE > 30 becomes, spacing aside, list ALL to buffer FOR AGE > 30. No DELETED
    // or BOTH is put in, so filter 1 applies and only live records are counted.
    std::string command = "list " + word + " to buffer " + std::string(text + rest) + " ";
    if (ListCommand(table, command.c_str()) == nullptr)
        return 0;
    // The number must be taken before the list is freed. ListCommand has by now replaced the
    // result list the table had before, so after such a COUNT the table has none.
    int64_t count = GetListRecordCount(table);
    FreeTableListInfo(table);
    return count;
}

// ---------------------------------------------------------------------------
// Sort pipeline

LISTINFO *ListToTableSorted(TABLEOBJECT *table, KEYINFO **sort_keys, POSTFIXLINK **link, int unique, int64_t first,
                            int64_t last, const char *for_text, const char *name)
{
    // On a null argument nothing has been consumed yet, so any keys and link remain the caller's
    // to free.
    if (table == nullptr || sort_keys == nullptr || link == nullptr)
        return nullptr;
    return ListSorted(table, sort_keys, link, unique, first, last, for_text, name, true);
}

LISTINFO *ListToBufferSorted(TABLEOBJECT *table, KEYINFO **sort_keys, POSTFIXLINK **link, int unique,
                             int64_t first, int64_t last, const char *for_text, const char *name)
{
    if (table == nullptr || sort_keys == nullptr || link == nullptr)
        return nullptr;
    return ListSorted(table, sort_keys, link, unique, first, last, for_text, name, false);
}

FILE *ListUseSingleFile(EntrySorter *sorter, TABLEOBJECT *table, LISTINFO *list, int64_t first, int64_t last,
                        KEYINFO *keys, POSTFIXLINK *link, int filter, int64_t entry_length, bool with_condition,
                        char *path, size_t path_size)
{
    (void)list;
    if (sorter == nullptr || table == nullptr || path == nullptr || path_size == 0)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    // An entry must hold at least one key byte besides its tail; the upper limit also bounds the
    // buffer allocated below.
    if (entry_length <= kEntryTailSize || entry_length > kMaxEntryLength)
        return nullptr;
    FILE *file = nullptr;
    path[0] = '\0';
    file = OpenUserSortFile(obj, path, path_size);
    if (file == nullptr) {
        StoreMessageAlways(obj, path, "Can't open temporary file.");
        return nullptr;
    }
    // The entries are sorted as an index build sorts its own: in memory while
    // they fit, in runs through the sort file beyond.
    bool failed = !sorter->Start(obj, keys, entry_length, file, last - first + 1);
    std::vector<char> entry(static_cast<size_t>(entry_length));
    int64_t record_length = table->RecordLength();
    for (int64_t n = first; n <= last && !failed; ++n) {
        if (filter < 0 || filter > 2) {
            StoreMessageAlways(obj, kTitleStore, "CreateIndexEvalStack2: Unrecognized flag");
            failed = true;
            break;
        }
        const char *image;
        // A condition needs the record in the table's buffer, while a plain sort can work from the
        // raw image. Each filter has its own reader in both cases, so deleted records are sorted
        // out before the callback sees them.
        if (with_condition)
            image = ReadByFilter(table, n, filter) != nullptr ? table->record_buffer : nullptr;
        else
            image = filter == 0 ? ReadForIndexBoth(table, n)
                    : filter == 1 ? ReadForIndex(table, n)
                                  : ReadForIndexDeleted(table, n);
        if (image == nullptr)
            continue;
        // Runs before the condition, so the callback also sees records that the condition then
        // rejects. When it asks to stop, the whole sort counts as failed rather than ending with a
        // partial list.
        if (!RunListCallback(table, image, with_condition)) {
            failed = true;
            break;
        }
        if (with_condition) {
            int met = EvalpostLink(obj, link, kEvaluateMode);
            // A negative result is an evaluation error and ends the pass; zero only means that
            // this record does not match.
            if (met < 0) {
                StoreMessageAlways(obj, kTitleStore, "ListUseSingleFile: Can't evaluate");
                failed = true;
                break;
            }
            if (met == 0)
                continue;
            image = table->record_buffer;
        }
        if (!BuildSortEntry(entry.data(), image, record_length, keys, entry_length, n) || !sorter->Add(entry.data()))
            failed = true;
    }
    // Finish is reached only if every entry was added. After a failure the file is closed here,
    // but the path stays set so that the caller can still remove the file.
    if (failed || !sorter->Finish()) {
        QRV_CloseFile(file);
        return nullptr;
    }
    return file;
}

bool DumpListToTable(EntrySorter *sorter, TABLEOBJECT *table, const char *name, int unique, LISTINFO *list)
{
    if (sorter == nullptr || table == nullptr || list == nullptr || name == nullptr)
        return false;
    VELQUOR_OBJECT *obj = table->owner;
    char page_name[kListNameSize];
    if (!MakeListFileName(table->file_name, page_name, sizeof page_name) || !OpenListPageFile(list, page_name)) {
        StoreMessageAlways(obj, kTitleStore, "ListCommand: Insufficient file handle.");
        return false;
    }
    TABLEOBJECT *dest = CreateDestination(table, list, name);
    if (dest == nullptr) {
        StoreMessageAlways(obj, name, "DumpListToTable: Can't list to table");
        return false;
    }
    // WalkSorted returns false both for a failed append and for a failed sorter. This flag
    // separates them: the first abandons the new table, while the second still closes it properly
    // and then reports failure.
    bool appended = true;
    bool walked = WalkSorted(sorter, unique, [&](int64_t n) {
        // The entries carry only keys and a record number, so each row is read again from the
        // source table, now in sorted order. The filter was applied before sorting, so this read
        // takes either kind.
        const char *image = ReadForIndexBoth(table, n);
        if (image == nullptr)
            return true;
        CopyRecordString(dest->records, dest->record_buffer, image);
        if (!AppendRecordBuffer(dest)) {
            appended = false;
            return false;
        }
        RecordListNumber(list, n);
        return true;
    });
    if (!appended) {
        AbandonDestination(dest);
        return false;
    }
    WriteListPartialPage(list);
    // FinishDestination stands first so that it runs, and closes the table, even when the walk
    // failed.
    return FinishDestination(dest) && walked;
}

bool DumpListToBuffer(EntrySorter *sorter, TABLEOBJECT *table, const char *page_file_name, int unique,
                      LISTINFO *list)
{
    if (sorter == nullptr || table == nullptr || list == nullptr || page_file_name == nullptr)
        return false;
    if (!OpenListPageFile(list, page_file_name)) {
        StoreMessageAlways(table->owner, kTitleStore, "ListCommand: Insufficient file handle.");
        return false;
    }
    // The visitor passes on the result of storing the number, so a page that cannot be written
    // ends the walk at once.
    bool walked = WalkSorted(sorter, unique, [&](int64_t n) { return RecordListNumber(list, n); });
    if (!walked)
        return false;
    return WriteListPartialPage(list);
}

// The callback stays set for later commands until it is replaced or cleared. Only the sorted
// passes call it; the direct scans in ListCommand do not.
bool SetRecordCallback(TABLEOBJECT *table, TableRecordCallback callback)
{
    if (table == nullptr)
        return false;
    table->list_callback = callback;
    return true;
}

bool ClearRecordCallback(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    table->list_callback = nullptr;
    return true;
}
