// The common engine of the LIST statements: copies the visible rows of one
// open system table into a new listing result (a dump table and the query's
// rows) and hands each row to the host's per-row callback.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct TABLEOBJECT;
struct NameListNode;

// A filter node: the field name, and behind its NUL the value the field must
// have (trimmed, without regard to case). NULL when memory is short or the
// two texts do not fit the node.
NameListNode *AddFilterToNameList(VELQUOR_OBJECT *obj, NameListNode **list, const char *field, const char *value);
// The value of a filter node.
const char *FilterValue(const NameListNode *node);

// Records the kind of the LIST statement the thread runs: in the instance
// (its ListKind, which every thread's LIST writes) and for the thread, whose
// listing keeps its rows where its own kind says.
void NoteListingKind(VELQUOR_OBJECT *obj, int32_t kind);

// Lists source into *slot (the statement's CurrentQuery, made by the caller).
// filter: field-equals conditions; exclude: field names left out of the
// result; command: the token code of the LIST form, which picks the
// visibility rule (0 none). 1 on success, 0 on failure. The caller keeps the
// source and both lists.
int ListSystemTable(VELQUOR_OBJECT *obj, QUERYRESULT **slot, TABLEOBJECT *source, NameListNode *filter,
                    NameListNode *exclude, int32_t command);
