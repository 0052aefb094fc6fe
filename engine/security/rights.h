// Rights checks. Rights are open by default: a user's rights table holds one
// row for each operation withdrawn from the user, optionally limited to one
// object, a record range or a field. Each check answers 1 when a live row
// withdraws the operation from the session's user, and the statement then
// refuses with its own message.
//
// A rights table that cannot be read withdraws everything from everybody but
// the superuser: a damaged or missing table must not grant.
//
// Beside the rights table: the table-level access classes from a table's
// `systable` row, the owner-or-manager test, and who may change whose rights.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct QUERYRESULT;
struct FROMLISTENTRY;
struct recordinfo;
struct NameListNode;
struct SysTableEntry;
struct RowIdRange;

// The rights table user/<d>/<user>.rht of the session's database, where d is
// "system" for a superuser session and the user name otherwise; open, or
// NULL. The caller closes it.
TABLEOBJECT *GetUserRightsTable(VELQUOR_OBJECT *obj, const char *user);

// Any row of the operation withdraws it.
int IsCreateTableRevoked(VELQUOR_OBJECT *obj);
int IsChangeRevoked(VELQUOR_OBJECT *obj);  // every CHANGE statement
// LOGIN, asked before the session takes the user's identity: any "login" row
// of the user's own rights table (a superuser is never refused); 1 as well
// when that table cannot be read.
int IsLoginRevoked(VELQUOR_OBJECT *obj, const char *user, char privilege);
// Whether the session may make a new table, by CREATE TABLE in any form or by
// SELECT ... INTO: 1, or 0 after "Create table permision denied".
int MayCreateTable(VELQUOR_OBJECT *obj);
int IsCreateViewRevoked(VELQUOR_OBJECT *obj);
int IsCreateIndexRevoked(VELQUOR_OBJECT *obj);
int IsReindexRevoked(VELQUOR_OBJECT *obj);
int IsIncludeRevoked(VELQUOR_OBJECT *obj);
int IsPackRevoked(VELQUOR_OBJECT *obj);

// A row with a blank tablename, or one naming the object in the form its
// statement uses (table path, index path, the name as written).
int IsAlterTableRevoked(VELQUOR_OBJECT *obj, const char *name);
int IsDropTableRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsDropViewRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsDropIndexRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsDeleteViewRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsDeleteIndexRevoked(VELQUOR_OBJECT *obj, const char *path);
// DELETE TABLE: a "deletetable" row naming the table path, or a
// "deletetablefromdisk" row naming its file name part.
int IsDeleteTableRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsRecoverTableRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsRecoverViewRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsInsertRevoked(VELQUOR_OBJECT *obj, const char *path);
int IsLockTableRevoked(VELQUOR_OBJECT *obj, const char *path);

// Rows of the table (by file name part) whose range holds either end of the
// statement's record range; a row without a range holds every record.
int IsDeleteFromRevoked(VELQUOR_OBJECT *obj, const char *path, const RowIdRange *range);
int IsUndeleteFromRevoked(VELQUOR_OBJECT *obj, const char *path, const RowIdRange *range);

// The records those rows withdraw from the session's user on the table. The
// checks above compare a row's range with the statement's record clause
// only, so a DELETE or UNDELETE without one, or with one that spans the
// row's range, would reach the withdrawn records through its WHERE: the
// statement tests each record it is about to change against these.
struct WithheldRecords {
    std::vector<std::pair<int64_t, int64_t>> ranges;  // first, last
    bool all = false;  // a row without a range, or an unreadable rights table
    bool Contains(int64_t n) const;
    // The check of the statement's record clause alone: a row without a
    // range, or a range holding either end of the clause's (0 and 0 for none).
    bool MeetsClause(const RowIdRange *range) const;
};
WithheldRecords DeleteWithheldRecords(VELQUOR_OBJECT *obj, const char *path);
WithheldRecords UndeleteWithheldRecords(VELQUOR_OBJECT *obj, const char *path);

// The SELECT and UPDATE rows for one field of a table, for the statements
// that read or write a storage field by its name outside any query: a row
// for every table, or for the table (by path) with the field, ALL or (for
// UPDATE) no record range.
int IsFieldReadRevoked(VELQUOR_OBJECT *obj, const char *path, const char *field);
int IsFieldWriteRevoked(VELQUOR_OBJECT *obj, const char *path, const char *field);

// Table-level access: 1 allowed, 0 refused; nothing is reported.
// kSelectRightsCode is the code of reading a table's rows.
constexpr int32_t kSelectRightsCode = 0;
int CheckTableRights(VELQUOR_OBJECT *obj, int32_t code, const SysTableEntry *entry);
// 1 when the table at path ("table/<name>") has a live systable row whose
// read class refuses the session; 0 otherwise (also without such a row).
int IsTableReadClosed(VELQUOR_OBJECT *obj, const char *path);
int IsTableOwnerOrManager(VELQUOR_OBJECT *obj, const SysTableEntry *entry);
// Whether the session may drop, recover or delete the object whose systable
// row is entry (for an index: its table's row; NULL when there is none): its
// owner, a superuser or administrator, the manager of its group, or whoever
// the row's drop flags admit. Anybody else's objects are not theirs to
// remove, whatever their rights table leaves them. 1 or 0; reports nothing.
int MayRemoveObject(VELQUOR_OBJECT *obj, const SysTableEntry *entry);
int CanManageUser(VELQUOR_OBJECT *obj, const char *target);

// Object names compare without regard to case, and a path's separator may
// have been written either way ("table\\orders", "table/orders").
bool SameRightsObject(const char *a, const char *b);

// The widths of the rights table's name columns. A longer name is stored
// cut to its column, so a row is compared with a name as that name would be
// stored: a REVOKE of a long-named table or field must not be lost to the
// cut (it may then also hold for names that begin alike).
constexpr size_t kRightsTableNameWidth = 20;
constexpr size_t kRightsFieldNameWidth = 10;
// Whether the row's stored name (table or field, as read from the row) is
// name cut to width; compared as SameRightsObject compares.
bool SameStoredRightsName(const char *stored, const char *name, size_t width);

// Lookups of the field-scoped rules.
int IsNameInList(NameListNode *list, const char *name);

// One live row of a rights table, as the checks read it.
struct RightsRow {
    std::string revoked;
    std::string tablename;
    std::string fieldname;
    bool from_blank = true;
    int64_t from = 0;
    int64_t to = 0;
};

// Walks the live rows of the operation word in the session user's rights
// table: 1 as soon as decides() accepts a row, else 0; a table that cannot be
// read answers as every check does (withdrawn from all but the superuser).
int ScanRightsRows(VELQUOR_OBJECT *obj, const char *word, const std::function<bool(const RightsRow &)> &decides);
// A row whose from/to range holds the first or the last record of the
// statement's record range; a blank from stands for the whole table.
bool RightsRowHoldsRange(const RightsRow &row, const RowIdRange *range);
