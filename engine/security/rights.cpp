/*
 * Decides what the session's user may do, from two sources. Rows in the user's rights table
 * withdraw rights: LoadRights reads or reuses them, and ScanRights hands those of one operation
 * word to a test, answering 1 at the first hit. The flags of a systable entry work the other way
 * and admit others to a table, once superuser, administrator, owner and group manager have been
 * let through. So the Revoked and Closed checks give 1 for a refusal, while the May, Can and Check
 * functions give 1 for permission.
 */
#include "security/rights.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/file_stamp.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/access_table.h"
#include "security/group_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/lock_table.h"
#include "security/row_access.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

// The table-rights code whose flags (alldrop, groupdrop) admit others to
// remove an object.
constexpr int32_t kDropRightsCode = 9;

// What a check answers when the rights table cannot be read: a superuser
// keeps every right, everybody else loses them.
int Unreadable(VELQUOR_OBJECT *obj)
{
    return IsSuperUser(obj) ? 0 : 1;
}

// Record numbers, both ends included; a statement naming one record has first equal to last.
struct Range {
    int64_t first;
    int64_t last;
};

Range StatementRange(const RowIdRange *range)
{
    // Without a clause the range is 0 to 0: a row for records 10 to 20 does not hold it, a row
    // with a blank from does.
    if (range == nullptr)
        return {0, 0};
    // One node names a single record, a second node the last one: 5 followed by 9 gives 5 to 9, 5
    // alone gives 5 to 5.
    int64_t first = range->record;
    int64_t last = range->next != nullptr ? range->next->record : first;
    return {first, last};
}

bool Within(int64_t n, int64_t from, int64_t to)
{
    return from <= n && n <= to;
}

// A rights row whose from/to range holds the first or the last record of the
// statement's range; a blank from stands for the whole table.
bool RowRangeHits(const RightsRow &row, const Range &r)
{
    if (row.from_blank)
        return true;
    // For a clause of 5 to 20, a row of 10 to 30 hits because 20 lies in it.
    return Within(r.first, row.from, row.to) || Within(r.last, row.from, row.to);
}

// user/<directory>/<user>.rht under the session's database directory.
bool RightsTablePathIn(VELQUOR_OBJECT *obj, const char *directory, const char *user, char *path, size_t size)
{
    // The path is relative, so the session has to be in its database directory before the table is
    // opened.
    if (!GoToDatabaseDir(obj))
        return false;
    // Both names become parts of a file path; one that fails the test yields no path, and so no
    // table.
    if (!IsSafeTableName(directory) || !IsSafeTableName(user))
        return false;
    // Asked at every statement: put together without the formatter.
    const size_t directory_length = std::strlen(directory);
    const size_t user_length = std::strlen(user);
    // Counts "user/", the slash and ".rht"; the >= leaves a byte for the NUL. For user amy in
    // directory amy that is 5 + 3 + 1 + 3 + 4 = 16 characters, so size must be at least 17.
    if (5 + directory_length + 1 + user_length + 4 >= size)
        return false;
    char *at = path;
    std::memcpy(at, "user/", 5);
    at += 5;
    std::memcpy(at, directory, directory_length);
    at += directory_length;
    *at++ = '/';
    std::memcpy(at, user, user_length);
    at += user_length;
    // Five bytes: the extension and the NUL that ends the path.
    std::memcpy(at, ".rht", 5);
    return true;
}

bool RightsTablePath(VELQUOR_OBJECT *obj, const char *user, char *path, size_t size)
{
    // The directory follows the session's privilege, not the named user.
    return RightsTablePathIn(obj, IsSuperUser(obj) ? "system" : user, user, path, size);
}

// The live rows of an open rights table; false when one cannot be read.
bool ReadRightsRows(TABLEOBJECT *table, std::vector<RightsRow> *rows)
{
    // Records are numbered from 1. After a false, rows may hold those read so far, so callers must
    // not judge by them.
    int64_t count = table->RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
        recordinfo *row = ReadAnyRow(table, n);
        if (row == nullptr)
            return false;
        if (!IsLiveRow(row))
            continue;
        char text[kNameSize];
        RightsRow out;
        // Without its word a row cannot be matched, so the whole read fails; skipping the row
        // would give back the right it may withdraw.
        if (!CopyTrimmedField(row, "revoked", text, sizeof text))
            return false;
        out.revoked = text;
        CopyTrimmedField(row, "tablename", text, sizeof text);
        out.tablename = text;
        CopyTrimmedField(row, "fieldname", text, sizeof text);
        out.fieldname = text;
        // The blank is kept apart from the number because a blank from means the whole table, not
        // a record.
        out.from = ReadNumberField(row, "from", &out.from_blank);
        out.to = ReadNumberField(row, "to", nullptr);
        rows->push_back(std::move(out));
    }
    return true;
}

