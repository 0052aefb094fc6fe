// Sessions of one user inserting into one table at the same time, in threads
// and in processes: every statement succeeds, every row lands in a slot of its
// own, and auto-increment keys are never drawn twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "select_fixture.h"

namespace {

constexpr int kTypeInsert = 10;
constexpr int kTypeCommit = 21;
constexpr int kRowsEach = 40;

class DmlConcurrencyTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        ASSERT_NE(Exec("create table c (id int primary key auto_increment, who char(8), k number(5));"), 0)
            << Status();
        ASSERT_EQ(Exec("commit;"), kTypeCommit) << Status();
    }

    VELQUOR_OBJECT *Session()
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login quorvane,tolvibe;"), 32) << Status(o);
        return o;
    }

    // Inserts kRowsEach rows tagged who, then commits; the first failure's
    // status, or "".
    std::string InsertRows(VELQUOR_OBJECT *o, const std::string &who)
    {
        for (int i = 0; i < kRowsEach; ++i) {
            std::string text = "insert into c (who, k) values ('" + who + "', " + std::to_string(i) + ");";
            if (Exec(o, text) != kTypeInsert)
                return who + " row " + std::to_string(i) + ": " + Status(o);
        }
        if (Exec(o, "commit;") != kTypeCommit)
            return who + " commit: " + Status(o);
        return "";
    }

    // Every writer's rows are there once each and the keys are distinct.
    void ExpectAllRows(const std::vector<std::string> &writers)
    {
        Rows rows = Select("select id, who, k from c;");
        ASSERT_EQ(rows.size(), writers.size() * kRowsEach);
        std::set<std::string> ids;
        std::set<std::string> tagged;
        for (const auto &row : rows) {
            ids.insert(row[0]);
            tagged.insert(row[1] + "/" + row[2]);
        }
        EXPECT_EQ(ids.size(), rows.size()) << "an auto-increment key was drawn twice";
        for (const std::string &who : writers)
            for (int i = 0; i < kRowsEach; ++i)
                EXPECT_EQ(tagged.count(who + "/" + std::to_string(i)), 1u) << who << " row " << i;
    }
};

TEST_F(DmlConcurrencyTest, SameUserInsertsFromTwoThreads)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    std::string failed_a, failed_b;
    std::thread ta([&] { failed_a = InsertRows(a, "a"); });
    std::thread tb([&] { failed_b = InsertRows(b, "b"); });
    ta.join();
    tb.join();
    EXPECT_EQ(failed_a, "");
    EXPECT_EQ(failed_b, "");
    ExpectAllRows({"a", "b"});
}

TEST_F(DmlConcurrencyTest, SameUserInsertsFromTwoProcesses)
{
    VELQUOR_OBJECT *a = Session();
    VELQUOR_OBJECT *b = Session();
    std::vector<pid_t> children;
    for (auto [o, who] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string failed = InsertRows(o, who);
            if (!failed.empty())
                std::fprintf(stderr, "%s\n", failed.c_str());
            _exit(failed.empty() ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ExpectAllRows({"a", "b"});
}

}  // namespace
