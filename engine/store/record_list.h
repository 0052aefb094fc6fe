// Record lists and field values: the only way the layers above the record
// store read, change and build records. A record list is a chain of
// recordinfo nodes, one per field, each holding its value as blank-padded text
// (width characters and a NUL; a storage field keeps at most 220 characters).
// It is either a table's own list (filled by every read) or a free-standing
// list built field by field.
#pragma once
#include <cstdint>

#include "store/table_object.h"

// Results of SetRecordField and SetRecordFieldNoTrim.
constexpr int kSetFieldDone = 1;
constexpr int kSetFieldRefused = 0;     // memo field, or no list
constexpr int kSetFieldNotFound = 253;
constexpr int kSetFieldNoValue = 254;
constexpr int kSetFieldNoName = 255;

// Values by name or by position (n from 0).
char *GetRecordField(recordinfo *list, const char *field_name);
char *GetRecordFieldBySerial(recordinfo *list, int32_t n);
// The value's leading blanks are skipped; a longer value is cut to the width
// (220 characters for a storage field, the rest of its width stays blank).
int SetRecordField(recordinfo *list, const char *field_name, const char *value);
// The value as given, leading blanks included; a storage field like any other.
int SetRecordFieldNoTrim(recordinfo *list, const char *field_name, const char *value);
bool SetRecordFieldBySerial(recordinfo *list, int32_t n, const char *value);
// SetRecordField on a node the caller found once (findfield, GetRecordObject)
// and keeps: no search by name per value. Same results.
int SetRecordNodeValue(recordinfo *node, const char *value);
int SetCurrentRecordField(TABLEOBJECT *table, const char *field_name, const char *value);
// Copies the named field's width of bytes out of the table's record buffer
// into buffer (which holds at least width + 1 bytes), NUL after them.
char *GetRecordBufferField(TABLEOBJECT *table, char *buffer, const char *field_name);
// Copies the named field's value (width characters) into buffer, NUL after it.
char *CopyRecordListValue(char *buffer, const char *field_name, recordinfo *list);
// Sum of the widths: the record length without the state byte.
int32_t GetRecordListWidth(recordinfo *list);
// True for NULL, the empty text and a text of blanks (0x20) only.
bool IsBlankString(const char *text);

// Blanking, marks and release.
bool ResetRecordList(recordinfo *list);
bool ResetRecordField(recordinfo *list, const char *field_name);
bool BlankRecordField(recordinfo *list, const char *field_name);
bool BlankRecordList(recordinfo *list);
bool SetDeletedMarks(recordinfo *list);
bool ClearDeletedMarks(recordinfo *list);
bool SetRemovedMarks(recordinfo *list);
bool ClearRemovedMarks(recordinfo *list);
bool FreeRecordValues(recordinfo *list);

// Free-standing lists. Adding a name the list already holds redefines that
// field. After a failure the whole list is freed and *head becomes NULL.
recordinfo *AddFieldToRecordList(VELQUOR_OBJECT *obj, recordinfo **head, int32_t name_limit, const char *name,
                                 char type, int32_t width, int32_t decimals, char notnull, char keytype, char autoinc,
                                 uint8_t unique);
recordinfo *AddItemToRecordList(VELQUOR_OBJECT *obj, recordinfo **head, int32_t name_limit, const char *name,
                                char type, int32_t width, int32_t decimals, char notnull, char keytype, char autoinc,
                                uint8_t unique, uint32_t longest_value);
// Checks its arguments like a field insert and then adds nothing: false.
bool InsertFieldToRecordList(recordinfo *list, const char *name, int32_t width, int32_t decimals);
bool RemoveFieldFromList(FIELDINFO **head, const char *name, int32_t name_limit);

// Parsing a line into a record list. mode 0: every field; 1: the selected
// fields only (by selection number). The line must end with a NUL.
bool ReadFixedRecordList(recordinfo *list, const char *line, int64_t length, int mode);
bool ReadDelimitedRecordList(recordinfo *list, char delimiter, const char *line, int64_t length, int mode);
// Reads one value from the owner's text position (its lexer position) up to a
// character of the set, a line end or the end of the text.
bool ReadDelimitedValue(recordinfo *node, const char *set);
int IsCharInSet(char c, const char *set);

// Debug listings.
bool ShowField(recordinfo *list, const char *field_name);
bool ShowRecordList(recordinfo *list);
bool ShowTableRecord(TABLEOBJECT *table);
