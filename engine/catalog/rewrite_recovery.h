// Keeping a table's catalog indexes in step with rewrites of its file (PACK,
// ALTER TABLE), also across a crash.
//
// The record store replaces a table file in one rename (store/
// table_restructure.h), so the table always holds its old version or its new
// one. Its indexes are files of their own and follow afterwards: before the
// table is rewritten a marker index/.<table>.rebuild (holding the table's
// path) is written and synced, and it is removed only once every index of the
// table listed in qvgindex has been rebuilt. Each index is rebuilt into a
// staging file index/.<index>.tmp, synced and renamed over the index, so an
// index file too is whole, old or new. A process that dies in between leaves
// the marker behind; the next entry into the database (or the next rewrite of
// that table) rebuilds the table's indexes from whichever version the table
// holds, so they agree with a fresh build either way.
//
// An index whose key fields the table no longer has (a field dropped or
// renamed) is not rebuilt: its qvgindex row is marked dropped, and its file
// is left for DELETE INDEX. A dropped index whose file is still there is
// rebuilt like a live one, so that RECOVER INDEX finds it in step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;

// The path of a table named in a statement: the bare name of a system table,
// else table/<name> when the name is safe as a file name. False when it is
// not safe or does not fit.
bool SchemaTablePath(VELQUOR_OBJECT *obj, const char *name, char *path, size_t size);

// The header marks the table file as a view.
bool IsViewTableFile(const TABLEOBJECT *table);

// A key field's index is found by the field's name alone
// (index/<table>_<FIELD>), so a rewrite builds one for a field it renames
// (in place of the field's live key index under the old name) and for a
// field it makes a primary key, before its marker goes: built later, a
// crash in between left the key unchecked.
struct KeyIndexCarry {
    std::string old_path;  // index/<table>_<OLD> it replaces; empty for a new key
    std::string new_name;  // the field's (new) name
    bool unique;
};

// Writes the marker of the table path (synced), naming the key indexes the
// rewrite builds. False after a report.
bool MarkTableRewrite(VELQUOR_OBJECT *obj, const char *table_path, const std::vector<KeyIndexCarry> &carries = {});
// Rebuilds every index of the table listed in qvgindex (a dropped one while
// its file is there), marks dropped the live ones whose key fields are gone,
// builds the key indexes the marker names (once the table has the field: a
// table still in its old version keeps its indexes as they are) in place of
// the old ones, and removes the marker. The table must not
// be open in this session. False after a report when an index could not be
// rebuilt or carried (the marker then stays, so the next entry tries again).
bool FinishTableRewrite(VELQUOR_OBJECT *obj, const char *table_path);
// Finishes the rewrite of the table path when a marker of it is left. False
// when one is left and could not be finished.
bool RecoverTableRewrite(VELQUOR_OBJECT *obj, const char *table_path);
// Finishes every rewrite whose marker is left in the thread's directory (a
// database directory). False when one could not be finished.
bool RecoverTableRewrites(VELQUOR_OBJECT *obj);

// The staging file of an index path, index/.<name>.tmp; false when it does
// not fit.
bool IndexStageName(const char *index_path, char *out, size_t size);
// The complete staging file, synced, is renamed over the index file. False
// (the staging file removed) when that cannot be done.
bool CommitIndexStage(const char *stage, const char *index_path);
// A new index: the complete staging file, synced, gets the index's name as a
// second name, never over another file; the caller registers the index and
// then removes the staging name. A process killed in between leaves the
// file under both names, with no catalog row: IndexStageLeftNamed tells such
// a file, which the next creation of the name removes and builds again.
// False (the staging file removed) when it cannot be named.
bool NameIndexStage(const char *stage, const char *index_path);
bool IndexStageLeftNamed(const char *stage, const char *index_path);

// Rebuilds one index file of an open table through a synced staging file,
// keeping its key fields, uniqueness and record filter. *vanished is set (and
// nothing written) when a key field is no longer in the table. False after a
// report or when the key fields are gone.
bool RebuildIndexFile(TABLEOBJECT *table, const char *index_path, bool *vanished);

// Builds the index file path over the active records of the open table, keyed
// on the named fields in order. The number of entries; -1 when a field is not
// the table's (*missing_field points at it) or the build failed (reported by
// the index store). The file is left closed.
int64_t BuildIndexOnFields(TABLEOBJECT *table, const char *const *fields, int count, const char *path, bool unique,
                           const char **missing_field);
