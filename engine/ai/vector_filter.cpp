/*
 * Decides whether a record's metadata text satisfies a filter string. zvec_filter_compile sorts
 * the string into one of four forms and, when it holds comparisons, has zvec_filter_parse turn
 * them into terms. zvec_filter_test then applies that form to one record, finding each term's key
 * with Lookup and weighing its value with Compare. A scan over many records compiles once and
 * tests often, while zvec_filter_match does both steps for a single record. The compiled filter
 * keeps a pointer to the caller's string, which the substring form reads again at each test.
 */
#include "ai/vector_filter.h"

#include <cstring>

#include "core/platform/text.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsKeyChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

const char *SkipSpace(const char *p)
{
    while (IsSpace(*p))
        ++p;
    return p;
}

// The word (any case) at p, followed by white space (or, with end_ok, the end).
bool WordAt(const char *p, const char *word, bool end_ok)
{
    // p[n] is read only after n characters have matched, so it lies at most on the terminator.
    size_t n = std::strlen(word);
    if (QRV_StrNICmp(p, word, n) != 0)
        return false;
    return IsSpace(p[n]) || (end_ok && p[n] == '\0');
}

// A decimal number and nothing else: what a C-locale strtod would consume
// whole, without the hexadecimal, infinity and not-a-number forms.
bool IsDecimalNumber(const char *s)
{
    // Leading white space is accepted but trailing is not, so " 5" is a number and "5 " is text.
    s = SkipSpace(s);
    if (*s == '+' || *s == '-')
        ++s;
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and the empty
    // string do not.
    bool digits = false;
    while (*s >= '0' && *s <= '9') {
        ++s;
        digits = true;
    }
    if (*s == '.') {
        ++s;
        while (*s >= '0' && *s <= '9') {
            ++s;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (*s == 'e' || *s == 'E') {
        const char *e = s + 1;
        if (*e == '+' || *e == '-')
            ++e;
        // The exponent is taken only when a digit follows it. In "1e" the scan stays on the e, and
        // the end test then fails.
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                ++e;
            s = e;
        }
    }
    return *s == '\0';
}

// Compares as numbers when both sides are decimal, otherwise byte by byte. Thus "10" is greater
// than "9" and "1.0" equals "1", but "10a" sorts before "9" because '1' comes before '9'.
bool Compare(const char *value, size_t value_length, const ZVEC_FilterTerm &term)
{
    // The copy needs room for a terminator, so a value over 255 bytes fails with each operator, !=
    // included.
    if (value_length > 255)
        return false;
    char text[256];
    std::memcpy(text, value, value_length);
    text[value_length] = '\0';
    int sign;
    if (IsDecimalNumber(text) && IsDecimalNumber(term.value)) {
        double a = ReadDecimalNumber(text);
        double b = ReadDecimalNumber(term.value);
        sign = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        sign = std::strcmp(text, term.value);
    }
    switch (term.op) {
    case ZVEC_FILTER_EQ:
        return sign == 0;
    case ZVEC_FILTER_NE:
        return sign != 0;
    case ZVEC_FILTER_LT:
        return sign < 0;
    case ZVEC_FILTER_LE:
        return sign <= 0;
    case ZVEC_FILTER_GT:
        return sign > 0;
    case ZVEC_FILTER_GE:
        return sign >= 0;
    // The two null tests are settled in zvec_filter_test and do not come this far.
    default:
        return false;
    }
}

bool IsMetaSpace(uint8_t c)
{
    return IsSpace(static_cast<char>(c));
}

// The value of the first item whose key equals key (without regard to case).
bool Lookup(const uint8_t *meta, uint32_t length, const char *key, const char **value, size_t *value_length)
{
    // Items end at ';' or ',', and the first '=' in an item parts key from value; an item without
    // one is passed over. In "a=1; B = x=y" the key "b" finds "x=y", with the blanks around key
    // and value trimmed.
    size_t key_length = std::strlen(key);
    uint32_t i = 0;
    // i may equal length, for empty metadata or after a closing separator. Both scans then stop
    // before reading, so a null meta with length 0 is not touched.
    while (i <= length) {
        uint32_t end = i;
        while (end < length && meta[end] != ';' && meta[end] != ',')
            ++end;
        uint32_t eq = i;
        while (eq < end && meta[eq] != '=')
            ++eq;
        if (eq < end) {
            uint32_t ks = i, ke = eq;
            while (ks < ke && IsMetaSpace(meta[ks]))
                ++ks;
            while (ke > ks && IsMetaSpace(meta[ke - 1]))
                --ke;
            if (ke - ks == key_length) {
                bool same = true;
                for (size_t k = 0; k < key_length && same; ++k)
                    same = QRV_ToUpper(meta[ks + k]) == QRV_ToUpper(static_cast<unsigned char>(key[k]));
                if (same) {
                    // An empty value still counts as found: "k=" gives length 0 and satisfies IS
                    // NOT NULL.
                    uint32_t vs = eq + 1, ve = end;
                    while (vs < ve && IsMetaSpace(meta[vs]))
                        ++vs;
                    while (ve > vs && IsMetaSpace(meta[ve - 1]))
                        --ve;
                    *value = reinterpret_cast<const char *>(meta + vs);
                    *value_length = ve - vs;
                    return true;
                }
            }
        }
        if (end >= length)
            break;
        i = end + 1;
    }
    return false;
}

bool Substring(const uint8_t *meta, uint32_t length, const char *text, size_t text_length)
{
    // Metadata shorter than the text is turned away before the loop. The match itself is by exact
    // bytes, so case matters here, unlike in key lookup.
    if (text_length > length)
        return false;
    for (uint32_t i = 0; i + text_length <= length; ++i)
        if (std::memcmp(meta + i, text, text_length) == 0)
            return true;
    return false;
}

} // namespace

