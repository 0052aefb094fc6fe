// Whether a session's transaction file (a journal or TRANSTBL) still holds a
// row: a session keeps both files from one transaction to the next, cut
// back to their header by COMMIT and ROLLBACK, so a file that holds only its
// header has nothing pending, as one that is not there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/table_file.h"

// The whole rows the table file at path holds (0 when it is missing or has
// no whole header).
inline int64_t TableFileRows(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < static_cast<size_t>(kPlainHeaderSize))
        return 0;
    const auto *header = reinterpret_cast<const uint8_t *>(bytes.data());
    const int64_t start = HeaderHeaderLength(header);
    const int64_t length = HeaderRecordLength(header);
    const int64_t size = static_cast<int64_t>(bytes.size());
    return start > 0 && length > 0 && size > start ? (size - start) / length : 0;
}

inline bool TransactionFilePending(const std::filesystem::path &path)
{
    return TableFileRows(path) > 0;
}
