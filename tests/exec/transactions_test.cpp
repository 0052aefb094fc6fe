// Journals, COMMIT and ROLLBACK, driven through the journal objects and the
// record store as a data-changing statement drives them: journal the record's
// image before its first change, then change the file.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "pending_files.h"
#include "../security/login_fixture.h"
#include "../security/security_fixture.h"
#include "core/platform/path_watch.h"
#include "core/platform/text.h"
#include "exec/query_result.h"
#include "exec/transactions.h"
#include "security/lock_table.h"
#include "store/record_change.h"
#include "store/record_read.h"
#include "store/table_create.h"
#include "store/table_file.h"

namespace {

constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

std::string ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A journal of a transaction still open, decoded: its header may lag behind
// its rows (it follows when the journal is closed), so the rows are the
// whole rows before the end mark, as every opening counts them; the rows
// removed (free room left by appends, rows dropped with failed statements)
// are left out.
DecodedTable DecodeOpenJournal(std::string bytes)
{
    DecodedTable header = DecodeExtendedTable(bytes);
    if (header.record_length == 0 || bytes.size() < static_cast<size_t>(header.header_length) + 1)
        return header;
    const uint64_t rows = (bytes.size() - static_cast<size_t>(header.header_length) - 1) / header.record_length;
    for (int k = 0; k < 8; ++k)
        bytes[8 + k] = static_cast<char>(rows >> (8 * k));
    DecodedTable journal = DecodeExtendedTable(bytes);
    std::erase_if(journal.records, [](const std::string &row) { return !row.empty() && row[0] == 'r'; });
    return journal;
}

// The rows of an open journal object that are not removed.
int64_t RowsNotRemoved(TABLEOBJECT *journal)
{
    int64_t rows = 0;
    for (int64_t n = 1; n <= journal->RecordCount(); ++n) {
        const char *row = ReadRec(journal, n, 0);
        rows += row != nullptr && row[0] != 'r' ? 1 : 0;
    }
    return rows;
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
    // A file of a session's journal directory below the user's journal
    // directory: the session directory that has it, or where the first one
    // would hold it when none has.
    std::string Journal(const std::string &user_dir, const std::string &file)
    {
        std::string first;
        if (std::filesystem::is_directory(Db(user_dir)))
            for (const auto &entry : std::filesystem::directory_iterator(Db(user_dir))) {
                if (!entry.is_directory())
                    continue;
                if (std::filesystem::exists(entry.path() / file))
                    return (entry.path() / file).string();
                if (first.empty())
                    first = (entry.path() / file).string();
            }
        return first.empty() ? Db(user_dir + "/no-session/" + file) : first;
    }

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
    // What UNDELETE does to record n.
    void Undelete(VELQUOR_OBJECT *o, int64_t n)
    {
        TransactionInfo *info = OpenTransactionInfo(o, "t", 7, 1);
        ASSERT_NE(info, nullptr);
        std::string before(ReadRec(info->table, n, 0), static_cast<size_t>(info->table->RecordLength()));
        ASSERT_EQ(JournalRecord(o, info, n, ' ', before.c_str()), 1);
        ASSERT_NE(GetAbsRecord(info->table, n), nullptr);
        ASSERT_EQ(RecallRecord(info->table), 1);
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
        std::string bytes = ReadWholeFile(TablePath(table));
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
        std::string bytes = ReadWholeFile(TablePath(table));
        DecodedRecordGeometry g = Geometry(bytes);
        std::vector<std::string> out;
        for (int64_t n = 0; n < g.count; ++n)
            out.push_back(bytes.substr(static_cast<size_t>(g.header + n * g.length), static_cast<size_t>(g.length)));
        return out;
    }

    void TakeTurns(VELQUOR_OBJECT *o, const std::string &user, unsigned seed, struct TurnState *state);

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
    // Record 4 was deleted before the transaction.
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, "table/t");
        ASSERT_NE(t, nullptr);
        SetRecordField(t->records, "name", "delta");
        ASSERT_TRUE(AddCurrentRecord(t));
        ASSERT_NE(GetAbsRecord(t, 4), nullptr);
        ASSERT_EQ(DeleteRecord(t), 1);
        CloseDf(t);
    }
    std::string header = ReadWholeFile(TablePath()).substr(0, 32);
    std::vector<std::string> snapshot = Records();
    // Leading blanks, a NUL and a trailing blank in the stored image must all
    // come back.
    Update(anna_, 1, "name", std::string("  x\0y ", 6));
    Update(anna_, 1, "name", "second");  // the same record again: one row, the first image
    Update(anna_, 2, "n", " 42  ");
    Delete(anna_, 2);  // changed before: still the first image only
    Delete(anna_, 3);
    Undelete(anna_, 4);
    int64_t added = Insert(anna_, "epsilon");
    EXPECT_EQ(added, 5);
    // The journal holds one row per record, the first image of each.
    {
        Enter(obj_);
        std::string journal = ReadWholeFile(Journal("user/anna", "t.trn"));
        DecodedTable j = DecodeOpenJournal(journal);
        EXPECT_TRUE(j.end_mark_ok);
        ASSERT_EQ(j.records.size(), 5u);
        EXPECT_EQ(FieldOf(j, j.records[0], "RECTYPE"), " ");
        EXPECT_EQ(FieldOf(j, j.records[0], "RECNO"), "1               ");
        EXPECT_EQ(FieldOf(j, j.records[0], "RECSTRING"), snapshot[0]);
        EXPECT_EQ(FieldOf(j, j.records[4], "RECTYPE"), "n");
        EXPECT_EQ(FieldOf(j, j.records[4], "RECNO"), "5               ");
    }
    EXPECT_NE(Records()[0], snapshot[0]);

    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "5 Records rolled back in 1 tables.");
    std::vector<std::string> after = Records();
    ASSERT_EQ(after.size(), 5u);  // an insert is undone by removing, not by shrinking
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], snapshot[i]) << i;
    EXPECT_EQ(after[4][0], 'r');
    // The deleted count is the snapshot's again (the bytes before it differ
    // only by the record count and the date).
    EXPECT_EQ(ReadWholeFile(TablePath()).substr(24, 4), header.substr(24, 4));
    EXPECT_FALSE(std::filesystem::exists(Journal("user/anna", "t.trn")));
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "TRANSTBL")));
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
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "TRANSTBL")));
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "Nothing to rollback!!");
    EXPECT_EQ(Record(1).substr(1, 10), "new       ");
}

