// The WRITESTORAGE statement builder: a piece of bytes for a storage field
// travels as a WRITESTORAGE statement whose data waits in the statement
// object's upload area, run on the road of the instance's mode.
#pragma once
#include <cstddef>
#include <cstdint>

struct VELQUOR_OBJECT;

// The most bytes one WRITESTORAGE statement carries: the upload area's size.
constexpr int64_t kUploadAreaSize = 0x10000;

// Formats "writestorage  <table>  <field>  <key> <offset> <length> <mode>;"
// into out (size bytes). False when the text does not fit.
bool FormatWriteStorageText(char *out, size_t size, const char *table, const char *field, const char *key,
                            int64_t offset, int64_t length, int32_t mode);

// Copies length bytes of data into obj's upload area and runs the
// WRITESTORAGE text for them: in this process in server or local mode,
// through the network client otherwise. The statement type (46), or 0; a
// length above the upload area (or below 0) gives 0 without a message.
int32_t ExecWriteStorage(VELQUOR_OBJECT *obj, const char *table, const char *field, const char *key, int64_t offset,
                         int64_t length, const void *data, int32_t mode);
