// Two processes making one new name at once, SELECT ... INTO a table or
// CREATE INDEX on two tables: one of them makes it, from its own rows, and the
// other is refused. (Each removed a staging file it found as one left behind,
// so the second maker took the first one's file away and the first then gave
// the name to the second one's file, half written.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "select_fixture.h"

namespace {

constexpr int kRows = 40000;
constexpr int kTypeCreateIndex = 8;

class OneNameTwoMakersTest : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        // srca and srcb: tag 'a' or 'b', n 0 .. kRows - 1, k the tag and n.
        for (char tag : {'a', 'b'}) {
            std::vector<std::string> records;
            for (int i = 0; i < kRows; ++i) {
                char record[32];
                std::snprintf(record, sizeof record, "%c%7d%c%07d", tag, i, tag, i);
                records.push_back(record);
            }
            MakeTable(std::string("src") + tag, {{"TAG", 'c', 1, 0}, {"N", 'n', 7, 0}, {"K", 'c', 8, 0}}, records);
        }
    }

    // Runs texts[0] and texts[1] in two processes let go at once; the tags
    // of those whose statement returned its type.
    std::string RunTogether(const std::string (&texts)[2], int32_t type)
    {
        int go[2];
        EXPECT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (const std::string &text : texts) {
            VELQUOR_OBJECT *o = Session();
            pid_t child = fork();
            EXPECT_GE(child, 0);
            if (child == 0) {
                close(go[1]);
                char byte = 0;
                if (read(go[0], &byte, 1) != 1)
                    _exit(2);
                _exit(Exec(o, text) == type ? 0 : 1);
            }
            children.push_back(child);
        }
        close(go[0]);
        EXPECT_EQ(write(go[1], "gg", 2), 2);
        close(go[1]);
        std::string made;
        for (size_t k = 0; k < children.size(); ++k) {
            int status = 0;
            EXPECT_EQ(waitpid(children[k], &status, 0), children[k]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                made += kTags[k];
        }
        return made;
    }

    static constexpr const char *kTags = "ab";
};

TEST_F(OneNameTwoMakersTest, SelectIntoLeavesOneTableOfTheOneThatMadeIt)
{
    for (int turn = 0; turn < 3; ++turn) {
        const std::string target = "x" + std::to_string(turn);
        const std::string made = RunTogether(
            {"SELECT tag, n FROM srca INTO " + target + ";", "SELECT tag, n FROM srcb INTO " + target + ";"},
            kTypeSelect);
        ASSERT_EQ(made.size(), 1u) << target;
        EXPECT_EQ(Select("SELECT DISTINCT tag FROM " + target + ";"), (Rows{{made}})) << target;
        EXPECT_EQ(Select("SELECT n FROM " + target + ";").size(), static_cast<size_t>(kRows)) << target;
        Enter(obj_);
        EXPECT_FALSE(QRV_FileExists(("table/" + target + "..new").c_str())) << target;
    }
}

TEST_F(OneNameTwoMakersTest, CreateIndexLeavesOneIndexOfTheTableItWasMadeFor)
{
    for (int turn = 0; turn < 3; ++turn) {
        const std::string index = "i" + std::to_string(turn);
        const std::string made = RunTogether(
            {"create index " + index + " on srca (k);", "create index " + index + " on srcb (k);"}, kTypeCreateIndex);
        ASSERT_EQ(made.size(), 1u) << index;
        // Found through the index: its keys are the table's own.
        for (int n : {0, 17, kRows - 1}) {
            char key[16];
            std::snprintf(key, sizeof key, "%s%07d", made.c_str(), n);
            EXPECT_EQ(Select("SELECT n FROM src" + made + " WHERE k = '" + key + "';"), (Rows{{std::to_string(n)}}))
                << index << " " << key;
        }
        // Gone, so that the next turn's tables have no index on k.
        ASSERT_NE(Exec("drop index " + index + ";"), 0) << Status();
    }
}

}  // namespace
