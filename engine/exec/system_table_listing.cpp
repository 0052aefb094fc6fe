/*
 * Builds the result of a listing statement from a catalogue table. ListSystemTable walks the
 * source records by position, drops those that the filters or the per-kind rule reject, and copies
 * the others into a new dump table and the query's own column list. The kind passed to
 * NoteListingKind decides where that dump table lies, so it must be noted on the same thread
 * before the listing runs. Filters are name list nodes that carry a field and its value in one
 * buffer. Host callbacks are asked before the first row and at the rows, and can end the listing.
 */
#include "exec/system_table_listing.h"

#include <cstdio>
#include <cstring>

#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/result_table.h"
#include "security/database_home.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_transfer.h"
#include "store/table_object.h"

namespace {

// What becomes of one record: Skip passes over it and the listing goes on, while Stop ends the
// whole listing with failure, because the source lacks the column that its kind is listed by.
enum class RowRule { Show, Skip, Stop };

// The field's value trimmed on both sides, in buffer (kNameSize bytes); NULL
// when the record has no such field.
const char *TrimmedField(recordinfo *list, const char *name, char *buffer, size_t size)
{
    recordinfo *node = findfield(list, name);
    if (node == nullptr || node->value == nullptr)
        return nullptr;
    CopyText(buffer, size, node->value);
    return AllTrim(buffer);
}

bool FieldIsUser(recordinfo *list, const char *field, const char *user)
{
    char buffer[kNameSize * 2];
    // A record without the field matches nobody, so a missing owner or manager column hides a row
    // rather than showing it.
    const char *value = TrimmedField(list, field, buffer, sizeof buffer);
    return value != nullptr && QRV_StrICmp(value, user) == 0;
}

// The filters are joined by AND: the first one that differs, ignoring case, drops the record. A
// filter on a field the record does not have is passed over and drops nothing.
bool FilteredOut(recordinfo *list, NameListNode *filter)
{
    for (NameListNode *node = filter; node != nullptr; node = node->next) {
        char buffer[kNameSize * 2];
        const char *value = TrimmedField(list, node->name, buffer, sizeof buffer);
        if (value != nullptr && QRV_StrICmp(value, FilterValue(node)) != 0)
            return true;
    }
    return false;
}

// Decides by statement kind, and for groups and users also by the session's privilege letter,
// which counts in either case. It reads the source's current record, so GoToEx must have loaded
// that record first.
RowRule ApplyRule(VELQUOR_OBJECT *obj, TABLEOBJECT *source, int32_t command)
{
    recordinfo *list = source->records;
    char user[kNameSize];
    CopyText(user, sizeof user, obj->user_name);
    AllTrim(user);
    const char privilege = obj->privilege;
    char buffer[kNameSize * 2];
    switch (command) {
    case TABLE:
        return findfield(list, "tablename") != nullptr ? RowRule::Show : RowRule::Stop;
    case INDEX: {
        const char *index = TrimmedField(list, "indexname", buffer, sizeof buffer);
        if (index == nullptr)
            return RowRule::Stop;
        // A catalogue row whose index file cannot be found is not shown, and
        // kept: a listing changes nothing, and a file that is briefly out of
        // reach must not cost its catalogue row.
        char path[kNameSize * 2 + 8];
        // The name is checked before it goes into a path, and the file is looked for last. The
        // buffer holds the longest name: kNameSize * 2 - 1 characters, 6 for "index/" and the
        // terminator make kNameSize * 2 + 6, within its kNameSize * 2 + 8 bytes.
        return index[0] != '\0' && IsSafeTableName(index) &&
                       std::snprintf(path, sizeof path, "index/%s", index) < static_cast<int>(sizeof path) &&
                       FileExists(path)
                   ? RowRule::Show
                   : RowRule::Skip;
    }
    case GROUP:
        if (privilege == 'S' || privilege == 's')
            return RowRule::Show;
        // Privilege A sees the groups it owns or manages, M only those it manages, and every
        // letter other than S, A and M sees no group at all.
        if (privilege == 'A' || privilege == 'a')
            return FieldIsUser(list, "owner", user) || FieldIsUser(list, "groupmanager", user) ? RowRule::Show
                                                                                              : RowRule::Skip;
        if (privilege == 'M' || privilege == 'm')
            return FieldIsUser(list, "groupmanager", user) ? RowRule::Show : RowRule::Skip;
        return RowRule::Skip;
    case DATABASE: {
        const char *name = TrimmedField(list, "dbname", buffer, sizeof buffer);
        if (name == nullptr)
            return RowRule::Stop;
        // A second buffer is needed because name still points into the first one and is used again
        // below. A row with a host in "ip" is shown without looking for a local directory.
        char ip[kNameSize * 2];
        const char *host = TrimmedField(list, "ip", ip, sizeof ip);
        if (host != nullptr && !IsBlankString(host))
            return RowRule::Show;
        // Only a name that stays inside the database home is looked up; any
        // other row is shown as it stands.
        if (!IsSafeTableName(name))
            return RowRule::Show;
        // A database whose directory cannot be entered is not shown, and is
        // not forgotten either: the directory may be out of reach for a moment.
        return CheckDatabaseDir(obj, name) ? RowRule::Show : RowRule::Skip;
    }
    case USER:
        if (privilege == 'S' || privilege == 's')
            return RowRule::Show;
        if (privilege == 'M' || privilege == 'm' || privilege == 'A' || privilege == 'a')
            return FieldIsUser(list, "userid", user) || FieldIsUser(list, "mgrname", user) ? RowRule::Show
                                                                                           : RowRule::Skip;
        // Without one of the privileges above, a user sees just the row of their own userid.
        return FieldIsUser(list, "userid", user) ? RowRule::Show : RowRule::Skip;
    default:
        return RowRule::Show;
    }
}

// Kept per thread because the copy in the instance is shared: another thread's listing could
// change that one between noting the kind and making the path. It holds its value until the next
// NoteListingKind on this thread.
thread_local int32_t t_listing_kind = 0;

// The dump path of the result; the listings of the database home keep their
// dump below it, every other one below the user's directory.
bool MakeListingDumpPath(VELQUOR_OBJECT *obj, char *out, size_t size)
{
    UserSlot *inst = obj->slot;
    char name[kQueryPathSize];
    if (!GetTempTableName(obj, name))
        return false;
    int n = 0;
    if (t_listing_kind == DATABASE || t_listing_kind == SQLHOSTNAME) {
        const char *home = SessionDatabaseHome(obj);
        if (home == nullptr || !QRV_CreateDumpDir(inst)) {
            ReportMessage(obj, nullptr, "Can't create  dump dir", kTitleSql, kMsgError);
            return false;
        }
        // Absolute, so that the result can still be removed once the session
        // is back in its database directory.
        n = std::snprintf(out, size, "%s/dump/%s/%s", home, inst->server_dir_name, name);
    } else {
        const char *user = UserDirectoryName(obj);
        if (!QRV_CreateUserDumpDir(inst, user, 0)) {
            ReportMessage(obj, nullptr, "Can't create  dump dir", kTitleSql, kMsgError);
            return false;
        }
        n = std::snprintf(out, size, "user/%s/dump/%s/%s", user, inst->server_dir_name, name);
    }
    // snprintf returns the length it needed, so a result of size or more means the path was cut. A
    // cut path would name a different file and is refused.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        ReportMessage(obj, nullptr, "Can't create  dump dir", kTitleSql, kMsgError);
        return false;
    }
    return true;
}

} // namespace

