/*
 * Runs the file functions against real files in a temporary directory: opening, chunked transfer,
 * 64-bit positions, region locks, links, renames, replacement, listing and times. Tests with
 * relative names run their body through InHome, which sets the thread directory first, while
 * home.sub gives absolute paths for checking the result with plain system calls. Many names are
 * deliberately spelt in another case than on disk, since lookup has to find them anyway.
 * PieceRecorder catches the sizes of chunked transfers in g_pieces, and the RegionLock fixture
 * supplies several descriptors of one file.
 */
#include "core/platform/file_times.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The thread directory is per thread: each test moves it in a thread of its
// own so nothing leaks into the next test.
template <class F> void InHome(const TempHome &home, F f)
{
    // Capturing by reference is sound because the thread is joined before InHome returns.
    std::thread t([&] {
        // ASSERT leaves only the function it stands in: here f is skipped, and a failed ASSERT
        // inside f ends f alone. Test code after the InHome call runs in either case.
        ASSERT_EQ(CwdChangeDir(home.path().c_str()), 0);
        f();
    });
    t.join();
}

// Gives the permission bits without the file type. A missing file yields 0, which matches none of
// the modes the tests expect.
mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Pairs of bytes requested and bytes done, in call order. It is a global because the observer is a
// bare function with no context argument; nothing locks it, so only one thread may do chunked
// transfers while a recorder lives.
std::vector<std::pair<int32_t, int32_t>> g_pieces;
// The direction is dropped, so reads and writes have to be recorded in separate scopes to be told
// apart.
void RecordPiece(bool writing, int32_t requested, int32_t done)
{
    g_pieces.emplace_back(requested, done);
}

// Records the pieces of chunked reads and writes while it lives.
struct PieceRecorder {
    // Clearing happens here and not in the destructor: each recorder starts from an empty list,
    // and the pieces can still be read after it is gone.
    PieceRecorder()
    {
        g_pieces.clear();
        QRV_SetChunkObserver(RecordPiece);
    }
    ~PieceRecorder() { QRV_SetChunkObserver(nullptr); }
};

// Steps through the alphabet by 7, giving "ahovc" and so on. As 7 and 26 share no factor, all 26
// letters appear before the cycle repeats, and a byte lost in the middle shifts everything behind
// it.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

} // namespace

TEST(Files, DataFileOpenFlags)
{
    // The table pins down how the flags combine. Without QRV_O_CREAT a missing file stays missing;
    // QRV_O_CREAT alone already empties an existing file, unlike the POSIX flag of similar name,
    // which keeps the content.
    TempHome home;
    InHome(home, [&] {
        const int rw = QRV_O_BINARY | QRV_O_RDWR;
        struct Case {
            const char *name;
            const char *existing; // NULL: no file before the open
            int flags;
            bool opens;
            const char *after; // content right after the open
        } cases[] = {
            {"missing.dbf", nullptr, rw, false, nullptr},
            {"have.dbf", "hello", rw, true, "hello"},
            {"HAVE.DBF", "hello", rw, true, "hello"},
            {"have.dbf", "hello", rw | QRV_O_CREAT, true, ""},
            {"have.dbf", "hello", rw | QRV_O_TRUNC, true, ""},
            {"new.dbf", nullptr, rw | QRV_O_CREAT | QRV_O_TRUNC, true, ""},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
            // Both names are removed first, so each row starts from its own "existing" column and
            // not from what the row before left; a failing unlink does not matter.
            unlink(home.sub("have.dbf").c_str());
            unlink(home.sub("new.dbf").c_str());
            if (c.existing)
                home.write("have.dbf", c.existing);
            // The counters keep running over all opens and closes, so the test compares
            // differences and not absolute values.
            int opens = QRV_DataFileOpenCount(), closes = QRV_DataFileCloseCount();
            FILE *fp = QRV_OpenDataFile(c.name, c.flags, QRV_S_IWRITE);
            EXPECT_EQ(fp != nullptr, c.opens);
            EXPECT_EQ(QRV_DataFileOpenCount(), opens + (c.opens ? 1 : 0));
            if (fp == nullptr) {
                // A refused open must not leave a new file behind, nor raise the open count.
                EXPECT_FALSE(QRV_FileExists(c.name));
                continue;
            }
            // Reading at most 15 bytes into the zeroed buffer leaves a final zero, so the content
            // can be compared as a string.
            char buf[16] = {};
            EXPECT_EQ(QRV_ReadChunked(fp, buf, sizeof buf - 1), static_cast<int32_t>(strlen(c.after)));
            EXPECT_STREQ(buf, c.after);
            // Every open is for reading and writing.
            EXPECT_EQ(QRV_SeekFile(fp, 0, 2), static_cast<int64_t>(strlen(c.after)));
            EXPECT_EQ(QRV_WriteChunked(fp, "!", 1), 1);
            EXPECT_EQ(QRV_CloseFile(fp), 0);
            EXPECT_EQ(QRV_DataFileCloseCount(), closes + 1);
            // Shows whether the old content survived: "hello" plus "!" makes 6 bytes, an emptied
            // file only 1.
            EXPECT_EQ(QRV_FileSize(c.name), static_cast<int64_t>(strlen(c.after)) + 1);
        }
        int closes = QRV_DataFileCloseCount();
        // Closing a null stream succeeds, but is not counted as a close.
        EXPECT_EQ(QRV_CloseFile(nullptr), 0);
        EXPECT_EQ(QRV_DataFileCloseCount(), closes);
    });
}

