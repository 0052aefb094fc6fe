// Building an index file in bulk from its table: one entry per qualifying
// record gathered and sorted by its folded key (in memory while the entries
// fit the sort memory, otherwise in sorted runs in the user's sort file that
// are merged), the sorted entries laid into full leaves from page 2 on, and
// the directory levels built bottom-up over them with the root at page 1.
#pragma once
#include <cstdint>
#include <cstdio>

struct TABLEOBJECT;
struct INDEXOBJECT;
struct KEYINFO;
struct POSTFIXLINK;

// The INDEX command's build. Creates (or empties) the index file and writes
// the index of records first..last; the key list is consumed and *keys
// cleared on every path. filter: 0 all, 1 active, 2 deleted records. With a
// FOR text the records are read into the record list, *for_link decides, and
// the text is stored in the header. The number of entries indexed (0 for an index without entries);
// -1 after a reported failure, when the file must not be opened. The file is
// closed afterwards: the caller opens it with OpenIndex.
int64_t CreateIndex(TABLEOBJECT *table, KEYINFO **keys, int64_t first, int64_t last, const char *name,
                    POSTFIXLINK **for_link, int filter, int unique, const char *for_text, int index_creation);

// Rebuilds an open index in place from its own header settings; the number of
// entries gathered, 0 on failure or when none was. A failure closes the index
// (*index is NULL) and leaves its file marked unfinished (or unreadable), so
// that no opening takes it for a finished index; a table without records, or
// without a record to index, leaves it open and empty.
int64_t ReCreateIndexEvalStack(TABLEOBJECT *table, INDEXOBJECT **index);

// Gathers, sorts and bulk-loads into an index whose file holds its header
// page and one page. for_marker non-NULL: records are read into the record
// list and the index's FOR condition decides. The entries are sorted by the
// sort memory's measure, not by *entries_per_page, which is only checked.
// The number gathered; 0 on failure (reported) and when nothing was gathered.
int64_t CreateIndexEvalStack2(TABLEOBJECT *table, INDEXOBJECT *index, int64_t first, int64_t last, KEYINFO *keys,
                              POSTFIXLINK *for_link, int filter, int64_t entry_length, int64_t *entries_per_page,
                              const char *for_marker);

// Writes an empty index into an open index file: header page and an empty
// root leaf. key_count: the count its header records (kUnfinishedKeyCount
// for a file whose build goes on).
bool CreateEmpty(INDEXOBJECT *index, int64_t key_count = 0);

// Clean-up after a build that stops: closes the index and both streams and
// removes the named files (NULL names are skipped).
void AbandonIndexBuild(TABLEOBJECT *table, INDEXOBJECT **index, FILE *first, FILE *second, const char *name1,
                       const char *name2, const char *name3);
void AbandonIndexBuild(TABLEOBJECT *table, INDEXOBJECT **index, FILE *first, FILE *second, const char *name1,
                       const char *name2);
// Four consecutive 32-bit words: a, b, c and -1.
void FillFourWordRecord(uint8_t *record, int32_t a, int32_t b, int32_t c);
