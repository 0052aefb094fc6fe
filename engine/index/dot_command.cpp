/*
 * Runs one line of the dot command language against the session. ExecuteDotCommand reads the first
 * word, checks that the session has a table if the word needs one, and hands the rest of the line
 * to a helper, which reads on from the current token. The table, index, list and results live in
 * the dot_ fields of the session, so one line works on what earlier lines opened. They are plain
 * pointers, hence both ExecuteDotCommand and ReportCount first check that the table is still open.
 * Handlers answer 1 or 0, and not every 0 comes with a message.
 */
#include "index/dot_command.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/dates.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "core/trim.h"
#include "index/for_condition.h"
#include "index/index_command.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/key_upkeep.h"
#include "index/list_command.h"
#include "index/list_info.h"
#include "index/navigation.h"
#include "sql/postfix_link.h"
#include "sql/lexer.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

// Values and keys taken from a line or a field; longer texts are cut.
constexpr size_t kMaxValueText = 4096;
// These sets are handed to the token checks without a length; the closing NOTOKEN marks their end.
constexpr TOKENCODE kRecordScopeSet[] = {FOR, ENDOFSTRING, NEXT, ALL, NOTOKEN};
constexpr TOKENCODE kEndSet[] = {ENDOFSTRING, NOTOKEN};
constexpr TOKENCODE kTableWordSet[] = {TABLE, NOTOKEN};
constexpr TOKENCODE kStringSet[] = {STRING, NOTOKEN};

// The format is used with exactly one argument, so it must hold a single %s. A text longer than
// the buffer is cut by snprintf, and a formatting error leaves an empty message.
void Fail(VELQUOR_OBJECT *s, const char *format, const char *argument)
{
    char text[kNameSize + 160];
    if (std::snprintf(text, sizeof text, format, argument) < 0)
        text[0] = '\0';
    StoreMessage(s, kTitleStore, text);
}

// Quotes the token that is current at the time of the call, so it has to run before another token
// is read.
void Invalid(VELQUOR_OBJECT *s) { Fail(s, "Invalid command: %s", s->locals.TokenText); }

// Next moves to the following token and answers it, while Cur answers the current one without
// moving. Helpers rely on their caller having stopped at the right token.
TOKENCODE Next(VELQUOR_OBJECT *s) { return GetListToken(s); }
TOKENCODE Cur(VELQUOR_OBJECT *s) { return s->locals.Token; }

// A number token (GOTO, SKIP, NEXT) as a 32-bit decimal; SKIP alone may move
// backwards. False (after "Invalid command") for anything else.
bool ReadCount(VELQUOR_OBJECT *s, int32_t *out, bool allow_sign)
{
    bool negative = false;
    if (allow_sign && (Cur(s) == MINUS || Cur(s) == PLUS)) {
        negative = Cur(s) == MINUS;
        Next(s);
    }
    // The number stays the current token on success; the caller steps past it, or quotes it in a
    // message as GOTO does.
    if (Cur(s) != NUMBER) {
        Invalid(s);
        return false;
    }
    char text[64];
    CopyText(text, sizeof text, s->locals.TokenText);
    int64_t v = ReadDecimalInteger(AllTrim(text));
    // The limit is applied before the sign, so the negated value fits too: 3000000000 becomes
    // 2147483647, and with a minus -2147483647, which is still within 32 bits.
    if (v > INT32_MAX)
        v = INT32_MAX;
    *out = static_cast<int32_t>(negative ? -v : v);
    return true;
}

// The FOR clause at the current token, compiled and type-checked. NULL after
// a report.
POSTFIXLINK *CompileFor(VELQUOR_OBJECT *s, TABLEOBJECT *table)
{
    POSTFIXLINK *link = ParseFor(table->records, s);
    if (link == nullptr)
        return nullptr;
    // The check pass finds type errors before a record is touched. A clause that fails it is
    // released here; one that passes belongs to the caller, who must free it with FreePostfixLink.
    if (EvalpostLink(s, link, kCheckMode) == 0) {
        StoreMessage(s, kTitleStore, "Command Syntax Error");
        FreePostfixLink(&link);
        return nullptr;
    }
    return link;
}

