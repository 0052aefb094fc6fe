#include "store/record_change.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/files.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/store_hooks.h"
#include "store/table_lock.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;

void Report(TABLEOBJECT *table, const char *text)
{
    StoreMessageAlways(table->owner, kStoreTitle, text);
}

// Every change and read here starts from the file as this object wrote it:
// records a batch gathered go to the file first.
bool Usable(TABLEOBJECT *table)
{
    return table != nullptr && table->file != nullptr && table->record_buffer != nullptr &&
           table->RecordLength() >= 1 && table->RecordLength() + 1 <= table->record_buffer_size &&
           FlushGatheredRecords(table);
}

// Usable, and for a write in place: the hold on the table lock kept, so the
// write cannot go into a file a rewrite is replacing.
bool Writable(TABLEOBJECT *table)
{
    // A write may change the record kept as appended last.
    if (table != nullptr)
        table->appended_record = 0;
    return Usable(table) && KeepTableHold(table, "Write");
}

// Writable for a mark of one record: the changes a run holds back in the
// read window stay there (the mark joins them, or is written where they
// will not undo it: the window's copy takes it too).
bool Markable(TABLEOBJECT *table)
{
    if (table != nullptr)
        table->appended_record = 0;
    return table != nullptr && table->file != nullptr && table->record_buffer != nullptr &&
           table->RecordLength() >= 1 && table->RecordLength() + 1 <= table->record_buffer_size &&
           FlushGatheredAppends(table) && KeepTableHold(table, "Write");
}

bool SeekTo(TABLEOBJECT *table, int64_t offset)
{
    return QRV_SeekFile(table->file, offset, 0) == offset;
}

// One byte at offset in one positioned write; the stream's position does not
// move (so nothing has to be found out and restored around it).
bool WriteByteAt(TABLEOBJECT *table, int64_t offset, char byte)
{
    return WriteOwnAt(table, offset, &byte, 1) == 1;
}

// The index-change mark is set around every key change of a record write;
// a table without open indexes changes no key and leaves the instance-wide
// mark alone.
struct ChangeMark {
    UserSlot *inst;
    explicit ChangeMark(TABLEOBJECT *table)
        : inst(table->owner != nullptr && table->indexes != nullptr ? table->owner->slot : nullptr)
    {
        if (inst != nullptr)
            inst->index_change_mark = 1;
    }
    ~ChangeMark()
    {
        if (inst != nullptr)
            inst->index_change_mark = 0;
    }
};

// The read window's copy of record n, when the window holds it; reading
// nothing.
char *WindowCopy(TABLEOBJECT *table, int64_t n)
{
    if (!table->window_on || table->window_first < 1 || n < table->window_first || n > table->window_last)
        return nullptr;
    return table->window + (n - table->window_first) * table->RecordLength();
}

// The window copy of record n through the window reader, as the writers
// patch it; the current record stays where it was.
char *FindWindowCopy(TABLEOBJECT *table, int64_t n)
{
    int64_t current = table->current_record;
    char *copy = ReadRec(table, n, 0);
    table->current_record = current;
    return copy;
}

// FindWindowCopy for a writer that holds the table's entry: NULL, with the
// entry given back and "DeleteRecord Ptr ==NULL" reported, when the window no
// longer holds the record.
char *PatchableWindowCopy(TABLEOBJECT *table, int64_t n)
{
    char *copy = FindWindowCopy(table, n);
    if (copy == nullptr) {
        GiveTableEntry(table);
        Report(table, "DeleteRecord Ptr ==NULL");
    }
    return copy;
}

