// The end of a session, which settles its pending changes, and the recovery
// of sessions whose process is gone, whose journals are rolled back before
// any statement goes on.
#include "exec/transactions.h"
#include "exec/transactions_internal.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/engine_log.h"
#include "core/platform/dir_tree.h"
#include "core/platform/live_marker.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/journal_sessions.h"
#include "security/database_home.h"
#include "security/lock_table.h"
#include "store/open_table.h"

using namespace transactions_internal;

// ---------------------------------------------------------------------------
// The end of a session, and of a session whose process is gone

namespace {

// EndSession's work, with the transaction committed or (commit false)
// rolled back: the tables it settled (and, rolled back, one more for AI
// vectors dropped), 0 nothing pending, -1 failure.
int32_t SettleSession(VELQUOR_OBJECT *obj, bool commit)
{
    if (obj == nullptr || obj->slot == nullptr || obj->user_name[0] == '\0' || SessionsOfInstance(obj->slot).empty())
        return 0;
    char user_dir[kNameSize];
    char session_dir[kNameSize * 2];
    // An instance that never journalled has nothing to end, and its database
    // directory is not even entered (it may be gone).
    if (!UserJournalDir(obj, SessionUser(obj), user_dir, sizeof user_dir) || !GoToDatabaseDir(obj) ||
        !SessionJournalDir(obj, user_dir, false, session_dir, sizeof session_dir))
        return 0;
    // The files the process keeps open in the directory go before it does.
    auto release = [&] {
        char key[sizeof(TransactionInfo::cache_key)];
        KeptSetKey(session_dir, key, sizeof key);
        DropKeptSetsIn(key);
        ForgetSessionTransTable(obj, SessionUser(obj));
        ReleaseSessionJournalDir(obj, user_dir);
    };
    if (!SessionTransRowsPending(obj, SessionUser(obj))) {
        release();
        return 0;
    }
    int32_t tables = 0;
    int64_t undone = 0;
    if (commit ? !CommitTransactionsCounted(obj, &tables) : !RollbackTransactions(obj, &undone))
        return -1;
    release();
    return commit ? tables : static_cast<int32_t>(undone);
}

} // namespace

int32_t EndSession(VELQUOR_OBJECT *obj)
{
    return SettleSession(obj, true);
}

namespace {

int32_t EndKeptSession(UserSlot *inst, const InstanceSession &session, bool commit = true)
{
    VELQUOR_OBJECT *ender = NewEngineObject(inst, session.user.c_str(), session.privilege,
                                            session.database_name.c_str(), session.database_root.c_str(),
                                            session.home_dir.c_str());
    if (ender != nullptr)
        ender->session_tag = session.tag;
    int32_t settled = ender != nullptr ? SettleSession(ender, commit) : -1;
    // A session whose commit failed is left as a gone one: its journals are
    // rolled back before anyone goes on, never left to a later session of
    // this instance's address.
    if (settled < 0)
        AbandonInstanceSession(inst, session);
    FreeVelquorObject(ender);
    return settled;
}

} // namespace

void EndInstanceSessions(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    for (const InstanceSession &session : SessionsOfInstance(inst))
        EndKeptSession(inst, session);
}

void EndTaggedSessions(uint64_t tag)
{
    // Tag 0 is every instance's own session, never a token's.
    if (tag == 0)
        return;
    for (const auto &[inst, session] : SessionsOfTag(tag))
        EndKeptSession(inst, session);
}

int32_t RollBackTaggedSessions(uint64_t tag)
{
    if (tag == 0)
        return 0;
    int32_t undone = 0;
    for (const auto &[inst, session] : SessionsOfTag(tag))
        undone += std::max<int32_t>(EndKeptSession(inst, session, false), 0);
    return undone;
}

