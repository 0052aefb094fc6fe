// Key maintenance of the open indexes of a table, called by the record
// writers while the table's index upkeep flag is on.
#include "index/key_upkeep.h"

#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/file_lock.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_build.h"
#include "index/index_file.h"
#include "index/index_for.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/key_insert.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "index/page_cache.h"
#include "index/page_check.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/table_object.h"

namespace {

void SetChangeMark(TABLEOBJECT *table)
{
    UserSlot *inst = table->owner != nullptr ? table->owner->slot : nullptr;
    if (inst != nullptr)
        inst->index_change_mark = 1;
}

// The value of the index's first key field in the table's record list.
const char *FirstKeyValue(TABLEOBJECT *table, INDEXOBJECT *index)
{
    const char *name = index->keys != nullptr ? index->keys->name : FirstKeyFieldName(index);
    recordinfo *field = findfield(table->records, name);
    return field != nullptr ? field->value : nullptr;
}

// The entry of the record in the table's record list: each key field's
// width bytes as the record holds them and a NUL (none for an index whose
// single key field has no terminator), then the record number and 8 zeros.
bool BuildEntry(TABLEOBJECT *table, INDEXOBJECT *index, int64_t n, uint8_t *entry)
{
    int64_t key_length = index->KeyLength();
    int64_t entry_length = index->EntryLength();
    if (key_length < 1 || entry_length > kMaxEntryLength)
        return false;
    std::memset(entry, 0, static_cast<size_t>(entry_length));
    bool terminated = index->KeyFieldCount() != 0;
    int64_t at = 0;
    for (KEYINFO *key = index->keys; key != nullptr; key = key->next) {
        recordinfo *field = findfield(table->records, key->name);
        if (field == nullptr || field->value == nullptr) {
            StoreMessageAlways(table->owner, key->name, "AddKey: Unable to find key");
            return false;
        }
        int64_t width = key->width;
        if (width < 0 || at + width + (terminated ? 1 : 0) > key_length)
            return false;
        size_t have = std::strlen(field->value);
        for (int64_t i = 0; i < width; ++i)
            entry[at + i] = static_cast<uint8_t>(static_cast<size_t>(i) < have ? field->value[i] : ' ');
        at += width;
        if (terminated)
            entry[at++] = 0;
        if (!terminated)
            break;
    }
    SetEntryTail(entry, key_length, n);
    return true;
}

// Does the index take a record in this state (its record filter)?
bool FilterTakes(INDEXOBJECT *index, bool deleted)
{
    switch (IdxFilter(index->header)) {
    case kFilterActive:
        return !deleted;
    case kFilterDeleted:
        return deleted;
    default:
        return true;
    }
}

bool RecordDeleted(TABLEOBJECT *table)
{
    return table->records != nullptr && table->records->deleted != 0;
}

// The index's own condition on the record in the record list: FOR and filter.
bool Qualifies(TABLEOBJECT *table, INDEXOBJECT *index)
{
    if (!FilterTakes(index, RecordDeleted(table)))
        return false;
    // A condition that cannot be evaluated counts as met.
    return index->for_condition == nullptr || EvaluateIndexFor(table, index->for_condition) != 0;
}

// Key work on one index holds the index file exclusively (other objects of
// this process and other processes change the same file), starts from the
// file's header as it is now (held pages another writer made stale are
// dropped) and ends with every changed page written, before the lock goes.
bool BeginKeyWork(INDEXOBJECT *index)
{
    if (LockIndexFileForChange(index) != 0)
        return false;
    if (RefreshIndexHeader(index)) {
        index->key_work_held = 1;
        NoteIndexHeaderChecked(index);
        return true;
    }
    LockIndexFile(index, false);
    return false;
}

bool EndKeyWork(INDEXOBJECT *index)
{
    if (!index->key_work_held)
        return true;
    index->key_work_held = 0;
    bool ok = FlushIndexPages(index);
    // The pages a batch or a statement could hold beyond the search cache go
    // back with its end.
    if (index->key_work_spans) {
        index->key_work_spans = 0;
        if (ok)
            ok = TrimIndexPages(index);
    }
    LockIndexFile(index, false);
    return ok;
}

// While a batch holds an index with changed pages, another stream of this
// thread that locks the same file (another table object's index, or a
// nested statement's) must find them on the file: they are written first.
// The file lock runs this once per registration.
void WriteHeldPages(void *context)
{
    auto *index = static_cast<INDEXOBJECT *>(context);
    FlushIndexPages(index);
    index->written_for_other = 1;
}

thread_local int t_statement_depth = 0;

bool HoldTableForStatement(TABLEOBJECT *table);

// Runs work between BeginKeyWork and EndKeyWork; work may close the index
// (after EndKeyWork, see the failure reports below).
template <class Work>
bool WithKeyWork(TABLEOBJECT *table, INDEXOBJECT **address, Work work)
{
    INDEXOBJECT *index = *address;
    // Key work inside a batch or a statement holds the table's indexes to
    // its end (HoldIndexesForBatch).
    if (!index->key_work_held)
        HoldIndexesForKeyWork(table);
    if (index->key_work_held) {
        // Changes another stream of this thread made after the pages here
        // were written for it (WriteHeldPages) are learnt from the header.
        if (index->written_for_other) {
            index->written_for_other = 0;
            if (!index->header_changed && !RefreshIndexHeader(index))
                return false;
        }
        bool ok = work();
        if (*address != nullptr && (*address)->key_work_spans)
            QRV_SetLockedFileFlush((*address)->file, WriteHeldPages, *address);
        return ok;
    }
    if (!BeginKeyWork(index)) {
        StoreMessageAlways(table->owner, kTitleStore, "Index file can not be locked for key maintenance.");
        return false;
    }
    bool ok = work();
    if (*address != nullptr && !EndKeyWork(*address))
        ok = false;
    return ok;
}

bool InsertFailed(TABLEOBJECT *table, INDEXOBJECT **address)
{
    StoreMessageAlways(table->owner, kTitleStore, "InsertKey:unable to insert key. Closing index file.");
    SetChangeMark(table);
    EndKeyWork(*address);
    FreeNodeCache(*address);
    CloseIndex(table, address);
    return false;
}

bool RemoveFailed(TABLEOBJECT *table, INDEXOBJECT **address)
{
    StoreMessageAlways(table->owner, kTitleStore, "DeleteKey: unable to remove key. Closing index file.");
    EndKeyWork(*address);
    FreeNodeCache(*address);
    CloseIndex(table, address);
    return false;
}

// Adds the entry of record n (in the record list) unless it is there. A
// record just appended (fresh) has no entry yet: the search for one is
// skipped.
bool AddLoaded(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n, bool fresh = false)
{
    INDEXOBJECT *index = *address;
    // The key work's start brought the header up to date; the insertion
    // descends from the root by itself.
    if (fresh)
        index->last_found_key[0] = '\0';
    else if (!RewindIndex(table, index))
        return false;
    const char *value = FirstKeyValue(table, index);
    if (value == nullptr)
        return false;
    while (!fresh) {
        int64_t found = SeekKeyEqual(index, value);
        if (found == n)
            return true;
        if (found == 0)
            break;
    }
    uint8_t entry[kMaxEntryLength];
    if (!BuildEntry(table, index, n, entry))
        return false;
    if (!InsertKey(index, entry))
        return InsertFailed(table, address);
    return true;
}

// AddKey once record n is in the table's record list.
bool AddKeyOfLoaded(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n, bool fresh = false)
{
    INDEXOBJECT *index = *address;
    if (index->for_condition != nullptr && EvaluateIndexFor(table, index->for_condition) == 0)
        return true;
    return WithKeyWork(table, address, [&] { return AddLoaded(table, address, n, fresh); });
}

}  // namespace