// An older run's COMMIT set TRANSTBL aside as "TRANSTBL.end" before it
// deleted the journals: such a file, in any case, lists nothing pending, and
// a COMMIT goes through beside it.
TEST_F(TransactionTest, CommitGoesThroughBesideAnAsideNameLeftBefore)
{
    for (const char *left : {"TRANSTBL.end", "transtbl.END"}) {
        SCOPED_TRACE(left);
        const std::string value = left[0] == 'T' ? "upper" : "lower";
        Update(anna_, 1, "name", value);
        const std::filesystem::path dir = std::filesystem::path(Journal("user/anna", "TRANSTBL")).parent_path();
        {
            std::ofstream stale(dir / left);
            stale << "left by a run that stopped";
        }
        EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit) << Status(anna_);
        EXPECT_EQ(Status(anna_), "Changes in 1 tables have been committed.");
        EXPECT_EQ(Record(1).substr(1, 10), value + std::string(10 - value.size(), ' '));
        EXPECT_FALSE(TransactionFilePending(dir / "TRANSTBL"));
        EXPECT_FALSE(HasPendingJournal(anna_, "t"));
        EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
        EXPECT_EQ(Status(anna_), "Nothing to rollback!!");
        EXPECT_EQ(Record(1).substr(1, 10), value + std::string(10 - value.size(), ' '));
    }
}

// LOGOUT and a CONNECT to another database commit what is pending.
TEST_F(TransactionTest, LeavingTheSessionOrDatabaseCommits)
{
    MakeDatabase("other");
    Update(anna_, 1, "name", "kept");
    EXPECT_NE(Exec(anna_, "connect other;"), 0) << Status(anna_);
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "t.trn")));
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "TRANSTBL")));
    Update(bert_, 2, "name", "kept2");
    EXPECT_NE(Exec(bert_, "logout;"), 0);
    EXPECT_FALSE(TransactionFilePending(Journal("user/bert", "t.trn")));
    EXPECT_EQ(Record(1).substr(1, 5), "kept ");
    EXPECT_EQ(Record(2).substr(1, 5), "kept2");

    // A LOGIN as another user commits the transaction of the identity it
    // replaces, and no one else's.
    VELQUOR_OBJECT *rita = LoggedIn("rita", "ritapw1");
    VELQUOR_OBJECT *root = LoggedIn("root", "rootpw1");
    Update(rita, 3, "name", "byrita");
    Update(root, 1, "name", "byroot");
    EXPECT_EQ(Exec(rita, "login anna,annapw1;"), kTypeLogin) << Status(rita);
    EXPECT_FALSE(TransactionFilePending(Journal("user/system/rita", "t.trn")));
    EXPECT_FALSE(TransactionFilePending(Journal("user/system/rita", "TRANSTBL")));
    EXPECT_TRUE(std::filesystem::exists(Journal("user/system/root", "t.trn")));
    EXPECT_EQ(Exec(rita, "rollback;"), kTypeRollback);
    EXPECT_EQ(Exec(root, "rollback;"), kTypeRollback);
    EXPECT_EQ(Record(3).substr(1, 6), "byrita");
    EXPECT_EQ(Record(1).substr(1, 6), "kept  ");

    // USE of another database commits like CONNECT.
    Update(rita, 2, "name", "byuse");
    EXPECT_TRUE(std::filesystem::exists(Journal("user/anna", "t.trn")));
    EXPECT_NE(Exec(rita, "use other;"), 0) << Status(rita);
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "t.trn")));
    EXPECT_EQ(Record(2).substr(1, 5), "byuse");
}

