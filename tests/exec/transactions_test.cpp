// Journals, COMMIT and ROLLBACK, driven through the journal objects and the
// record store as a data-changing statement drives them: journal the record's
// image before its first change, then change the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "../security/security_fixture.h"
#include "exec/transactions.h"
#include "security/lock_table.h"
#include "store/record_change.h"
#include "store/record_read.h"
#include "store/table_create.h"

namespace {

constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TransactionTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("anna", "annapw1", "O");
        AddUser("bert", "bertpw1", "O");
        AddUserRow(obj_, "root", Stored("rootpw1"), "S", "system");
        AddUserRow(obj_, "rita", Stored("ritapw1"), "S", "system");
        anna_ = LoggedIn("anna", "annapw1");
        bert_ = LoggedIn("bert", "bertpw1");
        MakeTable("t", {{"name", 'C', 10}, {"n", 'N', 5}}, {{"alpha", "1"}, {"beta", "2"}, {"gamma", "3"}});
    }

    VELQUOR_OBJECT *LoggedIn(const std::string &user, const std::string &password)
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login " + user + "," + password + ";"), kTypeLogin) << Status(o);
        return o;
    }

    struct Field {
        const char *name;
        char type;
        int32_t width;
    };
    void MakeTable(const std::string &name, const std::vector<Field> &fields,
                   const std::vector<std::vector<std::string>> &rows)
    {
        Enter(obj_);
        TABLEOBJECT *t = CreateTableNew(obj_, ("table/" + name).c_str());
        ASSERT_NE(t, nullptr) << Status();
        for (const Field &f : fields)
            ASSERT_NE(InsertFieldToNewTable(t, f.name, f.width, f.type, 0, 'n', 0, 0, 0), nullptr) << Status();
        for (const auto &row : rows) {
            ResetRecordList(t->records);
            for (size_t i = 0; i < row.size(); ++i)
                SetRecordField(t->records, fields[i].name, row[i].c_str());
            ASSERT_TRUE(AddCurrentRecord(t));
        }
        CloseDf(t);
    }

    std::string TablePath(const std::string &name = "t") { return Db("table/" + name); }
    std::string Db(const std::string &rel) { return home_.path() + "/db/default/" + rel; }

    // What an UPDATE does to record n: journal the image, then write the
    // field's bytes as given (blank-padded), leading blanks and NULs kept.
    void Update(VELQUOR_OBJECT *o, int64_t n, const char *field, const std::string &value, const char *table = "t")
    {
        TransactionInfo *info = OpenTransactionInfo(o, table, 7, 1);
        ASSERT_NE(info, nullptr) << Status(o);
        size_t length = static_cast<size_t>(info->table->RecordLength());
        char *image = ReadRec(info->table, n, 0);
        ASSERT_NE(image, nullptr);
        std::string before(image, length);
        ASSERT_EQ(JournalRecord(o, info, n, ' ', before.c_str()), 1) << Status(o);
        FIELDINFO *f = FindTableField(info->table, field);
        ASSERT_NE(f, nullptr);
        std::string after = before + '\0';
        std::string padded = value;
        padded.resize(static_cast<size_t>(f->width), ' ');
        after.replace(f->record_offset, padded.size(), padded);
        ASSERT_NE(GetAbsRecord(info->table, n), nullptr);
        ASSERT_EQ(SaveRecordString(info->table, after.data()), 1);
        EXPECT_EQ(FreeTransactionInfo(o, info), 1);
    }
    // What DELETE does to record n.
    void Delete(VELQUOR_OBJECT *o, int64_t n)
    {
        TransactionInfo *info = OpenTransactionInfo(o, "t", 7, 1);
        ASSERT_NE(info, nullptr);
        std::string before(ReadRec(info->table, n, 0), static_cast<size_t>(info->table->RecordLength()));
        ASSERT_EQ(JournalRecord(o, info, n, ' ', before.c_str()), 1);
        ASSERT_NE(GetAbsRecord(info->table, n), nullptr);
        ASSERT_EQ(DeleteRecord(info->table), 1);
        FreeTransactionInfo(o, info);
    }
    // What INSERT does: append, then journal the new record as 'n'.
    int64_t Insert(VELQUOR_OBJECT *o, const char *name)
    {
        TransactionInfo *info = OpenTransactionInfo(o, "t", 7, 1);
        EXPECT_NE(info, nullptr);
        if (info == nullptr)
            return 0;
        ResetRecordList(info->table->records);
        SetRecordField(info->table->records, "name", name);
        EXPECT_TRUE(AddCurrentRecord(info->table));
        int64_t n = info->table->RecordCount();
        std::string image(ReadRec(info->table, n, 0), static_cast<size_t>(info->table->RecordLength()));
        EXPECT_EQ(JournalRecord(o, info, n, 'n', image.c_str()), 1);
        FreeTransactionInfo(o, info);
        return n;
    }

    // Record n of the table file as stored, state byte first.
    std::string Record(int64_t n, const std::string &table = "t")
    {
        std::string bytes = ReadFile(TablePath(table));
        DecodedRecordGeometry g = Geometry(bytes);
        return bytes.substr(static_cast<size_t>(g.header + (n - 1) * g.length), static_cast<size_t>(g.length));
    }
    struct DecodedRecordGeometry {
        int64_t header;
        int64_t length;
        int64_t count;
    };
    static DecodedRecordGeometry Geometry(const std::string &bytes)
    {
        auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
            return static_cast<int64_t>(v);
        };
        return {le32(16), le32(20), le32(8)};
    }
    // The records of a table file (state byte first), without its header.
    std::vector<std::string> Records(const std::string &table = "t")
    {
        std::string bytes = ReadFile(TablePath(table));
        DecodedRecordGeometry g = Geometry(bytes);
        std::vector<std::string> out;
        for (int64_t n = 0; n < g.count; ++n)
            out.push_back(bytes.substr(static_cast<size_t>(g.header + n * g.length), static_cast<size_t>(g.length)));
        return out;
    }

    VELQUOR_OBJECT *anna_ = nullptr;
    VELQUOR_OBJECT *bert_ = nullptr;
};

