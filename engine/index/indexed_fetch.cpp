/*
 * Turns single-step key searches into walks over the active records of a table. Each public
 * operation wraps one search call and its key values in a small closure, which a shared helper
 * runs until it meets an active record or the search reports record number 0. Fetches switch the
 * table to single-record reading around that loop, locates leave the buffer mode alone, and copies
 * repeat a fetch to fill a new table. No position is held here between calls: it stays in the
 * index, so two interleaved walks over one index disturb each other.
 */
#include "index/indexed_fetch.h"

#include "index/index_object.h"
#include "index/key_search.h"
#include "index/navigation.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

// Runs the search until it names an active record or is exhausted. The
// record number of the last key found comes back through last (0 at the end).
template <typename Seek>
recordinfo *NextActive(TABLEOBJECT *table, Seek seek, int64_t *last)
{
    // With a search that yields 7, 3 and then 0, where record 7 is inactive, the first call passes
    // over 7 and returns the list with last = 3; the next call gets 0 and stops.
    int64_t r = seek();
    // The lookup is made for number 0 as well, so the end of a walk returns whatever it gives for
    // 0. CopyMatches needs that to be NULL, or its loop would not end.
    recordinfo *list = GetIndexedRecord(table, r);
    while (r != 0 && list == nullptr) {
        r = seek();
        list = GetIndexedRecord(table, r);
    }
    *last = r;
    return list;
}

// A fetch reads straight from the file: a key order jumps around the table,
// and a window filled around one record seldom holds the next.
template <typename Seek>
recordinfo *Fetch(TABLEOBJECT *table, INDEXOBJECT *index, Seek seek)
{
    if (table == nullptr || index == nullptr)
        return nullptr;
    SetSingleBufferMode(table);
    int64_t last = 0;
    recordinfo *list = NextActive(table, seek, &last);
    // Runs whether or not a match was found. The earlier mode is not remembered, so a caller that
    // had chosen single mode must set it again after a fetch.
    SetFullBufferMode(table);
    return list;
}

// The same walk as Fetch, but without the mode switch and with the record number as its answer.
// Just the two objects are checked here; key values reach the search as given, NULL included.
template <typename Seek>
int64_t Locate(TABLEOBJECT *table, INDEXOBJECT *index, Seek seek)
{
    if (table == nullptr || index == nullptr)
        return 0;
    int64_t last = 0;
    NextActive(table, seek, &last);
    return last;
}

// Next is a complete fetch, so copying begins where the index stands now and not at its first
// match; rewind the index beforehand to copy them all.
template <typename Next>
bool CopyMatches(TABLEOBJECT *table, const char *path, Next next)
{
    if (table == nullptr || path == nullptr)
        return false;
    // Created before the first fetch, so a search with no match still leaves an empty table at
    // path.
    TABLEOBJECT *copy = CreateTableFromClass(table, path);
    if (copy == nullptr)
        return false;
    // The new table takes only its own record list, so each match is carried
    // over by field name first (both tables have the same fields).
    for (recordinfo *list = next(); list != nullptr; list = next()) {
        // The append is tried only after the field copy succeeded, and a record number of 0 from
        // it means failure. The list is the source table's own and is refilled by the next fetch,
        // so its data must be carried over within this pass.
        if (!CopyRecordListData(list, copy->records) || AddRecord(copy, copy->records) == 0) {
            CloseDf(copy);
            return false;
        }
    }
    // A failed close makes the whole copy fail, even when each append succeeded.
    return CloseDf(copy);
}

} // namespace

recordinfo *FetchKeyUnique(TABLEOBJECT *table, INDEXOBJECT *index, const char *key_name)
{
    if (table == nullptr || index == nullptr || key_name == nullptr)
        return nullptr;
    // One key, one answer: an inactive record is not passed over.
    SetSingleBufferMode(table);
    // NextActive is not used because its loop would run the search again after an inactive record.
    recordinfo *list = GetIndexedRecord(table, FindUnique(index, key_name));
    SetFullBufferMode(table);
    return list;
}

recordinfo *FetchKeyEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    if (value == nullptr)
        return nullptr;
    // The closure holds references to this call's parameters, which works because Fetch is done
    // with it before returning.
    return Fetch(table, index, [&] { return SeekKeyEqual(index, value); });
}

recordinfo *FetchKeyNotEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Fetch(table, index, [&] { return SeekKeyNotEqual(index, value); });
}