TEST(Files, PermissionsNeverWiderThanOwnerWrite)
{
    TempHome home;
    InHome(home, [&] {
        // With the mask at 0 the modes below are those the functions ask for themselves, not ones
        // trimmed by the environment. The mask belongs to the whole process and not to this
        // thread, hence the restore before the checks.
        mode_t saved = umask(0);
        FILE *fp = QRV_OpenDataFile("t.dbf", QRV_O_CREAT, QRV_S_IWRITE);
        ASSERT_NE(fp, nullptr);
        QRV_CloseFile(fp);
        FILE *plain = CwdOpenFile("plain.txt", "w");
        ASSERT_NE(plain, nullptr);
        fclose(plain);
        EXPECT_EQ(QRV_MakeDir("d"), 0);
        // The second argument 1 asks for a read-only file, yet the descriptor made with it is
        // valid.
        int fd = QRV_CreateFileHandle(home.sub("ro.bin").c_str(), 1);
        ASSERT_GE(fd, 0);
        close(fd);
        umask(saved);

        EXPECT_EQ(ModeOf(home.sub("t.dbf")), 0600u);
        EXPECT_EQ(ModeOf(home.sub("plain.txt")), 0600u);
        EXPECT_EQ(ModeOf(home.sub("d")), 0700u);
        EXPECT_EQ(ModeOf(home.sub("ro.bin")), 0400u);

        // Mode 0 takes away the write bit only; the owner can still read, so 0600 becomes 0400.
        EXPECT_EQ(CwdSetFileMode("T.DBF", 0), 0);
        EXPECT_EQ(ModeOf(home.sub("t.dbf")), 0400u);
        // Made again over a file without the write bit (only a superuser may
        // open it for writing): the new one is the owner's to write.
        if (geteuid() == 0) {
            FILE *again = QRV_OpenDataFile("t.dbf", QRV_O_CREAT | QRV_O_TRUNC, QRV_S_IWRITE);
            ASSERT_NE(again, nullptr);
            QRV_CloseFile(again);
            EXPECT_EQ(ModeOf(home.sub("t.dbf")), 0600u);
            // Back to 0400, so that the next call has a write bit to restore for a superuser too.
            EXPECT_EQ(CwdSetFileMode("t.dbf", 0), 0);
        }
        EXPECT_EQ(CwdSetFileMode("t.dbf", QRV_S_IWRITE), 0);
        EXPECT_EQ(ModeOf(home.sub("t.dbf")), 0600u);
        // Even the widest request gives nothing to group or others.
        EXPECT_EQ(CwdSetFileMode("t.dbf", QRV_FILE_MODE_ALL), 0);
        EXPECT_EQ(ModeOf(home.sub("t.dbf")), 0600u);
        EXPECT_EQ(CwdSetFileMode("none", QRV_FILE_MODE_ALL), -1);
    });
}