// DeleteRecord and RecallRecord.
int MarkCurrent(TABLEOBJECT *table, bool deleting)
{
    if (!Markable(table) || table->RecordCount() == 0 || table->current_record == 0)
        return 0;
    int64_t n = table->current_record;
    if (n < 1 || n > table->RecordCount())
        return 0;
    char state = deleting ? kRecordDeleted : kRecordLive;
    TakeTableEntry(table, kResourceExclusive);
    // The deleted count is read from the disk, changed and written back while
    // no other table object can write the header.
    if (!LockTableWrite(table)) {
        GiveTableEntry(table);
        return 0;
    }
    int32_t was = table->DeletedCount();
    int32_t deleted = was;
    if (deleting) {
        if (deleted < table->RecordCount())
            ++deleted;
    } else if (deleted > 0) {
        --deleted;
    }
    // Inside a run of changes the mark joins the window's held-back span.
    if (!DeferWindowChange(table, n, &state, 1, deleted - was) &&
        !WriteByteAt(table, table->RecordOffset(n), state)) {
        UnlockTableWrite(table);
        GiveTableEntry(table);
        return 0;
    }
    table->SetDeletedCount(deleted);
    // The header goes to the file with the last level of the write lock: at
    // once for a record marked alone, once at the end of a statement or batch
    // that holds the table across many.
    table->header_pending = 1;
    UnlockTableWrite(table);
    if (table->window_on) {
        char *copy = PatchableWindowCopy(table, n);
        if (copy == nullptr)
            return 0;
        // The copy takes the byte the file now holds, whatever it showed
        // before: a removed record left 'r' here would come back removed
        // with the next save of its image.
        copy[0] = state;
    }
    if (table->index_upkeep) {
        ChangeMark mark(table);
        CallKeyUpkeep(g_store_hooks.change_key_state, table, n, deleting);
    }
    GiveTableEntry(table);
    table->dirty = 1;
    for (recordinfo *r = table->records; r != nullptr; r = r->next)
        r->deleted = deleting ? 1 : 0;
    return 1;
}

// SetRecordFlagBits and ClearRecordFlagBits.
int ChangeFlagBits(TABLEOBJECT *table, int64_t n, uint8_t bits, bool set)
{
    if (!Writable(table) || table->RecordCount() == 0)
        return 0;
    // A record that cannot be read must not leave the bits to another record.
    if (table->GoToEx(n) == nullptr || table->current_record == 0)
        return 0;
    uint8_t state = static_cast<uint8_t>(table->record_buffer[0]);
    state = set ? static_cast<uint8_t>(state | bits) : static_cast<uint8_t>(state & ~bits);
    table->record_buffer[0] = static_cast<char>(state);
    TakeTableEntry(table, kResourceExclusive);
    if (!WriteByteAt(table, table->RecordOffset(table->current_record), table->record_buffer[0])) {
        GiveTableEntry(table);
        return 0;
    }
    if (table->window_on) {
        char *copy = PatchableWindowCopy(table, table->current_record);
        if (copy == nullptr)
            return 0;
        copy[0] = static_cast<char>(set ? (copy[0] | bits) : (copy[0] & ~bits));
    }
    table->dirty = 1;
    GiveTableEntry(table);
    return 1;
}

// DeleteRecordRange and RecallRecordRange, through the statement's bulk buffer.
int MarkRange(TABLEOBJECT *table, int64_t first, int64_t last, bool deleting)
{
    if (!Writable(table) || table->owner == nullptr)
        return 0;
    ReloadTableHeader(table);
    table->Top();
    int64_t count = table->RecordCount();
    if (first < 1 || first > count || last < 1 || last > count)
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    uint8_t upkeep = table->index_upkeep;
    table->index_upkeep = 0;
    bool ok = true;
    for (int64_t i = first; i <= last && ok; ++i) {
        ReadBuffered(table, i);
        if (obj->buffered_owner != table || i < obj->buffered_first || i > obj->buffered_last) {
            ok = false;
            break;
        }
        if (deleting)
            MarkBufferedDeleted(table, i);
        else
            UnmarkBufferedDeleted(table, i);
        if (i == obj->buffered_last || i == last) {
            int64_t from = first > obj->buffered_first ? first : obj->buffered_first;
            ok = WriteBuffered(table, from, i);
        }
    }
    table->index_upkeep = upkeep;
    if (table->index_upkeep)
        CallKeyUpkeep(g_store_hooks.rebuild_indexes, table);
    table->dirty = 1;
    return ok ? 1 : 0;
}

