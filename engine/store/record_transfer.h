// Moving values between record lists: field links between two lists and the
// copies that follow them, copies by field name with and without type checks,
// position-by-position copies for query lists, comparisons of two lists by
// value, and tables made from record lists and field lists.
#pragma once
#include <cstdint>

#include "store/table_object.h"

// Links: each node's source pointer names the node of the other list whose
// value it takes. With check set, a link is made only between compatible
// types.
bool MapRecordList(recordinfo *list, recordinfo *source, int check);
bool MapTables(TABLEOBJECT *table, TABLEOBJECT *source, int check);
bool MapRecordListField(recordinfo *list, const char *name, recordinfo *source, const char *source_name, int check);
bool MapTableField(TABLEOBJECT *table, const char *name, TABLEOBJECT *source, const char *source_name, int check);
bool ClearRecordListLinks(recordinfo *list);
bool ClearTableLinks(TABLEOBJECT *table);
bool IsRecordListUnlinked(recordinfo *list);
bool IsTableUnlinked(TABLEOBJECT *table);
char *GetLinkedValue(recordinfo *list, const char *name);
char *GetTableLinkedValue(TABLEOBJECT *table, const char *name);

// Copies that follow the links. CopyRecordString builds a whole record image
// of the list's table (state byte blank) from a source record image.
bool CopyRecordString(recordinfo *list, char *out, const char *source);
bool CopyTableRecordString(TABLEOBJECT *table, char *out, const char *source);
bool FillFromLinks(recordinfo *list);
bool FillTableFromLinks(TABLEOBJECT *table);

// Copies by name (source first); the target is blanked first and nodes
// without a match stay blank.
bool CopyRecordListData(recordinfo *source, recordinfo *target);
bool CopyRecordListCheckData(recordinfo *source, recordinfo *target);
// Copies position by position (source first).
bool CopySqlQryRecordListData(recordinfo *source, recordinfo *target);
bool CopyGroupByRecordListData(recordinfo *source, recordinfo *target);
// Fills a query item list from the table fields its items show.
bool FillRecordListFromMap(recordinfo *list);

// True when every node of second has a same-named node of compatible type
// and equal value in first. Trailing blanks of the compared values are cut in
// place in both lists.
bool CompareRecordListData(recordinfo *first, recordinfo *second);
// 0 when every node of second has a same-named node in first with an equal
// value (without regard to case, trailing blanks cut in place); 255 otherwise.
int CompareRecordListValues(recordinfo *first, recordinfo *second);

// New open tables with one field per node (or per selected node, or per
// FIELDINFO), and a table object without a data file.
TABLEOBJECT *CreateTableFromRecordList(recordinfo *list, const char *path);
TABLEOBJECT *CreateTableFromSelectedRecordList(recordinfo *list, const char *path);
TABLEOBJECT *CreateTableFromFieldList(FIELDINFO *list, const char *path);
TABLEOBJECT *CreateTableObjectFromRecordList(recordinfo *list);