TEST(Files, ChunkedReadStopsAtShortPiece)
{
    TempHome home;
    const std::string data = Pattern(150000);
    home.write("big.bin", data);
    InHome(home, [&] {
        FILE *fp = QRV_OpenDataFile("big.bin", QRV_O_BINARY | QRV_O_RDWR, 0);
        ASSERT_NE(fp, nullptr);
        // The '#' filling marks bytes the read must not touch; the one just past the data is
        // checked below.
        std::vector<char> buf(200000, '#');
        {
            PieceRecorder rec;
            EXPECT_EQ(QRV_ReadChunked(fp, buf.data(), 200000), 150000);
            // Two full pieces make 130000 bytes. The third still asks for 65000, gets the
            // remaining 20000, and being short ends the loop with no further read.
            std::vector<std::pair<int32_t, int32_t>> expected = {
                {65000, 65000}, {65000, 65000}, {65000, 20000}};
            EXPECT_EQ(g_pieces, expected);
        }
        EXPECT_EQ(std::string(buf.data(), 150000), data);
        EXPECT_EQ(buf[150000], '#');
        QRV_CloseFile(fp);
    });

    // A null stream is reported by a printed line as well as by the result 0, so standard output
    // is captured and its exact text compared.
    testing::internal::CaptureStdout();
    char b[4];
    EXPECT_EQ(QRV_ReadChunked(nullptr, b, sizeof b), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Return point 0 Fp == NULL\n");
}

TEST(Files, ChunkedWriteFlushes)
{
    TempHome home;
    InHome(home, [&] {
        FILE *fp = QRV_OpenDataFile("out.bin", QRV_O_CREAT, 0);
        ASSERT_NE(fp, nullptr);
        const std::string data = Pattern(150000);
        {
            PieceRecorder rec;
            EXPECT_EQ(QRV_WriteChunked(fp, data.data(), 150000), 150000);
            // A write knows its total, so the last piece asks for just the 20000 bytes left, where
            // the read above asked for a full 65000.
            std::vector<std::pair<int32_t, int32_t>> expected = {
                {65000, 65000}, {65000, 65000}, {20000, 20000}};
            EXPECT_EQ(g_pieces, expected);
        }
        // Flushed: visible through the name while the stream is still open.
        EXPECT_EQ(QRV_FileSize("out.bin"), 150000);

        // A write of nothing still flushes what the stream holds.
        ASSERT_EQ(fwrite("abc", 1, 3, fp), 3u);
        // The three bytes still sit in the stream's buffer, so the size seen through the name has
        // not moved.
        EXPECT_EQ(QRV_FileSize("out.bin"), 150000);
        // With a count of 0 the null data pointer is allowed, and the call returns 0 although it
        // pushes out three earlier bytes.
        EXPECT_EQ(QRV_WriteChunked(fp, nullptr, 0), 0);
        EXPECT_EQ(QRV_FileSize("out.bin"), 150003);
        QRV_CloseFile(fp);
        EXPECT_EQ(home.read("out.bin"), data + "abc");
        EXPECT_EQ(QRV_WriteChunked(nullptr, "x", 1), 0);
    });
}

TEST(Files, ChunkedWriteReportsLostBytes)
{
    // A full device takes buffered bytes and then refuses the flush: the
    // write must not count them as written.
    FILE *fp = CwdOpenFile("/dev/full", "wb");
    if (fp == nullptr)
        GTEST_SKIP() << "/dev/full not available";
    EXPECT_EQ(QRV_WriteChunked(fp, "0123456789", 10), 0);
    // Drops the error mark left by the refused flush, so the second write is judged on its own.
    clearerr(fp);
    std::string big(100000, 'x');
    // How much the stream accepts before the device refuses depends on its buffering, so only a
    // shortfall is required, not an exact count.
    EXPECT_LT(QRV_WriteChunked(fp, big.data(), 100000), 100000);
    fclose(fp);
}

TEST(Files, SeekAndReadPastFourGigabytes)
{
    TempHome home;
    InHome(home, [&] {
        const int64_t five_gb = 5LL << 30;
        FILE *fp = QRV_OpenDataFile("sparse.dat", QRV_O_CREAT, 0);
        ASSERT_NE(fp, nullptr);
        // Growing the file this way writes no data: the new range reads as zeros, and file systems
        // with sparse files give it no blocks.
        ASSERT_EQ(QRV_ChangeSize(fileno(fp), five_gb), 0);
        EXPECT_EQ(QRV_SeekFile(fp, 0, 2), five_gb);
        EXPECT_EQ(QRV_TellFile(fp), five_gb);
        EXPECT_EQ(QRV_FileSize("SPARSE.dat"), five_gb);

        EXPECT_EQ(QRV_SeekFile(fp, five_gb - 3, 0), five_gb - 3);
        EXPECT_EQ(QRV_WriteChunked(fp, "xyz", 3), 3);
        // The write ended at five_gb, so three back from the current position (origin 1) is where
        // "xyz" starts. The read then asks for 10 bytes and stops at the end of the file after 3.
        EXPECT_EQ(QRV_SeekFile(fp, -3, 1), five_gb - 3);
        char buf[10] = {};
        EXPECT_EQ(QRV_ReadChunked(fp, buf, sizeof buf), 3);
        EXPECT_STREQ(buf, "xyz");

        // Across the 4 GB boundary a 32-bit offset would have wrapped.
        EXPECT_EQ(QRV_SeekFile(fp, (4LL << 30) + 1, 0), (4LL << 30) + 1);
        EXPECT_EQ(QRV_Tell64(fp), (4LL << 30) + 1);
        EXPECT_EQ(QRV_ReadChunked(fp, buf, 2), 2);
        // The buffer held 'x' here before, so the zero proves that the hole was read.
        EXPECT_EQ(buf[0], 0);

        // Positions before the start and unknown origins are refused with -1.
        EXPECT_EQ(QRV_SeekFile(fp, -1, 0), -1);
        EXPECT_EQ(QRV_SeekFile(fp, 0, 7), -1);
        // QRV_Seek64 answers 0 for success, where QRV_SeekFile answers the new position.
        EXPECT_EQ(QRV_Seek64(fp, 10, 0), 0);
        EXPECT_EQ(QRV_ChangeSize(fileno(fp), 100), 0);
        EXPECT_EQ(QRV_SeekFile(fp, 0, 2), 100);
        EXPECT_EQ(QRV_ChangeSize(fileno(fp), -1), -1);
        QRV_CloseFile(fp);
    });
    EXPECT_EQ(QRV_SeekFile(nullptr, 0, 0), -1);
    EXPECT_EQ(QRV_TellFile(nullptr), -1);
    EXPECT_EQ(QRV_Seek64(nullptr, 0, 0), -1);
}

// Each descriptor comes from its own open, so each has its own file description and can conflict
// with the others inside one process. Duplicated descriptors would share one description and its
// locks.
class RegionLock : public testing::Test {
protected:
    void SetUp() override
    {
        home_.write("locked.dat", std::string(1000, 'x'));
        for (int &fd : fd_) {
            fd = open(home_.sub("locked.dat").c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
        }
    }
    void TearDown() override
    {
        for (int fd : fd_)
            close(fd);
    }
    // Moves the descriptor first, because a region starts at its current position and the lock
    // call takes only a length. Of the modes used below, 0 unlocks, 1 waits, and 2 and 4 return -1
    // at once on a conflict.
    int LockAt(int which, off_t pos, int mode, int32_t count)
    {
        EXPECT_EQ(lseek(fd_[which], pos, SEEK_SET), pos);
        return QRV_LockFileRegion(fd_[which], mode, count);
    }
    TempHome home_;
    int fd_[3];
};

TEST_F(RegionLock, DescriptorsOfOneFileConflict)
{
    EXPECT_EQ(LockAt(0, 100, 2, 10), 0);  // [100, 110)
    EXPECT_EQ(LockAt(1, 105, 2, 10), -1); // overlaps
    // Byte 109 is the last one of [100, 110); the next call starts at 110 and succeeds.
    EXPECT_EQ(LockAt(1, 109, 4, 1), -1);
    EXPECT_EQ(LockAt(1, 110, 4, 10), 0);  // adjacent, free
    EXPECT_EQ(LockAt(1, 90, 2, 10), 0);   // adjacent below
    // Closing another descriptor of the file keeps the locks (unlike classic
    // per-process locks).
    close(fd_[2]);
    fd_[2] = open(home_.sub("locked.dat").c_str(), O_RDWR);
    // The reopened descriptor still meets the lock of descriptor 0, so neither the close nor the
    // new open dropped it.
    EXPECT_EQ(LockAt(2, 100, 2, 1), -1);
    EXPECT_EQ(LockAt(0, 100, 0, 10), 0);  // unlock
    // Descriptor 1 still holds [90, 100) and [110, 120), which touch this range without
    // overlapping it.
    EXPECT_EQ(LockAt(2, 100, 2, 10), 0);
    // The locked range starts at the descriptor's position, which the lock
    // leaves where it was.
    EXPECT_EQ(lseek(fd_[2], 0, SEEK_CUR), 100);

    EXPECT_EQ(LockAt(0, 0, 5, 10), -1); // no such mode
    EXPECT_EQ(LockAt(0, 0, 2, 0), -1);  // nothing to lock
    EXPECT_EQ(QRV_LockFileRegion(-1, 2, 10), -1);
}

TEST_F(RegionLock, BlockingModeWaitsForRelease)
{
    ASSERT_EQ(LockAt(0, 0, 2, 50), 0);
    std::thread holder([&] {
        // The pause gives the main thread time to run into the held region before it is let go.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Unlocking also counts from the descriptor's position, so it has to stand at 0 to release
        // the same [0, 50).
        lseek(fd_[0], 0, SEEK_SET);
        QRV_LockFileRegion(fd_[0], 0, 50);
    });
    EXPECT_EQ(LockAt(1, 20, 1, 10), 0); // retried until the holder let go
    holder.join();
    // Byte 25 lies in [20, 30), so this refusal proves that the waiting call really obtained its
    // lock.
    EXPECT_EQ(LockAt(0, 25, 2, 1), -1);
}

TEST(Files, CreateFileHandle)
{
    TempHome home;
    home.write("h.bin", "old content");
    // A backslash must work as a separator, and the existing file is emptied: only "new" remains
    // of it.
    std::string windowsish = home.path() + "\\h.bin";
    int fd = QRV_CreateFileHandle(windowsish.c_str(), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(home.read("h.bin"), "new");
    EXPECT_EQ(QRV_CreateFileHandle(nullptr, 0), -1);
    // Missing parent directories are not created.
    EXPECT_EQ(QRV_CreateFileHandle((home.path() + "/no/such/dir").c_str(), 0), -1);
}

// A second name for a file: never over a taken name, and one file under
// both until either name goes.
TEST(Files, LinkGivesASecondNameToOneFile)
{
    TempHome home;
    home.write("a.dat", "A");
    home.write("b.dat", "B");
    InHome(home, [&] {
        EXPECT_EQ(CwdLinkFile("a.dat", "b.dat"), -1);
        EXPECT_EQ(home.read("b.dat"), "B");
        EXPECT_FALSE(CwdSameFile("a.dat", "b.dat"));
        EXPECT_EQ(CwdLinkFile("a.dat", "c.dat"), 0);
        // The comparison looks at the file behind each name, so another case and a second link
        // both count as the same file.
        EXPECT_TRUE(CwdSameFile("A.DAT", "c.dat"));
        EXPECT_EQ(QRV_RemoveFile("a.dat"), 0);
        EXPECT_EQ(home.read("c.dat"), "A");
        // A name that no longer exists is the same file as nothing, even though its former partner
        // remains.
        EXPECT_FALSE(CwdSameFile("a.dat", "c.dat"));
        EXPECT_EQ(CwdLinkFile("missing", "d.dat"), -1);
    });
}

TEST(Files, RemoveAndRename)
{
    TempHome home;
    home.write("a.dat", "A");
    home.write("b.dat", "B");
    home.mkdir("dir");
    InHome(home, [&] {
        // Taken names are never replaced, whatever their case.
        EXPECT_EQ(CwdRenameFile("a.dat", "B.DAT"), -1);
        EXPECT_EQ(home.read("a.dat"), "A");
        EXPECT_EQ(home.read("b.dat"), "B");
        // A rename may move the file into another directory, and finds its source in any case.
        EXPECT_EQ(QRV_RenameFile("A.DAT", "dir/c.dat"), 0);
        EXPECT_EQ(home.read("dir/c.dat"), "A");

        EXPECT_EQ(QRV_RemoveFile("DIR"), -1); // directories are not files
        EXPECT_TRUE(QRV_IsDirectory("dir"));

        // Unlike the system this engine was first written for, Linux deletes
        // a file that is still open; the stream keeps reading the old bytes.
        FILE *fp = CwdOpenFile("b.dat", "rb");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(QRV_RemoveFile("b.dat"), 0);
        EXPECT_EQ(fgetc(fp), 'B');
        fclose(fp);
        EXPECT_FALSE(QRV_FileExists("b.dat"));
        EXPECT_EQ(CwdRemoveFile(nullptr), -1);
        // A directory is never a stream, whatever the mode (the writing
        // modes are refused by the open itself).
        for (const char *mode : {"rb", "r+b", "wb", "a", "w+b"}) {
            SCOPED_TRACE(mode);
            // Cleared for each mode, so that EISDIR left by the mode before cannot pass for this
            // one's.
            errno = 0;
            EXPECT_EQ(CwdOpenFile("dir", mode), nullptr);
            EXPECT_EQ(errno, EISDIR);
        }
        EXPECT_EQ(QRV_OpenDataFile("DIR", QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE), nullptr);
        EXPECT_TRUE(QRV_IsDirectory("dir"));
        EXPECT_EQ(CwdOpenFile("x", "q"), nullptr);
    });
}

TEST(Files, ReplaceAtomicAndListing)
{
    TempHome home;
    home.write("CFG.TXT", "old");
    home.mkdir("Sub");
    InHome(home, [&] {
        EXPECT_EQ(QRV_ReplaceFileAtomic("cfg.txt", "new bytes", 9), 0);
        // The replacement went to the name already on disk; the listing below confirms that no
        // second file "cfg.txt" appeared beside it.
        EXPECT_EQ(home.read("CFG.TXT"), "new bytes");
        EXPECT_EQ(QRV_ReplaceFileAtomic("sub/fresh", "", 0), 0);
        EXPECT_EQ(QRV_FileSize("SUB/FRESH"), 0);
        EXPECT_EQ(QRV_ReplaceFileAtomic("nodir/x", "x", 1), -1);
        EXPECT_EQ(QRV_ReplaceFileAtomic("sub", "x", 1), -1); // a directory stays
        EXPECT_TRUE(QRV_IsDirectory("Sub"));

        // Starts with an entry that must vanish: a listing replaces the vector's content, and a
        // failed one leaves it empty.
        std::vector<std::string> names = {"stale"};
        EXPECT_EQ(QRV_ListDirectory("", names), 0);
        EXPECT_EQ(names, (std::vector<std::string>{"CFG.TXT", "Sub"})); // no ".tmp" left
        EXPECT_EQ(QRV_ListDirectory("SUB", names), 0);
        EXPECT_EQ(names, std::vector<std::string>{"fresh"});
        EXPECT_EQ(QRV_ListDirectory("missing", names), -1);
        EXPECT_TRUE(names.empty());

        EXPECT_EQ(QRV_FileSize("missing"), -1);
        // A directory has no file size; it answers -1 just as a missing name does.
        EXPECT_EQ(QRV_FileSize("sub"), -1);
        EXPECT_FALSE(QRV_IsDirectory("cfg.txt"));
        EXPECT_TRUE(QRV_FileExists("cfg.TXT"));
    });
}

TEST(Files, ExactExistenceLooksAtTheLastNameAsSpelt)
{
    TempHome home;
    InHome(home, [&] {
        ASSERT_EQ(QRV_MakeDir("Sub"), 0);
        home.write("Sub/.stage.tmp", "x");
        home.write("top.txt", "x");
        // Directory parts are found in any case and with either separator, but the last name has
        // to match letter by letter. A name ending in a separator has no last name and so is no
        // file.
        const struct {
            const char *name;
            bool exists;
        } cases[] = {
            {"Sub/.stage.tmp", true},  {"sub/.stage.tmp", true},  // the directory as on disk or not
            {"SUB\\.stage.tmp", true}, {"Sub/.STAGE.tmp", false},  // the last name only as spelt
            {"top.txt", true},         {"TOP.txt", false},
            {"missing/top.txt", false}, {"Sub/", false},
            {"Sub/none.tmp", false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(QRV_ExactFileExists(c.name), c.exists);
        }
        EXPECT_TRUE(QRV_ExactFileExists(home.sub("top.txt").c_str()));
    });
}

// A touch and the modification-time question reach the file whatever case
// the name is written in, in the thread directory and by absolute name; a
// missing file is no success. The stream's facts are those of its file.
TEST(Files, TouchAndTimesFindTheFileAsTheResolverDoes)
{
    TempHome home;
    InHome(home, [&] {
        ASSERT_EQ(QRV_MakeDir("Index"), 0);
        home.write("Index/emp_ID", "0123456789");
        const std::string disk = home.sub("Index/emp_ID");
        // Access and modification time, each as seconds and nanoseconds. The odd 5 nanoseconds
        // show that the answer is not rounded: 1000000000000000005 is expected.
        const struct timespec old_times[2] = {{1000000000, 5}, {1000000000, 5}};
        const std::string absolute = home.sub("INDEX/EMP_id");
        const char *names[] = {"Index/emp_ID", "index/EMP_ID", "INDEX\\emp_id", absolute.c_str()};
        for (const char *name : names) {
            SCOPED_TRACE(name);
            // Setting the old time again for each spelling means that a later time afterwards can
            // only come from this spelling's touch.
            ASSERT_EQ(utimensat(AT_FDCWD, disk.c_str(), old_times, 0), 0);
            int64_t before = 0;
            ASSERT_TRUE(QRV_FileModifiedNs(name, &before));
            EXPECT_EQ(before, int64_t{1000000000} * 1000000000 + 5);
            ASSERT_TRUE(QRV_TouchFile(name));
            int64_t after = 0;
            ASSERT_TRUE(QRV_FileModifiedNs(name, &after));
            EXPECT_GT(after, before);
        }
        int64_t unused = 0;
        EXPECT_FALSE(QRV_TouchFile("index/none"));
        EXPECT_FALSE(QRV_FileModifiedNs("index/none", &unused));
        EXPECT_FALSE(QRV_TouchFile(nullptr));

        FILE *fp = QRV_OpenDataFile("INDEX/Emp_Id", QRV_O_BINARY | QRV_O_RDWR, 0);
        ASSERT_NE(fp, nullptr);
        QRV_StreamFacts facts;
        ASSERT_TRUE(QRV_ReadStreamFacts(fp, &facts));
        struct stat st;
        ASSERT_EQ(stat(disk.c_str(), &st), 0);
        // Device and inode together identify the file, so the stream opened under another spelling
        // is shown to be the one stat finds on disk.
        EXPECT_EQ(facts.device, static_cast<unsigned long long>(st.st_dev));
        EXPECT_EQ(facts.inode, static_cast<unsigned long long>(st.st_ino));
        EXPECT_EQ(facts.size, 10);
        int64_t named = 0;
        ASSERT_TRUE(QRV_FileModifiedNs(disk.c_str(), &named));
        EXPECT_EQ(facts.modified_ns, named);
        QRV_CloseFile(fp);
        EXPECT_FALSE(QRV_ReadStreamFacts(nullptr, &facts));
    });
}