// DeleteAllRecords and RecallAllRecords.
int MarkAll(TABLEOBJECT *table, bool deleting)
{
    if (!Writable(table))
        return 0;
    UserSlot *inst = table->owner != nullptr ? table->owner->slot : nullptr;
    uint8_t lock_switch = inst != nullptr ? inst->record_lock_switch : 0;
    if (inst != nullptr)
        inst->record_lock_switch = 1;
    ReloadTableHeader(table);
    table->Top();
    uint8_t upkeep = table->index_upkeep;
    table->index_upkeep = 0;
    bool ok = true;
    int64_t count = table->RecordCount();
    for (int64_t i = 1; i <= count; ++i) {
        if (GetAbsRecord(table, i) == nullptr)
            continue;
        if ((deleting ? DeleteCurrentRecord(table) : RecallRecord(table)) == 0)
            ok = false;
    }
    table->index_upkeep = upkeep;
    if (table->index_upkeep)
        CallKeyUpkeep(g_store_hooks.rebuild_indexes, table);
    table->dirty = 1;
    if (inst != nullptr)
        inst->record_lock_switch = lock_switch;
    return ok ? 1 : 0;
}

// SwapRecords and CopyRecordOver keep the images in two session buffers.
bool ImageFits(TABLEOBJECT *table)
{
    VELQUOR_OBJECT *obj = table->owner;
    int64_t room = static_cast<int64_t>(sizeof obj->work_message);
    if (static_cast<int64_t>(sizeof obj->record_swap_buffer) < room)
        room = static_cast<int64_t>(sizeof obj->record_swap_buffer);
    return table->RecordLength() + 1 <= room;
}

bool LoadImage(TABLEOBJECT *table, int64_t n, char *out)
{
    if (table->GoToEx(n) == nullptr)
        return false;
    std::memcpy(out, table->record_buffer, static_cast<size_t>(table->RecordLength()));
    out[table->RecordLength()] = '\0';
    return true;
}

bool InRange(TABLEOBJECT *table, int64_t n)
{
    return n >= 1 && n <= table->RecordCount();
}

// GetAbsRecordNoTranslation and GetLiveRecordNoTranslation.
char *ReadNoTranslation(TABLEOBJECT *table, int64_t n, bool live_only)
{
    if (!Usable(table))
        return nullptr;
    if (n < 1) {
        if (!live_only && n == 0)
            Report(table, "abs recno 0");
        return nullptr;
    }
    // One positioned read: a record that is refused leaves the stream where
    // it was without a look at its position; one that is taken leaves it
    // after the record, for the sequential readers.
    int64_t offset = table->RecordOffset(n);
    int64_t length = table->RecordLength();
    // The record this object has just appended is the bytes it wrote.
    const char *appended = AppendedImage(table, n);
    if (appended != nullptr)
        std::memcpy(table->record_buffer, appended, static_cast<size_t>(length));
    int32_t got = appended != nullptr ? static_cast<int32_t>(length)
                                      : QRV_ReadAt(table->file, offset, table->record_buffer, static_cast<int32_t>(length));
    if (got != length) {
        if (got < 0)
            got = 0;
        if (!live_only) {
            char title[96];
            std::snprintf(title, sizeof title, "reclen %d readlen %d handle=%d", static_cast<int>(length), got,
                          static_cast<int>(reinterpret_cast<intptr_t>(table->file) & 0x7FFFFFFF));
            StoreMessageAlways(table->owner, title, "GetAbsRecordNoTranslation: less read");
        }
        return nullptr;
    }
    table->record_buffer[length] = '\0';
    if (live_only && (table->record_buffer[0] == kRecordDeleted || table->record_buffer[0] == kRecordRemoved))
        return nullptr;
    if (!SeekTo(table, offset + length)) {
        if (!live_only)
            Report(table, "abs less seek");
        return nullptr;
    }
    table->current_record = n;
    table->resume_position = offset + length;
    return table->record_buffer;
}