// Statements on one thread that alternate between databases, users and
// sessions of the user each journal into their own journal: what names a
// journal is found again when any of them differs from the statement before,
// and after a COMMIT gave the session's directory up.
TEST_F(TransactionTest, AlternatingDatabasesUsersAndSessionsJournalApart)
{
    constexpr int32_t kTypeUpdate = 2;
    MakeDatabase("other");
    VELQUOR_OBJECT *root = LoggedIn("root", "rootpw1");
    VELQUOR_OBJECT *root_here = LoggedIn("root", "rootpw1");
    // One table of one name in both databases; here a table for each user,
    // whose pending changes would hold off the others.
    for (const char *table : {"u", "v", "w"}) {
        ASSERT_NE(Exec(root_here, std::string("create table ") + table + " (name char(10), n number(5));"), 0)
            << Status(root_here);
        ASSERT_NE(Exec(root_here, std::string("insert into ") + table + " values ('a', 1);"), 0) << Status(root_here);
    }
    ASSERT_EQ(Exec(root_here, "commit;"), kTypeCommit) << Status(root_here);
    ASSERT_NE(Exec(root, "connect other;"), 0) << Status(root);
    ASSERT_NE(Exec(root, "create table u (name char(10), n number(5));"), 0) << Status(root);
    ASSERT_NE(Exec(root, "insert into u values ('a', 1);"), 0) << Status(root);
    ASSERT_EQ(Exec(root, "commit;"), kTypeCommit) << Status(root);
    // Whether table's one row holds n, as o sees it.
    auto holds = [&](VELQUOR_OBJECT *o, const char *table, int n) {
        EXPECT_NE(Exec(o, std::string("select n from ") + table + " where n = " + std::to_string(n) + ";"), 0)
            << Status(o);
        return o->CurrentQuery != nullptr && o->CurrentQuery->RowCount == 1;
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Exec(root_here, "update u set n = n + 10;"), kTypeUpdate) << Status(root_here);
        ASSERT_EQ(Exec(root, "update u set n = n + 10;"), kTypeUpdate) << Status(root);
        ASSERT_EQ(Exec(anna_, "update v set n = n + 10;"), kTypeUpdate) << Status(anna_);
        ASSERT_EQ(Exec(bert_, "update w set n = n + 10;"), kTypeUpdate) << Status(bert_);
    }
    EXPECT_TRUE(holds(root, "u", 31));
    // Each ROLLBACK undoes its own user's rows in its own database only.
    EXPECT_EQ(Exec(root, "rollback;"), kTypeRollback) << Status(root);
    EXPECT_EQ(Status(root), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Exec(bert_, "rollback;"), kTypeRollback) << Status(bert_);
    EXPECT_EQ(Status(bert_), "1 Records rolled back in 1 tables.");
    EXPECT_TRUE(holds(root, "u", 1));
    EXPECT_TRUE(holds(root_here, "u", 31));
    EXPECT_TRUE(holds(root_here, "v", 31));
    EXPECT_TRUE(holds(root_here, "w", 1));

    // The end of a session gives its journal directory up; the next change
    // takes another, and its ROLLBACK goes back to what was committed.
    ASSERT_EQ(Exec(anna_, "update v set n = n + 1;"), kTypeUpdate) << Status(anna_);
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit) << Status(anna_);
    EXPECT_EQ(EndSession(anna_), 0);
    ASSERT_EQ(Exec(anna_, "update v set n = n + 100;"), kTypeUpdate) << Status(anna_);
    EXPECT_TRUE(holds(root_here, "v", 132));
    EXPECT_TRUE(HasPendingJournal(anna_, "v"));
    // The journal lies in the new session's directory, beside its TRANSTBL.
    EXPECT_EQ(std::filesystem::path(Journal("user/anna", "v.trn")).parent_path(),
              std::filesystem::path(Journal("user/anna", "TRANSTBL")).parent_path());
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback) << Status(anna_);
    EXPECT_EQ(Status(anna_), "1 Records rolled back in 1 tables.");
    EXPECT_TRUE(holds(root_here, "v", 32));
    EXPECT_EQ(Exec(root_here, "rollback;"), kTypeRollback) << Status(root_here);
    EXPECT_TRUE(holds(root_here, "u", 1));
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
    // The table entered TRANSTBL once (whose header, like an open
    // journal's, may lag behind its rows).
    Enter(obj_);
    DecodedTable trans = DecodeOpenJournal(ReadWholeFile(Journal("user/anna", "TRANSTBL")));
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
    EXPECT_TRUE(std::filesystem::exists(Journal("user/system/root", "t.trn")));
    EXPECT_TRUE(std::filesystem::exists(Journal("user/system/rita", "t.trn")));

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

