/*
 * Strips spaces in place, with AllTrim and TrimInPlace built on the two one-sided trims.
 */
#include "store/trim.h"

#include <cstring>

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

char *TrimInPlace(char *text)
{
    char *start = AllTrim(text);
    // The two ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (start != nullptr && start != text)
        memmove(text, start, strlen(start) + 1);
    return text;
}
