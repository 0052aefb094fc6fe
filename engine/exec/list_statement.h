// LIST: the contents of the system tables as a listing result, one lister
// per form. Each lister returns 1 on success and 0 after its report.
#pragma once

struct VELQUOR_OBJECT;

int ListTables(VELQUOR_OBJECT *obj);
int ListIndexOn(VELQUOR_OBJECT *obj, const char *name);
int ListIndexKeys(VELQUOR_OBJECT *obj, const char *table, const char *index);
int ListIndexInfo(VELQUOR_OBJECT *obj, const char *name);
int ListGroups(VELQUOR_OBJECT *obj, int by_group_name, const char *value);
int ListDatabases(VELQUOR_OBJECT *obj);
int ListLocks(VELQUOR_OBJECT *obj, const char *table, const char *type);
int ListUser(VELQUOR_OBJECT *obj, const char *name);
int ListAllUsers(VELQUOR_OBJECT *obj);
int ListPrivileges(VELQUOR_OBJECT *obj, const char *name);
int ListHosts(VELQUOR_OBJECT *obj);
int ListTeam(VELQUOR_OBJECT *obj);