bool AddKey(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n)
{
    if (table == nullptr || address == nullptr)
        return false;
    if (*address == nullptr)
        return true;
    if (table->GoToEx(n) == nullptr)
        return false;
    return AddKeyOfLoaded(table, address, n);
}

bool DeleteKey(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n)
{
    if (table == nullptr || address == nullptr)
        return false;
    if (*address == nullptr)
        return true;
    INDEXOBJECT *index = *address;
    int64_t position = GetIndexKeyPosition(table, index);
    if (table->GoToEx(n) == nullptr)
        return true;
    const char *value = FirstKeyValue(table, index);
    bool found = false;
    if (value != nullptr && !WithKeyWork(table, address, [&] {
            return RemoveRecordKey(index, value, n, &found) || RemoveFailed(table, address);
        }))
        return false;
    if (found)
        RepositionAfterDelete(table, index, position);
    else
        table->GoToEx(index, position);
    return true;
}

namespace {
bool UpdateLoaded(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n, const char *old_image);
}  // namespace

bool UpdateRecordKey(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n, const char *old_image)
{
    if (table == nullptr || address == nullptr)
        return false;
    if (*address == nullptr)
        return true;
    if (table->GoToEx(n) == nullptr)
        return false;
    return WithKeyWork(table, address, [&] { return UpdateLoaded(table, address, n, old_image); });
}

