// The change page of a home: a change made through the file wrappers moves
// the mark of the file's slot, nothing else does, and a writer killed in the
// middle of a change leaves the slot changing, so that a reader in another
// process goes back to the file and sees what the killed writer wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/change_page.h"
#include "core/platform/file_stamp.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;

class ChangePageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A home of its own each time: a page stays mapped for the life of
        // the process, so a repeated test must not find the last one's.
        static int made = 0;
        root_ = fs::temp_directory_path() /
                ("corvadb-change-page-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::remove_all(root_);
        fs::create_directories(root_ / "db");
        ASSERT_TRUE(QRV_AttachChangePage(root_.c_str()));
        file_ = (root_ / "db" / "systable").string();
        Write("first");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const std::string &text)
    {
        FILE *fp = CwdOpenFile(file_.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(QRV_WriteChunked(fp, text.data(), static_cast<int32_t>(text.size())),
                  static_cast<int32_t>(text.size()));
        QRV_CloseFile(fp);
    }

    std::string Read()
    {
        std::string text;
        bool read = kept_.Get(file_.c_str(), "", &text, [&](std::string *out) {
            FILE *fp = CwdOpenFile(file_.c_str(), "r");
            if (fp == nullptr)
                return false;
            char buffer[64] = {};
            int32_t n = QRV_ReadChunked(fp, buffer, sizeof buffer - 1);
            std::fclose(fp);
            ++reads_;
            *out = std::string(buffer, static_cast<size_t>(n));
            return true;
        });
        return read ? text : "?";
    }

    fs::path root_;
    std::string file_;
    KeptFileReads<std::string> kept_{16};
    int reads_ = 0;
};

