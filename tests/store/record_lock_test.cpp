// Two table objects appending to one file at the same time: from two threads
// of this process and from two processes. Every record must arrive in a slot
// of its own and be counted. And a writer that dies between its appends and
// its header write leaves a table that opens with every record it wrote.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "core/platform/file_lock.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_file.h"
#include "store_fixture.h"

namespace {

constexpr int kPerWriter = 2000;

class RecordLockTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        CreateTable();
    }

    // c.dbf opened through a statement object of its own, as another
    // session (or, after a fork, another process) would; NULL on failure.
    TABLEOBJECT *OpenAsAnotherSession()
    {
        VELQUOR_OBJECT *other = NewVelquorObject(inst);
        return other != nullptr ? OpenDf(other, Path("c.dbf").c_str()) : nullptr;
    }

    // c.dbf new and empty: WHO C 2, SEQ N 6.
    void CreateTable()
    {
        inst->extended_table_mode = 0;
        TABLEOBJECT *t = CreateTableNew(obj, Path("c.dbf").c_str());
        ASSERT_NE(t, nullptr);
        ASSERT_NE(InsertFieldDefinition(t, "WHO", 2, 'C', 0, 0, 0, 0, 0), nullptr);
        ASSERT_NE(InsertFieldDefinition(t, "SEQ", 6, 'N', 0, 0, 0, 0, 0), nullptr);
        ASSERT_TRUE(UpdateField(t));
        ASSERT_TRUE(CloseDf(t));
    }

    // Appends count records tagged with who; false at the first failure.
    static bool AppendMany(TABLEOBJECT *t, const char *who, int count = kPerWriter)
    {
        for (int i = 0; i < count; ++i) {
            std::string seq = std::to_string(i);
            if (SetRecordField(t->records, "WHO", who) != 1 || SetRecordField(t->records, "SEQ", seq.c_str()) != 1 ||
                AddCurrentRecord(t) != 1)
                return false;
        }
        return true;
    }

    // Opens the file afresh and checks that it holds exactly the records of
    // the writers, each once, with the header counting them all.
    void ExpectAllRecords(const std::vector<std::string> &writers)
    {
        int64_t total = static_cast<int64_t>(writers.size()) * kPerWriter;
        std::string bytes = home.read("c.dbf");
        const int64_t hl = 40 + 2 * 32 + 1;
        const int64_t rl = 9;
        ASSERT_EQ(static_cast<int64_t>(bytes.size()), hl + total * rl + 1);
        EXPECT_EQ(bytes.back(), '\x1A');
        EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, total);
        CapturedMessages().clear();
        TABLEOBJECT *t = OpenDf(obj, Path("c.dbf").c_str());
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(Saw("RepairTable"));
        std::set<std::string> seen;
        for (int64_t n = 1; n <= total; ++n) {
            ASSERT_NE(ReadRecordFullBuffer(t, n), nullptr) << n;
            std::string key = std::string(GetRecordField(t->records, "WHO")) + GetRecordField(t->records, "SEQ");
            EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
        }
        CloseDf(t);
        for (const std::string &who : writers)
            for (int i = 0; i < kPerWriter; ++i) {
                std::string seq = std::to_string(i);
                seq.resize(6, ' ');
                EXPECT_EQ(seen.count(who + seq), 1u) << who << i;
            }
    }
};