namespace {

// The index's first key field as an image of the table's record holds it;
// false when the image or the field is not at hand.
bool FirstKeyOfImage(TABLEOBJECT *table, INDEXOBJECT *index, const char *image, char *out, size_t size)
{
    if (image == nullptr)
        return false;
    const char *name = index->keys != nullptr ? index->keys->name : FirstKeyFieldName(index);
    recordinfo *field = findfield(table->records, name);
    if (field == nullptr || field->width < 0 || field->record_offset < 1 ||
        field->record_offset + field->width > table->RecordLength() || static_cast<size_t>(field->width) >= size)
        return false;
    std::memcpy(out, image + field->record_offset, static_cast<size_t>(field->width));
    out[field->width] = '\0';
    return true;
}

// Removes record n's entry: searched under the old key first, anywhere when
// it is not there.
bool RemoveOldEntry(TABLEOBJECT *table, INDEXOBJECT *index, int64_t n, const char *old_image)
{
    bool found = false;
    char old_key[kKeyProbeTextSize];
    if (FirstKeyOfImage(table, index, old_image, old_key, sizeof old_key)) {
        if (!RemoveRecordKey(index, old_key, n, &found))
            return false;
        if (found)
            return true;
    }
    return RemoveRecordAnywhere(index, n, &found);
}

// The entry the last search stopped on holds the whole key of record n (in
// the record list), every key field of it.
bool EntryHoldsRecordKey(TABLEOBJECT *table, INDEXOBJECT *index, int64_t n)
{
    if (index->KeyFieldCount() <= 1)
        return true;
    uint8_t entry[kMaxEntryLength];
    if (index->current_slot < 1 || !BuildEntry(table, index, n, entry))
        return false;
    const char *held = EntryKeyTextAt(index, index->current_slot - 1);
    return std::memcmp(held, entry, static_cast<size_t>(index->KeyLength())) == 0;
}

bool UpdateLoaded(TABLEOBJECT *table, INDEXOBJECT **address, int64_t n, const char *old_image)
{
    INDEXOBJECT *index = *address;
    bool wanted = Qualifies(table, index);
    const char *value = FirstKeyValue(table, index);
    if (value == nullptr)
        return false;
    // The rewrite may have changed the key: an entry of the record under its
    // current key is kept; one under any other key goes.
    bool ok = true;
    bool current = false;
    if (RewindIndex(table, index)) {
        for (;;) {
            int64_t found = SeekKeyEqual(index, value);
            if (found == n) {
                // The search matches the first key field only: the entry is
                // current when the other fields are the record's too.
                current = EntryHoldsRecordKey(table, index, n);
                break;
            }
            if (found == 0)
                break;
        }
    }
    if (!wanted) {
        ok = RemoveOldEntry(table, index, n, old_image);
        if (!ok)
            return RemoveFailed(table, address);
    } else if (!current) {
        if (!RemoveOldEntry(table, index, n, old_image))
            return RemoveFailed(table, address);
        if (table->GoToEx(n) == nullptr)
            return false;
        ok = AddLoaded(table, address, n);
    }
    return ok;
}

}  // namespace

