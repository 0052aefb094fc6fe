#include "store/table_restructure.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"
#include "index/key_upkeep.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/record_transfer.h"
#include "store/store_hooks.h"
#include "store/table_create.h"
#include "store/table_structure.h"

namespace {

RestructureFaultHook g_fault_hook = nullptr;

bool Fault(const char *step, int64_t n)
{
    return g_fault_hook != nullptr && g_fault_hook(step, n);
}

// Data files of tables are read and written unbuffered, so that another
// table object on the same file sees every write at once.
FILE *OpenForUpdate(const char *name)
{
    FILE *file = QRV_OpenDataFile(name, QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    if (file != nullptr)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// After a failed BackupDataFile the table's own file is opened again.
int ReopenAfterFailedBackup(TABLEOBJECT *table)
{
    if (table->file == nullptr)
        table->file = OpenForUpdate(table->file_name);
    return 0;
}

// The backup takes the table's name again and the table object is read back
// from it. Always 0: the rewrite failed. When even the restore fails, the
// table holds no data file and the backup keeps the records.
int RestoreAndReload(TABLEOBJECT *table, const char *bak)
{
    table->window_first = 0;
    table->window_last = 0;
    if (RestoreFromBak(table->file_name, bak, &table->file))
        ReloadTableStructure(table);
    // What the table object holds now is what the file holds (or there is no
    // file): closing must not write the rewrite's header over it.
    table->dirty = 0;
    return 0;
}

// The record count the file's header holds, the larger of it and the table
// object's. Read from disk without comparing the geometry: a caller that is
// restructuring has already changed the field list in memory. False when the
// header cannot be read (never taken for an empty table and truncated).
bool CountRecords(TABLEOBJECT *table, int64_t *count)
{
    *count = 0;
    if (table->file == nullptr)
        return false;
    QRV_RefreshStream(table->file);
    int64_t position = QRV_TellFile(table->file);
    uint8_t image[kExtendedHeaderSize] = {};
    int32_t size = table->HeaderSize();
    bool read = QRV_SeekFile(table->file, 0, 0) == 0 && QRV_ReadChunked(table->file, image, size) == size;
    if (position >= 0)
        QRV_SeekFile(table->file, position, 0);
    if (!read || image[kHdrType] != table->Type())
        return false;
    int64_t disk = HeaderRecordCount(image);
    *count = disk > table->RecordCount() ? disk : table->RecordCount();
    return *count >= 0;
}

// A copy of every field of a list, selection marks cleared in both.
FIELDINFO *CopyFieldList(FIELDINFO *fields)
{
    SelectAllKeyFields(fields);
    FIELDINFO *copy = CreateSelectedFieldList(fields);
    UnselectAllKeyFields(fields);
    if (copy != nullptr)
        UnselectAllKeyFields(copy);
    return copy;
}

void ReplaceFieldList(TABLEOBJECT *table, FIELDINFO *fields)
{
    if (fields == table->fields)
        return;
    FreeFieldList(&table->fields);
    table->fields = fields;
}

// The end of a rewrite that keeps records: end mark when there are records,
// the header. False on a failed write.
bool FinishData(TABLEOBJECT *table)
{
    if (table->RecordCount() > 0 && !MarkEndOfFile(table))
        return false;
    return WriteTableHeader(table);
}

void AfterRewrite(TABLEOBJECT *table)
{
    table->window_first = 0;
    table->window_last = 0;
    ReloadTableHeader(table);
    table->Top();
}

// The layout the file holds now, read by a private table object; -1 when the
// file cannot be read that way.
int SameLayoutAsFile(TABLEOBJECT *table, FIELDINFO *fields)
{
    TABLEOBJECT *disk = OpenDf(table->owner, table->file_name);
    if (disk == nullptr)
        return -1;
    int same = SameFieldLayout(disk->fields, fields);
    CloseDf(disk);
    return same;
}

// A SORT BY key: field names of the table joined by '+', nothing else (a key
// text carrying "FOR" or "UNIQUE" would drop records from the rewrite).
bool IsPlainKey(TABLEOBJECT *table, const char *key)
{
    if (key == nullptr)
        return false;
    char work[kNameSize];
    const char *p = key;
    int names = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        size_t n = 0;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') {
            if (n + 1 >= sizeof work)
                return false;
            work[n++] = *p++;
        }
        work[n] = '\0';
        if (n == 0 || FindTableField(table, work) == nullptr)
            return false;
        ++names;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0')
            return names > 0;
        if (*p != '+')
            return false;
        ++p;
    }
}

} // namespace

