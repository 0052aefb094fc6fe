// Logging a session in and out. A session (statement object) is logged in
// when its user name and password are both set: through a LOGIN that found
// the user's row with that password and the user's rights table, or through
// the host's own ZORQ_SetOwnerAccess. LOGIN also writes the instance's
// last-login identity, which every statement object made afterwards starts
// with. The LOGIN, LOGOUT and REMOTE statements are in
// statements/access/login_statements.h.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Checks the login of a user with the password as typed (already cut to the
// password limit) and installs the identity in the session and the instance:
// the session's password becomes the row's stored value. A user who is not a
// superuser gets the login stamp, and a verification file that still holds
// an older stored value of the same password is brought up to date. 1 or 0;
// kLoginRevoked, with the session untouched and nothing reported, when the
// right password was given for a user whose LOGIN is withdrawn.
constexpr int kLoginRevoked = -1;
int LoginUser(VELQUOR_OBJECT *obj, const char *user, const char *password);
// The access-table row whose userid equals the name exactly and whose stored
// value the typed password verifies against (or the superuser of the database
// "default" when the session is elsewhere): its row number, or 0. The out
// texts hold kNameSize bytes, stored kPasswordSize bytes (the row's stored
// value), *privilege one letter; *known_in_default is set when the name
// exists in "default".
int64_t MatchLoginRow(VELQUOR_OBJECT *obj, const char *user, const char *password, char *privilege, char *manager,
                      char *group, char *database, char *stored, int *known_in_default);
// 1 when the user's rights table opens.
int OpenUserRightsTable(VELQUOR_OBJECT *obj, const char *user, char privilege);
// Ends the session's login (logout stamp, the whole identity cleared as
// ForgetSessionIdentity does, the previous identity too); always 1.
int ClearSessionLogin(VELQUOR_OBJECT *obj);
// Clears the session's identity: user name, password, privilege letter, both
// group names, user database, user number and the superuser's name and
// password it remembers. When the instance's last-login identity is this
// same login, it is cleared as well, so that statement objects made later do
// not start with a login that has ended. The previous identity is left.
void ForgetSessionIdentity(VELQUOR_OBJECT *obj);

// Rewrites the user's access rows (exact name) whose stored value is in an
// older form and matches the typed password with the salted form, in the
// session's database and in "default"; the number of rows rewritten.
int MigrateLegacyPassword(VELQUOR_OBJECT *obj, const char *user, const char *password);
// The same for one access table.
int UpgradePasswordRows(VELQUOR_OBJECT *obj, const char *table_path, const char *user, const char *password);