namespace {

// A rebuild empties the index file where it is and writes it anew. It holds
// the table's file and then the index's (the order of every batch), so that
// no record is appended between the reading of the records and the key work
// of its writer, and no other session's key work, opening or rebuild meets
// the file halfway. The index's file is held through a stream of its own:
// the rebuild reopens the index's stream. only_when_older: the rebuild is
// skipped when, once both are held, the index file is no longer older than
// the table's (another session's key work or rebuild has brought it up to
// date meanwhile).
// Under the index's hold: the file's header says a build of it was cut
// short (another session's rebuild may have finished it meanwhile, so the
// file is asked, not the header this object read).
bool UnfinishedOnFile(FILE *file)
{
    uint8_t count[8];
    return QRV_ReadAt(file, kIhKeyCount, count, sizeof count) == sizeof count &&
           static_cast<int64_t>(LoadLE64(count)) < 0;
}

// Under the index's hold: the table's file is newer than the index, by the
// index's header as it is in the file now.
bool NewerThanIndexOnFile(TABLEOBJECT *table, const char *name, FILE *file)
{
    uint8_t head[kHeaderChangingBytes] = {};
    if (QRV_ReadAt(file, 0, head, sizeof head) != static_cast<int32_t>(sizeof head))
        std::memset(head, 0, sizeof head);
    return CompareTableWithIndexFile(table->file_name, name, head) > 0;
}

INDEXOBJECT *RebuildHeld(TABLEOBJECT *table, INDEXOBJECT **address, bool only_when_older)
{
    INDEXOBJECT *index = *address;
    char name[kIndexNameSize];
    CopyText(name, sizeof name, index->file_name);
    bool table_held = LockTableWrite(table);
    FILE *hold = table_held ? QRV_OpenDataFile(name, QRV_O_RDWR | QRV_O_BINARY, 0) : nullptr;
    bool index_held = hold != nullptr && QRV_LockFileExclusive(hold, true) == 0;
    if (!index_held) {
        StoreMessageAlways(table->owner, kTitleStore, "Index file can not be locked for key maintenance.");
        CloseIndex(table, address);
    } else if (!only_when_older || UnfinishedOnFile(hold) || NewerThanIndexOnFile(table, name, hold)) {
        // The change count goes on from the file's, so every other holder of
        // pages of the old tree finds the header changed (a file too short
        // for a header is rebuilt all the same). What is held of the old file
        // means nothing once it is emptied.
        RefreshIndexHeader(index);
        DropIndexPages(index);
        ReCreateIndexEvalStack(table, address);
        if (*address != nullptr) {
            MarkIndexHeaderChanged(*address);
            FlushIndexPages(*address);
        }
    }
    if (index_held)
        QRV_LockFileExclusive(hold, false);
    if (hold != nullptr)
        QRV_CloseFile(hold);
    if (table_held)
        UnlockTableWrite(table);
    return *address;
}

}  // namespace

INDEXOBJECT *RebuildIndex(TABLEOBJECT *table, INDEXOBJECT **index)
{
    if (table == nullptr || index == nullptr || *index == nullptr)
        return nullptr;
    return RebuildHeld(table, index, false);
}

INDEXOBJECT *RebuildOlderIndex(TABLEOBJECT *table, INDEXOBJECT **index)
{
    if (table == nullptr || index == nullptr || *index == nullptr)
        return nullptr;
    return RebuildHeld(table, index, true);
}