// A statement lock left by a session that never ended its statement (its
// process died) holds off others until its user's next COMMIT, which clears
// it even with nothing to commit.
TEST_F(TransactionTest, CommitClearsLeftOverStatementLocks)
{
    Enter(anna_);
    LockEntry *left = AcquireModifyLock(anna_, "table/t", nullptr, nullptr);
    ASSERT_NE(left, nullptr);
    FreeLockList(&left);
    Enter(bert_);
    EXPECT_EQ(AcquireModifyLock(bert_, "table/t", nullptr, nullptr), nullptr);
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit);
    EXPECT_EQ(Status(anna_), "Nothing to commit!!");
    Enter(bert_);
    LockEntry *locks = AcquireModifyLock(bert_, "table/t", nullptr, nullptr);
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

    // With the instance making plain tables, a plain table whose records are
    // longer than 255 bytes is still journalled: its journal is made extended.
    inst_->extended_table_mode = 0;
    MakeTable("plain", {{"a", 'C', 200}, {"b", 'C', 200}}, {{"x", "y"}});
    snapshot = Records("plain");
    ASSERT_EQ(snapshot[0].size(), 401u);
    ASSERT_EQ(static_cast<uint8_t>(ReadWholeFile(TablePath("plain"))[0]), kPlainTableType);
    Update(anna_, 1, "b", "changed", "plain");
    ASSERT_TRUE(HasPendingJournal(anna_, "plain"));
    EXPECT_EQ(static_cast<uint8_t>(ReadWholeFile(Journal("user/anna", "plain.trn"))[0]), kExtendedTableType);
    EXPECT_EQ(inst_->extended_table_mode, 0);
    EXPECT_EQ(Records("plain")[0].substr(201, 7), "changed");
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Records("plain")[0], snapshot[0]);
    EXPECT_FALSE(HasPendingJournal(anna_, "plain"));
}

// Each change journals into its own table's journal however the table is
// spelt and whatever table the statement before named, a name that is no
// table's included.
TEST_F(TransactionTest, EachChangeJournalsIntoItsOwnTablesJournal)
{
    MakeTable("u", {{"k", 'C', 4}}, {{"one"}, {"two"}});
    const std::vector<std::string> t_before = Records("t");
    const std::vector<std::string> u_before = Records("u");
    struct Change {
        const char *table;
        int64_t record;
        const char *field;
        const char *value;
    };
    const Change changes[] = {
        {"t", 1, "name", "a"},       {"u", 1, "k", "b"},    {"table/t", 2, "name", "c"},
        {" u ", 2, "k", "d"},        {"table/u", 1, "k", "e"}, {"t", 3, "name", "f"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.table);
        Update(anna_, c.record, c.field, c.value, c.table);
        for (const char *no_table : {"..", "", "table/", "a/b/.."}) {
            EXPECT_EQ(OpenTransactionInfo(anna_, no_table, 7, 1), nullptr) << no_table;
            EXPECT_EQ(FindTransactionInfo(anna_, no_table), nullptr) << no_table;
        }
    }
    EXPECT_EQ(DecodeOpenJournal(ReadWholeFile(Journal("user/anna", "t.trn"))).records.size(), 3u);
    EXPECT_EQ(DecodeOpenJournal(ReadWholeFile(Journal("user/anna", "u.trn"))).records.size(), 2u);
    EXPECT_EQ(Records("u")[0].substr(1, 4), "e   ");
    EXPECT_EQ(Records("t")[2].substr(1, 10), "f         ");
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "5 Records rolled back in 2 tables.");
    EXPECT_EQ(Records("t"), t_before);
    EXPECT_EQ(Records("u"), u_before);
}

// A journal object is named after its table however the table is spelt and
// whatever table the thread named before (what was made of the last name is
// kept), first opened or resumed, and it is found under that name.
TEST_F(TransactionTest, AJournalIsNamedAfterItsTableWhateverTheThreadNamedBefore)
{
    MakeTable("u", {{"k", 'C', 4}}, {{"one"}});
    struct Case {
        const char *table;
        const char *journal;
    };
    const Case cases[] = {
        {"t", "t.trn"},       {"u", "u.trn"}, {"table/t", "t.trn"}, {"t", "t.trn"},
        {" u ", "u.trn"},     {"table/u", "u.trn"}, {"u", "u.trn"}, {"table/t", "t.trn"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.table) + " in round " + std::to_string(round));
            TransactionInfo *info = OpenTransactionInfo(anna_, c.table, 7, 1);
            ASSERT_NE(info, nullptr) << Status(anna_);
            EXPECT_STREQ(info->journal_name, c.journal);
            EXPECT_EQ(FindTransactionInfo(anna_, c.table), info);
            EXPECT_EQ(FreeTransactionInfo(anna_, info), 1);
            // A name that is no table's between two that are.
            EXPECT_EQ(OpenTransactionInfo(anna_, "table/", 7, 1), nullptr);
        }
    }
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit) << Status(anna_);
}

