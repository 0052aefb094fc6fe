/*
 * Keeps a list of record numbers in fixed-size pages, one in memory and the rest in a page file. A
 * filling pass opens the file, adds numbers one by one and ends with WriteListPartialPage, because
 * a full page is written only when a further number arrives. Reading goes through GoTo, which
 * loads the page a position falls in; the other moves reduce to it. Both phases share one buffer,
 * so reading must wait until filling has ended. NextMatch is a separate path that needs no page
 * file and tests the table's records against a condition.
 */
#include "index/list_info.h"

#include <cstring>

#include "core/object_heap.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "index/for_condition.h"
#include "sql/postfix_link.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// i counts from 0 within the page: entry 0 starts at byte 16, entry 7999 at byte 64008, which are
// the last 8 bytes of the page.
uint8_t *EntryAt(LISTINFO *list, int64_t i)
{
    return list->page + kListPageHeaderSize + i * 8;
}

void SetPageHeader(LISTINFO *list, int64_t count, int64_t number)
{
    StoreLE16(list->count_field, static_cast<uint16_t>(count));
    StoreLE64(list->page_number_field, static_cast<uint64_t>(number));
    std::memset(list->page + 10, 0, 6);
}

// Writes the page in hand as page pages_written with count entries.
bool WritePage(LISTINFO *list, int64_t count)
{
    // The header number and the file offset both come from pages_written, so page 2 lands at byte
    // 128032. GoTo later trusts that number to know which page is in memory.
    SetPageHeader(list, count, list->pages_written);
    int64_t offset = list->pages_written * kListPageSize;
    bool ok = QRV_SeekFile(list->page_file, offset, 0) == offset &&
              QRV_WriteChunked(list->page_file, list->page, static_cast<int32_t>(kListPageSize)) == kListPageSize;
    if (!ok) {
        // Closing sets page_file to null, which makes the recording calls that follow do nothing.
        CloseListPageFile(list);
        return false;
    }
    ++list->pages_written;
    return true;
}

// Reads record n of the table by the list's filter into its record list.
recordinfo *ReadByFilter(TABLEOBJECT *table, int64_t n, uint8_t filter)
{
    switch (filter) {
    case kListFilterAll:
        return GetAbsRecord(table, n);
    case kListFilterActive:
        return ReadRecordFullBuffer(table, n);
    case kListFilterDeleted:
        return GetDelRecord(table, n);
    // An unknown filter reads as no record, so NextMatch runs to the end of the table without a
    // match.
    default:
        return nullptr;
    }
}

} // namespace

LISTINFO *NewListInfo(VELQUOR_OBJECT *session)
{
    if (session == nullptr)
        return nullptr;
    auto *list = static_cast<LISTINFO *>(QRV_ObjectMalloc(session, 1, sizeof(LISTINFO)));
    if (list == nullptr)
        return nullptr;
    // Must be set before the reset, which carries over the owner and nothing else.
    list->owner = session;
    ResetListInfo(list);
    return list;
}

// Only forgets the page file, the rows and the FOR condition; whatever they hold has to be
// released before this call.
void ResetListInfo(LISTINFO *list)
{
    if (list == nullptr)
        return;
    VELQUOR_OBJECT *owner = list->owner;
    std::memset(list, 0, sizeof *list);
    list->owner = owner;
    // The wipe cleared these pointers into the object's own buffer. They would still point at the
    // old buffer if the object were copied bytewise.
    list->count_field = list->page + kListPageCountOffset;
    list->page_number_field = list->page + kListPageNumberOffset;
    list->page_file = nullptr;
    list->filter = kListFilterActive;
}

void FreeListInfo(LISTINFO *list)
{
    if (list == nullptr)
        return;
    FreePostfixLink(&list->for_condition);
    QRV_ObjectFree(list->owner, list);
}

void FreeTableListInfo(TABLEOBJECT *table)
{
    if (table == nullptr || table->result_list == nullptr)
        return;
    LISTINFO *list = table->result_list;
    table->result_list = nullptr;
    // Rows that are the table's own record list stay with the table; only a separate selection is
    // freed here.
    if (list->ListRec != nullptr && list->ListRec != table->records)
        FreeRecordList(&list->ListRec);
    list->ListRec = nullptr;
    // Has to come before FreeListInfo, which frees the object that holds the file handle.
    CloseListPageFile(list);
    FreeListInfo(list);
}

void DetachListRows(TABLEOBJECT *table)
{
    if (table == nullptr || table->result_list == nullptr)
        return;
    // Must run while table->records is still the old list. After a replacement, FreeTableListInfo
    // would take the stale pointer for a separate selection and free it.
    if (table->result_list->ListRec == table->records)
        table->result_list->ListRec = nullptr;
}

int64_t GetListRecordCount(TABLEOBJECT *table)
{
    return table != nullptr && table->result_list != nullptr ? table->result_list->entry_count : 0;
}

int64_t GetListRecordNumber(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || table->result_list == nullptr)
        return 0;
    return table->result_list->GoTo(n);
}

int64_t GetListPosition(TABLEOBJECT *table)
{
    return table != nullptr && table->result_list != nullptr ? table->result_list->current_position : 0;
}

int64_t RegotoListPosition(TABLEOBJECT *table)
{
    if (table == nullptr || table->result_list == nullptr)
        return 0;
    return table->result_list->GoTo(table->result_list->current_position);
}

