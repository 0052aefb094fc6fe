// Each session of a user has a transaction of its own: two processes of one
// user commit and roll back only their own changes; a session that ends
// commits what it has pending; a process killed in the middle of a statement
// or a transaction leaves nothing of either behind for the next statement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pending_files.h"
#include "core/instance.h"
#include "exec/journal_sessions.h"
#include "exec/startup.h"
#include "exec/transactions.h"
#include "select_fixture.h"
#include "catalog/systable_rows.h"
#include "security/database_home.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/table_file.h"

namespace {

constexpr int32_t kTypeInsert = 10;
constexpr int32_t kTypeCommit = 21;
constexpr int32_t kTypeRollback = 22;

// A file's bytes as they stand (empty when it cannot be read).
std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A session object run in a child process, one step at a time: the parent
// hands it the statements of a step and reads back the status text of the
// last of them ("failed: ..." when one failed). The child lives until it is
// told to end or killed.
class ChildSession {
public:
    ChildSession(VELQUOR_OBJECT *o, const std::function<int32_t(VELQUOR_OBJECT *, const std::string &)> &exec,
                 const std::function<std::string(VELQUOR_OBJECT *)> &status)
    {
        if (pipe(to_child_) != 0 || pipe(from_child_) != 0)
            return;
        pid_ = fork();
        if (pid_ != 0) {
            close(to_child_[0]);
            close(from_child_[1]);
            return;
        }
        close(to_child_[1]);
        close(from_child_[0]);
        for (;;) {
            std::string texts;
            if (!ReadText(to_child_[0], &texts) || texts.empty())
                _exit(0);
            std::string answer;
            std::istringstream lines(texts);
            for (std::string text; std::getline(lines, text);) {
                if (exec(o, text) == 0) {
                    answer = "failed: " + text + ": " + status(o);
                    break;
                }
                answer = status(o);
            }
            if (!WriteText(from_child_[1], answer))
                _exit(1);
        }
    }
    ~ChildSession()
    {
        if (pid_ > 0) {
            Kill();
            close(to_child_[1]);
            close(from_child_[0]);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Runs the statements (one per line) there; the last one's status.
    std::string Step(const std::string &texts)
    {
        std::string answer;
        if (!WriteText(to_child_[1], texts) || !ReadText(from_child_[0], &answer))
            return "no answer";
        return answer;
    }
    // Hands the statements over without waiting for them.
    bool Begin(const std::string &texts) { return WriteText(to_child_[1], texts); }

    void Kill()
    {
        if (pid_ <= 0 || reaped_)
            return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    // True while the child has not ended.
    bool Running()
    {
        int status = 0;
        if (reaped_ || waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return false;
        }
        return true;
    }

private:
    static bool WriteText(int fd, const std::string &text)
    {
        uint32_t size = static_cast<uint32_t>(text.size());
        return write(fd, &size, sizeof size) == sizeof size &&
               write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    static bool ReadText(int fd, std::string *text)
    {
        uint32_t size = 0;
        if (read(fd, &size, sizeof size) != sizeof size)
            return false;
        text->assign(size, '\0');
        size_t got = 0;
        while (got < size) {
            ssize_t n = read(fd, text->data() + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int to_child_[2] = {-1, -1};
    int from_child_[2] = {-1, -1};
};

// Logged in, with sessions of the same user in child processes at hand.
class SessionFixture : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
    }

    std::unique_ptr<ChildSession> Child()
    {
        VELQUOR_OBJECT *o = Session();
        auto child = std::make_unique<ChildSession>(
            o, [this](VELQUOR_OBJECT *s, const std::string &text) { return Exec(s, text); },
            [this](VELQUOR_OBJECT *s) { return Status(s); });
        EXPECT_TRUE(child->started());
        return child;
    }

    std::string Db(const std::string &rel) { return home_.path() + "/db/default/" + rel; }
};

class SessionJournalTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        ASSERT_NE(Exec("create table t (id long primary key, who char(4));"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    static std::string Inserts(int first, int last, const std::string &who)
    {
        std::string texts;
        for (int id = first; id <= last; ++id)
            texts += "insert into t values (" + std::to_string(id) + ", '" + who + "');\n";
        return texts;
    }
    std::string InsertHere(int first, int last, const std::string &who)
    {
        std::istringstream lines(Inserts(first, last, who));
        for (std::string text; std::getline(lines, text);)
            if (Exec(text) != kTypeInsert)
                return text + ": " + Status();
        return "";
    }

    std::vector<std::string> Ids()
    {
        std::vector<std::string> ids;
        for (const auto &row : Select("select id from t;"))
            ids.push_back(row[0]);
        return ids;
    }

    // The journal files anywhere below the user directories that hold
    // something pending (a session keeps its files, emptied, between
    // transactions).
    std::vector<std::string> Journals()
    {
        std::vector<std::string> found;
        if (!std::filesystem::exists(Db("user")))
            return found;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(Db("user")))
            if ((entry.path().extension() == ".trn" || entry.path().filename().string().rfind("TRANSTBL", 0) == 0) &&
                TransactionFilePending(entry.path()))
                found.push_back(entry.path().string());
        return found;
    }

    // Random INSERT, UPDATE and DELETE statements of the writer on t, one to
    // four to a transaction, for the given number of transactions, each ended by
    // COMMIT or, with rollbacks, one in four by ROLLBACK. rows follows what went
    // in (id -> who). A statement may be refused while another session rewrites
    // the table (or waited that out on a busy machine): nothing of it goes in.
    void ChangeAtRandom(VELQUOR_OBJECT *writer, int transactions, bool rollbacks,
                        std::map<int, int> *rows, int *next, uint32_t *random)
    {
        auto pick = [random](uint32_t n) {
            *random = *random * 1103515245u + 12345u;
            return (*random >> 8) % n;
        };
        for (int round = 0; round < transactions; ++round) {
            SCOPED_TRACE(round);
            const std::map<int, int> before = *rows;
            for (int k = 0, n = 1 + static_cast<int>(pick(4)); k < n; ++k) {
                const uint32_t what = rows->size() < 5 ? 0 : pick(3);
                auto it = rows->begin();
                std::advance(it, rows->empty() ? 0 : static_cast<long>(pick(static_cast<uint32_t>(rows->size()))));
                const int who = static_cast<int>(pick(9000)) + 1000;
                const int id = what == 0 ? *next : it->first;
                const std::string text =
                    what == 0 ? "insert into t (id, who) values (" + std::to_string(id) + ", '" + std::to_string(who) + "');"
                    : what == 1 ? "update t set who = '" + std::to_string(who) + "' where id = " + std::to_string(id) + ";"
                                : "delete from t where id = " + std::to_string(id) + ";";
                if (Exec(writer, text) == 0) {
                    const std::string status = Status(writer);
                    ASSERT_TRUE(status.find("Table lock related failure") != std::string::npos ||
                                status.find("Table may be locked. Try later") != std::string::npos ||
                                status.find("Table may be locked try later.") != std::string::npos)
                        << text << ": " << status;
                    continue;
                }
                if (what == 0)
                    (*rows)[(*next)++] = who;
                else if (what == 1)
                    it->second = who;
                else
                    rows->erase(it);
            }
            if (rollbacks && pick(4) == 0) {
                ASSERT_EQ(Exec(writer, "rollback;"), kTypeRollback) << Status(writer);
                *rows = before;
            } else {
                ASSERT_EQ(Exec(writer, "commit;"), kTypeCommit) << Status(writer);
            }
        }
    }

    // The table and every key lookup hold the rows.
    void ExpectTableHolds(const std::map<int, int> &rows)
    {
        Rows want;
        for (const auto &[id, who] : rows)
            want.push_back({std::to_string(id), std::to_string(who)});
        EXPECT_EQ(Select("select id, who from t;"), want);
        for (const auto &[id, who] : rows)
            EXPECT_EQ(Select("select who from t where id = " + std::to_string(id) + ";"), Rows{{std::to_string(who)}})
                << id;
    }
};

// Two processes of one user: each one's ROLLBACK and COMMIT settle its own
// changes, whatever the other has pending.
TEST_F(SessionJournalTest, TwoProcessesOfOneUserSettleOnlyTheirOwnChanges)
{
    auto child = Child();
    ASSERT_EQ(InsertHere(1, 2, "p"), "");
    ASSERT_EQ(child->Step(Inserts(101, 103, "c")), "Record insertion successful.");

    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "2 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"101", "102", "103"}));

    ASSERT_EQ(InsertHere(3, 3, "p"), "");
    EXPECT_EQ(child->Step("rollback;"), "3 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), std::vector<std::string>{"3"});

    EXPECT_EQ(child->Step(Inserts(104, 104, "c") + "commit;"), "Changes in 1 tables have been committed.");
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "1 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), std::vector<std::string>{"104"});
    EXPECT_EQ(child->Step("rollback;"), "Nothing to rollback!!");
}

// A process killed in the middle of an UPDATE, with an INSERT of the same
// transaction before it: the next statement of anyone finds neither, and the
// same user's COMMIT makes nothing of them permanent.
TEST_F(SessionJournalTest, AProcessKilledInAStatementLeavesNothingOfItsTransaction)
{
    constexpr int kRows = 20000;
    std::vector<std::string> records;
    char record[32];
    for (int i = 1; i <= kRows; ++i) {
        std::snprintf(record, sizeof record, "%8daaaaaaaa", i);
        records.push_back(record);
    }
    MakeTable("big", {{"n", 'N', 8, 0}, {"v", 'C', 8, 0}}, records);
    // A statement here first, while no session list exists yet: what it
    // learnt of the list must not hide the child's session from the next.
    EXPECT_EQ(Select("select n from big where v = 'zzzzzzzz';").size(), 0u);
    auto child = Child();
    ASSERT_EQ(child->Step(Inserts(1, 2, "c")), "Record insertion successful.");
    ASSERT_TRUE(child->Begin("update big set v = 'zzzzzzzz';\n"));
    // Killed once the UPDATE has changed a record (or finished: the child
    // then waits for its next step, its transaction still open).
    bool changed = false;
    while (!changed && child->Running())
        changed = FileBytes(Db("table/big")).find("zzzzzzzz") != std::string::npos;
    ASSERT_TRUE(changed) << "the child ended before its UPDATE changed a record";
    child->Kill();

    EXPECT_EQ(Select("select n from big where v = 'zzzzzzzz';").size(), 0u);
    EXPECT_EQ(Select("select n from big where v = 'aaaaaaaa';").size(), static_cast<size_t>(kRows));
    EXPECT_EQ(Ids(), std::vector<std::string>{});
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Status(), "Nothing to commit!!");
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    // The table takes changes again, its keys current.
    ASSERT_EQ(InsertHere(1, 2, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
}

// Processes killed at many points of a run of INSERTs in a transaction
// leave none of their records behind, in a table with a primary key and
// in one without: each record's journal row reaches the file before it.
TEST_F(SessionJournalTest, AProcessKilledAmongItsInsertsLeavesNoneOfThem)
{
    ASSERT_NE(Exec("create table p (id long, who char(4));"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    for (const std::string table : {"t", "p"}) {
        SCOPED_TRACE(table);
        std::string texts;
        for (int id = 1; id <= 200000; ++id)
            texts += "insert into " + table + " values (" + std::to_string(id) + ", 'k');\n";
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            const auto start = std::filesystem::file_size(Db("table/" + table));
            auto child = Child();
            ASSERT_TRUE(child->Begin(texts));
            // Well into the run, once the session's first statements (which
            // make its journal) are behind it; the kills then fall on
            // different points of a statement.
            while (child->Running() && std::filesystem::file_size(Db("table/" + table)) <= start + 4096)
                usleep(100);
            usleep(static_cast<useconds_t>(round * 41));
            child->Kill();
            EXPECT_EQ(Select("select id from " + table + ";"), std::vector<std::vector<std::string>>{});
        }
    }
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// A process killed after an INSERT's key split a leaf of the index, with the
// new pages written and the index's header not yet: the header no longer
// names the file's size, and no opening takes the index. The recovery of
// the session builds it anew, and the table takes keys again. (The header
// was left so by a kill in a run of INSERTs, and every later INSERT into
// the table was refused for good.)
TEST_F(SessionJournalTest, AnIndexWhoseHeaderAKillLeftBehindItsPagesIsBuiltAgainByTheRecovery)
{
    const std::string index = Db("index/t_ID");
    auto child = Child();
    std::string header_before;
    bool split = false;
    for (int id = 1; id <= 5000 && !split; ++id) {
        header_before = FileBytes(index).substr(0, 16384);
        const auto size = std::filesystem::file_size(index);
        ASSERT_EQ(child->Step(Inserts(id, id, "c")), "Record insertion successful.");
        split = std::filesystem::file_size(index) > size;
    }
    ASSERT_TRUE(split) << "no INSERT grew the index";
    child->Kill();
    {
        std::fstream out(index, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(0);
        out.write(header_before.data(), static_cast<std::streamsize>(header_before.size()));
    }

    EXPECT_EQ(Ids(), std::vector<std::string>{});
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    ASSERT_EQ(InsertHere(1, 3, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(Exec("insert into t values (2, 'd');"), kTypeInsert) << "the rebuilt index still refuses a key twice";
}

// A process killed as its record's write crossed a page leaves that record
// torn at the table's end, after the journal row that names it. The torn
// record is no row: completed with blanks it came back as a live row that
// the journal row, its image no longer matching, could not take away.
TEST_F(SessionJournalTest, ATornRecordOfAKilledInsertIsNoRow)
{
    for (const int cut : {1, 3, -1}) {
        SCOPED_TRACE("torn after " + std::to_string(cut) + " bytes");
        auto child = Child();
        ASSERT_EQ(child->Step(Inserts(1, 3, "c")), "Record insertion successful.");
        child->Kill();

        const std::string whole = FileBytes(Db("table/t"));
        const auto *header = reinterpret_cast<const uint8_t *>(whole.data());
        const int64_t length = HeaderRecordLength(header);
        const int64_t last = static_cast<int64_t>(whole.size()) - 1 - length;
        ASSERT_EQ(whole.back(), '\x1a');
        ASSERT_EQ(whole.substr(static_cast<size_t>(last + length - 4), 4), "c   ");
        std::filesystem::resize_file(Db("table/t"), static_cast<uintmax_t>(last + (cut > 0 ? cut : length + cut)));

        EXPECT_EQ(Ids(), std::vector<std::string>{});
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        // The table takes rows again after the torn one.
        ASSERT_EQ(InsertHere(3, 3, "p"), "");
        ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
        EXPECT_EQ(Ids(), std::vector<std::string>{});
    }
}

// The system may cut a write short at any of its memory pages when the
// writer is killed in it: an index page written by a killed DELETE can be
// left new in its first 4 KB (the count of entries) and old behind it. The
// recovery of the session must not leave its keys to such a page.
TEST_F(SessionJournalTest, AnIndexPageTornByAKillIsBuiltAgainByTheRecovery)
{
    constexpr int kRows = 3000;
    ASSERT_EQ(InsertHere(1, kRows, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    auto indexFiles = [this] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto &entry : std::filesystem::directory_iterator(Db("index")))
            files.emplace_back(entry.path().string(), FileBytes(entry.path().string()));
        return files;
    };
    auto child = Child();
    // The child's first look at the table, before the index is read.
    ASSERT_EQ(child->Step("select id from t where id = 1;"), "1 Records retrieved");
    const auto before = indexFiles();
    ASSERT_FALSE(before.empty());

    ASSERT_EQ(child->Step("delete from t where id = 1500;"), "1 records deleted.");
    child->Kill();

    // Every 16 KB page as a write cut after its first 4 KB leaves it.
    bool torn = false;
    for (const auto &[path, old] : before) {
        const std::string now = FileBytes(path);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        for (size_t page = 0; page < now.size() && page < old.size(); page += 16384) {
            const size_t from = page + 4096;
            const size_t to = std::min({page + 16384, now.size(), old.size()});
            if (from >= to || now.compare(page, 16384, old, page, 16384) == 0)
                continue;
            torn = torn || now.compare(from, to - from, old, from, to - from) != 0;
            file.seekp(static_cast<std::streamoff>(from));
            file.write(old.data() + from, static_cast<std::streamsize>(to - from));
        }
    }
    ASSERT_TRUE(torn) << "the DELETE changed no index page past its first 4 KB";

    // Rolled back: every row is there, and each is found by its key once.
    EXPECT_EQ(Ids().size(), static_cast<size_t>(kRows));
    std::vector<int> missed;
    for (int id = 1; id <= kRows; ++id)
        if (Select("select id from t where id = " + std::to_string(id) + ";").size() != 1)
            missed.push_back(id);
    EXPECT_EQ(missed, std::vector<int>{});
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// One process's INSERTs may leave the table's header counting fewer records
// than the file holds (every reader counts the whole records). Another
// process's first opening writes the count: that must not make the table
// look newer than its index, which would then be built again from the whole
// table at that opening.
TEST_F(SessionJournalTest, ACountCaughtUpByAnotherProcessLeavesTheIndexAsItWas)
{
    ASSERT_EQ(InsertHere(1, 500, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    const std::string index = FileBytes(Db("index/t_ID"));
    ASSERT_FALSE(index.empty());
    auto child = Child();
    ASSERT_EQ(child->Step("select id from t where id = 7;"), "1 Records retrieved");
    EXPECT_TRUE(FileBytes(Db("index/t_ID")) == index) << "the index was written again";
    EXPECT_EQ(Select("select id from t where id > 495;").size(), 5u);
}

// A COMMIT of changes to two tables is one step: a process killed at any
// point of it leaves the transaction committed in both tables or in
// neither, never taken back in the table whose journal it had not deleted
// yet.
TEST_F(SessionJournalTest, AProcessKilledInItsCommitLeavesBothTablesOrNeither)
{
    ASSERT_NE(Exec("create table p (id long, who char(4));"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    for (int id = 1; id <= 100; ++id) {
        SCOPED_TRACE(id);
        auto child = Child();
        const std::string n = std::to_string(id);
        ASSERT_EQ(child->Step("insert into t values (" + n + ", 'c');\ninsert into p values (" + n + ", 'c');"),
                  "Record insertion successful.");
        ASSERT_TRUE(child->Begin("commit;\n"));
        // The kills fall over the whole of the COMMIT and a little past it.
        usleep(static_cast<useconds_t>((id * 37) % 1500));
        child->Kill();
        const size_t in_t = Select("select id from t where id = " + n + ";").size();
        const size_t in_p = Select("select id from p where id = " + n + ";").size();
        ASSERT_EQ(in_t, in_p) << "committed in one table only";
    }
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// Pairs of one change and COMMIT, the way an application that commits
// after every statement writes, run by a child process that reports each
// COMMIT it was answered; killed at many points of the run. Every reported
// COMMIT is kept, the pair the kill fell in is kept whole or not at all, and
// nothing else is there: the table holds exactly the pairs before the kill,
// or those and the one it fell in.
TEST_F(SessionJournalTest, AProcessKilledAmongChangeAndCommitPairsKeepsEveryAnsweredCommit)
{
    // Pair i, applied to the model: INSERT a new id, UPDATE the newest id,
    // DELETE the oldest id (when more than two are left), in turn.
    struct Model {
        std::map<int, int> rows;
        int next = 1;
        std::string Apply(int i)
        {
            const std::string who = std::to_string(1000 + i % 9000);
            if (i % 3 == 0 || rows.size() < 3) {
                rows[next] = 1000 + i % 9000;
                return "insert into t values (" + std::to_string(next++) + ", '" + who + "');";
            }
            if (i % 3 == 1) {
                auto newest = std::prev(rows.end());
                newest->second = 1000 + i % 9000;
                return "update t set who = '" + who + "' where id = " + std::to_string(newest->first) + ";";
            }
            const int oldest = rows.begin()->first;
            rows.erase(rows.begin());
            return "delete from t where id = " + std::to_string(oldest) + ";";
        }
    };
    auto table_rows = [this]() {
        Rows rows = Select("select id, who from t;");
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return std::stoi(a[0]) < std::stoi(b[0]); });
        return rows;
    };
    auto model_rows = [](const Model &m) {
        Rows rows;
        for (const auto &[id, who] : m.rows)
            rows.push_back({std::to_string(id), std::to_string(who)});
        return rows;
    };
    Model done;  // the pairs the table holds
    int pairs = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        VELQUOR_OBJECT *o = Session();
        int answered[2];
        ASSERT_EQ(pipe(answered), 0);
        const int first = pairs;
        Model plan = done;
        const pid_t pid = fork();
        if (pid == 0) {
            close(answered[0]);
            for (int i = first;; ++i) {
                const std::string text = plan.Apply(i);
                if (Exec(o, text) == 0 || Exec(o, "commit;") != kTypeCommit)
                    _exit(1);
                if (write(answered[1], &i, sizeof i) != sizeof i)
                    _exit(1);
            }
        }
        close(answered[1]);
        ASSERT_GT(pid, 0);
        // A few pairs answered first, then the kill at a point of its own.
        int last = first - 1;
        while (last < first + 2 && read(answered[0], &last, sizeof last) == sizeof last) {
        }
        usleep(static_cast<useconds_t>((round * 7919) % 6000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        for (int i = 0; read(answered[0], &i, sizeof i) == sizeof i;)
            last = i;
        close(answered[0]);
        ASSERT_GE(last, first + 2) << "the child failed before the kill";
        while (pairs <= last)
            done.Apply(pairs++);
        const Rows now = table_rows();
        if (now != model_rows(done)) {
            Model next = done;
            next.Apply(pairs);
            ASSERT_EQ(now, model_rows(next)) << "neither the answered pairs nor those and the next one";
            done = next;
            ++pairs;
        }
    }
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    // The table and its key take changes again.
    ASSERT_EQ(InsertHere(100000, 100001, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Select("select who from t where id = 100001;"), (Rows{{"p"}}));
}

// A session keeps its TRANSTBL and its journals from one transaction to the
// next. Its COMMIT writes TRANSTBL's count as 0, cuts TRANSTBL back to its
// header (the step that ends the transaction) and then empties each journal
// the same way; an older run set TRANSTBL aside as "TRANSTBL.end" and
// deleted the journals. A process killed at any point of either leaves files
// that the recovery of its session reads as they were meant: the changes
// taken back while TRANSTBL still holds its row, kept once it does not.
TEST_F(SessionJournalTest, TheRecoveryReadsEveryStateACommitLeaves)
{
    namespace fs = std::filesystem;
    auto zero_count = [](const fs::path &file) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kHdrRecordCount);
        const char zeros[8] = {};
        f.write(zeros, sizeof zeros);
    };
    auto cut_to_header = [](const fs::path &file) {
        const std::string bytes = FileBytes(file.string());
        ASSERT_GE(bytes.size(), static_cast<size_t>(kPlainHeaderSize));
        fs::resize_file(file, HeaderHeaderLength(reinterpret_cast<const uint8_t *>(bytes.data())));
    };
    struct Case {
        const char *name;
        std::function<void(const fs::path &dir)> leave;
        const char *after;  // record 1 once the session is recovered
    };
    const Case cases[] = {
        {"killed before its COMMIT", [](const fs::path &) {}, "old"},
        {"killed after TRANSTBL's count went to 0", [&](const fs::path &dir) { zero_count(dir / "TRANSTBL"); },
         "old"},
        {"killed after TRANSTBL was cut",
         [&](const fs::path &dir) {
             zero_count(dir / "TRANSTBL");
             cut_to_header(dir / "TRANSTBL");
         },
         "new"},
        {"killed after the journal's count went to 0",
         [&](const fs::path &dir) {
             zero_count(dir / "TRANSTBL");
             cut_to_header(dir / "TRANSTBL");
             zero_count(dir / "t.trn");
         },
         "new"},
        {"an older run killed with TRANSTBL set aside",
         [](const fs::path &dir) { fs::rename(dir / "TRANSTBL", dir / "TRANSTBL.end"); }, "new"},
        {"an older run killed after TRANSTBL went", [](const fs::path &dir) { fs::remove(dir / "TRANSTBL"); },
         "new"},
    };
    ASSERT_EQ(InsertHere(1, 2, "old"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Child();
        // A transaction before, committed: the session's files are kept
        // ones, emptied, when the change goes in.
        ASSERT_EQ(child->Step("update t set who = 'mid' where id = 2;\ncommit;"),
                  "Changes in 1 tables have been committed.");
        ASSERT_EQ(child->Step("update t set who = 'new' where id = 1;"), "1 records updated.");
        child->Kill();
        std::vector<std::string> pending = Journals();
        ASSERT_EQ(pending.size(), 2u);
        c.leave(fs::path(pending[0]).parent_path());
        EXPECT_EQ(Select("select who from t where id = 1;"), (Rows{{c.after}}));
        EXPECT_EQ(Select("select who from t where id = 2;"), (Rows{{"mid"}}));
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        ASSERT_NE(Exec("update t set who = 'old' where id <= 2;"), 0) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }
}

// Transaction after transaction on one table, each in the journal the last
// one left emptied: a ROLLBACK, or the recovery of a session killed in the
// middle of one, takes back that transaction's changes and none that an
// earlier one committed.
TEST_F(SessionJournalTest, AnEmptiedJournalTakesBackOnlyItsOwnTransaction)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "rolled back");
        // Each round on ids of its own.
        const int base = killed ? 10 : 0;
        auto id = [base](int n) { return std::to_string(base + n); };
        ASSERT_EQ(InsertHere(base + 1, base + 3, "a"), "");
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        auto child = Child();
        ASSERT_EQ(child->Step("update t set who = 'b' where id = " + id(1) + ";\ncommit;"),
                  "Changes in 1 tables have been committed.");
        ASSERT_EQ(child->Step("delete from t where id = " + id(3) + ";\ncommit;"),
                  "Changes in 1 tables have been committed.");
        ASSERT_EQ(child->Step("insert into t values (" + id(4) + ", 'd');\ncommit;"),
                  "Changes in 1 tables have been committed.");
        ASSERT_EQ(child->Step("update t set who = 'c' where id >= " + id(1) + " and id <= " + id(2) + ";"),
                  "2 records updated.");
        ASSERT_EQ(child->Step("insert into t values (" + id(5) + ", 'e');"), "Record insertion successful.");
        if (killed)
            child->Kill();
        else
            ASSERT_EQ(child->Step("rollback;"), "3 Records rolled back in 1 tables.");
        EXPECT_EQ(Select("select id, who from t where id > " + std::to_string(base) + " and id <= " + id(9) + ";"),
                  (Rows{{id(1), "b"}, {id(2), "a"}, {id(4), "d"}}));
        EXPECT_EQ(Journals(), std::vector<std::string>{});
    }
}

// Another session of the same user rewrites the table again and again (a
// PACK, an ALTER TABLE adding and dropping a field) while this one changes
// it transaction after transaction. The lock rows are the user's and stop
// nothing between the two: a statement that slipped in wrote its row into
// the file the rewrite had just replaced, or found its rows by the index the
// rewrite was rebuilding. Every statement must either be refused while a
// rewrite runs or take effect, and the table and its index must end as the
// statements that went in left them.
TEST_F(SessionJournalTest, ARewriteByAnotherSessionOfTheUserLosesNoChange)
{
    const std::vector<std::pair<std::string, std::string>> rewrites = {
        {"pack", "pack table t;\ncommit;\n"},
        {"alter", "alter table t add (x char(3));\ncommit;\nalter table t drop (x);\ncommit;\n"},
    };
    std::map<int, int> rows;  // id -> who, as the statements that went in left it
    int next = 1;
    uint32_t random = 12345;
    for (const auto &[what_rewrite, script] : rewrites) {
        SCOPED_TRACE(what_rewrite);
        ChildSession rewriter(
            Session(),
            [this](VELQUOR_OBJECT *s, const std::string &text) {
                Exec(s, text);
                return 1;
            },
            [this](VELQUOR_OBJECT *s) { return Status(s); });
        ASSERT_TRUE(rewriter.started());
        std::string texts;
        for (int i = 0; i < 2000; ++i)
            texts += script;
        ASSERT_TRUE(rewriter.Begin(texts));
        ChangeAtRandom(obj_, 250, false, &rows, &next, &random);
        rewriter.Kill();
        ExpectTableHolds(rows);
    }
}

// Another user changes the table while one session of this user rewrites it
// again and again and another ends transaction after transaction. The lock
// rows are the user's: the COMMIT of the one session took the alter row of
// the other's running rewrite with the statement rows, and the other user's
// statements went in between the rewrite's copy and its rename, or had their
// journal rows renumbered under them.
TEST_F(SessionJournalTest, AnotherUsersChangesOutliveTheRewritesOfTwoSessionsOfThisUser)
{
    AddUser("bert", "bertpw1", "O");
    ASSERT_NE(Exec("set table permission t (allwrite = y);"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *bert = Session("bert,bertpw1");
    auto child = [this](const std::string &script) {
        auto session = std::make_unique<ChildSession>(
            Session(),
            [this](VELQUOR_OBJECT *s, const std::string &text) {
                Exec(s, text);
                return 1;
            },
            [this](VELQUOR_OBJECT *s) { return Status(s); });
        std::string texts;
        for (int i = 0; i < 2000; ++i)
            texts += script;
        EXPECT_TRUE(session->started() && session->Begin(texts));
        return session;
    };
    auto rewriter = child("pack table t;\ncommit;\nalter table t add (x char(3));\ncommit;\n"
                          "alter table t drop (x);\ncommit;\n");
    auto committer = child("commit;\n");
    std::map<int, int> rows;
    int next = 1;
    uint32_t random = 4242;
    ChangeAtRandom(bert, 150, true, &rows, &next, &random);
    rewriter->Kill();
    committer->Kill();
    ExpectTableHolds(rows);
}

// A session killed after its last journal row named the record it was
// about to add, before the record went in: another writer may take that
// number first. The recovery takes away only the record the row holds.
TEST_F(SessionJournalTest, TheRecoveryLeavesAnotherWritersRecordUnderAnAddedRowsNumber)
{
    ASSERT_NE(Exec("create table p (who char(8));"), 0) << Status();
    ASSERT_EQ(Exec("insert into p values ('first');"), kTypeInsert) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    VELQUOR_OBJECT *o = Session();
    auto announce = [this](VELQUOR_OBJECT *s, const std::string &) {
        SysTableEntry entry;
        int64_t row = GetSysTableEntry(s, "table/p", &entry);
        TransactionInfo *info = row > 0 ? OpenTransactionInfo(s, "p", row, 1) : nullptr;
        if (info == nullptr)
            return 0;
        // Record 1's bytes, journalled as the added record 2.
        std::string image(ReadRec(info->table, 1, 0), static_cast<size_t>(info->table->RecordLength()));
        return JournalRecord(s, info, 2, 'n', image.c_str());
    };
    ChildSession child(o, announce, [this](VELQUOR_OBJECT *s) { return Status(s); });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.Step("announce").rfind("failed", 0), std::string::npos);
    child.Kill();

    TABLEOBJECT *table = OpenTable(obj_, Db("table/p").c_str());
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(AddRecordNoTranslation(table, "other   "), 1);
    CloseDf(table);
    EXPECT_EQ(Select("select who from p;"), (std::vector<std::vector<std::string>>{{"first"}, {"other"}}));
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// A session may go between two statements of this process, though the last
// statement found nothing to recover: the next statement still rolls its
// changes back.
TEST_F(SessionJournalTest, ASessionGoneSinceTheLastStatementIsRecoveredByTheNext)
{
    struct Case {
        const char *what;
        std::function<void()> leave;  // pending changes left by a gone session
    };
    const std::vector<Case> cases = {
        {"another process, begun and killed since",
         [&] {
             auto child = Child();
             ASSERT_EQ(child->Step(Inserts(201, 202, "c")), "Record insertion successful.");
             child->Kill();
         }},
        {"another process, seen alive by the last statement, killed since",
         [&] {
             auto child = Child();
             ASSERT_EQ(child->Step(Inserts(301, 302, "c")), "Record insertion successful.");
             ASSERT_EQ(Ids(), (std::vector<std::string>{"301", "302"}));
             ASSERT_EQ(Ids(), (std::vector<std::string>{"301", "302"}));
             child->Kill();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Ids(), std::vector<std::string>{});
        ASSERT_EQ(Ids(), std::vector<std::string>{});
        c.leave();
        EXPECT_EQ(Ids(), std::vector<std::string>{});
        EXPECT_EQ(Journals(), std::vector<std::string>{});
    }
}

// A process killed while it writes its journal rows (they reach the file
// in one write before any of their records changes) leaves the last row
// torn: cut anywhere, its number or image incomplete, it writes nothing
// back, and the rows before it are written back all the same.
TEST_F(SessionJournalTest, ATornLastJournalRowWritesNothingBack)
{
    constexpr int kRows = 20;
    constexpr int kChanged = 10;
    // The torn row journals record 12: cut after its state and type bytes,
    // in its number, after it, in the image, one byte short.
    for (int cut : {1, 2, 3, 4, 20, 34}) {
        SCOPED_TRACE("torn after " + std::to_string(cut) + " bytes");
        const std::string table = "torn" + std::to_string(cut);
        std::vector<std::string> records;
        char record[32];
        for (int i = 1; i <= kRows; ++i) {
            std::snprintf(record, sizeof record, "%8daaaaaaaa", i);
            records.push_back(record);
        }
        MakeTable(table, {{"n", 'N', 8, 0}, {"v", 'C', 8, 0}}, records);
        const Rows before = Select("select n, v from " + table + ";");
        ASSERT_EQ(before.size(), static_cast<size_t>(kRows));

        auto child = Child();
        ASSERT_EQ(child->Step(Inserts(1, 2, "c")), "Record insertion successful.");
        ASSERT_EQ(child->Step("update " + table + " set v = 'zzzzzzzz' where n <= " + std::to_string(kChanged) +
                              ";"),
                  std::to_string(kChanged) + " records updated.");
        child->Kill();

        std::string journal;
        for (const std::string &path : Journals())
            if (std::filesystem::path(path).filename() == table + ".trn")
                journal = path;
        ASSERT_FALSE(journal.empty());
        std::string whole = FileBytes(journal);
        ASSERT_GT(whole.size(), 32u);
        ASSERT_EQ(whole.back(), '\x1a');
        const auto *header = reinterpret_cast<const uint8_t *>(whole.data());
        const int64_t rows_end =
            HeaderHeaderLength(header) + kChanged * static_cast<int64_t>(HeaderRecordLength(header));
        ASSERT_GE(static_cast<int64_t>(whole.size()), rows_end + 1);
        // The room the rows' writes left after them (removed rows) goes: the
        // torn row is to be the file's last, as a write cut short leaves it.
        for (int64_t at = rows_end; at + 1 < static_cast<int64_t>(whole.size());
             at += static_cast<int64_t>(HeaderRecordLength(header)))
            ASSERT_EQ(whole[static_cast<size_t>(at)], 'r') << at;
        whole.resize(static_cast<size_t>(rows_end));
        whole += '\x1a';
        {
            std::ofstream cut(journal, std::ios::binary | std::ios::trunc);
            cut.write(whole.data(), static_cast<std::streamsize>(whole.size()));
        }
        std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
        // State, type, the record number in 16, then record 12's image.
        std::string row = "  12";
        row.resize(18, ' ');
        row += " " + records[11];
        ASSERT_EQ(row.size(), HeaderRecordLength(header));
        file.seekp(static_cast<std::streamoff>(whole.size() - 1));
        file.write(row.data(), cut);
        file.close();

        EXPECT_EQ(Select("select n, v from " + table + ";"), before);
        EXPECT_EQ(Ids(), std::vector<std::string>{});
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Status(), "Nothing to commit!!");
        EXPECT_EQ(Journals(), std::vector<std::string>{});
    }
}

// A killed session's journal with one byte damaged: a row that cannot be
// read is left out, every other row is written back, the engine says which
// row was lost, and the session's locks go with its transaction (they held
// the table for good, unexplained, while the recovery kept failing).
TEST_F(SessionJournalTest, AJournalRowThatCannotBeReadLeavesTheRestOfTheRecoveryAndIsReported)
{
    struct Case {
        const char *name;
        int row;  // the row whose state byte is damaged; 0: the last spare slot
        Rows after;
    };
    // The child's INSERT journals row 1, its UPDATE row 2.
    const Case cases[] = {
        {"the last spare slot", 0, Rows{{"a"}}},
        {"the added record's row", 1, Rows{{"a"}, {"c"}}},
        {"the changed record's row", 2, Rows{{"u"}}},
    };
    int base = 0;
    // The engine log, where the recovery says what it could not do.
    const std::string log_path = home_.sub("recovery.log");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *log = std::fopen(log_path.c_str(), "w+");
        ASSERT_NE(log, nullptr);
        FILE *kept_log = std::exchange(inst_->engine_log, log);
        base += 10;
        const std::string kept = std::to_string(base + 1);
        const std::string added = std::to_string(base + 2);
        ASSERT_EQ(Exec("insert into t values (" + kept + ", 'a');"), kTypeInsert) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();

        auto child = Child();
        ASSERT_EQ(child->Step("insert into t values (" + added + ", 'c');\nupdate t set who = 'u' where id = " +
                              kept + ";"),
                  "1 records updated.");
        child->Kill();

        std::string journal;
        for (const std::string &path : Journals())
            if (std::filesystem::path(path).filename() == "t.trn")
                journal = path;
        ASSERT_FALSE(journal.empty());
        const std::string whole = FileBytes(journal);
        ASSERT_GT(whole.size(), 32u);
        ASSERT_EQ(whole.back(), '\x1a');
        const auto *header = reinterpret_cast<const uint8_t *>(whole.data());
        const int64_t length = HeaderRecordLength(header);
        const int64_t start = HeaderHeaderLength(header);
        const int64_t slots = (static_cast<int64_t>(whole.size()) - 1 - start) / length;
        ASSERT_GT(slots, 2) << "no spare slot after the rows";
        const int64_t row = c.row == 0 ? slots : c.row;
        const int64_t at = start + (row - 1) * length;
        ASSERT_EQ(whole[static_cast<size_t>(at)], c.row == 0 ? 'r' : ' ');
        {
            std::fstream file(journal, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(at));
            file.put('X');
        }

        EXPECT_EQ(Select("select who from t where id > " + std::to_string(base) + ";"), c.after);
        EXPECT_EQ(Exec("update t set who = 'w' where id = " + kept + ";"), 2) << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Journals(), std::vector<std::string>{});
        inst_->engine_log = kept_log;
        std::fclose(log);
        const std::string said = FileBytes(log_path);
        const std::string lost = "Transaction journal 't.trn': 1 rows can't be read (the first is row " +
                                 std::to_string(row) + "); their records are not written back";
        EXPECT_NE(said.find(lost), std::string::npos) << said;
    }
}

// The header of a journal follows its rows: a session killed after its
// statements wrote their rows leaves a journal whose header counts fewer rows
// than the file holds. The next statement takes every whole row the file
// holds and writes every record back, whatever the statements were.
TEST_F(SessionJournalTest, RowsPastTheJournalHeaderOfAKilledSessionAreWrittenBack)
{
    ASSERT_NE(Exec("create table k (id long primary key, v char(8));"), 0) << Status();
    for (int id = 1; id <= 20; ++id)
        ASSERT_NE(Exec("insert into k values (" + std::to_string(id) + ", 'a');"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    const Rows before = Select("select id, v from k;");
    ASSERT_EQ(before.size(), 20u);

    struct Case {
        const char *name;
        std::string statements;
        const char *last_status;
    };
    const Case cases[] = {
        {"inserts", "insert into k values (21, 'n');\ninsert into k values (22, 'n');\n"
                    "insert into k values (23, 'n');\n",
         "Record insertion successful."},
        {"updates by key", "update k set v = 'u' where id = 3;\nupdate k set v = 'u' where id = 4;\n"
                           "update k set v = 'u' where id = 5;\n",
         "1 records updated."},
        {"deletes by key", "delete from k where id = 6;\ndelete from k where id = 7;\n"
                           "delete from k where id = 8;\n",
         "1 records deleted."},
        {"mixed, many records in one statement",
         "insert into k values (24, 'n');\nupdate k set v = 'm' where id <= 10;\n"
         "delete from k where id = 24;\ndelete from k where id > 15;\n",
         "5 records deleted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Child();
        ASSERT_EQ(child->Step(c.statements), c.last_status);
        child->Kill();

        std::string journal;
        for (const std::string &path : Journals())
            if (std::filesystem::path(path).filename() == "k.trn")
                journal = path;
        ASSERT_FALSE(journal.empty());
        const std::string whole = FileBytes(journal);
        ASSERT_GT(whole.size(), 32u);
        const auto *header = reinterpret_cast<const uint8_t *>(whole.data());
        const int64_t rows =
            (static_cast<int64_t>(whole.size()) - HeaderHeaderLength(header) - 1) / HeaderRecordLength(header);
        EXPECT_EQ(whole.back(), '\x1a');
        EXPECT_LT(HeaderRecordCount(header), rows);

        EXPECT_EQ(Select("select id, v from k;"), before);
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
        EXPECT_EQ(Status(), "Nothing to commit!!");
        EXPECT_EQ(Journals(), std::vector<std::string>{});
    }
}

// Whole records the table file holds and the count its header gives.
struct TableFileCounts {
    int64_t whole = -1;
    int64_t header = -1;
};

TableFileCounts CountsOf(const std::string &path)
{
    const std::string file = FileBytes(path);
    TableFileCounts counts;
    if (file.size() < 32)
        return counts;
    const auto *header = reinterpret_cast<const uint8_t *>(file.data());
    counts.whole = (static_cast<int64_t>(file.size()) - HeaderHeaderLength(header)) / HeaderRecordLength(header);
    counts.header = HeaderRecordCount(header);
    return counts;
}

// A transaction's INSERTs leave the table's header behind the records they
// appended (every reader counts the whole records the file holds). Another
// process counts, reads and appends past them, the owner's ROLLBACK takes
// exactly its own back, and its appends after another process's PACK go
// after the packed records.
TEST_F(SessionJournalTest, AnotherProcessWorksPastTheRecordsOfATransactionWhoseHeaderLags)
{
    auto child = Child();
    ASSERT_EQ(child->Step(Inserts(1, 3, "c")), "Record insertion successful.");
    const TableFileCounts lagging = CountsOf(Db("table/t"));
    ASSERT_EQ(lagging.whole, 3);
    ASSERT_LT(lagging.header, 3) << "the header was written: nothing lags";
    EXPECT_EQ(Select("select count(*) from t;"), (Rows{{"3.000000000000"}}));
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));

    ASSERT_EQ(InsertHere(4, 5, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_EQ(child->Step(Inserts(6, 6, "c")), "Record insertion successful.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(Select("select who from t where id = 6;"), (Rows{{"c"}}));
    EXPECT_EQ(Select("select who from t where id = 4;"), (Rows{{"p"}}));

    EXPECT_EQ(child->Step("rollback;"), "4 Records rolled back in 1 tables.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"4", "5"}));
    ASSERT_EQ(child->Step(Inserts(7, 8, "c") + "commit;"), "Changes in 1 tables have been committed.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"4", "5", "7", "8"}));

    ASSERT_NE(Exec("delete from t where id = 4;"), 0) << Status();
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    ASSERT_NE(Exec("pack table t;"), 0) << Status();
    ASSERT_EQ(CountsOf(Db("table/t")).whole, 3);
    ASSERT_EQ(child->Step(Inserts(9, 9, "c") + "commit;"), "Changes in 1 tables have been committed.");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"5", "7", "8", "9"}));
    EXPECT_EQ(Select("select count(*) from t;"), (Rows{{"4.000000000000"}}));
    for (const char *id : {"5", "7", "8", "9"})
        EXPECT_EQ(Select(std::string("select id from t where id = ") + id + ";"), (Rows{{id}})) << id;
    const TableFileCounts after = CountsOf(Db("table/t"));
    EXPECT_EQ(after.whole, 4);
    EXPECT_LE(after.header, 4);
}

// Two statement objects of one session write the session's one journal of
// a table, each through a description of its own, turn by turn: the lock
// one keeps between its statements does not hold the other off, and the
// session's COMMIT and ROLLBACK settle the rows of both.
TEST_F(SessionJournalTest, TwoStatementObjectsOfOneSessionTakeTurnsOnItsJournal)
{
    VELQUOR_OBJECT *second = Session();
    VELQUOR_OBJECT *objects[] = {obj_, second};
    auto insert = [&](int first, int last) {
        for (int id = first; id <= last; ++id) {
            VELQUOR_OBJECT *o = objects[id % 2];
            ASSERT_EQ(Exec(o, "insert into t values (" + std::to_string(id) + ", 'x');"), kTypeInsert)
                << id << ": " << Status(o);
        }
    };
    insert(1, 6);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    ASSERT_EQ(Exec(second, "commit;"), kTypeCommit) << Status(second);
    insert(7, 10);
    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    insert(11, 12);
    ASSERT_EQ(Exec(second, "commit;"), kTypeCommit) << Status(second);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "11", "12"}));
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// A session killed with its table's header behind the records its
// transaction appended: the next statement takes exactly those back, and the
// table takes new records after them.
TEST_F(SessionJournalTest, RecordsPastTheTableHeaderOfAKilledSessionAreTakenBack)
{
    ASSERT_EQ(InsertHere(1, 2, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    auto child = Child();
    ASSERT_EQ(child->Step(Inserts(3, 5, "c")), "Record insertion successful.");
    const TableFileCounts lagging = CountsOf(Db("table/t"));
    ASSERT_EQ(lagging.whole, 5);
    ASSERT_LT(lagging.header, 5) << "the header was written: nothing lags";
    child->Kill();

    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Select("select count(*) from t;"), (Rows{{"2.000000000000"}}));
    EXPECT_EQ(Journals(), std::vector<std::string>{});
    ASSERT_EQ(InsertHere(3, 3, "p"), "");
    ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Select("select who from t where id = 3;"), (Rows{{"p"}}));
    EXPECT_EQ(Select("select who from t where id = 4;"), Rows{});
}

// A session's end commits: EndSession says how many tables, and a host's
// deletion of its instance ends the sessions it had.
TEST_F(SessionJournalTest, TheEndOfASessionCommitsWhatItHasPending)
{
    ASSERT_EQ(InsertHere(1, 2, "p"), "");
    ASSERT_NE(Exec("update big2 set v = 'x';"), 1);  // a failed statement changes nothing
    EXPECT_EQ(EndSession(obj_), 1);
    EXPECT_EQ(Status(), "Changes in 1 tables have been committed.");
    EXPECT_EQ(EndSession(obj_), 0);
    EXPECT_EQ(Journals(), std::vector<std::string>{});

    UserSlot *second = CreateVelquorInstance();
    ASSERT_NE(second, nullptr);
    NoNetworkMode(second);
    ASSERT_EQ(StartVelquor(second, home_.path().c_str(), nullptr, nullptr), second) << second->status_text;
    VELQUOR_OBJECT *o = NewVelquorObject(second);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(Exec(o, "login quorvane,tolvibe;"), 32) << Status(o);
    ASSERT_EQ(Exec(o, "insert into t values (3, 's');"), kTypeInsert) << Status(o);
    DeleteInstance(second);

    ASSERT_EQ(Exec("rollback;"), kTypeRollback) << Status();
    EXPECT_EQ(Status(), "Nothing to rollback!!");
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Journals(), std::vector<std::string>{});
}

using SessionListTest = SessionFixture;

// A process that has only read a database has found no session list there.
// Another process then starts a session (the list's first row), inserts and
// is killed with its transaction open: the reader's next statement still
// finds that session gone and rolls its insert back first.
TEST_F(SessionListTest, AReaderThatFoundNoListSeesTheFirstSessionOfAnotherProcess)
{
    MakeTable("t", {{"id", 'N', 8, 0}, {"who", 'C', 4, 0}}, {"       1p   "});
    ASSERT_EQ(Select("select id from t;").size(), 1u) << Status();
    ASSERT_EQ(Select("select id from t;").size(), 1u) << Status();
    ASSERT_FALSE(std::filesystem::exists(Db("user/.sessions")));

    auto child = Child();
    ASSERT_EQ(child->Step("insert into t values (2, 'c');"), "Record insertion successful.");
    ASSERT_TRUE(std::filesystem::exists(Db("user/.sessions")));
    child->Kill();

    std::vector<std::string> ids;
    for (const auto &row : Select("select id from t;"))
        ids.push_back(row[0]);
    EXPECT_EQ(ids, std::vector<std::string>{"1"});
}

} // namespace
