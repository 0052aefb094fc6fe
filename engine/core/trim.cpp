/*
 * Strips spaces from around texts in two ways. The first group edits the caller's buffer or
 * returns a pointer into it, so that pointer lives no longer than the buffer; the name helpers
 * measure the text through one shared span function and leave it unchanged.
 */
#include "core/trim.h"

#include <cstring>

#include "core/platform/text.h"

char *RTrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

char *LTrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    while (*text == ' ')
        ++text;
    return text;
}

char *AllTrim(char *text)
{
    return LTrim(RTrim(text));
}

namespace {

// The text between its leading and trailing blanks, as a start and a length.
const char *TrimmedSpan(const char *text, size_t *length)
{
    if (text == nullptr)
        text = "";
    // An all-blank text stops at its terminator here, so its length comes out as 0.
    while (*text == ' ')
        ++text;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    *length = n;
    return text;
}

} // namespace

char *TrimInPlace(char *text)
{
    char *start = AllTrim(text);
    // The ranges may overlap, hence memmove; the extra byte carries the terminator.
    if (start != nullptr && start != text)
        memmove(text, start, strlen(start) + 1);
    return text;
}

bool SameTrimmedName(const char *a, const char *b)
{
    size_t na = 0;
    size_t nb = 0;
    a = TrimmedSpan(a, &na);
    b = TrimmedSpan(b, &nb);
    return na == nb && QRV_StrNICmp(a, b, na) == 0;
}

bool CopyTrimmedName(const char *text, char *out, size_t size)
{
    if (text == nullptr)
        return false;
    size_t length = 0;
    const char *start = TrimmedSpan(text, &length);
    // A size of 8 takes at most 7 characters, leaving one byte for the terminator.
    if (length == 0 || length >= size)
        return false;
    memcpy(out, start, length);
    out[length] = '\0';
    return true;
}

std::string FoldedName(const char *text)
{
    size_t n = 0;
    const char *start = TrimmedSpan(text, &n);
    std::string folded(start, n);
    for (char &c : folded)
        c = static_cast<char>(QRV_ToLower(static_cast<unsigned char>(c)));
    return folded;
}