// Rights tables read before: a kept copy serves only while the file's stamp
// is unchanged, so a grant or revoke by any session or process is seen by the
// next check.
KeptFileReads<std::vector<RightsRow>> g_kept_rights(64);
// Exists for its initialiser, which runs after g_kept_rights is built: objects of one source file
// are initialised in the order of their definitions.
const bool g_kept_rights_guarded = g_kept_rights.GuardAcrossFork();

// The session user's live rights rows; false when the table cannot be read.
bool LoadRights(VELQUOR_OBJECT *obj, std::vector<RightsRow> *rows)
{
    char path[kNameSize * 3];
    if (!RightsTablePath(obj, obj->user_name, path, sizeof path))
        return false;
    // The reader runs when no kept copy can serve. It closes the table before answering, whether
    // or not the rows could be read.
    return g_kept_rights.Get(path, "", rows, [&](std::vector<RightsRow> *out) {
        TABLEOBJECT *table = OpenTable(obj, path);
        if (table == nullptr)
            return false;
        bool read = ReadRightsRows(table, out);
        CloseDf(table);
        return read;
    });
}

// Walks the live rows of the operation word in the session user's rights
// table; 1 as soon as decides() accepts a row.
template <class Decides>
int ScanRights(VELQUOR_OBJECT *obj, const char *word, Decides decides)
{
    std::vector<RightsRow> rows;
    if (!LoadRights(obj, &rows))
        return Unreadable(obj);
    for (const RightsRow &row : rows) {
        // The word is compared without regard to case; rows of other operations do not reach
        // decides().
        if (QRV_StrICmp(row.revoked.c_str(), word) != 0)
            continue;
        if (decides(row))
            return 1;
    }
    return 0;
}

// For operations judged without an object: the first row of the word settles it, whatever table it
// names.
int AnyRow(VELQUOR_OBJECT *obj, const char *word)
{
    return ScanRights(obj, word, [](const RightsRow &) { return true; });
}

// A row with an empty table name covers every object; otherwise the trimmed name has to match the
// stored one.
int ObjectRow(VELQUOR_OBJECT *obj, const char *word, const char *name)
{
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, name);
    TrimInPlace(wanted);
    return ScanRights(obj, word, [&](const RightsRow &row) {
        return row.tablename.empty() || SameStoredRightsName(row.tablename.c_str(), wanted, kRightsTableNameWidth);
    });
}

// Collects all rows of the word instead of stopping at the first, so a caller can test record
// after record without reading the table again.
WithheldRecords RangesOfRows(VELQUOR_OBJECT *obj, const char *word, const char *path)
{
    WithheldRecords withheld;
    std::vector<RightsRow> rows;
    if (!LoadRights(obj, &rows)) {
        withheld.all = Unreadable(obj) != 0;
        return withheld;
    }
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, BareTableName(path));
    TrimInPlace(wanted);
    for (const RightsRow &row : rows) {
        if (QRV_StrICmp(row.revoked.c_str(), word) != 0)
            continue;
        if (!row.tablename.empty() && !SameStoredRightsName(row.tablename.c_str(), wanted, kRightsTableNameWidth))
            continue;
        // An empty table name or a blank from withholds the whole table. Otherwise the ends are
        // put in order, as Contains needs the lower one first: a row from 20 to 10 is kept as 10
        // to 20.
        if (row.tablename.empty() || row.from_blank)
            withheld.all = true;
        else
            withheld.ranges.emplace_back(std::min(row.from, row.to), std::max(row.from, row.to));
    }
    return withheld;
}

bool IsAdminLetter(char c)
{
    return c == 'a' || c == 'A';
}

bool IsSuperLetter(char c)
{
    return c == 's' || c == 'S';
}

bool IsManagerLetter(char c)
{
    return c == 'm' || c == 'M';
}

// Yes is a single y in either case, blanks around it aside; an empty flag means no.
bool FlagIsYes(const char *flag)
{
    char text[8];
    CopyText(text, sizeof text, flag);
    return QRV_StrICmp(TrimInPlace(text), "y") == 0;
}

