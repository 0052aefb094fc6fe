// The lock table: rows written and released by statement locks, the tests on
// lock lists, the clean-ups, the retry count, and exclusion between threads
// and between processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/files.h"
#include "login_fixture.h"
#include "security/lock_table.h"

namespace {

struct LockRow {
    std::string active, user, table, from, to, type, mark;
    bool live;
};

class LockTableTest : public LoginTest {
protected:
    // A session of the given user in the database directory.
    VELQUOR_OBJECT *Session(const std::string &user)
    {
        VELQUOR_OBJECT *o = NewObject();
        CopyText(o->user_name, sizeof o->user_name, user.c_str());
        CopyText(o->password, sizeof o->password, "x");
        o->privilege = 'O';
        Enter(o);
        return o;
    }

    std::vector<LockRow> Rows()
    {
        Enter(obj_);
        std::vector<LockRow> rows;
        TABLEOBJECT *t = OpenTable(obj_, "qvglock");
        if (t == nullptr)
            return rows;
        auto field = [](recordinfo *r, const char *name) {
            char text[300];
            CopyTrimmedField(r, name, text, sizeof text);
            return std::string(text);
        };
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            rows.push_back({field(r, "active"), field(r, "username"), field(r, "tablename"), field(r, "from"),
                            field(r, "to"), field(r, "locktype"), field(r, "systemlkd"), IsLiveRow(r)});
        }
        CloseDf(t);
        return rows;
    }
    int LiveRows()
    {
        int n = 0;
        for (const LockRow &r : Rows())
            n += r.live;
        return n;
    }
};

TEST_F(LockTableTest, InsertLockRowIsWrittenReleasedAndReused)
{
    VELQUOR_OBJECT *a = Session("anna");
    LockEntry *list = AcquireInsertLock(a, "table/orders");
    ASSERT_NE(list, nullptr);
    std::vector<LockRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].active, "y");
    EXPECT_EQ(rows[0].user, "anna");
    EXPECT_EQ(rows[0].table, "orders");
    EXPECT_EQ(rows[0].from, "0");
    EXPECT_EQ(rows[0].to, "0");
    EXPECT_EQ(rows[0].type, "insertlock");
    EXPECT_EQ(rows[0].mark, "s");
    EXPECT_TRUE(rows[0].live);
    EXPECT_EQ(ReleaseInsertLock(a, &list, "table/orders"), 1);
    EXPECT_EQ(list, nullptr);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].live);
    EXPECT_EQ(rows[0].active, "N");

    // The next lock on the table takes the free row again.
    list = AcquireInsertLock(Session("bert"), "ORDERS");
    ASSERT_NE(list, nullptr);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].live);
    EXPECT_EQ(rows[0].user, "bert");
    EXPECT_EQ(ReleaseLockRows(obj_, &list), 1);
}