TEST_F(ChangePageTest, OnlyAChangeOfTheFileMovesItsMark)
{
    uint64_t mark = QRV_ChangeMark(file_.c_str());
    ASSERT_NE(mark, 0u);
    // Every spelling of the name falls on the same slot.
    EXPECT_EQ(QRV_ChangeMark((root_ / "DB" / "." / "SysTable").c_str()), mark);
    EXPECT_EQ(Read(), "first");
    EXPECT_EQ(Read(), "first");
    EXPECT_EQ(reads_, 1) << "an unchanged mark serves the kept copy";
    EXPECT_EQ(QRV_ChangeMark(file_.c_str()), mark);

    FILE *fp = CwdOpenFile(file_.c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(QRV_WriteAt(fp, 0, "F", 1), 1);
    QRV_CloseFile(fp);
    EXPECT_GT(QRV_ChangeMark(file_.c_str()), mark);
    EXPECT_EQ(Read(), "First");
    EXPECT_EQ(reads_, 2);

    // A name outside every mapped home is never vouched for.
    EXPECT_EQ(QRV_ChangeMark((fs::temp_directory_path() / "elsewhere").c_str()), 0u);
}

// A session's journal directory is named after its process, and its journals
// are written at every change the session makes: whatever the process number,
// none of its files moves the mark of a table, an index, a catalog or a
// rights file (so the session's own statements find those unchanged), while
// names that only look like such a directory are counted with the others.
TEST_F(ChangePageTest, FilesOfASessionsJournalDirectoryMoveNoOtherFilesMark)
{
    const fs::path db = root_ / "db";
    const std::vector<fs::path> watched = {
        db / "systable", db / "sysdb", db / "dblist", db / "default" / "systable", db / "default" / "qvgindex",
        db / "default" / "qvglock", db / "default" / "user" / "u" / "u.rht", db / "default" / "user" / "u" / "u.vf",
        db / "default" / "table" / "t", db / "default" / "index" / "t_1",
        // Like a session directory, but not one: a file so named, or a name
        // that only begins like one.
        db / "default" / "user" / "u" / "s12-3", db / "default" / "user" / "u" / "s12" / "t.trn",
        db / "default" / "user" / "u" / "s12-3x" / "t.trn", db / "default" / "user" / "u" / "s-3" / "t.trn",
        db / "default" / "user" / "u" / "sx12-3" / "t.trn"};
    std::vector<int32_t> watched_slots;
    for (const fs::path &file : watched)
        watched_slots.push_back(QRV_ChangeSlot(file.c_str()));
    std::vector<bool> session_slot_used(4096);
    int session_slots = 0;
    for (int pid = 1; pid <= 3000; ++pid)
        for (const char *name : {"t.trn", "trans.tbl"}) {
            const fs::path file = db / "default" / "user" / "u" / ("S" + std::to_string(pid) + "-7") / name;
            const int32_t slot = QRV_ChangeSlot(file.c_str());
            ASSERT_GE(slot, 0);
            for (size_t i = 0; i < watched.size(); ++i)
                ASSERT_NE(slot, watched_slots[i]) << file << " and " << watched[i];
            if (!session_slot_used[static_cast<size_t>(slot)]) {
                session_slot_used[static_cast<size_t>(slot)] = true;
                ++session_slots;
            }
        }
    // They still spread among themselves: two sessions seldom meet.
    EXPECT_GT(session_slots, 400);

    // The mark itself: a session's journal written, a table's mark stays.
    const fs::path table = db / "default" / "table" / "t";
    const fs::path journal = db / "default" / "user" / "u" / "s4242-1" / "t.trn";
    fs::create_directories(table.parent_path());
    fs::create_directories(journal.parent_path());
    FILE *fp = CwdOpenFile(table.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    QRV_CloseFile(fp);
    const uint64_t mark = QRV_ChangeMark(table.c_str());
    ASSERT_NE(mark, 0u);
    fp = CwdOpenFile(journal.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(QRV_WriteAt(fp, 0, "row", 3), 3);
    QRV_CloseFile(fp);
    EXPECT_EQ(QRV_ChangeMark(table.c_str()), mark);
}

// Every page of the file has its room on the disk from the mapping on, for a
// new file and for a smaller (sparse) one an older engine left: a store into
// a page without room is a bus error when the disk is full, which would kill
// the process in the middle of a statement.
TEST_F(ChangePageTest, EveryPageOfTheFileHasItsRoomOnTheDisk)
{
    auto allocated = [](const fs::path &file) {
        struct stat st {};
        EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
        return std::make_pair(static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_blocks) * 512);
    };
    auto [size, room] = allocated(root_ / "qvgchange");
    EXPECT_GE(room, size);

    fs::path older = root_.string() + "-older";
    fs::remove_all(older);
    fs::create_directories(older);
    FILE *fp = std::fopen((older / "qvgchange").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(ftruncate(fileno(fp), 65536), 0);
    std::fclose(fp);
    ASSERT_TRUE(QRV_AttachChangePage(older.c_str()));
    auto [older_size, older_room] = allocated(older / "qvgchange");
    EXPECT_EQ(older_size, size);
    EXPECT_GE(older_room, older_size);
    fs::remove_all(older);
}

// A place found once reads the mark QRV_ChangeMark reads, moved by another
// process's change as by this one's, and vouches for nothing once another
// page has been mapped (the name may then fall on another slot). A kept read
// that stands on a place sees the same.
TEST_F(ChangePageTest, AKeptPlaceReadsTheNamesMarkUntilAnotherPageIsMapped)
{
    const auto in_child = [&](const char *text) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FILE *fp = CwdOpenFile(file_.c_str(), "r+");
            _exit(fp != nullptr && QRV_WriteAt(fp, 0, text, 1) == 1 && QRV_CloseFile(fp) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    EXPECT_EQ(Read(), "first");
    EXPECT_EQ(Read(), "first");
    EXPECT_EQ(reads_, 1);
    char saved[kThreadDirSize];
    CwdGetDir(saved, sizeof saved);
    ASSERT_EQ(CwdChangeDir((root_ / "db").c_str()), 0);
    const QRV_MarkPlace relative = QRV_FindMarkPlace("systable");
    ASSERT_EQ(CwdChangeDir(saved), 0);
    const QRV_MarkPlace place = QRV_FindMarkPlace(file_.c_str());
    const uint64_t mark = QRV_PlaceMark(place);
    ASSERT_NE(mark, 0u);
    EXPECT_EQ(mark, QRV_ChangeMark(file_.c_str()));
    EXPECT_EQ(QRV_PlaceMark(relative), mark) << "a relative name is found from the thread directory";

    in_child("F");
    EXPECT_EQ(Read(), "First");
    const uint64_t moved = QRV_PlaceMark(place);
    EXPECT_GT(moved, mark);
    EXPECT_EQ(moved, QRV_ChangeMark(file_.c_str()));
    EXPECT_EQ(QRV_PlaceMark(relative), moved);

    EXPECT_EQ(QRV_PlaceMark(QRV_FindMarkPlace((fs::temp_directory_path() / "elsewhere").c_str())), 0u);
    EXPECT_EQ(QRV_PlaceMark(QRV_FindMarkPlace(nullptr)), 0u);

    // A home inside this one maps a page of its own.
    fs::create_directories(root_ / "db" / "inner");
    ASSERT_TRUE(QRV_AttachChangePage((root_ / "db" / "inner").c_str()));
    EXPECT_EQ(QRV_PlaceMark(place), 0u) << "a place found before the page was mapped vouches for nothing";
    EXPECT_EQ(QRV_PlaceMark(QRV_FindMarkPlace(file_.c_str())), QRV_ChangeMark(file_.c_str()));
    EXPECT_NE(QRV_ChangeMark(file_.c_str()), 0u);
    EXPECT_EQ(Read(), "First");
    in_child("f");
    EXPECT_EQ(Read(), "first");
    EXPECT_EQ(Read(), "first");
}

TEST_F(ChangePageTest, AWriterKilledInTheMiddleOfAChangeHidesNothing)
{
    EXPECT_EQ(Read(), "first");
    const uint64_t before = QRV_ChangeMark(file_.c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Begun, written, then killed before the change could end.
        QRV_ChangeBegun(file_.c_str());
        FILE *fp = CwdOpenFile(file_.c_str(), "r+");
        bool ok = fp != nullptr && std::fwrite("FIRST", 1, 5, fp) == 5 && std::fflush(fp) == 0;
        char byte = ok ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(ready[1]);

    EXPECT_EQ(QRV_ChangeMark(file_.c_str()), 0u) << "the cut change leaves the slot changing";
    EXPECT_EQ(Read(), "FIRST");
    // Later changes go on counting, and each is still seen.
    Write("second");
    EXPECT_EQ(Read(), "second");
    Write("third!");
    EXPECT_EQ(Read(), "third!");
    EXPECT_EQ(QRV_ChangeMark(file_.c_str()), 0u);
    EXPECT_NE(before, 0u);
}

// A view of a descriptor holds across the changes made through that
// descriptor only: a change through another descriptor of the file, of
// another file sharing the slot, a failed change, or one cut off by a killed
// writer breaks it.
// A process that forks while another of its threads is inside the page's
// bookkeeping (opening, writing and closing files): the child writes files of
// its own through the same bookkeeping and ends, never waiting on what the
// other thread held at the fork.
TEST_F(ChangePageTest, AChildForkedBesideAWritingThreadWritesAndEnds)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            const std::string busy = (root_ / "db" / ("busy" + std::to_string(w))).string();
            while (!stop.load()) {
                FILE *fp = CwdOpenFile(busy.c_str(), "w");
                if (fp == nullptr)
                    continue;
                QRV_WriteAt(fp, 0, "b", 1);
                QRV_CloseFile(fp);
            }
        });
    const ForkedChildren seen = ForkChildrenOneByOne(100, 5000, [&](int i) {
        const std::string own = (root_ / "db" / ("child" + std::to_string(i))).string();
        FILE *fp = CwdOpenFile(own.c_str(), "w");
        return fp != nullptr && QRV_WriteAt(fp, 0, "c", 1) == 1 && QRV_CloseFile(fp) == 0 &&
               QRV_ChangeMark(own.c_str()) != 0;
    });
    stop = true;
    for (std::thread &writer : writers)
        writer.join();
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
}

// Copies kept for the life of the process, as the engine keeps its own.
KeptFileReads<std::string> &ProcessKept()
{
    static KeptFileReads<std::string> kept(64);
    static const bool guarded = kept.GuardAcrossFork();
    EXPECT_TRUE(guarded);
    return kept;
}

// A process that forks while another of its threads looks up kept copies of
// what files held: the child looks up and keeps copies of its own, never
// waiting on what the other thread held at the fork.
TEST_F(ChangePageTest, AChildForkedBesideAThreadLookingUpKeptCopiesLooksUpAndEnds)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    KeptFileReads<std::string> &kept = ProcessKept();
    auto read = [](std::string *out) {
        *out = "held";
        return true;
    };
    // More keys than a thread remembers on its own: each look-up goes to the
    // shared copies.
    int key = 0;
    auto look_up = [&] {
        std::string value;
        kept.Get(file_.c_str(), "key" + std::to_string(key), &value, read);
        key = (key + 1) % 32;
    };
    const ForkedChildren seen = ForkChildrenBesideBusyThread(look_up, 200, 5000, [&](int i) {
        std::string value;
        return kept.Get(file_.c_str(), "child" + std::to_string(i % 40), &value, read) && value == "held";
    });
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
}

class ChangeViewTest : public ChangePageTest {
protected:
    FILE *Open(const std::string &name)
    {
        FILE *fp = CwdOpenFile(name.c_str(), "r+");
        EXPECT_NE(fp, nullptr);
        return fp;
    }
    // A name below the home whose slot is the file's own.
    std::string SlotSharer()
    {
        for (int i = 0; i < 100000; ++i) {
            std::string name = (root_ / "db" / ("other" + std::to_string(i))).string();
            if (QRV_ChangeSlot(name.c_str()) == QRV_ChangeSlot(file_.c_str()))
                return name;
        }
        return "";
    }
};

TEST_F(ChangeViewTest, OwnChangesKeepTheViewAndEveryOtherChangeBreaksIt)
{
    FILE *mine = Open(file_);
    ASSERT_NE(mine, nullptr);
    QRV_ChangeView view = QRV_DescriptorView(fileno(mine));
    ASSERT_NE(view.mark, 0u);
    EXPECT_TRUE(QRV_ViewHolds(view));
    ASSERT_EQ(QRV_WriteAt(mine, 0, "F", 1), 1);
    ASSERT_EQ(QRV_WriteAt(mine, 1, "I", 1), 1);
    EXPECT_TRUE(QRV_ViewHolds(view)) << "two changes of the view's own descriptor";

    // Another descriptor of the same file.
    FILE *other = Open(file_);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(QRV_WriteAt(other, 2, "R", 1), 1);
    EXPECT_FALSE(QRV_ViewHolds(view));
    QRV_CloseFile(other);

    // Another file on the same slot.
    view = QRV_DescriptorView(fileno(mine));
    ASSERT_TRUE(QRV_ViewHolds(view));
    std::string sharer = SlotSharer();
    ASSERT_FALSE(sharer.empty());
    FILE *made = CwdOpenFile(sharer.c_str(), "w");
    ASSERT_NE(made, nullptr);
    QRV_CloseFile(made);
    EXPECT_FALSE(QRV_ViewHolds(view));

    // A change by name (a rename, a removal, a new file) of the file itself.
    view = QRV_DescriptorView(fileno(mine));
    ASSERT_TRUE(QRV_ViewHolds(view));
    QRV_ChangeBegun(file_.c_str());
    EXPECT_FALSE(QRV_ViewHolds(view)) << "a change under way";
    QRV_ChangeEnded(file_.c_str());
    EXPECT_FALSE(QRV_ViewHolds(view));
    QRV_CloseFile(mine);

    // A write that fails through the view's own descriptor.
    FILE *reading = CwdOpenFile(file_.c_str(), "r");
    ASSERT_NE(reading, nullptr);
    view = QRV_DescriptorView(fileno(reading));
    ASSERT_TRUE(QRV_ViewHolds(view));
    EXPECT_LT(QRV_WriteAt(reading, 0, "x", 1), 1);
    EXPECT_FALSE(QRV_ViewHolds(view)) << "a failed write is no change its writer knows";
    QRV_CloseFile(reading);
}

TEST_F(ChangeViewTest, AWriterKilledAfterItsChangeBeganBreaksEveryView)
{
    FILE *mine = Open(file_);
    ASSERT_NE(mine, nullptr);
    QRV_ChangeView view = QRV_DescriptorView(fileno(mine));
    ASSERT_TRUE(QRV_ViewHolds(view));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Through a descriptor of its own that is the same number as the
        // parent's: its changes are never the parent's.
        QRV_DescriptorChangeBegun(fileno(mine));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(QRV_ViewHolds(view));
    ASSERT_EQ(QRV_WriteAt(mine, 0, "F", 1), 1);
    EXPECT_EQ(QRV_DescriptorView(fileno(mine)).mark, 0u) << "the slot stays changing";
    QRV_CloseFile(mine);
}

// A descriptor number closed and opened again for another file answers for
// the new file at once: its views follow the new file's slot, so a change of
// it by another process breaks them, and a change through the number ends on
// the slot it began on.
TEST_F(ChangeViewTest, AReusedDescriptorNumberAnswersForItsNewFile)
{
    std::string other;
    for (int i = 0; i < 100000 && other.empty(); ++i) {
        std::string name = (root_ / "db" / ("apart" + std::to_string(i))).string();
        if (QRV_ChangeSlot(name.c_str()) != QRV_ChangeSlot(file_.c_str()))
            other = name;
    }
    ASSERT_FALSE(other.empty());
    FILE *made = CwdOpenFile(other.c_str(), "w");
    ASSERT_NE(made, nullptr);
    QRV_CloseFile(made);

    FILE *first = Open(file_);
    ASSERT_NE(first, nullptr);
    const int number = fileno(first);
    ASSERT_TRUE(QRV_ViewHolds(QRV_DescriptorView(number)));
    ASSERT_EQ(QRV_WriteAt(first, 0, "F", 1), 1);
    QRV_CloseFile(first);
    // The lowest free number: the one just closed.
    FILE *second = Open(other);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(fileno(second), number);

    QRV_ChangeView view = QRV_DescriptorView(number);
    ASSERT_TRUE(QRV_ViewHolds(view));
    ASSERT_EQ(QRV_WriteAt(second, 0, "S", 1), 1);
    EXPECT_NE(QRV_ChangeMark(other.c_str()), 0u) << "the change ended on the slot it began on";
    EXPECT_TRUE(QRV_ViewHolds(view)) << "a change through the view's own descriptor";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE *fp = CwdOpenFile(other.c_str(), "r+");
        bool written = fp != nullptr && QRV_WriteAt(fp, 1, "x", 1) == 1;
        _exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(QRV_ViewHolds(view)) << "another process changed the file the number names now";
    QRV_CloseFile(second);
}

// Which of two files this process changed last, through descriptors still
// open: what lets a writer leave alone an index it wrote after its table.
TEST_F(ChangeViewTest, TheLaterOfTwoChangesIsKnownWhileBothDescriptorsAreOpen)
{
    const std::string other = (root_ / "db" / "second").string();
    FILE *made = CwdOpenFile(other.c_str(), "w");
    ASSERT_NE(made, nullptr);
    QRV_CloseFile(made);
    FILE *first = Open(file_);
    FILE *second = Open(other);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(QRV_ChangedAfter(other.c_str(), file_.c_str())) << "neither changed yet";
    ASSERT_EQ(QRV_WriteAt(first, 0, "a", 1), 1);
    ASSERT_EQ(QRV_WriteAt(second, 0, "b", 1), 1);
    EXPECT_TRUE(QRV_ChangedAfter(other.c_str(), file_.c_str()));
    EXPECT_FALSE(QRV_ChangedAfter(file_.c_str(), other.c_str()));
    ASSERT_EQ(QRV_WriteAt(first, 1, "c", 1), 1);
    EXPECT_FALSE(QRV_ChangedAfter(other.c_str(), file_.c_str()));
    // A closed descriptor's changes are no longer known: nothing is claimed.
    QRV_CloseFile(first);
    ASSERT_EQ(QRV_WriteAt(second, 1, "d", 1), 1);
    EXPECT_FALSE(QRV_ChangedAfter(other.c_str(), file_.c_str()));
    QRV_CloseFile(second);
}

// A thread keeps the slot each name it asked about falls on: the name must
// still fall on the right file after the thread moves its directory, for
// relative spellings of every kind, and once a home is mapped under a name
// that was below none.
class KnownSlotTest : public ChangePageTest {
protected:
    void SetUp() override
    {
        ChangePageTest::SetUp();
        CwdGetDir(dir_, sizeof dir_);
        fs::create_directories(root_ / "db2");
        fs::create_directories(root_ / "db" / "sub");
        // Its own each time too: a test maps a home there.
        static int made = 0;
        outside_ = fs::temp_directory_path() /
                   ("corvadb-known-slot-" + std::to_string(getpid()) + "-" + std::to_string(++made));
        fs::remove_all(outside_);
        fs::create_directories(outside_);
    }
    void TearDown() override
    {
        CwdChangeDir(dir_);
        fs::remove_all(outside_);
        ChangePageTest::TearDown();
    }
    // The slot as a thread that never asked before finds it.
    static int32_t FreshSlot(const std::string &absolute)
    {
        int32_t slot = -2;
        std::thread([&] { slot = QRV_ChangeSlot(absolute.c_str()); }).join();
        return slot;
    }
    static std::string FreshCanonical(const std::string &absolute)
    {
        std::string canonical;
        std::thread([&] { canonical = QRV_CanonicalPath(absolute.c_str()); }).join();
        return canonical;
    }

    char dir_[kThreadDirSize] = {};
    fs::path outside_;
};

TEST_F(KnownSlotTest, ANameFallsOnItsFileWhereverTheThreadStands)
{
    const std::vector<std::string> files = {"db/a", "db2/a", "db/b", "db2/b", "db/x"};
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j)
            ASSERT_NE(FreshSlot((root_ / files[i]).string()), FreshSlot((root_ / files[j]).string()))
                << files[i] << " and " << files[j] << " must not share a slot for this test to tell them apart";

    struct Case {
        std::string dir;   // below the home; "-" for outside it
        std::string name;  // as asked
        std::string file;  // below the home; "" for none
    };
    const std::vector<Case> cases = {
        {"db", "a", "db/a"},
        {"db2", "a", "db2/a"},
        {"db2", "../db/a", "db/a"},
        {"db2", "./A", "db2/a"},
        {"db", "sub/../b", "db/b"},
        {"db", "a", "db/a"},
        {"db", (root_ / "DB2" / "b").string(), "db2/b"},
        {"", "db\\a", "db/a"},
        {"db/sub", "../b", "db/b"},
        {"db2", "../db/sub/../b", "db/b"},
        {"-", "x", ""},
        {"-", (root_ / "db" / "x").string(), "db/x"},
        {"db", "x", "db/x"},
        {"db2", "b", "db2/b"},
        {"db", "b", "db/b"},
    };
    for (const Case &c : cases) {
        const fs::path dir = c.dir == "-" ? outside_ : root_ / c.dir;
        ASSERT_EQ(CwdChangeDir(dir.c_str()), 0) << dir;
        // Asked twice: the second answer is the kept one.
        for (int ask = 0; ask < 2; ++ask) {
            const int32_t want = c.file.empty() ? -1 : FreshSlot((root_ / c.file).string());
            EXPECT_EQ(QRV_ChangeSlot(c.name.c_str()), want) << "in " << c.dir << " asking " << c.name;
            EXPECT_EQ(QRV_ChangeMark(c.name.c_str()) != 0, !c.file.empty()) << "in " << c.dir << " asking " << c.name;
            if (!c.file.empty()) {
                EXPECT_EQ(QRV_CanonicalPath(c.name.c_str()), FreshCanonical((root_ / c.file).string()))
                    << "in " << c.dir << " asking " << c.name;
            }
        }
    }
}

