// CHANGE: a user's password, privilege letter, manager or group, the
// replacement of a database administrator and the renaming of the
// superuser; CHANGE GROUP NAME and CHANGE GROUP MANAGER go to the group
// statements. No variant runs the admission check: each tests the session's
// privilege letter itself, before it looks the user up, so that a refused
// session cannot tell which users exist.
#pragma once

struct VELQUOR_OBJECT;

// Every CHANGE statement; 1 or 0.
int ChangeStatement(VELQUOR_OBJECT *obj);

// The executors, each 1 on success or 0 after its own message. Passwords are
// given as typed and hashed here.
int ChangeOwnPassword(VELQUOR_OBJECT *obj, const char *new_password);
int ChangeUserPrivilege(VELQUOR_OBJECT *obj, const char *user, const char *privilege);
int ChangeUserManager(VELQUOR_OBJECT *obj, const char *user, const char *new_manager);
int ChangeAdministrator(VELQUOR_OBJECT *obj, const char *administrator, const char *new_name,
                        const char *new_password);
int ChangeSuperuser(VELQUOR_OBJECT *obj, const char *new_name, const char *new_password);
int ChangeUserGroup(VELQUOR_OBJECT *obj, const char *user, const char *new_group);