TEST_F(LockTableTest, WhoRefusesWhom)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *anna2 = Session("ANNA");
    VELQUOR_OBJECT *bert = Session("bert");
    LockEntry *held = AcquireInsertLock(anna, "table/orders");
    ASSERT_NE(held, nullptr);
    // Two sessions of one user share their locks; another user is refused.
    LockEntry *same_user = AcquireInsertLock(anna2, "table/orders");
    EXPECT_NE(same_user, nullptr);
    FreeLockList(&same_user);
    EXPECT_EQ(AcquireInsertLock(bert, "table/orders"), nullptr);
    LockEntry *items = AcquireInsertLock(bert, "table/items");
    EXPECT_NE(items, nullptr);
    EXPECT_EQ(ReleaseLockRows(bert, &items), 1);
    // Another user's insert or modify lock holds off a modify lock: the
    // records that user changes stay journalled until its COMMIT or ROLLBACK,
    // which would write its before-images over any change made meanwhile.
    EXPECT_EQ(AcquireModifyLock(bert, "table/orders", nullptr, nullptr), nullptr);
    EXPECT_EQ(ReleaseLockRows(anna, &held), 1);
    LockEntry *modify = AcquireModifyLock(bert, "table/orders", nullptr, nullptr);
    ASSERT_NE(modify, nullptr);
    EXPECT_EQ(AcquireModifyLock(anna, "table/orders", nullptr, nullptr), nullptr);
    EXPECT_EQ(ReleaseLockRows(bert, &modify), 1);

    // An explicit table lock refuses every change of another user.
    LockEntry *explicit_lock = nullptr;
    ASSERT_EQ(ReadTableLocks(anna, "orders", &explicit_lock), 1);
    ASSERT_EQ(WriteLockRow(anna, &explicit_lock, "orders", 0, 0, "tablelock", "n"), 1);
    FreeLockList(&explicit_lock);
    EXPECT_EQ(AcquireInsertLock(bert, "table/orders"), nullptr);
    EXPECT_EQ(AcquireModifyLock(bert, "table/orders", nullptr, nullptr), nullptr);
    LockEntry *own = AcquireInsertLock(anna, "table/orders");
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(ReleaseLockRows(anna, &own), 1);
    // The statement's release leaves the explicit lock alone.
    EXPECT_EQ(LiveRows(), 1);
}

LockEntry MakeEntry(uint8_t type, int64_t from, int64_t to, bool mine)
{
    LockEntry e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.from = from;
    e.to = to;
    e.mine = mine;
    return e;
}

