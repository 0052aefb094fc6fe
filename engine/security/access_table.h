// The access table qvgaccss (one row per user of the database), the per-user
// directory with its rights table and verification file, and the row
// operations the user statements are built from. Each operation opens the
// table by its bare name in the thread's directory (the session's database
// directory), works, and closes it; nothing is cached between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TABLEOBJECT;
struct VELQUOR_OBJECT;
struct NameListNode;

// The built-in administrator every new access table holds.
constexpr const char *kBuiltInAdminName = "quorvane";
constexpr const char *kBuiltInAdminGroup = "Admin";
// The built-in administrator's password in a new database: the environment
// variable CORVADB_ADMIN_PASSWORD when it is set and not empty, else the
// engine's default "tolvibe". Only its stored form is ever written.
const char *BuiltInAdminPassword();

// One user's row in memory (SET USER INFO).
struct UserInfoRecord {
    char user_name[40];
    char first_name[40];
    char last_name[40];
    char contact[256];
    char password[301];  // stored form
    char privilege[4];
    char manager[40];
    char group[64];
    int64_t row;
};

// Creates qvgaccss with the built-in administrator's row and the user
// directories of that administrator and of the superuser (user/system).
// The open table, or NULL after a report.
TABLEOBJECT *CreateAccessTable(VELQUOR_OBJECT *obj);

// Makes sure user/<name>/ exists with cursor/, <name>.rht and <name>.vf (the
// stored password and the group, one line each). Nothing is written when the
// rights table is already there (the directory and the verification file
// only lose the rights of group and others). A name that would leave the
// directory user is refused. 1 or 0.
int CreateUserFiles(VELQUOR_OBJECT *obj, const char *name, const char *stored_password, const char *group);
// Replaces user/<user>/<user>.vf (relative to the thread's directory, the
// database directory) with the stored password and the group, one line each;
// the file is readable by its owner only (0600) and so is the directory
// (0700). 1 or 0.
int WriteVerificationFile(const char *user, const char *stored_password, const char *group);
// The verification file a CHANGE PASSWORD is about to give the user,
// user/<user>/<user>.vf.new, is written (as WriteVerificationFile writes)
// before the access row changes: the row and the file are two writes, and
// a process killed between them left the user refused at every statement
// whichever password she gave. 1 or 0.
int WritePendingVerificationFile(const char *user, const char *stored_password, const char *group);
// A pending file that holds the stored password (the change reached the
// row, and the login proved the row's password) becomes the verification
// file: true. Any other pending file (a change cut short before the row)
// is removed: false.
bool TakePendingVerificationFile(const char *user, const char *stored_password);
void DropPendingVerificationFile(const char *user);
// Files that hold password hashes are kept from group and others: the access
// table and its backup in the thread's directory, and a user's directory with
// its verification file. Homes made before that are tightened when these run.
void TightenAccessTable(VELQUOR_OBJECT *obj);
void TightenUserFiles(const char *user);

// The live row whose userid equals name exactly or, when no row is spelt so,
// the first that equals it without regard to case: row number, or 0. Copies
// (each out may be NULL) the privilege letter, pwd (password holds
// kPasswordSize bytes), mgrname and group (kNameSize bytes each) as read, and
// with a record every field of it.
int64_t FindUserAccess(VELQUOR_OBJECT *obj, const char *name, char *privilege, char *password, char *manager,
                       char *group, UserInfoRecord *info);
// The login lookup by exact name: the default database's superuser whose row
// holds exactly this stored value gives 1 and privilege 'S'; otherwise the row
// number of the name in this database (privilege 'S' when its pwr is s), or
// 0. *known is set when the name exists in the default database.
int64_t LookupUser(VELQUOR_OBJECT *obj, const char *name, const char *stored_password, char *privilege, int *known);
// For a session outside "default": the row number in default's access table
// when the name (exactly) is the superuser there and the password as typed
// verifies against its row (VerifyPassword), else 0; *known tells whether the
// name exists there at all. With stored, the row's stored value is copied
// there (kPasswordSize bytes).
int64_t FindDefaultSuperuser(VELQUOR_OBJECT *obj, const char *name, const char *password, char *privilege,
                             int *known, char *stored = nullptr);
// True when a live row of this database's access table other than except_row
// (0: none) holds the name without regard to case, or, for a session outside
// "default", when default's access table does.
bool UserNameInUse(VELQUOR_OBJECT *obj, const char *name, int64_t except_row = 0);
// The names of the live users of obj's database, in table order; false when
// the access table cannot be read.
bool ListUserNames(VELQUOR_OBJECT *obj, std::vector<std::string> *names);
// True when the table has a superuser's row (pwr s in either case); its
// userid and pwd go to the session's superuser name and password.
bool FindSuperuser(VELQUOR_OBJECT *obj);
// Rewrites pwd, userid, pwr, mgrname and group of a live row (and with a
// record also contactinfo, firstname, lastname). The row number, or 0.
int64_t UpdateUserRow(VELQUOR_OBJECT *obj, const char *name, const char *stored_password, const char *privilege,
                      const char *manager, const char *group, int64_t row, const UserInfoRecord *info);
// Removes user/<name>/ with everything in it, then marks the row deleted.
// While another live row holds a case variant of the name, the directory
// goes only when it is spelt exactly as name (the variant may be using it). 1,
// or 0 when the table cannot be opened, the directory user cannot be entered
// or the name would leave it.
int DeleteUser(VELQUOR_OBJECT *obj, const char *name, int64_t row);
// The login and logout stamps of a row; 1 or 0.
int StampLogin(VELQUOR_OBJECT *obj, int64_t row);
int StampLogout(VELQUOR_OBJECT *obj, int64_t row);

// 1 for "a", "m" or "o" in either case.
int IsValidPrivilegeWord(const char *word);
// Every name of the list must be a field of the open table: 1, or 0 after
// "Field %s not found.".
int CheckFieldNames(VELQUOR_OBJECT *obj, TABLEOBJECT *table, NameListNode *list);
// ZAP TABLE is never refused on rights: 0.
int IsZapRevoked(VELQUOR_OBJECT *obj);