// A statement object's open journal object is found for its session's user
// however the session spells the name, and for no other user.
TEST_F(TransactionTest, AnOpenJournalObjectIsFoundForItsUserOnly)
{
    MakeTable("u", {{"k", 'C', 4}}, {{"one"}});
    TransactionInfo *info = OpenTransactionInfo(anna_, "t", 7, 1);
    ASSERT_NE(info, nullptr) << Status(anna_);
    EXPECT_EQ(FindTransactionInfo(anna_, "table/t"), info);
    EXPECT_EQ(FindTransactionInfo(anna_, "T"), info);
    EXPECT_EQ(FindTransactionInfo(anna_, "u"), nullptr);
    EXPECT_EQ(FindTransactionInfo(bert_, "t"), nullptr);
    const std::string own = anna_->user_name;
    struct Spelling {
        const char *name;
        bool same;
    };
    const Spelling spellings[] = {{" anna ", true}, {"ANNA", true}, {"anna  ", true}, {"ann", false},
                                  {"annab", false}, {"an na", false}, {"", false}};
    for (const Spelling &spelt : spellings) {
        CopyText(anna_->user_name, sizeof anna_->user_name, spelt.name);
        EXPECT_EQ(FindTransactionInfo(anna_, "t"), spelt.same ? info : nullptr) << "'" << spelt.name << "'";
    }
    CopyText(anna_->user_name, sizeof anna_->user_name, own.c_str());
    EXPECT_EQ(FindTransactionInfo(anna_, "t"), info);
    EXPECT_EQ(FreeTransactionInfo(anna_, info), 1);
    EXPECT_EQ(FindTransactionInfo(anna_, "t"), nullptr);
}

} // namespace

namespace {

// The set a statement built is kept for the next one, which reads only the
// journal rows added since; a journal made again behind the engine's back
// (another process's COMMIT and new changes) is read whole. An added
// record's row leaves the record out of the set until its first change.
// A journal object that took its set from the kept sets puts it back where
// it was found, also when another statement object of the session ended
// the transaction meanwhile (which removed that place): the set is kept
// anew under its name, and the next statement starts from the new journal.
TEST_F(TransactionTest, ASetTakenBeforeItsPlaceWasRemovedIsKeptAgainUnderItsName)
{
    VELQUOR_OBJECT *again = LoggedIn("anna", "annapw1");
    for (const char *end : {"commit;", "rollback;"}) {
        SCOPED_TRACE(end);
        Update(anna_, 2, "name", "b");
        TransactionInfo *info = OpenTransactionInfo(anna_, "t", 7, 1);
        ASSERT_NE(info, nullptr) << Status(anna_);
        EXPECT_TRUE(IsRecordJournalled(anna_, info, 2));
        EXPECT_GT(Exec(again, end), 0) << Status(again);
        EXPECT_EQ(FreeTransactionInfo(anna_, info), 1);
        Update(anna_, 3, "name", "c");
        info = OpenTransactionInfo(anna_, "t", 7, 1);
        ASSERT_NE(info, nullptr) << Status(anna_);
        EXPECT_TRUE(IsRecordJournalled(anna_, info, 3));
        EXPECT_FALSE(IsRecordJournalled(anna_, info, 2));
        EXPECT_EQ(FreeTransactionInfo(anna_, info), 1);
        // The set kept for the statement after that is its place's again.
        info = OpenTransactionInfo(anna_, "t", 7, 1);
        ASSERT_NE(info, nullptr) << Status(anna_);
        EXPECT_TRUE(IsRecordJournalled(anna_, info, 3));
        EXPECT_EQ(FreeTransactionInfo(anna_, info), 1);
        EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit) << Status(anna_);
    }
}

