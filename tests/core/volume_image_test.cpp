#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/volume_image.h"
#include "temp_home.h"

namespace {

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Slice(const std::string &img, size_t off, size_t len)
{
    return std::vector<uint8_t>(img.begin() + off, img.begin() + off + len);
}

uint16_t At16(const std::string &img, size_t off)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(img[off]) | (static_cast<uint8_t>(img[off + 1]) << 8));
}

} // namespace

TEST(VolumeImage, LayoutTable)
{
    struct Case {
        int32_t mib;
        int64_t bytes;
        uint16_t clusters, tables;
    } cases[] = {
        {0, 0, 0, 0},
        {-3, 0, 0, 0},
        {1, 2063 * 512, 514, 5},
        {2, (2 + 9 + 4 * 1028) * 512, 1028, 9},
        // Capped at 65520 clusters; the table holds 121 + 515 x 127 entries.
        {200, (2 + 516 + 4 * 65520) * 512LL, 65520, 516},
    };
    for (const Case &c : cases) {
        VolumeLayout layout{};
        EXPECT_EQ(ComputeVolumeLayout(c.mib, "L", &layout), c.bytes) << c.mib;
        if (c.bytes == 0)
            continue;
        EXPECT_EQ(layout.table.cluster_count, c.clusters) << c.mib;
        EXPECT_EQ(layout.table.table_blocks, c.tables) << c.mib;
        EXPECT_EQ(layout.table.last_cluster, c.clusters - 1) << c.mib;
        EXPECT_GE(121 + (c.tables - 1) * 127, c.clusters) << c.mib;
        EXPECT_EQ(layout.header.block_count * 512LL, c.bytes);
    }
}

TEST(VolumeImage, TooSmallCreatesEmptyFile)
{
    TempHome home;
    std::string path = home.sub("zero.img");
    EXPECT_EQ(CreateVolumeImage(path.c_str(), "x", 0), 0);
    EXPECT_EQ(QRV_FileSize(path.c_str()), 0);
}

// Golden bytes of the 1 MiB image: header, entry block, cluster table.
TEST(VolumeImage, OneMebibyteGoldenBytes)
{
    TempHome home;
    std::string path = home.sub("disk.img");
    ASSERT_EQ(CreateVolumeImage(path.c_str(), "A label longer than sixteen", 1), 1056256);
    std::string img = home.read("disk.img");
    ASSERT_EQ(img.size(), 1056256u);

    // Block 0: used length 164, then the header.
    std::string b0;
    b0 += std::string("\xA4\x00", 2);             // used length
    b0 += std::string("\x00\x00\x00\x00\x01", 5);  // reserved, header blocks
    b0 += "Quorvane Micro Systems";
    b0 += std::string(127 - 22, '\0');
    b0 += std::string("\x0F\x08\x00\x00", 4);  // 2063 blocks
    b0 += std::string("\x01\x00\x01\x00\xFE\x01\x00\x00\x04\x00\x00\x00", 12);
    b0 += "A label longer t";  // 16 characters, no terminator
    b0 += std::string(512 - b0.size(), '\0');
    EXPECT_EQ(Slice(img, 0, 512), Bytes(b0));

    // Block 1: 240 bytes, volume entry then root entry.
    std::string b1 = std::string("\xF0\x00", 2);
    b1 += "volume:none" + std::string(80 - 11, ' ');
    b1 += std::string(8, '\xFF');
    b1 += std::string("\x11\x11\x11\x11", 4) + std::string(28, '\0');
    b1 += "ROOT" + std::string(80 - 4, ' ');
    b1 += std::string(4, '\0') + std::string(4, '\xFF');
    b1 += std::string("\x22\x22\x22\x22", 4) + std::string(28, '\0');
    b1 += std::string(512 - b1.size(), '\0');
    EXPECT_EQ(Slice(img, 512, 512), Bytes(b1));

    // Block 2: table header, then cluster 0 in use and linked to 1.
    const size_t t = 1024;
    EXPECT_EQ(At16(img, t), 24 + 121 * 4);
    std::string th("\xDD\xDD\xDD\xDD\x00\x00\x02\x02" "\0\0\0\0\0\0\0\0" "\x05\x00\x00\x00\x01\x00\x01\x02", 24);
    EXPECT_EQ(Slice(img, t + 2, 24), Bytes(th));
    EXPECT_EQ(At16(img, t + 26), 0xFFFF);
    EXPECT_EQ(At16(img, t + 28), 1);
    EXPECT_EQ(At16(img, t + 30), 0xFFF1);
    EXPECT_EQ(At16(img, t + 32), 2);
    // Cluster 120 is the last of the first table block; 121 opens the next.
    EXPECT_EQ(At16(img, t + 26 + 120 * 4 + 2), 121);
    EXPECT_EQ(At16(img, t + 510), 0);
    EXPECT_EQ(At16(img, 1536), 127 * 4);
    EXPECT_EQ(At16(img, 1536 + 2 + 2), 122);
    // Cluster 513, the last, sits in table block 5 (block 6) at slot 513-121-3x127 = 11.
    const size_t last = 6 * 512;
    EXPECT_EQ(At16(img, last), 12 * 4);
    EXPECT_EQ(At16(img, last + 2 + 11 * 4), 0xFFF1);
    EXPECT_EQ(At16(img, last + 2 + 11 * 4 + 2), 0xFFF2);
    // The data blocks stay zero.
    EXPECT_EQ(img.find_first_not_of('\0', 7 * 512), std::string::npos);
}