TEST(LockListTest, RangeConflicts)
{
    LockEntry read = MakeEntry(kLockRead, 5, 9, false);
    struct Case {
        int64_t first, last;
        bool conflict;
    };
    const Case cases[] = {
        {8, 20, true},  {1, 5, true},  {10, 20, false}, {1, 4, false},
        {1, 100, true},  // encloses the lock without either end inside it
        {6, 7, true},    {0, 0, true},  // a statement on the whole (empty) table
        {20, 8, true},   // the ends in either order
        {5000000000LL, 5000000001LL, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HasOtherRangeLock(&read, c.first, c.last), c.conflict) << c.first << ".." << c.last;

    LockEntry whole = MakeEntry(kLockUpdate, 0, 0, false);
    EXPECT_TRUE(HasOtherRangeLock(&whole, 1, 10));
    LockEntry big = MakeEntry(kLockRead, 4000000000LL, 4000000010LL, false);
    EXPECT_TRUE(HasOtherRangeLock(&big, 4000000005LL, 4000000005LL));
    EXPECT_FALSE(HasOtherRangeLock(&big, 5, 9));

    // Own locks, free rows and other lock types refuse nothing.
    LockEntry own = MakeEntry(kLockRead, 5, 9, true);
    LockEntry free_row = MakeEntry(kLockRead, 5, 9, false);
    free_row.free = 1;
    LockEntry modify = MakeEntry(kLockOther, 5, 9, false);
    LockEntry insert = MakeEntry(kLockInsert, 0, 0, false);
    for (const LockEntry *e : {&own, &free_row, &modify, &insert})
        EXPECT_FALSE(HasOtherRangeLock(e, 1, 100));
    EXPECT_FALSE(HasOtherRangeLock(nullptr, 1, 100));
    EXPECT_TRUE(HasOtherInsertLock(&insert));
    EXPECT_FALSE(HasOtherTableLock(&insert));

    // A chain: the second entry decides.
    own.next = &read;
    EXPECT_TRUE(HasOtherRangeLock(&own, 9, 9));
    own.next = nullptr;
}

TEST(LockListTest, OwnLocksAndRecordRanges)
{
    LockEntry update = MakeEntry(kLockUpdate, 1, 100, true);
    EXPECT_TRUE(HoldsOwnLock(&update, kLockUpdate, 5, 50));
    EXPECT_FALSE(HoldsOwnLock(&update, kLockUpdate, 5, 150));
    EXPECT_FALSE(HoldsOwnLock(&update, kLockInsert, 0, 0));
    update.mine = false;
    EXPECT_FALSE(HoldsOwnLock(&update, kLockUpdate, 5, 50));

    LockEntry read = MakeEntry(kLockRead, 10, 20, false);
    EXPECT_TRUE(RecordInLockRanges(&read, 15));
    EXPECT_FALSE(RecordInLockRanges(&read, 21));
    LockEntry all = MakeEntry(kLockRead, 0, 0, false);
    EXPECT_TRUE(IsFromRecordLocked(&all, 1));
    EXPECT_FALSE(IsFromRecordLocked(nullptr, 1));
    LockEntry table = MakeEntry(kLockTable, 0, 0, false);
    EXPECT_TRUE(IsFromTableLocked(&table));
    EXPECT_FALSE(IsFromTableLocked(nullptr));

    EXPECT_EQ(LockTypeFromWord(" ReadLock "), kLockRead);
    EXPECT_EQ(LockTypeFromWord("modifylock"), kLockOther);
    EXPECT_EQ(LockTypeFromWord("tablelock"), kLockTable);
}

TEST_F(LockTableTest, ModifyLocksFollowTheRowidRange)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    LockEntry *list = nullptr;
    ASSERT_EQ(ReadTableLocks(anna, "t", &list), 1);
    ASSERT_EQ(WriteLockRow(anna, &list, "t", 10, 20, "readlock", "n"), 1);
    ASSERT_EQ(WriteLockRow(anna, &list, "t", 1, 100, "updatelock", "n"), 1);
    FreeLockList(&list);

    RowIdRange r15{15, nullptr};
    EXPECT_EQ(AcquireModifyLock(bert, "table/t", nullptr, &r15), nullptr);
    RowIdRange r150{150, nullptr};
    RowIdRange r5_150{5, &r150};
    EXPECT_EQ(AcquireModifyLock(bert, "table/t", nullptr, &r5_150), nullptr);  // encloses both
    RowIdRange r200{200, nullptr};
    LockEntry *got = AcquireModifyLock(bert, "table/t", nullptr, &r200);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ReleaseLockRows(bert, &got), 1);

    // anna's own update lock covers 5..50: no row is written for it.
    int before = LiveRows();
    RowIdRange r50{50, nullptr};
    RowIdRange r5_50{5, &r50};
    got = AcquireModifyLock(anna, "table/t", nullptr, &r5_50);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(LiveRows(), before);
    EXPECT_EQ(ReleaseLockRows(anna, &got), 1);
    got = AcquireModifyLock(anna, "table/t", nullptr, &r5_150);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(LiveRows(), before + 1);
    std::vector<LockRow> rows = Rows();
    EXPECT_EQ(rows.back().type, "modifylock");
    EXPECT_EQ(rows.back().from, "5");
    EXPECT_EQ(rows.back().to, "150");
    EXPECT_EQ(ReleaseLockRows(anna, &got), 1);
    EXPECT_EQ(LiveRows(), before);  // explicit locks stay
}

// A modify lock inside the session's own rows writes nothing and is answered
// from the rows as last read; a row another session or process writes
// between two statements is still seen by the next one.
TEST_F(LockTableTest, OwnModifyLockAnswerFollowsOtherWriters)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    LockEntry *list = nullptr;
    ASSERT_EQ(ReadTableLocks(anna, "t", &list), 1);
    ASSERT_EQ(WriteLockRow(anna, &list, "t", 1, 100, "updatelock", "n"), 1);
    FreeLockList(&list);
    RowIdRange r50{50, nullptr};
    RowIdRange r5_50{5, &r50};
    for (int round = 0; round < 2; ++round) {
        LockEntry *got = AcquireModifyLock(anna, "table/t", nullptr, &r5_50);
        ASSERT_NE(got, nullptr) << round;
        EXPECT_EQ(ReleaseLockRows(anna, &got), 1);
    }

    // Another process writes a table lock: anna's next statement is refused.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LockEntry *rows = nullptr;
        int ok = ReadTableLocks(bert, "t", &rows) == 1 && WriteLockRow(bert, &rows, "t", 0, 0, "tablelock", "n") == 1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(AcquireModifyLock(anna, "table/t", nullptr, &r5_50), nullptr);

    // Another session of this process takes the range itself: refused too.
    VELQUOR_OBJECT *cleo = Session("cleo");
    EXPECT_EQ(DeleteTableLocks(cleo, "t"), true);
    LockEntry *got = AcquireModifyLock(anna, "table/t", nullptr, &r5_50);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ReleaseLockRows(anna, &got), 1);
    LockEntry *rows = nullptr;
    ASSERT_EQ(ReadTableLocks(cleo, "t", &rows), 1);
    ASSERT_EQ(WriteLockRow(cleo, &rows, "t", 40, 60, "updatelock", "n"), 1);
    FreeLockList(&rows);
    EXPECT_EQ(AcquireModifyLock(anna, "table/t", nullptr, &r5_50), nullptr);
}