// Only drops the session's pointers; closing the table is up to the caller. Code that still needs
// the table afterwards must hold its own copy of the pointer, as DELETE TABLE does.
void ForgetTable(VELQUOR_OBJECT *s)
{
    // The index and list belong to the table: once it is closed they are
    // gone too, so the interpreter must not keep pointing at them.
    s->dot_table = nullptr;
    s->dot_index = nullptr;
    s->dot_list = nullptr;
}

// A count below zero is answered as 0, so loops running from record 1 up to the count do nothing.
int64_t RecordCountOf(TABLEOBJECT *table)
{
    int64_t n = GetHeaderRecordCount(table);
    return n > 0 ? n : 0;
}

// One record of DELETE / UNDELETE ... ALL|NEXT FOR: read it in the state the
// command acts on (live to delete, deleted to recall) and act when it meets
// the condition. -1 when acting failed.
int ActOnRecord(VELQUOR_OBJECT *s, TABLEOBJECT *table, POSTFIXLINK *link, int64_t n, bool recall)
{
    // The read also makes the record the current one: the condition is evaluated on its fields,
    // and the delete or recall below is given only the table, not a number.
    recordinfo *r = recall ? GetDelRecord(table, n) : ReadRecordFullBuffer(table, n);
    // A record that cannot be read in the wanted state is passed over with 0, the same answer as
    // for a failed condition; neither stops the caller's loop.
    if (r == nullptr)
        return 0;
    if (EvalpostLink(s, link, kEvaluateMode) != 1)
        return 0;
    int ok = recall ? RecallRecord(table) : DeleteCurrentRecord(table);
    return ok ? 1 : -1;
}

// Expects the first token of the scope to be current already. With no scope it acts on the current
// record, with FOR alone it tests only the current record, and with ALL or NEXT it walks a range
// that a FOR may narrow further.
int DeleteOrRecall(VELQUOR_OBJECT *s, TABLEOBJECT *table, bool recall)
{
    if (!ExpectToken(s, kRecordScopeSet, nullptr, nullptr))
        return 0;
    if (Cur(s) == ENDOFSTRING)
        return recall ? RecallRecord(table) : DeleteCurrentRecord(table);
    if (Cur(s) == FOR) {
        POSTFIXLINK *link = CompileFor(s, table);
        if (link == nullptr)
            return 0;
        int hit = EvalpostLink(s, link, kEvaluateMode);
        FreePostfixLink(&link);
        // A current record that misses the condition is not an error: nothing is changed and the
        // command still succeeds.
        if (hit != 1)
            return 1;
        return recall ? RecallRecord(table) : DeleteCurrentRecord(table);
    }
    int64_t count = RecordCountOf(table);
    int64_t first = 1, last = count;
    if (Cur(s) == NEXT) {
        Next(s);
        int32_t n = 0;
        if (!ReadCount(s, &n, false))
            return 0;
        first = GetCurrentRecNo(table);
        // Record numbers start at 1, so a position before the first record is taken as record 1.
        if (first < 1)
            first = 1;
        last = n >= count ? count : n;
    }
    // Steps over the word ALL or over the count after NEXT; only a FOR clause or the end of the
    // line may follow.
    Next(s);
    if (!ExpectToken(s, ForOrEndSet, nullptr, nullptr))
        return 0;
    if (Cur(s) == ENDOFSTRING) {
        // An empty range succeeds without calling the store. For an empty table ALL gives first 1
        // and last 0, and the answer is 1.
        if (first > last)
            return 1;
        return recall ? RecallRecordRange(table, first, last) : DeleteRecordRange(table, first, last);
    }
    POSTFIXLINK *link = CompileFor(s, table);
    if (link == nullptr)
        return 0;
    int result = 1;
    for (int64_t i = first; i <= last; ++i) {
        // Only -1 ends the loop. Records changed before the failure stay changed, as nothing here
        // undoes them.
        if (ActOnRecord(s, table, link, i, recall) < 0) {
            result = 0;
            break;
        }
    }
    FreePostfixLink(&link);
    return result;
}

