// Logging a session in and out. A session (statement object) is logged in
// when its user name and password are both set: through a LOGIN that found
// the user's row with that password and the user's rights table, or through
// the host's own ZORQ_SetOwnerAccess. LOGIN also writes the instance's
// last-login identity, which every statement object made afterwards starts
// with.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// LOGIN user, password;  1 (statement type 32) or 0.
int LoginStatement(VELQUOR_OBJECT *obj);
// LOGOUT;  1 (statement type 33) or 0.
int LogoutStatement(VELQUOR_OBJECT *obj);
// REMOTE: always 0, with no message.
int RemoteStatement(VELQUOR_OBJECT *obj);

// Checks the login of a user with a stored password form and installs the
// identity in the session and the instance. 1 or 0.
int LoginUser(VELQUOR_OBJECT *obj, const char *user, const char *stored_password);
// The access-table row that matches the name and the stored password exactly
// (or the superuser of the database "default" when the session is elsewhere):
// its row number, or 0. The out texts hold kNameSize bytes, *privilege one
// letter; *known_in_default is set when the name exists in "default".
int64_t MatchLoginRow(VELQUOR_OBJECT *obj, const char *user, const char *stored_password, char *privilege,
                      char *manager, char *group, char *database, int *known_in_default);
// 1 when the user's rights table opens.
int OpenUserRightsTable(VELQUOR_OBJECT *obj, const char *user, char privilege);
// Ends the session's login (logout stamp, identity cleared); always 1. The
// instance's last-login identity is left as it is.
int ClearSessionLogin(VELQUOR_OBJECT *obj);

// Rewrites the user's access rows that still hold the legacy password form
// with the stored form, in the session's database and in "default"; the
// number of rows rewritten.
int MigrateLegacyPassword(VELQUOR_OBJECT *obj, const char *user, const char *legacy, const char *stored);
// The same for one access table.
int UpgradePasswordRows(VELQUOR_OBJECT *obj, const char *table_path, const char *user, const char *legacy,
                        const char *stored);
