// Records through an open index of a table: each call runs one key search,
// skips keys whose record is no longer active (deleted or removed), and hands
// back the next active match. The search position lives in the index, so a
// caller walks every match by calling the same operation until it gives
// nothing; RewindIndexByName starts the walk again.
#pragma once
#include <cstdint>

struct TABLEOBJECT;
struct INDEXOBJECT;
struct recordinfo;

// Fetch: the table's record list holding the next active match, or NULL. The
// record is read from the file, not from the read window.
// FetchKeyUnique takes a key name and makes one attempt, without skipping.
recordinfo *FetchKeyUnique(TABLEOBJECT *table, INDEXOBJECT *index, const char *key_name);
recordinfo *FetchKeyEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
recordinfo *FetchKeyNotEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
recordinfo *FetchKeyPrefix(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, int64_t n);
recordinfo *FetchKeyNotPrefix(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, int64_t n);
recordinfo *FetchKeyLess(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
recordinfo *FetchKeyLessEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
recordinfo *FetchKeyGreater(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
recordinfo *FetchKeyGreaterEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
recordinfo *FetchKeyBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high);
recordinfo *FetchKeyNotBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high);
recordinfo *FetchKeyLike(TABLEOBJECT *table, INDEXOBJECT *index, const char *pattern);
recordinfo *FetchKeyNotLike(TABLEOBJECT *table, INDEXOBJECT *index, const char *pattern);

// The number of keys equal to the value; 0 for a NULL index.
int64_t CountKeyEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);

// Locate: the record number of the next active match (left in the table's
// record list), or 0 when the search is exhausted or the index is NULL.
int64_t LocateKeyEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
int64_t LocateKeyNotEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
int64_t LocateKeyLess(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
int64_t LocateKeyLessEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
int64_t LocateKeyGreater(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
int64_t LocateKeyGreaterEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value);
int64_t LocateKeyNotBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high);
int64_t LocateKeyBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high);

// Copy: a new table at path with the searched table's fields, filled with
// every remaining match and closed. False when it cannot be made or an append
// fails (the new table then holds the records appended so far).
bool CopyKeyEqualToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, const char *path);
bool CopyKeyLessToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, const char *path);
bool CopyKeyGreaterToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, const char *path);
bool CopyKeyBetweenToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high,
                           const char *path);

// The table's open index of that name, rewound to its root; NULL when there is
// no such index or the rewind fails.
INDEXOBJECT *RewindIndexByName(TABLEOBJECT *table, const char *name);
