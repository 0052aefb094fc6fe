// What UPDATE, DELETE and UNDELETE share: the statement's frame (target,
// ROWID clause, WHERE condition, rights, the modify lock and its retry, the
// journal) and the visit of the table's records in record-number order,
// each journalled before its first change in the transaction. Each statement
// adds its own parse step and its change of one record.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "exec/transactions.h"
#include "security/rights.h"

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct TABLEOBJECT;
struct TransactionInfo;
struct RowIdTerm;
struct POSTFIXLINK;

enum class DmlKind { Update, Delete, Undelete };

struct LockEntry;

// A table a DELETE's cascade reached: the lock rows its visits took (lists of
// lock_table.h), and its journal when the statement found it empty.
struct CascadeReached {
    UnchangedJournal journal;
    std::vector<LockEntry *> locks;  // one list per visit of the table
    std::string path;
};

struct DmlStatement {
    VELQUOR_OBJECT *obj;
    DmlKind kind;
    QUERYRESULT *query;        // FROM list: the target; WhereLink; RowCount
    RowIdTerm *terms;          // the ROWID clause, NULL without one
    TransactionInfo *journal;
    TABLEOBJECT *table;        // the target's open table
    char path[kNameSize + 8];  // its path
    void *state;               // the statement's own data
    // Set by the prepare step when the changes touch no other table: the
    // visit then holds the target's file for its whole length instead of
    // locking it again for each record. Never with a change that reaches
    // other tables, whose locks taken under this one could meet another
    // session's in the opposite order.
    bool hold_table = false;
    // The statement was refused on one of the records it reached (held by
    // another session's pending change, or withdrawn from the user), and
    // said so.
    bool refusal_said = false;
    // The records the user's rights withdraw from a DELETE or UNDELETE of
    // the target (none for UPDATE and for a superuser).
    WithheldRecords withheld;
    // What a failed statement writes back, last change first. A record the
    // statement journalled itself is written back from its journal row (the
    // rows after journal_rows, in the order of its changes), so a change of
    // many records keeps nothing of each in memory. A record journalled
    // before the statement (an earlier statement of the transaction changed
    // it) keeps its image from before this change here (record length each,
    // one after another), with the count of the statement's own journalled
    // records it changed before it, which places it among them.
    // A DELETE's cascade takes back what it deleted in other tables
    // (cascade_deleted) beside it.
    bool undo_on_failure = true;
    std::vector<int64_t> changed;
    std::vector<char> images;
    std::vector<int64_t> changed_after;
    int64_t journalled_changes = 0;
    int64_t journal_rows = 0;
    // The journal's rows when the statement opened it; -1 before.
    int64_t journal_rows_at_open = -1;
    // The other tables a DELETE's cascade reached. Their locks are let go at
    // the statement's end, after the journals it found empty are given up
    // where they still hold no change (nothing deleted there, or a failed
    // statement's deletions taken back).
    std::vector<CascadeReached> cascade_reached;
    // The records the cascade deleted in other tables (table path, record
    // number, in order), and each such table's journal as it stood before
    // the statement first journalled there: a failed DELETE takes them back.
    std::vector<std::pair<std::string, int64_t>> cascade_deleted;
    struct CascadeMark {
        std::string path;
        int64_t systable_row;
        int64_t rows;
    };
    std::vector<CascadeMark> cascade_marks;
    // The process's index writes before the statement (IndexWritesSoFar).
    uint64_t index_writes_before = 0;
};

struct DmlSteps {
    // UPDATE's SET part, from the current token; on return the token after
    // it is current. 1, or 0 after a report. NULL for none.
    int (*parse)(DmlStatement &s);
    // After the parse and before the visit (UPDATE compiles its sources onto
    // the record list). 1, or 0 after a report. NULL for none.
    int (*prepare)(DmlStatement &s);
    // Changes the current record n (read and journalled). 1, or 0 after a
    // report, which ends the visit.
    int (*change)(DmlStatement &s, int64_t n);
    // After the visit, on every way out. NULL for none.
    void (*finish)(DmlStatement &s);
};

// Whether evaluating an expression may read other tables: a sub-select, or
// a function or variable (a user's function may run anything).
bool LinkReachesOut(const POSTFIXLINK *link);

// The whole statement: 1 after "%ld records updated." (deleted, undeleted),
// 0 after a failure.
int RunDmlStatement(VELQUOR_OBJECT *obj, DmlKind kind, const DmlSteps &steps, void *state);

// A relation whose primary table is a given table: the foreign table and
// the key field, named alike in both.
struct RelationRow {
    std::string foreign_table;
    std::string key;
};

// The live rows of `relation` whose primary table is the table (its
// file-name part). 1 with the rows (none when there is no relation table),
// 0 when the relation table cannot be read.
int ReadTableRelations(VELQUOR_OBJECT *obj, const char *table_name, std::vector<RelationRow> *rows);

// The rows of other tables that refer to the deleted current record of the
// table (through its relations, by the values of its primary-key fields) are
// deleted too, each journalled first, and so on down their own relations.
// DELETE calls it for every record it deletes, with or without a WHERE
// condition. 1, or 0 after a report.
int CascadeDeleteForeignRows(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const std::vector<RelationRow> &relations,
                             int level);