// The length n is handed to the search unchecked.
recordinfo *FetchKeyPrefix(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, int64_t n)
{
    if (value == nullptr)
        return nullptr;
    return Fetch(table, index, [&] { return SeekKeyPrefix(index, value, n); });
}

recordinfo *FetchKeyNotPrefix(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, int64_t n)
{
    if (value == nullptr)
        return nullptr;
    return Fetch(table, index, [&] { return SeekKeyNotPrefix(index, value, n); });
}

recordinfo *FetchKeyLess(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Fetch(table, index, [&] { return SeekKeyLess(index, value); });
}

recordinfo *FetchKeyLessEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Fetch(table, index, [&] { return SeekKeyLessEqual(index, value); });
}

recordinfo *FetchKeyGreater(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Fetch(table, index, [&] { return SeekKeyGreater(index, value); });
}

recordinfo *FetchKeyGreaterEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Fetch(table, index, [&] { return SeekKeyGreaterEqual(index, value); });
}

// Neither the bounds nor their order is checked here; the search receives them as they are.
recordinfo *FetchKeyBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high)
{
    return Fetch(table, index, [&] { return SeekKeyBetween(index, low, high); });
}

recordinfo *FetchKeyNotBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high)
{
    return Fetch(table, index, [&] { return SeekKeyNotBetween(index, low, high); });
}

recordinfo *FetchKeyLike(TABLEOBJECT *table, INDEXOBJECT *index, const char *pattern)
{
    if (pattern == nullptr)
        return nullptr;
    return Fetch(table, index, [&] { return SeekKeyLike(index, pattern); });
}

recordinfo *FetchKeyNotLike(TABLEOBJECT *table, INDEXOBJECT *index, const char *pattern)
{
    if (pattern == nullptr)
        return nullptr;
    return Fetch(table, index, [&] { return SeekKeyNotLike(index, pattern); });
}

// Makes no active-record check of its own, unlike the fetches, so the count need not match the
// number of records a walk returns.
int64_t CountKeyEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return index != nullptr ? CountEqualKeys(index, value) : 0;
}

int64_t LocateKeyEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Locate(table, index, [&] { return SeekKeyEqual(index, value); });
}

int64_t LocateKeyNotEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Locate(table, index, [&] { return SeekKeyNotEqual(index, value); });
}

int64_t LocateKeyLess(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Locate(table, index, [&] { return SeekKeyLess(index, value); });
}

int64_t LocateKeyLessEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Locate(table, index, [&] { return SeekKeyLessEqual(index, value); });
}

int64_t LocateKeyGreater(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Locate(table, index, [&] { return SeekKeyGreater(index, value); });
}

int64_t LocateKeyGreaterEqual(TABLEOBJECT *table, INDEXOBJECT *index, const char *value)
{
    return Locate(table, index, [&] { return SeekKeyGreaterEqual(index, value); });
}

int64_t LocateKeyNotBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high)
{
    return Locate(table, index, [&] { return SeekKeyNotBetween(index, low, high); });
}

int64_t LocateKeyBetween(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high)
{
    return Locate(table, index, [&] { return SeekKeyBetween(index, low, high); });
}

bool CopyKeyEqualToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, const char *path)
{
    if (value == nullptr)
        return false;
    return CopyMatches(table, path, [&] { return FetchKeyEqual(table, index, value); });
}

// FetchKeyLess would pass a NULL value on to the search; here it is refused first, before a table
// is created at path.
bool CopyKeyLessToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, const char *path)
{
    if (value == nullptr)
        return false;
    return CopyMatches(table, path, [&] { return FetchKeyLess(table, index, value); });
}

bool CopyKeyGreaterToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *value, const char *path)
{
    if (value == nullptr)
        return false;
    return CopyMatches(table, path, [&] { return FetchKeyGreater(table, index, value); });
}

bool CopyKeyBetweenToTable(TABLEOBJECT *table, INDEXOBJECT *index, const char *low, const char *high,
                           const char *path)
{
    if (low == nullptr || high == nullptr)
        return false;
    return CopyMatches(table, path, [&] { return FetchKeyBetween(table, index, low, high); });
}

INDEXOBJECT *RewindIndexByName(TABLEOBJECT *table, const char *name)
{
    if (table == nullptr || name == nullptr)
        return nullptr;
    INDEXOBJECT *index = FindOpenIndex(table, name);
    // A failed rewind also gives NULL, though the index stays open in the table, so NULL does not
    // prove that the name is unknown.
    if (index == nullptr || !RewindIndex(table, index))
        return nullptr;
    return index;
}
