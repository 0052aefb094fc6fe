/*
 * Builds an empty volume image in a file of 512-byte blocks: the volume header in block 0, the
 * volume and root entries in block 1, the cluster table from block 2 on, then four blocks for each
 * cluster. The layout step settles all counts first; creation zeroes the whole file, encodes each
 * record into bytes and places it with the block-piece writer. Each block opens with a 16-bit
 * count of its used bytes, which tells the next append where to start. Taking cluster 0 for the
 * root comes last, as it patches a table block that must already be filled.
 */
#include "core/volume_image.h"

#include <cstring>

#include "core/platform/files.h"
#include "core/platform/text.h"

namespace {

constexpr const char *kVolumeSignature = "Quorvane Micro Systems";
constexpr uint32_t kTableMagic = 0xDDDDDDDDu;
// (510 - 24) / 4 = 121 and 510 / 4 = 127, each with 2 bytes left over, since an entry is not split
// between blocks.
constexpr int32_t kEntriesFirstTableBlock = (kVolumePayloadSize - kClusterTableHeaderSize) / kClusterEntrySize;  // 121
constexpr int32_t kEntriesPerTableBlock = kVolumePayloadSize / kClusterEntrySize;                                // 127

static_assert(kEntriesFirstTableBlock == 121 && kEntriesPerTableBlock == 127);

// Stored byte by byte, low byte first, so the image is the same whatever the byte order of the
// host.
void Put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Volume entry and root entry differ only in name, links and tag.
void EncodeEntry(const char *name, const int16_t links[4], uint32_t tag, uint8_t out[kVolumeEntrySize])
{
    // Bytes 0 to 79 hold the name, padded with spaces and without a terminator, and cut at 80; the
    // links follow at 80, the tag at 88, and bytes 92 to 119 stay zero.
    std::memset(out, 0, kVolumeEntrySize);
    std::memset(out, ' ', 80);
    size_t len = std::strlen(name);
    std::memcpy(out, name, len < 80 ? len : 80);
    for (int i = 0; i < 4; ++i)
        Put16(out + 80 + 2 * i, static_cast<uint16_t>(links[i]));
    Put32(out + 88, tag);
}

// Seek to the start of block (base / 512 + index), the base rounded down to
// its block as the writers have always placed pieces.
bool SeekBlock(FILE *fp, int32_t index, int64_t base, int64_t extra)
{
    if (fp == nullptr || index < 0 || base < 0)
        return false;
    // With base 1000 and index 2 this is block 1 + 2 = 3, byte 1536; extra then counts from the
    // start of that block.
    int64_t pos = (base / kVolumeBlockSize + index) * static_cast<int64_t>(kVolumeBlockSize) + extra;
    return QRV_Seek64(fp, pos, 0) == 0;
}

} // namespace

void EncodeVolumeHeader(const VolumeHeader &h, uint8_t out[kVolumeHeaderSize])
{
    // The offsets are written out by hand, so the file format does not hang on how the struct is
    // laid out in memory; a change to a field's size must move every offset after it.
    std::memset(out, 0, kVolumeHeaderSize);
    Put32(out + 0, static_cast<uint32_t>(h.reserved));
    out[4] = h.header_blocks;
    std::memcpy(out + 5, h.signature, sizeof h.signature);
    Put32(out + 132, h.block_count);
    Put16(out + 136, h.version_major);
    Put16(out + 138, h.version_minor);
    Put16(out + 140, h.payload_per_block);
    Put16(out + 142, h.reserved2);
    Put32(out + 144, h.blocks_per_cluster);
    std::memcpy(out + 148, h.label, sizeof h.label);
}

void EncodeClusterTableHeader(const ClusterTableHeader &h, uint8_t out[kClusterTableHeaderSize])
{
    // These fields cover all 24 bytes, so the buffer needs no clearing first.
    Put32(out + 0, h.magic);
    Put16(out + 4, h.reserved);
    Put16(out + 6, h.cluster_count);
    Put32(out + 8, h.reserved2);
    Put32(out + 12, h.reserved3);
    Put16(out + 16, h.table_blocks);
    Put16(out + 18, h.reserved4);
    Put16(out + 20, h.first_free);
    Put16(out + 22, h.last_cluster);
}

