#include "store/table_restructure.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/record_transfer.h"
#include "store/store_hooks.h"
#include "store/table_create.h"
#include "store/table_lock.h"
#include "store/table_structure.h"

namespace {

RestructureFaultHook g_fault_hook = nullptr;

bool Fault(const char *step, int64_t n)
{
    CrashAtStage(step, n);
    return g_fault_hook != nullptr && g_fault_hook(step, n);
}

// One rewrite of a table file. From start to end it holds the table's lock
// exclusively (table_lock.h). The new file is written as the staging file
// beside the table, which the table object uses as its file and name
// meanwhile (so that WriteAllFields, which reopens by name, empties the
// staging file and not the table); when complete it is synced and renamed
// over the table's file in one step. Until that rename the table's own file is
// untouched: a failure, or a process that dies, leaves it as it was.
struct Rewrite {
    TABLEOBJECT *table = nullptr;
    char name[kNameSize] = {};  // the table's own file name
    char bak[kNameSize] = {};
    bool locked = false;
    bool staged = false;  // the table object is on the staging file
};

bool SameFileName(const char *a, const char *b)
{
    return QRV_StrICmp(a, b) == 0;
}

// Takes the lock. False after a message (the lock's), or when the names do not
// fit: the backup must not be the table itself.
bool BeginRewrite(Rewrite &r, TABLEOBJECT *table, const char *who)
{
    r.table = table;
    CopyText(r.name, sizeof r.name, table->file_name);
    if (!MakeBakName(r.name, r.bak, sizeof r.bak) || SameFileName(r.bak, r.name))
        return false;
    if (!BeginTableRewrite(table, who))
        return false;
    r.locked = true;
    // Asked again now that the table is held alone: no statement of anyone
    // runs on it and none can begin. The rewrite's lock rows shut out other
    // users' changes, but not those of another session of the same user
    // (the rows are the user's), which may have begun a transaction on the
    // table since; renumbered under it, that transaction lost its rows.
    if (CallHook(g_store_hooks.has_pending_changes, table)) {
        StoreMessageAlways(table->owner, kTitleStore, kPendingChangesRefusal);
        EndTableRewrite(table);
        r.locked = false;
        return false;
    }
    return true;
}

void EndRewrite(Rewrite &r)
{
    if (r.locked)
        EndTableRewrite(r.table);
    r.locked = false;
}

// Gives up the staging file: the table object is on its own file again.
void DiscardStage(TABLEOBJECT *table, const char *file_name, FILE **file)
{
    QRV_CloseFile(*file);
    *file = nullptr;
    QRV_RemoveFile(table->file_name);
    ReleaseTableStage(table);
    CopyText(table->file_name, sizeof table->file_name, file_name);
    *file = OpenTableDataFile(file_name);
    ForgetStreamState(table);  // a new stream, perhaps at the old one's address
}

// The staging file of file_name, created with the table file's permission bits
// (a pack must not widen an access table's), empty or (copy) holding the
// table file's bytes, becomes the table object's file and name, held
// exclusively; the table's own stream is closed.
bool OpenStage(TABLEOBJECT *table, const char *file_name, FILE **file, bool copy)
{
    char stage[kNameSize];
    int mode = QRV_FilePermissions(file_name);
    if (mode < 0 || !MakeTableStageName(file_name, stage, sizeof stage) || Fault("create", 0) ||
        QRV_CreateFileWithPermissions(stage, mode) != 0)
        return false;
    FILE *fresh = nullptr;
    if (!copy || CopyTableFile(table, stage))
        fresh = OpenTableDataFile(stage);
    if (fresh == nullptr) {
        QRV_RemoveFile(stage);
        return false;
    }
    QRV_CloseFile(*file);
    *file = fresh;
    ForgetStreamState(table);
    CopyText(table->file_name, sizeof table->file_name, stage);
    if (!HoldTableStage(table)) {
        DiscardStage(table, file_name, file);
        return false;
    }
    return true;
}

// A rewrite that starts from an empty staging file (no backup).
bool StageEmpty(Rewrite &r)
{
    r.staged = OpenStage(r.table, r.name, &r.table->file, false);
    return r.staged;
}

// A rewrite that changes the table file in place works on a copy of it.
bool StageCopy(Rewrite &r)
{
    r.staged = OpenStage(r.table, r.name, &r.table->file, true);
    return r.staged;
}

// The staging file, complete, replaces the table's file. False (nothing
// replaced) when it cannot be synced or renamed.
bool Commit(Rewrite &r)
{
    TABLEOBJECT *table = r.table;
    if (Fault("written", 0) || QRV_SyncStream(table->file) != 0 || QRV_ReplaceFile(table->file_name, r.name) != 0)
        return false;
    // The stream now reads the file of the table's name.
    CopyText(table->file_name, sizeof table->file_name, r.name);
    StageReplacedTable(table);
    r.staged = false;
    Fault("replaced", 0);
    return true;
}

// A failed rewrite: the staging file and this rewrite's backup go, and the
// table object is read back from its own file, which was never touched.
// Always 0.
int Abandon(Rewrite &r, bool backup)
{
    TABLEOBJECT *table = r.table;
    table->window_first = 0;
    table->window_last = 0;
    if (r.staged)
        DiscardStage(table, r.name, &table->file);
    r.staged = false;
    if (backup)
        QRV_RemoveFile(r.bak);
    if (table->file != nullptr)
        ReloadTableStructure(table);
    // What the table object holds now is what the file holds: closing must
    // not write the rewrite's header over it.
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

void CrashAtStage(const char *stage, int64_t n)
{
    const char *wanted = std::getenv("CORVADB_CRASH_AT");
    if (wanted == nullptr || stage == nullptr)
        return;
    size_t length = std::strlen(stage);
    if (std::strncmp(wanted, stage, length) != 0)
        return;
    const char *rest = wanted + length;
    bool here = *rest == '\0' ? n <= 1 : *rest == ':' && std::strtoll(rest + 1, nullptr, 10) == n;
    if (here)
        std::_Exit(kCrashExitCode);
}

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
    *file = OpenTableDataFile(data_path);
    return *file != nullptr;
}

int BackupDataFile(TABLEOBJECT *table, const char *file_name, FILE **file)
{
    if (table == nullptr || file_name == nullptr || file == nullptr)
        return 0;
    char bak[kNameSize];
    if (!MakeBakName(file_name, bak, sizeof bak) || SameFileName(bak, file_name))
        return 0;
    QRV_RemoveFile(bak);
    if (QRV_LinkOrCopyFile(file_name, bak) != 0 || Fault("backup", 0) || !OpenStage(table, file_name, file, false)) {
        QRV_RemoveFile(bak);
        return 0;
    }
    uint8_t reserve[kExtendedHeaderSize] = {};
    int32_t size = table->HeaderSize();
    if (QRV_WriteChunked(*file, reserve, size) != size) {
        DiscardStage(table, file_name, file);
        QRV_RemoveFile(bak);
        return 0;
    }
    return 1;
}

int ReloadTableStructure(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 0;
    FlushGatheredRecords(table);
    CallHook(g_store_hooks.close_all_indexes, table);
    FreeRecordBuffer(table);
    FreeRecordList(&table->records);
    FreeFieldList(&table->fields);
    table->field_count = 0;
    table->window_first = 0;
    table->window_last = 0;
    table->current_record = 0;
    if (table->file == nullptr)
        return 0;
    // Checked under the file lock, as at opening: a record another writer is
    // appending must not be taken for a torn one and "repaired".
    bool locked = QRV_LockFileExclusive(table->file, true) == 0;
    bool valid = CheckDbf(table, table->file);
    if (locked)
        QRV_LockFileExclusive(table->file, false);
    if (!valid)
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

namespace {

bool Rewritable(TABLEOBJECT *table)
{
    return table != nullptr && !table->remote && table->file != nullptr;
}

// A rewrite's body between taking the lock and giving it back.
template <typename Body>
int RunRewrite(TABLEOBJECT *table, const char *who, Body body)
{
    Rewrite r;
    if (!BeginRewrite(r, table, who))
        return 0;
    int result = body(r);
    EndRewrite(r);
    return result;
}

int PackLocked(Rewrite &r)
{
    TABLEOBJECT *table = r.table;
    if (!BackupDataFile(table, r.name, &table->file))
        return 0;
    r.staged = true;
    if (!WriteAllFields(table, 1))
        return Abandon(r, true);
    TABLEOBJECT *backup = OpenRewriteSource(table->owner, r.bak);
    if (backup == nullptr)
        return Abandon(r, true);
    int64_t n = backup->RecordCount();
    if (backup->RecordLength() != table->RecordLength() || !GotoAbsDataPos(table)) {
        CloseDf(backup);
        return Abandon(r, true);
    }
    for (int64_t i = 1; i <= n; ++i) {
        // Read in any state and judged here: a record that cannot be read
        // fails the pack instead of being taken for a deleted one.
        char *image = ReadRec(backup, i, 0);
        if (image == nullptr || Fault("copy", i)) {
            CloseDf(backup);
            return Abandon(r, true);
        }
        if (image[0] == kRecordDeleted || image[0] == kRecordRemoved)
            continue;
        if (!AppendRecordImage(table, image)) {
            CloseDf(backup);
            return Abandon(r, true);
        }
    }
    CloseDf(backup);
    if (!FinishData(table) || !Commit(r))
        return Abandon(r, true);
    AfterRewrite(table);
    if (table->index_upkeep == 1)
        CallKeyUpkeep(g_store_hooks.rebuild_indexes, table);
    return 1;
}

int ZapLocked(Rewrite &r)
{
    TABLEOBJECT *table = r.table;
    int64_t count = 0;
    if (!CountRecords(table, &count))
        return 0;
    // An empty table's indexes are emptied all the same: they may still
    // hold keys of records gone by other ways.
    if (count > 0 && (!StageEmpty(r) || !WriteAllFields(table, 1) || !Commit(r)))
        return Abandon(r, false);
    if (table->index_upkeep == 1)
        CallKeyUpkeep(g_store_hooks.rebuild_indexes, table);
    return 1;
}

} // namespace

int PackTable(TABLEOBJECT *table)
{
    return Rewritable(table) ? RunRewrite(table, "PackTable", PackLocked) : 0;
}

int ZapTable(TABLEOBJECT *table)
{
    return Rewritable(table) ? RunRewrite(table, "ZapTable", ZapLocked) : 0;
}

// ---------------------------------------------------------------------------
// Changing the structure

namespace {

// The table takes the wanted field list (a copy the rewrite made, or its own)
// and an empty file of that layout.
int RewriteEmpty(Rewrite &r, FIELDINFO *wanted)
{
    ReplaceFieldList(r.table, wanted);
    if (!StageEmpty(r) || !WriteAllFields(r.table, 1) || !Commit(r))
        return Abandon(r, false);
    return 1;
}

int AlterLocked(Rewrite &r, FIELDINFO *fields)
{
    TABLEOBJECT *table = r.table;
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
    if (count == 0)
        return RewriteEmpty(r, wanted);
    int same = SameLayoutAsFile(table, wanted);
    if (same < 0)
        same = wanted != table->fields ? SameFieldLayout(table->fields, wanted) : 0;
    if (same == 1) {
        // Descriptors rewritten, records kept: on a copy, which then replaces
        // the file.
        ReplaceFieldList(table, wanted);
        if (!StageCopy(r) || !WriteAllFields(table, 0) || !Commit(r))
            return Abandon(r, false);
        return 1;
    }

    if (!BackupDataFile(table, r.name, &table->file)) {
        if (wanted != table->fields)
            FreeFieldList(&wanted);
        return 0;
    }
    r.staged = true;
    ReplaceFieldList(table, wanted);
    if (!WriteAllFields(table, 1))
        return Abandon(r, true);
    TABLEOBJECT *backup = OpenRewriteSource(table->owner, r.bak);
    if (backup == nullptr)
        return Abandon(r, true);
    int64_t n = backup->RecordCount();
    if (!GotoAbsDataPos(table)) {
        CloseDf(backup);
        return Abandon(r, true);
    }
    MapRecordList(table->records, backup->records, 1);
    for (int64_t i = 1; i <= n; ++i) {
        char *image = ReadRec(backup, i, 0);
        bool failed = image == nullptr || Fault("copy", i);
        if (!failed && image[0] == kRecordRemoved)
            continue;
        // A deleted record stays deleted: a new layout must not bring back
        // what a DELETE (or a cascade of one) took away.
        bool deleted = !failed && image[0] == kRecordDeleted;
        if (!failed)
            failed = !CopyRecordString(table->records, table->record_buffer, image) ||
                     !AppendRecordImageMarked(table, table->record_buffer, deleted);
        if (failed) {
            ClearRecordListLinks(table->records);
            CloseDf(backup);
            return Abandon(r, true);
        }
    }
    ClearRecordListLinks(table->records);
    CloseDf(backup);
    if (!FinishData(table) || !Commit(r))
        return Abandon(r, true);
    AfterRewrite(table);
    return 1;
}

} // namespace

int AlterTableStructure(TABLEOBJECT *table, FIELDINFO *fields)
{
    if (fields == nullptr || !Rewritable(table))
        return 0;
    return RunRewrite(table, "AlterTableStructure", [fields](Rewrite &r) { return AlterLocked(r, fields); });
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

namespace {

int AddFieldLocked(Rewrite &r, const char *name, int32_t length, char type, int32_t decimals, char notnull,
                   char keytype, char autoinc, uint8_t unique)
{
    TABLEOBJECT *table = r.table;
    int64_t count = 0;
    if (!CountRecords(table, &count))
        return 0;
    if (count == 0) {
        // The definition is written to an empty staging file.
        if (!StageEmpty(r) ||
            InsertFieldToNewTable(table, name, length, type, decimals, notnull, keytype, autoinc, unique) == nullptr ||
            !Commit(r))
            return Abandon(r, false);
        return 1;
    }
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

} // namespace

int AddFieldToTable(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                    char notnull, char keytype, char autoinc, uint8_t unique)
{
    if (table == nullptr || table->file == nullptr)
        return 0;
    return RunRewrite(table, "AddFieldToTable", [&](Rewrite &r) {
        return AddFieldLocked(r, name, length, type, decimals, notnull, keytype, autoinc, unique);
    });
}

// ---------------------------------------------------------------------------
// Sorting and dropping a field

namespace {

int SortLocked(Rewrite &r, const char *key)
{
    TABLEOBJECT *table = r.table;
    char command[kNameSize + 64];
    std::snprintf(command, sizeof command, "list all to buffer sort by %s", key);
    LISTINFO *list = CallHook(g_store_hooks.list_command, table, command);
    if (list == nullptr)
        return 0;
    CallHook(g_store_hooks.close_all_indexes, table);
    if (!BackupDataFile(table, r.name, &table->file)) {
        CallHook(g_store_hooks.free_table_list_info, table);
        return 0;
    }
    r.staged = true;
    // The list's rows may be the table's record list, which the rewrite
    // replaces; only the record numbers are read from here on.
    CallHook(g_store_hooks.detach_list_rows, table);
    if (!WriteAllFields(table, 1)) {
        CallHook(g_store_hooks.free_table_list_info, table);
        return Abandon(r, true);
    }
    TABLEOBJECT *backup = OpenRewriteSource(table->owner, r.bak);
    if (backup == nullptr || !GotoAbsDataPos(table)) {
        CloseDf(backup);
        CallHook(g_store_hooks.free_table_list_info, table);
        return Abandon(r, true);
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
            return Abandon(r, true);
        }
    }
    CloseDf(backup);
    CallHook(g_store_hooks.free_table_list_info, table);
    if (!FinishData(table) || !Commit(r))
        return Abandon(r, true);
    AfterRewrite(table);
    return 1;
}

int DropLocked(Rewrite &r, const char *name)
{
    TABLEOBJECT *table = r.table;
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
        return RewriteEmpty(r, table->fields);

    if (!BackupDataFile(table, r.name, &table->file)) {
        // The field list must again be the file's.
        if (table->file != nullptr)
            ReloadTableStructure(table);
        return 0;
    }
    r.staged = true;
    if (!WriteAllFields(table, 1))
        return Abandon(r, true);
    if (table->fields == nullptr)
        return Commit(r) ? 1 : Abandon(r, true);
    TABLEOBJECT *backup = OpenRewriteSource(table->owner, r.bak);
    if (backup == nullptr)
        return Abandon(r, true);
    recordinfo *values = CreateTableRecordList(table);
    if (values == nullptr) {
        CloseDf(backup);
        return Abandon(r, true);
    }
    int64_t n = backup->RecordCount();
    for (int64_t i = 1; i <= n; ++i) {
        bool failed = Fault("copy", i) || GetAbsRecord(backup, i) == nullptr ||
                      !CopyRecordListCheckData(backup->records, values) ||
                      !AddRecordListNoUpdateheader(table, values, 1);
        if (failed) {
            ReleaseRecordList(&values);
            CloseDf(backup);
            return Abandon(r, true);
        }
    }
    ReleaseRecordList(&values);
    CloseDf(backup);
    if (!WriteTableHeader(table) || !Commit(r))
        return Abandon(r, true);
    table->window_first = 0;
    table->window_last = 0;
    return 1;
}

} // namespace

int SortTable(TABLEOBJECT *table, const char *key)
{
    if (!Rewritable(table))
        return 0;
    if (!IsPlainKey(table, key)) {
        StoreMessage(table->owner, kTitleStore, "SortTable: Invalid sort key");
        return 0;
    }
    return RunRewrite(table, "SortTable", [key](Rewrite &r) { return SortLocked(r, key); });
}

int DropField(TABLEOBJECT *table, const char *name)
{
    if (!Rewritable(table))
        return 0;
    return RunRewrite(table, "DropField", [name](Rewrite &r) { return DropLocked(r, name); });
}