TEST_F(KnownSlotTest, TheMarkIsReadAtEveryAskAndFollowsTheFileNamed)
{
    ASSERT_EQ(CwdChangeDir((root_ / "db").c_str()), 0);
    const uint64_t before = QRV_ChangeMark("systable");
    ASSERT_NE(before, 0u);
    Write("moved");
    EXPECT_GT(QRV_ChangeMark("systable"), before) << "a kept slot still reads the mark anew";
    // The same text in another directory names another file, whose slot a
    // write to this one leaves alone.
    ASSERT_EQ(CwdChangeDir((root_ / "db2").c_str()), 0);
    ASSERT_NE(FreshSlot((root_ / "db2" / "systable").string()), FreshSlot(file_));
    const uint64_t other = QRV_ChangeMark("systable");
    Write("again");
    EXPECT_EQ(QRV_ChangeMark("systable"), other);
}

TEST_F(KnownSlotTest, AHomeMappedLaterIsFound)
{
    ASSERT_EQ(CwdChangeDir(outside_.c_str()), 0);
    EXPECT_EQ(QRV_ChangeSlot("t"), -1);
    EXPECT_EQ(QRV_ChangeMark("t"), 0u);
    // A descriptor opened before the home was mapped.
    FILE *early = CwdOpenFile("t", "w+");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(QRV_DescriptorView(fileno(early)).mark, 0u);
    ASSERT_TRUE(QRV_AttachChangePage(outside_.c_str()));
    EXPECT_EQ(QRV_ChangeSlot("t"), FreshSlot((outside_ / "t").string()));
    EXPECT_NE(QRV_ChangeMark("t"), 0u);
    const QRV_ChangeView view = QRV_DescriptorView(fileno(early));
    EXPECT_NE(view.mark, 0u) << "the descriptor's file is found on the page mapped since";
    EXPECT_TRUE(QRV_ViewHolds(view));
    QRV_ChangeBegun("t");
    QRV_ChangeEnded("t");
    EXPECT_FALSE(QRV_ViewHolds(view)) << "a change of the file by name breaks the view";
    QRV_CloseFile(early);
}

