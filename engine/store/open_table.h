// Opening, checking, repairing and closing table files, and the instance's
// open-table list with the statement object's table accessors.
//
// A table object lives in the heap of the statement object that opened it.
// OpenDf always makes a private object; OpenDfShared hands out again a table
// object that the same statement object already holds open on the same file
// (counting holders) and never one of another statement object, whose heap
// is released at that object's next statement.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "store/table_object.h"

struct UserSlot;
struct VELQUOR_OBJECT;

// Opening and closing.
TABLEOBJECT *OpenDf(VELQUOR_OBJECT *obj, const char *file_name);
TABLEOBJECT *OpenTable(VELQUOR_OBJECT *obj, const char *file_name);
TABLEOBJECT *OpenTableFile(VELQUOR_OBJECT *obj, const char *file_name);
TABLEOBJECT *OpenDfShared(VELQUOR_OBJECT *obj, const char *file_name);
// OpenDfShared without a hold on the table's lock (table_lock.h), for the
// backup a rewrite reads while it holds its table's lock exclusively.
TABLEOBJECT *OpenRewriteSource(VELQUOR_OBJECT *obj, const char *file_name);
// Opens a table's data file for reading and writing, unbuffered; NULL when it
// cannot be opened.
FILE *OpenTableDataFile(const char *name);
// After an opening of the calling thread failed: when the table's file is
// there but could not be used, out receives "Table '<name>' can't be opened:
// <cause>" (the system's error text, or that its header is damaged) and the
// answer is true; false when the file is not there (the table is not found).
bool TableOpenFaultText(const char *name, char *out, size_t size);
bool CloseDf(TABLEOBJECT *table);
// CloseDf for a table whose file lock (LockTableFile) the caller holds one
// level of: the level is given back after every write of the close (counters,
// header, indexes) and before the file is closed, so the close's writes stay
// under it.
bool CloseDfLocked(TABLEOBJECT *table);
bool ForceCloseDf(TABLEOBJECT *table);
bool CloseTableByName(VELQUOR_OBJECT *obj, const char *file_name);
// Closes the table files kept open for the next opening of their names (the
// engine lets go of its files: an instance ends).
void ForgetKeptDataFiles();
// Lets go of the table objects obj kept whole for its next statements (the
// object goes): their files are closed, their memory goes with obj's heap.
void ForgetKeptTables(VELQUOR_OBJECT *obj);
// How many openings of this process took a kept table object as it was,
// without reading the file's head (for tests).
uint64_t KeptTableReuses();

// Checks and structure.
// head (when not NULL) receives the bytes read from the file's start when the
// file's size fits its header as it stands (nothing was mended), else it is
// emptied.
// read_head (when not NULL): the file's first bytes (up to 32 KB, fewer at
// its end) read already, without the lock, at a moment no change was under
// way: they serve when they need no further read and the file's size fits
// its header; else *unfit is set and false returned with nothing reported or
// written (the caller checks again under the lock).
bool CheckDbf(TABLEOBJECT *table, FILE *file, std::vector<uint8_t> *head = nullptr,
              const std::vector<uint8_t> *read_head = nullptr, int *unfit = nullptr);
bool ReadFieldDescriptors(TABLEOBJECT *table);
FIELDINFO *InsertField(TABLEOBJECT *table, const uint8_t *descriptor, int64_t *width_sum);
recordinfo *CreateTableRecordList(TABLEOBJECT *table);
// The same list, each short value in a room behind its node: one block a
// node instead of two. For a list whose values no other node takes over.
recordinfo *CreateTableRecordListWithRooms(TABLEOBJECT *table);
// The record count after re-reading the header; -1 when the record length
// changed, -2 when the header length changed.
int64_t ReloadTableHeader(TABLEOBJECT *table);
// Rebuilds the record count of a file whose size does not fit its header:
// full records, then an end mark (written when missing), a torn last record
// completed with blanks. Decided and read first; the file's bytes are then
// kept in "<file>.rpr" (".rpr2" ... ".rpr9") before anything is written, and
// without that copy nothing is. true when the header was rewritten.
bool RepairTable(TABLEOBJECT *table, FILE *file, int64_t file_size);
bool CopyTableFile(TABLEOBJECT *table, const char *target_name);
bool SetTableDirectory(TABLEOBJECT *table);

