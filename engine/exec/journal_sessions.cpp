#include "exec/journal_sessions.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "core/instance.h"
#include "core/platform/change_page.h"
#include "core/platform/dir_tree.h"
#include "core/platform/files.h"
#include "core/platform/fork_guard.h"
#include "core/platform/live_marker.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/transactions_internal.h"  // KeptSetKey

namespace {

constexpr int32_t kRowSize = 256;
// Far more sessions than one database meets at once; a list this long is a
// damaged one, and no session is registered past it.
constexpr int64_t kMostRows = 4096;
// Leads the row of a session whose recovery has begun.
constexpr char kRecoveryMark = '!';

// A session this process keeps: the row it holds and the identity it
// journals under.
struct KeptSession {
    UserSlot *inst;
    std::string key;  // the user journal directory, absolute, lower case
    InstanceSession session;
    int64_t row;
    QRV_LiveMarker *marker;
    uint64_t fork;
    std::string list;  // the canonical path of the session list holding its row
    // The change page of its home when it was made (NULL: none): a home
    // deleted and made again at its path has another, and the session, its
    // directory and its row went with the deleted home.
    const void *page;
};

// Whether the session is this process's own (not inherited by a fork) and
// its home still the one it was made in.
bool Current(const KeptSession &kept, uint64_t fork)
{
    return kept.fork == fork &&
           (kept.page == nullptr || QRV_FindMarkPlace(kept.session.db_dir.c_str()).page == kept.page);
}

// Held for the list of kept sessions alone: the file work of making or
// ending a session (its row, marker and directory) is done outside it, so
// that a child forked meanwhile finds it free. Two threads never claim one
// row: each marker is a lock of its own description.
std::mutex g_sessions_mutex;
const bool g_sessions_mutex_guarded = QRV_GuardAcrossFork(g_sessions_mutex);
std::vector<KeptSession> *g_sessions = new std::vector<KeptSession>;
std::atomic<uint64_t> g_session_counter{0};
// Moves whenever this process takes or lets go a row's marker (the sessions
// it holds change): a look at a list that found only rows held here holds no
// longer then.
std::atomic<uint64_t> g_sessions_moved{1};

std::string Joined(const char *db_dir, const char *rel)
{
    return db_dir != nullptr && db_dir[0] != '\0' ? std::string(db_dir) + "/" + rel : rel;
}

std::string Resolved(const char *db_dir, const char *rel)
{
    char path[kPathBufferSize];
    CwdResolvePath(Joined(db_dir, rel).c_str(), path, sizeof path);
    return path;
}

// The key a session is kept under: its directory resolved and folded as a
// kept journal set's key is, since names differing in case are one
// directory.
std::string SessionKey(const char *db_dir, const char *user_dir)
{
    char key[kPathBufferSize];
    transactions_internal::KeptSetKey(Joined(db_dir, user_dir).c_str(), key, sizeof key);
    return key;
}

// The list's rows as the file holds them now; false when it cannot be read.
bool ReadRows(FILE *file, std::vector<std::string> *rows)
{
    int64_t size = QRV_StreamSize(file);
    if (size < 0)
        return false;
    int64_t count = size / kRowSize;
    if (count > kMostRows)
        count = kMostRows;
    std::vector<char> bytes(static_cast<size_t>(count * kRowSize));
    if (count > 0 && QRV_ReadAt(file, 0, bytes.data(), static_cast<int32_t>(bytes.size())) !=
                         static_cast<int32_t>(bytes.size()))
        return false;
    rows->clear();
    for (int64_t i = 0; i < count; ++i) {
        const char *row = bytes.data() + i * kRowSize;
        rows->emplace_back(row, strnlen(row, kRowSize));
    }
    return true;
}

std::string ReadRow(FILE *file, int64_t row)
{
    char bytes[kRowSize] = {};
    if (QRV_ReadAt(file, row * kRowSize, bytes, kRowSize) < 0)
        return "?";
    return std::string(bytes, strnlen(bytes, kRowSize));
}

bool WriteRow(FILE *file, int64_t row, const std::string &text)
{
    char bytes[kRowSize] = {};
    if (text.size() >= static_cast<size_t>(kRowSize))
        return false;
    std::memcpy(bytes, text.data(), text.size());
    return QRV_WriteAt(file, row * kRowSize, bytes, kRowSize) == kRowSize;
}

FILE *OpenList(const char *db_dir, bool make)
{
    std::string path = Resolved(db_dir, kSessionList);
    FILE *file = CwdOpenFile(path.c_str(), "r+");
    if (file == nullptr && make) {
        FILE *made = CwdOpenFile(path.c_str(), "a");
        if (made != nullptr) {
            std::fclose(made);
            file = CwdOpenFile(path.c_str(), "r+");
        }
    }
    return file;
}

// Takes a free row for dir: its marker first, then the row written, so that
// a row that names a directory always has (or had) an owner.
bool ClaimRow(const std::string &dir, int64_t *row, QRV_LiveMarker **marker)
{
    FILE *file = OpenList(nullptr, true);
    if (file == nullptr)
        return false;
    std::string marker_path = Resolved(nullptr, kSessionList);
    std::vector<std::string> rows;
    bool claimed = false;
    if (ReadRows(file, &rows)) {
        for (int64_t i = 0; i < kMostRows && !claimed; ++i) {
            if (i < static_cast<int64_t>(rows.size()) && !rows[static_cast<size_t>(i)].empty())
                continue;
            QRV_LiveMarker *held = QRV_HoldLiveMarker(marker_path.c_str(), static_cast<uint64_t>(i));
            if (held == nullptr)
                continue;
            // Taken and left by a session that has gone meanwhile: its
            // journals wait for their recovery.
            if (!ReadRow(file, i).empty() || !WriteRow(file, i, dir)) {
                QRV_ReleaseLiveMarker(held);
                continue;
            }
            *row = i;
            *marker = held;
            claimed = true;
        }
    }
    std::fclose(file);
    return claimed;
}

void ClearRow(const char *db_dir, int64_t row, QRV_LiveMarker *marker)
{
    FILE *file = OpenList(db_dir, false);
    if (file != nullptr) {
        WriteRow(file, row, "");
        std::fclose(file);
    }
    // The row is empty before the marker goes: nobody finds it gone.
    QRV_ReleaseLiveMarker(marker);
}

// The kept session of the instance's session tag for the user journal
// directory key, or NULL (the caller holds the mutex).
KeptSession *FindKept(UserSlot *inst, uint64_t tag, const std::string &key)
{
    const uint64_t fork = QRV_ForkGeneration();
    for (KeptSession &kept : *g_sessions)
        if (kept.inst == inst && kept.session.tag == tag && kept.key == key && Current(kept, fork))
            return &kept;
    return nullptr;
}

// Removes the session's directory (emptied by its COMMIT) and frees its row.
void Release(const KeptSession &kept)
{
    QRV_RemoveDirTree(Resolved(kept.session.db_dir.c_str(), kept.session.dir.c_str()).c_str());
    ClearRow(kept.session.db_dir.c_str(), kept.row, kept.marker);
}

} // namespace

