#include "exec/dml_visit.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/systable_rows.h"
#include "core/char_class.h"
#include "core/platform/file_stamp.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/access_path.h"
#include "exec/dml_target.h"
#include "exec/field_rules.h"
#include "exec/query_result.h"
#include "exec/query_rights.h"
#include "exec/rowid_clause.h"
#include "exec/select_body.h"
#include "exec/select_exec.h"
#include "exec/statement_handlers.h"
#include "exec/transactions.h"
#include "index/index_object.h"
#include "index/page_cache.h"
#include "index/page_check.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "sql/where_conjuncts.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// The DELETE whose visit runs on this thread: its cascade notes there the
// tables it reached and what it deleted in them.
thread_local DmlStatement *t_cascade_statement = nullptr;

enum class Attempt { Done, Failed, Retry };

// The current record's raw image (state byte first) goes to the journal
// before the record's first change in the transaction.
int JournalCurrentRecord(DmlStatement &s, int64_t n)
{
    TABLEOBJECT *table = s.table;
    int64_t length = table->RecordLength();
    std::vector<char> image(static_cast<size_t>(length) + 1);
    std::memcpy(image.data(), table->record_buffer, static_cast<size_t>(length));
    image[static_cast<size_t>(length)] = '\0';
    return JournalRecord(s.obj, s.journal, n, ' ', image.data());
}

// Notes the current record's change for a write-back of the statement:
// journalled says its journal row is the statement's own.
void KeepBeforeImage(DmlStatement &s, int64_t n, bool journalled)
{
    if (!s.undo_on_failure)
        return;
    if (journalled) {
        ++s.journalled_changes;
        return;
    }
    const char *image = s.table->record_buffer;
    s.changed.push_back(n);
    s.changed_after.push_back(s.journalled_changes);
    s.images.insert(s.images.end(), image, image + s.table->RecordLength());
}

// A failed DELETE takes back what its cascade deleted in other tables, last
// first, and drops the journal rows the statement wrote there: those tables
// are left as the statement found them.
int UndoCascade(DmlStatement &s)
{
    int ok = 1;
    for (auto it = s.cascade_deleted.rbegin(); it != s.cascade_deleted.rend(); ++it) {
        TABLEOBJECT *table = OpenTable(s.obj, it->first.c_str());
        if (table == nullptr) {
            ok = 0;
            continue;
        }
        OpenTableIndexes(s.obj, table, it->first.c_str());
        if (table->GoToEx(it->second) == nullptr || RecallRecord(table) == 0)
            ok = 0;
        std::vector<std::string> indexes = OpenIndexNames(table);
        CloseDf(table);
        MarkIndexesCurrent(indexes);
    }
    for (const DmlStatement::CascadeMark &mark : s.cascade_marks) {
        TransactionInfo *info = OpenTransactionInfo(s.obj, mark.path.c_str(), mark.systable_row, 1);
        if (info == nullptr || !DropJournalRowsAfter(s.obj, info, mark.rows))
            ok = 0;
        if (info != nullptr)
            FreeTransactionInfo(s.obj, info);
    }
    s.cascade_deleted.clear();
    s.cascade_marks.clear();
    if (!ok)
        ReportMessage(s.obj, nullptr, "Can't write the records of the failed statement back.", kTitleSql, kMsgError);
    return ok;
}

// A failed statement changes nothing: its changes are written back, last
// first (each step back restores a state the keys allowed), and its journal
// rows dropped, leaving the earlier statements of the transaction pending.
// The journal may hold rows of records the statement had yet to change
// when it failed: they come last, and write back what their records hold.
int UndoStatement(DmlStatement &s)
{
    TABLEOBJECT *table = s.table;
    size_t length = static_cast<size_t>(table->RecordLength());
    std::vector<char> image(length + 1);
    int ok = 1;
    size_t kept = s.changed.size();
    // Before each journal row, the kept records changed after its record.
    auto restore_kept_after = [&](int64_t journalled) {
        while (kept > 0 && s.changed_after[kept - 1] >= journalled) {
            --kept;
            std::memcpy(image.data(), s.images.data() + kept * length, length);
            image[length] = '\0';
            if (!RestoreRecordImage(table, s.changed[kept], image.data()))
                ok = 0;
        }
    };
    int64_t rows = RecordsInUse(s.journal->journal);
    for (int64_t row = rows; row > s.journal_rows; --row) {
        restore_kept_after(row - s.journal_rows);
        int64_t recno = 0;
        int kind = ReadJournalRow(s.journal, row, &recno, image.data());
        if (kind < 0 || (kind > 0 && !RestoreRecordImage(table, recno, kind == 2 ? nullptr : image.data())))
            ok = 0;
    }
    restore_kept_after(0);
    s.changed.clear();
    s.changed_after.clear();
    s.images.clear();
    // Records not written back keep their journal rows for ROLLBACK.
    if (ok && !DropJournalRowsAfter(s.obj, s.journal, s.journal_rows))
        ok = 0;
    if (!ok)
        ReportMessage(s.obj, nullptr, "Can't write the records of the failed statement back.", kTitleSql, kMsgError);
    return ok;
}

