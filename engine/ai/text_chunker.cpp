/*
 * Folds raw text into a canonical form and cuts such text into overlapping runs of words, hashing
 * the results with SHA-256. Normalising first gives texts that differ only in the width of blank
 * runs, the style of line breaks or empty lines the same bytes and so the same hash. Chunks hold
 * no text: each is an offset and a length into the caller's text, which must stay unchanged while
 * they are used. Both functions clear their output count first and set it only on success.
 */
#include "ai/text_chunker.h"

#include <memory>
#include <new>

#include "security/password_hash.h"

namespace {

bool Blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool WhiteSpace(unsigned char c)
{
    return Blank(c) || c == '\n' || c == '\r';
}

} // namespace

int ai_text_normalize(const char *text, size_t length, char *out, size_t size, size_t *out_length, char *hash)
{
    if (out_length != nullptr)
        *out_length = 0;
    if (text == nullptr || out == nullptr || out_length == nullptr || hash == nullptr || size == 0)
        return -6;
    size_t n = 0;
    bool pending = false;
    // Each byte written leaves room for the terminator.
    auto put = [&](char c) {
        if (n + 1 >= size)
            return false;
        out[n++] = c;
        return true;
    };
    // A blank is only noted in pending and written before the next visible byte, so blanks at
    // either end of a line vanish. For example, "a \t b\r\n\r\n  c " becomes "a b", a line break
    // and "c": 5 bytes, which need a size of at least 6.
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (Blank(c)) {
            if (n > 0 && out[n - 1] != '\n')
                pending = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < length && text[i + 1] == '\n')
                ++i;
            while (n > 0 && out[n - 1] == ' ')
                --n;
            if (n > 0 && out[n - 1] != '\n' && !put('\n'))
                return -6;
            pending = false;
        } else {
            if (pending && !put(' '))
                return -6;
            pending = false;
            if (!put(static_cast<char>(c)))
                return -6;
        }
    }
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\n'))
        --n;
    out[n] = '\0';
    *out_length = n;
    Sha256Hex(out, n, hash);
    return 0;
}

int ai_text_chunk(const char *text, size_t length, uint32_t words_per_chunk, uint32_t overlap, AI_TextChunk *chunks,
                  uint32_t capacity, uint32_t *count)
{
    if (count != nullptr)
        *count = 0;
    // Offsets are kept in 32 bits, hence the limit on length.
    if (text == nullptr || chunks == nullptr || count == nullptr || words_per_chunk == 0 ||
        overlap >= words_per_chunk || capacity == 0 || length > UINT32_MAX)
        return -6;
    // The word boundaries live in two arrays made once per thread, on the
    // thread's first chunking: a thread that never chunks (a server's
    // connection threads) does not carry them.
    static thread_local std::unique_ptr<uint32_t[]> bounds;
    if (bounds == nullptr) {
        bounds.reset(new (std::nothrow) uint32_t[2 * static_cast<size_t>(AI_CHUNK_MAX_WORDS)]);
        if (bounds == nullptr)
            return -6;
    }
    uint32_t *starts = bounds.get();
    uint32_t *ends = starts + AI_CHUNK_MAX_WORDS;
    uint32_t words = 0;
    size_t i = 0;
    while (i < length) {
        while (i < length && WhiteSpace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == length)
            break;
        if (words == AI_CHUNK_MAX_WORDS)
            return -6;
        starts[words] = static_cast<uint32_t>(i);
        while (i < length && !WhiteSpace(static_cast<unsigned char>(text[i])))
            ++i;
        ends[words++] = static_cast<uint32_t>(i);
    }
    uint32_t made = 0;
    uint32_t start = 0;
    while (start < words) {
        uint32_t end = start + words_per_chunk < words ? start + words_per_chunk : words;
        if (made >= capacity || made >= AI_CHUNK_MAX_CHUNKS)
            return -6;
        AI_TextChunk &c = chunks[made];
        c.index = made;
        c.byte_offset = starts[start];
        c.byte_length = ends[end - 1] - starts[start];
        c.word_count = end - start;
        Sha256Hex(text + c.byte_offset, c.byte_length, c.chunk_hash);
        ++made;
        if (end == words)
            break;
        // With 10 words, 4 per chunk and an overlap of 1, the chunks cover words 0-3, 3-6 and 6-9.
        // Without the break above, start would stay at word 9 and never reach the end. An overlap
        // below words_per_chunk makes start grow on each pass.
        start = end - overlap;
    }
    *count = made;
    return 0;
}
