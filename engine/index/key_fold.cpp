#include "index/key_fold.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/platform/text.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "store/field_list.h"

namespace {

// The number of a slot as the entry compare reads it, from a bounded copy:
// a slot whose closing NUL was overwritten must not be read past its end.
double SlotNumber(const char *slot, int64_t size)
{
    char text[kMaxEntryLength + 1];
    if (size > kMaxEntryLength)
        size = kMaxEntryLength;
    std::memcpy(text, slot, static_cast<size_t>(size));
    text[size] = '\0';
    return KeyTextToNumber(text);
}

// QRV_ToLower of every byte, looked up: index builds fold every key byte.
struct LowerTable {
    uint8_t to[256];
    LowerTable()
    {
        for (int c = 0; c < 256; ++c)
            to[c] = static_cast<uint8_t>(QRV_ToLower(c));
    }
};

// Lower-cases bytes from text up to its NUL or limit into out; the count.
int64_t FoldText(const char *text, int64_t limit, uint8_t *out)
{
    static const LowerTable lower;
    int64_t n = 0;
    while (n < limit && text[n] != '\0') {
        out[n] = lower.to[static_cast<unsigned char>(text[n])];
        ++n;
    }
    return n;
}

} // namespace

int64_t FoldedEntryLength(const KEYINFO *keys)
{
    int64_t length = 0;
    for (const KEYINFO *key = keys; key != nullptr; key = key->next) {
        switch (KeyClassForType(key->type)) {
        case KeyClass::Text:
            length += key->width + 1;
            break;
        case KeyClass::Numeric:
            length += kFoldedNumberSize;
            break;
        case KeyClass::None:
            break;
        }
    }
    return length;
}

void FoldNumber(double value, uint8_t *out)
{
    // Numbers read from key texts are never NaN; should one come, it folds
    // as 0 rather than breaking the order.
    if (value == 0.0 || std::isnan(value))
        value = 0.0;
    uint64_t bits = std::bit_cast<uint64_t>(value);
    // Negative numbers: every bit flipped, so larger magnitudes come first;
    // positive ones: the sign bit set, so they follow all negatives.
    bits = (bits & (uint64_t{1} << 63)) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    // Most significant byte first, so that the bytes compare as the numbers.
    if constexpr (std::endian::native == std::endian::little)
        bits = __builtin_bswap64(bits);
    std::memcpy(out, &bits, sizeof bits);
}

double UnfoldNumber(const uint8_t *folded)
{
    uint64_t bits;
    std::memcpy(&bits, folded, sizeof bits);
    if constexpr (std::endian::native == std::endian::little)
        bits = __builtin_bswap64(bits);
    bits = (bits & (uint64_t{1} << 63)) != 0 ? bits & ~(uint64_t{1} << 63) : ~bits;
    return std::bit_cast<double>(bits);
}

void FoldEntry(const char *entry, const KEYINFO *keys, uint8_t *out)
{
    int64_t offset = 0;
    for (const KEYINFO *key = keys; key != nullptr; key = key->next) {
        const char *slot = entry + offset;
        int64_t size = key->width + 1;
        switch (KeyClassForType(key->type)) {
        case KeyClass::Text: {
            int64_t skip = 0;
            while (skip < size && slot[skip] == ' ')
                ++skip;
            int64_t n = FoldText(slot + skip, size - skip, out);
            std::memset(out + n, 0, static_cast<size_t>(size - n));
            out += size;
            break;
        }
        case KeyClass::Numeric:
            FoldNumber(SlotNumber(slot, size), out);
            out += kFoldedNumberSize;
            break;
        case KeyClass::None:
            break;
        }
        offset += size;
    }
}

int64_t FoldKeyValue(const char *text, int32_t compare_kind, uint8_t *out, int64_t size)
{
    if (text == nullptr || out == nullptr)
        return -1;
    while (*text == ' ')
        ++text;
    int64_t length = static_cast<int64_t>(std::strlen(text));
    while (length > 0 && text[length - 1] == ' ')
        --length;
    if (compare_kind == kCompareNumeric) {
        if (size < kFoldedNumberSize)
            return -1;
        // A whole number of up to 15 digits, as KeyTextToNumber reads it
        // (exactly), without the copy; any other text is read by it.
        const char *p = text + (length > 0 && (*text == '-' || *text == '+') ? 1 : 0);
        const int64_t digits = length - (p - text);
        if (digits >= 1 && digits <= 15) {
            int64_t value = 0;
            int64_t i = 0;
            for (unsigned digit = 0; i < digits && (digit = static_cast<unsigned>(p[i] - '0')) <= 9; ++i)
                value = value * 10 + digit;
            if (i == digits) {
                const double number = static_cast<double>(value);
                FoldNumber(*text == '-' ? -number : number, out);
                return kFoldedNumberSize;
            }
        }
        char number[kIndexKeyTextSize];
        if (length >= kIndexKeyTextSize)
            length = kIndexKeyTextSize - 1;
        std::memcpy(number, text, static_cast<size_t>(length));
        number[length] = '\0';
        FoldNumber(KeyTextToNumber(number), out);
        return kFoldedNumberSize;
    }
    if (length + 1 > size)
        return -1;
    int64_t n = FoldText(text, length, out);
    out[n] = 0;
    return n + 1;
}

int CompareFolded(const uint8_t *a, int64_t a_length, const uint8_t *b, int64_t b_length)
{
    int64_t common = a_length < b_length ? a_length : b_length;
    int r = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
    if (r != 0)
        return r < 0 ? -1 : 1;
    return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}
