// Index objects kept by a statement object (a session) between its
// statements. Every statement that uses a table's indexes opens them, and an
// opening asks the system about the file (a stat), reads its header and
// checks that the index is not older than its table (a stat of the table).
// A closing index whose header is still the file's (the change page's view
// of its descriptor holds: nothing but its own writes moved the file since
// it read the header) stays whole instead, header, held pages and stream,
// in the session's heap; the session's next opening of the same file for the
// same table takes it back without a question to the system while that view
// still holds, and falls back to the ordinary opening otherwise.
//
// A kept object is found by the resolved names of its file and of its
// table, so a new table object of the same table finds it; it is attached
// to whichever table object opens it. Its key list and FOR condition, which
// point into the table object, are made again by each opening. A session
// keeps a few of them, each with the pages it read, within the process's
// bound on kept pages (page_cache.h). A forked child never uses, and
// never closes, what its parent kept.
#pragma once
#include <cstdint>

struct INDEXOBJECT;
struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// Keeps a closing index (already taken off its table's chain, its pages
// written and its locks given back) with its owner; false when it cannot
// stand for its file at a later opening (the caller closes it then).
bool KeepIndexObject(TABLEOBJECT *table, INDEXOBJECT *index);
// The kept object of the file name resolves to, for table, made ready as an
// opening leaves an index before its key list is made (at the root, its
// header checked for this statement); NULL when none is kept or its file may
// have changed (what was kept is closed then).
INDEXOBJECT *TakeKeptIndexObject(TABLEOBJECT *table, const char *name);
// Touches the file of the index the statement object keeps under name
// (its times set to now) through the kept stream, so that the kept object
// still stands for its file afterwards; false when none is kept (the caller
// touches the file by its name then).
bool TouchKeptIndexObject(VELQUOR_OBJECT *obj, const char *name);
// After a statement of the statement object left the index no older than its
// table by writing it after its own last write of the table: the kept
// object's answer to that question (KeptTableAnswer) is carried to the table
// file as it is now, when only the kept table's own writes moved it since the
// answer was noted. TouchKeptIndexObject carries it the same way.
void NoteKeptIndexNotOlder(VELQUOR_OBJECT *obj, const char *name);
// Closes everything the statement object keeps (core hook, before its heap
// goes).
void ReleaseKeptIndexObjects(VELQUOR_OBJECT *obj);

// For tests: the objects the statement object keeps now; openings served by
// a kept object so far in the process; streams kept by the sessions of this
// process (a forked child starts with none).
int32_t KeptIndexObjectCount(const VELQUOR_OBJECT *obj);
uint64_t KeptIndexObjectReuses();
int32_t KeptIndexObjectStreams();

// The older-than-its-table answer for the index opened on table, on the
// change page's word; false when it must be asked of the files.
bool KeptTableAnswer(const TABLEOBJECT *table, const INDEXOBJECT *index, int *answer);
// Notes an answer asked of the files, with the table file's view taken
// before the question (QRV_DescriptorView of the table's stream).
void NoteTableAnswer(INDEXOBJECT *index, int answer, int32_t view_fd, uint64_t view_mark, uint64_t view_own);