TEST_F(TransactionTest, CommitAndRollbackWithNothingPending)
{
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit);
    EXPECT_EQ(Status(anna_), "Nothing to commit!!");
    EXPECT_EQ(Exec(anna_, "ROLLBACK ;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "Nothing to rollback!!");
    EXPECT_EQ(Exec(anna_, "commit now;"), 0);
    VELQUOR_OBJECT *stranger = NewObject();
    stranger->user_name[0] = '\0';
    EXPECT_EQ(Exec(stranger, "rollback;"), 0);
    EXPECT_EQ(Status(stranger), "You are not logged in !!!!");
}

TEST_F(TransactionTest, RollbackPutsEveryRecordBackByteForByte)
{
    std::vector<std::string> snapshot = Records();
    // Leading blanks, a NUL and a trailing blank in the stored image must all
    // come back.
    Update(anna_, 1, "name", std::string("  x\0y ", 6));
    Update(anna_, 1, "name", "second");  // the same record again: one row, the first image
    Update(anna_, 2, "n", " 42  ");
    Delete(anna_, 3);
    int64_t added = Insert(anna_, "delta");
    EXPECT_EQ(added, 4);
    // The journal holds one row per record, the first image of each.
    {
        Enter(obj_);
        std::string journal = ReadFile(Db("user/anna/t.trn"));
        DecodedTable j = DecodeExtendedTable(journal);
        ASSERT_EQ(j.records.size(), 4u);
        EXPECT_EQ(FieldOf(j, j.records[0], "RECTYPE"), " ");
        EXPECT_EQ(FieldOf(j, j.records[0], "RECNO"), "1               ");
        EXPECT_EQ(FieldOf(j, j.records[0], "RECSTRING"), snapshot[0]);
        EXPECT_EQ(FieldOf(j, j.records[3], "RECTYPE"), "n");
        EXPECT_EQ(FieldOf(j, j.records[3], "RECNO"), "4               ");
    }
    EXPECT_NE(Records()[0], snapshot[0]);

    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "4 Records rolled back in 1 tables.");
    std::vector<std::string> after = Records();
    ASSERT_EQ(after.size(), 4u);  // an insert is undone by removing, not by shrinking
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after[i], snapshot[i]) << i;
    EXPECT_EQ(after[3][0], 'r');
    EXPECT_FALSE(std::filesystem::exists(Db("user/anna/t.trn")));
    EXPECT_FALSE(std::filesystem::exists(Db("user/anna/TRANSTBL")));
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "Nothing to rollback!!");
}