// The table's owner: she keeps her tables whatever group she is in now, as
// the row's group is inherited from systable's first row, not chosen by her,
// and a LOGIN leaves the session's group empty.
bool IsTableOwner(VELQUOR_OBJECT *obj, const SysTableEntry *entry)
{
    // The first test keeps a session without a user name from owning entries whose owner is empty.
    return obj->user_name[0] != '\0' && SameTrimmedName(entry->owner, obj->user_name);
}

// Steps shared by CheckTableRights and IsTableOwnerOrManager: privileged
// sessions, the manager of the table's group, the owner.
bool IsPrivilegedForTable(VELQUOR_OBJECT *obj, const SysTableEntry *entry)
{
    if (IsSuperUser(obj) || IsAdminLetter(obj->privilege))
        return true;
    if (IsTableOwner(obj, entry))
        return true;
    char group[kNameSize];
    CopyText(group, sizeof group, entry->group);
    char manager[kNameSize] = "";
    // This lookup comes after the tests that need none. When it answers 0 the name is emptied, so
    // nothing left in the buffer is compared.
    if (GetGroupManager(obj, TrimInPlace(group), manager) == 0)
        manager[0] = '\0';
    return SameTrimmedName(manager, obj->user_name);
}

} // namespace

// Gives other files the walk of ScanRights, with the test passed as a std::function because the
// template is visible in this file alone.
int ScanRightsRows(VELQUOR_OBJECT *obj, const char *word, const std::function<bool(const RightsRow &)> &decides)
{
    return ScanRights(obj, word, decides);
}

bool RightsRowHoldsRange(const RightsRow &row, const RowIdRange *range)
{
    return RowRangeHits(row, StatementRange(range));
}

// Opens the table itself, past the kept copies, and the caller has to close it. NULL when no path
// can be built or the table does not open.
TABLEOBJECT *GetUserRightsTable(VELQUOR_OBJECT *obj, const char *user)
{
    char path[kNameSize * 3];
    if (!RightsTablePath(obj, user, path, sizeof path))
        return nullptr;
    return OpenTable(obj, path);
}

int IsCreateTableRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "createtable"); }
int IsCreateViewRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "createview"); }
int IsCreateIndexRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "createindex"); }
int IsReindexRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "reindex"); }
int IsIncludeRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "include"); }
int IsPackRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "pack"); }

// From here on the name matters. These checks pass it as the caller wrote it, so a row has to hold
// it in the same form, with or without a directory.
int IsDropTableRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "droptable", path); }
int IsDropViewRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "dropview", path); }
int IsDropIndexRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "dropindex", path); }
int IsDeleteViewRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "deleteview", path); }
int IsDeleteIndexRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "deleteindex", path); }
// Tables and views share this word, so one recover row withdraws both statements for the object it
// names.
int IsRecoverTableRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "recover", path); }
int IsRecoverViewRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "recover", path); }
int IsInsertRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "insert", path); }
int IsLockTableRevoked(VELQUOR_OBJECT *obj, const char *path) { return ObjectRow(obj, "locktable", path); }

int IsAlterTableRevoked(VELQUOR_OBJECT *obj, const char *name)
{
    // REVOKE ALTER keeps the name as written; a row in the path form names
    // the same table.
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, BareTableName(name));
    TrimInPlace(wanted);
    return ScanRights(obj, "altertable", [&](const RightsRow &row) {
        if (row.tablename.empty() || SameStoredRightsName(row.tablename.c_str(), wanted, kRightsTableNameWidth))
            return true;
        // With orders in wanted, the rows orders and table/orders both withdraw the statement.
        const std::string path = std::string("table/") + wanted;
        return SameStoredRightsName(row.tablename.c_str(), path.c_str(), kRightsTableNameWidth);
    });
}

int IsDeleteTableRevoked(VELQUOR_OBJECT *obj, const char *path)
{
    // REVOKE DELETE TABLE keeps the table path; REVOKE ALL also writes the
    // file name part under its own word. Either withdraws the statement.
    return ObjectRow(obj, "deletetablefromdisk", BareTableName(path)) || ObjectRow(obj, "deletetable", path) ? 1 : 0;
}

int IsChangeRevoked(VELQUOR_OBJECT *obj) { return AnyRow(obj, "change"); }

int MayCreateTable(VELQUOR_OBJECT *obj)
{
    // A superuser passes before the rights table is read. The refusal is reported here, so a
    // caller has no message of its own to send.
    if (IsSuperUser(obj) || !IsCreateTableRevoked(obj))
        return 1;
    ReportMessage(obj, nullptr, "Create table permision denied", kTitleSql, kMsgError);
    return 0;
}