bool zvec_filter_is_substring(const char *filter)
{
    if (filter == nullptr)
        return false;
    // A comparison character anywhere makes the filter a list of terms, even when the parser then
    // refuses it.
    if (std::strpbrk(filter, "=<>!") != nullptr)
        return false;
    // IS counts only as a whole word with white space after it. "thesis one" remains a substring
    // search, while "this is new" goes to the parser, which wants NULL after IS and fails, so that
    // filter ends up malformed.
    for (const char *p = filter; *p != '\0'; ++p)
        if ((p == filter || IsSpace(p[-1])) && WordAt(p, "IS", false))
            return false;
    return true;
}

bool zvec_filter_parse(const char *filter, ZVEC_FilterTerm *terms, int *count)
{
    *count = 0;
    const char *p = filter;
    for (;;) {
        p = SkipSpace(p);
        // Reached with terms already read when the text ends in AND, which is accepted. A
        // semicolon is allowed only as the very last character.
        if (*p == '\0' || (*p == ';' && p[1] == '\0'))
            return *count > 0;
        // Checked before the slot is taken, so a seventeenth term is refused instead of written
        // past the array.
        if (*count == ZVEC_FILTER_MAX_TERMS)
            return false;
        ZVEC_FilterTerm &t = terms[*count];
        std::memset(&t, 0, sizeof t);
        size_t k = 0;
        while (IsKeyChar(p[k]))
            ++k;
        // 63 characters leave the last byte of key at the zero set by memset, which terminates it.
        if (k == 0 || k > 63)
            return false;
        std::memcpy(t.key, p, k);
        p = SkipSpace(p + k);
        if (WordAt(p, "IS", false)) {
            p = SkipSpace(p + 2);
            bool negated = false;
            if (WordAt(p, "NOT", false)) {
                negated = true;
                p = SkipSpace(p + 3);
            }
            // No word end is asked for here; the end of the loop accepts only the end of text, a
            // last semicolon or AND after it.
            if (QRV_StrNICmp(p, "NULL", 4) != 0)
                return false;
            p += 4;
            t.op = negated ? ZVEC_FILTER_IS_NOT_NULL : ZVEC_FILTER_IS_NULL;
        } else {
            // The two-character operators must be tried first: otherwise "a<=5" would read as <
            // with the value "=5".
            if (p[0] == '!' && p[1] == '=') {
                t.op = ZVEC_FILTER_NE;
                p += 2;
            } else if (p[0] == '<' && p[1] == '=') {
                t.op = ZVEC_FILTER_LE;
                p += 2;
            } else if (p[0] == '>' && p[1] == '=') {
                t.op = ZVEC_FILTER_GE;
                p += 2;
            } else if (p[0] == '=') {
                t.op = ZVEC_FILTER_EQ;
                p += 1;
            } else if (p[0] == '<') {
                t.op = ZVEC_FILTER_LT;
                p += 1;
            } else if (p[0] == '>') {
                t.op = ZVEC_FILTER_GT;
                p += 1;
            } else {
                return false;
            }
            p = SkipSpace(p);
            size_t n = 0;
            // Quotes let a value hold blanks and semicolons. There is no escape, so the value ends
            // at the next quote of the same kind, and an empty one is refused.
            if (*p == '\'' || *p == '"') {
                char quote = *p++;
                while (p[n] != '\0' && p[n] != quote)
                    ++n;
                if (p[n] != quote || n == 0 || n > 255)
                    return false;
                std::memcpy(t.value, p, n);
                p += n + 1;
            } else {
                // A bare value stops at a semicolon, so "a=1;b=2" is refused below: more text
                // follows, and it is not AND.
                while (p[n] != '\0' && !IsSpace(p[n]) && p[n] != ';')
                    ++n;
                if (n == 0 || n > 255)
                    return false;
                std::memcpy(t.value, p, n);
                p += n;
            }
        }
        // Counted only once complete, so after a failure count tells how many whole terms came
        // before it.
        ++*count;
        p = SkipSpace(p);
        if (*p == '\0' || (*p == ';' && p[1] == '\0'))
            return true;
        if (!WordAt(p, "AND", true))
            return false;
        p += 3;
    }
}

