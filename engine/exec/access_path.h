// The ways a scan reaches fewer records than all of them, with the rows and
// the order of the plain nested loop unchanged.
//
// Keyed access to the inner table of a join. A scan level whose table is
// compared for equality with a column of a table the outer levels have
// already positioned ("inner.x = outer.y" among the ANDed terms of the
// condition) need not visit every record for each outer record: a map of
// the inner table's key values to their record numbers, made once per scan
// from the table's records, hands out the records whose value the evaluator
// could call equal, in record-number order. The caller still tests the whole
// condition on each of them, so the map only has to hold a superset: values
// are folded the way the evaluator compares them (numbers by value, texts
// trimmed of blanks and without regard to case), and a record that another
// session locks or that is deleted is told apart when it is read, as in the
// plain loop.
//
// Index access for a one-table query: below (ChooseIndexForSelect).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exec/select_exec.h"
#include "sql/where_conjuncts.h"

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct FROMLISTENTRY;
struct POSTFIXLINK;
struct TABLEOBJECT;

// "inner column = outer column": the column of the keyed table, the column
// whose current value picks the records, and whether both read as numbers.
struct JoinEquality {
    POSTFIXLINK *inner = nullptr;
    POSTFIXLINK *outer = nullptr;
    bool numeric = false;
};

// The first conjunct of the form column = column where one column reads a
// field of inner's table and the other a field of a table that isOuter
// accepts, both of one kind (two numbers or two texts; a mixed pair is the
// evaluator's error to report). false when there is none, or the inner table
// is remote.
bool FindJoinEquality(const std::vector<WhereConjunct> &conjuncts, const FROMLISTENTRY *inner,
                      bool (*isOuter)(const FROMLISTENTRY *inner, const TABLEOBJECT *table), JoinEquality *found);
// Every such conjunct whose other column reads one of the outer tables, in
// the conjuncts' order.
std::vector<JoinEquality> FindJoinEqualities(const std::vector<WhereConjunct> &conjuncts, const FROMLISTENTRY *inner,
                                             const std::vector<const TABLEOBJECT *> &outer);
// isOuter for the nested loop: the tables of the entries after inner (the
// levels outside it).
bool IsLaterEntryTable(const FROMLISTENTRY *inner, const TABLEOBJECT *table);
// isOuter for a join of two tables: the table of the other entry.
bool IsOtherEntryTable(const FROMLISTENTRY *inner, const TABLEOBJECT *table);

struct INDEXOBJECT;

// With a seek index (an index of the inner column, JoinSeekIndex) the records
// of each outer value are sought in the index instead of a map made of the
// whole table: the cheaper way when the outer side brings only a few values.
class KeyedTable {
public:
    KeyedTable(FROMLISTENTRY *entry, JoinEquality equality, INDEXOBJECT *seekIndex = nullptr);
    ~KeyedTable();
    KeyedTable(const KeyedTable &) = delete;
    KeyedTable &operator=(const KeyedTable &) = delete;

    // The record numbers, ascending, whose key may equal the outer column's
    // current value. The map is made on the first call; false when it could
    // not be (the caller then visits every record).
    bool Candidates(const int64_t **first, size_t *count);
    // The image of record n kept while the map was made (state byte first),
    // or NULL when the table was too large to keep or n lies beyond it.
    const char *Image(int64_t n) const;
    // Record n as the scan would read it: locks of other sessions, the read,
    // deleted and removed records outside DEBUG mode, RowState.
    ScanRecord Read(VELQUOR_OBJECT *obj, QUERYRESULT *query, int64_t n);

private:
    bool Build();
    bool Seek(const int64_t **first, size_t *count);

    FROMLISTENTRY *entry_;
    JoinEquality equality_;
    bool built_ = false;
    bool usable_ = false;
    int64_t length_ = 0;   // record length
    int64_t kept_ = 0;     // records whose images are kept
    std::unique_ptr<char[]> images_;
    // The folded keys in order (numbers or texts, by the equality's kind)
    // and beside them their records, ascending within one key.
    std::vector<uint64_t> numbers_;
    std::vector<std::string> texts_;
    std::vector<int64_t> records_;
    INDEXOBJECT *seekIndex_ = nullptr;
    std::vector<int64_t> seeked_;  // the last seek's records
    bool windowOff_ = false;       // the table's read window was turned off for the seeks
};

