// The variable-length record switch: whether CREATE TABLE may make a table
// with a variable-length record file beside it, the test that tells such a
// file by its magic, and the CREATE TABLE hook that makes the file.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;

// Sets the switch (after making sure the engine tunables are set): 1 when
// flag is not 0, else 0; returns the value set.
int32_t VlrSetEnabled(int32_t flag);
// The switch (its low 32 bits).
int32_t VlrGetEnabled();
// 1 when the file's first four bytes are "VLR1", else 0 (also for NULL, a
// missing or a short file).
int32_t VlrFileExists(const char *path);

// 1 when the text holds "recordformat" in any letter case, else 0.
int32_t vlr_statement_has_recordformat(const char *text);
// The third word of a statement text (white space and '(' skipped before
// each word; a word ends at white space or '(', or is the text between
// matching quotes), cut to size - 1 characters. The empty text when there is
// none. Returns out.
char *vlr_third_word(const char *text, char *out, size_t size);
// Cuts the record-format clause from the text in place: the text ends at the
// nearest '(' before "recordformat", loses its trailing white space and ends
// with ';'. 1, or 0 with the text unchanged when there is no such '(' (or no
// such word).
int32_t vlr_strip_recordformat(char *text);
// CREATE TABLE with a record-format clause: creates the table from the text
// without the clause, then its data file table/<name>.vlr with the table's
// field count. 0 when there is no table name, no '(' before the clause, or
// CREATE TABLE fails; 1 otherwise, also when the data file could not be made.
int32_t vlr_create_table(VELQUOR_OBJECT *obj);
// 1 when "<name>.vlr" (against the thread directory) is a data file.
int32_t vlr_table_has_vlr(VELQUOR_OBJECT *obj, const char *name);