// INSERT 'text' {, 'text'} and REMOVE field {, field}: the table is rewritten
// from a field list made from its own record list, less the removed fields.
int Restructure(VELQUOR_OBJECT *s, TABLEOBJECT *table, bool remove)
{
    const TOKENCODE *item = remove ? IdentifierSet : kStringSet;
    FIELDINFO *fields = nullptr;
    // REMOVE needs the list before the names are read, because each name is struck from it as soon
    // as it is parsed.
    if (remove) {
        fields = CreateFieldListFromRecordList(table->records);
        if (fields == nullptr) {
            StoreMessage(s, kTitleStore, "Can't create field list");
            return 0;
        }
    }
    for (;;) {
        // This check also catches a trailing comma: after "REMOVE a," the next token is the end of
        // the line, which is not a name, so the command is refused.
        if (!IsTokenInSet(s, item)) {
            Invalid(s);
            return 0;
        }
        if (remove)
            RemoveFieldFromList(&fields, s->locals.TokenText, 10);
        Next(s);
        if (Cur(s) != COMMA)
            break;
        Next(s);
    }
    // The table is restructured only after the whole line has been accepted, so a syntax error
    // behind the last item leaves it as it was.
    if (Cur(s) != ENDOFSTRING) {
        Invalid(s);
        return 0;
    }
    if (!remove) {
        fields = CreateFieldListFromRecordList(table->records);
        if (fields == nullptr) {
            StoreMessage(s, kTitleStore, "Can't create field list");
            return 0;
        }
    }
    return AlterTableStructure(table, fields);
}

int Replace(VELQUOR_OBJECT *s, TABLEOBJECT *table)
{
    if (Cur(s) != IDENTIFIER) {
        Invalid(s);
        return 0;
    }
    char field[kNameSize];
    CopyText(field, sizeof field, s->locals.TokenText);
    // Selecting the field serves as the test that it exists; the selection is taken back at once
    // so that it does not outlast the check.
    if (!SelectRecordField(table->records, field)) {
        Fail(s, "Field '%s' not found in the table.", field);
        return 0;
    }
    UnselectRecordField(table->records, field);
    if (Next(s) != WITH) {
        Invalid(s);
        return 0;
    }
    char value[kMaxValueText];
    value[0] = '\0';
    switch (Next(s)) {
    case STRING:
    case IDENTIFIER:
    case NUMBER:
        // The text is copied before the next token is read, since TokenText holds only the current
        // one. An unquoted word is taken as literal text and is not looked up as a field.
        CopyText(value, sizeof value, s->locals.TokenText);
        Next(s);
        break;
    // The value may be left out. In REPLACE name WITH ALL the word ALL is kept as the scope, value
    // stays empty, and the empty text is what gets written.
    case FOR:
    case ENDOFSTRING:
    case NEXT:
    case ALL:
        break;
    default:
        Invalid(s);
        return 0;
    }
    if (!ExpectToken(s, kRecordScopeSet, nullptr, nullptr))
        return 0;
    if (Cur(s) == ENDOFSTRING)
        return UpdateRecordField(table, field, value);
    if (Cur(s) == FOR) {
        POSTFIXLINK *link = CompileFor(s, table);
        if (link == nullptr)
            return 0;
        int hit = EvalpostLink(s, link, kEvaluateMode);
        FreePostfixLink(&link);
        // As in DeleteOrRecall, a current record that does not meet the condition counts as
        // success without a change.
        return hit == 1 ? UpdateRecordField(table, field, value) : 1;
    }
    int64_t count = RecordCountOf(table);
    int64_t first = 1, last = count;
    bool next_form = Cur(s) == NEXT;
    if (next_form) {
        Next(s);
        int32_t n = 0;
        if (!ReadCount(s, &n, false))
            return 0;
        first = GetCurrentRecNo(table);
        if (first < 1)
            first = 1;
        last = n >= count ? count : n;
    }
    Next(s);
    if (!ExpectToken(s, ForOrEndSet, nullptr, nullptr))
        return 0;
    // Without a condition every live record of the range is written, one by
    // one as with a condition: the store's range writer changes nothing.
    POSTFIXLINK *link = nullptr;
    if (Cur(s) == FOR) {
        link = CompileFor(s, table);
        if (link == nullptr)
            return 0;
    }
    int result = 1;
    for (int64_t i = first; i <= last; ++i) {
        // Reading makes record i current for both the condition and UpdateRecordField, which takes
        // no record number. Records that give no buffer are skipped, not reported.
        if (ReadRecordFullBuffer(table, i) == nullptr)
            continue;
        if (link != nullptr && EvalpostLink(s, link, kEvaluateMode) != 1)
            continue;
        // The first failed write ends the command with 0, but the records written before it keep
        // their new value.
        if (!UpdateRecordField(table, field, value)) {
            result = 0;
            break;
        }
    }
    // Without a FOR clause link is still null here, and the call then has nothing to free.
    FreePostfixLink(&link);
    return result;
}