// A term of a one-table WHERE that an index answers: the column, the
// operator (column on the left: EQ, LESSTHAN, LESSTHANEQUAL, GREATERTHAN,
// GREATERTHANEQUAL, IN, BETWEEN, LIKE) and its constants as key texts.
struct IndexTerm {
    POSTFIXLINK *column = nullptr;
    int64_t op = 0;
    std::vector<std::string> values;
};

// The index of a one-table query, when one of the WHERE's ANDed terms
// compares a field for which the table has a usable index (first key field,
// no FOR condition, not unique, every live record keyed) with constants: =
// and IN on numbers and texts, < <= > >= and BETWEEN on numbers, LIKE with a
// fixed start on texts. The index compares as the evaluator does for those
// (texts trimmed and without regard to case, numbers by the value the same
// reader gives), so the records it names hold every record the term accepts.
// The index is opened on the entry's table and stored in its scanIndex, its
// name in the query's IndexName. A sub-select's term "field = column of an
// enclosing query" counts as one with a constant, the column's current value,
// for the run at hand, and comes first. NULL: no such term or index, or DEBUG mode
// (where deleted records show), or the plain_scans switch; the caller scans.
INDEXOBJECT *ChooseIndexForSelect(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, POSTFIXLINK *where,
                                  IndexTerm *term);
// An index that answers "column = value" for the entry's table as the
// evaluator compares (the usable kind above), its indexes opened when they
// were not; NULL when there is none, in DEBUG mode or with plain_scans.
INDEXOBJECT *JoinSeekIndex(VELQUOR_OBJECT *obj, FROMLISTENTRY *entry, const POSTFIXLINK *column);
// One run of a sub-select: each conjunct "field of one of its tables =
// column of an enclosing query" (both numbers or both texts) stands, for the
// planning of this run only, as "field = constant", the constant being the
// enclosing record's current value, so that the planner weighs the table as
// narrowed by it and the scan tests it on the record images. The whole
// condition is still tested on every row; these tests only pass over records
// it would reject. The conjuncts returned are the given ones with those
// replaced; their nodes live in keep, which must outlast their use. Where a
// conjunct is of another form, or its value cannot serve as a constant (a
// blank), it stays as it is.
struct CurrentValueNodes {
    std::vector<std::unique_ptr<POSTFIXLINK[]>> nodes;
    std::vector<std::unique_ptr<std::string>> texts;
    // Each replaced equality and the FROM entry of its field.
    std::vector<std::pair<FROMLISTENTRY *, JoinEquality>> equalities;
    bool Holds(const POSTFIXLINK *first) const;
};
std::vector<WhereConjunct> WithCurrentValues(const std::vector<WhereConjunct> &conjuncts, QUERYRESULT *query,
                                             CurrentValueNodes *keep);
// The records of the entry's table whose field may equal the enclosing
// record's current value, as an index of the field names them (ascending,
// each once): every record the equality accepts is among them. false when
// no usable index serves the field or the value (a blank) is left to the scan.
bool CurrentValueRecords(VELQUOR_OBJECT *obj, FROMLISTENTRY *entry, const JoinEquality &equality,
                         std::vector<int64_t> *records);

// The record numbers the index holds for the term, ascending, each once
// (the seeks of key_search.h run from a rewound index). false when a seek
// could not run.
bool IndexSeekRecords(TABLEOBJECT *table, INDEXOBJECT *index, const IndexTerm &term, std::vector<int64_t> *records);
// The records a one-table UPDATE, DELETE or UNDELETE may change, when the
// choice above finds an index for its WHERE (deleted: the statement changes
// deleted records, so only an index that keys them too will do): ascending,
// each once. Taken before the first record changes, so that the statement's
// own changes to the keys neither add records to the list nor take any away.
// false: the statement visits every record.
bool IndexCandidatesForChange(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry, POSTFIXLINK *where,
                              bool deleted, std::vector<int64_t> *records);
