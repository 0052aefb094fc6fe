#include "sql/expr_support.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/tokens.h"

void ReportJoined(VELQUOR_OBJECT *obj, const char *title, int type, std::initializer_list<const char *> parts)
{
    if (obj == nullptr)
        return;
    size_t length = 0;
    for (const char *p : parts)
        length += p != nullptr ? std::strlen(p) : 0;
    char *buffer = obj->message;
    size_t size = sizeof obj->message;
    if (length >= size) {
        auto *block = static_cast<char *>(QRV_ObjectMalloc(obj, 0, length + 1));
        if (block != nullptr) {
            buffer = block;
            size = length + 1;
        }
    }
    buffer[0] = '\0';
    for (const char *p : parts)
        AppendText(buffer, size, p);
    ReportMessage(obj, nullptr, buffer, title, type);
    if (buffer != obj->message)
        QRV_ObjectFree(obj, buffer);
}

TextSpan TrimmedSpan(const char *text)
{
    if (text == nullptr)
        return {"", 0};
    while (*text == ' ')
        ++text;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return {text, n};
}

int CompareTrimmed(const char *a, const char *b)
{
    return CompareSpans(TrimmedSpan(a), TrimmedSpan(b));
}

TextSpan TrimSpan(TextSpan span)
{
    while (span.length > 0 && span.start[0] == ' ') {
        ++span.start;
        --span.length;
    }
    while (span.length > 0 && span.start[span.length - 1] == ' ')
        --span.length;
    return span;
}

int CompareSpans(TextSpan x, TextSpan y)
{
    size_t n = x.length < y.length ? x.length : y.length;
    for (size_t i = 0; i < n; ++i) {
        int ca = QRV_ToLower(static_cast<unsigned char>(x.start[i]));
        int cb = QRV_ToLower(static_cast<unsigned char>(y.start[i]));
        if (ca != cb)
            return ca - cb;
    }
    return x.length < y.length ? -1 : (x.length > y.length ? 1 : 0);
}

bool NumberRelationHolds(int64_t op, double a, double b)
{
    switch (op) {
    case EQ: return a == b;
    case NOTEQUAL: return a != b;
    case LESSTHAN: return a < b;
    case GREATERTHAN: return a > b;
    case LESSTHANEQUAL: return a <= b;
    default: return a >= b;  // GREATERTHANEQUAL
    }
}

bool OrderRelationHolds(int64_t op, int c)
{
    switch (op) {
    case EQ: return c == 0;
    case NOTEQUAL: return c != 0;
    case LESSTHAN: return c < 0;
    case GREATERTHAN: return c > 0;
    case LESSTHANEQUAL: return c <= 0;
    default: return c >= 0;  // GREATERTHANEQUAL
    }
}

int64_t TruncateToInt64(double d)
{
    if (d != d)
        return 0;
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

bool IntegerDivide(double dividend, double divisor, bool remainder, double *result)
{
    int64_t b = TruncateToInt64(divisor);
    int64_t a = TruncateToInt64(dividend);
    if (b == 0 || (b == -1 && a == INT64_MIN))
        return false;
    *result = static_cast<double>(remainder ? a % b : a / b);
    return true;
}

bool ComputeArithmetic(VELQUOR_OBJECT *obj, int64_t op, double a, double b, double *result)
{
    switch (op) {
    case PLUS: *result = a + b; return true;
    case MINUS: *result = a - b; return true;
    case STAR: *result = a * b; return true;
    case SLASH:
        if (b != 0) {
            *result = a / b;
            return true;
        }
        break;
    default:  // DIV, MOD
        if (IntegerDivide(a, b, op == MOD, result))
            return true;
        break;
    }
    ReportMessage(obj, nullptr, "EvalPostLink: Divide by Zero", kTitleSql, kMsgInfo);
    return false;
}

namespace {

// Places beyond the cut at which a computed value is rounded, and the
// significant digits a double holds for any decimal.
constexpr int kGuardPlaces = 6;
constexpr int kDoubleDigits = 15;
constexpr size_t kLongestFixed = 1 + 309 + 1 + 255 + kGuardPlaces + 1;

}  // namespace

namespace {

// What std::snprintf("%.*f", places, value) writes, made from the value's
// exact binary form m * 2^e with 128-bit integers when its digits fit them
// (the formatter costs more than the rest of an UPDATE's new value): the
// value times 10^places, rounded to the nearest whole number, ties to even,
// as the formatter rounds in the default rounding mode. False for any value
// outside that reach; the caller then asks the formatter.
bool FixedDigits(double value, int places, char *out, size_t size)
{
    constexpr int kMostPlaces = 18;
    if (!std::isfinite(value) || places < 0 || places > kMostPlaces || std::fegetround() != FE_TONEAREST)
        return false;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    // |value| = mantissa * 2^shift exactly: a double holds 53 bits.
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53;
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i)
        scale *= 10;
    // Below 2^53 * 10^18 < 2^113.
    unsigned __int128 whole = static_cast<unsigned __int128>(mantissa) * scale;
    if (shift >= 0) {
        if (shift > 127 - 113)
            return false;
        whole <<= shift;
    } else {
        const int right = -shift;
        if (right > 120)
            return false;
        const unsigned __int128 one = 1;
        const unsigned __int128 rest = whole & ((one << right) - 1);
        const unsigned __int128 half = one << (right - 1);
        whole >>= right;
        if (rest > half || (rest == half && (whole & 1) != 0))
            ++whole;
    }
    // The digits, last first, with at least one before the point; in 64
    // bits where they fit (a 128-bit division is a call for each digit).
    char digits[48];
    int count = 0;
    while (whole > std::numeric_limits<uint64_t>::max()) {
        digits[count++] = static_cast<char>('0' + static_cast<int>(whole % 10));
        whole /= 10;
    }
    auto low = static_cast<uint64_t>(whole);
    do {
        digits[count++] = static_cast<char>('0' + static_cast<int>(low % 10));
        low /= 10;
    } while (low != 0);
    while (count < places + 1)
        digits[count++] = '0';
    const size_t length = (std::signbit(value) ? 1 : 0) + static_cast<size_t>(count) + (places > 0 ? 1 : 0);
    if (length >= size)
        return false;
    char *at = out;
    if (std::signbit(value))
        *at++ = '-';
    for (int i = count - 1; i >= 0; --i) {
        *at++ = digits[i];
        if (i == places && places > 0)
            *at++ = '.';
    }
    *at = '\0';
    return true;
}

}  // namespace

void FormatComputedDecimal(char *out, size_t size, double value, int decimals)
{
    if (out == nullptr || size == 0)
        return;
    decimals = std::clamp(decimals, 0, 255);  // the widest decimals a field has
    int places = decimals + kGuardPlaces;
    if (value != 0 && std::isfinite(value)) {
        int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        places = std::min(places, kDoubleDigits - 1 - exponent);
    }
    places = std::max(places, decimals);
    // A sign, 309 digits before the point, the point and the places.
    char buffer[kLongestFixed];
    if (!FixedDigits(value, places, buffer, sizeof buffer))
        std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
    // Cut after the decimals: the places are never fewer.
    char *point = std::strchr(buffer, '.');
    if (point != nullptr)
        point[decimals > 0 ? 1 + decimals : 0] = '\0';
    const char *text = buffer;
    if (text[0] == '-' && std::strpbrk(text, "123456789") == nullptr)
        ++text;
    CopyText(out, size, text);
}
