// Failed LOGINs hold their client back. Consecutive failures are counted for
// the connection they came through, for the client's network address and for
// the user name they named. A failure puts the connection and the address on
// hold, for the base after the first failure, doubled per further failure of
// any of the three, up to a cap, so that passwords cannot be guessed at the
// engine's speed. A LOGIN from a client on hold is refused at once, its
// password unchecked, where the thread serves other clients too (a server
// that polls all its connections must not wait for one of them); a thread of
// the client's own waits the hold out. A name's failures lengthen the hold of
// whoever fails next under it, but hold back no client that has not failed:
// guesses at a name do not slow its owner down. A successful LOGIN clears
// the counts of its connection, address and name.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Longest hold, in milliseconds.
constexpr int64_t kLoginDelayCap = 2000;

// Who the LOGINs on this thread come from while a server serves a request:
// the client's IPv4 address (0 when unknown), a number that its connection
// alone has (0: the statement object is the connection), and whether the
// thread serves other clients too. Outside a scope the statement object is
// the connection, the address unknown and the thread the caller's own.
class LoginClientScope {
public:
    LoginClientScope(uint32_t address, uint64_t connection, bool thread_serves_others);
    ~LoginClientScope();
    LoginClientScope(const LoginClientScope &) = delete;
    LoginClientScope &operator=(const LoginClientScope &) = delete;

private:
    uint32_t saved_address_;
    uint64_t saved_connection_;
    bool saved_shared_;
};

// Milliseconds this statement object's client (its connection, its address)
// stays on hold: 0 when a LOGIN through it would be checked now.
int64_t LoginHoldLeft(const VELQUOR_OBJECT *obj);
// Before a LOGIN through obj checks a password: false when its client is on
// hold and the LOGIN is to be refused at once; true when it may go on, after
// the hold was waited out (through the sleeper, see below) on a thread of
// the client's own.
bool PassLoginHold(const VELQUOR_OBJECT *obj);
void NoteLoginFailure(const VELQUOR_OBJECT *obj, const char *user);
void NoteLoginSuccess(const VELQUOR_OBJECT *obj, const char *user);

// The hold after the first failure, in milliseconds (100 unless set); 0
// turns the holds off.
void SetLoginDelayBase(int64_t ms);
int64_t LoginDelayBase();
// What tells the time, in milliseconds: the platform's tick count unless a
// host (or a test) installs its own; NULL puts the platform's back.
using LoginClock = int64_t (*)();
void SetLoginClock(LoginClock clock);
// What waits out a hold: the platform's sleep unless a test installs its
// own; NULL puts the platform's back.
using LoginSleeper = void (*)(int64_t ms);
void SetLoginSleeper(LoginSleeper sleeper);