int64_t ComputeVolumeLayout(int32_t size_mib, const char *label, VolumeLayout *layout)
{
    if (size_mib <= 0)
        return 0;
    int64_t bytes = static_cast<int64_t>(size_mib) * 0x100000;
    // For 1 MiB: 1048576 bytes need 2057 payloads of 510, less 3 gives 2054; 2054 / 4 + 1 = 514
    // clusters, 5 table blocks, 2 + 5 + 2056 = 2063 blocks, so 1056256 bytes, a little more than
    // asked for.
    int64_t needed = (bytes + kVolumePayloadSize - 1) / kVolumePayloadSize - 3;
    if (needed < 16)
        return 0;
    // The cap keeps the highest cluster number at 65519, below the marks 0xFFF1, 0xFFF2 and
    // 0xFFFF, and lets the counts fit 16 bits. From 128 MiB upward every request gives the same
    // image size.
    int64_t clusters = needed / kVolumeBlocksPerCluster + 1;
    if (clusters > kVolumeMaxClusters)
        clusters = kVolumeMaxClusters;
    // Counted from the entries a table block really holds (121 after the
    // header, 127 in each further block) rather than from 510 bytes per
    // block: the byte count comes out one or two blocks short for the largest
    // volumes, and the last clusters would have no entry at all.
    int64_t tables = 1;
    if (clusters > kEntriesFirstTableBlock)
        tables += (clusters - kEntriesFirstTableBlock + kEntriesPerTableBlock - 1) / kEntriesPerTableBlock;
    int64_t blocks = 2 + tables + kVolumeBlocksPerCluster * clusters;

    if (layout != nullptr) {
        VolumeHeader &h = layout->header;
        std::memset(&h, 0, sizeof h);
        h.header_blocks = 1;
        CopyText(h.signature, sizeof h.signature, kVolumeSignature);
        h.block_count = static_cast<uint32_t>(blocks);
        h.version_major = 1;
        h.version_minor = 1;
        h.payload_per_block = kVolumePayloadSize;
        h.blocks_per_cluster = kVolumeBlocksPerCluster;
        // The first 16 characters; the field is zero-terminated only when the
        // label is shorter.
        for (size_t i = 0; label != nullptr && i < sizeof h.label && label[i] != '\0'; ++i)
            h.label[i] = label[i];
        ClusterTableHeader &t = layout->table;
        std::memset(&t, 0, sizeof t);
        t.magic = kTableMagic;
        t.cluster_count = static_cast<uint16_t>(clusters);
        t.table_blocks = static_cast<uint16_t>(tables);
        t.last_cluster = static_cast<uint16_t>(clusters - 1);
    }
    return blocks * kVolumeBlockSize;
}

int32_t ReadVolumeBlock(FILE *fp, int32_t index, int64_t base, uint8_t buffer[kVolumeBlockSize])
{
    if (!SeekBlock(fp, index, base, 0))
        return 0;
    // A block cut short by the end of the file counts as a failure. An empty block also answers 0,
    // so a caller can take 0 as an error only where it knows the block holds data.
    if (QRV_ReadChunked(fp, buffer, kVolumeBlockSize) != kVolumeBlockSize)
        return 0;
    return Get16(buffer);
}

int32_t WriteBlockPiece(FILE *fp, int32_t index, int64_t base, const void *data, int32_t length, bool fresh,
                        int32_t mark, bool need_four, bool skip_length)
{
    if (data == nullptr || length < 0)
        return 0;
    if (!SeekBlock(fp, index, base, 0))
        return 0;
    // Only -1 means no mark; a mark of 0xFFFF is passed as 65535.
    bool has_mark = mark != -1;
    int32_t used = 0;
    int32_t room = kVolumePayloadSize;
    if (!fresh) {
        uint8_t word[2];
        if (QRV_ReadChunked(fp, word, 2) != 2)
            return 0;
        used = Get16(word);
        if (used > kVolumePayloadSize)
            return 0;  // a damaged length must not send the write past the block
        room = kVolumePayloadSize - used - (has_mark ? 4 : 0);
    }
    // The mark is written behind the data but not counted in the used length, so a later append
    // starts on top of it. A fresh piece with a mark has room for 508 bytes: 2 + 508 + 2 fills the
    // block.
    if (has_mark)
        room -= 2;
    if (room <= 0 || (need_four && room < 4))
        return 0;
    // A piece longer than the room is cut, not refused; the caller learns from the result how much
    // went in.
    int32_t count = length < room ? length : room;

    if (!skip_length) {
        uint8_t word[2];
        Put16(word, static_cast<uint16_t>(used + count));
        // Goes back over the length word just read; a stdio stream open for update also needs a
        // seek between a read and a write.
        if (!SeekBlock(fp, index, base, 0))
            return 0;
        if (QRV_WriteChunked(fp, word, 2) != 2)
            return -1;
    }
    if (!SeekBlock(fp, index, base, 2 + used))
        return 0;
    if (count > 0 && QRV_WriteChunked(fp, data, count) != count)
        return -1;
    if (has_mark) {
        uint8_t word[2];
        Put16(word, static_cast<uint16_t>(mark));
        if (QRV_WriteChunked(fp, word, 2) != 2)
            return -1;
    }
    return count;
}

int32_t WriteAcrossBlocks(FILE *fp, int64_t base, const void *data, int32_t length, int32_t mark)
{
    if (fp == nullptr || data == nullptr || length < 0)
        return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    int32_t left = length;
    // Four blocks take 2040 bytes, or 2032 with a mark: 3000 bytes without a mark return 960.
    for (int32_t block = 0; block < 4 && left > 0; ++block) {
        int32_t written = WriteBlockPiece(fp, block, base, bytes, left, true, mark, false, false);
        // A fresh block has room for at least one byte, so 0 can only mean a failed seek here.
        if (written <= 0)
            return -1;
        bytes += written;
        left -= written;
    }
    return left;
}