// Takes the user and privilege as arguments, not from the session. Each failure on the way, no
// path, no table or an unreadable row, answers 1, so a user without a rights table cannot log in;
// for a superuser the table is not looked at.
int IsLoginRevoked(VELQUOR_OBJECT *obj, const char *user, char privilege)
{
    if (IsSuperLetter(privilege))
        return 0;
    // Read once per login, and not kept: the kept copies serve the checks of
    // the session's statements.
    char path[kNameSize * 3];
    if (!RightsTablePathIn(obj, user, user, path, sizeof path))
        return 1;
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr)
        return 1;
    std::vector<RightsRow> rows;
    bool read = ReadRightsRows(table, &rows);
    CloseDf(table);
    if (!read)
        return 1;
    return std::any_of(rows.begin(), rows.end(),
                       [](const RightsRow &row) { return QRV_StrICmp(row.revoked.c_str(), "login") == 0; })
               ? 1
               : 0;
}

int IsDeleteFromRevoked(VELQUOR_OBJECT *obj, const char *path, const RowIdRange *range)
{
    return DeleteWithheldRecords(obj, path).MeetsClause(range) ? 1 : 0;
}

int IsUndeleteFromRevoked(VELQUOR_OBJECT *obj, const char *path, const RowIdRange *range)
{
    return UndeleteWithheldRecords(obj, path).MeetsClause(range) ? 1 : 0;
}

// The all flag outranks the ranges, which may be empty or overlap. Both ends of a range are
// withheld: with 10 to 20 kept, 20 is withheld and 21 is not.
bool WithheldRecords::Contains(int64_t n) const
{
    if (all)
        return true;
    for (const auto &[first, last] : ranges)
        if (Within(n, first, last))
            return true;
    return false;
}

bool WithheldRecords::MeetsClause(const RowIdRange *range) const
{
    const Range r = StatementRange(range);
    return Contains(r.first) || Contains(r.last);
}

WithheldRecords DeleteWithheldRecords(VELQUOR_OBJECT *obj, const char *path)
{
    return RangesOfRows(obj, "deletefrom", path);
}

WithheldRecords UndeleteWithheldRecords(VELQUOR_OBJECT *obj, const char *path)
{
    return RangesOfRows(obj, "undeletefrom", path);
}

// A read is withdrawn by a row with no table name, by a row of the table whose field is "all", or
// by one naming the field. The path is compared as given, not cut to its file name.
int IsFieldReadRevoked(VELQUOR_OBJECT *obj, const char *path, const char *field)
{
    return ScanRights(obj, "select", [&](const RightsRow &row) {
        if (row.tablename.empty())
            return true;
        return SameStoredRightsName(row.tablename.c_str(), path, kRightsTableNameWidth) &&
               (QRV_StrICmp(row.fieldname.c_str(), "all") == 0 ||
                SameStoredRightsName(row.fieldname.c_str(), field, kRightsFieldNameWidth));
    });
}

// Differs from the read check in its word and in one rule: a row of the table with a blank from
// withdraws the write of each field, whatever its fieldname holds.
int IsFieldWriteRevoked(VELQUOR_OBJECT *obj, const char *path, const char *field)
{
    return ScanRights(obj, "updatetable", [&](const RightsRow &row) {
        if (row.tablename.empty())
            return true;
        return SameStoredRightsName(row.tablename.c_str(), path, kRightsTableNameWidth) &&
               (row.from_blank || QRV_StrICmp(row.fieldname.c_str(), "all") == 0 ||
                SameStoredRightsName(row.fieldname.c_str(), field, kRightsFieldNameWidth));
    });
}

// Picks a pair of flags by the code, one for all users and one for the table's group; code 17
// reads allalter and groupalter. A code without a pair, such as 11, is refused.
int CheckTableRights(VELQUOR_OBJECT *obj, int32_t code, const SysTableEntry *entry)
{
    // Comes before the switch, so a privileged session is admitted under any code, listed or not.
    if (IsPrivilegedForTable(obj, entry))
        return 1;
    const char *all_flag = nullptr;
    const char *group_flag = nullptr;
    switch (code) {
    case 0: case 4:
        all_flag = entry->allread; group_flag = entry->groupread; break;
    case 5: case 6:
        all_flag = entry->allrevoke; group_flag = entry->grouprevoke; break;
    case 7: case 8:
        all_flag = entry->alllock; group_flag = entry->grouplock; break;
    case 9: case 10: case 12: case 14:
        all_flag = entry->alldrop; group_flag = entry->groupdrop; break;
    case 15: case 16: case 18: case 19:
        all_flag = entry->allwrite; group_flag = entry->groupwrite; break;
    case 17:
        all_flag = entry->allalter; group_flag = entry->groupalter; break;
    default:
        return 0;
    }
    if (FlagIsYes(all_flag))
        return 1;
    // The group flag counts only for a session whose current group is the table's own.
    if (FlagIsYes(group_flag) && SameTrimmedName(entry->group, obj->group_name))
        return 1;
    return 0;
}

