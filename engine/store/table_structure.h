// The shape of tables and record lists rather than their data: comparing two
// field lists or record lists field by field, field attributes by name,
// positions in a record list, output widths and columns, record geometry, and
// laying field values into lines of text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/table_object.h"

// Count comparison: 0 same number of fields, -1 the first has fewer, 1 the
// first has more, -2 the first list is NULL, -3 the second list is NULL.
int CompareFieldCounts(FIELDINFO *a, FIELDINFO *b);
// 1 when the counts are equal and every field of a has a field of the same
// name in b with equal type letter, width and decimals; else 0.
int SameFieldListStructure(FIELDINFO *a, FIELDINFO *b);
// 1 when the counts are equal and every name of a is in b; else 0.
int SameFieldNames(FIELDINFO *a, FIELDINFO *b);
// 1 when the counts are equal and the fields at equal positions have equal
// type letter, width and decimals (names not compared); else 0.
int SameFieldLayout(FIELDINFO *a, FIELDINFO *b);
// 0 equal widths at every position; 1 at the first difference a is narrower;
// -1 a is wider; 2 the counts differ or a list is NULL.
int CompareFieldWidths(FIELDINFO *a, FIELDINFO *b);
// 0 same structure; 1 the shorter list's fields are all in the other (by name,
// with equal type letter, width and decimals); -1 otherwise.
int CompareFieldListSubset(FIELDINFO *a, FIELDINFO *b);

// The same on the field lists of two tables. A NULL table counts as a NULL
// list, except that CompareTableFieldWidths gives 2 for a NULL first table and
// 3 for a NULL second one.
int CompareTableFieldCounts(TABLEOBJECT *a, TABLEOBJECT *b);
int SameTableStructure(TABLEOBJECT *a, TABLEOBJECT *b);
int SameTableFieldNames(TABLEOBJECT *a, TABLEOBJECT *b);
int SameTableLayout(TABLEOBJECT *a, TABLEOBJECT *b);
int CompareTableFieldWidths(TABLEOBJECT *a, TABLEOBJECT *b);
int CompareTableSubset(TABLEOBJECT *a, TABLEOBJECT *b);

// The same on two tables given by path: both are opened, compared and closed.
int CompareTableFieldCountsByName(VELQUOR_OBJECT *obj, const char *a, const char *b);
int SameTableStructureByName(VELQUOR_OBJECT *obj, const char *a, const char *b);
int SameTableFieldNamesByName(VELQUOR_OBJECT *obj, const char *a, const char *b);
int SameTableLayoutByName(VELQUOR_OBJECT *obj, const char *a, const char *b);
int CompareTableFieldWidthsByName(VELQUOR_OBJECT *obj, const char *a, const char *b);
int CompareTableSubsetByName(VELQUOR_OBJECT *obj, const char *a, const char *b);
int SameStructureAsTable(TABLEOBJECT *table, TABLEOBJECT *other);
int SameStructureAsTableByName(TABLEOBJECT *table, const char *path);

// The same on record lists, fields looked up with findfield.
int CompareRecordCounts(recordinfo *a, recordinfo *b);
int SameRecordListStructure(recordinfo *a, recordinfo *b);
int CompareRecordListSubset(recordinfo *a, recordinfo *b);

// Field attributes by name on a table.
int32_t GetFieldWidth(TABLEOBJECT *table, const char *name);     // -1 when absent
char GetFieldType(TABLEOBJECT *table, const char *name);         // 0 when absent
int32_t GetFieldDecimals(TABLEOBJECT *table, const char *name);  // -1 when absent
char GetFieldNotNull(TABLEOBJECT *table, const char *name);      // 0 when absent
bool IsMemoField(recordinfo *node);

// Output attributes: the name (at most 10 characters after trimming) is
// compared with each node's stored name without regard to case.
bool SetFieldOutputWidth(recordinfo *list, const char *name, int32_t width);
bool SetFieldOutputColumn(recordinfo *list, const char *name, int32_t column);

// Positions in a record list, from 0.
recordinfo *FindRecordObject(recordinfo *list, int32_t n);
recordinfo *GetRecordObject(recordinfo *list, int32_t n);
char *GetRecordFieldBuffer(recordinfo *list, int32_t n);
// Copies node n's value (its width of bytes) into buffer, NUL after it; n, or
// -1 when there is no such node.
int32_t CopyFieldValueBySerial(recordinfo *list, int32_t n, char *buffer);
int32_t GetRecordFieldSerial(recordinfo *list, const char *name);
// 1 blank, 0 not blank, 255 not found.
int IsFieldBlank(recordinfo *list, const char *name);

// Record geometry.
int32_t GetRecordWidth(TABLEOBJECT *table);
// File offset of record n, verified by a seek (the position is restored);
// -1 unless 1 <= n <= record count.
int64_t GetRecordFileOffset(TABLEOBJECT *table, int64_t n);
// selection 1: the selected fields only, plus one separator between two of
// them when separators is set; otherwise every field. output_widths chooses
// output widths over widths.
int64_t SumFieldWidths(recordinfo *list, int selection, int output_widths, int separators);

// Lays one value into a line of size bytes: mode 0 at position p with its
// width, mode 1 at its output column with its output width, mode 2 at p with
// its output width. Bytes below 0x20 and from 0x80 up become blanks. The new
// position, or -1 (nothing written) when the value does not fit or the mode
// is unknown.
int64_t CopyFieldString(recordinfo *node, char *buffer, int64_t size, int64_t position, int mode);
// order 1: the selected fields in selection order; otherwise every field in
// list order. The line length, 0 on failure.
int64_t BuildRecordLine(recordinfo *list, char *buffer, int64_t size, int order, int mode);
int64_t BuildSeparatedRecordLine(recordinfo *list, char *buffer, int64_t size, int order, int mode, char separator,
                                 int use_separator);
char *UpperCaseString(char *text);
char *LowerCaseString(char *text);
