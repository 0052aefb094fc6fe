// COMMIT: TRANSTBL cut back to its header, which ends the transaction, and
// then the session's journals emptied (or deleted).
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <vector>

#include "security/admission.h"
#include "security/database_home.h"
#include "store/open_table.h"

using namespace transactions_internal;

namespace {

// Deletes the journals of the session's transaction (the statement object's
// user's, in the current directory's database): *tables counts them. 1, 0
// after a message, -1 when nothing is pending.
int CommitSessionJournals(VELQUOR_OBJECT *obj, int32_t *tables)
{
    *tables = 0;
    const char *user = SessionUser(obj);
    UserJournalSection section(obj, user, false);
    std::vector<TransRow> rows;
    if (!ReadSessionTransRows(obj, user, &rows) || rows.empty())
        return -1;
    JournalGeneration after;
    if (!section.CountEnd(&after)) {
        Report(obj, "Table transaction buffer error !!");
        return 0;
    }
    // The commit is one step: TRANSTBL is cut back to its header before any
    // journal goes. A process killed after that leaves no list of journals,
    // and the recovery of its session writes none of them back (it removes
    // the session's directory with whatever is left in it); one killed
    // before leaves every journal listed, and the recovery takes the whole
    // transaction back.
    if (!CutTransTable(obj, user)) {
        Report(obj, "System transaction buffer error !!");
        return 0;
    }
    // The journals are emptied where the session keeps them open, for the
    // next transaction, or else deleted. One left with rows is listed
    // nowhere: the next change of its table makes it anew before it lists
    // the table again.
    for (const TransRow &row : rows) {
        char file[kNameSize];
        char path[kNameSize * 2];
        char key[sizeof(TransactionInfo::cache_key)];
        if (JournalFileName(row.table, file, sizeof file) &&
            SessionFilePath(obj, user, file, false, path, sizeof path)) {
            KeptSetKey(path, key, sizeof key);
            if (!EmptyKeptJournal(key, after))
                DeleteUserJournalFile(obj, user, file);
        }
        ++*tables;
    }
    return 1;
}

} // namespace

int CommitTransactions(VELQUOR_OBJECT *obj)
{
    int32_t tables = 0;
    return CommitTransactionsCounted(obj, &tables);
}

int CommitTransactionsCounted(VELQUOR_OBJECT *obj, int32_t *tables)
{
    *tables = 0;
    if (obj == nullptr)
        return 0;
    if (!GoToDatabaseDir(obj))
        return 0;
    int committed = CommitSessionJournals(obj, tables);
    if (committed == 0)
        return 0;
    // The statement locks held the user's changed records against other
    // writers until now; those left by a session that ended without its
    // COMMIT (a process that died) go too when nothing is pending: they
    // would hold off other writers.
    DeleteStatementLocksUnlessShared(obj);
    uint32_t vectors = 0;
    char why[256];
    if (!AiCommit(obj, &vectors, why, sizeof why)) {
        const char *failed = committed < 0 ? "AI transaction commit failed"
                                           : "Relational changes committed, but AI transaction recovery is required";
        if (why[0] != '\0')
            ReportFormatted(obj, kTitleSql, kMsgError, "%s (%s).", failed, why);
        else
            ReportFormatted(obj, kTitleSql, kMsgError, "%s.", failed);
        return 0;
    }
    if (committed < 0 && vectors > 0)
        ReportFormatted(obj, kTitleSql, kMsgInfo, "AI transaction committed (vectors: %u).", vectors);
    else if (committed < 0)
        ReportMessage(obj, nullptr, "Nothing to commit!!", kTitleSql, kMsgInfo);
    else
        ReportFormatted(obj, kTitleSql, kMsgInfo, "Changes in %d tables have been committed.", *tables);
    return 1;
}

int CommitStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj) || !GoToDatabaseDir(obj) || !ExpectWord(obj, "commit"))
        return 0;
    // The user's statement locks go with the journals, inside
    // CommitTransactions; a COMMIT that could not delete every journal keeps
    // them, since what is left may still be rolled back.
    return CommitTransactions(obj);
}