// The file names of a table's open indexes, kept past the table's close
// for MarkIndexesCurrent.
struct IndexNamesKept {
    static constexpr size_t kFew = 4;
    char few[kFew][kIndexNameSize];
    size_t count = 0;
    std::vector<std::string> many;  // all of them, when there are more

    void Take(TABLEOBJECT *table)
    {
        for (INDEXOBJECT *index = table != nullptr ? table->indexes : nullptr; index != nullptr; index = index->next)
            if (count++ < kFew)
                CopyText(few[count - 1], sizeof few[0], index->file_name);
        if (count > kFew)
            many = OpenIndexNames(table);
    }

    void MarkCurrent(VELQUOR_OBJECT *obj, const char *table_file)
    {
        if (count > kFew) {
            MarkIndexesCurrent(obj, many, table_file);
            return;
        }
        for (size_t i = 0; i < count; ++i)
            MarkIndexCurrent(obj, few[i], table_file);
    }
};

bool IsWhereWord(VELQUOR_OBJECT *obj)
{
    return obj->locals.Token == WHERE ||
           (obj->locals.Token == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, "where") == 0);
}

struct DmlHeld {
    DmlStatement &s;
    const DmlSteps &steps;
    LockEntry *locks = nullptr;
    const RowIdRange *range = nullptr;
    bool prepared = false;
    // The statement changed records and kept its changes: their journal
    // rows keep the table's journal pending.
    bool journalled = false;

    void Release()
    {
        VELQUOR_OBJECT *obj = s.obj;
        if (prepared && steps.finish != nullptr)
            steps.finish(s);
        prepared = false;
        // A journal the statement leaves without a change goes once the
        // table is let go, and the lock rows after it.
        UnchangedJournal unchanged;
        NoteUnchangedJournal(s.journal, !journalled && s.journal_rows_at_open == 0, &unchanged);
        if (locks != nullptr && !unchanged.noted) {
            ReleaseModifyLock(obj, &locks, s.path, range, journalled);
            locks = nullptr;
        }
        if (s.journal != nullptr)
            FreeTransactionInfo(obj, s.journal);
        s.journal = nullptr;
        if (s.terms != nullptr)
            FreeRowIdTerms(obj, &s.terms);
        if (s.query != nullptr) {
            bool wrote = s.query->RowCount > 0;
            // The names outlive the table's close: those of a table of a few
            // indexes on the stack.
            IndexNamesKept kept;
            if (wrote)
                kept.Take(s.table);
            // The statement wrote the table. An index written since may be
            // newer than it already; one not written at all (no index write
            // of the process since the statement began) is older, and is
            // touched without asking.
            const bool indexes_written = IndexWritesSoFar() != s.index_writes_before;
            char table_file[kNameSize];
            CopyText(table_file, sizeof table_file, s.table != nullptr && indexes_written ? s.table->file_name : "");
            // The next statement on the table opens its file once less.
            if (s.table != nullptr)
                s.table->keep_file = 1;
            FreeQueryObject(obj, &s.query);
            if (wrote)
                kept.MarkCurrent(obj, table_file);
        }
        s.table = nullptr;
        if (unchanged.noted) {
            GiveUpUnchangedJournal(obj, unchanged);
            if (locks != nullptr)
                ReleaseModifyLock(obj, &locks, s.path, range, false);
            locks = nullptr;
        }
        for (CascadeReached &reached : s.cascade_reached) {
            GiveUpUnchangedJournal(obj, reached.journal);
            for (LockEntry *&list : reached.locks)
                ReleaseModifyLock(obj, &list, reached.path.c_str(), nullptr, false);
        }
        s.cascade_reached.clear();
        UnlockResources(obj);
    }

    Attempt Fail(const char *message, const char *title = kTitleSql)
    {
        if (message != nullptr)
            ReportMessage(s.obj, nullptr, message, title, kMsgError);
        Release();
        return Attempt::Failed;
    }
};

// A run of records whose journal rows go to the file in one write before
// the first of them changes, while the journal is held.
// The run ends before the visit reads past the table's read window (the
// changes then find their records there) and at this many records.
constexpr size_t kMostRunRecords = 512;

struct JournalRun {
    // The lists' first room is on the stack: most changes are of a few
    // records, and a run's lists keep their room from run to run.
    std::byte room[1024];
    std::pmr::monotonic_buffer_resource pool{room, sizeof room};
    std::pmr::vector<int64_t> records{&pool};   // the run's records, in order
    std::pmr::vector<uint8_t> own{&pool};       // for each, whether this statement journals it
    std::pmr::vector<int64_t> gathered{&pool};  // those whose rows wait in the journal
};

