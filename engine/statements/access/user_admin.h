// User administration: ADD USER, CREATE SUPERUSER, DROP USER, the operations
// behind SET USER INFO and SHOW USER ACCOUNT SUMMARY. Every statement works on
// the access table of the session's database and tests the session's
// privilege letter itself; only CREATE SUPERUSER and the summary run the
// admission check. Passwords are hashed as soon as they are read and never
// reach a message.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sql/tokens.h"

struct VELQUOR_OBJECT;
struct UserInfoRecord;

// ADD USER name, password, privilege;  1 or 0.
int AddUserStatement(VELQUOR_OBJECT *obj);
// The executor behind ADD USER and CHANGE ADMINISTRATOR: appends the user's
// row (manager the session's user, group the one the session's user manages
// or "user") after making the user's directory and files. The acting user
// and password are not used. 1 or 0 after its message.
int AddNewUser(VELQUOR_OBJECT *obj, const char *acting_user, const char *acting_password, const char *name,
               const char *stored_password, const char *privilege);

// CREATE SUPERUSER name, password;  1 or 0.
int CreateSuperuserStatement(VELQUOR_OBJECT *obj);
// Appends the one superuser's row to the access table; 1 or 0.
int AddSuperuserRow(VELQUOR_OBJECT *obj, const char *name, const char *stored_password);

// DROP USER name;  1 or 0.
int DropUserStatement(VELQUOR_OBJECT *obj);

// SET USER INFO: the user's row into the record (1), or 0 after
// "User '%s'  not found."; a session that may not write the record (see
// WriteUserInfo) is refused before the name is looked up.
int ReadUserInfo(VELQUOR_OBJECT *obj, const char *name, UserInfoRecord *info);
// 1 for "firstname", "lastname" or "contactinfo" in any case.
int IsUserInfoOption(const char *word);
// Stores the value (cut to the slot) under the key; 0 for another key.
int SetUserInfoField(UserInfoRecord *info, const char *key, const char *value);
// Writes the record back to its row; the session must be S or A. 1 or 0.
int WriteUserInfo(VELQUOR_OBJECT *obj, const UserInfoRecord *info);

// SHOW USER ACCOUNT SUMMARY;  1 or 0.
int ShowUserAccountSummary(VELQUOR_OBJECT *obj);

// Shared by the user and login statements.
// The first `limit` characters of the current token into out (size bytes);
// a negative limit takes the token whole (still bounded by size).
void CopyTokenText(VELQUOR_OBJECT *obj, int64_t limit, char *out, size_t size);
// Wipes the current token's text (it held a password).
void WipeTokenText(VELQUOR_OBJECT *obj);
// The end test after a password was read: reads the next token and answers 1
// for ';'. Otherwise reports the end of the command, or an unexpected symbol
// shown as "****" (it may be the rest of the password), and answers 0.
int ExpectEndAfterSecret(VELQUOR_OBJECT *obj);
// Reads "name , password" as LOGIN, ADD USER and CREATE SUPERUSER write it,
// each word read by next (GetLoginToken or GetSqlToken): the name, cut to
// the user-name limit, into name (kNameSize bytes), and the password left
// as the current token. False after name_missing, "',' Expected" or
// password_missing.
bool ReadNameAndPassword(VELQUOR_OBJECT *obj, TOKENCODE (*next)(VELQUOR_OBJECT *), const char *name_missing,
                         const char *password_missing, char *name);
// The current token is a password that ends the statement: cut to the
// password limit into password (size bytes), the token wiped, then the end
// test of ExpectEndAfterSecret; false, with password wiped, when the
// statement does not end there.
bool TakeLastPassword(VELQUOR_OBJECT *obj, char *password, size_t size);
// A new password's stored value (kSaltedRecordSize bytes), or false after
// "Password could not be stored." when the system's random source gave no
// salt.
bool MakeNewStoredPassword(VELQUOR_OBJECT *obj, const char *password, char *stored);
// The same for a password as typed (size bytes), which is wiped afterwards
// whether or not its value could be stored.
bool StoreTypedPassword(VELQUOR_OBJECT *obj, char *password, size_t size, char *stored);
// Privilege letters of the session.
bool IsLetterIn(char letter, const char *letters);
