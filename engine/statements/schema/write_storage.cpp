/*
 * Builds a WRITESTORAGE statement in two halves: the text carries names and numbers, the object's
 * upload area carries the bytes. Both must be in place before RunByMode is called.
 */
#include "statements/schema/write_storage.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/statement.h"
#include "exec/statement_types.h"
#include "statements/router.h"

// Ties the limit tested in ExecWriteStorage to the real size of the buffer it copies into.
static_assert(sizeof(VELQUOR_OBJECT::storage_small_buffer) == kUploadAreaSize);

bool FormatWriteStorageText(char *out, size_t size, const char *table, const char *field, const char *key,
                            int64_t offset, int64_t length, int32_t mode)
{
    if (out == nullptr || size == 0)
        return false;
    int n = std::snprintf(out, size, "writestorage  %s  %s  %s %ld %ld %d;", table != nullptr ? table : "",
                          field != nullptr ? field : "", key != nullptr ? key : "", static_cast<long>(offset),
                          static_cast<long>(length), mode);
    // snprintf gives the length it wanted, without the NUL, so n equal to size is already one
    // character too many.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

int32_t ExecWriteStorage(VELQUOR_OBJECT *obj, const char *table, const char *field, const char *key, int64_t offset,
                         int64_t length, const void *data, int32_t mode)
{
    if (obj == nullptr || length < 0 || length > kUploadAreaSize || (data == nullptr && length > 0))
        return STATEMENT_FAILED;
    // Names of up to 255 characters each and the numbers fit.
    char text[1024];
    if (!FormatWriteStorageText(text, sizeof text, table, field, key, offset, length, mode))
        return STATEMENT_FAILED;
    // memmove, since data may itself lie in the upload area. It runs after the text has been
    // formatted, so a refused call leaves the area untouched.
    if (length > 0)
        std::memmove(obj->storage_small_buffer, data, static_cast<size_t>(length));
    return RunByMode(obj, text);
}