TEST_F(TransactionTest, KeptRecordSetsFollowTheJournal)
{
    for (int i = 0; i < 70; ++i)
        Insert(anna_, "row");
    Update(anna_, 2, "name", "b");
    for (int64_t n = 40; n <= 73; ++n)
        Update(anna_, n, "name", "c");
    TransactionInfo *info = OpenTransactionInfo(anna_, "t", 7, 1);
    ASSERT_NE(info, nullptr);
    for (int64_t n = 4; n <= 73; ++n)
        EXPECT_EQ(IsRecordJournalled(anna_, info, n), n >= 40) << n;
    EXPECT_TRUE(IsRecordJournalled(anna_, info, 2));
    EXPECT_FALSE(IsRecordJournalled(anna_, info, 1));
    EXPECT_FALSE(IsRecordJournalled(anna_, info, 74));
    FreeTransactionInfo(anna_, info);

    std::filesystem::remove(Journal("user/anna", "t.trn"));
    std::filesystem::remove(Journal("user/anna", "TRANSTBL"));
    Update(anna_, 1, "name", "a");
    info = OpenTransactionInfo(anna_, "t", 7, 1);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(IsRecordJournalled(anna_, info, 1));
    EXPECT_FALSE(IsRecordJournalled(anna_, info, 2));
    EXPECT_FALSE(IsRecordJournalled(anna_, info, 4));
    FreeTransactionInfo(anna_, info);
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Status(anna_), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Record(1).substr(1, 5), "alpha");
}

// A statement that journals nothing (a change that matched no row, an
// INSERT refused) keeps the journal object it opened as one that journalled
// rows does, and the next statement goes on with it. However the kept empty
// set stops being the journal's, the next change journals into the file the
// journal's name names, which the ROLLBACK reads.
TEST_F(TransactionTest, AnEmptyJournalIsKeptForTheNextStatement)
{
    namespace fs = std::filesystem;
    VELQUOR_OBJECT *again = LoggedIn("anna", "annapw1");
    struct Opened {
        const TABLEOBJECT *journal = nullptr;
        bool resumed = false;
    };
    // What a change that matches no row does with its journal object.
    auto nothing = [&]() {
        Opened opened;
        TransactionInfo *info = OpenTransactionInfo(anna_, "t", 7, 1);
        EXPECT_NE(info, nullptr) << Status(anna_);
        if (info == nullptr)
            return opened;
        EXPECT_EQ(info->journal->RecordCount(), 0);
        // Only a journal object taken up from the last statement's has its
        // rows vouched for without a look.
        opened = {info->journal, info->journal_rows_vouched != 0};
        FreeTransactionInfo(anna_, info);
        return opened;
    };
    struct Way {
        const char *what;
        std::function<void(const fs::path &journal)> go;
        const char *rolled_back;
    };
    const std::vector<Way> ways = {
        {"nothing between", [](const fs::path &) {}, "1 Records rolled back in 1 tables."},
        {"removed", [](const fs::path &j) { fs::remove(j); }, "1 Records rolled back in 1 tables."},
        {"renamed over by a copy",
         [](const fs::path &j) {
             fs::copy_file(j, j.string() + ".copy");
             fs::rename(j.string() + ".copy", j);
         },
         "1 Records rolled back in 1 tables."},
        {"ended and begun again by another statement object of the session",
         [&](const fs::path &) {
             EXPECT_EQ(Exec(again, "rollback;"), kTypeRollback) << Status(again);
             Update(again, 2, "name", "two");
         },
         "2 Records rolled back in 1 tables."},
        {"a commit of another process of the user",
         [&](const fs::path &) {
             pid_t child = fork();
             if (child == 0)
                 _exit(Exec(again, "commit;") == kTypeCommit ? 0 : 1);
             int status = 0;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         "1 Records rolled back in 1 tables."},
    };
    for (bool refused : {false, true}) {
        QRV_RefusePathWatches(refused);
        for (const Way &way : ways) {
            SCOPED_TRACE(std::string(way.what) + (refused ? ", no watch" : ""));
            nothing();
            Opened first = nothing();
            Opened second = nothing();
            EXPECT_TRUE(second.resumed);
            EXPECT_EQ(second.journal, first.journal);
            way.go(Journal("user/anna", "t.trn"));
            Update(anna_, 1, "name", "one");
            EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback) << Status(anna_);
            EXPECT_EQ(Status(anna_), way.rolled_back);
            EXPECT_EQ(Record(1).substr(1, 5), "alpha");
            EXPECT_EQ(Record(2).substr(1, 5), "beta ");
        }
    }
    QRV_RefusePathWatches(false);
}

// Another process of the user is a session of its own: its COMMIT ends
// nothing of this session's transaction, and the changes it leaves pending
// when it ends without one are undone before this session's next statement.
TEST_F(TransactionTest, AnotherProcesssCommitLeavesThisSessionsTransaction)
{
    Insert(anna_, "delta");
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit) << Status(anna_);
    Update(anna_, 1, "name", "a1");
    Update(anna_, 2, "name", "b1");
    Update(anna_, 3, "name", "c1");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = Exec(anna_, "commit;") == kTypeCommit && Status(anna_) == "Nothing to commit!!";
        Update(anna_, 4, "name", "d2");
        _exit(ok && !testing::Test::HasFailure() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(Record(4).substr(1, 5), "d2   ");
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback) << Status(anna_);
    EXPECT_EQ(Status(anna_), "3 Records rolled back in 1 tables.");
    const char *committed[] = {"alpha", "beta", "gamma", "delta"};
    for (int64_t n = 1; n <= 4; ++n)
        EXPECT_EQ(Record(n).substr(1, 5), (std::string(committed[n - 1]) + "     ").substr(0, 5)) << n;
}