// Writes the run's journal rows, then changes its records in order. 1, or 0
// when a step failed: no record of the run changes before every row of the
// run is on the file, and the changes stop at the first failure.
int ChangeRun(DmlStatement &s, const DmlSteps &steps, JournalRun &run)
{
    int ok = WriteGatheredJournalRows(s.obj, s.journal, run.gathered.data(), run.gathered.size());
    // The run's records lie in the table's read window: their changes go to
    // the file together, after the rows above.
    if (ok)
        BeginWindowChanges(s.table);
    for (size_t i = 0; ok && i < run.records.size(); ++i) {
        int64_t n = run.records[i];
        if (s.table->GoToEx(n) == nullptr) {
            ReportMessage(s.obj, nullptr, "Can't read the record again.", kTitleSql, kMsgError);
            ok = 0;
            break;
        }
        // An UPDATE counts the record before its change, as the visit does.
        if (s.kind == DmlKind::Update)
            ++s.query->RowCount;
        KeepBeforeImage(s, n, run.own[i] != 0);
        ok = steps.change(s, n);
        if (ok && s.kind != DmlKind::Update)
            ++s.query->RowCount;
    }
    // A write that fails fails the statement as a record write of its own
    // would have.
    if (!EndWindowChanges(s.table) && ok) {
        if (s.kind == DmlKind::Update)
            ReportMessage(s.obj, nullptr, "save record: Write error", kTitleStore, kMsgError);
        ok = 0;
    }
    run.records.clear();
    run.own.clear();
    run.gathered.clear();
    return ok;
}

bool InReadWindow(const TABLEOBJECT *table, int64_t n)
{
    return table->window_on && n >= table->window_first && n <= table->window_last;
}

// The WHERE's conjuncts of the form column-op-constant, tested on a record's
// image before the record is loaded: a record one of them rejects fails the
// whole condition, which the visit still tests for every other record.
struct ImageTests {
    std::vector<RecordImageTest> tests;
    int64_t length = 0;
    std::vector<char> spare;  // an image with room after it for a test's read

    ImageTests(TABLEOBJECT *table, POSTFIXLINK *where)
    {
        length = table->RecordLength();
        if (where == nullptr || length < 1)
            return;
        for (const WhereConjunct &conjunct : SplitWhereConjuncts(where)) {
            RecordImageTest test;
            if (conjunct.table == table && MakeRecordImageTest(conjunct, length, &test))
                tests.push_back(std::move(test));
        }
        spare.assign(static_cast<size_t>(length) + 8, ' ');
    }

    // A test reads eight bytes from its field's start: a field that ends
    // the record is tested on a copy with room after it.
    bool Rejects(const char *image)
    {
        const char *readable = image;
        for (RecordImageTest &test : tests) {
            if (test.offset + 8 > length && readable == image) {
                std::memcpy(spare.data(), image, static_cast<size_t>(length));
                readable = spare.data();
            }
            if (!test.Holds(readable))
                return true;
        }
        return false;
    }
};

// Up to this many records named by an index are visited without the tests
// on their images.
constexpr size_t kFewCandidates = 8;

// A visit of the records an index named reads each window from a candidate
// only as far as the last candidate a whole window would hold: the records
// between them are read as before, none after. A full scan (no candidates)
// reads whole windows. The limit ends with the visit.
struct ReachOfCandidates {
    TABLEOBJECT *table;
    const std::vector<int64_t> *candidates;

    // n: the candidate about to be read; following: the index of the next.
    void Before(int64_t n, size_t following)
    {
        if (candidates == nullptr || InReadWindow(table, n))
            return;
        const int64_t length = table->RecordLength();
        const int64_t per_window = length > 0 ? kReadWindowSize / length : 1;
        int64_t last = n;
        for (size_t i = following; i < candidates->size() && (*candidates)[i] - n < per_window; ++i)
            last = (*candidates)[i];
        table->window_reach = last;
    }

    ~ReachOfCandidates()
    {
        if (candidates != nullptr)
            table->window_reach = 0;
    }
};

// Whether the condition holds a sub-select that reads the record being
// tested, which may read the table being changed as well.
bool HoldsCorrelatedSubSelect(const POSTFIXLINK *link)
{
    for (const POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        if (node->subQuery != nullptr && IsCorrelatedSubQuery(node->subQuery))
            return true;
        if (HoldsCorrelatedSubSelect(node->args))
            return true;
        for (const POSTFIXLINK *element = node->setList; element != nullptr; element = element->nextElement)
            if (HoldsCorrelatedSubSelect(element))
                return true;
    }
    return false;
}

// The records among those visited (the candidates when keyed, else 1 ..
// count) whose WHERE holds, all judged before the first change: a sub-select
// that reads the table being changed answers as the table stood when the
// statement began, not as the records changed before have left it. False
// after an evaluation error.
bool JudgeBeforeChanging(DmlStatement &s, bool keyed, std::vector<int64_t> *records)
{
    TABLEOBJECT *table = s.table;
    QUERYRESULT *query = s.query;
    const int64_t count = GetRecordCount(table);
    std::vector<int64_t> held;
    size_t next = 0;
    auto after = [&](int64_t n) {
        if (!keyed)
            return n + 1;
        return next < records->size() ? (*records)[next++] : count + 1;
    };
    for (int64_t n = after(0); n <= count; n = after(n)) {
        if (!RowIdAllows(s.terms, n) || table->GoToEx(n) == nullptr)
            continue;
        const char state = table->record_buffer[0];
        if (state == kRecordRemoved || (state == kRecordDeleted && s.kind != DmlKind::Undelete))
            continue;
        const int holds = TestWhereCondition(s.obj, query, query->WhereLink, query->FromList);
        if (holds < 0) {
            query->Aborted = 1;
            return false;
        }
        if (holds != 0)
            held.push_back(n);
    }
    *records = std::move(held);
    return true;
}