uint64_t SessionsMoved()
{
    // A page mapped since may be the new page of a home made again, whose
    // sessions of this process were left behind with the deleted home.
    return g_sessions_moved.load() + QRV_ChangePagesMapped();
}

bool SessionJournalDir(VELQUOR_OBJECT *obj, const char *user_dir, bool claim, char *out, size_t size)
{
    if (obj == nullptr || obj->slot == nullptr || user_dir == nullptr)
        return false;
    std::string key = SessionKey(nullptr, user_dir);
    auto answer = [&](const std::string &dir) {
        if (dir.size() >= size)
            return false;
        CopyText(out, size, dir.c_str());
        return true;
    };
    {
        std::lock_guard<std::mutex> guard(g_sessions_mutex);
        if (const KeptSession *kept = FindKept(obj->slot, obj->session_tag, key))
            return answer(kept->session.dir);
    }
    if (!claim)
        return false;
    KeptSession made{};
    made.inst = obj->slot;
    made.session.tag = obj->session_tag;
    made.key = key;
    made.fork = QRV_ForkGeneration();
    // A name no other session of any process has now: this process's id
    // and a number of its own, the next free one.
    std::string dir;
    for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
        std::string name = std::string(user_dir) + "/s" + std::to_string(QRV_ProcessId()) + "-" +
                           std::to_string(++g_session_counter);
        // A directory exists as a file does.
        if (!QRV_FileExists(name.c_str()))
            dir = name;
    }
    if (dir.empty() || !ClaimRow(dir, &made.row, &made.marker))
        return false;
    bool made_dir = false;
    {
        // Just found absent, under a name nobody else makes: no second look
        // for a spelling that differs in case.
        KnownAbsentName known(dir.c_str(), true);
        made_dir = QRV_MakeDir(dir.c_str()) == 0;
    }
    if (!made_dir) {
        ClearRow(nullptr, made.row, made.marker);
        return false;
    }
    made.session.db_dir = Resolved(nullptr, ".");
    made.page = QRV_FindMarkPlace(made.session.db_dir.c_str()).page;
    made.list = QRV_CanonicalPath(Resolved(made.session.db_dir.c_str(), kSessionList).c_str());
    made.session.user_dir = user_dir;
    made.session.dir = dir;
    made.session.user = obj->user_name;
    made.session.privilege = obj->privilege;
    made.session.database_name = obj->database_name;
    made.session.database_root = obj->database_root;
    made.session.home_dir = obj->home_dir;
    std::string kept_dir;
    {
        std::lock_guard<std::mutex> guard(g_sessions_mutex);
        // Another thread of the session may have made one meanwhile: the
        // first one made stays.
        if (const KeptSession *kept = FindKept(obj->slot, obj->session_tag, key)) {
            kept_dir = kept->session.dir;
        } else {
            g_sessions->push_back(made);
            g_sessions_moved.fetch_add(1);
            return answer(dir);
        }
    }
    Release(made);
    return answer(kept_dir);
}