TEST_F(RecordLockTest, TwoThreadsAppendWithoutLosingARecord)
{
    // One statement object per thread, as sessions are; tables opened here.
    VELQUOR_OBJECT *second = NewVelquorObject(inst);
    ASSERT_NE(second, nullptr);
    TABLEOBJECT *a = OpenDf(obj, Path("c.dbf").c_str());
    TABLEOBJECT *b = OpenDf(second, Path("c.dbf").c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::atomic<bool> ok_a{false}, ok_b{false};
    // Both start together, so that their appends interleave.
    std::atomic<int> ready{0};
    auto start = [&ready] {
        ++ready;
        while (ready < 2)
            std::this_thread::yield();
    };
    std::thread ta([&] {
        start();
        ok_a = AppendMany(a, "T1");
    });
    std::thread tb([&] {
        start();
        ok_b = AppendMany(b, "T2");
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
    EXPECT_TRUE(CloseDf(a));
    EXPECT_TRUE(CloseDf(b));
    ExpectAllRecords({"T1", "T2"});
}

TEST_F(RecordLockTest, TwoProcessesAppendWithoutLosingARecord)
{
    TABLEOBJECT *mine = OpenDf(obj, Path("c.dbf").c_str());
    ASSERT_NE(mine, nullptr);
    // The child says when its table is open; the parent then says go, so
    // that both processes append at the same time.
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: a table object of its own on the same file.
        TABLEOBJECT *t = OpenAsAnotherSession();
        char byte = 1;
        bool ok = write(ready[1], &byte, 1) == 1 && read(go[0], &byte, 1) == 1;
        ok = ok && t != nullptr && AppendMany(t, "P2") && CloseDf(t);
        _exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    bool ok = AppendMany(mine, "P1");
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(CloseDf(mine));
    ExpectAllRecords({"P1", "P2"});
}

// Another process appends to the file after this one opened it: before this
// one's hold (with or without its header write), or while this one waits for
// the lock. This one's hold must learn the records and the end anew and put
// its own after them.
TEST_F(RecordLockTest, AnotherProcessAppendsBeforeOrDuringOurWaitForTheLock)
{
    struct Case {
        const char *name;
        bool child_holds;   // the child appends under a hold this process waits for
        bool child_closes;  // its header counts its records
    };
    const Case cases[] = {
        {"appended and closed", false, true},
        {"appended, header not written", false, false},
        {"appended while we wait", true, true},
    };
    const int64_t hl = 40 + 2 * 32 + 1;
    const int64_t rl = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CreateTable();
        TABLEOBJECT *mine = OpenDf(obj, Path("c.dbf").c_str());
        ASSERT_NE(mine, nullptr);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TABLEOBJECT *t = OpenAsAnotherSession();
            bool ok = t != nullptr && (!c.child_holds || LockTableWrite(t));
            char byte = ok ? 1 : 0;
            if (c.child_holds) {
                // Said while holding: the parent then waits for the hold.
                if (write(ready[1], &byte, 1) != 1)
                    _exit(1);
                usleep(100 * 1000);
            }
            ok = ok && AppendMany(t, "P2", 3) && (!c.child_holds || UnlockTableWrite(t));
            ok = ok && (!c.child_closes || CloseDf(t));
            byte = ok ? 1 : 0;
            if (!c.child_holds && write(ready[1], &byte, 1) != 1)
                _exit(1);
            _exit(ok ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        ASSERT_EQ(byte, 1);
        ASSERT_TRUE(LockTableWrite(mine));
        EXPECT_EQ(GetRecordCount(mine), 3);
        EXPECT_TRUE(AppendMany(mine, "P1", 2));
        EXPECT_EQ(GetRecordCount(mine), 5);
        EXPECT_TRUE(UnlockTableWrite(mine));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(CloseDf(mine));

        std::string bytes = home.read("c.dbf");
        ASSERT_EQ(static_cast<int64_t>(bytes.size()), hl + 5 * rl + 1);
        EXPECT_EQ(bytes.back(), '\x1A');
        EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 5);
        TABLEOBJECT *t = OpenDf(obj, Path("c.dbf").c_str());
        ASSERT_NE(t, nullptr);
        const char *expected[] = {"P20    ", "P21    ", "P22    ", "P10    ", "P11    "};
        for (int64_t n = 1; n <= 5; ++n) {
            ASSERT_NE(GetAbsRecord(t, n), nullptr) << n;
            std::string got = std::string(GetRecordField(t->records, "WHO")) + GetRecordField(t->records, "SEQ");
            std::string want = expected[n - 1];
            want.resize(8, ' ');
            EXPECT_EQ(got, want) << n;
        }
        CloseDf(t);
    }
}

// How the killed writer appended, and how many of its records must be found.
struct KilledWriter {
    const char *what;
    bool batch;         // inside LockTableWrite, never unlocked
    bool read_back;     // read a record after the appends (a batch writes first)
    int appended;
    int expected;
};

TEST_F(RecordLockTest, AWriterKilledBeforeItsHeaderWriteLeavesEveryWrittenRecord)
{
    const KilledWriter cases[] = {
        {"per record", false, false, 300, 300},
        {"batch written by a read", true, true, 300, 300},
        // A batch's records are gathered until its end: none reached the file.
        {"batch never ended", true, false, 300, 0},
    };
    const int64_t hl = 40 + 2 * 32 + 1;
    const int64_t rl = 9;
    for (const KilledWriter &c : cases) {
        SCOPED_TRACE(c.what);
        CreateTable();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TABLEOBJECT *t = OpenAsAnotherSession();
            bool ok = t != nullptr && (!c.batch || LockTableWrite(t)) && AppendMany(t, "K1", c.appended) &&
                      (!c.read_back || ReadRecordFullBuffer(t, 1) != nullptr);
            char byte = ok ? 1 : 0;
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            // Killed here: no header write, no close.
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(byte, 1) << "the child could not append";

        std::string bytes = home.read("c.dbf");
        EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(bytes.data())).record_count, 0);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), c.expected > 0 ? hl + c.expected * rl + 1 : hl);
        CapturedMessages().clear();
        TABLEOBJECT *t = OpenDf(obj, Path("c.dbf").c_str());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->RecordCount(), c.expected);
        for (int64_t n = 1; n <= c.expected; ++n) {
            ASSERT_NE(ReadRecordFullBuffer(t, n), nullptr) << n;
            std::string seq = std::to_string(n - 1);
            seq.resize(6, ' ');
            EXPECT_EQ(GetRecordField(t->records, "SEQ"), seq);
        }
        // Nothing was damaged: the count follows the file without a repair.
        EXPECT_FALSE(Saw("RepairTable"));
        EXPECT_FALSE(home.exists("c.dbf.rpr"));
        EXPECT_EQ(DecodeTableHeader(reinterpret_cast<const uint8_t *>(home.read("c.dbf").data())).record_count,
                  c.expected);
        EXPECT_TRUE(CloseDf(t));
    }
}

TEST_F(RecordLockTest, FileLockIsExclusiveAndReentrant)
{
    FILE *one = fopen(Path("c.dbf").c_str(), "r+b");
    FILE *two = fopen(Path("c.dbf").c_str(), "r+b");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(QRV_LockFileExclusive(one, true), 0);
    // The same thread again, through another stream of the same file.
    ASSERT_EQ(QRV_LockFileExclusive(two, true), 0);
    std::atomic<int> stage{0};
    std::thread other([&] {
        FILE *three = fopen(Path("c.dbf").c_str(), "r+b");
        stage = 1;
        QRV_LockFileExclusive(three, true);
        stage = 2;
        QRV_LockFileExclusive(three, false);
        fclose(three);
    });
    while (stage == 0)
        std::this_thread::yield();
    for (int i = 0; i < 200 && stage == 1; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(stage, 1);  // still waiting while this thread holds the file
    EXPECT_EQ(QRV_LockFileExclusive(two, false), 0);
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(QRV_LockFileExclusive(one, false), 0);
    other.join();
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(QRV_LockFileExclusive(one, false), -1);  // nothing held
    EXPECT_EQ(QRV_LockFileExclusive(nullptr, true), -1);
    fclose(one);
    fclose(two);
}

} // namespace
