// Tables described by definition files and filled from text or block files.
//
// A definition file holds one field per line: name, type word, length,
// decimals, then optional clauses (PRIMARY KEY / FOREIGN KEY / KEY with
// UNIQUE, NOT NULL, AUTO_INCREMENT with INITIAL n). Blank lines are skipped.
// A fixed-width text data file holds one record per line, the field texts
// side by side; a block data file holds an 8-byte header (0xFB, block length
// little-endian) and then one block of that length per record.
//
// The readers count every definition line they read in the statement
// object's line counter (GetTextDefnLineNumber), so that after a failure the
// caller can name the line that was refused.
#pragma once
#include <cstdint>
#include <cstdio>

#include "store/table_object.h"

// Creates the table at table_path from the definition and returns it open, or
// NULL (no table is left behind).
TABLEOBJECT *CreateFromTextDefn(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path);
// Restructures an open table to the definition; the table, or NULL with the
// table unchanged.
TABLEOBJECT *AlterFromTextDefn(VELQUOR_OBJECT *obj, TABLEOBJECT *table, const char *defn_path);
// Alters the table when it exists, creates it otherwise.
TABLEOBJECT *CreateOrAlterFromTextDefn(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path);
// A table object without a data file holding the defined fields, or NULL.
TABLEOBJECT *CreateTableFromTextDefn(VELQUOR_OBJECT *obj, const char *defn_path);
// A free-standing record list with one node per defined field, or NULL.
recordinfo *CreateRecordListFromTextDefn(VELQUOR_OBJECT *obj, const char *defn_path);
// Create from the definition, then append one record per non-blank line of the
// text file (a shorter line is padded with blanks, a longer one cut). The
// result of the final close, or false (no table left behind).
bool CreateTableFromTextFileAddRecord(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path,
                                      const char *data_path);
// The same from a block file: one record per full block.
bool CreateFromFortranFileAddRecord(VELQUOR_OBJECT *obj, const char *table_path, const char *defn_path,
                                    const char *block_path);

// Appends a field to a field list, or redefines the field of that name in
// place; the record offsets of the whole list are recomputed. NULL on failure
// (a field that failed the record-length check stays in the list).
FIELDINFO *InsertFieldToList(VELQUOR_OBJECT *obj, FIELDINFO **head, const char *name, int32_t length, char type,
                             int32_t decimals, int32_t name_limit, char notnull, char keytype, char autoinc,
                             uint8_t unique);

// Closes *file and opens path again emptied; true when it could be opened.
bool ReopenTruncated(FILE **file, const char *path);
// The statement object's path text: trimmed directory, '/', trimmed name.
char *BuildSessionPath(VELQUOR_OBJECT *obj, const char *directory, const char *name);
// Copies the thread's current directory (up to 200 characters) into the
// statement object's directory text (GetSessionDirectory); 1, or 0 with
// "Can't Get Path".
int GetSessionCurrentDir(VELQUOR_OBJECT *obj);
const char *GetSessionDirectory(VELQUOR_OBJECT *obj);
// Number (from 1) of the last non-blank definition line read.
int64_t GetTextDefnLineNumber(VELQUOR_OBJECT *obj);
