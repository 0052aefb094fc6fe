/*
 * Keeps the server's sessions in one in-memory table: MakeSessionToken copies a logged-in
 * statement object's identity under a random token, LookupSessionToken finds it again for a later
 * request, and ApplySessionIdentity puts it on the object that serves. BeginSessionRequest and
 * EndSessionRequest bracket a request, so that the idle pass can tell a busy session from an
 * untouched one. That pass claims sessions with TakeIdleSessions and must hand each back through
 * SettleIdleSession, since requests wait in between. One mutex guards the table, the session
 * counter and the list of ended sessions.
 */
#include "net/session_tokens.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "core/platform/text.h"
#include "core/statement.h"
#include "security/session_quota.h"

namespace {

// A session lives at most this long after its last use.
constexpr auto kSessionIdle = std::chrono::hours(8);
constexpr size_t kMaxSessions = 4096;

struct Session {
    char token[kSessionTokenSize];
    // LookupSessionToken accepts the token from this peer only.
    uint32_t peer;
    // Moved forward by each successful lookup, so the smallest expiry also marks the least
    // recently used session.
    std::chrono::steady_clock::time_point expiry;
    SessionIdentity identity;
    // When its last request ended (its LOGIN at first), and how many are
    // being served under it now.
    std::chrono::steady_clock::time_point last_request;
    int32_t running;
    // The idle pass has looked at it since its last request.
    bool idle_seen;
    // Its pending changes are being rolled back: a request waits.
    bool rolling;
    // Its pending changes were rolled back after this many seconds
    // untouched, which its next request is told; 0 none.
    int32_t rolled_back_after;
};

std::mutex g_sessionsMutex;
// Told when a session's rollback for idleness ends.
std::condition_variable g_sessionsSettled;
// In no lasting order: a drop moves the last session into the gap, so indexes and pointers hold
// only until the next change.
std::vector<Session> g_sessions;
uint64_t g_lastSessionNumber = 0;
// Numbers of dropped sessions, gathered until TakeEndedSessions collects them.
std::vector<uint64_t> g_endedSessions;

// Forgets session i (the caller holds the mutex); its number goes to the
// ended ones.
void DropSession(size_t i)
{
    g_endedSessions.push_back(g_sessions[i].identity.session_number);
    WipeSecret(&g_sessions[i], sizeof g_sessions[i]);
    g_sessions[i] = g_sessions.back();
    g_sessions.pop_back();
}

// Writes 64 hex digits and a NUL, so out needs 65 bytes; a byte 0xa7 becomes "a7". False when the
// random source yields fewer than 32 bytes.
bool RandomHex(char *out)
{
    unsigned char bytes[32];
    std::ifstream source("/dev/urandom", std::ios::binary);
    if (!source.read(reinterpret_cast<char *>(bytes), sizeof bytes))
        return false;
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof bytes; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[64] = '\0';
    return true;
}

// Compares every byte so the time taken says nothing about the token.
bool SameToken(const char *a, const char *b)
{
    unsigned char diff = 0;
    for (int i = 0; i < kSessionTokenSize; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The caller holds the mutex, and must search again after releasing it, because the table may have
// changed.
Session *FindSession(const char *token)
{
    for (Session &s : g_sessions) {
        if (std::strncmp(s.token, token, kSessionTokenSize) == 0)
            return &s;
    }
    return nullptr;
}

void DropExpired(std::chrono::steady_clock::time_point now)
{
    // The index stays put after a drop, because the former last session now sits there and has yet
    // to be checked.
    for (size_t i = 0; i < g_sessions.size();) {
        // One being rolled back is the idle pass's until it is settled.
        if (g_sessions[i].expiry <= now && !g_sessions[i].rolling)
            DropSession(i);
        else
            ++i;
    }
}

} // namespace

// The tag 0 belongs to no session, as numbering starts at 1. The object's database_name is left as
// it was.
void ResetSessionIdentity(VELQUOR_OBJECT *obj)
{
    obj->user_name[0] = '\0';
    WipeSecret(obj->password, sizeof obj->password);
    obj->login_group[0] = '\0';
    obj->user_database[0] = '\0';
    obj->privilege = 0;
    obj->user_number = 0;
    obj->session_tag = 0;
}

bool MakeSessionToken(VELQUOR_OBJECT *obj, uint32_t peer, char *token)
{
    Session s{};
    if (!RandomHex(s.token))
        return false;
    s.peer = peer;
    SessionIdentity &id = s.identity;
    CopyText(id.user_name, sizeof id.user_name, obj->user_name);
    CopyText(id.password, sizeof id.password, obj->password);
    CopyText(id.login_group, sizeof id.login_group, obj->login_group);
    CopyText(id.user_database, sizeof id.user_database, obj->user_database);
    CopyText(id.database_name, sizeof id.database_name, obj->database_name);
    id.privilege = obj->privilege;
    id.user_number = obj->user_number;
    auto now = std::chrono::steady_clock::now();
    s.expiry = now + kSessionIdle;
    s.last_request = now;
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    // Expired sessions go first, so that they neither count against the user nor fill the table.
    DropExpired(now);
    // One user's sessions share her places, the least recently used giving
    // way; the last places of the table wait for administrators.
    size_t oldest = g_sessions.size();
    // An oldest equal to the table's size means that no session may give way. Sessions being
    // rolled back still count towards of_user, though they cannot be chosen.
    int32_t of_user = 0;
    for (size_t i = 0; i < g_sessions.size(); ++i) {
        const SessionIdentity &other = g_sessions[i].identity;
        if (std::strcmp(other.user_name, id.user_name) != 0 || QRV_StrICmp(other.database_name, id.database_name) != 0)
            continue;
        ++of_user;
        if (g_sessions[i].rolling)
            continue;
        if (oldest == g_sessions.size() || g_sessions[i].expiry < g_sessions[oldest].expiry)
            oldest = i;
    }
    SessionRoom room = DecideSessionRoom(g_sessions.size(), kMaxSessions, of_user, id.privilege);
    // Every one of the user's sessions being rolled back this moment: none
    // may give way.
    if (room == SessionRoom::Refuse || (room == SessionRoom::ReplaceOldest && oldest == g_sessions.size())) {
        WipeSecret(&s, sizeof s);
        return false;
    }
    if (room == SessionRoom::ReplaceOldest)
        DropSession(oldest);
    // Counted up under the mutex and not reused, so a number in the ended list cannot mean a newer
    // session.
    id.session_number = ++g_lastSessionNumber;
    g_sessions.push_back(s);
    CopyText(token, kSessionTokenSize, s.token);
    WipeSecret(&s, sizeof s);
    return true;
}

// The identity's database_name and inserted_record are not put on the object here; a caller that
// needs them reads them from id.
void ApplySessionIdentity(VELQUOR_OBJECT *obj, const SessionIdentity &id)
{
    CopyText(obj->user_name, sizeof obj->user_name, id.user_name);
    CopyText(obj->password, sizeof obj->password, id.password);
    CopyText(obj->login_group, sizeof obj->login_group, id.login_group);
    CopyText(obj->user_database, sizeof obj->user_database, id.user_database);
    obj->privilege = id.privilege;
    obj->user_number = id.user_number;
    obj->session_tag = id.session_number;
}

bool LookupSessionToken(uint32_t peer, const char *token, SessionIdentity *out)
{
    char wanted[kSessionTokenSize] = {};
    // A token of any other length is refused before the copy, so a longer text cannot match by its
    // first part.
    if (std::strlen(token) != kSessionTokenSize - 1)
        return false;
    CopyText(wanted, sizeof wanted, token);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    DropExpired(now);
    for (Session &s : g_sessions) {
        if (!SameToken(s.token, wanted) || s.peer != peer)
            continue;
        // Each use starts the idle time afresh: a session used every seven hours does not expire.
        s.expiry = now + kSessionIdle;
        *out = s.identity;
        return true;
    }
    return false;
}

void RevokeSessionToken(const char *token)
{
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (size_t i = 0; i < g_sessions.size(); ++i) {
        if (std::strncmp(g_sessions[i].token, token, kSessionTokenSize) == 0) {
            DropSession(i);
            return;
        }
    }
}

// Later lookups return the new database, and the session then counts among the user's sessions
// there when MakeSessionToken looks for room.
void UpdateSessionDatabase(const char *token, const char *database)
{
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (Session &s : g_sessions) {
        if (std::strncmp(s.token, token, kSessionTokenSize) == 0)
            CopyText(s.identity.database_name, sizeof s.identity.database_name, database);
    }
}

void UpdateSessionInserted(const char *token, int64_t record)
{
    if (record <= 0)
        return;
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (Session &s : g_sessions) {
        if (std::strncmp(s.token, token, kSessionTokenSize) == 0)
            s.identity.inserted_record = record;
    }
}

std::vector<uint64_t> TakeEndedSessions()
{
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    // The list is left empty, so each ended number is handed out once.
    return std::exchange(g_endedSessions, {});
}

// Waits out a running rollback, then counts the request so the idle pass leaves the session alone.
// Returns the seconds of a past idle rollback once; 0 means none, or no such session.
int32_t BeginSessionRequest(const char *token)
{
    std::unique_lock<std::mutex> lock(g_sessionsMutex);
    Session *s = FindSession(token);
    while (s != nullptr && s->rolling) {
        g_sessionsSettled.wait(lock);
        // The wait released the mutex, so the session may have moved or gone.
        s = FindSession(token);
    }
    if (s == nullptr)
        return 0;
    ++s->running;
    return std::exchange(s->rolled_back_after, 0);
}

void EndSessionRequest(const char *token)
{
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    Session *s = FindSession(token);
    // The session may have been dropped while its request ran.
    if (s == nullptr || s->running == 0)
        return;
    --s->running;
    // Idle time runs from the end of a request, so a long one does not count as idleness.
    s->last_request = std::chrono::steady_clock::now();
    s->idle_seen = false;
}

// With a limit of 60, a session whose last request ended 59 seconds ago is passed over and one at
// 60 is taken. Every number returned needs its SettleIdleSession: until then its requests block
// and it cannot expire.
std::vector<uint64_t> TakeIdleSessions(int32_t limit_seconds)
{
    std::vector<uint64_t> idle;
    if (limit_seconds <= 0)
        return idle;
    auto since = std::chrono::steady_clock::now() - std::chrono::seconds(limit_seconds);
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    for (Session &s : g_sessions) {
        if (s.running > 0 || s.rolling || s.idle_seen || s.last_request > since)
            continue;
        s.rolling = true;
        // Keeps later passes from taking the session again until another request has ended.
        s.idle_seen = true;
        idle.push_back(s.identity.session_number);
    }
    return idle;
}

// A rolled_back_after of 0 releases the session without leaving its next request a notice.
void SettleIdleSession(uint64_t number, int32_t rolled_back_after)
{
    {
        std::lock_guard<std::mutex> lock(g_sessionsMutex);
        for (Session &s : g_sessions) {
            if (s.identity.session_number != number)
                continue;
            s.rolling = false;
            if (rolled_back_after > 0)
                s.rolled_back_after = rolled_back_after;
        }
    }
    // Waiters for different sessions share this condition, so all are woken and each checks its
    // own.
    g_sessionsSettled.notify_all();
}
