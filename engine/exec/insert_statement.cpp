// INSERT INTO table [(field [,] field ...)] VALUES (value, ...);
//
// Appends one record under the field rules, journals it so that ROLLBACK can
// take it away again, and hands the new record to the host as a one-row
// result. The table's indexes are open while the record is appended, so its
// keys reach them and the next primary-key test sees them.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "core/char_class.h"
#include "core/instance.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/registry.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "core/trim.h"
#include "exec/dml_target.h"
#include "exec/field_rules.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/statement_handlers.h"
#include "exec/transactions.h"
#include "index/index_object.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/insert_values.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/select_item.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_file.h"

namespace {

bool IsCharacterType(char type) { return type != '\0' && std::strchr("CERSTVWYZcstv", type) != nullptr; }

// Everything one attempt holds; Release gives it all back.
struct InsertRun {
    VELQUOR_OBJECT *obj;
    char path[kNameSize + 8] = "";
    TABLEOBJECT *table = nullptr;
    LockEntry *locks = nullptr;
    TransactionInfo *journal = nullptr;
    recordinfo *record = nullptr;
    SELECTITEM *item = nullptr;
    int64_t resource = 0;
    bool resource_held = false;
    bool appended = false;  // the table was written with its indexes open
    int64_t journal_rows_at_open = -1;  // the journal's rows before this statement
    bool file_held = false;  // the table file held exclusively while counters and keys are drawn

    explicit InsertRun(VELQUOR_OBJECT *o) : obj(o) {}

    void Release()
    {
        if (resource_held)
            UnlockResource(obj->slot, resource);
        resource_held = false;
        if (item != nullptr)
            FreeSelectItem(&item);
        if (record != nullptr)
            FreeRecordList(&record);
        // The lock rows go first: whether they must stay for the pending
        // journal is answered from the journal object still open, which the
        // statement's opening found where its name says. A journal the
        // statement leaves without a change goes once the table is let go,
        // and the rows after it.
        UnchangedJournal unchanged;
        NoteUnchangedJournal(journal, !appended && journal_rows_at_open == 0, &unchanged);
        if (locks != nullptr && !unchanged.noted) {
            ReleaseInsertLock(obj, &locks, path, appended);
            locks = nullptr;
        }
        if (journal != nullptr)
            FreeTransactionInfo(obj, journal);
        journal = nullptr;
        UnlockResources(obj);
        if (table != nullptr) {
            // Only an append leaves indexes to be marked current after the close.
            std::vector<std::string> kept;
            std::string table_file;
            if (appended) {
                kept = OpenIndexNames(table);
                table_file = table->file_name;
            }
            // The next statement on the table opens its file once less.
            table->keep_file = 1;
            // The close writes this table object's counters and indexes once
            // more: no other insert may draw before they are on the file, so
            // the hold ends inside the close, after its writes.
            if (file_held)
                CloseDfLocked(table);
            else
                CloseDf(table);
            if (appended)
                MarkIndexesCurrent(obj, kept, table_file);
        }
        table = nullptr;
        file_held = false;
        if (unchanged.noted) {
            GiveUpUnchangedJournal(obj, unchanged);
            if (locks != nullptr)
                ReleaseInsertLock(obj, &locks, path, false);
            locks = nullptr;
        }
    }