// Visits the records 1 .. count in order, or only those an index names for
// the WHERE (each still tested as in the plain loop); 1, or 0 when a step
// failed. in_runs: the journal is held and the statement's changes reach no
// other table, so the rows of a run of records can be written together
// first. A run stays within the read window however far apart its records
// lie: a record outside the window ends the run before it is read.
int VisitRecords(DmlStatement &s, const DmlSteps &steps, bool in_runs)
{
    VELQUOR_OBJECT *obj = s.obj;
    TABLEOBJECT *table = s.table;
    QUERYRESULT *query = s.query;
    JournalRun run;
    int64_t count = GetRecordCount(table);
    // Another session's pending changes write their records back at their
    // ROLLBACK, over what this statement would make of them: those records
    // are refused as another user's locked ones are (the sessions of one
    // user share their lock rows, so these are the ones the rows let by).
    const OtherPendingRecords others = RecordsOfOtherPendingChanges(obj, table);
    std::vector<int64_t> candidates;
    bool keyed = IndexCandidatesForChange(obj, query, query->FromList, query->WhereLink,
                                          s.kind == DmlKind::Undelete, &candidates);
    if (DamagedIndexName() != nullptr)
        return 0;
    const bool judged = HoldsCorrelatedSubSelect(query->WhereLink);
    if (judged) {
        if (!JudgeBeforeChanging(s, keyed, &candidates))
            return 0;
        keyed = true;
    }
    // The few records a key names are tested whole: splitting the
    // condition for them costs more than it saves.
    ImageTests early(table, judged || (keyed && candidates.size() <= kFewCandidates) ? nullptr : query->WhereLink);
    size_t next = 0;
    auto after = [&](int64_t n) {
        if (!keyed)
            return n + 1;
        return next < candidates.size() ? candidates[next++] : count + 1;
    };
    ReachOfCandidates reach{table, keyed ? &candidates : nullptr};
    for (int64_t n = after(0); n <= count; n = after(n)) {
        if (!RowIdAllows(s.terms, n))
            continue;
        reach.Before(n, next);
        if (!run.records.empty() && (!InReadWindow(table, n) || run.records.size() >= kMostRunRecords) &&
            !ChangeRun(s, steps, run))
            return 0;
        if (!early.tests.empty()) {
            // Removed records come back as NULL: the read below passes
            // them by too.
            const char *image = ReadForIndexBoth(table, n);
            if (image != nullptr &&
                ((image[0] == kRecordDeleted && s.kind != DmlKind::Undelete) || early.Rejects(image)))
                continue;
        }
        if (table->GoToEx(n) == nullptr)
            continue;
        char state = table->record_buffer[0];
        if (state == kRecordRemoved || (state == kRecordDeleted && s.kind != DmlKind::Undelete))
            continue;
        if (query->WhereLink != nullptr && !judged) {
            int holds = TestWhereCondition(obj, query, query->WhereLink, query->FromList);
            if (holds < 0) {
                query->Aborted = 1;
                // The records before this one change as they would have.
                if (!run.records.empty())
                    ChangeRun(s, steps, run);
                return 0;
            }
            if (holds == 0)
                continue;
        }
        if (others.Contains(n)) {
            s.refusal_said = true;
            ReportMessage(obj, nullptr,
                          s.kind == DmlKind::Update ? "Table may be locked try later." : "Table may be locked. Try later",
                          "", kMsgError);
            if (!run.records.empty())
                ChangeRun(s, steps, run);
            return 0;
        }
        if (s.withheld.Contains(n)) {
            s.refusal_said = true;
            ReportMessage(obj, nullptr,
                          s.kind == DmlKind::Delete ? "Delete permision denied" : "Undelete permision denied",
                          kTitleSql, kMsgError);
            if (!run.records.empty())
                ChangeRun(s, steps, run);
            return 0;
        }
        const bool own = !IsRecordJournalled(obj, s.journal, n);
        if (in_runs) {
            // A record the transaction journalled before keeps its first row.
            int gathered = own ? GatherJournalRecord(obj, s.journal, n, ' ', table->record_buffer) : 2;
            if (gathered == 0) {
                if (!run.records.empty())
                    ChangeRun(s, steps, run);
                return 0;
            }
            if (gathered == 1)
                run.gathered.push_back(n);
            run.records.push_back(n);
            run.own.push_back(own ? 1 : 0);
            continue;
        }
        if (!JournalCurrentRecord(s, n))
            return 0;
        if (s.kind == DmlKind::Update)
            ++query->RowCount;
        KeepBeforeImage(s, n, own);
        if (!steps.change(s, n))
            return 0;
        if (s.kind != DmlKind::Update)
            ++query->RowCount;
    }
    return run.records.empty() || ChangeRun(s, steps, run);
}

// Whether a DELETE from the table may run its cascade as far as the rights
// go; defined with the cascade below.
bool DeleteMayCascade(VELQUOR_OBJECT *obj, const char *path);