TEST_F(LockTableTest, RetryCountBelongsToTheStatement)
{
    VELQUOR_OBJECT *o = Session("anna");
    for (int statement = 0; statement < 3; ++statement) {
        int32_t retries = 0;
        int attempts = 1;
        while (RetryRefusedStatementLock(o, &retries))
            ++attempts;
        EXPECT_EQ(attempts, 3) << "statement " << statement;  // the first attempt and two retries
    }
    EXPECT_EQ(inst_->lock_resources_mark, 0);
}

TEST_F(LockTableTest, CleanUps)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    LockEntry *list = nullptr;
    ASSERT_EQ(ReadTableLocks(anna, "t", &list), 1);
    ASSERT_EQ(WriteLockRow(anna, &list, "t", 0, 0, "tablelock", "n"), 1);
    ASSERT_EQ(WriteLockRow(anna, &list, "t", 0, 0, "insertlock", "s"), 1);
    FreeLockList(&list);
    ASSERT_EQ(ReadTableLocks(bert, "u", &list), 1);
    ASSERT_EQ(WriteLockRow(bert, &list, "u", 0, 0, "insertlock", "s"), 1);
    FreeLockList(&list);
    ASSERT_EQ(LiveRows(), 3);

    EXPECT_EQ(DeleteStatementLocks(anna), 1);  // COMMIT, ROLLBACK
    std::vector<LockRow> rows = Rows();
    EXPECT_TRUE(rows[0].live);
    EXPECT_FALSE(rows[1].live);
    EXPECT_TRUE(rows[2].live);
    EXPECT_EQ(DeleteUserLocks(anna, true), 1);  // DISCONNECT
    EXPECT_EQ(LiveRows(), 1);

    // Deleting table u's rows packs the file: the free rows go too.
    EXPECT_TRUE(DeleteTableLocks(bert, "table/u"));
    EXPECT_EQ(Rows().size(), 0u);
    // The clean-ups find nothing to do in an empty table, or without one.
    EXPECT_EQ(DeleteStatementLocks(anna), 1);
    ASSERT_EQ(std::remove(home_.sub("db/default/qvglock").c_str()), 0);
    EXPECT_EQ(DeleteStatementLocks(anna), 0);
    EXPECT_TRUE(DeleteTableLocks(anna, "table/u"));
    // The first lock written creates the table again.
    LockEntry *got = AcquireInsertLock(anna, "table/t");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(LiveRows(), 1);
    EXPECT_EQ(ReleaseLockRows(anna, &got), 1);
}

