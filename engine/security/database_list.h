// Rows of the database-list tables in the database home: dblist (one row per
// database) and hostname (database and host addresses). Each operation opens
// its table, makes its one change and closes it again. Lookups see only live
// rows; names compare trimmed and without regard to case.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Out texts of these operations hold kNameSize bytes and receive trimmed
// values; a dropped flag is the first letter of the trimmed field.

// The live dblist row of the name: row number with ip, port, dropped letter
// and deleted mark (always 0 for a live row); 0 when none, when dblist does
// not open, or when the database is local and its directory has no systable.
int64_t FindDatabaseEntry(VELQUOR_OBJECT *obj, const char *name, char *ip, char *port, char *dropped,
                          int *deleted);
// Writes the database's row (updated in place, or appended with blank fields
// besides those given): dbname, ip, port, storagetype, containersize (NULL:
// "0"), autoextend. 1, or 0 after "Can't change directory to :'%s'" or when
// dblist does not open.
int WriteDatabaseListRow(VELQUOR_OBJECT *obj, const char *name, const char *ip, const char *port,
                         char storage_type, const char *container_size, char auto_extend);
// Sets one field of the database's live row; its row number or 0.
int64_t SetDatabaseListField(VELQUOR_OBJECT *obj, const char *name, const char *field, const char *value);
// dropped "y" / "N" unless the row is deleted; 1 when the row could be read.
int DropDatabaseListRow(VELQUOR_OBJECT *obj, int64_t row);
int RecoverDatabaseListRow(VELQUOR_OBJECT *obj, int64_t row);
// Marks the row deleted; 1 or 0.
int DeleteDatabaseListRow(VELQUOR_OBJECT *obj, int64_t row);

// The first live hostname row of a database: row number with host name, ip,
// port and dropped letter; 0 when none.
int64_t FindDatabaseHost(VELQUOR_OBJECT *obj, const char *database, char *host, char *ip, char *port,
                         char *dropped);
// Appends a database row to hostname; 1 or 0.
int AddDatabaseHost(VELQUOR_OBJECT *obj, const char *database, const char *host, const char *ip, const char *port);
// dropped "y" / "n" on the database's first live row (1 also when there is
// none); 0 when hostname does not open.
int MarkDatabaseHostDropped(VELQUOR_OBJECT *obj, const char *database);
int RecoverDatabaseHost(VELQUOR_OBJECT *obj, const char *database);
// Marks the database's first live row deleted; 1, or 0 when there is none.
int DeleteDatabaseHost(VELQUOR_OBJECT *obj, const char *database);
// The first live row of a host name: row number with ip, port and dropped
// letter; 0 when none.
int64_t FindHostEntry(VELQUOR_OBJECT *obj, const char *host, char *ip, char *port, char *dropped);
// Appends a host row; 1 or 0.
int AddHostRow(VELQUOR_OBJECT *obj, const char *host, const char *ip, const char *port);
// dropped "n" unless the row is deleted; 1 when the row could be read.
int RecoverHostRow(VELQUOR_OBJECT *obj, int64_t row);
// Marks the host row deleted; 1 when the row could be read.
int DeleteHostRow(VELQUOR_OBJECT *obj, int64_t row);
