// Rows of systable: one per table or view of the database. Every statement
// looks its table up here before it acts (visibility, dropped state, rights).
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;

// The in-memory copy of one systable row. Text fields hold the column's
// value as stored: blank-padded to the column's width, NUL-terminated.
struct SysTableEntry {
    char tablename[256];
    char tabletype[4];
    char dropped[4];
    char owner[68];
    char group[68];
    char createdate[12];  // yyyymmdd
    char createtime[12];  // hhmmsshh
    char version[20];
    char groupname[68];   // set by SET TABLE; no column holds it
    char groupread[4], groupwrite[4], groupalter[4], grouplock[4], groupdrop[4], grouprevoke[4];
    char allread[4], allwrite[4], allalter[4], alllock[4], alldrop[4], allrevoke[4];
    int64_t rownumber;
};

// The row of a table or view, by the base name of name (after the last '\'
// or '/'). Row number, or 0; fills entry from a row that exists. Shortcuts:
// a superuser or administrator naming a system table, and any session while
// the instance's debug mode is on, get 1 with dropped "n"; systable itself is
// never dropped; an ordinary session never finds another system table.
int64_t GetSysTableEntry(VELQUOR_OBJECT *obj, const char *name, SysTableEntry *entry);
// The dropped field is "y" in either case.
bool IsSysTableEntryDropped(const SysTableEntry *entry);
// Row number of the name's row and the first letter of its dropped field; 0
// when there is none or systable cannot be opened. No shortcuts.
int64_t FindSysTableRow(VELQUOR_OBJECT *obj, const char *name, char *dropped_letter);
// Rewrites tablename, tabletype, dropped, owner, createdate, group, version and
// the twelve flags of a live row from entry.
bool WriteSysTableEntry(VELQUOR_OBJECT *obj, int64_t row, const SysTableEntry *entry);
// Adds a table's row (owner the session's user, created now; group and flags
// from systable's first row), or makes an existing row live again.
bool AddSysTableRow(VELQUOR_OBJECT *obj, const char *name);
// Adds a view's row unless one exists, as a table's is added but with the
// type "V".
bool AddViewRow(VELQUOR_OBJECT *obj, const char *name);
// Marks the name's row dropped ("Y"); its row number, 0 when none.
int64_t MarkSysTableRowDropped(VELQUOR_OBJECT *obj, const char *name);
// Deletes the name's row; true when there was one.
bool DeleteSysTableRow(VELQUOR_OBJECT *obj, const char *name);

// Reads the next token with the SQL clause reader and copies its text into
// out (size bytes, cut to fit; empty first). Always 1.
int ReadNextWord(VELQUOR_OBJECT *obj, char *out, size_t size);