Attempt RunOnce(DmlStatement &s, const DmlSteps &steps, int32_t *retries)
{
    VELQUOR_OBJECT *obj = s.obj;
    DmlHeld held{s, steps};
    s.query = nullptr;
    s.terms = nullptr;
    s.journal = nullptr;
    s.table = nullptr;

    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    TOKENCODE first = GetStatementToken(obj);
    TOKENCODE expected = s.kind == DmlKind::Update ? UPDATE : (s.kind == DmlKind::Delete ? DELETE : UNDELETE);
    if (first != expected) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return Attempt::Failed;
    }
    if (s.kind == DmlKind::Update) {
        LockResources(obj);
    } else if (GetSqlToken(obj) != FROM) {
        return held.Fail("Missing keyword:'FROM'");
    }

    s.query = NewQueryObject(obj);
    if (s.query == nullptr)
        return held.Fail("Not enough memory!!");
    s.query->DmlToken = static_cast<uint8_t>(s.kind == DmlKind::Update ? UPDATE : DELETE);
    if (!ParseDmlTarget(obj, s.query, s.path, sizeof s.path))
        return held.Fail(nullptr);
    s.table = s.query->FromList->table;
    if (s.kind != DmlKind::Update)
        LockResources(obj);
    // The system tables change only through their own statements.
    if (GetSystemTableCode(obj, s.path) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Name '%s' is used by the system. Select another name.",
                        obj->current_table);
        return held.Fail(nullptr);
    }
    const char *file_name = ExtractFileName(s.path);
    SysTableEntry entry;
    if (GetSysTableEntry(obj, s.path, &entry) < 1) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has no entry in systable", file_name);
        return held.Fail(nullptr);
    }
    // The target is "table/<name>", the table the journal belongs to: its
    // open object serves the journal too.
    s.journal = OpenTransactionInfo(obj, s.path, entry.rownumber, 1, s.table);
    if (s.journal == nullptr) {
        ReportWriteFailure(obj, "Can't Create transaction info.", kTitleSql, kMsgError);
        return held.Fail(nullptr);
    }
    s.journal_rows_at_open = s.journal->journal != nullptr ? RecordsInUse(s.journal->journal) : -1;
    s.undo_on_failure = true;
    s.cascade_deleted.clear();
    s.cascade_marks.clear();
    s.changed.clear();
    s.changed_after.clear();
    s.images.clear();
    s.journalled_changes = 0;

    if (obj->locals.Token == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, "rowid") == 0 &&
        !ParseRowIdClause(obj, &s.terms))
        return held.Fail(nullptr);
    if (steps.parse != nullptr && !steps.parse(s))
        return held.Fail(nullptr);
    if (IsWhereWord(obj)) {
        if (!ParseWhereClause(obj, s.query) ||
            EvalConditionLink(obj, s.query, s.query->WhereLink, s.query->FromList, kCheckMode) < 0)
            return held.Fail(nullptr);
    }
    if (ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) == 0)
        return held.Fail(nullptr);

    RowIdRange bounds[2];
    held.range = RowIdLockRange(s.terms, bounds);
    if (!IsSuperUser(obj)) {
        if (IsChangeReadRevoked(obj, s.query))
            return held.Fail("Select permision of the item(s) denied");
        // Writing a table closed to the user's reading stays open, but a
        // condition on its fields would tell their values by the records
        // it changes, as a SELECT would.
        if (IsConditionReadingField(s.query, nullptr, s.query->FromList) &&
            !CheckTableRights(obj, kSelectRightsCode, &entry))
            return held.Fail("Authorization failure.", "");
        if (s.kind == DmlKind::Update && IsUpdateRevoked(obj, s.query, held.range))
            return held.Fail("Update permision denied");
        // The rows' ranges are asked once: of the record clause here, of
        // every record the visit reaches below.
        if (s.kind == DmlKind::Delete) {
            s.withheld = DeleteWithheldRecords(obj, s.path);
            if (s.withheld.MeetsClause(held.range) || !DeleteMayCascade(obj, s.path))
                return held.Fail("Delete permision denied");
        } else if (s.kind == DmlKind::Undelete) {
            s.withheld = UndeleteWithheldRecords(obj, s.path);
            if (s.withheld.MeetsClause(held.range))
                return held.Fail("Undelete permision denied");
        }
    }

    held.locks = AcquireModifyLock(obj, s.path, s.table, held.range);
    UnlockResources(obj);
    if (held.locks == nullptr) {
        held.Release();
        if (RetryRefusedStatementLock(obj, retries))
            return Attempt::Retry;
        ReportMessage(obj, nullptr,
                      s.kind == DmlKind::Update ? "Table may be locked try later." : "Table may be locked. Try later", "",
                      kMsgError);
        return Attempt::Failed;
    }
    // Every index of the table follows the changes; the primary-key test
    // reads them.
    OpenTableIndexes(obj, s.table, s.path);

    held.prepared = true;
    s.journal_rows = RecordsInUse(s.journal->journal);
    int ok = steps.prepare == nullptr || steps.prepare(s);
    if (ok) {
        bool held_file = s.hold_table && LockTableWrite(s.table);
        // The journal is held with the target (after it, as every statement
        // of the user takes them) when the condition reads no other table:
        // a visit holding the journal must not wait for another session's
        // file, since that session may be waiting for the journal.
        bool held_journal = held_file && !LinkReachesOut(s.query->WhereLink) && HoldJournalFile(s.journal);
        DmlStatement *outer = t_cascade_statement;
        t_cascade_statement = &s;
        ok = VisitRecords(s, steps, held_journal);
        t_cascade_statement = outer;
        if (held_journal && !ReleaseJournalFile(s.journal))
            ok = 0;
        if (held_file && !UnlockTableWrite(s.table))
            ok = 0;
    }
    // A damaged index met anywhere in the statement (choosing its records,
    // the key upkeep of a change) fails it, and what it changed goes back.
    if (ReportIndexDamage(obj)) {
        ok = 0;
        s.refusal_said = true;
    }
    if (ok && s.kind == DmlKind::Update && s.query->Aborted) {
        ReportMessage(obj, nullptr, "ExecSqlUpdate: Update Failed.", kTitleSql, kMsgError);
        ok = 0;
    }
    if (!ok && !s.cascade_deleted.empty())
        UndoCascade(s);
    if (!ok && s.undo_on_failure)
        UndoStatement(s);
    int64_t changed = s.query->RowCount;
    held.journalled = ok && changed > 0;
    held.Release();
    if (!ok) {
        if (s.kind != DmlKind::Update && !s.refusal_said)
            ReportMessage(obj, nullptr, s.kind == DmlKind::Delete ? "Delete error" : "Undelete error", "", kMsgError);
        return Attempt::Failed;
    }
    // "%ld records updated." (deleted, undeleted), said after every change:
    // put together without the formatter, in the message buffer it would
    // have written.
    const std::string_view said = s.kind == DmlKind::Update   ? " records updated."
                                  : s.kind == DmlKind::Delete ? " records deleted."
                                                              : " records undeleted.";
    static_assert(sizeof obj->message > 24 + sizeof " records undeleted.");
    char *end = std::to_chars(obj->message, obj->message + 24, static_cast<long>(changed)).ptr;
    std::memcpy(end, said.data(), said.size());
    end[said.size()] = '\0';
    ReportMessage(obj, nullptr, obj->message, "", kMsgInfo);
    return Attempt::Done;
}

}  // namespace