namespace {

// The database directory of the statement object as GoToDatabaseDir would
// enter it, found without entering it or reporting anything; false when it
// cannot be told.
bool QuietDatabaseDir(VELQUOR_OBJECT *obj, char (&path)[kNameSize])
{
    const char *root = obj->database_root[0] != '\0' ? obj->database_root : obj->slot->database_root;
    return root[0] != '\0' && obj->database_name[0] != '\0' && IsSafeTableName(obj->database_name) &&
           JoinPath(path, sizeof path, root, obj->database_name);
}

// The user a session directory "user/<u>/<s>" or "user/system/<u>/<s>"
// journals for, and whether it is a superuser's.
bool SessionDirUser(const std::string &dir, std::string *user, bool *superuser)
{
    size_t last = dir.rfind('/');
    size_t before = last == std::string::npos || last == 0 ? std::string::npos : dir.rfind('/', last - 1);
    if (before == std::string::npos)
        return false;
    *user = dir.substr(before + 1, last - before - 1);
    *superuser = QRV_StrNICmp(dir.c_str(), "user/system/", 12) == 0 && before == 11;
    return !user->empty();
}

// Rolls back the journals of a gone session (its row taken over) through a
// statement object of its own, under the session's user; then deletes its
// directory. The user's statement locks go when no other session of the user
// has changes pending. False when the journals could not be written back:
// they stay, for the next statement to try again.
bool RecoverSession(VELQUOR_OBJECT *obj, const ListedSession &session)
{
    std::string user;
    bool superuser = false;
    if (!SessionDirUser(session.dir, &user, &superuser))
        return false;
    VELQUOR_OBJECT *recoverer = NewEngineObject(obj->slot, user.c_str(), superuser ? 'S' : 'O', obj->database_name,
                                                obj->database_root[0] != '\0' ? obj->database_root
                                                                                : obj->slot->database_root,
                                                obj->home_dir);
    if (recoverer == nullptr)
        return false;
    bool recovered = false;
    if (GoToDatabaseDir(recoverer)) {
        int64_t records = 0;
        int64_t tables = 0;
        t_recovered_dir = session.dir.c_str();
        recovered = RollbackSessionJournals(recoverer, &records, &tables) != 0;
        t_recovered_dir = nullptr;
        if (recovered) {
            if (!OtherSessionsPending(recoverer))
                DeleteStatementLocks(recoverer);
            QRV_RemoveDirTree(session.dir.c_str());
        }
    }
    // Its changes stay in its tables, and its locks with them, until a later
    // try succeeds: the engine log says why.
    if (!recovered) {
        char text[sizeof recoverer->status_text + 256];
        std::snprintf(text, sizeof text, "The transaction of the gone session '%s' can't be rolled back yet: %s",
                      session.dir.c_str(),
                      recoverer->status_text[0] != '\0' ? recoverer->status_text : "its journals can't be opened");
        WriteEngineLogLine(recoverer->slot, kTitleSql, text);
    }
    FreeVelquorObject(recoverer);
    GoToDatabaseDir(obj);
    return recovered;
}

} // namespace

void RecoverGoneSessions(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return;
    // Asked before every statement: nothing is allocated until a session
    // may be gone.
    char dir[kNameSize];
    if (!QuietDatabaseDir(obj, dir) || !SessionsMayBeGone(dir))
        return;
    const std::string db = dir;
    std::vector<ListedSession> listed;
    if (!ListSessions(db.c_str(), &listed, true))
        return;
    bool due = false;
    for (const ListedSession &session : listed)
        due = due || !session.live || session.recovered;
    if (!due)
        return;
    // One recovery at a time, in every process: a session that finds a row
    // gone or being recovered waits here until that is done.
    int section = QRV_HoldDirectory((db + "/user").c_str(), kRecoveryWaitMs);
    if (section < 0 || !ListSessions(db.c_str(), &listed, true)) {
        QRV_ReleaseDirectory(section);
        return;
    }
    for (const ListedSession &session : listed) {
        if (session.live)
            continue;
        QRV_LiveMarker *marker = TakeOverSession(db.c_str(), session);
        if (marker == nullptr)
            continue;
        // A session whose journals stay keeps its row, marked: the next
        // statement of anyone takes it over again.
        if (RecoverSession(obj, session))
            ForgetSession(db.c_str(), session.row, marker);
        else
            QRV_ReleaseLiveMarker(marker);
    }
    QRV_ReleaseDirectory(section);
}
