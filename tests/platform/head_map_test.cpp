// The mapped head of a data file: a head write that goes through the mapping
// is in the file for every reader at once, moves the change page and the
// order of timed changes as a write does, and never lands in another
// file than the stream's, whatever became of the descriptor number since the
// mapping was made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/platform/head_map.h"

namespace {

namespace fs = std::filesystem;

class HeadMapTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int made = 0;
        root_ = fs::temp_directory_path() /
                ("corvadb-head-map-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::remove_all(root_);
        fs::create_directories(root_ / "db");
        ASSERT_TRUE(QRV_AttachChangePage(root_.c_str()));
        file_ = (root_ / "db" / "t.dbf").string();
        Make(file_, 8192, 'a');
    }
    void TearDown() override { fs::remove_all(root_); }

    static void Make(const std::string &name, size_t size, char fill)
    {
        FILE *fp = CwdOpenFile(name.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::string bytes(size, fill);
        ASSERT_EQ(QRV_WriteChunked(fp, bytes.data(), static_cast<int32_t>(bytes.size())),
                  static_cast<int32_t>(bytes.size()));
        QRV_CloseFile(fp);
    }
    // What a reader with its own descriptor finds (no stream, no mapping).
    static std::string OnDisk(const std::string &name, int64_t offset, size_t count)
    {
        std::string bytes(count, '\0');
        FILE *fp = std::fopen(name.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        if (fp == nullptr)
            return "";
        std::fseek(fp, static_cast<long>(offset), SEEK_SET);
        bytes.resize(std::fread(bytes.data(), 1, count, fp));
        std::fclose(fp);
        return bytes;
    }
    // Two head writes in a row: the first finds the head cold, the second
    // goes through the mapping.
    static void WriteTwice(FILE *fp, int64_t offset, const std::string &bytes)
    {
        const int32_t n = static_cast<int32_t>(bytes.size());
        ASSERT_EQ(QRV_WriteHeadInPlace(fp, offset, bytes.data(), n), n);
        const uint64_t stores = QRV_HeadMapStores();
        ASSERT_EQ(QRV_WriteHeadInPlace(fp, offset, bytes.data(), n), n);
        ASSERT_EQ(QRV_HeadMapStores(), stores + 1) << "a head written again at once is stored through the mapping";
    }

    fs::path root_;
    std::string file_;
};

TEST_F(HeadMapTest, AStoredHeadIsTheFilesForEveryReaderAtOnce)
{
    FILE *fp = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(fp, nullptr);
    WriteTwice(fp, 0, "HEADER");
    // Ragged both ends: bytes before the first whole word and after the last.
    const std::string ragged = "0123456789abcdefghijklmnopq";
    const uint64_t stores = QRV_HeadMapStores();
    ASSERT_EQ(QRV_WriteHeadInPlace(fp, 3, ragged.data(), static_cast<int32_t>(ragged.size())),
              static_cast<int32_t>(ragged.size()));
    EXPECT_EQ(QRV_HeadMapStores(), stores + 1);
    EXPECT_EQ(OnDisk(file_, 0, 40), "HEA" + ragged + std::string(10, 'a'));

    // Another process reads it through a descriptor of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(OnDisk(file_, 3, ragged.size()) == ragged ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The file keeps its length, and what lies past the head is untouched.
    EXPECT_EQ(fs::file_size(file_), 8192u);
    EXPECT_EQ(OnDisk(file_, 4096, 4), "aaaa");
    QRV_CloseFile(fp);
}

TEST_F(HeadMapTest, WhatTheMappingCannotTakeGoesByAWrite)
{
    FILE *fp = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(fp, nullptr);
    WriteTwice(fp, 0, "hot");
    const uint64_t stores = QRV_HeadMapStores();
    // Past the head, and across its end: written, not stored.
    ASSERT_EQ(QRV_WriteHeadInPlace(fp, 5000, "far", 3), 3);
    ASSERT_EQ(QRV_WriteHeadInPlace(fp, 4094, "edge", 4), 4);
    EXPECT_EQ(QRV_HeadMapStores(), stores);
    EXPECT_EQ(OnDisk(file_, 5000, 3), "far");
    EXPECT_EQ(OnDisk(file_, 4094, 4), "edge");
    QRV_CloseFile(fp);
}

TEST_F(HeadMapTest, AStoreIsATimedChangeSinceTheSystemMayDateTheFileAtIt)
{
    const std::string other = (root_ / "db" / "t.idx").string();
    Make(other, 4096, 'i');
    FILE *table = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    FILE *index = QRV_OpenDataFile(other.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(index, nullptr);
    WriteTwice(table, 0, "one");
    ASSERT_EQ(QRV_WriteAt(table, 5000, "rec", 3), 3);
    ASSERT_EQ(QRV_WriteAt(index, 0, "key", 3), 3);
    ASSERT_TRUE(QRV_ChangedAfter(other.c_str(), file_.c_str()));

    // Another descriptor's view of the table breaks at the store, as at a write.
    FILE *reader = CwdOpenFile(file_.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    const QRV_ChangeView view = QRV_DescriptorView(fileno(reader));
    ASSERT_NE(view.mark, 0u);
    const QRV_ChangeView own = QRV_DescriptorView(fileno(table));

    // The flusher has cleaned the head page since the last store: the next
    // store into it dates the table again, past the index written before.
    ASSERT_EQ(fsync(fileno(table)), 0);
    usleep(20000);
    const uint64_t stores = QRV_HeadMapStores();
    ASSERT_EQ(QRV_WriteHeadInPlace(table, 0, "two", 3), 3);
    ASSERT_EQ(QRV_HeadMapStores(), stores + 1);
    EXPECT_FALSE(QRV_ViewHolds(view));
    EXPECT_TRUE(QRV_ViewHolds(own)) << "the writer's own view is carried as past its own write";
    EXPECT_EQ(QRV_DescriptorView(fileno(table)).own, own.own + 1);
    // Where the system dated the table, the index is now the older: whoever
    // asks which changed later must not be told the index.
    EXPECT_FALSE(QRV_ChangedAfter(other.c_str(), file_.c_str())) << "a store counts as a change that may date the file";
    EXPECT_EQ(OnDisk(file_, 0, 3), "two");
    std::fclose(reader);
    QRV_CloseFile(table);
    QRV_CloseFile(index);
}

// Past the head: a range inside one window of the file is stored once the
// window is hot, the stretch the caller says the file holds already is left
// alone, and what lies after it is in place before what precedes it would
// count it. A range across two windows, a cold window, or more bytes to
// store than a write costs, go by a write of the whole.
TEST_F(HeadMapTest, AWindowFurtherInIsStoredLeavingOutWhatTheFileHoldsAlready)
{
    Make(file_, 3 * kQRV_MapWindowBytes, 'a');
    FILE *fp = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(fp, nullptr);
    const int64_t far = kQRV_MapWindowBytes + 100;
    bool stored = true;
    ASSERT_EQ(QRV_WriteInPlace(fp, far, "cold", 4, 0, 0, &stored), 4);
    EXPECT_FALSE(stored) << "the window's first write goes by a write";
    EXPECT_EQ(OnDisk(file_, far, 4), "cold");

    struct Case {
        const char *name;
        int64_t offset;
        std::string bytes;
        int32_t same_from, same_to;
        bool stored;
        std::string on_disk;  // what the file holds there afterwards
    };
    const std::vector<Case> cases = {
        {"whole", far, "HOT!", 0, 0, true, "HOT!"},
        // The middle is vouched for as the file's: it is not stored, though
        // the buffer differs there.
        {"two stretches", far + 40, "head....................tail", 4, 24, true, "head" + std::string(20, 'a') + "tail"},
        // So many bytes that a write costs less than storing them.
        {"many bytes", far + 200, std::string(2000, 'M'), 0, 0, false, std::string(2000, 'M')},
        {"many bytes but few to store", far + 200, std::string(2000, 'm'), 10, 1990, true,
         std::string(10, 'm') + std::string(1980, 'M') + std::string(10, 'm')},
        {"across two windows", 2 * kQRV_MapWindowBytes - 3, "edge!!", 0, 0, false, "edge!!"},
        {"stretch vouched but written", 2 * kQRV_MapWindowBytes - 3, "EDGE??", 1, 3, false, "EDGE??"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t stores = QRV_HeadMapStores();
        const auto n = static_cast<int32_t>(c.bytes.size());
        ASSERT_EQ(QRV_WriteInPlace(fp, c.offset, c.bytes.data(), n, c.same_from, c.same_to, &stored), n);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(QRV_HeadMapStores(), stores + (c.stored ? 1 : 0));
        EXPECT_EQ(OnDisk(file_, c.offset, c.on_disk.size()), c.on_disk);
    }
    EXPECT_EQ(fs::file_size(file_), static_cast<uintmax_t>(3 * kQRV_MapWindowBytes));
    QRV_CloseFile(fp);
}

// Writes spread over a file, each range once (a leaf here and there), do not
// take the place of a window in use: its next small write is still a store.
// A range written twice in a row while hot takes a window of its own, as a
// leaf that takes one key after another does.
TEST_F(HeadMapTest, WritesSpreadOverTheFileLeaveAWindowInUseMapped)
{
    constexpr int kSpread = 12;
    Make(file_, (kSpread + 3) * kQRV_MapWindowBytes, 'a');
    FILE *fp = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(fp, nullptr);
    bool stored = false;
    const int64_t used = kQRV_MapWindowBytes + 8;
    ASSERT_EQ(QRV_WriteInPlace(fp, used, "used", 4, 0, 0, &stored), 4);
    ASSERT_EQ(QRV_WriteInPlace(fp, used, "USED", 4, 0, 0, &stored), 4);
    ASSERT_TRUE(stored);
    // Small and large writes, one to each of many other windows, each a
    // clock tick after the last: the window in use is the least recently
    // written of all.
    const std::string large(2000, 'L');
    for (int i = 0; i < kSpread; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        const int64_t at = (2 + i) * kQRV_MapWindowBytes + 16;
        const std::string &bytes = i % 2 == 0 ? large : std::string("tiny");
        const auto n = static_cast<int32_t>(bytes.size());
        ASSERT_EQ(QRV_WriteInPlace(fp, at, bytes.data(), n, 0, 0, &stored), n);
        EXPECT_FALSE(stored) << "a window written once is written, not stored";
        EXPECT_EQ(OnDisk(file_, at, bytes.size()), bytes);
    }
    ASSERT_EQ(QRV_WriteInPlace(fp, used, "use2", 4, 0, 0, &stored), 4);
    EXPECT_TRUE(stored) << "the window in use was let go for ranges written once";
    EXPECT_EQ(OnDisk(file_, used, 4), "use2");

    // A range written twice in a row: its second write is stored.
    const int64_t again = (kSpread + 2) * kQRV_MapWindowBytes + 32;
    ASSERT_EQ(QRV_WriteInPlace(fp, again, "one!", 4, 0, 0, &stored), 4);
    EXPECT_FALSE(stored);
    ASSERT_EQ(QRV_WriteInPlace(fp, again, "two!", 4, 0, 0, &stored), 4);
    EXPECT_TRUE(stored);
    EXPECT_EQ(OnDisk(file_, again, 4), "two!");
    QRV_CloseFile(fp);
}

// A room readied with its first row (held_to: the file's end, inside a
// page) takes the rows that follow as stores, each where it belongs; nothing
// past the room is touched and the file keeps its length.
TEST_F(HeadMapTest, ARoomReadiedWithItsFirstRowTakesTheRestAsStores)
{
    constexpr int64_t kRow = 100;
    constexpr int64_t kRows = 100;  // the room runs over three pages
    const int64_t first = kQRV_MapWindowBytes + 50;
    const int64_t end = first + kRows * kRow;
    Make(file_, static_cast<size_t>(end), 'r');
    FILE *fp = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(fp, nullptr);
    bool stored = false;
    // The window's first write goes by a write; it is hot from then on.
    ASSERT_EQ(QRV_WriteInPlace(fp, first, "warm", 4, 0, 0, &stored, end), 4);
    for (int64_t r = 0; r < kRows; ++r) {
        SCOPED_TRACE(r);
        const std::string row(static_cast<size_t>(kRow), static_cast<char>('A' + r % 26));
        ASSERT_EQ(QRV_WriteInPlace(fp, first + r * kRow, row.data(), static_cast<int32_t>(kRow), 0, 0, &stored, end),
                  kRow);
        EXPECT_TRUE(stored || r == 0);
    }
    for (int64_t r = 0; r < kRows; ++r) {
        ASSERT_EQ(OnDisk(file_, first + r * kRow, static_cast<size_t>(kRow)),
                  std::string(static_cast<size_t>(kRow), static_cast<char>('A' + r % 26)))
            << "row " << r;
    }
    EXPECT_EQ(OnDisk(file_, first - 50, 50), std::string(50, 'r'));
    EXPECT_EQ(fs::file_size(file_), static_cast<uintmax_t>(end));
    QRV_CloseFile(fp);
}

TEST_F(HeadMapTest, AReusedDescriptorNumberNeverReachesTheOldFile)
{
    struct Step {
        std::string name;
        char fill;
        std::string head;
        bool closed_by_wrappers;  // how the stream before it went
    };
    const std::vector<Step> steps = {
        {"u.dbf", 'b', "second", true},
        // The number closed around the wrappers, and opened through them again.
        {"v.dbf", 'c', "third", false},
    };
    FILE *fp = QRV_OpenDataFile(file_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
    ASSERT_NE(fp, nullptr);
    const int number = fileno(fp);
    WriteTwice(fp, 0, "first");
    std::string before = file_, before_head = "first";
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const std::string name = (root_ / "db" / step.name).string();
        Make(name, 4096, step.fill);
        if (step.closed_by_wrappers)
            QRV_CloseFile(fp);
        else
            std::fclose(fp);
        fp = QRV_OpenDataFile(name.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(fileno(fp), number);
        WriteTwice(fp, 0, step.head);
        EXPECT_EQ(OnDisk(name, 0, step.head.size()), step.head);
        EXPECT_EQ(OnDisk(before, 0, before_head.size()), before_head) << "the file before it is untouched";
        before = name;
        before_head = step.head;
    }
    QRV_CloseFile(fp);
}

} // namespace
