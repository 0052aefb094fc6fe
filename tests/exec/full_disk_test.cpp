// A write the system cuts short (a full disk, or as here the process's file
// size limit, which cuts a write the same way) fails its statement and leaves
// the table file as it was before it: whole, readable while the disk is still
// full, and taking rows again once there is room.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include <filesystem>
#include <string>

#include "core/byte_order.h"
#include "core/platform/files.h"
#include "child_process.h"
#include "select_fixture.h"

namespace {

class FullDiskTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        // Past the limit a write fails with EFBIG instead of killing the process.
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
        SelectFixture::TearDown();
    }
    // No file may grow beyond the given size from now on.
    void LimitFileSize(rlim_t bytes)
    {
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    std::string Count(const std::string &table)
    {
        Rows rows = Select("select count(*) from " + table + ";");
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "?";
    }

    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(FullDiskTest, AnInsertCutShortLeavesTheTableWholeAndReadable)
{
    const std::string path = home_.sub("db/default/table/t");
    // Records of about 2 KB, so that the table is the largest file written.
    ASSERT_NE(Exec("create table t (id long, c char(250), c2 char(250), c3 char(250), c4 char(250), c5 char(250), "
                   "c6 char(250), c7 char(250), c8 char(250));"),
              0)
        << Status();
    for (int i = 1; i <= 200; ++i)
        ASSERT_NE(Exec("insert into t (id, c) values (" + std::to_string(i) + ", 'row" + std::to_string(i) + "');"),
                  0)
            << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const auto before = std::filesystem::file_size(path);

    // Room for a third of the next record only.
    LimitFileSize(before + 700);
    EXPECT_EQ(Exec("insert into t (id, c) values (201, 'cut');"), 0);
    EXPECT_EQ(std::filesystem::file_size(path), before);
    // Still full: the table opens and reads without mending anything.
    EXPECT_EQ(Count("t"), "200.000000000000");
    EXPECT_EQ(Select("select id from t where id > 198;"), (Rows{{"199"}, {"200"}}));
    EXPECT_FALSE(std::filesystem::exists(path + ".rpr"));

    setrlimit(RLIMIT_FSIZE, &saved_);
    ASSERT_NE(Exec("insert into t (id, c) values (201, 'room');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    EXPECT_EQ(Select("select id, c from t where id > 199;"), (Rows{{"200", "row200"}, {"201", "room"}}));
}

// The key work of an INSERT cut short leaves the index's pages apart from
// its header. The index must not go on answering from them: the next opening
// builds it again from the table, and until then no key goes in unchecked.
// A statement that fails because the system cut its write short says why,
// in the system's own words, after its own message; the next statement that
// fails for another reason says nothing of that write.
TEST_F(FullDiskTest, AWriteCutShortSaysWhy)
{
    ASSERT_NE(Exec("create table w (id long, c char(250), c2 char(250), c3 char(250), c4 char(250));"), 0)
        << Status();
    for (int i = 1; i <= 100; ++i)
        ASSERT_NE(Exec("insert into w (id, c) values (" + std::to_string(i) + ", 'row');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    LimitFileSize(std::filesystem::file_size(home_.sub("db/default/table/w")) + 300);
    EXPECT_EQ(Exec("insert into w (id, c) values (101, 'cut');"), 0);
    EXPECT_EQ(Status(), "Can't insert field values: File too large.");
    setrlimit(RLIMIT_FSIZE, &saved_);
    EXPECT_EQ(Exec("insert into nowhere values (1);"), 0);
    EXPECT_EQ(Status(), "Table 'nowhere' not found!!!");
}

TEST_F(FullDiskTest, KeyWorkCutShortLeavesAnIndexThatIsBuiltAgain)
{
    const std::string index = home_.sub("db/default/index/f_ID");
    // Wide keys: the index is the largest file and the first to meet the limit.
    ASSERT_NE(Exec("create table f (id char(240) primary key, c char(2));"), 0) << Status();
    auto key = [](int i) { return std::to_string(i * 7919 % 100003); };
    for (int i = 1; i <= 300; ++i)
        ASSERT_NE(Exec("insert into f values ('" + key(i) + "', 'b');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();

    LimitFileSize(std::filesystem::file_size(index) + 3000);
    int taken = 300;
    while (taken < 2000 && Exec("insert into f values ('" + key(taken + 1) + "', 'x');") != 0)
        ++taken;
    ASSERT_LT(taken, 2000) << "the limit was never met";
    ASSERT_NE(Exec("commit;"), 0) << Status();
    // A key already there is refused, limit or not, and so is a new one while
    // the index cannot be built again.
    EXPECT_EQ(Exec("insert into f values ('" + key(1) + "', 'd');"), 0);
    EXPECT_EQ(Count("f"), std::to_string(taken) + ".000000000000");

    setrlimit(RLIMIT_FSIZE, &saved_);
    for (int i : {1, 2, taken / 2, taken})
        EXPECT_EQ(Exec("insert into f values ('" + key(i) + "', 'd');"), 0) << key(i);
    EXPECT_EQ(Status(), "Primary key value:'" + key(taken) + "' already exist in the table");
    for (int i : {1, 150, taken})
        EXPECT_EQ(Select("select c from f where id = '" + key(i) + "';").size(), 1u) << key(i);
    ASSERT_NE(Exec("insert into f values ('" + key(taken + 1) + "', 'n');"), 0) << Status();
    EXPECT_EQ(Count("f"), std::to_string(taken + 1) + ".000000000000");
}

// A primary-key index that cannot be read (here its header names a page the
// file does not hold, as after a write cut short) answers nothing about a
// value: another process's opening refuses the value with its own message,
// never takes it unchecked, until the index is built again.
TEST_F(FullDiskTest, AnUnreadablePrimaryKeyIndexRefusesValuesUntilRebuilt)
{
    ASSERT_NE(Exec("create table p (id long primary key, c char(2));"), 0) << Status();
    for (int i = 1; i <= 50; ++i)
        ASSERT_NE(Exec("insert into p values (" + std::to_string(i) + ", 'a');"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    const std::string index = home_.sub("db/default/index/p_ID");
    FILE *file = std::fopen(index.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    uint8_t end[8];
    StoreLE64(end, std::filesystem::file_size(index) + 16384);
    EXPECT_EQ(QRV_WriteAt(file, end, sizeof end, 16), 8);
    std::fclose(file);

    // A process of its own: this one keeps what it read of the index.
    const std::string home = home_.path();
    ChildProcess child = StartChild([home](int, int reports) {
        UserSlot *inst = CreateVelquorInstance();
        NoNetworkMode(inst);
        bool ok = StartVelquor(inst, home.c_str(), nullptr, nullptr) == inst;
        VELQUOR_OBJECT *o = NewVelquorObject(inst);
        ok = ok && ExecStatement(o, "login quorvane,tolvibe;") == 32;
        auto expect = [&](const char *text, bool succeeds, const std::string &status) {
            bool done = ExecStatement(o, text) != 0;
            if (done != succeeds || std::string(o->status_text).rfind(status, 0) != 0) {
                std::fprintf(stderr, "%s -> %d %s\n", text, done ? 1 : 0, o->status_text);
                ok = false;
            }
        };
        const std::string unread = "Primary key index 'p_ID' can't be read: the value ";
        expect("insert into p values (7, 'd');", false, unread + "'7' can't be checked.");
        expect("insert into p values (99, 'd');", false, unread + "'99' can't be checked.");
        expect("update p set id = 8 where id = 9;", false, unread + "'8' can't be checked.");
        expect("reindex p_ID;", true, "");
        expect("insert into p values (7, 'd');", false, "Primary key value:'7' already exist in the table");
        expect("insert into p values (99, 'd');", true, "");
        expect("commit;", true, "");
        FreeVelquorObject(o);
        DeleteInstance(inst);
        ReportToParent(reports, ok);
    });
    EXPECT_EQ(child.Report(), 'y');
    child.Wait();
    EXPECT_EQ(Count("p"), "51.000000000000");
}

// A storage value whose new block the system cuts short (a full disk) fails
// its statement and leaves the storage file as its header records it: a
// longer file is one no opening trusts, and every value of the table would
// be lost to the next process.
TEST_F(FullDiskTest, StorageValuesStayReadableAfterABlockCutShort)
{
    const std::string storage = home_.sub("db/default/table/s.stg");
    ASSERT_NE(Exec("create table s (id long primary key, body storage);"), 0) << Status();
    ASSERT_NE(Exec("commit;"), 0) << Status();
    auto write = [this](int i) {
        return Exec("writestorage s body k" + std::to_string(i) + " 0 5000 4;") != 0;
    };
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(write(i)) << Status();
    LimitFileSize(std::filesystem::file_size(storage) + 6000);
    int written = 20;
    while (written < 60 && write(written + 1))
        ++written;
    ASSERT_LT(written, 60) << "the limit was never met";

    const std::string home = home_.path();
    ChildProcess child = StartChild([home, written](int, int reports) {
        UserSlot *inst = CreateVelquorInstance();
        NoNetworkMode(inst);
        bool ok = StartVelquor(inst, home.c_str(), nullptr, nullptr) == inst;
        VELQUOR_OBJECT *o = NewVelquorObject(inst);
        ok = ok && ExecStatement(o, "login quorvane,tolvibe;") == 32;
        for (int i = 1; ok && i <= written; ++i) {
            std::string text = "readstorage s body k" + std::to_string(i) + " 0 10 0;";
            if (ExecStatement(o, text.c_str()) == 0) {
                std::fprintf(stderr, "%s -> %s\n", text.c_str(), o->status_text);
                ok = false;
            }
        }
        FreeVelquorObject(o);
        DeleteInstance(inst);
        ReportToParent(reports, ok);
    });
    EXPECT_EQ(child.Report(), 'y');
    child.Wait();
}

}  // namespace
