// The rules a value must meet before INSERT or UPDATE stores it in a field:
// the literal validators of dates, times and numbers, NOT NULL, primary key
// and enum tests, the defaults of the fields an INSERT leaves out, and the
// auto-increment counters. Also the opening of a table's catalog indexes, so
// that every record a statement writes reaches its keys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct FIELDINFO;
struct recordinfo;

// The validators take the value's kind (its token code; only NULL_ matters)
// and its text, which they may rewrite in place: trailing blanks are cut, a
// date becomes yyyymmdd, a time written with separators hhmmsscc. "NULL" (any
// case), the kind NULL_ and an empty text pass every one of them. 1 valid,
// 0 not.
int ValidateDateString(int64_t kind, char *text);
int ValidateTimeString(int64_t kind, char *text);
int ValidateNumberString(int64_t kind, char *text);
int ValidateFloatString(int64_t kind, char *text);
// 1 when a character is not '0'..'9'.
int HasNonDigit(const char *text);
// "NULL" in any case, or nothing but blanks.
bool IsNullValueText(const char *text);

// The type test of a value bound for the field: the validator of its type
// letter (D d dates, F f N n numbers, Q times; an empty value of an
// auto-increment number passes). 1, or 0 after "Field:'%s': Character to
// number conversion error.".
int CheckFieldTypeValue(VELQUOR_OBJECT *obj, recordinfo *field, int64_t kind, char *text);

// A number bound for a numeric field (F f N n): decimals beyond the field's
// are cut (and a point left without any); a number that is then wider than
// the field is refused, never cut. Other types pass unchanged. 1, or 0 after
// "Field:'%s': Number '%s' does not fit the field width %d.".
int FitNumberToField(VELQUOR_OBJECT *obj, recordinfo *field, char *text);

// NOT NULL, primary key (the value must not be the key of another record
// than except_record) and enum membership. 1, or 0 after the report.
// test_key false leaves out the look for the key in its index (a primary
// key's value is still refused when null): for a caller that tests the key
// itself later, under the lock its change is made in.
int CheckFieldValueRules(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *text,
                         int64_t except_record, bool test_key = true);

// 1 when the value is the key of a record other than except_record (0: none)
// in the field's primary-key index index/<table>_<field>; 0 when it is not,
// or when the index has no live catalog row. -1, after "Primary key index
// '%s' can't be read: the value '%s' can't be checked.", when the row is
// live but the index cannot be opened or is not built: the value is then
// refused, never taken unchecked. An index this call opened is closed again;
// one that was open stays open.
int PrimaryKeyValueExists(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *value,
                          int64_t except_record);
// Whether the value may not become the key of a record other than
// except_record: true after "Primary key value:'%s' already exist in the
// table", or after the unreadable-index report of PrimaryKeyValueExists.
bool PrimaryKeyValueRefused(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *value,
                            int64_t except_record);

// A value of a foreign-key field: for every relation row that ties the
// field to a primary table, it must be the key of a live record of that
// table's primary-key field of the same name. Blank and NULL values pass.
// 1, or 0 after "Insertion error. Primary key value '%s' does not exist for
// '%s' ." (INSERT and UPDATE alike). Built in foreign_keys.cpp.
int CheckForeignKeyValue(VELQUOR_OBJECT *obj, TABLEOBJECT *table, recordinfo *field, const char *text);

// Opens every live index that the catalog lists for the table (its path or
// file name; the file-name parts are compared),
// so that appends, rewrites and deletes keep their keys current. An index
// that does not open is reported and skipped. The number opened.
int OpenTableIndexes(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *table_path);

// An index opened again is rebuilt when its table file was written after it.
// A statement that kept the table's indexes open through all its writes
// takes their names before it closes the table (whose closing writes the
// header once more) and marks them current afterwards, so that the next
// statement does not rebuild what is already current.
std::vector<std::string> OpenIndexNames(TABLEOBJECT *table);
// table_file (when not empty): the table's file; an index this process
// wrote after its last write of that file is current already and is left
// alone.
void MarkIndexesCurrent(const std::vector<std::string> &names, const std::string &table_file = std::string());
// The same for a session's statement: an index the session keeps is touched
// through its own stream, so that the kept object serves the next statement.
void MarkIndexesCurrent(VELQUOR_OBJECT *obj, const std::vector<std::string> &names, const std::string &table_file);
// The same for one index file (table_file empty: not known).
void MarkIndexCurrent(VELQUOR_OBJECT *obj, const char *name, const char *table_file);
// Around a write of the table's file that changes no record (before, then
// after, on one thread): each index of the table not older than the table
// before the write is left so after it. The open indexes answer for
// themselves; with none open, the names the catalog gave this process's
// last opening of them serve (none kept: nothing is done).
void KeepTableIndexesNotOlder(TABLEOBJECT *table, bool before);

// The fields of an INSERT's record list that the statement's field list does
// not name (names[0 .. count-1], compared trimmed and without regard to
// case): a NOT NULL field that is not auto-increment is refused; plain
// defaults (GetSystemDate and GetSystemTime give the current date and time)
// first, then formula defaults ("=...") over the record as it then stands.
// Auto-increment fields are left alone. 1, or 0 after a report.
int ApplyFieldDefaults(VELQUOR_OBJECT *obj, recordinfo *list, const char *const *names, int count);

// Computes every formula field of the record list again (EvalComputedFields)
// and brings the numbers to their fields' decimals, refusing any that does
// not fit. 1, or 0 after a report.
int RecomputeFormulas(VELQUOR_OBJECT *obj, recordinfo *list);

// Auto-increment counters: every descriptor (or field) with the flag set
// moves one up or down; a record field also takes the new counter as its
// value.
void IncrementFieldAutoIncrement(FIELDINFO *fields);
// Whether every counter of the descriptors can move one up and still be what
// the file keeps; false after a report naming the first that cannot.
bool AutoIncrementHasRoom(VELQUOR_OBJECT *obj, const FIELDINFO *fields);
void DecrementFieldAutoIncrement(FIELDINFO *fields);
void IncrementRecordAutoIncrement(recordinfo *list);
void DecrementRecordAutoIncrement(recordinfo *list);
// Brings the counters of the table's descriptors and of the record list up
// to what the file holds now: another statement may have drawn from them
// since the table was opened. The caller holds the table's resource lock
// from here to the write of the descriptors after its append.
void ReloadAutoIncrementCounters(TABLEOBJECT *table, recordinfo *list);
// The counter of the table's first auto-increment field, 0 when none.
int64_t GetAutoIncrementValue(TABLEOBJECT *table);
// An auto-increment flag as INSERT and UPDATE read it: 'y' or 'Y' on a field
// of type N or n.
bool IsAutoIncrementNumber(const recordinfo *field);
