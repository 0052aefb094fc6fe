// VECTOR and VINSERT: vectors kept in ordinary tables, without collections.
// VINSERT stores a list of numbers as raw 32-bit floats under a key in a
// storage field of a new row; VECTOR scans a table, reads each row's vector
// from a storage field or from a character field holding a list of numbers,
// and lists the rows within a cosine distance of a query vector with their
// DISTANCE. The AI layer puts both in the dispatcher's slots (ai_hooks.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;

// VECTOR ... and VINSERT ...;  1 on success, 0 on failure (after a report).
int VectorStatement(VELQUOR_OBJECT *obj);
int VinsertStatement(VELQUOR_OBJECT *obj);

// The most numbers a list holds, and the most bytes of a stored vector read.
constexpr uint32_t kVectorNumberLimit = 4096;
constexpr int64_t kStoredVectorLimit = 4 * kVectorNumberLimit;
// The room of a number list as the statements take it: 259 characters.
constexpr size_t kVectorListTextSize = 260;

// The numbers of a list separated by commas, at most capacity of them: each
// item is the decimal number at its start (0 when it starts with none) and
// runs to the next comma, so numbers separated by blanks only form one item.
// Spaces, tabs and commas between items are passed over. The count read.
uint32_t ParseVectorNumbers(const char *text, float *out, uint32_t capacity);