// A table, user or database name that becomes one component of a path:
// refused when it holds '/', '\', a control character, ':' or "..", starts
// with '.', or is empty or NULL.
bool IsSafeTableName(const char *name);

// The open-table list of the instance, changed under the engine mutex.
TABLEOBJECT *AddOpenTable(TABLEOBJECT *table);
int UnlinkOpenTable(TABLEOBJECT *table);
// The open table of obj on that file: same file-name part without regard to
// case, same directory (the name's own, or the thread directory for a bare
// name). Only tables of obj are candidates.
TABLEOBJECT *FindOpenTable(VELQUOR_OBJECT *obj, const char *file_name);
TABLEOBJECT *IsOpenTable(TABLEOBJECT *table);
int CloseAllTables(VELQUOR_OBJECT *obj);
// Closes every table of the list that lives in obj's heap; for the release of
// that heap, which must not leave the list pointing into freed memory.
int CloseObjectTables(VELQUOR_OBJECT *obj);
bool ShowOpenTables(VELQUOR_OBJECT *obj);
// The file names of the open-table list, each followed by ';', as one
// display line.
void DisplayOpenTables(VELQUOR_OBJECT *obj);

// Table pointers kept by callers.
bool ForgetClosedTable(TABLEOBJECT **table);
bool ClearTablePointer(TABLEOBJECT **table);
bool ForceCloseTablePointer(TABLEOBJECT **table);
bool RemoveTablePointer(TABLEOBJECT **table);
int CloseAndRemoveTable(TABLEOBJECT *table);

// The instance's storage-message switch.
int StorageMessagesOn(UserSlot *inst);
int StorageMessagesOff(UserSlot *inst);

// The statement object's current table and what hangs off it.
TABLEOBJECT *GetCurrentTable(VELQUOR_OBJECT *obj);
recordinfo *GetCurrentRecordList(VELQUOR_OBJECT *obj);
INDEXOBJECT *GetCurrentIndexes(VELQUOR_OBJECT *obj);
LISTINFO *GetCurrentList(VELQUOR_OBJECT *obj);

int64_t GetHeaderRecordCount(TABLEOBJECT *table);
bool SetIndexBuildCallback(TABLEOBJECT *table, TableRecordCallback callback);
TABLEOBJECT *ClearIndexBuildCallback(TABLEOBJECT *table);
bool ClearCurrentRecordNumber(TABLEOBJECT *table);
UserSlot *SetDebugMode(UserSlot *inst);
UserSlot *ClearDebugMode(UserSlot *inst);

// Type-byte tests.
int IsExtendedTable(TABLEOBJECT *table);
bool IsMemoTableVersion(TABLEOBJECT *table);
bool HasPlainTableVersion(TABLEOBJECT *table);
bool IsSupportedTableVersion(TABLEOBJECT *table);

// The current record of a table.
char *GetCurrentRecordField(TABLEOBJECT *table, const char *field_name);
// Blanks every value and resets selection numbers, output widths and columns.
bool ResetCurrentRecord(TABLEOBJECT *table);
// Field n (from 0) of the table's record list: its value text, its position
// by name, or a new value (blank-filled, cut to the width).
char *GetCurrentFieldBuffer(TABLEOBJECT *table, int32_t n);
int32_t GetCurrentFieldSerial(TABLEOBJECT *table, const char *field_name);
bool SetCurrentFieldBySerial(TABLEOBJECT *table, int32_t n, const char *text);
// Opens the table shared, counts its records and closes it; -1 when it cannot
// be opened.
int64_t GetTableRecordCountByName(VELQUOR_OBJECT *obj, const char *path);
char *GetFieldValue(recordinfo *list, const char *field_name);
char *GetRecordText(TABLEOBJECT *table);
char *CopyRecordText(TABLEOBJECT *table, char *buffer);