namespace {

// Every open index of the table, for record n in the record list: key work
// leaves the record list as it is.
bool AddLoadedToIndexes(TABLEOBJECT *table, int64_t n, bool fresh)
{
    for (INDEXOBJECT *index = table->indexes; index != nullptr;) {
        INDEXOBJECT *next = index->next;
        INDEXOBJECT *current = index;
        if (FilterTakes(current, RecordDeleted(table)) && !AddKeyOfLoaded(table, &current, n, fresh))
            return false;
        index = next;
    }
    return true;
}

}  // namespace

bool AddKeyToIndexes(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr)
        return false;
    if (table->indexes == nullptr)
        return true;
    // The record is read once for every index.
    if (table->GoToEx(n) == nullptr)
        return false;
    return AddLoadedToIndexes(table, n, false);
}

bool AddAppendedKeyToIndexes(TABLEOBJECT *table)
{
    if (table == nullptr || table->record_buffer == nullptr)
        return false;
    if (table->indexes == nullptr)
        return true;
    int64_t n = table->current_record;
    if (n < 1 || n > table->RecordCount())
        return false;
    MakeRecordinfo(table);
    return AddLoadedToIndexes(table, n, true);
}

bool DeleteKeyFromIndexes(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr)
        return false;
    for (INDEXOBJECT *index = table->indexes; index != nullptr;) {
        INDEXOBJECT *next = index->next;
        INDEXOBJECT *current = index;
        if (!DeleteKey(table, &current, n))
            return false;
        index = next;
    }
    return true;
}

namespace {

// Whether the field's bytes are alike in both images of a record.
bool SameFieldBytes(TABLEOBJECT *table, const recordinfo *field, const char *a, const char *b)
{
    if (field == nullptr || field->width < 0 || field->record_offset < 1 ||
        field->record_offset + field->width > table->RecordLength())
        return false;
    return std::memcmp(a + field->record_offset, b + field->record_offset, static_cast<size_t>(field->width)) == 0;
}

// Whether rewriting a record from old_image to image leaves the index as it
// was: the record's state (the index's filter), the bytes of every key field
// (its entry is made of them) and of every field its FOR condition reads are
// the same, and the condition reads nothing else (a variable may have
// changed since the entry was made).
bool RewriteLeavesIndex(TABLEOBJECT *table, INDEXOBJECT *index, const char *old_image, const char *image)
{
    if (old_image[0] != image[0] || index->keys == nullptr)
        return false;
    for (const KEYINFO *key = index->keys; key != nullptr; key = key->next)
        if (!SameFieldBytes(table, findfield(table->records, key->name), old_image, image))
            return false;
    for (const POSTFIXLINK *node = index->for_condition; node != nullptr; node = node->next) {
        if (node->args != nullptr || node->setList != nullptr || node->subQuery != nullptr)
            return false;
        if (node->kind != IDENTIFIER && node->field == nullptr && node->resolvedAs == 0)
            continue;
        if (node->resolvedAs != kLinkBoundField || !SameFieldBytes(table, node->field, old_image, image))
            return false;
    }
    return true;
}

}  // namespace

bool UpdateKeyInIndexes(TABLEOBJECT *table, int64_t n, const char *old_image)
{
    if (table == nullptr)
        return false;
    // The indexes the rewrite leaves alone (the first 64 of the chain) are
    // neither locked nor searched: their entries stand as they are. The new
    // image is the record buffer's until the key work below reads again.
    const char *image = old_image != nullptr && table->current_record == n ? table->record_buffer : nullptr;
    uint64_t untouched = 0;
    int position = 0;
    for (INDEXOBJECT *index = table->indexes; image != nullptr && index != nullptr && position < 64;
         index = index->next, ++position)
        if (RewriteLeavesIndex(table, index, old_image, image))
            untouched |= uint64_t{1} << position;
    position = 0;
    for (INDEXOBJECT *index = table->indexes; index != nullptr; ++position) {
        INDEXOBJECT *next = index->next;
        INDEXOBJECT *current = index;
        const bool leaves = position < 64 && (untouched >> position & 1) != 0;
        if (!leaves && !UpdateRecordKey(table, &current, n, old_image))
            return false;
        index = next;
    }
    return true;
}