TEST_F(TransactionTest, CommitKeepsTheChangesAndDropsTheJournals)
{
    MakeTable("u", {{"k", 'C', 4}}, {{"one"}});
    Update(anna_, 1, "name", "new");
    Update(anna_, 1, "k", "two", "u");
    EXPECT_TRUE(HasPendingJournal(anna_, "table/t"));
    EXPECT_FALSE(HasPendingJournal(bert_, "t"));
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit);
    EXPECT_EQ(Status(anna_), "Changes in 2 tables have been committed.");
    EXPECT_EQ(Record(1).substr(1, 10), "new       ");
    EXPECT_EQ(Record(1, "u").substr(1, 4), "two ");
    EXPECT_FALSE(HasPendingJournal(anna_, "t"));
    EXPECT_FALSE(std::filesystem::exists(Db("user/anna/TRANSTBL")));
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "Nothing to rollback!!");
    EXPECT_EQ(Record(1).substr(1, 10), "new       ");
}

TEST_F(TransactionTest, AReopenedJournalKnowsItsRecords)
{
    Update(anna_, 2, "name", "b2");
    TransactionInfo *info = OpenTransactionInfo(anna_, "t", 7, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(IsRecordJournalled(anna_, info, 2));
    EXPECT_FALSE(IsRecordJournalled(anna_, info, 1));
    EXPECT_FALSE(IsRecordJournalled(anna_, nullptr, 2));
    // Opened twice by one statement object: the same object.
    EXPECT_EQ(OpenTransactionInfo(anna_, "T", 7, 0), info);
    EXPECT_EQ(FindTransactionInfo(anna_, "t"), info);
    EXPECT_EQ(FindTransactionInfo(bert_, "t"), nullptr);
    EXPECT_EQ(FreeTransactionInfo(anna_, info), 1);
    EXPECT_EQ(FreeTransactionInfo(anna_, nullptr), 0);
    EXPECT_EQ(FindTransactionInfo(anna_, "t"), nullptr);
    // The table entered TRANSTBL once.
    Enter(obj_);
    DecodedTable trans = DecodeExtendedTable(ReadFile(Db("user/anna/TRANSTBL")));
    ASSERT_EQ(trans.records.size(), 1u);
    EXPECT_EQ(FieldOf(trans, trans.records[0], "TABLENAME").substr(0, 2), "t ");
    EXPECT_EQ(FieldOf(trans, trans.records[0], "SYSTBLRNO").substr(0, 2), "7 ");
    // A missing table has no journal.
    EXPECT_EQ(OpenTransactionInfo(anna_, "nosuch", 1, 1), nullptr);
}

// Each user's transaction is its own; superusers included, who no longer
// share one journal directory.
TEST_F(TransactionTest, OneUsersRollbackLeavesAnothersChanges)
{
    VELQUOR_OBJECT *root = LoggedIn("root", "rootpw1");
    VELQUOR_OBJECT *rita = LoggedIn("rita", "ritapw1");
    Update(root, 1, "name", "byroot");
    Update(rita, 2, "name", "byrita");
    Update(anna_, 3, "name", "byanna");
    EXPECT_TRUE(std::filesystem::exists(Db("user/system/root/t.trn")));
    EXPECT_TRUE(std::filesystem::exists(Db("user/system/rita/t.trn")));

    EXPECT_EQ(Exec(rita, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(rita), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Record(1).substr(1, 6), "byroot");
    EXPECT_EQ(Record(2).substr(1, 6), "beta  ");
    EXPECT_EQ(Record(3).substr(1, 6), "byanna");
    EXPECT_EQ(Exec(root, "commit;"), kTypeCommit);
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Record(1).substr(1, 6), "byroot");
    EXPECT_EQ(Record(3).substr(1, 6), "gamma ");
}

// The statement locks of a user with pending changes stay until COMMIT or
// ROLLBACK and hold off other users' writers: otherwise a ROLLBACK would
// write its before-image over what another user changed and committed since.
TEST_F(TransactionTest, PendingChangesHoldOffOtherWriters)
{
    Enter(anna_);
    LockEntry *locks = AcquireModifyLock(anna_, "table/t", nullptr, nullptr);
    ASSERT_NE(locks, nullptr);
    Update(anna_, 1, "name", "anna");
    Enter(anna_);
    EXPECT_EQ(ReleaseModifyLock(anna_, &locks, "table/t", nullptr), 1);

    // Bert may neither change nor insert while Anna's change is pending.
    Enter(bert_);
    EXPECT_EQ(AcquireModifyLock(bert_, "table/t", nullptr, nullptr), nullptr);
    RowIdRange one = {1, nullptr};
    EXPECT_EQ(AcquireModifyLock(bert_, "table/t", nullptr, &one), nullptr);
    // Anna's own next statement goes ahead.
    Enter(anna_);
    locks = AcquireModifyLock(anna_, "table/t", nullptr, &one);
    ASSERT_NE(locks, nullptr);
    EXPECT_EQ(ReleaseModifyLock(anna_, &locks, "table/t", nullptr), 1);

    // After Anna's ROLLBACK, Bert's change goes in and is committed; Anna's
    // next ROLLBACK has nothing to write over it.
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    Enter(bert_);
    locks = AcquireModifyLock(bert_, "table/t", nullptr, nullptr);
    ASSERT_NE(locks, nullptr);
    Update(bert_, 1, "name", "bert");
    Enter(bert_);
    ReleaseModifyLock(bert_, &locks, "table/t", nullptr);
    EXPECT_EQ(Exec(bert_, "commit;"), kTypeCommit);
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Record(1).substr(1, 6), "bert  ");

    // Without pending changes the statement's lock goes when it ends.
    Enter(anna_);
    locks = AcquireModifyLock(anna_, "table/t", nullptr, nullptr);
    ASSERT_NE(locks, nullptr);
    Enter(anna_);
    ReleaseModifyLock(anna_, &locks, "table/t", nullptr);
    Enter(bert_);
    locks = AcquireModifyLock(bert_, "table/t", nullptr, nullptr);
    EXPECT_NE(locks, nullptr);
    Enter(bert_);
    ReleaseModifyLock(bert_, &locks, "table/t", nullptr);
}

TEST_F(TransactionTest, JournalWidthIsCheckedAndNotCutAt16Bits)
{
    // An extended table whose records are longer than 65535 bytes.
    MakeTable("wide", {{"k", 'C', 3}, {"body", 'T', 70000}}, {{"a", "first"}});
    std::vector<std::string> snapshot = Records("wide");
    ASSERT_EQ(snapshot[0].size(), 70004u);
    Update(anna_, 1, "body", "changed", "wide");
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Records("wide")[0], snapshot[0]);

    // A plain table keeps a field width in one byte: its journal cannot hold
    // a record longer than 255.
    inst_->extended_table_mode = 0;
    MakeTable("plain", {{"a", 'C', 200}, {"b", 'C', 200}}, {{"x", "y"}});
    EXPECT_EQ(OpenTransactionInfo(anna_, "plain", 1, 1), nullptr);
    EXPECT_EQ(Status(anna_), "Table 'plain' is too wide for its transaction journal.");
    EXPECT_FALSE(HasPendingJournal(anna_, "plain"));
}

} // namespace
