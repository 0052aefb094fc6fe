// Helpers the expression compilers and evaluators share (the FOR conditions
// of the index store among them): messages that carry a token or a name,
// text compared the way every comparison of the engine compares it, and the
// integer truncation of DIV and MOD.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct VELQUOR_OBJECT;

// Reports the concatenation of parts through the message reporter. A token
// text may be as long as the lexer's buffer, so a message that does not fit
// the object's message text is put together in a heap block of its own
// rather than cut.
void ReportJoined(VELQUOR_OBJECT *obj, const char *title, int type, std::initializer_list<const char *> parts);

// The text without the blanks (spaces) around it, as a start and a length;
// the text is not changed. NULL is the empty text.
struct TextSpan {
    const char *start;
    size_t length;
};
TextSpan TrimmedSpan(const char *text);

// Compares two texts without the blanks around them and without regard to
// ASCII case: negative, 0 or positive. Neither text is changed (a value may
// be a table's current record or a host's variable).
int CompareTrimmed(const char *a, const char *b);
// The same for two spans already trimmed (TrimSpan takes the blanks off the
// ends of a span that need not end in a NUL).
TextSpan TrimSpan(TextSpan span);
int CompareSpans(TextSpan x, TextSpan y);

// Whether a relation (EQ, NOTEQUAL, LESSTHAN, GREATERTHAN, LESSTHANEQUAL,
// GREATERTHANEQUAL) holds between two numbers, or for the result c of a
// three-way comparison (negative, 0, positive).
bool NumberRelationHolds(int64_t op, double a, double b);
bool OrderRelationHolds(int64_t op, int c);

// A double truncated toward zero and held inside the 64-bit range, so that no
// value (an infinity included) makes the conversion undefined.
int64_t TruncateToInt64(double d);

// DIV and MOD of two values truncated to 64-bit integers: the quotient
// truncated toward zero, the remainder with the dividend's sign. False when
// the divisor truncates to 0 or the quotient does not fit (the most negative
// integer divided by -1); *result is then left alone.
bool IntegerDivide(double dividend, double divisor, bool remainder, double *result);

// One of PLUS, MINUS, STAR, SLASH, DIV, MOD on two numbers: '/' on doubles,
// DIV and MOD by IntegerDivide. False after "EvalPostLink: Divide by Zero"
// (title "QUORVANE RDBMS") for a divisor of 0, a DIV or MOD divisor that
// truncates to 0, and a quotient beyond 64 bits.
bool ComputeArithmetic(VELQUOR_OBJECT *obj, int64_t op, double a, double b, double *result);

// A computed number as the text of the decimal value the arithmetic means,
// cut (not rounded) to the given decimals; no point when decimals is 0. A
// double stands a little above or below most decimals (8806.81 + 1.5 is
// 8808.30999...), so the value is first rounded where no decimal the
// computation could mean is lost: at decimals + 6 places, but never finer
// than the 15 significant digits a double holds. A cut that leaves only
// zeros drops the sign. out is cut to size - 1 characters.
void FormatComputedDecimal(char *out, size_t size, double value, int decimals);