// Sets the thread's kind even when obj is NULL; the instance's copy is set only when there is an
// instance.
void NoteListingKind(VELQUOR_OBJECT *obj, int32_t kind)
{
    t_listing_kind = kind;
    if (obj != nullptr && obj->slot != nullptr)
        obj->slot->ListKind = kind;
}

NameListNode *AddFilterToNameList(VELQUOR_OBJECT *obj, NameListNode **list, const char *field, const char *value)
{
    if (field == nullptr || value == nullptr)
        return nullptr;
    size_t field_length = std::strlen(field);
    size_t value_length = std::strlen(value);
    // Field and value share the node's name buffer, each with its terminator: "owner" and "bob"
    // need 5 + 1 + 3 + 1 = 10 bytes. A pair that does not fit is refused before a node is added,
    // so the list stays as it was.
    if (field_length + 1 + value_length + 1 > sizeof(NameListNode::name))
        return nullptr;
    NameListNode *node = AddToNameList(obj, list, field);
    if (node == nullptr)
        return nullptr;
    // The value starts right behind the field's terminator, at offset 6 for "owner". Code that
    // reads name as a plain string still sees the field alone.
    CopyText(node->name + field_length + 1, sizeof node->name - field_length - 1, value);
    return node;
}

// Valid only for nodes made by AddFilterToNameList; in a plain name node nothing has put a value
// behind the terminator.
const char *FilterValue(const NameListNode *node)
{
    return node->name + std::strlen(node->name) + 1;
}

