/*
 * Checks that a FIELDINFO with an enum block in it can be compared, copied and cleared as raw
 * bytes. The tests build full-size value buffers, pass them to Set and then look at the record
 * from outside: its bytes, what data() gives back and whether it counts as empty. The last test
 * sets the same content from several threads and expects equal blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "store/enum_block.h"
#include "store/table_object.h"

namespace {

std::string Block(const std::string &values)
{
    // Set gets a bare pointer without a length, so the values are padded with NULs to a full
    // block. They must fit into kEnumBlockSize, or the string grows past it.
    std::string bytes(kEnumBlockSize, '\0');
    bytes.replace(0, values.size(), values);
    return bytes;
}

// Field records are copied, cleared and compared by their bytes: their enum
// blocks must follow, whatever buffer the values came from.
TEST(EnumBlock, RecordsCompareByTheirBytesExactlyWhenTheirValuesMatch)
{
    struct Case {
        const char *name;
        std::string a;
        std::string b;
        bool same;
    };
    // Differs from the empty block only in its final byte, which a check stopping at the first NUL
    // would miss.
    std::string last_byte = Block("");
    last_byte[kEnumBlockSize - 1] = 'z';
    const std::vector<Case> cases = {
        {"both none", Block(""), Block(""), true},
        {"same values", Block(std::string("red\0green", 9)), Block(std::string("red\0green", 9)), true},
        {"other values", Block(std::string("red\0green", 9)), Block(std::string("red\0grey", 8)), false},
        {"none against a last byte", Block(""), last_byte, false},
    };
    for (const Case &c : cases) {
        FIELDINFO x{};
        FIELDINFO y{};
        x.enum_values.Set(c.a.data());
        // From a copy: the bytes, not the buffer, make the block.
        std::string copy = c.b;
        y.enum_values.Set(copy.data());
        // A block that still pointed into the caller's buffer would now read as q's and fail the
        // checks below.
        copy.assign(copy.size(), 'q');
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x) == 0, c.same) << c.name;
        EXPECT_EQ(std::string(y.enum_values.data(), kEnumBlockSize), c.b) << c.name;
        FIELDINFO z;
        std::memcpy(static_cast<void *>(&z), &y, sizeof z);
        EXPECT_EQ(std::string(z.enum_values.data(), kEnumBlockSize), c.b) << c.name;
    }
}

TEST(EnumBlock, NoValuesIsAClearedBlock)
{
    FIELDINFO f{};
    EXPECT_TRUE(f.enum_values.empty());
    EXPECT_EQ(std::string(f.enum_values.data(), kEnumBlockSize), Block(""));
    std::string values = Block(std::string("a\0b", 3));
    f.enum_values.Set(values.data());
    EXPECT_FALSE(f.enum_values.empty());
    std::string zeros = Block("");
    // Setting nothing but NULs must count as no values, the same as never having called Set.
    f.enum_values.Set(zeros.data());
    EXPECT_TRUE(f.enum_values.empty());
    f.enum_values.Set(values.data());
    std::memset(static_cast<void *>(&f), 0, sizeof f);
    EXPECT_TRUE(f.enum_values.empty());
}

TEST(EnumBlock, ThreadsSettingOneContentShareOneBlock)
{
    constexpr int kThreads = 8;
    std::vector<EnumBlock> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&blocks, t] {
            // In a given round the threads all set the same text, and each writes only its own
            // element of the vector, so no lock is needed here.
            for (int round = 0; round < 200; ++round) {
                std::string values = Block("thread shared " + std::to_string(round));
                blocks[t].Set(values.data());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_TRUE(blocks[t] == blocks[0]);
    EXPECT_EQ(std::string(blocks[0].data()), "thread shared 199");
}

}  // namespace
