// Empty virtual volume images: a file cut into 512-byte blocks holding a
// volume header, an entry block (volume entry and root directory entry) and a
// cluster table that chains every cluster as free. Nothing in the engine reads
// such an image back; the writer stands alone.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int32_t kVolumeBlockSize = 512;
constexpr int32_t kVolumePayloadSize = 510;  // after the 2-byte used length
constexpr int32_t kVolumeBlocksPerCluster = 4;
constexpr int32_t kVolumeMaxClusters = 65520;
constexpr int32_t kVolumeHeaderSize = 164;
constexpr int32_t kVolumeEntrySize = 120;
constexpr int32_t kClusterTableHeaderSize = 24;
constexpr int32_t kClusterEntrySize = 4;
constexpr uint16_t kClusterFree = 0xFFF1;
constexpr uint16_t kClusterInUse = 0xFFFF;
constexpr uint16_t kClusterChainEnd = 0xFFF2;

struct VolumeHeader {
    int32_t reserved;             // 0
    uint8_t header_blocks;        // 1
    char signature[127];          // "Quorvane Micro Systems", zero-padded
    uint32_t block_count;         // n
    uint16_t version_major;       // 1
    uint16_t version_minor;       // 1
    uint16_t payload_per_block;   // 510
    uint16_t reserved2;           // 0
    uint32_t blocks_per_cluster;  // 4
    char label[16];               // zero-terminated when shorter than 16
};

struct ClusterTableHeader {
    uint32_t magic;           // 0xDDDDDDDD
    uint16_t reserved;        // 0
    uint16_t cluster_count;   // c
    uint32_t reserved2;       // 0
    uint32_t reserved3;       // 0
    uint16_t table_blocks;    // t
    uint16_t reserved4;       // 0
    uint16_t first_free;      // 1 once the root directory holds cluster 0
    uint16_t last_cluster;    // c - 1
};

struct VolumeLayout {
    VolumeHeader header;
    ClusterTableHeader table;
};

// Field-by-field little-endian images of the on-disk records.
void EncodeVolumeHeader(const VolumeHeader &h, uint8_t out[kVolumeHeaderSize]);
void EncodeClusterTableHeader(const ClusterTableHeader &h, uint8_t out[kClusterTableHeaderSize]);

// Fills both headers for an image of size_mib mebibytes, writing nothing.
// The image size in bytes, or 0 when the size is too small (or negative).
// The first-free cluster is left at 0 here: it becomes 1 once the root entry
// exists. label may be NULL.
int64_t ComputeVolumeLayout(int32_t size_mib, const char *label, VolumeLayout *layout);

// Creates (or empties) the file and writes an empty image of size_mib
// mebibytes. The image size in bytes (block count x 512); 0 when the size is
// too small or the file cannot be created; -1 when a write fails.
int64_t CreateVolumeImage(const char *path, const char *label, int32_t size_mib);

// Writes one piece into block (base / 512 + index). A fresh piece starts the
// block over; otherwise the piece is appended after the block's used bytes.
// mark is a 16-bit value written after the data, or -1 for none. need_four
// refuses a piece when under 4 bytes of room are left; skip_length leaves the
// block's used-length word as it was. The data bytes written; 0 when the block
// has no room or a seek or read fails; -1 on a short write.
int32_t WriteBlockPiece(FILE *fp, int32_t index, int64_t base, const void *data, int32_t length, bool fresh,
                        int32_t mark, bool need_four, bool skip_length);

// Reads block (base / 512 + index) whole into buffer. Its used length, or 0.
int32_t ReadVolumeBlock(FILE *fp, int32_t index, int64_t base, uint8_t buffer[kVolumeBlockSize]);

// Writes data as fresh pieces, each followed by mark, into at most four
// consecutive blocks starting at base. The bytes left unwritten (0 when all
// fitted); -1 when a seek or write fails. The file stays open either way: it
// belongs to the caller, and a failure must not read as "all written".
int32_t WriteAcrossBlocks(FILE *fp, int64_t base, const void *data, int32_t length, int32_t mark);
