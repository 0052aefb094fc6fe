// ZAP TABLE name ;: empties a table in place and rebuilds its indexes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/rewrite_recovery.h"
#include "catalog/systable_rows.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "core/trim.h"
#include "exec/field_rules.h"
#include "exec/statement_handlers.h"
#include "security/access_table.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/lock_table.h"
#include "security/rights.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "store/open_table.h"
#include "store/table_lock.h"
#include "store/table_restructure.h"

namespace {

void Refuse(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

// Emptying a table destroys every row of it at once: only the table's owner,
// the manager of its group, administrators and superusers may. A system table
// (the users, rights, locks and catalogue of the database) only a superuser
// may empty: without it no one, administrators included, could log in again.
bool MayZap(VELQUOR_OBJECT *obj, const char *name, bool system_table)
{
    if (IsSuperUser(obj))
        return true;
    if (IsZapRevoked(obj))
        return false;
    if (system_table)
        return false;
    SysTableEntry entry;
    std::memset(&entry, 0, sizeof entry);
    if (GetSysTableEntry(obj, name, &entry) == 0 || IsSysTableEntryDropped(&entry))
        return false;
    char owner[sizeof entry.owner];
    char user[kNameSize];
    CopyText(owner, sizeof owner, entry.owner);
    CopyText(user, sizeof user, obj->user_name);
    if (QRV_StrICmp(TrimInPlace(owner), TrimInPlace(user)) == 0)
        return true;
    return IsTableOwnerOrManager(obj, &entry) != 0;
}

} // namespace

int ZapStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != ZAP) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    if (GetSqlToken(obj) != TABLE) {
        Refuse(obj, "Keyword 'TABLE' expected.");
        return 0;
    }
    TOKENCODE code = GetSqlToken(obj);
    // The name becomes part of a path: it must stay in its directory.
    if ((code != IDENTIFIER && code != STRING) || !IsSafeTableName(obj->locals.TokenText)) {
        Refuse(obj, "Table name expected.");
        return 0;
    }
    char name[kNameSize];
    if (std::strlen(obj->locals.TokenText) >= sizeof name - 7) {
        Refuse(obj, "Table name expected.");
        return 0;
    }
    CopyText(name, sizeof name, obj->locals.TokenText);
    // System tables lie in the database directory, user tables in its table
    // sub-directory.
    bool system_table = GetSystemTableCode(obj, name) != 0;
    char path[kNameSize + 8];
    std::snprintf(path, sizeof path, "%s%s", system_table ? "" : "table/", name);
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (!GoToDatabaseDir(obj))
        return 0;
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr) {
        char fault[512];
        if (TableOpenFaultText(ExtractFileName(path), fault, sizeof fault))
            ReportMessage(obj, nullptr, fault, kTitleSql, kMsgError);
        else
            ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' not found!!!", ExtractFileName(path));
        return 0;
    }
    if (!MayZap(obj, name, system_table)) {
        CloseDf(table);
        Refuse(obj, "Zap table permision denied");
        return 0;
    }
    // Emptying a table waits for the pending changes of other users to end,
    // or their ROLLBACK would write before-images over the records added
    // after it; while it runs, their changes wait. System tables keep no
    // journals.
    LockEntry *locks = nullptr;
    if (!system_table) {
        const char *refusal = nullptr;
        locks = AcquireAlterLock(obj, path, &refusal);
        if (locks == nullptr) {
            CloseDf(table);
            Refuse(obj, refusal);
            return 0;
        }
    }
    // Every index of the table is emptied with it: one left with the old
    // keys would refuse (or, rebuilt later, let through) the keys of the
    // records added next. They follow the table as after a PACK: under the
    // rewrite's marker, each built beside its name and renamed into place.
    // (Rebuilt in place, a process killed meanwhile left an empty index
    // file: a primary key then refused every value.) The table is held
    // alone from the emptying to the end of the rebuild.
    const bool alone = BeginTableRewrite(table, "ZapTable") != 0;
    int zapped = alone && RecoverTableRewrite(obj, path) && MarkTableRewrite(obj, path) ? ZapTable(table) : 0;
    if (alone && !FinishTableRewrite(obj, path))
        zapped = 0;
    if (alone)
        EndTableRewrite(table);
    CloseDf(table);
    if (locks != nullptr)
        ReleaseLockRows(obj, &locks);
    if (!zapped) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' could not be emptied.", name);
        return 0;
    }
    ReportMessage(obj, nullptr, "Zap command successful.", kTitleSql, kMsgInfo);
    return 1;
}