// A PACK, ALTER TABLE, ZAP or DROP TABLE at work holds its alter row until
// it ends: a COMMIT, ROLLBACK or DISCONNECT of another session of the same
// user, which clears that user's statement rows, leaves it, or another
// user's change would go in between the rewrite's copy and its rename.
TEST_F(LockTableTest, AnotherSessionsEndLeavesARunningRewritesRow)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *anna2 = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    const char *refusal = nullptr;
    LockEntry *rewrite = AcquireAlterLock(anna, "table/orders", &refusal);
    ASSERT_NE(rewrite, nullptr) << refusal;

    EXPECT_EQ(DeleteStatementLocks(anna2), 1);      // COMMIT, ROLLBACK
    EXPECT_EQ(DeleteUserLocks(anna2, true), 1);     // DISCONNECT
    EXPECT_EQ(AcquireInsertLock(bert, "table/orders"), nullptr);
    EXPECT_EQ(AcquireModifyLock(bert, "table/orders", nullptr, nullptr), nullptr);
    EXPECT_EQ(AcquireInsertLock(anna2, "table/orders"), nullptr);

    // The rewrite's own session ends it as before.
    EXPECT_EQ(DeleteStatementLocks(anna), 1);
    EXPECT_EQ(LiveRows(), 0);
    FreeLockList(&rewrite);
    LockEntry *insert = AcquireInsertLock(bert, "table/orders");
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(ReleaseLockRows(bert, &insert), 1);
}

// A statement's list also holds the deleted rows it read; its release must
// take only live rows of its own. A deleted alter row of the user in that
// list matched the row another session of the user then wrote in its place
// for a running rewrite, and the release deleted that.
TEST_F(LockTableTest, AReleaseTakesNoRowThatWasFreeWhenItsListWasRead)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *anna2 = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    const char *refusal = nullptr;
    LockEntry *insert = AcquireInsertLock(anna, "table/orders");
    ASSERT_NE(insert, nullptr);
    LockEntry *alter = AcquireAlterLock(anna, "table/orders", &refusal);
    ASSERT_NE(alter, nullptr) << refusal;
    ASSERT_EQ(ReleaseLockRows(anna, &alter), 1);
    ASSERT_EQ(ReleaseLockRows(anna, &insert), 1);
    ASSERT_EQ(LiveRows(), 0);

    // anna2's list: its own insert row, in the first free row, and the
    // deleted alter row; anna's rewrite then writes its row in that place.
    LockEntry *statement = AcquireInsertLock(anna2, "table/orders");
    ASSERT_NE(statement, nullptr);
    LockEntry *rewrite = AcquireAlterLock(anna, "table/orders", &refusal);
    ASSERT_NE(rewrite, nullptr) << refusal;
    ASSERT_EQ(LiveRows(), 2);

    ASSERT_EQ(ReleaseLockRows(anna2, &statement), 1);
    EXPECT_EQ(LiveRows(), 1);
    EXPECT_EQ(AcquireInsertLock(bert, "table/orders"), nullptr) << "another user went in beside a running rewrite";
    ASSERT_EQ(ReleaseLockRows(anna, &rewrite), 1);
    EXPECT_EQ(LiveRows(), 0);
}

TEST_F(LockTableTest, ReleaseFindsItsRowAfterAPack)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    LockEntry *gone = AcquireInsertLock(anna, "table/gone");
    ASSERT_NE(gone, nullptr);
    LockEntry *mine = AcquireInsertLock(bert, "table/t");
    ASSERT_NE(mine, nullptr);
    LockEntry *other = AcquireInsertLock(anna, "table/t2");
    ASSERT_NE(other, nullptr);
    // Row 1 goes and the file is packed: bert's row moves from 2 to 1.
    EXPECT_TRUE(DeleteTableLocks(anna, "table/gone"));
    FreeLockList(&gone);
    EXPECT_EQ(ReleaseLockRows(bert, &mine), 1);
    std::vector<LockRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].live);  // bert's
    EXPECT_EQ(rows[0].user, "bert");
    EXPECT_TRUE(rows[1].live);   // anna's lock on t2 is untouched
    EXPECT_EQ(ReleaseLockRows(anna, &other), 1);
    EXPECT_EQ(LiveRows(), 0);
}