namespace {

// The list's rows as last read, by the list's canonical path, with the
// change mark that vouches for them: a statement that finds the mark
// unchanged reads nothing.
struct KeptList {
    uint64_t mark;
    std::vector<std::string> rows;
};
std::map<std::string, KeptList> *g_kept_lists = new std::map<std::string, KeptList>;
// A lock of their own, held for the copies alone (the sessions' lock is held
// across file work): a child forked meanwhile finds it free.
std::mutex g_kept_lists_mutex;
const bool g_kept_lists_mutex_guarded = QRV_GuardAcrossFork(g_kept_lists_mutex);

bool ListRows(const char *db_dir, std::vector<std::string> *rows, std::string *canonical_out, uint64_t *mark_out)
{
    const std::string path = Resolved(db_dir, kSessionList);
    const std::string canonical = QRV_CanonicalPath(path.c_str());
    *canonical_out = canonical;
    const uint64_t mark = QRV_ChangeMark(path.c_str());
    *mark_out = mark;
    {
        std::lock_guard<std::mutex> guard(g_kept_lists_mutex);
        auto found = g_kept_lists->find(canonical);
        if (mark != 0 && found != g_kept_lists->end() && found->second.mark == mark) {
            *rows = found->second.rows;
            return true;
        }
    }
    errno = 0;
    FILE *file = OpenList(db_dir, false);
    bool read = true;
    if (file == nullptr) {
        // No list yet (a database only read so far): kept as an empty one,
        // so that every statement does not look for it again. Its first row
        // is a change of the list's mark.
        rows->clear();
        if (errno != ENOENT)
            return true;
    } else {
        read = ReadRows(file, rows);
        std::fclose(file);
    }
    if (!read)
        return false;
    if (mark != 0 && QRV_ChangeMark(path.c_str()) == mark) {
        std::lock_guard<std::mutex> guard(g_kept_lists_mutex);
        (*g_kept_lists)[canonical] = KeptList{mark, *rows};
    }
    return true;
}

// Whether this process holds the marker of the list's row itself (a session
// of one of its instances, made in this process, not inherited by a fork).
bool HeldHere(const std::string &canonical_list, int64_t row)
{
    const uint64_t fork = QRV_ForkGeneration();
    std::lock_guard<std::mutex> guard(g_sessions_mutex);
    for (const KeptSession &kept : *g_sessions)
        if (kept.row == row && kept.list == canonical_list && Current(kept, fork))
            return true;
    return false;
}

// A thread's last probing look at a list (by its absolute database
// directory) that found rows held by this process alone: the change mark the
// rows were read under and the sessions this process held then. Another
// process's row is never vouched for so: its process may end at any time
// without a change of the list.
// Set when the thread's look is destroyed at its end (a session ended by a
// later destructor of the thread looks at the list afresh); plain, so it
// outlives every destructor of the thread.
thread_local bool t_own_rows_gone = false;
struct OwnRowsOnly {
    std::string db_dir;
    std::string path;
    // Where path's mark is read: asked before every statement, the absolute
    // name is not looked up again each time.
    QRV_MarkPlace place{nullptr, 0, 0};
    uint64_t mark = 0;
    uint64_t moved = 0;
    uint64_t fork = 0;
    ~OwnRowsOnly() { t_own_rows_gone = true; }
};
thread_local OwnRowsOnly t_own_rows;

void ForgetOwnRowsOnly()
{
    if (!t_own_rows_gone)
        t_own_rows.mark = 0;
}

void NoteOwnRowsOnly(const char *db_dir, uint64_t mark, uint64_t moved)
{
    if (t_own_rows_gone)
        return;
    OwnRowsOnly &seen = t_own_rows;
    seen.mark = 0;
    if (mark == 0 || db_dir == nullptr || !IsAbsolutePath(db_dir))
        return;
    seen.db_dir = db_dir;
    seen.path = Resolved(db_dir, kSessionList);
    seen.place = QRV_FindMarkPlace(seen.path.c_str());
    seen.moved = moved;
    seen.fork = QRV_ForkGeneration();
    seen.mark = mark;
}

} // namespace

