// The admission check that nearly every data statement runs after its syntax
// check and before it touches anything: a statement is admitted only for a
// logged-in session whose verification file still matches it, while neither
// the whole system nor the session's database is locked.
#pragma once

struct VELQUOR_OBJECT;

// 1 when the session's privilege letter is 'S' or 's'.
int IsSuperUser(VELQUOR_OBJECT *obj);
// A session is logged in when its user name and its password are both set.
bool IsSessionLoggedIn(const VELQUOR_OBJECT *obj);
// true when the session is logged in; otherwise reports "You are not logged
// in !!!!" and gives false.
bool RequireLoggedIn(VELQUOR_OBJECT *obj);

// The check every statement makes before it tests the session's privilege
// letter: the session must be logged in, and its identity must belong to the
// database it is in (a superuser's belongs everywhere), since a letter
// without such a login is no privilege. True, or false after "You are not
// logged in !!!!".
bool RequireLoggedIn(VELQUOR_OBJECT *obj);

// 1 admitted; 0 refused after its message ("You are not logged in !!!!", the
// lock messages, "User login information mismatch.!!") or, where the check
// refuses silently, without one.
int CheckStatementAllowed(VELQUOR_OBJECT *obj);

// Compares the session with the user's files in its database directory: the
// rights table must open, and the verification file user/<user>/<user>.vf
// must hold the session's stored password and group. 1 or 0.
int VerifyUserFile(VELQUOR_OBJECT *obj, const char *user, const char *password, const char *group,
                   const char *user_database);