TEST_F(LockTableTest, UnreadableLockTableIsNeverReplaced)
{
    Enter(obj_);
    home_.write("db/default/qvglock", "not a table");
    EXPECT_EQ(AcquireInsertLock(Session("anna"), "table/t"), nullptr);
    EXPECT_EQ(home_.read("db/default/qvglock"), "not a table");
}

// Whether a description of the lock file of its own, as another process
// would open it, finds the section's byte taken.
bool SectionByteTakenFor(const std::string &lock_file)
{
    int fd = open(lock_file.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool taken = fcntl(fd, F_OFD_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES);
    close(fd);
    return taken;
}

// The process keeps the section's lock file open from one section to the
// next. When the file is removed and made again under its name (the
// database dropped and made anew, by any process), a section must lock the
// file the name names now: a lock on the old one shuts out nobody.
TEST_F(LockTableTest, ASectionLocksTheFileItsNameNamesNow)
{
    VELQUOR_OBJECT *a = Session("anna");
    const std::string lock_file = home_.path() + "/db/default/qvglock.lck";
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "after the lock file was made again" : "the file first kept");
        {
            LockTableSection warm(a);
            ASSERT_TRUE(warm.held());
        }
        if (replaced) {
            ASSERT_EQ(CwdRemoveFile("qvglock.lck"), 0);
            FILE *made = CwdOpenFile("qvglock.lck", "a");
            ASSERT_NE(made, nullptr);
            QRV_CloseFile(made);
        }
        LockTableSection section(a);
        ASSERT_TRUE(section.held());
        {
            // An inner section of the same thread is had at once.
            LockTableSection inner(a);
            EXPECT_TRUE(inner.held());
        }
        EXPECT_TRUE(SectionByteTakenFor(lock_file));
    }
}

// A COMMIT's clean-up reads the rows and gathers its deletes in the table's
// read window: over more rows than one window holds, it must take exactly
// its user's statement rows, and the user's next lock test must see the
// others (a kept read of the walk that missed a row would let it pass).
TEST_F(LockTableTest, ACommitOverManyWindowsOfRowsTakesExactlyItsUsersStatementRows)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    constexpr int kRows = 400;  // several read windows of 64 KB
    LockEntry *list = nullptr;
    for (int i = 0; i < kRows; ++i) {
        const std::string table = "t" + std::to_string(i % 7);
        ASSERT_EQ(ReadTableLocks(anna, table.c_str(), &list), 1);
        VELQUOR_OBJECT *who = i % 3 == 0 ? bert : anna;
        const char *word = i % 5 == 0 ? "tablelock" : "insertlock";
        ASSERT_EQ(WriteLockRow(who, &list, table.c_str(), 0, 0, word, i % 5 == 0 ? "n" : "s"), 1);
        FreeLockList(&list);
    }
    std::vector<LockRow> before = Rows();
    ASSERT_EQ(before.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(DeleteStatementLocks(anna), 1);
    std::vector<LockRow> after = Rows();
    ASSERT_EQ(after.size(), before.size());
    for (size_t n = 0; n < after.size(); ++n) {
        const bool annas_statement_row = before[n].user == "anna" && before[n].mark == "s";
        EXPECT_EQ(after[n].live, !annas_statement_row) << "row " << n + 1;
    }
    // Bert's insert rows stand on every table: anna is refused on each.
    for (int t = 0; t < 7; ++t)
        EXPECT_EQ(AcquireInsertLock(anna, ("table/t" + std::to_string(t)).c_str()), nullptr) << "t" << t;
}

