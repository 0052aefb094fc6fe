// A table whose file is there but cannot be used is never "not found": every
// statement on it says what happened, in the system's own words where the
// system refused the file (one its owner made read-only, as another user of
// the machine finds it), or that its header is damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "exec/startup.h"
#include "select_fixture.h"
#include "store/open_table.h"

namespace {

constexpr int32_t kTypeCommit = 21;

class UnusableTableFileTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table f (id long primary key, c char(4));"), 0) << Status();
        ASSERT_NE(Exec("insert into f values (1, 'a');"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        whole_ = home_.read(kTable);
        ASSERT_GT(whole_.size(), 64u);
    }

    // Each statement fails with the status given.
    void ExpectEveryStatementSays(VELQUOR_OBJECT *o, const std::string &status)
    {
        for (const char *text : {"select id, c from f;", "insert into f values (2, 'b');",
                                 "update f set c = 'x' where id = 1;", "delete from f where id = 1;",
                                 "create index fc on f (c);"}) {
            SCOPED_TRACE(text);
            EXPECT_EQ(Exec(o, text), 0);
            EXPECT_EQ(Status(o), status);
        }
    }

    static constexpr const char *kTable = "db/default/table/f";
    std::string whole_;
};

TEST_F(UnusableTableFileTest, ATableWhoseHeaderIsDamagedSaysSo)
{
    struct Case {
        const char *name;
        std::string bytes;
    };
    std::string zero_length = whole_;
    // The record length (32 bits at offset 20) no table can have.
    for (int at = 20; at < 24; ++at)
        zero_length[static_cast<size_t>(at)] = '\0';
    const Case cases[] = {
        {"cut inside the header", whole_.substr(0, 20)},
        {"a record length of 0", zero_length},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        home_.write(kTable, c.bytes);
        ExpectEveryStatementSays(obj_, "Table 'f' can't be opened: its header is damaged");
    }
    home_.write(kTable, whole_);
    EXPECT_EQ(Select("select id, c from f;"), (Rows{{"1", "a"}}));
}

// Only the superuser of the machine writes a file whatever its mode: the
// statements run in a process of an ordinary user who owns the home.
TEST_F(UnusableTableFileTest, ATableFileThatMayNotBeWrittenSaysSo)
{
    constexpr uid_t kUser = 65534;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home_.path()))
        ASSERT_EQ(lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
    ASSERT_EQ(lchown(home_.path().c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(home_.sub(kTable).c_str(), 0444), 0);

    const std::string home = home_.path();
    ChildProcess child = StartChild([this, home](int, int reports) {
        // Nothing the superuser's process opened serves the user's.
        ForgetKeptDataFiles();
        bool ok = setgid(kUser) == 0 && setuid(kUser) == 0 && geteuid() == kUser;
        UserSlot *inst = CreateVelquorInstance();
        NoNetworkMode(inst);
        ok = ok && StartVelquor(inst, home.c_str(), nullptr, nullptr) == inst;
        VELQUOR_OBJECT *o = NewVelquorObject(inst);
        ok = ok && Exec(o, "login quorvane,tolvibe;") == 32;
        if (ok) {
            ExpectEveryStatementSays(o, "Table 'f' can't be opened: Permission denied");
            ok = !testing::Test::HasFailure();
        }
        FreeVelquorObject(o);
        DeleteInstance(inst);
        ReportToParent(reports, ok);
    });
    EXPECT_EQ(child.Report(), 'y');
    child.Wait();
}

}  // namespace