namespace {

// Relations are followed this deep at most: a cycle of relations ends here
// instead of recursing without end.
constexpr int kMostCascadeLevels = 16;

struct Relation {
    std::string foreign_table;
    std::string key;
    std::string value;
};

bool SameKeyValue(const recordinfo *field, const char *a, const char *b)
{
    if (IsDecimalFieldType(field->type))
        return !IsBlankString(a) && !IsBlankString(b) && ReadDecimalNumber(a) == ReadDecimalNumber(b);
    return SameTrimmedName(a, b);
}

int CascadeFrom(VELQUOR_OBJECT *obj, TABLEOBJECT *table, int level);

bool IsForeignKeyField(const recordinfo *key)
{
    return key->keytype == 'f' || key->keytype == 'F' || key->foreign_key_flags != 0;
}

// The path and systable row of a relation's foreign table; 0 when the
// cascade passes the table by (no live row, a name that is no file name).
int64_t ForeignTableRow(VELQUOR_OBJECT *obj, const std::string &name, char *path, size_t size)
{
    if (!IsSafeTableName(name.c_str()) ||
        std::snprintf(path, size, "table/%s", name.c_str()) >= static_cast<int>(size))
        return 0;
    SysTableEntry entry;
    int64_t row = GetSysTableEntry(obj, path, &entry);
    return row < 1 || IsSysTableEntryDropped(&entry) ? 0 : row;
}

// Whether the session may delete from every table the delete of a record of
// the table could cascade into, followed as the cascade follows relations.
// Asked before anything changes: a cascade refused half way would leave the
// parent deleted and the rest of its children behind.
bool CascadeAllowed(VELQUOR_OBJECT *obj, const char *table_name, int level, std::vector<std::string> *seen)
{
    std::vector<RelationRow> rows;
    // Beyond the depth limit, or unreadable relations: the cascade itself
    // refuses before it changes a row.
    if (level > kMostCascadeLevels || !ReadTableRelations(obj, table_name, &rows))
        return true;
    for (const RelationRow &relation : rows) {
        char path[kNameSize + 8];
        if (ForeignTableRow(obj, relation.foreign_table, path, sizeof path) == 0)
            continue;
        bool known = false;
        for (const std::string &name : *seen)
            known = known || SameTrimmedName(name.c_str(), relation.foreign_table.c_str());
        if (known)
            continue;
        TABLEOBJECT *child = OpenTable(obj, path);
        recordinfo *key = child != nullptr ? findfield(child->records, relation.key.c_str()) : nullptr;
        bool refers = key != nullptr && IsForeignKeyField(key);
        if (child != nullptr)
            CloseDf(child);
        if (!refers)
            continue;
        seen->push_back(relation.foreign_table);
        if (IsDeleteFromRevoked(obj, path, nullptr) ||
            !CascadeAllowed(obj, relation.foreign_table.c_str(), level + 1, seen))
            return false;
    }
    return true;
}

bool DeleteMayCascade(VELQUOR_OBJECT *obj, const char *path)
{
    std::vector<std::string> seen{ExtractFileName(path)};
    return CascadeAllowed(obj, ExtractFileName(path), 0, &seen);
}

// Deletes the live records of the foreign table whose key field holds the
// value, each journalled first, and cascades on from each.
int DeleteForeignRows(VELQUOR_OBJECT *obj, const Relation &relation, int level)
{
    char path[kNameSize + 8];
    int64_t row = ForeignTableRow(obj, relation.foreign_table, path, sizeof path);
    if (row == 0)
        return 1;
    TransactionInfo *info = FindTransactionInfo(obj, relation.foreign_table.c_str());
    bool own = info == nullptr;
    if (own)
        info = OpenTransactionInfo(obj, path, row, 1);
    if (info == nullptr) {
        ReportWriteFailure(obj, "Can't Create transaction info.", kTitleSql, kMsgError);
        return 0;
    }
    const int64_t rows_at_open = own && info->journal != nullptr ? RecordsInUse(info->journal) : -1;
    DmlStatement *statement = t_cascade_statement;
    if (statement != nullptr && info->journal != nullptr &&
        std::none_of(statement->cascade_marks.begin(), statement->cascade_marks.end(),
                     [&](const DmlStatement::CascadeMark &m) { return m.path == path; }))
        statement->cascade_marks.push_back({path, row, RecordsInUse(info->journal)});
    // The table's lock rows stay to the statement's end, which gives up the
    // journal found empty here if it still holds no change then.
    auto let_go = [&](LockEntry **locks) {
        if (!own || statement == nullptr) {
            if (locks != nullptr && *locks != nullptr)
                ReleaseModifyLock(obj, locks, path, nullptr);
            return;
        }
        std::vector<CascadeReached> &reached = statement->cascade_reached;
        auto same = std::find_if(reached.begin(), reached.end(), [&](const CascadeReached &c) { return c.path == path; });
        if (same == reached.end()) {
            reached.push_back(CascadeReached{{}, {}, path});
            same = reached.end() - 1;
        }
        if (!same->journal.noted)
            NoteUnchangedJournal(info, rows_at_open == 0, &same->journal);
        if (locks == nullptr || *locks == nullptr)
            return;
        // Only a list holding a row this visit wrote is kept: the rows of the
        // others are the table's earlier rows, which stay with its journal.
        bool wrote_row = false;
        for (const LockEntry *e = *locks; e != nullptr; e = e->next)
            wrote_row = wrote_row || e->fresh != 0;
        if (!wrote_row) {
            ReleaseModifyLock(obj, locks, path, nullptr);
            return;
        }
        same->locks.push_back(*locks);
        *locks = nullptr;
    };
    TABLEOBJECT *child = OpenTable(obj, path);
    // A relation row outlives its foreign table: a table made again under the
    // name whose field no longer refers to anything loses no rows.
    recordinfo *key = child != nullptr ? findfield(child->records, relation.key.c_str()) : nullptr;
    if (child != nullptr && (key == nullptr || !IsForeignKeyField(key))) {
        CloseDf(child);
        let_go(nullptr);
        if (own)
            FreeTransactionInfo(obj, info);
        return 1;
    }
    LockEntry *locks = child != nullptr ? AcquireModifyLock(obj, path, child, nullptr) : nullptr;
    if (child != nullptr && locks == nullptr) {
        ReportMessage(obj, nullptr, "Table may be locked. Try later", "", kMsgError);
        CloseDf(child);
        child = nullptr;
        let_go(nullptr);
    }
    int ok = child != nullptr ? 1 : 0;
    if (child != nullptr) {
        OpenTableIndexes(obj, child, path);
        int64_t count = GetRecordCount(child);
        bool wrote = false;
        // Another session of the user (which shares its locks) may have a
        // pending change of a referring record: its ROLLBACK would write the
        // record back over this deletion, or bring back one that referred to
        // the value before the change (deleted since, or given another).
        const OtherPendingRecords others = RecordsOfOtherPendingChanges(obj, child);
        const WithheldRecords withheld = IsSuperUser(obj) ? WithheldRecords{} : DeleteWithheldRecords(obj, path);
        if (KeyHeldByOtherPendingChange(obj, child, relation.key.c_str(), relation.value.c_str())) {
            ReportMessage(obj, nullptr, "Table may be locked. Try later", "", kMsgError);
            ok = 0;
        }
        for (int64_t n = 1; ok && n <= count; ++n) {
            if (child->GoToEx(n) == nullptr || child->record_buffer[0] != kRecordLive)
                continue;
            recordinfo *field = findfield(child->records, relation.key.c_str());
            if (field == nullptr || field->value == nullptr || !SameKeyValue(field, field->value, relation.value.c_str()))
                continue;
            if (others.Contains(n)) {
                ReportMessage(obj, nullptr, "Table may be locked. Try later", "", kMsgError);
                ok = 0;
                break;
            }
            if (withheld.Contains(n)) {
                ReportMessage(obj, nullptr, "Delete permision denied", kTitleSql, kMsgError);
                ok = 0;
                break;
            }
            int64_t length = child->RecordLength();
            std::vector<char> image(static_cast<size_t>(length) + 1);
            std::memcpy(image.data(), child->record_buffer, static_cast<size_t>(length));
            image[static_cast<size_t>(length)] = '\0';
            ok = JournalRecord(obj, info, n, ' ', image.data()) != 0 && DeleteCurrentRecord(child) != 0;
            if (ok && statement != nullptr)
                statement->cascade_deleted.emplace_back(path, n);
            wrote = wrote || ok;
            // The keys' upkeep may have moved the table: the cascade goes on
            // from the deleted record's own values.
            ok = ok && child->GoToEx(n) != nullptr && CascadeFrom(obj, child, level + 1) != 0;
        }
        std::vector<std::string> kept = OpenIndexNames(child);
        let_go(&locks);
        CloseDf(child);
        if (wrote)
            MarkIndexesCurrent(kept);
    }
    if (own)
        FreeTransactionInfo(obj, info);
    return ok;
}

// The relations whose primary table is this table, with the values of the
// current record's primary-key fields, and the foreign rows of each.
int CascadeFrom(VELQUOR_OBJECT *obj, TABLEOBJECT *table, int level)
{
    std::vector<RelationRow> rows;
    if (!ReadTableRelations(obj, ExtractFileName(table->file_name), &rows))
        return 0;
    return CascadeDeleteForeignRows(obj, table, rows, level);
}

}  // namespace

