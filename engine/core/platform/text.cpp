#include "core/platform/text.h"

#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cmath>
#include <charconv>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

char *CopyText(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || size == 0)
        return dst;
    if (src == nullptr) {
        dst[0] = '\0';
        return dst;
    }
    size_t n = strnlen(src, size - 1);
    memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char *AppendText(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || size == 0 || src == nullptr)
        return dst;
    size_t used = strnlen(dst, size);
    if (used >= size - 1) {
        dst[size - 1] = '\0';
        return dst;
    }
    CopyText(dst + used, size - used, src);
    return dst;
}

namespace {

// The case fold of the comparisons below, in line: QRV_ToLower is an exported
// function, called through the library's table at every byte it folds.
constexpr int FoldLower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

int QRV_ToUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

int QRV_ToLower(int c)
{
    return FoldLower(c);
}

// A NULL text sorts before every other text so callers never crash on one.
static int NullOrder(const char *a, const char *b, bool &done)
{
    done = (a == nullptr || b == nullptr);
    if (!done)
        return 0;
    if (a == b)
        return 0;
    return a == nullptr ? -1 : 1;
}

int QRV_StrICmp(const char *a, const char *b)
{
    bool done;
    int r = NullOrder(a, b, done);
    if (done)
        return r;
    // Names compared here mostly agree byte for byte: fold only where the
    // bytes differ.
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x == y) {
            if (x == 0)
                return 0;
            continue;
        }
        int ca = FoldLower(x);
        int cb = FoldLower(y);
        if (ca != cb)
            return ca - cb;
    }
}

int QRV_StrNICmp(const char *a, const char *b, size_t n)
{
    bool done;
    int r = NullOrder(a, b, done);
    if (done)
        return r;
    for (size_t i = 0; i < n; ++i) {
        int ca = FoldLower(static_cast<unsigned char>(a[i]));
        int cb = FoldLower(static_cast<unsigned char>(b[i]));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int QRV_StrCmp(const char *a, const char *b)
{
    bool done;
    int r = NullOrder(a, b, done);
    if (done)
        return r;
    return strcmp(a, b);
}

int64_t ReadDecimalInteger(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        int digit = *p++ - '0';
        if (value > (INT64_MAX - digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

namespace {

// Whether a double division now rounds to nearest. It is asked for every
// plain decimal with a fraction, so on SSE the control register the division
// itself obeys is read inline rather than through the library call.
inline bool RoundsToNearest()
{
#if defined(__SSE2__)
    constexpr unsigned kRoundingBits = 0x6000;  // MXCSR RC: 00 to nearest
    return (_mm_getcsr() & kRoundingBits) == 0;
#else
    return std::fegetround() == FE_TONEAREST;
#endif
}

// Digits with at most one point between start and end, read exactly where
// that takes no more than one rounding: a whole number below 2^53 and
// divided by a power of ten a double holds exactly, a correctly rounded
// division, which is the nearest double, as from_chars gives it (in the
// default rounding mode, which is then asked for). False for any other
// text; the caller then reads it the general way.
bool ReadPlainDecimal(const char *start, const char *end, double *value)
{
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr uint64_t kExactLimit = uint64_t{1} << 53;
    uint64_t whole = 0;
    int places = -1;  // digits after the point; -1 before it
    for (const char *p = start; p < end; ++p) {
        if (*p == '.') {
            places = 0;
            continue;
        }
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        if (whole >= kExactLimit)
            return false;
        if (places >= 0 && ++places > 22)
            return false;
    }
    const double number = static_cast<double>(whole);
    if (places <= 0) {
        *value = number;  // exact: no rounding, whatever the mode
        return true;
    }
    if (!RoundsToNearest())
        return false;
    *value = number / kPowersOfTen[places];
    return true;
}

}  // namespace

double ReadDecimalNumber(const char *text)
{
    if (text == nullptr)
        return 0.0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const char *start = p;
    // The decimal magnitude of the mantissa (digits before the point once
    // leading zeros are gone, or minus the zeros after the point), so that a
    // value beyond the double range can tell overflow from underflow.
    int64_t magnitude = 0;
    bool digits = false;
    bool nonzero = false;
    while (*p >= '0' && *p <= '9') {
        digits = true;
        if (*p != '0')
            nonzero = true;
        if (nonzero && magnitude < 1000000)
            ++magnitude;
        ++p;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            digits = true;
            if (*p != '0')
                nonzero = true;
            else if (!nonzero && magnitude > -1000000)
                --magnitude;
            ++p;
        }
    }
    if (!digits)
        return 0.0;
    if (*p != 'e' && *p != 'E') {
        double quick = 0.0;
        if (ReadPlainDecimal(start, p, &quick))
            return negative ? -quick : quick;
    }
    int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        bool exponent_negative = false;
        if (*q == '+' || *q == '-')
            exponent_negative = *q++ == '-';
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') {
                if (exponent < 1000000)
                    exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            if (exponent_negative)
                exponent = -exponent;
            p = q;
        }
    }
    // from_chars reads only the checked span and never the process locale:
    // a host's decimal comma must not change how stored numbers read.
    double value = 0.0;
    auto result = std::from_chars(start, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = nonzero && magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    else if (result.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}
