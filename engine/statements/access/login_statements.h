// LOGIN, LOGOUT and REMOTE. The login they start and end is the model's
// (security/login.h).
#pragma once

struct VELQUOR_OBJECT;

// LOGIN user, password;  1 (statement type 32) or 0. A LOGIN that fails
// leaves no login behind, neither the one refused nor the one before it.
int LoginStatement(VELQUOR_OBJECT *obj);
// LOGOUT;  1 (statement type 33) or 0.
int LogoutStatement(VELQUOR_OBJECT *obj);
// REMOTE: always 0, with no message.
int RemoteStatement(VELQUOR_OBJECT *obj);
