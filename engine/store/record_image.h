// Turning a record list into text for another engine: the fixed-width record
// image a server sends for a result row, the value and assignment lists of an
// INSERT or UPDATE on a distributed table, and the column list of its CREATE
// TABLE. (The record count of a distributed table, asked of its server, is
// the network client's: net/remote_exec.h.)
//
// Every writer is given the size of its output buffer. A result that would not
// fit is never cut: the writer leaves the empty text and answers 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/table_object.h"

// Byte 0 a blank, then each node's value (leading blanks removed, blank
// padded to its width) except nodes whose item flag is 1; NUL after the
// last. The length of the image (1 + the widths), 0 for a NULL list.
int32_t BuildRecordImage(recordinfo *list, char *out, size_t size);
// "values(v1,v2,...);" with text values quoted and their quotes doubled.
int32_t MakeSqlInsertString(recordinfo *list, char *out, size_t size);
// "(NAME = v1,NAME2 = v2,...)" with the values written as for INSERT.
int32_t MakeSqlUpdateString(recordinfo *list, char *out, size_t size);
// "(NAME char(20) ,ID number(8,0)  not null,...);"
int32_t MakeSqlColumnString(recordinfo *list, char *out, size_t size);
// The first node whose name and qualifier both equal the given ones (without
// regard to case), or NULL.
recordinfo *FindFieldByQualifier(recordinfo *list, const char *name, const char *qualifier);
int HasAllBits(uint32_t value, uint32_t mask);
