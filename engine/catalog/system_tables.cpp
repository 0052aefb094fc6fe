#include "catalog/system_tables.h"

#include <cstring>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"

bool VerifySystemTables(VELQUOR_OBJECT *obj)
{
    static const char *const kSubDirectories[] = {
        "table", "index", "user", "storedproc", "filesystem", "blob", "temp",
    };
    bool ok = true;
    for (const char *name : kSubDirectories) {
        if (!QRV_IsDirectory(name) && QRV_MakeDir(name) != 0)
            ok = false;
    }
    return ok;
}

int GetSystemTableCode(VELQUOR_OBJECT *obj, const char *file_name)
{
    struct Code {
        const char *name;
        int code;
    };
    static const Code kCodes[] = {
        {"qvgaccss", 1},     {"qvglock", 2},      {"qvgindex", 3},     {"systable", 4},
        {"qvggrp", 5},       {"relation", 11},    {"trigger", 12},     {"qvgaccss.bak", 6},
        {"qvglock.bak", 7},  {"qvgindex.bak", 8}, {"systable.bak", 9}, {"qvggrp.bak", 10},
        {"relation.bak", 13}, {"trigger.bak", 14},
    };
    if (file_name == nullptr)
        return 0;
    const char *last = file_name;
    for (const char *p = file_name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            last = p + 1;
    }
    for (const Code &c : kCodes) {
        if (QRV_StrICmp(last, c.name) == 0)
            return c.code;
    }
    return 0;
}
