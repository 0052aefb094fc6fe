/*
 * Carries out LOCK TABLE and UNLOCK TABLE, which keep table locks as rows of the `qvglock` table.
 * Both read the table clause first, opening the table briefly to refuse a missing one or a view,
 * and finish the syntax before they set the session's resource flag. With the flag set they check
 * the rights, enter a LockTableSection and read the table's locks into a list. LOCK then writes a
 * new row, while UNLOCK marks the list entries the session may release and deletes their rows. The
 * list must be freed and the flag cleared before either statement ends.
 */
#include "statements/access/lock_table_statements.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/system_tables.h"
#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/admission.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "security/row_access.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr const char *kNoTitle = "";
constexpr int32_t kLockRightsCode = 2;
constexpr int32_t kUnlockRightsCode = 3;

// Header offsets of the view byte: the plain and the extended table format.
constexpr int kPlainViewByte = 37;
constexpr int kExtendedViewByte = 140;

const char *const kLockWords[] = {"insertlock", "alterlock", "tablelock", "readlock", "updatelock", "deletelock"};

// The first header byte selects the format: with 'G' the view byte is at offset 140, with anything
// else at 37. A value of 1 there marks a view.
bool IsViewTable(const TABLEOBJECT *table)
{
    int at = table->header[0] == 'G' ? kExtendedViewByte : kPlainViewByte;
    return table->header[at] == 1;
}

// Case is ignored, so READLOCK and readlock are both accepted.
bool IsLockWord(const char *word)
{
    for (const char *w : kLockWords)
        if (QRV_StrICmp(word, w) == 0)
            return true;
    return false;
}

// A record number of FROM or TO: the NUMBER token's whole part, in the
// 32-bit range.
bool ReadRecordNumber(VELQUOR_OBJECT *obj, int32_t *out)
{
    if (GetSqlToken(obj) != NUMBER)
        return false;
    // strtoll reports overflow only through errno and never resets it, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(obj->locals.TokenText, &end, 10);
    // Parsing stops at the first character that is not a digit, so 12.7 gives 12. 2147483647 is
    // still accepted and 2147483648 is refused; out is left untouched on every refusal.
    if (errno != 0 || end == obj->locals.TokenText || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// The statement's first words up to the table, which is opened to refuse a
// missing table and a view. path receives "table/<name>" (or a system
// table's own name); name the name as typed.
bool ReadTableClause(VELQUOR_OBJECT *obj, TOKENCODE first, char *name, size_t name_size, char *path,
                     size_t path_size)
{
    // Sets the lexer back to the start of the statement text, so the first word is read again here
    // whatever was read before.
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != first) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return false;
    }
    if (GetSqlToken(obj) != TABLE) {
        ReportMessage(obj, nullptr, "Keyword 'TABLE'  expected", kTitleSql, kMsgError);
        return false;
    }
    TOKENCODE code = GetSqlToken(obj);
    if (code != IDENTIFIER && code != STRING) {
        ReportMessage(obj, nullptr, "Table name  expected", kTitleSql, kMsgError);
        return false;
    }
    CopyText(name, name_size, obj->locals.TokenText);
    // Measured on the token, not on the copy, which may already be cut. A token exactly as long as
    // the buffer fails too, since the terminator needs a byte.
    bool fits = std::strlen(obj->locals.TokenText) < name_size;
    if (GetSystemTableCode(obj, name) != 0) {
        fits = fits && std::strlen(name) < path_size;
        CopyText(path, path_size, name);
    } else {
        // The name becomes a file name under table/: nothing in it may lead
        // anywhere else, and a cut name would be another table.
        int n = std::snprintf(path, path_size, "table/%s", name);
        // snprintf returns the length the whole path needs, so a value of path_size or more means
        // it was cut. The name orders gives table/orders and n = 12.
        fits = fits && IsSafeTableName(name) && n > 0 && static_cast<size_t>(n) < path_size;
    }
    // A name that is too long or not allowed is never opened and gets the same report as a table
    // that does not exist.
    TABLEOBJECT *table = fits ? OpenTable(obj, path) : nullptr;
    if (table == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found!!!", name);
        return false;
    }
    // Read before CloseDf, because the header belongs to the table object being closed.
    bool view = IsViewTable(table);
    CloseDf(table);
    if (view) {
        ReportMessage(obj, nullptr, "Lock/Unlock not allowed on a view!!", kTitleSql, kMsgError);
        return false;
    }
    return true;
}

