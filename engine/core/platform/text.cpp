#include "core/platform/text.h"

#include <cstring>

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

int QRV_ToUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

int QRV_ToLower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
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
    for (;; ++a, ++b) {
        int ca = QRV_ToLower(static_cast<unsigned char>(*a));
        int cb = QRV_ToLower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0)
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
        int ca = QRV_ToLower(static_cast<unsigned char>(a[i]));
        int cb = QRV_ToLower(static_cast<unsigned char>(b[i]));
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
