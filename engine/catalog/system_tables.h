// The system tables of a database: their creation and the sub-directories
// every database directory has. The tables are files named by the table name
// without extension in the database directory, opened by their bare name.
// Their names are told apart below the catalog (core/system_table_code.h).
#pragma once
#include <cstddef>

#include "core/system_table_code.h"

struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// In the thread's directory (the session's database directory): makes the
// missing sub-directories, then opens each system table in the order systable,
// qvgindex, qvgaccss, qvglock, qvggrp, proctable, relation, trigger; last, the
// superuser's login is read from qvgaccss into the session. Missing tables are
// made only in a new database (see IsDatabaseInUse): in a database in use a
// missing table is reported by its full path and the check fails, since a
// table made anew would hold its defaults (qvgaccss the built-in administrator
// with the documented password) in place of what was lost. A table that
// exists but cannot be opened is reported and left as it is, and the check
// fails: recreating it empty would lose its rows. false at the first table
// that can be neither opened nor made.
bool VerifySystemTables(VELQUOR_OBJECT *obj);

// True when the directory (relative to the thread's directory, or absolute)
// is a database in use: it holds a file of one of the eight system tables, or
// its user directory holds anything (each user has a directory there).
bool IsDatabaseInUse(const char *directory);

// The creators: each makes its table file (replacing a file of that name)
// with its fields and returns it open, or NULL after reporting. systable
// receives its three first rows ("systable", "relation", "trigger").
TABLEOBJECT *CreateSysTable(VELQUOR_OBJECT *obj);
TABLEOBJECT *AddToQvgIndexTable(VELQUOR_OBJECT *obj);
TABLEOBJECT *CreateProcTable(VELQUOR_OBJECT *obj);
TABLEOBJECT *CreateRelationTable(VELQUOR_OBJECT *obj);
TABLEOBJECT *CreateTriggerTable(VELQUOR_OBJECT *obj);
// The lock table's schema, for a database that has none yet.
TABLEOBJECT *CreateSystemLockTable(VELQUOR_OBJECT *obj);
