/*
 * Reads rows of a table and turns their blank-padded field values into trimmed texts and whole
 * numbers. A caller loads a record with ReadAnyRow, asks IsLiveRow whether it counts, then takes
 * values out of the returned list. ReadNumberField builds on CopyTrimmedField, so both trim alike.
 */
#include "security/row_access.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/trim.h"
#include "store/record_list.h"
#include "store/table_object.h"

recordinfo *ReadAnyRow(TABLEOBJECT *table, int64_t n)
{
    if (table == nullptr || n < 1 || n > table->RecordCount())
        return nullptr;
    return table->GoToEx(n);
}

bool IsLiveRow(const recordinfo *list)
{
    return list != nullptr && !list->deleted && !list->removed;
}

bool CopyTrimmedField(recordinfo *list, const char *field, char *out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = '\0';
    char *value = GetRecordField(list, field);
    if (value == nullptr)
        return false;
    // Trim a copy: the record list's own value stays blank-padded.
    size_t length = std::strlen(value);
    const char *start = value;
    while (*start == ' ')
        ++start;
    const char *end = value + length;
    while (end > start && end[-1] == ' ')
        --end;
    size_t n = static_cast<size_t>(end - start);
    // A longer value is cut, not refused: with size 4, "abcdef" gives "abc" and still answers
    // true.
    if (n >= size)
        n = size - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
    return true;
}

int64_t ReadNumberField(recordinfo *list, const char *field, bool *blank)
{
    char text[64];
    bool found = CopyTrimmedField(list, field, text, sizeof text);
    if (blank != nullptr)
        *blank = !found || text[0] == '\0';
    if (!found || text[0] == '\0')
        return 0;
    const char *p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return 0;
    // The limit is tested before multiplying. At 922337203685477580 a further 7 gives INT64_MAX
    // exactly, while an 8 exceeds the quotient 922337203685477579 and saturates.
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Saturate rather than wrap: a record number beyond the 64-bit range
        // is no record at all.
        if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    // Anything after the digits spoils the number: "12a" reads as 0, not 12.
    if (*p != '\0')
        return 0;
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

const char *BareTableName(const char *path)
{
    return path == nullptr ? "" : ExtractFileName(path);
}