int ListSystemTable(VELQUOR_OBJECT *obj, QUERYRESULT **slot, TABLEOBJECT *source, NameListNode *filter,
                    NameListNode *exclude, int32_t command)
{
    if (obj == nullptr || obj->slot == nullptr || slot == nullptr || IsEmptyResult(*slot) || source == nullptr ||
        source->records == nullptr)
        return 0;
    QUERYRESULT *query = *slot;
    UserSlot *inst = obj->slot;
    query->RowFunc = HostRowCallback(inst);
    if (!MakeListingDumpPath(obj, query->ResultPath, sizeof query->ResultPath))
        return 0;

    // Everything is selected first and the excluded fields are then taken out; the other order
    // would bring them back. Filters and rules read the source's records, so an excluded column
    // can still decide whether a row is shown.
    SelectAllRecordFields(source->records);
    for (NameListNode *node = exclude; node != nullptr; node = node->next)
        UnselectRecordField(source->records, node->name);
    TABLEOBJECT *dump = CreateTableFromSelectedRecordList(source->records, query->ResultPath);
    if (dump == nullptr) {
        ReportMessage(obj, nullptr, "Can't create  dump table.", kTitleSql, kMsgError);
        return 0;
    }
    // From here the query owns the dump table: freeing the query closes and
    // removes it on every way out.
    query->Result = dump;

    // The count is taken once, so records appended to the source during the walk are not visited.
    const int64_t count = GetRecordCount(source);
    query->RecList = CreateTableRecordList(dump);
    if (query->RecList == nullptr)
        return 0;
    int32_t column = 0;
    // Columns are numbered from 1 in list order. The list comes from the dump table, so excluded
    // fields leave no gap in the numbers.
    for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
        ++column;
        item->selection = column;
        item->output_column = column;
        item->output_width = item->width;
    }

    QueryItemCallback item_callback = HostItemCallback(inst);
    if (item_callback != nullptr && item_callback(obj) < 1) {
        ReportMessage(obj, nullptr, "SelectItem function return 0.", kTitleSql, kMsgError);
        CloseResultTable(query);
        return 0;
    }

    SetRowGeometry(query);
    // Rows are handed to the row store unless the instance is in server mode and neither cursor
    // mode nor a cursor query asks for them. Without it, rows still reach the callback and the
    // dump table.
    const bool keep_rows = StatementCursorMode(obj) || !inst->server_mode || query->IsCursorQuery;
    for (int64_t i = 1; i <= count; ++i) {
        if (source->GoToEx(i) == nullptr)
            continue;
        // The first byte of the record buffer is the record's state; without a buffer the record
        // counts as live. Deleted and removed records are listed only in debug mode, marked 'd' or
        // 'r' in RowState.
        const char state = source->record_buffer != nullptr ? source->record_buffer[0] : kRecordLive;
        const bool deleted = state == kRecordDeleted;
        const bool removed = state == kRecordRemoved;
        if ((deleted || removed) && !StatementDebugMode(obj))
            continue;
        query->RowState = deleted ? 'd' : removed ? 'r' : ' ';
        // Filters run before the rule, so a filtered record can neither stop the listing nor cost
        // a file or directory lookup.
        if (FilteredOut(source->records, filter))
            continue;
        RowRule rule = ApplyRule(obj, source, command);
        if (rule == RowRule::Skip)
            continue;
        if (rule == RowRule::Stop) {
            CloseResultTable(query);
            return 0;
        }
        // The order matters: the second copy reads what the first one has just put into the dump
        // table's record.
        if (!CopyRecordListStrict(source->records, dump->records) ||
            !CopyRecordListData(dump->records, query->RecList)) {
            ReportMessage(obj, nullptr, "Can't add ", kTitleSql, kMsgError);
            CloseResultTable(query);
            return 0;
        }

        ++query->RowCount;
        bool stored_in_table = false;
        if (keep_rows) {
            if (!AddResultRow(query)) {
                ReportMessage(obj, nullptr, "Can't add ", kTitleSql, kMsgError);
                CloseResultTable(query);
                return 0;
            }
            // Once memory ran short the row store writes the rows into the
            // dump table itself; a second append would list the row twice.
            stored_in_table = query->DumpMode != 0;
        }
        // The callback runs after the row has been counted and its values copied, so it finds the
        // current row in the query. A return below 1 fails the whole listing, and the rows already
        // gathered are not reported as a result.
        if (query->RowFunc != nullptr && !query->IsSubQuery && query->RowFunc(obj) < 1) {
            ReportMessage(obj, nullptr, "Retrieve function return 0.", kTitleSql, kMsgError);
            CloseResultTable(query);
            return 0;
        }
        if (!stored_in_table && !AddCurrentRecord(dump)) {
            ReportMessage(obj, nullptr, "Can't add ", kTitleSql, kMsgError);
            CloseResultTable(query);
            return 0;
        }
    }
    query->RowState = ' ';

    obj->RowsProcessed = query->RowCount;
    // The 32-bit count stops at its maximum instead of wrapping: 3000000000 rows give 2147483647,
    // which is also the number in the message below.
    obj->ResultRowCount = static_cast<int32_t>(query->RowCount > INT32_MAX ? INT32_MAX : query->RowCount);
    char text[64];
    std::snprintf(text, sizeof text, "%ld Records retrieved", static_cast<long>(obj->ResultRowCount));
    SetSqlError(obj, 0, text);
    return 1;
}