bool LinkReachesOut(const POSTFIXLINK *link)
{
    for (const POSTFIXLINK *node = link; node != nullptr; node = node->next) {
        if (node->subQuery != nullptr || node->funcName[0] != '\0' || node->sysVar != nullptr)
            return true;
        if (LinkReachesOut(node->args))
            return true;
        for (const POSTFIXLINK *element = node->setList; element != nullptr; element = element->nextElement)
            if (LinkReachesOut(element))
                return true;
    }
    return false;
}

namespace {

// The relations of each table read before; a kept list serves only while the
// relation catalog is unchanged, so a relation made or dropped by any session
// or process is seen by the next statement.
KeptFileReads<std::vector<RelationRow>> g_kept_relations(256);
const bool g_kept_relations_guarded = g_kept_relations.GuardAcrossFork();

bool ReadRelationRows(VELQUOR_OBJECT *obj, const char *table_name, std::vector<RelationRow> *rows)
{
    rows->clear();
    bool missing = false;
    TABLEOBJECT *catalog = OpenExistingSystemTable(obj, "relation", &missing);
    if (catalog == nullptr)
        return missing;
    for (int64_t n = 1; n <= catalog->RecordCount(); ++n) {
        recordinfo *row = ReadCatalogRow(catalog, n);
        if (row == nullptr || !IsCatalogRowLive(row) ||
            !CatalogFieldEquals(row, "primary_key_tablename", table_name, true))
            continue;
        char key[kNameSize];
        char foreign[kNameSize];
        CatalogFieldTrimmed(row, "keyname", key, sizeof key);
        CatalogFieldTrimmed(row, "foreign_key_tablename", foreign, sizeof foreign);
        rows->push_back({foreign, key});
    }
    CloseDf(catalog);
    return true;
}

}  // namespace