// The statement objects of one instance are one session: the rows either
// writes between the other's statements join the other's kept set, and one
// ROLLBACK undoes them all. After a COMMIT the next changes start a set of
// their own.
TEST_F(TransactionTest, StatementObjectsOfOneInstanceShareItsTransaction)
{
    const std::vector<std::string> snapshot = Records();
    VELQUOR_OBJECT *again = LoggedIn("anna", "annapw1");
    for (int i = 0; i < 40; ++i)
        Insert(i % 2 ? anna_ : again, "mine");
    Update(again, 2, "name", "twice");
    // Added records join the set with their first change, whichever object
    // makes it.
    for (int64_t n = 4; n <= 43; ++n)
        Update(n % 2 ? anna_ : again, n, "name", "then");

    for (VELQUOR_OBJECT *o : {anna_, again}) {
        TransactionInfo *info = OpenTransactionInfo(o, "t", 7, 1);
        ASSERT_NE(info, nullptr);
        for (int64_t n = 1; n <= 43; ++n)
            EXPECT_EQ(IsRecordJournalled(o, info, n), n != 1 && n != 3) << n;
        EXPECT_EQ(RowsNotRemoved(info->journal), 81);
        FreeTransactionInfo(o, info);
    }
    Update(anna_, 1, "name", "late");
    Update(again, 3, "name", "late");
    EXPECT_EQ(Exec(again, "rollback;"), kTypeRollback) << Status(again);
    EXPECT_EQ(Status(again), "83 Records rolled back in 1 tables.");
    std::vector<std::string> after = Records();
    ASSERT_EQ(after.size(), 43u);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i < snapshot.size())
            EXPECT_EQ(after[i], snapshot[i]) << "record " << i + 1;
        else
            EXPECT_EQ(after[i][0], 'r') << "record " << i + 1;
    }

    Update(anna_, 2, "name", "b");
    EXPECT_EQ(Exec(again, "commit;"), kTypeCommit) << Status(again);
    int64_t n = Insert(anna_, "fresh");
    Update(anna_, n, "name", "then");
    TransactionInfo *info = OpenTransactionInfo(again, "t", 7, 1);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(IsRecordJournalled(again, info, n));
    EXPECT_FALSE(IsRecordJournalled(again, info, 2));
    EXPECT_FALSE(IsRecordJournalled(again, info, 4));
    EXPECT_EQ(RowsNotRemoved(info->journal), 2);
    FreeTransactionInfo(again, info);
}

} // namespace

