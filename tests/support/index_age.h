// Whether an index is older than its table, as an opening decides it, and a
// way to make it so: for tests that look at the rule, or need an index that
// the next opening builds again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "index/index_file.h"
#include "index/index_object.h"
#include "index/page_cache.h"

// The index's first header bytes as they are in its file now.
inline std::string IndexHeaderOnFile(const std::filesystem::path &index)
{
    std::string head(kHeaderChangingBytes, '\0');
    if (FILE *f = std::fopen(index.c_str(), "rb")) {
        if (std::fread(head.data(), 1, head.size(), f) != head.size())
            head.assign(kHeaderChangingBytes, '\0');
        std::fclose(f);
    }
    return head;
}

// An opening would take the index for one older than its table.
inline bool IndexOlderThanItsTable(const std::filesystem::path &index, const std::filesystem::path &table)
{
    const std::string head = IndexHeaderOnFile(index);
    return CompareTableWithIndexFile(table.c_str(), index.c_str(), reinterpret_cast<const uint8_t *>(head.data())) > 0;
}

// Puts into the index file's header the time its keys were kept current
// through (0: none, as other writers leave the bytes).
inline void SetIndexKeptCurrentThrough(const std::filesystem::path &index, int64_t ns)
{
    uint8_t head[kHeaderChangingBytes] = {};
    if (ns != 0)
        SetIdxKeptCurrentThrough(head, ns);
    if (FILE *f = std::fopen(index.c_str(), "r+b")) {
        if (std::fseek(f, kIhKeptCurrentCheck, SEEK_SET) == 0)
            std::fwrite(head + kIhKeptCurrentCheck, 1, kIhKeptCurrentThrough + 8 - kIhKeptCurrentCheck, f);
        std::fclose(f);
    }
}

// Leaves the index as a change of its table that did not reach its keys
// leaves it: its file's time an hour before the table's, and no time in its
// header that its keys were kept current through.
inline void MakeIndexOlderThanItsTable(const std::filesystem::path &index, const std::filesystem::path &table)
{
    SetIndexKeptCurrentThrough(index, 0);
    std::filesystem::last_write_time(index, std::filesystem::last_write_time(table) - std::chrono::hours(1));
}