int ReadTableRelations(VELQUOR_OBJECT *obj, const char *table_name, std::vector<RelationRow> *rows)
{
    // Found as the catalog compares names: trimmed, without regard to case.
    return g_kept_relations.Get("relation", FoldedName(table_name), rows,
                                [&](std::vector<RelationRow> *out) { return ReadRelationRows(obj, table_name, out); })
               ? 1
               : 0;
}

int CascadeDeleteForeignRows(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const std::vector<RelationRow> &rows, int level)
{
    if (rows.empty())
        return 1;
    if (level > kMostCascadeLevels) {
        ReportMessage(obj, nullptr, "Relations nest too deep to cascade the delete.", kTitleSql, kMsgError);
        return 0;
    }
    std::vector<Relation> relations;
    for (const RelationRow &row : rows)
        for (recordinfo *f = table->records; f != nullptr; f = f->next)
            if ((f->keytype == 'p' || f->keytype == 'P') && SameTrimmedName(f->name, row.key.c_str()) &&
                f->value != nullptr)
                relations.push_back({row.foreign_table, row.key, f->value});
    for (const Relation &relation : relations)
        if (!DeleteForeignRows(obj, relation, level))
            return 0;
    return 1;
}

int RunDmlStatement(VELQUOR_OBJECT *obj, DmlKind kind, const DmlSteps &steps, void *state)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    DmlStatement s{};
    s.obj = obj;
    s.kind = kind;
    s.state = state;
    s.index_writes_before = IndexWritesSoFar();
    // The retries belong to this statement alone.
    int32_t retries = 0;
    for (;;) {
        Attempt attempt = RunOnce(s, steps, &retries);
        if (attempt != Attempt::Retry)
            return attempt == Attempt::Done ? 1 : 0;
    }
}
