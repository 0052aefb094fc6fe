// Failed LOGINs slow the next try down. Consecutive failures are counted for
// the statement object they came through (the connection) and for the user
// name they named; LOGIN waits before it checks a password, longer after
// each failure (the base, doubled per further failure, up to a cap), so that
// passwords cannot be guessed at the engine's speed. A successful LOGIN
// clears both counts.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Longest wait, in milliseconds.
constexpr int64_t kLoginDelayCap = 2000;

// Milliseconds LOGIN is to wait before it checks a password of this user
// through this statement object: 0 before any failure.
int64_t LoginFailureDelay(const VELQUOR_OBJECT *obj, const char *user);
// Waits that long (through the sleeper, see below).
void WaitBeforeLogin(const VELQUOR_OBJECT *obj, const char *user);
void NoteLoginFailure(const VELQUOR_OBJECT *obj, const char *user);
void NoteLoginSuccess(const VELQUOR_OBJECT *obj, const char *user);

// The wait after the first failure, in milliseconds (100 unless set); 0
// turns the waits off.
void SetLoginDelayBase(int64_t ms);
int64_t LoginDelayBase();
// What waits: the platform's sleep unless a host (or a test) installs its
// own; NULL puts the platform's back.
using LoginSleeper = void (*)(int64_t ms);
void SetLoginSleeper(LoginSleeper sleeper);