bool SessionsMayBeGone(const char *db_dir)
{
    if (t_own_rows_gone)
        return true;
    const OwnRowsOnly &seen = t_own_rows;
    if (seen.mark == 0 || db_dir == nullptr || seen.db_dir != db_dir || seen.moved != g_sessions_moved.load() ||
        seen.fork != QRV_ForkGeneration())
        return true;
    return QRV_PlaceMark(seen.place) != seen.mark;
}

bool ListSessions(const char *db_dir, std::vector<ListedSession> *out, bool probe)
{
    out->clear();
    std::vector<std::string> rows;
    std::string canonical;
    uint64_t mark = 0;
    // Before the rows: a session taken or let go meanwhile spoils the look.
    const uint64_t moved = g_sessions_moved.load();
    if (!ListRows(db_dir, &rows, &canonical, &mark))
        return false;
    std::vector<uint64_t> slots;
    std::vector<size_t> probed;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].empty())
            continue;
        bool recovered = rows[i][0] == kRecoveryMark;
        out->push_back(ListedSession{static_cast<int64_t>(i), rows[i].substr(recovered ? 1 : 0), true, recovered});
        // A row this process holds lives: only other processes' rows are
        // asked about, one system call each.
        if (probe && (recovered || !HeldHere(canonical, static_cast<int64_t>(i)))) {
            slots.push_back(i);
            probed.push_back(out->size() - 1);
        }
    }
    if (slots.empty()) {
        if (probe)
            NoteOwnRowsOnly(db_dir, mark, moved);
        return true;
    }
    if (probe)
        ForgetOwnRowsOnly();
    std::vector<int> held(slots.size(), 1);
    const std::string path = Resolved(db_dir, kSessionList);
    if (QRV_AreLiveMarkersHeld(path.c_str(), slots.data(), held.data(), slots.size()) != 0)
        return false;
    for (size_t i = 0; i < probed.size(); ++i)
        (*out)[probed[i]].live = held[i] != 0;
    return true;
}

