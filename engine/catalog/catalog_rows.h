// Row work shared by the system tables of the catalog and of the security
// code: every operation opens its table, scans from record 1, changes the
// current record and closes the table again; nothing is cached between calls.
#pragma once
#include <cstddef>
#include <cstdint>

struct TABLEOBJECT;
struct VELQUOR_OBJECT;
struct recordinfo;

// One field of a system table as it is created.
struct SystemFieldDef {
    const char *name;
    char type;
    int32_t width;
    char notnull;           // 'y' or 'n'
    char autoinc;           // 'Y' for an auto-increment field, else 0
    const char *message;    // reported when the field cannot be defined; NULL: the table's message
};

// Creates the table file under name with the fields in order. When the file
// cannot be created, reports create_message (if not NULL) and gives NULL; when
// a field cannot be defined, reports the field's message or field_message (if
// not NULL), removes the half-made file and gives NULL. Messages carry the
// title "QUORVANE RDBMS" and the error box type.
TABLEOBJECT *CreateSystemTable(VELQUOR_OBJECT *obj, const char *name, const SystemFieldDef *fields, size_t count,
                               const char *create_message, const char *field_message);

// A table file that is there, whether or not it can be opened as a table.
bool SystemTableFileExists(const char *name);
// Opens a system table that must already exist. A file that is there but does
// not open as a table is reported by its full path with the reason ("System
// table '%s' cannot be opened: %s") and never recreated, since a new empty
// table would wipe what the old one held. Returns the open table, NULL when it
// is missing (*missing set, nothing reported) or unreadable (*missing clear).
TABLEOBJECT *OpenExistingSystemTable(VELQUOR_OBJECT *obj, const char *name, bool *missing);
// The full path of a name of the thread's directory, for messages (cut to
// size - 1 characters). Returns out.
char *SystemTablePath(const char *name, char *out, size_t size);

// Reads record n whatever its state into the table's record list; NULL when
// it cannot be read.
recordinfo *ReadCatalogRow(TABLEOBJECT *table, int64_t n);
// Neither deleted nor removed.
bool IsCatalogRowLive(const recordinfo *list);
bool IsCatalogRowDeleted(const recordinfo *list);
// Makes record 1 (whatever its state) the current record again, or blanks
// the record list of a table without records: a new row starts from it.
bool ReturnToFirstCatalogRow(TABLEOBJECT *table);

// The field's value trimmed on both sides into out (size bytes, cut to fit);
// "" when the list has no such field. Returns out.
char *CatalogFieldTrimmed(recordinfo *list, const char *field, char *out, size_t size);
// The field's value as stored (blank-padded) into out (cut to fit).
char *CatalogFieldStored(recordinfo *list, const char *field, char *out, size_t size);
// The first character of the trimmed value; '\0' for an empty one.
char CatalogFieldLetter(recordinfo *list, const char *field);
// Trimmed value equals the trimmed text: without regard to case, or exactly.
bool CatalogFieldEquals(recordinfo *list, const char *field, const char *text, bool ignore_case);

// Record number of the first live row whose field equals the text (see
// CatalogFieldEquals); the row stays the current record. live_limit > 0 stops the
// scan with 0 once more than that many live rows were examined. 0 when none.
int64_t FindCatalogRow(TABLEOBJECT *table, const char *field, const char *text, bool ignore_case,
                    int64_t live_limit = 0);

// Today's date and the time of now in their stored forms (yyyymmdd,
// hhmmss00); out holds 9 bytes.
char *CatalogDateNow(char *out);
char *CatalogTimeNow(char *out);
