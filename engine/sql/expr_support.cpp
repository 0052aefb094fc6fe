#include "sql/expr_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
    std::string text = buffer;
    size_t point = text.find('.');
    if (point != std::string::npos)
        text.resize(decimals > 0 ? point + 1 + static_cast<size_t>(decimals) : point);
    if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);
    CopyText(out, size, text.c_str());
}
