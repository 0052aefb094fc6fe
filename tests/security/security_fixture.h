// The instance fixtures of the security tests (home_fixture.h) and a table
// file decoded byte by byte, independently of the record store.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "home_fixture.h"

// A table file decoded byte by byte, independently of the record store.
struct DecodedField {
    std::string name;
    char type;
    int32_t offset;
    int32_t width;
    uint8_t decimals;
    uint8_t notnull;
    uint8_t autoinc;
};

// When decoding stops early the defaults stand: type and count 0, both flags false, no fields or
// records.
struct DecodedTable {
    uint8_t type = 0;
    int64_t count = 0;
    int32_t header_length = 0;
    uint32_t record_length = 0;
    std::vector<DecodedField> fields;
    bool terminator_ok = false;
    bool end_mark_ok = false;
    std::vector<std::string> records;  // whole images, state byte first
};

inline uint32_t Le32(const std::string &b, size_t at)
{
    // Each byte goes through uint8_t first, because a signed char of 0x80 or more would spread its
    // sign over the higher bits. The bytes 01 02 00 00 give 513. Nothing is checked here: the
    // caller must see to it that at + 3 is inside b.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}

inline DecodedTable DecodeExtendedTable(const std::string &bytes)
{
    DecodedTable t;
    // 521 is the length of a header without fields: 520 fixed bytes and the terminator.
    if (bytes.size() < 521)
        return t;
    t.type = static_cast<uint8_t>(bytes[0]);
    t.count = static_cast<int64_t>(Le32(bytes, 8)) | (static_cast<int64_t>(Le32(bytes, 12)) << 32);
    t.header_length = static_cast<int32_t>(Le32(bytes, 16));
    t.record_length = Le32(bytes, 20);
    // Each field adds 3072 bytes to the header, so a header length of 6665 gives (6665 - 521) /
    // 3072 = 2 fields.
    size_t n = (static_cast<size_t>(t.header_length) - 521) / 3072;
    for (size_t k = 0; k < n; ++k) {
        size_t at = 520 + 3072 * k;
        DecodedField f;
        // Built from a C string, so the name ends at its first NUL byte.
        f.name = std::string(bytes.c_str() + at);
        f.type = bytes[at + 219];
        f.offset = static_cast<int32_t>(Le32(bytes, at + 220));
        f.width = static_cast<int32_t>(Le32(bytes, at + 224));
        f.decimals = static_cast<uint8_t>(bytes[at + 228]);
        f.notnull = static_cast<uint8_t>(bytes[at + 229]);
        f.autoinc = static_cast<uint8_t>(bytes[at + 231]);
        t.fields.push_back(f);
    }
    t.terminator_ok = bytes.size() >= static_cast<size_t>(t.header_length) && bytes[t.header_length - 1] == 0x0D;
    size_t end = static_cast<size_t>(t.header_length) + static_cast<size_t>(t.count) * t.record_length;
    // All or nothing: unless every announced record fits in the file, none is copied, while count
    // keeps the announced number.
    for (int64_t r = 0; r < t.count && end <= bytes.size(); ++r)
        t.records.push_back(bytes.substr(t.header_length + r * t.record_length, t.record_length));
    // One 0x1A byte must follow the last record and end the file; a table without records may also
    // end right after its header.
    t.end_mark_ok = (bytes.size() == end + 1 && bytes[end] == 0x1A) || (t.count == 0 && bytes.size() == end);
    return t;
}

// The value of a field in a record image, blank-padded.
inline std::string FieldOf(const DecodedTable &t, const std::string &record, const std::string &name)
{
    // Names must match exactly, case included. The offset is applied to the whole image, so it
    // counts from the state byte.
    for (const DecodedField &f : t.fields) {
        if (f.name == name)
            return record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.width));
    }
    // A text no field would normally hold, so that a comparison fails and shows the missing name.
    return "<no field " + name + ">";
}

// Cuts as well as fills: with width 4, "ab" becomes "ab" and two blanks, and "abcde" becomes
// "abcd".
inline std::string Pad(const std::string &text, size_t width)
{
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}