// One record from the file position into the record buffer.
bool ReadImageHere(TABLEOBJECT *table)
{
    int64_t length = table->RecordLength();
    bool full = QRV_ReadChunked(table->file, table->record_buffer, static_cast<int32_t>(length)) == length;
    table->record_buffer[full ? length : 0] = '\0';
    return full;
}

} // namespace

// ---------------------------------------------------------------------------
// States

int DeleteRecord(TABLEOBJECT *table)
{
    return MarkCurrent(table, true);
}

int DeleteCurrentRecord(TABLEOBJECT *table)
{
    return DeleteRecord(table);
}

int RecallRecord(TABLEOBJECT *table)
{
    return MarkCurrent(table, false);
}

int RemoveRecord(TABLEOBJECT *table, int64_t n)
{
    if (!Writable(table) || table->RecordCount() == 0 || table->current_record == 0 || !InRange(table, n))
        return 0;
    TakeTableEntry(table, kResourceExclusive);
    if (!WriteByteAt(table, table->RecordOffset(n), kRecordRemoved)) {
        GiveTableEntry(table);
        return 0;
    }
    if (table->window_on) {
        char *copy = PatchableWindowCopy(table, n);
        if (copy == nullptr)
            return 0;
        copy[0] = kRecordRemoved;
    }
    if (table->index_upkeep) {
        ChangeMark mark(table);
        CallKeyUpkeep(g_store_hooks.delete_key, table, n);
    }
    GiveTableEntry(table);
    table->dirty = 1;
    for (recordinfo *r = table->records; r != nullptr; r = r->next)
        r->removed = 1;
    return 1;
}

int SetRecordFlagBits(TABLEOBJECT *table, int64_t n, uint8_t bits)
{
    return ChangeFlagBits(table, n, bits, true);
}

int ClearRecordFlagBits(TABLEOBJECT *table, int64_t n, uint8_t bits)
{
    return ChangeFlagBits(table, n, bits, false);
}

int DeleteRecordRange(TABLEOBJECT *table, int64_t first, int64_t last)
{
    return MarkRange(table, first, last, true);
}

int RecallRecordRange(TABLEOBJECT *table, int64_t first, int64_t last)
{
    return MarkRange(table, first, last, false);
}

int DeleteAllRecords(TABLEOBJECT *table)
{
    return MarkAll(table, true);
}

int RecallAllRecords(TABLEOBJECT *table)
{
    return MarkAll(table, false);
}

// ---------------------------------------------------------------------------
// Fields and whole images in place

int UpdateRecordField(TABLEOBJECT *table, const char *field_name, const char *value)
{
    if (!Writable(table) || value == nullptr)
        return 0;
    recordinfo *node = findfield(table->records, field_name);
    if (node == nullptr || node->value == nullptr)
        return 0;
    int64_t n = table->current_record;
    int64_t length = table->RecordLength();
    // Without a current record the position would fall into the header.
    if (n < 1 || n > table->RecordCount() || node->width < 0 || node->record_offset < 1 ||
        static_cast<int64_t>(node->record_offset) + node->width > length)
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    if (node->width >= static_cast<int32_t>(sizeof obj->storage_buffer))
        return 0;

    // The new text: trimmed, cut to the width, blank-padded.
    char *text = obj->storage_buffer;
    const char *start = value;
    while (*start == ' ')
        ++start;
    size_t used = strnlen(start, static_cast<size_t>(node->width));
    while (used > 0 && start[used - 1] == ' ')
        --used;
    std::memset(text, ' ', static_cast<size_t>(node->width));
    std::memcpy(text, start, used);
    text[node->width] = '\0';

    TakeTableEntry(table, kResourceExclusive);
    int64_t position = QRV_TellFile(table->file);
    if (table->index_upkeep)
        CallKeyUpkeep(g_store_hooks.delete_key, table, n);
    // At the field's own offset whatever the key upkeep read meanwhile.
    if (node->width > 0 &&
        WriteOwnAt(table, table->RecordOffset(n) + node->record_offset, text, node->width) < 1) {
        GiveTableEntry(table);
        return 0;
    }
    if (position < 0 || !SeekTo(table, position)) {
        GiveTableEntry(table);
        return 0;
    }
    // The read window must not go on serving the old text.
    char *window_copy = WindowCopy(table, n);
    if (window_copy != nullptr)
        std::memcpy(window_copy + node->record_offset, text, static_cast<size_t>(node->width));
    if (table->window_on) {
        char *bulk = ReadBuffered(table, n);
        if (bulk == nullptr) {
            GiveTableEntry(table);
            return 0;
        }
        std::memcpy(bulk + node->record_offset, text, static_cast<size_t>(node->width));
    }
    std::memcpy(node->value, text, static_cast<size_t>(node->width));
    node->value[node->width] = '\0';
    if (table->index_upkeep) {
        ChangeMark mark(table);
        CallKeyUpkeep(g_store_hooks.add_key, table, n);
    }
    GiveTableEntry(table);
    table->dirty = 1;
    return 1;
}