QRV_LiveMarker *TakeOverSession(const char *db_dir, const ListedSession &session)
{
    // Marked before its marker is taken: a session listing the row from now
    // on finds it either gone or marked, and waits for the recovery either way.
    FILE *file = OpenList(db_dir, false);
    if (file == nullptr)
        return nullptr;
    const std::string marked = kRecoveryMark + session.dir;
    std::string now = ReadRow(file, session.row);
    bool ours = now == marked || (now == session.dir && WriteRow(file, session.row, marked));
    std::fclose(file);
    if (!ours)
        return nullptr;
    std::string path = Resolved(db_dir, kSessionList);
    return QRV_HoldLiveMarker(path.c_str(), static_cast<uint64_t>(session.row));
}

void ForgetSession(const char *db_dir, int64_t row, QRV_LiveMarker *marker)
{
    ClearRow(db_dir, row, marker);
}

std::vector<InstanceSession> SessionsOfInstance(UserSlot *inst)
{
    std::vector<InstanceSession> found;
    std::lock_guard<std::mutex> guard(g_sessions_mutex);
    const uint64_t fork = QRV_ForkGeneration();
    for (const KeptSession &kept : *g_sessions)
        if (kept.inst == inst && Current(kept, fork))
            found.push_back(kept.session);
    return found;
}

std::vector<std::pair<UserSlot *, InstanceSession>> SessionsOfTag(uint64_t tag)
{
    std::vector<std::pair<UserSlot *, InstanceSession>> found;
    std::lock_guard<std::mutex> guard(g_sessions_mutex);
    const uint64_t fork = QRV_ForkGeneration();
    for (const KeptSession &kept : *g_sessions)
        if (kept.session.tag == tag && Current(kept, fork))
            found.emplace_back(kept.inst, kept.session);
    return found;
}

void ReleaseSessionJournalDir(VELQUOR_OBJECT *obj, const char *user_dir)
{
    if (obj == nullptr || obj->slot == nullptr || user_dir == nullptr)
        return;
    std::string key = SessionKey(nullptr, user_dir);
    KeptSession gone;
    {
        std::lock_guard<std::mutex> guard(g_sessions_mutex);
        KeptSession *kept = FindKept(obj->slot, obj->session_tag, key);
        if (kept == nullptr)
            return;
        gone = std::move(*kept);
        g_sessions->erase(g_sessions->begin() + (kept - g_sessions->data()));
        g_sessions_moved.fetch_add(1);
    }
    // Its marker is held until its row is empty: nobody takes it for gone.
    Release(gone);
}

void AbandonInstanceSession(UserSlot *inst, const InstanceSession &session)
{
    std::string key = SessionKey(session.db_dir.c_str(), session.user_dir.c_str());
    QRV_LiveMarker *marker = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_sessions_mutex);
        KeptSession *kept = FindKept(inst, session.tag, key);
        if (kept == nullptr)
            return;
        marker = kept->marker;
        g_sessions->erase(g_sessions->begin() + (kept - g_sessions->data()));
        g_sessions_moved.fetch_add(1);
    }
    QRV_ReleaseLiveMarker(marker);
}