int64_t CreateVolumeImage(const char *path, const char *label, int32_t size_mib)
{
    if (path == nullptr)
        return 0;
    FILE *fp = QRV_OpenDataFile(path, QRV_O_BINARY | QRV_O_RDWR | QRV_O_CREAT | QRV_O_TRUNC, QRV_FILE_MODE_ALL);
    if (fp == nullptr)
        return 0;
    VolumeLayout layout;
    int64_t size = ComputeVolumeLayout(size_mib, label, &layout);
    if (size == 0) {
        QRV_CloseFile(fp);
        return 0;
    }
    const int32_t tables = layout.table.table_blocks;
    const int32_t clusters = layout.table.cluster_count;

    // Every block zeroed first, so each later piece lands in a block that
    // already exists and reads as empty.
    static const uint8_t zero[kVolumeBlockSize] = {};
    // Must stay the same sum as in ComputeVolumeLayout, whose byte size is what the caller gets
    // back.
    const int64_t blocks = 2 + tables + static_cast<int64_t>(kVolumeBlocksPerCluster) * clusters;
    for (int64_t i = 0; i < blocks; ++i) {
        if (QRV_WriteChunked(fp, zero, kVolumeBlockSize) != kVolumeBlockSize) {
            QRV_CloseFile(fp);
            return -1;
        }
    }

    uint8_t header[kVolumeHeaderSize];
    EncodeVolumeHeader(layout.header, header);
    if (WriteBlockPiece(fp, 0, 0, header, kVolumeHeaderSize, true, -1, false, false) != kVolumeHeaderSize) {
        QRV_CloseFile(fp);
        return -1;
    }

    uint8_t table_header[kClusterTableHeaderSize];
    EncodeClusterTableHeader(layout.table, table_header);
    int32_t block = 2;
    if (WriteBlockPiece(fp, block, 0, table_header, kClusterTableHeaderSize, true, -1, false, false) !=
        kClusterTableHeaderSize) {
        QRV_CloseFile(fp);
        return -1;
    }
    for (int32_t i = 0; i < clusters; ++i) {
        uint8_t entry[kClusterEntrySize];
        Put16(entry, kClusterFree);
        // Each cluster links to the next and the last one ends the chain: with 514 clusters, entry
        // 0 holds 1 and entry 513 the end mark.
        Put16(entry + 2, i + 1 < clusters ? static_cast<uint16_t>(i + 1) : kClusterChainEnd);
        int32_t written = WriteBlockPiece(fp, block, 0, entry, kClusterEntrySize, false, -1, true, false);
        // After 121 entries block 2 has used 24 + 484 = 508 bytes, and the 2 left refuse the next
        // entry, which opens block 3. The bound keeps the table out of the first cluster's blocks.
        if (written == 0 && block + 1 < 2 + tables) {
            ++block;
            written = WriteBlockPiece(fp, block, 0, entry, kClusterEntrySize, false, -1, true, false);
        }
        if (written != kClusterEntrySize) {
            QRV_CloseFile(fp);
            return -1;
        }
    }

    static const int16_t kVolumeLinks[4] = {-1, -1, -1, -1};
    static const int16_t kRootLinks[4] = {0, 0, -1, -1};
    uint8_t entry[kVolumeEntrySize];
    EncodeEntry("volume:none", kVolumeLinks, 0x11111111u, entry);
    if (WriteBlockPiece(fp, 1, 0, entry, kVolumeEntrySize, true, -1, false, false) != kVolumeEntrySize) {
        QRV_CloseFile(fp);
        return -1;
    }
    // Appended, so it must come after the fresh volume entry, which would reset the block; the
    // root entry starts at byte 122.
    EncodeEntry("ROOT", kRootLinks, 0x22222222u, entry);
    if (WriteBlockPiece(fp, 1, 0, entry, kVolumeEntrySize, false, -1, false, false) != kVolumeEntrySize) {
        QRV_CloseFile(fp);
        return -1;
    }

    // Cluster 0 holds the root directory: in use, and the free chain starts
    // at its former link.
    uint8_t first[kVolumeBlockSize];
    // Block 2 holds at least the table header and one entry, so a length of 0 is a failure here.
    if (ReadVolumeBlock(fp, 2, 0, first) == 0) {
        QRV_CloseFile(fp);
        return -1;
    }
    uint8_t *cluster0 = first + 2 + kClusterTableHeaderSize;
    Put16(cluster0, kClusterInUse);
    // Byte 20 of the table header is its first free cluster. The state word written above leaves
    // the link at cluster0 + 2 intact, so this stores 1.
    Put16(first + 2 + 20, Get16(cluster0 + 2));
    // Written raw, because the buffer already starts with the block's own length word, which has
    // not changed.
    if (!SeekBlock(fp, 2, 0, 0) || QRV_WriteChunked(fp, first, kVolumeBlockSize) != kVolumeBlockSize) {
        QRV_CloseFile(fp);
        return -1;
    }
    // Buffered bytes may reach the disk only on closing, so a failure here counts as a failed
    // write.
    if (QRV_CloseFile(fp) != 0)
        return -1;
    return size;
}