int64_t LISTINFO::GoTo(int64_t n)
{
    if (n < 1 || n > entry_count) {
        StoreMessage(owner, kTitleStore, "LISTINFO::GoTo: Record out of range.");
        return 0;
    }
    if (page_file == nullptr) {
        StoreMessageAlways(owner, kTitleStore, "LISTINFO::GoTo: Invalid list buffer handle");
        return 0;
    }
    // Position 8000 gives page 0 and entry 7999; position 8001 gives page 1 and entry 0.
    int64_t wanted = (n - 1) / kListPageEntries;
    if (static_cast<int64_t>(LoadLE64(page_number_field)) != wanted) {
        int64_t offset = wanted * kListPageSize;
        if (QRV_SeekFile(page_file, offset, 0) != offset) {
            StoreMessageAlways(owner, kTitleStore, "LISTINFO::GoTo: Buffer seek error");
            return 0;
        }
        if (QRV_ReadChunked(page_file, page, static_cast<int32_t>(kListPageSize)) != kListPageSize) {
            // The buffer no longer holds a page we know: make the next call read again.
            StoreLE64(page_number_field, static_cast<uint64_t>(-1));
            StoreMessageAlways(owner, kTitleStore, "LISTINFO::GoTo: Buffer read error");
            return 0;
        }
    }
    // Set only after the page is in memory, so a failed call leaves the position where it was.
    current_position = n;
    return static_cast<int64_t>(LoadLE64(EntryAt(this, (n - 1) % kListPageEntries)));
}

int64_t LISTINFO::Next()
{
    if (entry_count < 1)
        return 0;
    // At the end the last entry is given again rather than 0, so a caller detects the end by an
    // unchanged current_position.
    if (current_position >= entry_count)
        return GoTo(entry_count);
    return GoTo(current_position + 1);
}

int64_t LISTINFO::Previous()
{
    if (entry_count < 1)
        return 0;
    if (current_position <= 1)
        return GoTo(1);
    return GoTo(current_position - 1);
}

int64_t LISTINFO::First()
{
    return GoTo(1);
}

int64_t LISTINFO::Last()
{
    // On an empty list this asks for position 0, which GoTo reports as out of range; Next and
    // Previous return 0 without a message.
    return GoTo(entry_count);
}

recordinfo *LISTINFO::NextMatch(TABLEOBJECT *table)
{
    if (table == nullptr)
        return nullptr;
    while (scan_position < table->RecordCount()) {
        // Advanced before the test, so the next call resumes behind the record returned by this
        // one.
        ++scan_position;
        if (ReadByFilter(table, scan_position, filter) == nullptr)
            continue;
        if (EvalpostLink(owner, for_condition, kEvaluateMode) != 0)
            return ListRec;
    }
    return nullptr;
}

recordinfo *ListNextMatch(TABLEOBJECT *table, LISTINFO *list)
{
    return list != nullptr ? list->NextMatch(table) : nullptr;
}

bool MakeListFileName(const char *source, char *destination, size_t size)
{
    if (destination == nullptr || size == 0)
        return false;
    destination[0] = '\0';
    if (source == nullptr)
        return false;
    char name[kNameSize];
    if (std::strlen(source) >= sizeof name)
        return false;
    CopyText(name, sizeof name, source);
    const char *trimmed = AllTrim(name);
    // The extension is looked for in the file-name part only: a dot in a
    // directory name must not cut the path there.
    const char *base = trimmed;
    for (const char *p = trimmed; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    const char *dot = std::strchr(base, '.');
    size_t keep = dot != nullptr ? static_cast<size_t>(dot - trimmed) : std::strlen(trimmed);
    // The 5 bytes are ".lst" and the terminator. For "data/a.b.dbf" keep is 6, the result is
    // "data/a.lst", and size must be at least 11.
    if (keep + 5 > size)
        return false;
    std::memcpy(destination, trimmed, keep);
    destination[keep] = '\0';
    AppendText(destination, size, ".lst");
    return true;
}

bool OpenListPageFile(LISTINFO *list, const char *name)
{
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return false;
    // Closes a file left from an earlier pass before its handle is overwritten. entry_count is not
    // reset here.
    CloseListPageFile(list);
    list->page_file = QRV_OpenDataFile(name, QRV_O_CREAT | QRV_O_TRUNC | QRV_O_RDWR | QRV_O_BINARY, QRV_S_IWRITE);
    list->pages_written = 0;
    list->page_entries = 0;
    SetPageHeader(list, 0, 0);
    return list->page_file != nullptr;
}

void CloseListPageFile(LISTINFO *list)
{
    if (list == nullptr || list->page_file == nullptr)
        return;
    QRV_CloseFile(list->page_file);
    list->page_file = nullptr;
}

bool RecordListNumber(LISTINFO *list, int64_t n)
{
    if (list == nullptr || list->page_file == nullptr)
        return true;
    bool ok = true;
    // The 8001st number triggers the write of the first 8000, so a page that is exactly full still
    // waits in memory.
    if (list->page_entries >= kListPageEntries) {
        ok = WritePage(list, kListPageEntries);
        list->page_entries = 0;
    }
    StoreLE64(EntryAt(list, list->page_entries), static_cast<uint64_t>(n));
    ++list->page_entries;
    ++list->entry_count;
    return ok;
}

bool WriteListPartialPage(LISTINFO *list)
{
    if (list == nullptr || list->page_file == nullptr || list->page_entries == 0)
        return true;
    // Call once per pass: page_entries is kept, so a second call would write the same entries as a
    // further page. After 16500 numbers this writes page 2 with 500 entries.
    return WritePage(list, list->page_entries);
}
