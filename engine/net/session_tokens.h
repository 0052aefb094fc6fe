// The server's session table: a successful LOGIN gets a random token, which
// the client echoes in its password slot; every later request runs under the
// identity its token names. What a request's header claims about its user is
// never believed.
#pragma once
#include <cstdint>
#include <vector>

#include "core/instance.h"

struct VELQUOR_OBJECT;

constexpr int32_t kSessionTokenSize = 65;  // 64 hex digits and a NUL

// Keeps obj's identity (user, stored password, group, user database,
// privilege, user number, database) under a new token for the peer address;
// the token goes to token (kSessionTokenSize bytes). False when no random
// bytes could be had or the table has no place for the user (session_quota.h).
bool MakeSessionToken(VELQUOR_OBJECT *obj, uint32_t peer, char *token);
// What a session names: who, and in which database.
struct SessionIdentity {
    char user_name[kNameSize];
    char password[kPasswordSize];
    char login_group[32];
    char user_database[kNameSize];
    char database_name[kNameSize];
    char privilege;
    int32_t user_number;
    // The record number of the session's last INSERT, 0 before one.
    int64_t inserted_record;
    // Names the session's transaction (the statement object's session_tag):
    // a number no other token of this process had; 0 none of its own.
    uint64_t session_number;
};

// The identity a live token of this peer names, into *out: true. False for an
// unknown, expired or revoked token, or one issued to another peer.
bool LookupSessionToken(uint32_t peer, const char *token, SessionIdentity *out);
// Puts the identity (not the database) and the session's number into obj.
void ApplySessionIdentity(VELQUOR_OBJECT *obj, const SessionIdentity &identity);
// The session's database after a CONNECT or USE made under it.
void UpdateSessionDatabase(const char *token, const char *database);
// The session's last inserted record number, when a request under it set one.
void UpdateSessionInserted(const char *token, int64_t record);
// Forgets the token (LOGOUT, DISCONNECT).
void RevokeSessionToken(const char *token);
// The numbers of the sessions whose tokens went (revoked, expired or given
// way to a newer one of the user) since the last call: their transactions
// are the server's to end.
std::vector<uint64_t> TakeEndedSessions();
// A request under the token begins (its session found by
// LookupSessionToken): the idle pass leaves the session alone until
// EndSessionRequest. Waits while the session's pending changes are being
// rolled back. Answers, once, the seconds after which they were rolled back
// since the session's last request; 0 when they were not.
int32_t BeginSessionRequest(const char *token);
// The request ends; the session's idle time counts from now.
void EndSessionRequest(const char *token);
// The numbers of the sessions no request has touched for limit_seconds
// (none running, each taken once per idle spell), marked as being rolled
// back: their requests wait in BeginSessionRequest, and neither expiry nor
// a newer session of the user drops them, until SettleIdleSession.
std::vector<uint64_t> TakeIdleSessions(int32_t limit_seconds);
// Ends the mark on a session TakeIdleSessions gave; rolled_back_after above
// 0: its pending changes were rolled back after so many seconds untouched,
// which its next request is told.
void SettleIdleSession(uint64_t number, int32_t rolled_back_after);
// Empties obj's identity without stamping anything: the state every request
// starts from on the server.
void ResetSessionIdentity(VELQUOR_OBJECT *obj);