enum class Aggregate { Sum, Avg, Min, Max };

void StoreAggregate(VELQUOR_OBJECT *s, Aggregate kind, double v)
{
    switch (kind) {
    case Aggregate::Sum: s->dot_sum = v; break;
    case Aggregate::Avg: s->dot_average = v; break;
    case Aggregate::Min: s->dot_minimum = v; break;
    case Aggregate::Max: s->dot_maximum = v; break;
    }
}

// Walks the records by number from 1 to the count and gathers the total, the best value and the
// number of values in one pass; kind decides at the end which of them is the result. The field
// name is the next token when it is called.
int RunAggregate(VELQUOR_OBJECT *s, TABLEOBJECT *table, Aggregate kind)
{
    // The stored result is cleared before anything can fail, so after an error or an empty table
    // the session holds 0 and not the figure of an earlier command.
    StoreAggregate(s, kind, 0.0);
    int64_t count = RecordCountOf(table);
    if (count < 1)
        return 0;
    bool extreme = kind == Aggregate::Min || kind == Aggregate::Max;
    if (extreme)
        table->Top();
    Next(s);
    // The pointer leads into the table's own record list, which is why field->value below shows
    // the record that was read last.
    recordinfo *field = Cur(s) == IDENTIFIER ? findfield(table->records, s->locals.TokenText) : nullptr;
    if (field == nullptr) {
        Fail(s, "Field '%s' not found in the table.", s->locals.TokenText);
        return 0;
    }
    char t = field->type;
    if (t != 'N' && t != 'n' && t != 'F' && t != 'f') {
        Fail(s, "Field '%s' is not a numeric field.", s->locals.TokenText);
        return 0;
    }
    Next(s);
    if (!ExpectToken(s, ForOrEndSet, nullptr, nullptr))
        return 0;

    POSTFIXLINK *link = nullptr;
    const bool with_for = Cur(s) == FOR;
    if (with_for) {
        link = CompileFor(s, table);
        if (link == nullptr)
            return 0;
    }
    double total = 0.0, best = 0.0;
    int64_t taken = 0;
    char text[kMaxValueText];
    for (int64_t i = 1; i <= count; ++i) {
        // A condition may use any field, so that path loads the whole record. Without one the
        // bytes of the single field are cut straight out of the raw record.
        if (link != nullptr) {
            if (ReadRecordFullBuffer(table, i) == nullptr)
                continue;
            if (EvalpostLink(s, link, kEvaluateMode) == 0)
                continue;
            CopyText(text, sizeof text, field->value);
        } else {
            // The raw record: the state byte first, then the fields at their
            // record offsets.
            char *image = GetAbsRecordNoTranslation(table, i);
            // A '*' in the state byte marks a deleted record, which takes no part in the result.
            if (image == nullptr || image[0] == '*')
                continue;
            int64_t off = field->record_offset;
            int64_t len = field->width;
            // The field must lie wholly inside the record, or the copy would read past its end:
            // offset 90 and width 20 in a record of 100 bytes is skipped.
            if (off < 0 || len < 0 || off + len > table->RecordLength())
                continue;
            size_t n = static_cast<size_t>(len) < sizeof text - 1 ? static_cast<size_t>(len) : sizeof text - 1;
            for (size_t k = 0; k < n; ++k)
                text[k] = image[off + static_cast<int64_t>(k)];
            text[n] = '\0';
        }
        // A blank field has no value to compare, so MIN and MAX pass over it. SUM and AVG keep it,
        // and AVG counts it in its divisor.
        if (extreme && IsBlankString(text))
            continue;
        double v = ReadDecimalNumber(AllTrim(text));
        // The first value taken seeds best. Starting from 0 instead would make the MAX of -5 and
        // -2 come out as 0; this way it goes from -5 to -2.
        if (taken == 0)
            best = v;
        else if ((kind == Aggregate::Min && v < best) || (kind == Aggregate::Max && v > best))
            best = v;
        total += v;
        ++taken;
    }
    FreePostfixLink(&link);

    // With nothing taken there is no average or extreme, and this return also keeps AVG from
    // dividing by zero. Only SUM without FOR goes on, and reports 0.
    if (taken == 0 && (with_for || kind != Aggregate::Sum))
        return 0;
    double result = 0.0;
    const char *format = "Sum= %f";
    switch (kind) {
    case Aggregate::Sum: result = total; break;
    case Aggregate::Avg: result = total / static_cast<double>(taken); format = "Avg= %f"; break;
    case Aggregate::Min: result = best; format = "Min= %f"; break;
    case Aggregate::Max: result = best; format = "Max= %f"; break;
    }
    // For the values 2, 4 and 9, SUM stores 15 and reports "Sum= 15.000000", while AVG divides 15
    // by 3 and stores 5.
    StoreAggregate(s, kind, result);
    char message[128];
    std::snprintf(message, sizeof message, format, result);
    StoreMessageAlways(s, kTitleStore, message, kMsgInfo);
    return 1;
}