// A file closed by the last destructors of a thread, after the thread's
// kept names are gone, still finds its slot.
struct AtThreadEnd {
    std::string name;
    int32_t *seen = nullptr;
    ~AtThreadEnd()
    {
        if (seen != nullptr)
            *seen = QRV_ChangeSlot(name.c_str());
    }
};

TEST_F(KnownSlotTest, TheLastDestructorsOfAThreadStillFindSlots)
{
    const std::string name = (root_ / "db" / "a").string();
    int32_t seen = -2;
    std::thread([&] {
        // Made before the kept names, so destroyed after them.
        thread_local AtThreadEnd last;
        last.name = name;
        last.seen = &seen;
        QRV_ChangeSlot(name.c_str());
    }).join();
    EXPECT_EQ(seen, FreshSlot(name));
}

TEST_F(KnownSlotTest, ARelativeHomeIsMappedWhereTheThreadStands)
{
    // One relative name, given in two directories, names two homes.
    fs::create_directories(outside_ / "one" / "h");
    fs::create_directories(outside_ / "two" / "h");
    for (const char *dir : {"one", "two"}) {
        ASSERT_EQ(CwdChangeDir((outside_ / dir).c_str()), 0);
        EXPECT_EQ(QRV_ChangeSlot((outside_ / dir / "h" / "f").c_str()), -1) << dir;
        ASSERT_TRUE(QRV_AttachChangePage("h")) << dir;
        ASSERT_TRUE(QRV_AttachChangePage("h")) << dir;
        EXPECT_NE(QRV_ChangeSlot((outside_ / dir / "h" / "f").c_str()), -1) << dir;
        EXPECT_TRUE(fs::exists(outside_ / dir / "h" / "qvgchange")) << dir;
    }
}

TEST_F(KnownSlotTest, EachThreadAnswersForItsOwnDirectory)
{
    ASSERT_NE(FreshSlot((root_ / "db" / "a").string()), FreshSlot((root_ / "db2" / "a").string()));
    int32_t seen[2] = {-2, -2};
    std::vector<std::thread> threads;
    const fs::path dirs[2] = {root_ / "db", root_ / "db2"};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            if (CwdChangeDir(dirs[t].c_str()) == 0)
                for (int ask = 0; ask < 3; ++ask)
                    seen[t] = QRV_ChangeSlot("a");
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(seen[0], FreshSlot((root_ / "db" / "a").string()));
    EXPECT_EQ(seen[1], FreshSlot((root_ / "db2" / "a").string()));
}

} // namespace