    int Fail(const char *message)
    {
        if (message != nullptr)
            ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
        Release();
        return 0;
    }
    // A failure that a write may have caused says the write's error.
    int FailWriting(const char *message)
    {
        if (message != nullptr)
            ReportWriteFailure(obj, message, kTitleSql, kMsgError);
        Release();
        return 0;
    }
};

enum class Attempt { Done, Failed, Retry };

// The sign before a number value must be followed by the number.
bool SignFollowedByNumber(VELQUOR_OBJECT *obj)
{
    const char *p = obj->locals.TokenPos;
    while (p != nullptr && (*p == ' ' || *p == '\t'))
        ++p;
    return p != nullptr && ((*p >= '0' && *p <= '9') || *p == '.');
}

// A number or text literal just read is the whole value when a ',' or ')'
// comes next: nothing can join it into an expression.
bool LiteralEndsValue(VELQUOR_OBJECT *obj)
{
    const char *p = obj->locals.TokenPos;
    if (p == nullptr || (p > obj->locals.TokenStart && p[-1] == '\0'))
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == ',' || *p == ')';
}

size_t TrimmedLength(const char *text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ')
        ++text;
    size_t n = std::strlen(text);
    // A value is blank-padded to its width: the padding is passed a word at
    // a time.
    while (n >= 8 && std::memcmp(text + n - 8, "        ", 8) == 0)
        n -= 8;
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return n;
}

// The appenders trim the list's texts in place; the result row wants them
// blank-padded to their widths again.
void PadRecordValues(recordinfo *list)
{
    for (recordinfo *f = list; f != nullptr; f = f->next) {
        if (f->value == nullptr || f->width <= 0)
            continue;
        size_t n = std::strlen(f->value);
        size_t width = static_cast<size_t>(f->width);
        if (n < width)
            std::memset(f->value + n, ' ', width - n);
        f->value[width] = '\0';
    }
}

bool HasAutoIncrementField(TABLEOBJECT *table)
{
    for (FIELDINFO *f = table->fields; f != nullptr; f = f->next)
        if (f->autoinc != 0)
            return true;
    return false;
}

bool IsPrimaryKey(const recordinfo *field)
{
    return field->keytype == 'p' || field->keytype == 'P';
}

bool HasPrimaryKeyField(recordinfo *list)
{
    for (recordinfo *f = list; f != nullptr; f = f->next)
        if (IsPrimaryKey(f))
            return true;
    return false;
}

recordinfo *FieldAt(recordinfo *list, int32_t j)
{
    recordinfo *f = list;
    for (int32_t i = 0; f != nullptr && i < j; ++i)
        f = f->next;
    return f;
}

// The one-row result: the new record, as a SELECT row.
int DeliverInsertedRow(VELQUOR_OBJECT *obj, InsertRun &run)
{
    QUERYRESULT *query = NewQueryObject(obj);
    if (query == nullptr)
        return 1;
    query->QueryKind = QUERY_KIND_LISTING;
    obj->CurrentQuery = query;
    obj->ResultQuery = query;
    UserSlot *inst = obj->slot;
    query->RowFunc = HostRowCallback(inst);
    query->RecList = run.record;
    run.record = nullptr;
    QueryItemCallback item_callback = HostItemCallback(inst);
    if (item_callback != nullptr && item_callback(obj) < 1) {
        ReportMessage(obj, nullptr, "SelectItem in function insert return 0.", kTitleSql, kMsgError);
        FreeSessionQuery(obj);
        return 0;
    }
    SetRowGeometry(query);
    query->RowCount += 1;
    AddResultRow(query);
    obj->RowsProcessed = query->RowCount;
    obj->ResultRowCount = static_cast<int32_t>(query->RowCount);
    if (query->RowFunc != nullptr && query->RowFunc(obj) < 1) {
        ReportMessage(obj, nullptr, "Retrieve in function insert return 0.", kTitleSql, kMsgError);
        FreeSessionQuery(obj);
        return 0;
    }
    if (inst->server_mode)
        FreeSessionQuery(obj);
    return 1;
}

Attempt RunInsert(VELQUOR_OBJECT *obj, int32_t *retries)
{
    InsertRun run(obj);
    auto fail = [&run](const char *message) {
        run.Fail(message);
        return Attempt::Failed;
    };
    auto fail_writing = [&run](const char *message) {
        run.FailWriting(message);
        return Attempt::Failed;
    };
    auto failf = [&run, obj](const char *format, const char *a) {
        ReportFormatted(obj, kTitleSql, kMsgError, format, a);
        run.Release();
        return Attempt::Failed;
    };

    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != INSERT || GetSqlToken(obj) != INTO)
        return failf("Unexpected command: %s", obj->locals.TokenText);
    TOKENCODE token = GetSqlToken(obj);
    if (token != IDENTIFIER && token != STRING)
        return fail("Table name expected.");
    char name[kNameSize];
    if (std::strlen(obj->locals.TokenText) >= sizeof name)
        return failf("Invalid table name '%.200s'.", obj->locals.TokenText);
    CopyText(name, sizeof name, obj->locals.TokenText);
    CopyText(obj->current_table, sizeof obj->current_table, name);
    if (obj->locals.TokenPos != nullptr && *obj->locals.TokenPos == '@') {
        // A record appended to a local copy of another host's table would be
        // lost; such inserts are refused until they are sent to their host.
        GetSqlToken(obj);
        ReadRawWord(obj);
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s@%s' is on another host and cannot be changed here.",
                        name, obj->locals.TokenText);
        return Attempt::Failed;
    }
    if (!DmlTablePath(obj, name, run.path, sizeof run.path))
        return Attempt::Failed;
    // The system tables change only through their own statements.
    if (GetSystemTableCode(obj, run.path) != 0)
        return failf("Name '%s' is used by the system. Select another name.", name);
    if (!LockResources(obj))
        return fail("Cannot lock resources");

    const char *file_name = ExtractFileName(run.path);
    run.table = OpenTable(obj, run.path);
    if (run.table == nullptr) {
        char fault[512];
        if (TableOpenFaultText(file_name, fault, sizeof fault))
            return failf("%s", fault);
        return failf("Table '%s' not found!!!", file_name);
    }
    if (IsViewTable(run.table))
        return fail("Insert not allowed in a view");
    SysTableEntry entry;
    if (GetSysTableEntry(obj, run.path, &entry) < 1)
        return failf("Table '%s' has no entry in systable", file_name);
    if (IsSysTableEntryDropped(&entry))
        return failf("Table '%s' has been dropped from the database.", file_name);
    if (IsInsertRevoked(obj, run.path))
        return fail("Insert permision denied");

    // The transaction is listed before its row is written: a COMMIT of
    // another session of the user in between would otherwise see nothing
    // pending here and take the row along with its own.
    run.journal = OpenTransactionInfo(obj, run.path, entry.rownumber, 1, run.table);
    if (run.journal == nullptr)
        return fail_writing("Can't Create transaction info.");
    if (run.journal->journal != nullptr)
        run.journal_rows_at_open = RecordsInUse(run.journal->journal);
    run.locks = AcquireInsertLock(obj, run.path);
    if (run.locks == nullptr) {
        run.Release();
        if (RetryRefusedStatementLock(obj, retries))
            return Attempt::Retry;
        ReportMessage(obj, nullptr, "Table lock related failure.", "", kMsgError);
        return Attempt::Failed;
    }
    // A DROP TABLE that ran between the look above and the lock found no row
    // of this statement to refuse it: looked at again now that the row
    // stands (from the catalog as kept, unless it moved).
    if (GetSysTableEntry(obj, run.path, &entry) < 1 || IsSysTableEntryDropped(&entry))
        return failf("Table '%s' has been dropped from the database.", file_name);
    // The indexes stay open from here: the key tests read them and the
    // append reaches them.
    OpenTableIndexes(obj, run.table, run.path);

    // The field list.
    std::vector<std::string> names;
    int32_t field_count = GetTableFieldCount(run.table);
    bool with_names = GetSqlToken(obj) == LPAREN;
    if (with_names) {
        token = GetValueToken(obj);
        while (token == IDENTIFIER) {
            const char *field = obj->locals.TokenText;
            for (const std::string &known : names)
                if (SameTrimmedName(known.c_str(), field))
                    return failf("Duplicate field name '%s'", field);
            if (FindFieldInfo(run.table->fields, field) == nullptr)
                return failf("Field  '%s' not found in the table", field);
            names.emplace_back(field);
            token = GetValueToken(obj);
            if (token == COMMA)
                token = GetValueToken(obj);
        }
        if (token != RPAREN)
            return fail("Missing ')'");
        if (static_cast<int32_t>(names.size()) > field_count)
            return fail("Field count mismatch");
        GetSqlToken(obj);
    }
    if (QRV_StrICmp(obj->locals.TokenText, "values") != 0)
        return fail("Missing Keyword 'VALUES'.");
    if (GetSqlToken(obj) != LPAREN)
        return fail("Missing '('.");

    // The record's list is this statement's own, and then its result row's,
    // as a SELECT's columns are: its short values lie in rooms behind their
    // nodes and go with them.
    run.record = CreateTableRecordListWithRooms(run.table);
    if (run.record == nullptr)
        return fail("Not enough memory!!");
    // Every primary key is looked for below, under the file's lock, before
    // the append: a look as its value is read would only say it sooner. But
    // a table with counters draws them before that look, and a value taken
    // is refused here, where no counter has moved yet.
    const bool key_tested_here = HasAutoIncrementField(run.table);

    // The values.
    int32_t j = 0;
    TOKENCODE after = obj->locals.Token;
    // Each value is copied in whole, with its end: the room is not cleared.
    // Most values fit the room on the stack; a longer one gets a heap room
    // that the next values reuse.
    char small_text[1024];  // wider than any computed decimal: 309 digits, point, 255 places
    std::unique_ptr<char[]> large_text;
    char *text = small_text;
    size_t text_size = sizeof small_text;
    // The table's descriptors run in the record list's order: the value at
    // position j meets its descriptor without a search by name.
    FIELDINFO *next_descriptor = run.table->fields;
    auto fit_text = [&](size_t length) {
        if (length < text_size)
            return;
        // Room for the widest text a computed result can be, as before.
        text_size = length + 1 > static_cast<size_t>(kSelectResultTextSize) ? length + 1
                                                                            : static_cast<size_t>(kSelectResultTextSize);
        large_text.reset(new char[text_size]);
        text = large_text.get();
    };
    for (;;) {
        token = GetInsertValueStartToken(obj);
        after = token;
        if (!IsTokenInSet(obj, InsertValueStartSet))
            break;
        if ((token == MINUS || token == PLUS) && !SignFollowedByNumber(obj)) {
            ReportFormatted(obj, kTitleSql, kMsgError, "A '%c' sign must be followed by a number around column '%d'.",
                            token == MINUS ? '-' : '+', GetTokenColumn(obj));
            run.Release();
            return Attempt::Failed;
        }
        int64_t kind;
        const char *value;
        bool computed = false;  // an expression of several parts
        double computed_value = 0;
        if ((token == NUMBER || token == STRING) && LiteralEndsValue(obj)) {
            // The literal alone is the value, as parsing and evaluating it
            // would give it; the ',' or ')' after it is read as they read it.
            kind = token;
            fit_text(std::strlen(obj->locals.TokenText));
            CopyText(text, text_size, obj->locals.TokenText);
            value = text;
            after = GetInsertValueToken(obj);
        } else {
            // The item that parses and evaluates an expression is made when
            // the first value needs it.
            if (run.item == nullptr && (run.item = NewSelectItem(obj, nullptr)) == nullptr)
                return fail(nullptr);
            FreePostfixLink(&run.item->Link);
            run.item->ResultKind = 0;
            run.item->ResultText[0] = '\0';
            if (!InsertValueExpression(obj, run.item))
                return fail(nullptr);
            after = obj->locals.Token;
            if (EvalInsertValue(obj, run.item, kCheckMode) < 0 || EvalInsertValue(obj, run.item, kEvaluateMode) < 0)
                return fail(nullptr);
            kind = run.item->ResultKind;
            value = kind == NULL_ ? "" : run.item->ResultText;
            computed = run.item->Link != nullptr && run.item->Link->next != nullptr;
            computed_value = run.item->ResultValue;
            // A text value is its literal, whole: an item's result room is
            // narrower than the widest text field.
            const POSTFIXLINK *link = run.item->Link;
            if (kind == STRING && link != nullptr && link->next == nullptr && link->kind == STRING &&
                link->text != nullptr)
                value = link->text;
        }
        if (value != text) {
            fit_text(std::strlen(value));
            CopyText(text, text_size, value);
        }

        recordinfo *field;
        if (with_names) {
            if (j >= static_cast<int32_t>(names.size()))
                return fail("Number of field names does not match the number of insert values.");
            field = findfield(run.record, names[static_cast<size_t>(j)].c_str());
            if (field == nullptr)
                return failf("Field name '%s' not found in the table", names[static_cast<size_t>(j)].c_str());
        } else {
            field = FieldAt(run.record, j);
            if (field == nullptr)
                return fail("Incorrect number of field values are inserted.!!!");
        }

        // A computed number is cut at the field's own decimals from the
        // decimal it means, not from its text at the common precision.
        if (kind == NUMBER && computed && std::strchr("FNfn", field->type) != nullptr && field->type != '\0')
            FormatComputedDecimal(text, text_size, computed_value, field->decimals);
        if (IsCharacterType(field->type)) {
            if (kind != STRING && kind != NUMBER_STRING && kind != NULL_)
                return failf("Field:'%s': Numeric to character conversion error.", field->name);
        } else if (!CheckFieldTypeValue(obj, field, kind, text) ||
                   !FitNumberToField(obj, field, text)) {
            run.Release();
            return Attempt::Failed;
        }
        // An auto-increment number takes its counter: what is given is not used.
        if (!IsAutoIncrementNumber(field)) {
            if (!CheckFieldValueRules(obj, run.table, field, text, 0, key_tested_here) ||
                !CheckForeignKeyValue(obj, run.table, field, text)) {
                run.Release();
                return Attempt::Failed;
            }
            bool stored = with_names ? SetRecordField(run.record, field->name, text) == kSetFieldDone
                                     : SetRecordFieldBySerial(run.record, j, text);
            if (!stored)
                return failf("Field:%s: Can't set field value", field->name);
            size_t used = TrimmedLength(field->value);
            field->longest_value = static_cast<uint32_t>(used) > field->longest_value ? static_cast<uint32_t>(used)
                                                                                      : field->longest_value;
            // The same text first: the list's names are the descriptors'.
            FIELDINFO *descriptor = !with_names && next_descriptor != nullptr &&
                                            (std::strcmp(next_descriptor->name, field->name) == 0 ||
                                             QRV_StrICmp(next_descriptor->name, field->name) == 0)
                                        ? next_descriptor
                                        : FindFieldInfo(run.table->fields, field->name);
            if (descriptor != nullptr && static_cast<int32_t>(used) > descriptor->longest_value)
                descriptor->longest_value = static_cast<int32_t>(used);
        }
        ++j;
        if (next_descriptor != nullptr)
            next_descriptor = next_descriptor->next;
        if (after != COMMA)
            break;
    }
    if (after != RPAREN)
        return fail("Missing ')'.");
    GetSqlToken(obj);
    if (ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) == 0) {
        run.Release();
        return Attempt::Failed;
    }
    if (j != (with_names ? static_cast<int32_t>(names.size()) : field_count))
        return fail("Incorrect number of field values are inserted.!!!");

    UserSlot *inst = obj->slot;
    run.resource = LockResource(inst, inst->server_name, obj->home_dir, obj->database_name, obj->user_name,
                                file_name, 0, -1);
    if (run.resource < 0)
        return fail("Mutex timeout.");
    run.resource_held = true;
    if (with_names) {
        std::vector<const char *> given;
        for (const std::string &s : names)
            given.push_back(s.c_str());
        if (!ApplyFieldDefaults(obj, run.record, given.data(), static_cast<int>(given.size()))) {
            run.Release();
            return Attempt::Failed;
        }
    }
    // Counters are drawn, and keys tested and added, one statement at a time
    // by every thread and process on the file: it is held exclusively from
    // the reading of what the file holds until the table is closed, since the
    // close writes the counters and the indexes once more. So a key another
    // writer added since the values were checked is found below. The hold is
    // the lock every append takes, through the table's own stream (which
    // drops what it read before); the append's own lock nests in it.
    if (HasAutoIncrementField(run.table) || HasPrimaryKeyField(run.record)) {
        if (!LockTableFile(run.table))
            return fail_writing("Can't insert field values.");
        run.file_held = true;
    }
    ReloadAutoIncrementCounters(run.table, run.record);
    // The next value of each counter, while the file can still keep it.
    auto draw_counters = [&] {
        if (!AutoIncrementHasRoom(obj, run.table->fields))
            return false;
        IncrementFieldAutoIncrement(run.table->fields);
        IncrementRecordAutoIncrement(run.record);
        return true;
    };
    if (!draw_counters()) {
        run.Release();
        return Attempt::Failed;
    }
    // A counter may meet a key written by hand earlier: it moves on past
    // the keys that are taken, so that one such key does not stop every
    // later insert.
    constexpr int kMostSkippedKeys = 1000;
    for (recordinfo *f = run.record; f != nullptr; f = f->next) {
        if (!IsAutoIncrementNumber(f) || (f->keytype != 'p' && f->keytype != 'P'))
            continue;
        char counter[32];
        CopyText(counter, sizeof counter, f->value);
        for (int skipped = 0, taken; (taken = PrimaryKeyValueExists(obj, run.table, f, AllTrim(counter), 0)) != 0;
             ++skipped) {
            if (taken < 0) {
                run.Release();
                return Attempt::Failed;
            }
            if (skipped == kMostSkippedKeys) {
                ReportFormatted(obj, kTitleSql, kMsgError, "Primary key value:'%s' already exist in the table",
                                AllTrim(counter));
                run.Release();
                return Attempt::Failed;
            }
            if (!draw_counters()) {
                run.Release();
                return Attempt::Failed;
            }
            CopyText(counter, sizeof counter, f->value);
        }
    }

    for (recordinfo *f = run.record; f != nullptr; f = f->next) {
        if (IsAutoIncrementNumber(f) || !IsPrimaryKey(f))
            continue;
        // The key is trimmed in a copy: the record keeps its value as set.
        char small_key[256];
        std::string large_key;
        char *key = small_key;
        const char *value = f->value != nullptr ? f->value : "";
        if (std::strlen(value) < sizeof small_key) {
            CopyText(small_key, sizeof small_key, value);
        } else {
            large_key = value;
            key = large_key.data();
        }
        const char *trimmed = AllTrim(key);
        if (PrimaryKeyValueRefused(obj, run.table, f, trimmed, 0)) {
            run.Release();
            return Attempt::Failed;
        }
    }

    // The journal row goes first, under the lock the append then nests in,
    // for the number the record will get: a process killed at any point
    // leaves no record that its journal does not name. (Written after the
    // record, a kill in between kept an uncommitted record for good.)
    struct Announce {
        VELQUOR_OBJECT *obj;
        TransactionInfo *journal;
        int64_t rows_before = -1;
        bool journalled = false;
    } announce{obj, run.journal};
    auto journal_first = [](void *context, int64_t n, const char *image) {
        auto *a = static_cast<Announce *>(context);
        if (a->journal == nullptr || a->journal->journal == nullptr)
            return false;
        a->rows_before = RecordsInUse(a->journal->journal);
        a->journalled = JournalRecord(a->obj, a->journal, n, 'n', image) != 0;
        return a->journalled;
    };
    int64_t recno = 0;
    if (!AddRecordAnnounced(run.table, run.record, journal_first, &announce, &recno)) {
        // A row written for a record that did not go in is taken back: it
        // would name a record another writer may get.
        if (announce.journalled)
            DropJournalRowsAfter(obj, run.journal, announce.rows_before);
        DecrementFieldAutoIncrement(run.table->fields);
        return fail_writing(announce.rows_before >= 0 && !announce.journalled ? nullptr
                                                                               : "Can't insert field values.");
    }
    run.appended = true;
    // The counters go to the file while the resource lock still holds off
    // this process's other inserts into the table (the close writes the
    // descriptors of a table without counters).
    if (run.file_held && HasAutoIncrementField(run.table))
        WriteFieldDescriptors(run.table);
    // A record the held file gathered goes to the file now, as it did when
    // the journal row followed it.
    FlushGatheredAppendsKeepingLast(run.table);

    obj->LastInsertRecNo = static_cast<int32_t>(recno);
    obj->LastAutoIncValue = static_cast<int32_t>(GetAutoIncrementValue(run.table));
    recordinfo *record = run.record;
    PadRecordValues(record);
    run.record = nullptr;
    run.Release();
    ClearSqlError(obj);
    run.record = record;
    if (!DeliverInsertedRow(obj, run))
        return Attempt::Failed;
    if (run.record != nullptr)
        FreeRecordList(&run.record);
    ReportMessage(obj, nullptr, "Record insertion successful.", "", kMsgInfo);
    return Attempt::Done;
}

}  // namespace

int InsertStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    obj->LastInsertRecNo = 0;
    obj->LastAutoIncValue = 0;
    // The retries belong to this statement: another statement's conflicts
    // never use them up.
    int32_t retries = 0;
    for (;;) {
        Attempt attempt = RunInsert(obj, &retries);
        if (attempt != Attempt::Retry)
            return attempt == Attempt::Done ? 1 : 0;
    }
}