// A COMMIT's clean-up keeps what it read of the lock rows for its user's
// next statement. A row another session or process writes after it must
// still refuse that statement, and one it deletes must no longer do so.
TEST_F(LockTableTest, RowsWrittenAfterACommitRefuseTheUsersNextStatement)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    const struct {
        const char *name;
        bool other_process;
    } cases[] = {{"another session", false}, {"another process", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Enter(anna);
        LockEntry *mine = AcquireInsertLock(anna, "table/orders");
        ASSERT_NE(mine, nullptr);
        // Journalled: the row stays until the COMMIT.
        ASSERT_EQ(ReleaseInsertLock(anna, &mine, "table/orders", true), 1);
        ASSERT_EQ(DeleteStatementLocks(anna), 1);  // COMMIT
        ASSERT_EQ(LiveRows(), 0);

        LockEntry *theirs = nullptr;
        if (c.other_process) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                LockEntry *held = AcquireInsertLock(bert, "table/orders");
                _exit(held != nullptr && ReleaseInsertLock(bert, &held, "table/orders", true) == 1 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            Enter(bert);
            theirs = AcquireInsertLock(bert, "table/orders");
            ASSERT_NE(theirs, nullptr);
        }
        Enter(anna);
        EXPECT_EQ(AcquireInsertLock(anna, "table/orders"), nullptr) << "a row written after the COMMIT was not seen";
        // Theirs ends (a COMMIT of bert): anna's statement goes on again.
        Enter(bert);
        FreeLockList(&theirs);
        ASSERT_EQ(DeleteStatementLocks(bert), 1);
        Enter(anna);
        mine = AcquireInsertLock(anna, "table/orders");
        EXPECT_NE(mine, nullptr) << "a row deleted by another COMMIT still refused";
        ASSERT_EQ(ReleaseLockRows(anna, &mine), 1);
        ASSERT_EQ(LiveRows(), 0);
    }
}

TEST_F(LockTableTest, SixteenUsersRaceForOneInsertLock)
{
    constexpr int kThreads = 16;
    constexpr int kRounds = 20;
    std::vector<VELQUOR_OBJECT *> sessions;
    for (int i = 0; i < kThreads; ++i)
        sessions.push_back(Session("user" + std::to_string(i)));
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> granted{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            VELQUOR_OBJECT *o = sessions[static_cast<size_t>(i)];
            if (!GoToDatabaseDir(o)) {
                ++failures;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                LockEntry *list = nullptr;
                while ((list = AcquireInsertLock(o, "table/orders")) == nullptr)
                    std::this_thread::yield();
                if (holders.fetch_add(1) != 0)
                    ++overlaps;
                ++granted;
                std::this_thread::yield();
                holders.fetch_sub(1);
                if (ReleaseInsertLock(o, &list, "table/orders") != 1)
                    ++failures;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(granted.load(), kThreads * kRounds);
    EXPECT_EQ(LiveRows(), 0);
}

TEST_F(LockTableTest, AnotherProcessSeesAndRespectsTheLocks)
{
    VELQUOR_OBJECT *anna = Session("anna");
    VELQUOR_OBJECT *bert = Session("bert");
    LockEntry *held = AcquireInsertLock(anna, "table/orders");
    ASSERT_NE(held, nullptr);

    // Shared between the two processes: who holds the lock now, and faults.
    auto *shared = static_cast<std::atomic<int> *>(
        mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (&shared[0]) std::atomic<int>(0);
    new (&shared[1]) std::atomic<int>(0);

    auto race = [&](VELQUOR_OBJECT *o, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            LockEntry *list = nullptr;
            while ((list = AcquireInsertLock(o, "table/items")) == nullptr)
                sched_yield();
            if (shared[0].fetch_add(1) != 0)
                shared[1].fetch_add(1);
            usleep(100);
            shared[0].fetch_sub(1);
            if (ReleaseInsertLock(o, &list, "table/items") != 1)
                shared[1].fetch_add(1);
        }
    };

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child sees the parent's lock row and is refused.
        int code = AcquireInsertLock(bert, "table/orders") == nullptr ? 0 : 1;
        race(bert, 50);
        _exit(code);
    }
    race(anna, 50);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child was granted a lock the parent holds";
    EXPECT_EQ(shared[1].load(), 0) << "both processes held the lock at once";
    EXPECT_EQ(ReleaseLockRows(anna, &held), 1);
    EXPECT_EQ(LiveRows(), 0);
    munmap(shared, 2 * sizeof(std::atomic<int>));
}

} // namespace