// The checks both statements run once the syntax is read: the systable row,
// the access classes and the locktable right. false after its report (or
// silently for the access classes); the resource flag is cleared then.
bool CheckLockRights(VELQUOR_OBJECT *obj, const char *path, int32_t code)
{
    // The caller must have set the resource flag. On true it is still set, and clearing it is then
    // the caller's duty.
    SysTableEntry entry;
    if (GetSysTableEntry(obj, path, &entry) == 0) {
        UnlockResources(obj);
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has no entry in systable", path);
        return false;
    }
    if (IsSysTableEntryDropped(&entry)) {
        UnlockResources(obj);
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has been dropped from the database.", path);
        return false;
    }
    if (!CheckTableRights(obj, code, &entry)) {
        UnlockResources(obj);
        return false;
    }
    // The superuser passes without the lookup. The path must keep the form table/name, or the bare
    // name for a system table, because REVOKE LOCK hands over its object in that same form.
    if (!IsSuperUser(obj) && IsLockTableRevoked(obj, path)) {
        UnlockResources(obj);
        ReportMessage(obj, nullptr, "Lock permission denied", kTitleSql, kMsgError);
        return false;
    }
    return true;
}

// Is the `qvglock` row at the current record still the live row of the
// entry's table? Guards against releasing a row that changed hands.
bool RowStillBelongs(recordinfo *row, const LockEntry *e)
{
    if (!IsLiveRow(row))
        return false;
    char name[kLockNameSize];
    // A tablename that cannot be read counts as no match, so the row is left alone.
    return CopyTrimmedField(row, "tablename", name, sizeof name) && QRV_StrICmp(name, e->table_name) == 0;
}

} // namespace

int CheckTableLockNeeded(VELQUOR_OBJECT *obj, const LockEntry *list, const char *word, int32_t from)
{
    (void)obj;
    (void)list;
    (void)word;
    (void)from;
    return 1;
}

// Only sets marks in memory; ReleaseMarkedLocks does the writing. For session m1 and the entries
// (user u1, manager m1) and (user u2, manager m2) only the first is marked, whereas a superuser
// marks both.
int MarkLocksToRelease(VELQUOR_OBJECT *obj, LockEntry *list)
{
    const bool superuser = IsSuperUser(obj) != 0;
    for (LockEntry *e = list; e != nullptr; e = e->next) {
        if (superuser || QRV_StrCmp(e->user_name, obj->user_name) == 0 ||
            QRV_StrCmp(e->manager_name, obj->user_name) == 0)
            e->release = 1;
    }
    return 1;
}

int ReleaseMarkedLocks(VELQUOR_OBJECT *obj, LockEntry *list)
{
    LockResources(obj);
    LockTableSection section(obj);
    // The table is opened only inside a held section, so a null table stands for either failure.
    TABLEOBJECT *table = section.held() ? OpenTable(obj, "qvglock") : nullptr;
    if (table == nullptr) {
        UnlockResources(obj);
        return 0;
    }
    for (LockEntry *e = list; e != nullptr; e = e->next) {
        if (!e->release)
            continue;
        // Makes e->row the current record. SaveRecord and DeleteRecord below are given no row
        // number, so the read and the check must come directly before them.
        recordinfo *row = ReadAnyRow(table, e->row);
        if (!RowStillBelongs(row, e))
            continue;
        // The N is saved before the row is deleted, so the stored record itself also says that the
        // lock is no longer active.
        SetRecordField(table->records, "active", "N");
        SaveRecord(table, table->records);
        DeleteRecord(table);
    }
    // Closed while the section and the resource flag are still in force, so the work on the file
    // ends before either is given up.
    CloseDf(table);
    UnlockResources(obj);
    return 1;
}

int LockTableStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    char name[kNameSize];
    char path[kNameSize];
    if (!ReadTableClause(obj, LOCK, name, sizeof name, path, sizeof path))
        return 0;

    GetPlainToken(obj);
    if (!IsLockWord(obj->locals.TokenText)) {
        ReportMessage(obj, nullptr,
                      "Missing lock type (INSERTLOCK/READLOCK/ALTERLOCK/TABLELOCK/UPDATELOCK/DELETELOCK)", kTitleSql,
                      kMsgError);
        return 0;
    }
    // The longest lock word has 10 characters, so an accepted word is never cut here.
    char word[33];
    CopyText(word, sizeof word, obj->locals.TokenText);

    // Both stay 0 when the statement has no FROM clause, and WriteLockRow receives them like that.
    int32_t from = 0;
    int32_t to = 0;
    // Without FROM, the token read here is the one tested as the end of the statement below; with
    // FROM, the read after the second number supplies it.
    if (GetSqlToken(obj) == FROM) {
        if (!ReadRecordNumber(obj, &from)) {
            ReportMessage(obj, nullptr, "From record number expected", kTitleSql, kMsgError);
            return 0;
        }
        if (GetSqlToken(obj) != TO) {
            ReportMessage(obj, nullptr, "Keyword 'TO' expected", kTitleSql, kMsgError);
            return 0;
        }
        if (!ReadRecordNumber(obj, &to)) {
            ReportMessage(obj, nullptr, "To record number expected", kTitleSql, kMsgError);
            return 0;
        }
        GetSqlToken(obj);
    }
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;

    // Set only after the syntax is complete, so the returns above have nothing to clear. A refusal
    // by CheckLockRights has already cleared it.
    LockResources(obj);
    if (!CheckLockRights(obj, path, kLockRightsCode))
        return 0;

    // Reading the list and writing the row form one step for other sessions.
    LockTableSection section(obj);
    LockEntry *list = nullptr;
    // If the section is not held the list is not read at all; both failures give the same message.
    if (!section.held() || !ReadTableLocks(obj, path, &list)) {
        UnlockResources(obj);
        ReportMessage(obj, nullptr, "Canot get resource lock info", kTitleSql, kMsgError);
        return 0;
    }
    CheckTableLockNeeded(obj, list, word, from);
    // The result is kept so that the list is freed and the flag cleared before success or failure
    // is reported. WriteLockRow gets the list's address, so the pointer is freed only afterwards.
    bool written = WriteLockRow(obj, &list, path, from, to, word, "n") != 0;
    FreeLockList(&list);
    UnlockResources(obj);
    if (!written) {
        ReportMessage(obj, nullptr, "Locking failed", kTitleSql, kMsgError);
        return 0;
    }
    ReportMessage(obj, nullptr, "Table lock successful.", kNoTitle, kMsgInfo);
    return 1;
}

int UnlockTableStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    char name[kNameSize];
    char path[kNameSize];
    if (!ReadTableClause(obj, UNLOCK, name, sizeof name, path, sizeof path))
        return 0;
    GetSqlToken(obj);
    // UNLOCK takes no lock word and no record range; it works on the table's whole list of locks.
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;

    LockResources(obj);
    if (!CheckLockRights(obj, path, kUnlockRightsCode))
        return 0;

    // ReleaseMarkedLocks declares its own section for the same session while this one is alive, so
    // the two are nested.
    LockTableSection section(obj);
    LockEntry *list = nullptr;
    if (!section.held() || !ReadTableLocks(obj, path, &list)) {
        UnlockResources(obj);
        ReportMessage(obj, nullptr, "Canot get resource lock info", kTitleSql, kMsgError);
        return 0;
    }
    // Marking must come first, because ReleaseMarkedLocks skips entries without the mark. It also
    // reads row numbers and table names from the list, which is therefore freed last.
    MarkLocksToRelease(obj, list);
    ReleaseMarkedLocks(obj, list);
    FreeLockList(&list);
    UnlockResources(obj);
    ReportMessage(obj, nullptr, "Table unlock successful.", kNoTitle, kMsgInfo);
    return 1;
}
