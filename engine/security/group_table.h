// The group table qvggrp (one row per group) and the group-rights rule.
#pragma once
#include <cstdint>

struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// Operations of the group-rights rule.
constexpr int kGroupDrop = 1;
constexpr int kGroupRename = 2;
constexpr int kGroupLock = 3;
constexpr int kGroupUnlock = 4;
constexpr int kGroupChangeManager = 5;

// Creates qvggrp with the rows "Admin" (manager "system") and "user" (manager
// "Quorvane"); the open table, or NULL after a report.
TABLEOBJECT *CreateGroupTable(VELQUOR_OBJECT *obj);

// Row number of the first live group of that name (trimmed, without regard to
// case), over the whole table; 0 when none.
int64_t GroupExists(VELQUOR_OBJECT *obj, const char *name);
// Appends a group: locked "N", owner "system" for a superuser session, else
// the session's user. 1 or 0.
int AddGroupRow(VELQUOR_OBJECT *obj, const char *name, const char *manager);
// Row number of the group within the first 4 live rows, or 0. Copies (each
// out may be NULL; texts kNameSize bytes) the manager, the owner, the first
// letter of locked, lockedby and allowadmin as read.
int64_t FindGroup(VELQUOR_OBJECT *obj, const char *name, char *manager, char *owner, char *locked, char *lockedby,
                  char *allowadmin);
// Rewrites the six fields of a live row; 1 or 0.
int WriteGroup(VELQUOR_OBJECT *obj, const char *name, const char *manager, const char *owner, const char *locked,
               const char *lockedby, const char *allowadmin, int64_t row);
// Marks the row deleted (a deleted row gives 1 as well); 1 or 0.
int DeleteGroupRow(VELQUOR_OBJECT *obj, int64_t row);
// The first group (within the first 4 live rows) that manager manages; its
// name into group (kNameSize bytes). Row number or 0.
int64_t GetManagedGroup(VELQUOR_OBJECT *obj, const char *manager, char *group);
// The manager of a group (within the first 4 live rows) into manager
// (kNameSize bytes). Row number or 0.
int64_t GetGroupManager(VELQUOR_OBJECT *obj, const char *group, char *manager);
// May the session's user run the group operation on a group with this
// manager and owner: a superuser always; the manager or owner may lock and
// unlock; drop, rename and change of manager need the owner. 1 or 0.
int CheckGroupRights(VELQUOR_OBJECT *obj, int operation, const char *manager, const char *owner);
