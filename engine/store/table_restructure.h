// Rewriting whole table files: packing out deleted and removed records,
// giving a table a new field list, sorting its records, dropping a field and
// zapping it. Every rewrite that keeps records goes through a backup: the
// data file takes its ".bak" name, a fresh file is written from the field
// list, the records are copied back, and on a failure the backup takes the
// table's name again and the table object is rebuilt from it. The backup stays
// beside the table after a successful rewrite; the next rewrite deletes it.
//
// Results are success bytes (1 done, 0 failed) unless stated. A failed
// rewrite leaves the table open on its old file; the records are never lost.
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

// Gives the data file its backup name and opens a fresh file under file_name
// with room for the header; *file becomes the new file. On 0 the caller opens
// file_name again into *file.
int BackupDataFile(TABLEOBJECT *table, const char *file_name, FILE **file);
// Rebuilds the table object (indexes closed, fields, record list, record
// buffer) from its data file after the file was replaced.
int ReloadTableStructure(TABLEOBJECT *table);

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

// Test hook: asked before each record a rewrite copies back (step "copy") and
// before the fresh data file is created (step "create"); true makes that step
// fail. Returns the previous hook.
using RestructureFaultHook = bool (*)(const char *step, int64_t n);
RestructureFaultHook SetRestructureFaultHook(RestructureFaultHook hook);