// The table may be null, as SET is allowed before any USE; only the INDEX option needs one and
// checks for it itself.
int SetCommand(VELQUOR_OBJECT *s, TABLEOBJECT *table)
{
    Next(s);
    if (!ExpectToken(s, SetOptionSet, nullptr, nullptr))
        return 0;
    switch (Cur(s)) {
    case INDEX: {
        // The second token is read only when the first was TO, so the message quotes the word that
        // was actually wrong.
        if (Next(s) != TO || Next(s) != STRING) {
            Invalid(s);
            return 0;
        }
        char name[kNameSize];
        CopyText(name, sizeof name, s->locals.TokenText);
        Next(s);
        if (!ExpectToken(s, kEndSet, nullptr, nullptr))
            return 0;
        if (table == nullptr)
            return 0;
        // The name is checked before it is used to open anything. A refused name and an index that
        // cannot be opened give the same message.
        INDEXOBJECT *index = IsSafeTableName(name) ? OpenIndex(table, name) : nullptr;
        if (index == nullptr) {
            Fail(s, "Can't find index: %s", name);
            return 0;
        }
        s->dot_index = index;
        return 1;
    }
    // DATE and TIME share one setting, so either word switches the same mode of the slot.
    case DATE:
    case TIME: {
        Next(s);
        bool english = QRV_StrICmp(s->locals.TokenText, "english") == 0;
        bool us = QRV_StrICmp(s->locals.TokenText, "us") == 0;
        if (Cur(s) != IDENTIFIER || (!english && !us)) {
            Invalid(s);
            return 0;
        }
        Next(s);
        if (!ExpectToken(s, kEndSet, nullptr, nullptr))
            return 0;
        if (english)
            SetDateModeEnglish(s->slot);
        else
            SetDateModeUS(s->slot);
        return 1;
    }
    case DRIVE: {
        if (Next(s) != TO) {
            Invalid(s);
            return 0;
        }
        Next(s);
        // The letter is saved before the colon is read, since that replaces the token text. Only
        // the first character of the word counts.
        char letter = s->locals.TokenText[0];
        if (Cur(s) != IDENTIFIER || !((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) {
            Invalid(s);
            return 0;
        }
        if (Next(s) != COLON) {
            StoreMessage(s, kTitleStore, "Missing ':' ");
            return 0;
        }
        Next(s);
        if (!ExpectToken(s, kEndSet, nullptr, nullptr))
            return 0;
        int lower = QRV_ToLower(static_cast<unsigned char>(letter));
        // Drives are numbered from 1: 'a' is 97 in ASCII, so 97 - 96 gives 1, and 'C', lowered to
        // 'c', gives 3.
        if (QRV_ChangeDrive(lower - 96) < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "Can't change drive to: %c", static_cast<char>(lower));
            StoreMessage(s, kTitleStore, text);
            return 0;
        }
        return 1;
    }
    default: {  // ERROR
        Next(s);
        // "on" is accepted both as the token ON and by its spelling, "off" by its spelling alone;
        // the comparison ignores case.
        bool on = Cur(s) == ON || QRV_StrICmp(s->locals.TokenText, "on") == 0;
        bool off = QRV_StrICmp(s->locals.TokenText, "off") == 0;
        if (!on && !off) {
            Invalid(s);
            return 0;
        }
        Next(s);
        if (!ExpectToken(s, kEndSet, nullptr, nullptr))
            return 0;
        if (on)
            StorageMessagesOn(s->slot);
        else
            StorageMessagesOff(s->slot);
        return 1;
    }
    }
}

// Lists the words that work without an open table. A new command counts as needing one unless it
// is added here, which lets its handler use the pointer unchecked.
bool NeedsTable(TOKENCODE t)
{
    switch (t) {
    case USE:
    case CLOSEALL:
    case SET:
        return false;
    default:
        return true;
    }
}

} // namespace