bool ChangeKeyState(TABLEOBJECT *table, int64_t n, bool deleting)
{
    if (table == nullptr)
        return false;
    for (INDEXOBJECT *index = table->indexes; index != nullptr;) {
        INDEXOBJECT *next = index->next;
        INDEXOBJECT *current = index;
        uint8_t filter = IdxFilter(current->header);
        bool ok = true;
        if (filter == kFilterActive)
            ok = deleting ? DeleteKey(table, &current, n) : AddKey(table, &current, n);
        else if (filter == kFilterDeleted)
            ok = deleting ? AddKey(table, &current, n) : DeleteKey(table, &current, n);
        if (!ok)
            return false;
        index = next;
    }
    return true;
}

bool RebuildIndexes(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    bool ok = true;
    for (INDEXOBJECT *index = table->indexes; index != nullptr;) {
        INDEXOBJECT *next = index->next;
        INDEXOBJECT *current = index;
        if (RebuildIndex(table, &current) == nullptr)
            ok = false;
        index = next;
    }
    return ok;
}

bool HoldIndexesForBatch(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    for (INDEXOBJECT *index = table->indexes; index != nullptr; index = index->next) {
        if (!index->key_work_held && !BeginKeyWork(index)) {
            StoreMessageAlways(table->owner, kTitleStore, "Index file can not be locked for key maintenance.");
            ReleaseIndexesAfterBatch(table);
            return false;
        }
        index->key_work_spans = 1;
    }
    return true;
}

bool ReleaseIndexesAfterBatch(TABLEOBJECT *table)
{
    if (table == nullptr)
        return false;
    bool ok = true;
    for (INDEXOBJECT *index = table->indexes; index != nullptr; index = index->next)
        if (!EndKeyWork(index))
            ok = false;
    return ok;
}

namespace {

// The tables of the statement object whose statement holds them.
std::vector<TABLEOBJECT *> StatementTables(VELQUOR_OBJECT *obj)
{
    std::vector<TABLEOBJECT *> held;
    UserSlot *inst = obj != nullptr ? obj->slot : nullptr;
    if (inst == nullptr || QRV_WaitForMutex(inst, inst->engine_mutex) == 0)
        return held;
    for (TABLEOBJECT *t = inst->open_tables; t != nullptr; t = t->next)
        if (t->owner == obj && t->statement_held)
            held.push_back(t);
    QRV_ReleaseMutex(inst, inst->engine_mutex);
    return held;
}

bool HoldTableForStatement(TABLEOBJECT *table)
{
    if (table->owner == nullptr || table->indexes == nullptr)
        return false;
    // The table's file lock ends this thread's hold of any other table first.
    if (!LockTableWrite(table))
        return false;
    if (!HoldIndexesForBatch(table)) {
        UnlockTableWrite(table);
        return false;
    }
    table->batch_keys_held = 1;
    NoteStatementHold(table);
    return true;
}

}  // namespace

void HoldIndexesForKeyWork(TABLEOBJECT *table)
{
    if (table == nullptr || table->indexes == nullptr)
        return;
    if (table->write_depth > 0) {
        if (!table->batch_keys_held && HoldIndexesForBatch(table))
            table->batch_keys_held = 1;
    } else if (t_statement_depth > 0) {
        HoldTableForStatement(table);
    }
}

void BeginStatementKeyWork()
{
    if (t_statement_depth++ == 0)
        ForgetIndexDamage();
    BeginIndexStatement();
}

void EndStatementKeyWork(VELQUOR_OBJECT *obj)
{
    // A damage the statement met says nothing of the next one's pages.
    if (t_statement_depth > 0 && --t_statement_depth == 0)
        ForgetIndexDamage();
    EndIndexStatement();
    for (TABLEOBJECT *table : StatementTables(obj))
        EndStatementHold(table);
}
