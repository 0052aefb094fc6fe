/*
 * Checks QRV_CompressBlock and QRV_UncompressBlock as a pair, by the length they return or the -1
 * that reports failure. Inputs are repeated text, seeded random bytes and deliberately damaged
 * streams. Pack sizes its destination with zlib's compressBound, and the uncompress tests start
 * from what it returns. The uncompress calls pass 0 as second argument even where output is
 * expected, so their destination holds QRV_UNCOMPRESS_LIMIT bytes.
 */
#include "core/platform/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

std::vector<unsigned char> RandomBytes(size_t n, unsigned seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and
    // a failure can be repeated.
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

std::vector<unsigned char> Text(size_t n)
{
    std::vector<unsigned char> v(n);
    const char *line = "SELECT name, salary FROM emp WHERE dept = 'SALES';\n";
    size_t len = strlen(line);
    // The line is 51 characters long and may be cut anywhere: Text(5000) holds 98 whole lines and
    // then "SE".
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(line[i % len]);
    return v;
}

// Compresses into a buffer large enough for any input.
std::vector<unsigned char> Pack(const std::vector<unsigned char> &in)
{
    std::vector<unsigned char> out(compressBound(in.size()));
    int32_t n = QRV_CompressBlock(out.data(), static_cast<int32_t>(out.size()), in.data(),
                                  static_cast<int32_t>(in.size()));
    EXPECT_GT(n, 0);
    // A failed call gives an empty vector; casting -1 to size_t would instead ask for an enormous
    // one.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

} // namespace

TEST(Compress, RoundTrips)
{
    struct Case {
        const char *what;
        std::vector<unsigned char> data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text", Text(100000)},
        {"random", RandomBytes(4096, 1)},
        {"exactly the limit", Text(QRV_UNCOMPRESS_LIMIT)},
    };
    // One buffer serves every case and keeps bytes of the case before, so only the returned length
    // tells where the output ends.
    std::vector<unsigned char> out(QRV_UNCOMPRESS_LIMIT);
    for (const auto &c : cases) {
        std::vector<unsigned char> packed = Pack(c.data);
        int32_t n = QRV_UncompressBlock(out.data(), 0, packed.data(), static_cast<int32_t>(packed.size()));
        ASSERT_EQ(n, static_cast<int32_t>(c.data.size())) << c.what;
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin())) << c.what;
    }
}

TEST(Compress, TooSmallDestinationFails)
{
    std::vector<unsigned char> in = RandomBytes(1000, 2);
    std::vector<unsigned char> out(compressBound(in.size()), 0xEE);
    // Random bytes do not shrink, and the stream adds its own framing, so 1000 bytes of room are
    // too few for 1000 bytes of input; the last call shows that the result is longer.
    EXPECT_EQ(QRV_CompressBlock(out.data(), 1000, in.data(), 1000), -1);
    EXPECT_EQ(QRV_CompressBlock(out.data(), 0, in.data(), 1000), -1);
    EXPECT_GT(QRV_CompressBlock(out.data(), static_cast<int32_t>(out.size()), in.data(), 1000), 1000);
}

TEST(Compress, BadArgumentsFail)
{
    std::vector<unsigned char> buf(QRV_UNCOMPRESS_LIMIT);
    unsigned char src[4] = {1, 2, 3, 4};
    // Each compress call spoils a single argument; 100 bytes would be room enough for the four
    // source bytes.
    EXPECT_EQ(QRV_CompressBlock(buf.data(), 100, src, -1), -1);
    EXPECT_EQ(QRV_CompressBlock(buf.data(), -1, src, 4), -1);
    EXPECT_EQ(QRV_CompressBlock(nullptr, 100, src, 4), -1);
    EXPECT_EQ(QRV_CompressBlock(buf.data(), 100, nullptr, 4), -1);
    EXPECT_EQ(QRV_UncompressBlock(buf.data(), 0, src, -1), -1);
    EXPECT_EQ(QRV_UncompressBlock(nullptr, 0, src, 4), -1);
    EXPECT_EQ(QRV_UncompressBlock(buf.data(), 0, nullptr, 4), -1);
}

TEST(Compress, UncompressRefusesOversizeAndDamagedData)
{
    std::vector<unsigned char> out(QRV_UNCOMPRESS_LIMIT);

    // The limit binds only the uncompress side: Pack still succeeds with one byte more.
    std::vector<unsigned char> big = Pack(Text(QRV_UNCOMPRESS_LIMIT + 1));
    EXPECT_EQ(QRV_UncompressBlock(out.data(), 0, big.data(), static_cast<int32_t>(big.size())), -1);

    std::vector<unsigned char> good = Pack(Text(5000));
    std::vector<unsigned char> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    EXPECT_EQ(QRV_UncompressBlock(out.data(), 0, truncated.data(), static_cast<int32_t>(truncated.size())), -1);

    std::vector<unsigned char> corrupt = good;
    corrupt[corrupt.size() - 1] ^= 0xFF; // checksum no longer matches
    EXPECT_EQ(QRV_UncompressBlock(out.data(), 0, corrupt.data(), static_cast<int32_t>(corrupt.size())), -1);

    std::vector<unsigned char> garbage = RandomBytes(200, 3);
    EXPECT_EQ(QRV_UncompressBlock(out.data(), 0, garbage.data(), 200), -1);
    // Empty input is an error here even with a valid pointer, whereas compressing zero bytes
    // yields a stream.
    EXPECT_EQ(QRV_UncompressBlock(out.data(), 0, good.data(), 0), -1);
}
