// Rewriting whole table files: packing out deleted and removed records,
// giving a table a new field list, sorting its records, dropping a field and
// zapping it.
//
// Every rewrite holds the table's lock exclusively from start to end
// (table_lock.h), so no other table object, of this process or another, has
// the file open meanwhile. The new file is written completely as a staging
// file beside the table, synced, and renamed over the table's file in one step
// (the directory synced after): at every moment the table's name holds the old
// file or the new one, whole, also when the process dies halfway. A rewrite
// that keeps records first gives the old file its ".bak" name as a second name
// (or a synced copy) and reads the records from there. The backup stays beside
// the table after a successful rewrite; the next rewrite deletes it.
//
// Results are success bytes (1 done, 0 failed) unless stated. A failed
// rewrite removes its staging file and backup and leaves the table open on its
// old file, untouched; the records are never lost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/table_object.h"

// The backup name of a file name: the file-name part's extension (from its
// first '.') replaced by "bak", or ".bak" appended. False when it does not fit.
bool MakeBakName(const char *name, char *out, size_t size);
// Replaces the data file by its backup and opens it again for update into
// *file (closed first). False when the backup cannot take the name or the
// file cannot be opened.
bool RestoreFromBak(const char *data_path, const char *bak_path, FILE **file);

// Gives the data file file_name its backup name as a second name (a copy where
// the file system has no links) and opens the staging file beside it, with
// the data file's permission bits and room for the header: *file becomes the
// staging file and the table object's file name the staging file's name,
// until the rewrite renames it over file_name. On 0 nothing changed: *file is
// still the data file.
int BackupDataFile(TABLEOBJECT *table, const char *file_name, FILE **file);
// Rebuilds the table object (indexes closed, fields, record list, record
// buffer) from its data file after the file was replaced.
int ReloadTableStructure(TABLEOBJECT *table);

// What a rewrite answers while a transaction of any session has changes of
// the table pending.
constexpr const char *kPendingChangesRefusal =
    "The table has changes not yet committed: COMMIT or ROLLBACK them first.";

int PackTable(TABLEOBJECT *table);
int ZapTable(TABLEOBJECT *table);
// fields: the new layout; the table keeps a copy of it. Records are carried
// over by field name where the type letters agree; live and deleted records
// become live records, removed records are dropped.
int AlterTableStructure(TABLEOBJECT *table, FIELDINFO *fields);
int AlterTableFromRecordList(TABLEOBJECT *table, recordinfo *list);
int AlterTableToOwnFields(TABLEOBJECT *table);
int AddFieldToTable(TABLEOBJECT *table, const char *name, int32_t length, char type, int32_t decimals,
                    char notnull, char keytype, char autoinc, uint8_t unique);
// key: field names joined by '+'. The live records in key order.
int SortTable(TABLEOBJECT *table, const char *key);
int DropField(TABLEOBJECT *table, const char *name);

// Size of the data file in bytes; -1 when it has none.
int64_t GetDataFileLength(TABLEOBJECT *table);

// Test hook, asked at each step of a rewrite: "backup" once the backup name is
// given, "create" before the staging file is created, "copy" before each
// record copied back (n its number), "written" when the staging file is
// complete and about to be synced and renamed, "replaced" once it has replaced
// the table's file. True makes that step fail ("replaced" cannot: the new file
// is in place). Returns the previous hook.
using RestructureFaultHook = bool (*)(const char *step, int64_t n);
RestructureFaultHook SetRestructureFaultHook(RestructureFaultHook hook);

// Crash injection for recovery tests. When the environment variable
// CORVADB_CRASH_AT names the stage, the process ends there at once with
// kCrashExitCode, without clean-up, as a crash would. The rewrite steps above
// are stages ("copy" the copy of the first record, "copy:N" of record N); the
// schema statements that rewrite tables and indexes add their own.
constexpr int kCrashExitCode = 86;
void CrashAtStage(const char *stage, int64_t n = 0);
