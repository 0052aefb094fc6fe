// The normaliser's canonical form and the chunker's word runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/text_chunker.h"
#include "security/password_hash.h"

namespace {

// Checks ai_text_normalize and ai_text_chunk by return code, output and SHA-256 digest, where 0 is
// success and -6 a refusal. Normal gives the normaliser one byte more room than the input and
// hands back the text and, on request, its digest. Words builds numbered words, so a piece cut out
// of the text by offset and length shows which words it covers. The limit tests reuse one output
// count across calls, so its value carries over between expectations.
std::string Normal(const std::string &in, std::string *hash = nullptr)
{
    std::vector<char> out(in.size() + 1);
    size_t n = 99;
    char h[65];
    EXPECT_EQ(ai_text_normalize(in.data(), in.size(), out.data(), out.size(), &n, h), 0);
    if (hash != nullptr)
        *hash = h;
    return std::string(out.data(), n);
}

std::string Words(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? " w" : "w") + std::to_string(i);
    return s;
}

} // namespace

TEST(TextNormalize, FoldsLineBreaksAndBlankRuns)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {std::string("a\r\n\r\n  b \t c  "), "a\nb c"},
        {" \t\r\n\n ", ""},
        {"x\ry\rz", "x\ny\nz"},
        {"\n\nlead", "lead"},
        {"tail  \n\n", "tail"},
        {"one  \n  two", "one\ntwo"},
        {"A\x01\xC3\xA9 B", "A\x01\xC3\xA9 B"},
        {"a\f\vb", "a b"},
    };
    for (const Case &c : cases) {
        std::string hash;
        std::string got = Normal(c.in, &hash);
        EXPECT_EQ(got, c.out) << c.in;
        // The digest must be that of the normalised text, not of the raw input, so inputs that
        // fold to the same text share a hash.
        char expected[65];
        Sha256Hex(c.out.data(), c.out.size(), expected);
        EXPECT_EQ(hash, expected);
        EXPECT_EQ(Normal(got), got) << "a fixed point";
    }
    EXPECT_EQ(Normal(" \t"), "");
    std::string empty_hash;
    Normal("   ", &empty_hash);
    // A literal digest checks the blank-only input without leaning on Sha256Hex, as the loop above
    // does.
    EXPECT_EQ(empty_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TextNormalize, RefusesWithoutRoom)
{
    char out[4];
    char hash[65];
    size_t n = 7;
    // Four characters are refused in four bytes while three are taken below: the output needs one
    // byte beyond the text.
    EXPECT_EQ(ai_text_normalize("abcd", 4, out, sizeof out, &n, hash), -6);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ai_text_normalize("abc", 3, out, sizeof out, &n, hash), 0);
    EXPECT_EQ(ai_text_normalize(nullptr, 0, out, sizeof out, &n, hash), -6);
    EXPECT_EQ(ai_text_normalize("a", 1, out, 0, &n, hash), -6);
}

TEST(TextChunk, WordRunsWithOverlap)
{
    struct Case {
        int words;
        uint32_t per, overlap;
        std::vector<std::pair<int, int>> runs; // first and last word of each chunk
    };
    // A run starts per - overlap words after the previous one: 4 and 1 give starts 0, 3 and 6. The
    // run that reaches the last word ends the list, so no chunk 9 to 9 follows, and 4 words with
    // overlap 3 give one chunk.
    const Case cases[] = {
        {10, 4, 1, {{0, 3}, {3, 6}, {6, 9}}},
        {10, 4, 0, {{0, 3}, {4, 7}, {8, 9}}},
        {5, 8, 0, {{0, 4}}},
        {4, 4, 3, {{0, 3}}},
        {6, 3, 2, {{0, 2}, {1, 3}, {2, 4}, {3, 5}}},
    };
    for (const Case &c : cases) {
        std::string text = Words(c.words);
        std::vector<AI_TextChunk> chunks(16);
        uint32_t count = 0;
        ASSERT_EQ(ai_text_chunk(text.data(), text.size(), c.per, c.overlap, chunks.data(), 16, &count), 0);
        // This has to stop the test on a mismatch, because the loop below uses count to index
        // c.runs.
        ASSERT_EQ(count, c.runs.size()) << c.words << "/" << c.per << "/" << c.overlap;
        for (uint32_t i = 0; i < count; ++i) {
            const AI_TextChunk &k = chunks[i];
            // Offsets count bytes, and a piece has no blank at either end: words 3 to 6 start at
            // byte 9 and take 11 bytes.
            std::string piece = text.substr(k.byte_offset, k.byte_length);
            std::string expected;
            for (int w = c.runs[i].first; w <= c.runs[i].second; ++w)
                expected += (w == c.runs[i].first ? "w" : " w") + std::to_string(w);
            EXPECT_EQ(piece, expected);
            EXPECT_EQ(k.index, i);
            EXPECT_EQ(k.word_count, static_cast<uint32_t>(c.runs[i].second - c.runs[i].first + 1));
            char hash[65];
            Sha256Hex(piece.data(), piece.size(), hash);
            EXPECT_STREQ(k.chunk_hash, hash);
        }
    }
}

TEST(TextChunk, Limits)
{
    AI_TextChunk chunks[300];
    uint32_t count = 5;
    EXPECT_EQ(ai_text_chunk("", 0, 4, 1, chunks, 300, &count), 0);
    EXPECT_EQ(count, 0u);
    // With the overlap as long as the run, the next chunk would start where the last one did.
    EXPECT_EQ(ai_text_chunk("a b", 3, 4, 4, chunks, 300, &count), -6) << "overlap equal to the run";
    EXPECT_EQ(ai_text_chunk("a b", 3, 0, 0, chunks, 300, &count), -6);
    EXPECT_EQ(ai_text_chunk("a b", 3, 4, 0, chunks, 0, &count), -6);
    EXPECT_EQ(ai_text_chunk("a b c", 5, 1, 0, chunks, 2, &count), -6) << "more chunks than room";
    EXPECT_EQ(count, 0u);

    // The array has room for 300, so the refusal at 257 comes from a limit of 256 chunks, not from
    // the caller's room.
    std::string t256 = Words(256), t257 = Words(257);
    EXPECT_EQ(ai_text_chunk(t256.data(), t256.size(), 1, 0, chunks, 300, &count), 0);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(ai_text_chunk(t257.data(), t257.size(), 1, 0, chunks, 300, &count), -6);
    EXPECT_EQ(count, 0u);

    // One-letter words, each followed by a blank: 16384 and 16385 of them. At 100 words a chunk
    // both need 164 chunks, well under 256, so the second refusal is about the number of words.
    std::string many(16384 * 2, 'x'), too_many(16385 * 2, 'x');
    for (size_t i = 1; i < many.size(); i += 2)
        many[i] = ' ';
    for (size_t i = 1; i < too_many.size(); i += 2)
        too_many[i] = ' ';
    EXPECT_EQ(ai_text_chunk(many.data(), many.size(), 100, 0, chunks, 300, &count), 0);
    EXPECT_EQ(count, 164u);
    EXPECT_EQ(ai_text_chunk(too_many.data(), too_many.size(), 100, 0, chunks, 300, &count), -6);
}
