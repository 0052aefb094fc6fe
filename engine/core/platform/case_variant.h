// The lookup by which every engine name finds its spelling on disk: a
// directory entry equal to a name without regard to ASCII case.
#pragma once
#include <cstddef>

// Finds an entry of the open directory whose name equals name without regard
// to ASCII case (several variants give the smallest in byte order) and writes
// it into match. False when there is none.
bool FindCaseVariantAt(int dir_fd, const char *name, char *match, size_t size);