int IsTableReadClosed(VELQUOR_OBJECT *obj, const char *path)
{
    SysTableEntry entry;
    // A table without a systable row, or with a dropped one, has no flags to close it, so it stays
    // open. Below, the answer of CheckTableRights is turned round: permission becomes 0.
    if (GetSysTableEntry(obj, path, &entry) < 1 || IsSysTableEntryDropped(&entry))
        return 0;
    return CheckTableRights(obj, kSelectRightsCode, &entry) ? 0 : 1;
}

int IsTableOwnerOrManager(VELQUOR_OBJECT *obj, const SysTableEntry *entry)
{
    return IsPrivilegedForTable(obj, entry) ? 1 : 0;
}

int MayRemoveObject(VELQUOR_OBJECT *obj, const SysTableEntry *entry)
{
    // Repeats a test of IsPrivilegedForTable because entry may be NULL, which that function would
    // dereference. Without an entry, only superusers and administrators may remove the object.
    if (IsSuperUser(obj) || IsAdminLetter(obj->privilege))
        return 1;
    if (entry == nullptr)
        return 0;
    return CheckTableRights(obj, kDropRightsCode, entry);
}

// Weighs the session's privilege letter against the target's. An unknown target and a superuser
// are refused to everyone; superusers and administrators may manage all others, a manager only
// those who are neither administrator nor manager.
int CanManageUser(VELQUOR_OBJECT *obj, const char *target)
{
    char own = obj->privilege;
    if (!IsAdminLetter(own) && !IsManagerLetter(own) && !IsSuperLetter(own))
        return 0;
    char letter = 0;
    char password[kPasswordSize];
    char manager[kNameSize];
    char group[kNameSize];
    int64_t row = FindUserAccess(obj, target, &letter, password, manager, group, nullptr);
    // The password is not needed here, so its buffer is wiped before any of the returns below can
    // leave it on the stack.
    WipeSecret(password, sizeof password);
    if (row == 0)
        return 0;
    if (IsSuperLetter(letter))
        return 0;
    if (IsSuperLetter(own) || IsAdminLetter(own))
        return 1;
    // Only a manager's session gets this far. Her own row carries the manager letter, so she
    // cannot manage herself either.
    return IsAdminLetter(letter) || IsManagerLetter(letter) ? 0 : 1;
}

// Object names compare without regard to case, and a path's separator may
// have been written either way ("table\orders", "table/orders").
bool SameRightsObject(const char *a, const char *b)
{
    // Both texts advance together and a shorter one ends in a mismatch at its NUL, so neither is
    // read past its end.
    for (;; ++a, ++b) {
        char x = *a == '\\' ? '/' : static_cast<char>(QRV_ToLower(static_cast<unsigned char>(*a)));
        char y = *b == '\\' ? '/' : static_cast<char>(QRV_ToLower(static_cast<unsigned char>(*b)));
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

// Cuts the name to the stored column's width, or a longer name would not match its own row. The
// stored side is compared as it is, so it must come already trimmed, as ReadRightsRows delivers
// it. A NULL on either side matches nothing.
bool SameStoredRightsName(const char *stored, const char *name, size_t width)
{
    if (stored == nullptr || name == nullptr)
        return false;
    char cut[kNameSize];
    CopyText(cut, sizeof cut, name);
    TrimInPlace(cut);
    // With a width as large as the buffer or larger, this write would fall outside it.
    if (width < sizeof cut)
        cut[width] = '\0';
    // The cut can end on a blank: "abc def" at width 4 is "abc ", which has to become "abc".
    TrimInPlace(cut);
    return SameRightsObject(stored, cut);
}

int IsNameInList(NameListNode *list, const char *name)
{
    char text[kNameSize];
    CopyText(text, sizeof text, name);
    return FindInNameList(list, text) != nullptr ? 1 : 0;
}