void zvec_filter_compile(const char *filter, ZVEC_Filter &out)
{
    out.text = filter;
    out.text_length = filter == nullptr ? 0 : std::strlen(filter);
    out.count = 0;
    // Null and empty text both become Empty, which matches each record; the Substring form
    // therefore has at least one byte to look for.
    if (out.text_length == 0)
        out.form = ZVEC_Filter::Empty;
    else if (zvec_filter_is_substring(filter))
        out.form = ZVEC_Filter::Substring;
    else
        out.form = zvec_filter_parse(filter, out.terms, &out.count) ? ZVEC_Filter::Terms : ZVEC_Filter::Malformed;
}

bool zvec_filter_test(const ZVEC_Filter &filter, const uint8_t *metadata, uint32_t metadata_length)
{
    if (metadata == nullptr)
        metadata_length = 0;
    switch (filter.form) {
    case ZVEC_Filter::Empty:
        return true;
    case ZVEC_Filter::Substring:
        return Substring(metadata, metadata_length, filter.text, filter.text_length);
    case ZVEC_Filter::Malformed:
        return false;
    case ZVEC_Filter::Terms:
        break;
    }
    // The terms are joined by AND, so the first that fails decides. A missing key satisfies only
    // IS NULL: "a!=5" rejects a record that has no a.
    for (int i = 0; i < filter.count; ++i) {
        const ZVEC_FilterTerm &t = filter.terms[i];
        const char *value = nullptr;
        size_t value_length = 0;
        bool present = Lookup(metadata, metadata_length, t.key, &value, &value_length);
        if (t.op == ZVEC_FILTER_IS_NULL) {
            if (present)
                return false;
        } else if (t.op == ZVEC_FILTER_IS_NOT_NULL) {
            if (!present)
                return false;
        } else if (!present || !Compare(value, value_length, t)) {
            return false;
        }
    }
    return true;
}

bool zvec_filter_valid(const char *filter)
{
    ZVEC_Filter f;
    zvec_filter_compile(filter, f);
    // The length limit is applied here alone; compiling and matching do not check it. A null or
    // empty filter is valid.
    return f.text_length <= ZVEC_FILTER_MAX_LENGTH && f.form != ZVEC_Filter::Malformed;
}

bool zvec_filter_match(const char *filter, const uint8_t *metadata, uint32_t metadata_length)
{
    ZVEC_Filter f;
    zvec_filter_compile(filter, f);
    return zvec_filter_test(f, metadata, metadata_length);
}