int UpdateRecordFieldFrom(TABLEOBJECT *table, const char *field_name, const char *value, int64_t first)
{
    return 0;
}

int RewriteRecordBuffer(TABLEOBJECT *table)
{
    if (!Writable(table) || table->current_record == 0)
        return 0;
    int64_t n = table->current_record;
    int64_t length = table->RecordLength();
    TakeTableEntry(table, kResourceExclusive);
    if (WriteOwnAt(table, table->RecordOffset(n) + 1, table->record_buffer + 1, length - 1) != length - 1) {
        GiveTableEntry(table);
        return 0;
    }
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next) {
        if (f->width < 0 || f->record_offset < 1 || static_cast<int64_t>(f->record_offset) + f->width > length)
            continue;
        const char *p = table->record_buffer + f->record_offset;
        int32_t start = 0;
        int32_t end = f->width;
        while (start < end && p[start] == ' ')
            ++start;
        while (end > start && p[end - 1] == ' ')
            --end;
        if (end - start > f->longest_value)
            f->longest_value = end - start;
    }
    // The read window must not go on serving the old fields.
    char *copy = WindowCopy(table, n);
    if (copy != nullptr)
        std::memcpy(copy + 1, table->record_buffer + 1, static_cast<size_t>(length - 1));
    GiveTableEntry(table);
    table->dirty = 1;
    return 1;
}

int SwapRecords(TABLEOBJECT *table, int64_t a, int64_t b)
{
    if (!Usable(table) || table->RecordCount() == 0 || !InRange(table, a) || !InRange(table, b) ||
        !ImageFits(table))
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    if (!LoadImage(table, a, obj->work_message) || !LoadImage(table, b, obj->record_swap_buffer))
        return 0;
    if (SaveRecordImage(table, obj->work_message) == 0)
        return 0;
    if (table->GoToEx(a) == nullptr)
        return 0;
    return SaveRecordImage(table, obj->record_swap_buffer);
}

int CopyRecordOver(TABLEOBJECT *table, int64_t a, int64_t b)
{
    if (!Usable(table) || table->RecordCount() == 0 || !InRange(table, a) || !InRange(table, b) ||
        !ImageFits(table))
        return 0;
    VELQUOR_OBJECT *obj = table->owner;
    if (!LoadImage(table, a, obj->work_message) || table->GoToEx(b) == nullptr)
        return 0;
    return SaveRecordImage(table, obj->work_message);
}

// ---------------------------------------------------------------------------
// Positional reads

int64_t GotoRelativeRecord(TABLEOBJECT *table, int64_t offset)
{
    if (table == nullptr)
        return -1;
    int64_t target = table->current_record + offset;
    if (target < 1 || target > table->RecordCount())
        return table->current_record;
    return GotoRecord(table, target);
}

recordinfo *ReadRelativeRecord(TABLEOBJECT *table, int64_t offset)
{
    return table != nullptr ? ReadRecordFullBuffer(table, table->current_record + offset) : nullptr;
}

recordinfo *RereadCurrentRecord(TABLEOBJECT *table)
{
    return table != nullptr ? ReadRecordFullBuffer(table, table->current_record) : nullptr;
}