namespace {

// What two sessions share while they take turns: the value last committed,
// under a mutex that works between threads and between processes.
struct TurnState {
    pthread_mutex_t mutex;
    char committed[11];
    int failures;
    char first_failure[200];
};

TurnState *NewTurnState(const std::string &committed)
{
    void *memory = mmap(nullptr, sizeof(TurnState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto *state = static_cast<TurnState *>(memory);
    std::memset(state, 0, sizeof *state);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&state->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    std::snprintf(state->committed, sizeof state->committed, "%s", committed.c_str());
    return state;
}

void Fail(TurnState *state, const std::string &text)
{
    if (state->failures++ == 0)
        std::snprintf(state->first_failure, sizeof state->first_failure, "%s", text.c_str());
}

// One user changes record 1 again and again, each change under a modify
// lock, and ends each transaction at random with COMMIT or ROLLBACK. Whoever
// gets the lock must find the value last committed: no change of the other
// user is pending any more, and no ROLLBACK ever writes an image over a
// change the other committed.
void TransactionTest::TakeTurns(VELQUOR_OBJECT *o, const std::string &user, unsigned seed, TurnState *state)
{
    ThreadDirGuard dir_guard;
    std::mt19937 random(seed);
    for (int k = 0; k < 25; ++k) {
        RowIdRange one = {1, nullptr};
        LockEntry *locks = nullptr;
        while (true) {
            if (!GoToDatabaseDir(o)) {
                pthread_mutex_lock(&state->mutex);
                Fail(state, user + ": no database directory");
                pthread_mutex_unlock(&state->mutex);
                return;
            }
            locks = AcquireModifyLock(o, "table/t", nullptr, &one);
            if (locks != nullptr)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pthread_mutex_lock(&state->mutex);
        std::string seen = Record(1).substr(1, 10);
        if (seen != state->committed)
            Fail(state, user + " found '" + seen + "', committed '" + state->committed + "'");
        pthread_mutex_unlock(&state->mutex);
        std::string value = user + std::to_string(k);
        Update(o, 1, "name", value);
        GoToDatabaseDir(o);
        ReleaseModifyLock(o, &locks, "table/t", &one);
        pthread_mutex_lock(&state->mutex);
        if (random() % 2 == 0) {
            if (Exec(o, "commit;") == 0)
                Fail(state, user + ": commit failed: " + Status(o));
            value.resize(10, ' ');
            std::snprintf(state->committed, sizeof state->committed, "%s", value.c_str());
        } else if (Exec(o, "rollback;") == 0) {
            Fail(state, user + ": rollback failed: " + Status(o));
        }
        pthread_mutex_unlock(&state->mutex);
    }
}

TEST_F(TransactionTest, TwoUsersOnTwoThreadsNeverUndoEachOther)
{
    TurnState *state = NewTurnState(Record(1).substr(1, 10));
    ASSERT_NE(state, nullptr);
    std::thread a([&] { TakeTurns(anna_, "anna", 1u, state); });
    std::thread b([&] { TakeTurns(bert_, "bert", 2u, state); });
    a.join();
    b.join();
    EXPECT_EQ(state->failures, 0) << state->first_failure;
    EXPECT_EQ(Record(1).substr(1, 10), state->committed);
    munmap(state, sizeof *state);
}

TEST_F(TransactionTest, TwoUsersInTwoProcessesNeverUndoEachOther)
{
    TurnState *state = NewTurnState(Record(1).substr(1, 10));
    ASSERT_NE(state, nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TakeTurns(bert_, "bert", 3u, state);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    TakeTurns(anna_, "anna", 4u, state);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(state->failures, 0) << state->first_failure;
    EXPECT_EQ(Record(1).substr(1, 10), state->committed);
    munmap(state, sizeof *state);
}

} // namespace

namespace {

// Random runs of the four record changes, each journalled first as the
// statements do, then ROLLBACK: every record that was there is back byte for
// byte, each added one is removed, the deleted count is the old one. The same
// run then COMMITted keeps every change and leaves no journal.
TEST_F(TransactionTest, RandomChangesThenRollbackOrCommit)
{
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, "table/t");
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 200; ++i) {
            SetRecordField(t->records, "name", std::string("r").append(std::to_string(i)).c_str());
            SetRecordField(t->records, "n", std::to_string(i % 97).c_str());
            ASSERT_TRUE(AddCurrentRecord(t));
            if (i % 7 == 0) {
                ASSERT_NE(GetAbsRecord(t, t->RecordCount()), nullptr);
                ASSERT_EQ(DeleteRecord(t), 1);
            }
        }
        CloseDf(t);
    }
    std::mt19937 random(77);
    auto run = [&](int steps) {
        for (int s = 0; s < steps; ++s) {
            std::vector<std::string> now = Records();
            int64_t n = static_cast<int64_t>(random() % now.size()) + 1;
            char state = now[static_cast<size_t>(n - 1)][0];
            switch (random() % 4) {
            case 0:
                if (state != 'r')
                    Update(anna_, n, random() % 2 ? "name" : "n",
                           std::string(random() % 3, ' ') + std::to_string(random() % 1000));
                break;
            case 1:
                if (state == ' ')
                    Delete(anna_, n);
                break;
            case 2:
                if (state == '*')
                    Undelete(anna_, n);
                break;
            default:
                Insert(anna_, std::string("i").append(std::to_string(s)).c_str());
                break;
            }
        }
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string header = ReadWholeFile(TablePath()).substr(0, 32);
        std::vector<std::string> snapshot = Records();
        run(120);
        EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback) << Status(anna_);
        std::vector<std::string> after = Records();
        ASSERT_GE(after.size(), snapshot.size());
        for (size_t i = 0; i < snapshot.size(); ++i)
            ASSERT_EQ(after[i], snapshot[i]) << "record " << i + 1;
        for (size_t i = snapshot.size(); i < after.size(); ++i)
            EXPECT_EQ(after[i][0], 'r') << "record " << i + 1;
        EXPECT_EQ(ReadWholeFile(TablePath()).substr(24, 4), header.substr(24, 4));
    }

    run(120);
    std::vector<std::string> changed = Records();
    EXPECT_EQ(Exec(anna_, "commit;"), kTypeCommit) << Status(anna_);
    EXPECT_EQ(Status(anna_), "Changes in 1 tables have been committed.");
    EXPECT_EQ(Records(), changed);
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "t.trn")));
    EXPECT_FALSE(TransactionFilePending(Journal("user/anna", "TRANSTBL")));
    EXPECT_EQ(Exec(anna_, "rollback;"), kTypeRollback);
    EXPECT_EQ(Records(), changed);
}

} // namespace
