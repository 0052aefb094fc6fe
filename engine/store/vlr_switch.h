// The variable-length record switch: whether CREATE TABLE may make a table
// with a variable-length record file beside it, and the test that tells such
// a file by its magic.
#pragma once
#include <cstdint>

// Sets the switch (after making sure the engine tunables are set): 1 when
// flag is not 0, else 0; returns the value set.
int32_t VlrSetEnabled(int32_t flag);
// The switch (its low 32 bits).
int32_t VlrGetEnabled();
// 1 when the file's first four bytes are "VLR1", else 0 (also for NULL, a
// missing or a short file).
int32_t VlrFileExists(const char *path);