recordinfo *GetNextAbsRecord(TABLEOBJECT *table)
{
    return table != nullptr ? GetAbsRecord(table, table->current_record + 1) : nullptr;
}

recordinfo *ReadNextSequentialRecord(TABLEOBJECT *table)
{
    if (table == nullptr)
        return nullptr;
    // Position 0 is the start of a pass: the first record to try is 1.
    if (table->sequential_position < 1)
        table->sequential_position = 1;
    while (table->sequential_position <= table->RecordCount()) {
        recordinfo *list = ReadRecordFullBuffer(table, table->sequential_position);
        if (list != nullptr) {
            ++table->sequential_position;
            return list;
        }
        ++table->current_record;
        ++table->sequential_position;
    }
    return nullptr;
}

int ReadNextImage(TABLEOBJECT *table)
{
    if (!Usable(table))
        return 0;
    TakeTableEntry(table, kResourceShared);
    bool full = ReadImageHere(table);
    if (full)
        ++table->current_record;
    GiveTableEntry(table);
    return full ? 1 : 0;
}

int ReadNextUndeletedImage(TABLEOBJECT *table)
{
    if (!Usable(table))
        return 0;
    TakeTableEntry(table, kResourceShared);
    bool full = ReadImageHere(table);
    while (full && table->record_buffer[0] == kRecordDeleted) {
        ++table->current_record;
        full = ReadImageHere(table);
    }
    if (full)
        ++table->current_record;
    GiveTableEntry(table);
    return full ? 1 : 0;
}

recordinfo *ReadNextRecordList(TABLEOBJECT *table)
{
    if (ReadNextUndeletedImage(table) == 0)
        return nullptr;
    MakeRecordinfo(table);
    return table->records;
}

char *GetAbsRecordNoTranslation(TABLEOBJECT *table, int64_t n)
{
    return ReadNoTranslation(table, n, false);
}

char *GetLiveRecordNoTranslation(TABLEOBJECT *table, int64_t n)
{
    return ReadNoTranslation(table, n, true);
}

int IsCurrentRecordDeleted(TABLEOBJECT *table)
{
    if (table == nullptr || GetAbsRecord(table, table->current_record) == nullptr)
        return 0;
    return table->record_buffer[0] == kRecordDeleted ? 1 : 0;
}

int IsEndOfTable(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 1;
    if (table->current_record == table->RecordCount())
        return 1;
    if (table->record_buffer != nullptr &&
        (table->record_buffer[0] == static_cast<char>(kEndMark) ||
         table->record_buffer[0] == static_cast<char>(kDescriptorTerminator)))
        return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The record buffer by field

int PutFieldText(TABLEOBJECT *table, FIELDINFO *field, const char *text)
{
    if (table == nullptr || field == nullptr || text == nullptr || table->record_buffer == nullptr)
        return 0;
    if (field->width < 0 || field->record_offset < 1 ||
        static_cast<int64_t>(field->record_offset) + field->width > table->RecordLength())
        return 0;
    size_t n = strnlen(text, static_cast<size_t>(field->width));
    std::memcpy(table->record_buffer + field->record_offset, text, n);
    return 1;
}

char *GetFieldText(TABLEOBJECT *table, FIELDINFO *field)
{
    if (table == nullptr || field == nullptr || table->owner == nullptr || table->record_buffer == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = table->owner;
    if (field->width < 0 || field->record_offset < 1 ||
        static_cast<int64_t>(field->record_offset) + field->width > table->RecordLength() ||
        field->width >= static_cast<int32_t>(sizeof obj->storage_buffer))
        return nullptr;
    std::memcpy(obj->storage_buffer, table->record_buffer + field->record_offset, static_cast<size_t>(field->width));
    obj->storage_buffer[field->width] = '\0';
    return obj->storage_buffer;
}

int ShowRecordBuffer(TABLEOBJECT *table)
{
    if (table == nullptr || table->record_buffer == nullptr)
        return 1;
    table->record_buffer[table->RecordLength()] = '\0';
    Report(table, table->record_buffer + 1);
    return 1;
}