int DotCommandHook() { return 0; }

int DotCommandInterpreter(VELQUOR_OBJECT *session, const char *line)
{
    return ExecuteDotCommand(session, line);
}

int ExecuteDotCommand(VELQUOR_OBJECT *s, const char *line)
{
    if (s == nullptr || line == nullptr)
        return 0;
    // A table closed behind the interpreter's back (CLOSEALL from SQL, the
    // end of a statement) must not be used through a stale pointer.
    if (s->dot_table != nullptr && IsOpenTable(s->dot_table) == nullptr)
        ForgetTable(s);
    InitCharClass();
    SetTokenInput(s, line);
    TOKENCODE word = Next(s);
    // Unknown words are refused before the table is looked at, so they are reported even when none
    // is open. A new command must be added both here and in the second switch.
    switch (word) {
    case USE: case LIST: case INDEX: case COUNT: case SUM: case AVG: case MIN: case MAX:
    case CLOSE: case CLOSEALL: case DELETE: case UNDELETE: case INSERT: case REMOVE:
    case REPLACE: case SET: case TOP: case BOT: case GOTO: case SKIP: case RESET:
    case REINDEX: case ZAP: case PACK: case SORT:
        break;
    default:
        Invalid(s);
        return 0;
    }
    TABLEOBJECT *table = s->dot_table;
    // A known command without a table answers 0 without a message.
    if (NeedsTable(word) && table == nullptr)
        return 0;

    switch (word) {
    case USE: {
        if (Next(s) != STRING) {
            Invalid(s);
            return 0;
        }
        char name[kNameSize];
        CopyText(name, sizeof name, s->locals.TokenText);
        TABLEOBJECT *opened = IsSafeTableName(name) ? OpenTableFile(s, name) : nullptr;
        if (opened == nullptr) {
            Fail(s, "Can't use: %s", name);
            return 0;
        }
        // The index, list and results belong to the table used before. Naming the table that is
        // already in use keeps them.
        if (opened != table) {
            s->dot_index = nullptr;
            s->dot_list = nullptr;
            s->dot_sum = s->dot_average = s->dot_minimum = s->dot_maximum = 0.0;
        }
        s->dot_table = opened;
        return 1;
    }
    case LIST: {
        // The command function gets the whole line, not the tokens read so far, as INDEX and COUNT
        // do too. The session's list is replaced only on success.
        LISTINFO *list = ListCommand(table, line);
        if (list == nullptr)
            return 0;
        s->dot_list = list;
        return 1;
    }
    case INDEX: {
        INDEXOBJECT *index = IndexCommand(table, line);
        if (index == nullptr)
            return 0;
        s->dot_index = index;
        return 1;
    }
    case COUNT:
        s->dot_count = CountCommand(table, line);
        return 1;
    case SUM: return RunAggregate(s, table, Aggregate::Sum);
    case AVG: return RunAggregate(s, table, Aggregate::Avg);
    case MIN: return RunAggregate(s, table, Aggregate::Min);
    case MAX: return RunAggregate(s, table, Aggregate::Max);
    case CLOSE:
        CloseDf(table);
        ForgetTable(s);
        return 1;
    case CLOSEALL:
        ForgetTable(s);
        CloseAllTables(s);
        return 1;
    case DELETE:
        // Looking for TABLE has already moved to the first scope token, so DeleteOrRecall follows
        // directly, while UNDELETE has to step there itself.
        if (Next(s) == TABLE) {
            Next(s);
            if (!ExpectToken(s, kEndSet, nullptr, nullptr))
                return 0;
            // The session lets go of the table first; the local pointer still names it for the
            // removal.
            ForgetTable(s);
            CloseAndRemoveTable(table);
            return 1;
        }
        return DeleteOrRecall(s, table, false);
    case UNDELETE:
        Next(s);
        return DeleteOrRecall(s, table, true);
    case INSERT:
        Next(s);
        return Restructure(s, table, false);
    case REMOVE:
        Next(s);
        return Restructure(s, table, true);
    case REPLACE:
        Next(s);
        return Replace(s, table);
    case SET:
        return SetCommand(s, table);
    case TOP:
        table->TopEx();
        return 1;
    case BOT:
        table->BottomEx();
        return 1;
    case GOTO: {
        Next(s);
        int32_t n = 0;
        if (!ReadCount(s, &n, false))
            return 0;
        if (table->GoToEx(n) == nullptr) {
            // ReadCount leaves the number as the current token, so the message shows the record
            // that was asked for.
            Fail(s, "Can't go to: %s", s->locals.TokenText);
            return 0;
        }
        return 1;
    }
    case SKIP: {
        Next(s);
        int32_t n = 0;
        if (!ReadCount(s, &n, true))
            return 0;
        ReadRelativeRecord(table, n);
        return 1;
    }
    case RESET:
        if (s->dot_index == nullptr)
            return 0;
        RewindIndex(table, static_cast<INDEXOBJECT *>(s->dot_index));
        return 1;
    case REINDEX: {
        // The session takes whatever the rebuild answers. After a failure that is null, so a later
        // RESET finds no index and does not use a pointer to the old one.
        INDEXOBJECT *index = static_cast<INDEXOBJECT *>(s->dot_index);
        INDEXOBJECT *rebuilt = index != nullptr ? RebuildIndex(table, &index) : nullptr;
        s->dot_index = rebuilt;
        if (rebuilt == nullptr) {
            StoreMessage(s, kTitleStore, "Can't reindex ");
            return 0;
        }
        return 1;
    }
    case ZAP: return ZapTable(table);
    case PACK: return PackTable(table);
    case SORT: {
        if (Next(s) != BY) {
            Invalid(s);
            return 0;
        }
        // The rest of the line after BY: everything behind the current token.
        const char *rest = line + GetTokenColumn(s);
        // The sort key goes to SortTable as trimmed text, not as tokens. It is copied because line
        // is const, and cut to fit the buffer.
        char key[kMaxValueText];
        CopyText(key, sizeof key, rest);
        return SortTable(table, AllTrim(key));
    }
    default:
        return 0;
    }
}

