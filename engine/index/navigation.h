// Table navigation: the TABLEOBJECT members Top, Bottom, GoTo, Next, Previous
// (and GoTop, GoBottom, GoDbfBottom) in plain (live records), Ex (any state)
// and Del (deleted only) forms over physical order, the key order of an open
// index and the order of a result list. The members are declared with
// TABLEOBJECT (store/table_object.h); Top(), TopEx() and GoToEx(n) in
// physical order live with the record readers (store/record_read.cpp).
#pragma once
#include <cstdint>

struct TABLEOBJECT;
struct INDEXOBJECT;

// Puts an index back at its root before a new key search or key maintenance;
// empties the last found key text.
bool RewindIndex(TABLEOBJECT *table, INDEXOBJECT *index);
// Closes the table's open index of that file name and removes the file.
bool DeleteIndexByName(TABLEOBJECT *table, const char *name);
// After a key left the index: the table on the key position it had, or the
// last key when that position is gone, read by the index's record filter.
void RepositionAfterDelete(TABLEOBJECT *table, INDEXOBJECT *index, int64_t position);