TEST(VolumeImage, PiecesRespectRoomAndMarks)
{
    TempHome home;
    std::string path = home.sub("p.img");
    FILE *fp = QRV_OpenDataFile(path.c_str(), QRV_O_CREAT | QRV_O_TRUNC, QRV_FILE_MODE_ALL);
    ASSERT_NE(fp, nullptr);
    std::vector<uint8_t> zero(4 * 512, 0), data(2100, 0xAB);
    ASSERT_EQ(QRV_WriteChunked(fp, zero.data(), static_cast<int32_t>(zero.size())), 2048);

    // A fresh piece with a mark fills 508 bytes and leaves the mark after it.
    EXPECT_EQ(WriteBlockPiece(fp, 0, 0, data.data(), 600, true, 0x1234, false, false), 508);
    uint8_t block[512];
    EXPECT_EQ(ReadVolumeBlock(fp, 0, 0, block), 508);
    EXPECT_EQ(block[510], 0x34);
    EXPECT_EQ(block[511], 0x12);
    // An appended piece with a mark keeps 4 bytes back and needs 2 for the mark.
    EXPECT_EQ(WriteBlockPiece(fp, 0, 0, data.data(), 1, false, 0x1234, false, false), 0);

    // Appends stop at 510; need-four refuses the last 2 bytes.
    EXPECT_EQ(WriteBlockPiece(fp, 1, 0, data.data(), 506, true, -1, false, false), 506);
    EXPECT_EQ(WriteBlockPiece(fp, 1, 0, data.data(), 4, false, -1, true, false), 4);
    EXPECT_EQ(WriteBlockPiece(fp, 1, 0, data.data(), 4, false, -1, true, false), 0);
    EXPECT_EQ(ReadVolumeBlock(fp, 1, 0, block), 510);

    // Skip-length leaves the used word alone.
    EXPECT_EQ(WriteBlockPiece(fp, 0, 1024, data.data(), 10, true, -1, false, true), 10);
    EXPECT_EQ(ReadVolumeBlock(fp, 2, 0, block), 0);
    EXPECT_EQ(block[2], 0xAB);

    // Across blocks: 1200 bytes need three pieces of 508.
    EXPECT_EQ(WriteAcrossBlocks(fp, 0, data.data(), 1200, 7), 0);
    EXPECT_EQ(WriteAcrossBlocks(fp, 0, data.data(), 2100, 7), 2100 - 4 * 508);
    EXPECT_EQ(ReadVolumeBlock(fp, 3, 0, block), 508);
    QRV_CloseFile(fp);

    EXPECT_EQ(WriteBlockPiece(nullptr, 0, 0, data.data(), 1, true, -1, false, false), 0);
    EXPECT_EQ(WriteAcrossBlocks(nullptr, 0, data.data(), 1, -1), -1);
}