// Answers COUNT with a message and, unlike the same word in ExecuteDotCommand, leaves the stored
// dot_count alone.
int ReportCount(VELQUOR_OBJECT *s, const char *line)
{
    if (s == nullptr || line == nullptr)
        return 0;
    if (s->dot_table != nullptr && IsOpenTable(s->dot_table) == nullptr)
        ForgetTable(s);
    InitCharClass();
    SetTokenInput(s, line);
    if (Next(s) != COUNT) {
        Invalid(s);
        return 0;
    }
    TABLEOBJECT *table = s->dot_table;
    int64_t n = 0;
    TOKENCODE what = Next(s);
    // DIV or INDEX selects the count of the list or of the index only when it ends the line.
    // Anything else goes to CountCommand, which is given the line itself, so the tokens used up
    // here do not matter.
    if ((what == DIV || what == INDEX) && Next(s) == ENDOFSTRING) {
        if (what == DIV) {
            // The list must be known to the session and still be held by the table, since the
            // count is taken through the table.
            if (table == nullptr || s->dot_list == nullptr || table->result_list == nullptr) {
                StoreMessageAlways(s, kTitleStore, "No list found");
                return 0;
            }
            n = GetListRecordCount(table);
        } else {
            if (table == nullptr || s->dot_index == nullptr) {
                StoreMessageAlways(s, kTitleStore, "No index found");
                return 0;
            }
            n = GetIndexRecordCount(table, static_cast<INDEXOBJECT *>(s->dot_index));
        }
    } else {
        if (table == nullptr)
            return 0;
        n = CountCommand(table, line);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%" PRId64 " records found.", n);
    StoreMessageAlways(s, kTitleStore, text, kMsgInfo);
    return 1;
}