RestructureFaultHook SetRestructureFaultHook(RestructureFaultHook hook)
{
    RestructureFaultHook previous = g_fault_hook;
    g_fault_hook = hook;
    return previous;
}

// ---------------------------------------------------------------------------
// Backup names and files

bool MakeBakName(const char *name, char *out, size_t size)
{
    if (name == nullptr || out == nullptr || size == 0)
        return false;
    char work[kNameSize];
    if (std::strlen(name) >= sizeof work)
        return false;
    CopyText(work, sizeof work, name);
    char *trimmed = AllTrim(work);
    // Only the file-name part: a '.' in a directory name must not move the
    // backup into another directory.
    char *base = trimmed;
    for (char *p = trimmed; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    char *dot = std::strchr(base, '.');
    if (dot != nullptr)
        dot[1] = '\0';
    const char *suffix = dot != nullptr ? "bak" : ".bak";
    if (std::strlen(trimmed) + std::strlen(suffix) >= size)
        return false;
    CopyText(out, size, trimmed);
    AppendText(out, size, suffix);
    return true;
}

bool RestoreFromBak(const char *data_path, const char *bak_path, FILE **file)
{
    if (data_path == nullptr || bak_path == nullptr || file == nullptr)
        return false;
    QRV_CloseFile(*file);
    *file = nullptr;
    QRV_RemoveFile(data_path);
    if (QRV_RenameFile(bak_path, data_path) != 0)
        return false;
    *file = OpenForUpdate(data_path);
    return *file != nullptr;
}

int BackupDataFile(TABLEOBJECT *table, const char *file_name, FILE **file)
{
    if (table == nullptr || file_name == nullptr || file == nullptr)
        return 0;
    char bak[kNameSize];
    if (!MakeBakName(file_name, bak, sizeof bak))
        return 0;
    QRV_CloseFile(*file);
    *file = nullptr;
    QRV_RemoveFile(bak);
    if (QRV_RenameFile(file_name, bak) != 0)
        return 0;

    FILE *created = nullptr;
    if (!Fault("create", 0))
        created = QRV_OpenDataFile(file_name, QRV_O_BINARY | QRV_O_RDWR | QRV_O_CREAT | QRV_O_TRUNC, QRV_S_IWRITE);
    if (created != nullptr) {
        QRV_CloseFile(created);
        FILE *fresh = OpenForUpdate(file_name);
        uint8_t reserve[kExtendedHeaderSize] = {};
        int32_t size = table->HeaderSize();
        if (fresh != nullptr && QRV_WriteChunked(fresh, reserve, size) == size) {
            *file = fresh;
            return 1;
        }
        QRV_CloseFile(fresh);
        QRV_RemoveFile(file_name);
    }
    QRV_RenameFile(bak, file_name);
    return 0;
}

int ReloadTableStructure(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 0;
    CallHook(g_store_hooks.close_all_indexes, table);
    FreeRecordBuffer(table);
    FreeRecordList(&table->records);
    FreeFieldList(&table->fields);
    table->field_count = 0;
    table->window_first = 0;
    table->window_last = 0;
    table->current_record = 0;
    if (table->file == nullptr || !CheckDbf(table, table->file))
        return 0;
    if (!ReadFieldDescriptors(table))
        return 0;
    table->records = CreateTableRecordList(table);
    if (table->records == nullptr)
        return 0;
    if (!AllocRecordBuffer(table))
        return 0;
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        f->data = table->record_buffer + f->record_offset;
    return GotoAbsDataPos(table) ? 1 : 0;
}

int64_t GetDataFileLength(TABLEOBJECT *table)
{
    if (table == nullptr || table->file == nullptr)
        return -1;
    int64_t position = QRV_TellFile(table->file);
    int64_t length = QRV_SeekFile(table->file, 0, 2);
    if (position >= 0)
        QRV_SeekFile(table->file, position, 0);
    return length;
}

// ---------------------------------------------------------------------------
// Packing and zapping

int PackTable(TABLEOBJECT *table)
{
    if (table == nullptr || table->remote || table->file == nullptr)
        return 0;
    char bak[kNameSize];
    if (!MakeBakName(table->file_name, bak, sizeof bak))
        return 0;
    if (!BackupDataFile(table, table->file_name, &table->file))
        return ReopenAfterFailedBackup(table);
    if (!WriteAllFields(table, 1))
        return RestoreAndReload(table, bak);
    TABLEOBJECT *backup = OpenDfShared(table->owner, bak);
    if (backup == nullptr)
        return RestoreAndReload(table, bak);
    int64_t n = backup->RecordCount();
    if (backup->RecordLength() != table->RecordLength() || !GotoAbsDataPos(table)) {
        CloseDf(backup);
        return RestoreAndReload(table, bak);
    }
    for (int64_t i = 1; i <= n; ++i) {
        // Read in any state and judged here: a record that cannot be read
        // fails the pack instead of being taken for a deleted one.
        char *image = ReadRec(backup, i, 0);
        if (image == nullptr || Fault("copy", i)) {
            CloseDf(backup);
            return RestoreAndReload(table, bak);
        }
        if (image[0] == kRecordDeleted || image[0] == kRecordRemoved)
            continue;
        if (!AppendRecordImage(table, image)) {
            CloseDf(backup);
            return RestoreAndReload(table, bak);
        }
    }
    CloseDf(backup);
    if (!FinishData(table))
        return RestoreAndReload(table, bak);
    AfterRewrite(table);
    if (table->index_upkeep == 1)
        RebuildIndexes(table);
    return 1;
}

int ZapTable(TABLEOBJECT *table)
{
    if (table == nullptr || table->remote || table->file == nullptr)
        return 0;
    int64_t count = 0;
    if (!CountRecords(table, &count))
        return 0;
    if (count == 0)
        return 1;
    if (!WriteAllFields(table, 1))
        return 0;
    if (table->index_upkeep == 1)
        RebuildIndexes(table);
    return 1;
}

// ---------------------------------------------------------------------------
// Changing the structure

int AlterTableStructure(TABLEOBJECT *table, FIELDINFO *fields)
{
    if (table == nullptr || fields == nullptr || table->remote || table->file == nullptr)
        return 0;
    FIELDINFO *wanted = fields;
    if (fields != table->fields) {
        wanted = CopyFieldList(fields);
        if (wanted == nullptr)
            return 0;
    }
    int64_t count = 0;
    if (!CountRecords(table, &count)) {
        if (wanted != table->fields)
            FreeFieldList(&wanted);
        return 0;
    }
    if (count == 0) {
        ReplaceFieldList(table, wanted);
        return WriteAllFields(table, 1) ? 1 : 0;
    }
    int same = SameLayoutAsFile(table, wanted);
    if (same < 0)
        same = wanted != table->fields ? SameFieldLayout(table->fields, wanted) : 0;
    if (same == 1) {
        ReplaceFieldList(table, wanted);
        return WriteAllFields(table, 0) ? 1 : 0;
    }

    char bak[kNameSize];
    if (!MakeBakName(table->file_name, bak, sizeof bak)) {
        if (wanted != table->fields)
            FreeFieldList(&wanted);
        return 0;
    }
    if (!BackupDataFile(table, table->file_name, &table->file)) {
        if (wanted != table->fields)
            FreeFieldList(&wanted);
        return ReopenAfterFailedBackup(table);
    }
    ReplaceFieldList(table, wanted);
    if (!WriteAllFields(table, 1))
        return RestoreAndReload(table, bak);
    TABLEOBJECT *backup = OpenDfShared(table->owner, bak);
    if (backup == nullptr)
        return RestoreAndReload(table, bak);
    int64_t n = backup->RecordCount();
    if (!GotoAbsDataPos(table)) {
        CloseDf(backup);
        return RestoreAndReload(table, bak);
    }
    MapRecordList(table->records, backup->records, 1);
    for (int64_t i = 1; i <= n; ++i) {
        char *image = ReadRec(backup, i, 0);
        bool failed = image == nullptr || Fault("copy", i);
        if (!failed && image[0] == kRecordRemoved)
            continue;
        if (!failed)
            failed = !CopyRecordString(table->records, table->record_buffer, image) || !AppendRecordBuffer(table);
        if (failed) {
            ClearRecordListLinks(table->records);
            CloseDf(backup);
            return RestoreAndReload(table, bak);
        }
    }
    ClearRecordListLinks(table->records);
    CloseDf(backup);
    if (!FinishData(table))
        return RestoreAndReload(table, bak);
    AfterRewrite(table);
    return 1;
}

int AlterTableFromRecordList(TABLEOBJECT *table, recordinfo *list)
{
    if (table == nullptr || list == nullptr)
        return 0;
    FIELDINFO *fields = CreateFieldListFromRecordList(list);
    if (fields == nullptr)
        return 0;
    int result = AlterTableStructure(table, fields);
    FreeFieldList(&fields);
    return result;
}

int AlterTableToOwnFields(TABLEOBJECT *table)
{
    return table != nullptr ? AlterTableStructure(table, table->fields) : 0;
}

int AddFieldToTable(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                    char notnull, char keytype, char autoinc, uint8_t unique)
{
    if (table == nullptr || table->file == nullptr)
        return 0;
    int64_t count = 0;
    if (!CountRecords(table, &count))
        return 0;
    if (count == 0)
        return InsertFieldToNewTable(table, name, length, type, decimals, notnull, keytype, autoinc, unique) !=
                       nullptr
                   ? 1
                   : 0;
    FIELDINFO *copy = CopyFieldList(table->fields);
    if (copy == nullptr)
        return 0;
    // The definition is added to the copy; the table keeps its own list and
    // header until the restructure succeeds.
    FIELDINFO *own = table->fields;
    int16_t own_count = table->field_count;
    uint8_t header[kExtendedHeaderSize];
    std::memcpy(header, table->header, sizeof header);
    table->fields = copy;
    FIELDINFO *added = InsertFieldDefinition(table, name, length, type, decimals, notnull, keytype, autoinc, unique);
    copy = table->fields;
    table->fields = own;
    table->field_count = own_count;
    std::memcpy(table->header, header, sizeof header);
    if (added == nullptr) {
        FreeFieldList(&copy);
        return 0;
    }
    int result = AlterTableStructure(table, copy);
    FreeFieldList(&copy);
    return result;
}

// ---------------------------------------------------------------------------
// Sorting and dropping a field

int SortTable(TABLEOBJECT *table, const char *key)
{
    if (table == nullptr || table->remote || table->file == nullptr)
        return 0;
    if (!IsPlainKey(table, key)) {
        StoreMessage(table->owner, kTitleStore, "SortTable: Invalid sort key");
        return 0;
    }
    char command[kNameSize + 64];
    std::snprintf(command, sizeof command, "list all to buffer sort by %s", key);
    LISTINFO *list = CallHook(g_store_hooks.list_command, table, command);
    if (list == nullptr)
        return 0;
    CallHook(g_store_hooks.close_all_indexes, table);
    char bak[kNameSize];
    if (!MakeBakName(table->file_name, bak, sizeof bak)) {
        CallHook(g_store_hooks.free_table_list_info, table);
        return 0;
    }
    if (!BackupDataFile(table, table->file_name, &table->file)) {
        CallHook(g_store_hooks.free_table_list_info, table);
        return ReopenAfterFailedBackup(table);
    }
    // The list's rows may be the table's record list, which the rewrite
    // replaces; only the record numbers are read from here on.
    CallHook(g_store_hooks.detach_list_rows, table);
    if (!WriteAllFields(table, 1)) {
        CallHook(g_store_hooks.free_table_list_info, table);
        return RestoreAndReload(table, bak);
    }
    TABLEOBJECT *backup = OpenDfShared(table->owner, bak);
    if (backup == nullptr || !GotoAbsDataPos(table)) {
        CloseDf(backup);
        CallHook(g_store_hooks.free_table_list_info, table);
        return RestoreAndReload(table, bak);
    }
    // Every listed record is live and must come across: one that cannot be
    // read fails the sort rather than vanish from the table.
    int64_t entries = CallHook(g_store_hooks.list_record_count, table);
    for (int64_t i = 1; i <= entries; ++i) {
        bool failed = Fault("copy", i) || backup->GoTo(list, i) == nullptr ||
                      !AppendRecordImage(table, backup->record_buffer);
        if (failed) {
            CloseDf(backup);
            CallHook(g_store_hooks.free_table_list_info, table);
            return RestoreAndReload(table, bak);
        }
    }
    CloseDf(backup);
    CallHook(g_store_hooks.free_table_list_info, table);
    if (!FinishData(table))
        return RestoreAndReload(table, bak);
    AfterRewrite(table);
    return 1;
}

int DropField(TABLEOBJECT *table, const char *name)
{
    if (table == nullptr || table->remote || table->file == nullptr)
        return 0;
    FIELDINFO *field = FindTableField(table, name);
    if (field == nullptr)
        return 1;
    int64_t count = 0;
    if (!CountRecords(table, &count))
        return 0;
    if (field->prev != nullptr)
        field->prev->next = field->next;
    else
        table->fields = field->next;
    if (field->next != nullptr)
        field->next->prev = field->prev;
    field->next = nullptr;
    field->prev = nullptr;
    FreeFieldInfo(field);
    if (table->field_count > 0)
        --table->field_count;
    if (count == 0)
        return WriteAllFields(table, 1) ? 1 : 0;

    char bak[kNameSize];
    if (!MakeBakName(table->file_name, bak, sizeof bak) || !BackupDataFile(table, table->file_name, &table->file)) {
        ReopenAfterFailedBackup(table);
        // The field list must again be the file's.
        if (table->file != nullptr)
            ReloadTableStructure(table);
        return 0;
    }
    if (!WriteAllFields(table, 1))
        return RestoreAndReload(table, bak);
    if (table->fields == nullptr)
        return 1;
    TABLEOBJECT *backup = OpenDfShared(table->owner, bak);
    if (backup == nullptr)
        return RestoreAndReload(table, bak);
    recordinfo *values = CreateTableRecordList(table);
    if (values == nullptr) {
        CloseDf(backup);
        return RestoreAndReload(table, bak);
    }
    int64_t n = backup->RecordCount();
    for (int64_t i = 1; i <= n; ++i) {
        bool failed = Fault("copy", i) || GetAbsRecord(backup, i) == nullptr ||
                      !CopyRecordListCheckData(backup->records, values) ||
                      !AddRecordListNoUpdateheader(table, values, 1);
        if (failed) {
            ReleaseRecordList(&values);
            CloseDf(backup);
            return RestoreAndReload(table, bak);
        }
    }
    ReleaseRecordList(&values);
    CloseDf(backup);
    if (!WriteTableHeader(table))
        return RestoreAndReload(table, bak);
    table->window_first = 0;
    table->window_last = 0;
    return 1;
}
