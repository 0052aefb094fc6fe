#include "core/system_table_code.h"

#include <cstring>
#include <string_view>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"

int GetSystemTableCode(VELQUOR_OBJECT *obj, const char *file_name)
{
    // The lengths are the compiler's: every statement on a table asks.
    struct Code {
        std::string_view name;
        int code;
    };
    static constexpr Code kCodes[] = {
        {"qvgaccss", kCodeQvgaccss}, {"qvglock", kCodeQvglock}, {"qvgindex", kCodeQvgindex},
        {"systable", kCodeSystable}, {"qvggrp", kCodeQvggrp},   {"relation", kCodeRelation},
        {"trigger", kCodeTrigger},
    };
    static constexpr Code kBackupCodes[] = {
        {"qvgaccss.bak", 6}, {"qvglock.bak", 7},   {"qvgindex.bak", 8}, {"systable.bak", 9},
        {"qvggrp.bak", 10},  {"relation.bak", 13}, {"trigger.bak", 14},
    };
    if (file_name == nullptr)
        return 0;
    const char *last = ExtractFileName(file_name);
    // Names compare without their trailing blanks (fixed-width fields carry them).
    char base[kNameSize];
    size_t length = std::strlen(last);
    while (length > 0 && last[length - 1] == ' ')
        --length;
    if (length >= sizeof base)
        return 0;
    std::memcpy(base, last, length);
    base[length] = '\0';
    // Every system name, and so every ".bak" copy of one, starts with one of
    // these letters: the names of user tables mostly stop here, and every
    // statement on a table asks.
    if (length == 0 || std::strchr("qrstQRST", base[0]) == nullptr)
        return 0;

    // Only a name of a system name's length can be one (a table named "t"
    // or "test" is asked at every statement on it).
    for (const Code &c : kCodes) {
        if (c.name.size() == length && QRV_StrICmp(base, c.name.data()) == 0)
            return c.code;
    }
    // Any extension stands for the ".bak" copy: what follows the first '.' is
    // replaced, or ".bak" appended.
    char *dot = std::strchr(base, '.');
    if (dot != nullptr)
        *dot = '\0';
    const size_t backup_length = std::strlen(base) + 4;
    char backup[kNameSize + 4];
    backup[0] = '\0';
    for (const Code &c : kBackupCodes) {
        if (c.name.size() != backup_length)
            continue;
        if (backup[0] == '\0') {
            CopyText(backup, sizeof backup, base);
            AppendText(backup, sizeof backup, ".bak");
        }
        if (QRV_StrICmp(backup, c.name.data()) == 0)
            return c.code;
    }
    return 0;
}
