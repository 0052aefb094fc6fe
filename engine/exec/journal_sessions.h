// Sessions and their journal directories. A session (one instance, for one
// user in one database) journals into a directory of its own below the user's
// journal directory, so that its COMMIT and ROLLBACK settle its own changes
// and nobody else's. Each such directory is entered in the database's session
// list "user/.sessions" (no user can be named so), a file of fixed-width
// rows; row i belongs to the session that holds the live marker of slot i on
// that file (core/platform/live_marker.h) for as long as it lives. A row whose
// marker nobody holds names the journals of a session whose process is gone:
// they are rolled back before any statement goes on (RecoverGoneSessions).
//
// Every path here is relative to the database directory, which is the
// calling thread's current directory unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VELQUOR_OBJECT;
struct UserSlot;
struct QRV_LiveMarker;

// The session list, relative to the database directory.
inline constexpr const char *kSessionList = "user/.sessions";

// The statement object's session directory below the user journal directory
// user_dir (which must exist when claim is set), into out. A session that has
// none yet takes one when claim is set: a row of the list, then the directory.
// False when it has none (claim off) or one cannot be had.
bool SessionJournalDir(VELQUOR_OBJECT *obj, const char *user_dir, bool claim, char *out, size_t size);
// Moves whenever this process takes or lets go a session directory, or maps
// a change page (a home made again leaves its sessions behind): what
// SessionJournalDir answered holds while it stays.
uint64_t SessionsMoved();

// A row of the session list.
struct ListedSession {
    int64_t row;
    std::string dir;
    bool live;       // its marker is held (true when not asked)
    bool recovered;  // its session is gone and its recovery begun
};
// The rows of the list in the database directory db_dir (absolute, or
// relative to the thread's current directory; NULL: the current directory)
// that name a directory; with probe, whether their sessions live. Empty when
// there is no list; false when it cannot be read.
bool ListSessions(const char *db_dir, std::vector<ListedSession> *out, bool probe = false);
// False only when no session of the list in db_dir (absolute) can be gone:
// this thread's last probing ListSessions of it found rows held by this
// process alone, and neither the list nor the sessions this process holds
// have changed since. True otherwise (ask ListSessions).
bool SessionsMayBeGone(const char *db_dir);

// Takes over the row of a session found gone, for its recovery: the row is
// marked as being recovered (a session seeing the mark waits for the
// recovery, as for a gone one) and its marker held from now on. NULL when the
// session lives after all or the row names another directory now. Called
// only by a holder of the recovery section.
QRV_LiveMarker *TakeOverSession(const char *db_dir, const ListedSession &session);
// Empties the row and lets its marker go: the directory is settled and gone.
void ForgetSession(const char *db_dir, int64_t row, QRV_LiveMarker *marker);

// The sessions this process keeps for an instance (not those a parent process
// kept), each with the identity it journals under, for the instance's end.
struct InstanceSession {
    uint64_t tag;          // the session_tag of the statement objects it serves
    std::string db_dir;    // absolute
    std::string user_dir;  // relative to db_dir
    std::string dir;       // relative to db_dir
    std::string user;
    char privilege;
    std::string database_name;
    std::string database_root;
    std::string home_dir;
};
std::vector<InstanceSession> SessionsOfInstance(UserSlot *inst);
// The sessions of the session tag this process keeps for any of its
// instances, each with its instance.
std::vector<std::pair<UserSlot *, InstanceSession>> SessionsOfTag(uint64_t tag);

// Gives up the statement object's session below user_dir: its directory
// (which the caller has emptied of journals) is removed and its row freed.
void ReleaseSessionJournalDir(VELQUOR_OBJECT *obj, const char *user_dir);
// Leaves a session of SessionsOfInstance to be recovered as a gone one: its
// row stays, its marker goes, and this process forgets it.
void AbandonInstanceSession(UserSlot *inst, const InstanceSession &session);
