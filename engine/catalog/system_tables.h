// The system tables of a database and its sub-directories. The tables come
// with table creation; this makes the directories every database has.
#pragma once

struct VELQUOR_OBJECT;

// In the thread's directory (the session's database directory): makes the
// missing sub-directories table, index, user, storedproc, filesystem, blob and
// temp. false when one cannot be made.
bool VerifySystemTables(VELQUOR_OBJECT *obj);

// Code of a system table from a file name's last component, without regard to
// case: qvgaccss 1, qvglock 2, qvgindex 3, systable 4, qvggrp 5, relation 11,
// trigger 12; their ".bak" copies 6, 7, 8, 9, 10, 13, 14; 0 for any other name.
int GetSystemTableCode(VELQUOR_OBJECT *obj, const char *file_name);
