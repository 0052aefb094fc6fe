// The AI provider catalog: an append-only file replayed from its start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ai/provider_catalog.h"
#include "ai/vector_page_file.h"
#include "core/byte_order.h"
#include "temp_home.h"

namespace {

// The defaults form a valid definition, so each test changes only what it is about. Copying at
// most size minus one bytes into a zeroed struct keeps every text terminated, even if a name is
// too long.
AI_ProviderDef Def(const char *name, const char *type = "deterministic", const char *alias = "", uint32_t timeout = 5000)
{
    AI_ProviderDef d = {};
    std::strncpy(d.name, name, sizeof d.name - 1);
    std::strncpy(d.type, type, sizeof d.type - 1);
    std::strncpy(d.endpoint_profile, "local", sizeof d.endpoint_profile - 1);
    std::strncpy(d.model, "m1", sizeof d.model - 1);
    std::strncpy(d.credential_alias, alias, sizeof d.credential_alias - 1);
    d.timeout_ms = timeout;
    d.enabled = 1;
    return d;
}

class ProviderCatalogTest : public ::testing::Test {
protected:
    // Returns the names in catalog order, not sorted. Every call lists from the directory again,
    // so the result includes records appended by other processes.
    std::vector<std::string> Names()
    {
        AI_ProviderDef all[AI_PROVIDER_CATALOG_MAX];
        uint32_t count = 0;
        EXPECT_EQ(ai_provider_catalog_list(dir(), all, AI_PROVIDER_CATALOG_MAX, &count), 0) << zvec_last_error();
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i)
            names.push_back(all[i].name);
        return names;
    }
    const char *dir() { return home.path().c_str(); }
    TempHome home;
};

TEST_F(ProviderCatalogTest, CreateDropAndReplayOrder)
{
    AI_ProviderDef a = Def("A");
    ASSERT_EQ(ai_provider_catalog_create(dir(), &a), 0);
    std::string file = home.read("AI_PROVIDERS.V1");
    ASSERT_EQ(file.size(), AI_PROVIDER_RECORD_SIZE);
    EXPECT_EQ(file.substr(0, 4), "AIPC");
    // The sequence number is stored at offset 16, and the first record in a new file gets 1.
    EXPECT_EQ(LoadLE64(reinterpret_cast<const uint8_t *>(file.data()) + 16), 1u);
    AI_ProviderDef b = Def("B", "openai", "KEY_1"), c = Def("C");
    ASSERT_EQ(ai_provider_catalog_create(dir(), &b), 0);
    ASSERT_EQ(ai_provider_catalog_create(dir(), &c), 0);
    // Names are compared without regard to case: "a" collides with "A" here, and the drop and get
    // below find their entries the same way.
    AI_ProviderDef upper = Def("a");
    EXPECT_EQ(ai_provider_catalog_create(dir(), &upper), ZVEC_ERR_EXISTS);
    EXPECT_STREQ(zvec_last_error(), "AI provider already exists");
    ASSERT_EQ(ai_provider_catalog_drop(dir(), "a"), 0);
    ASSERT_EQ(ai_provider_catalog_create(dir(), &a), 0);
    // Dropping A moves the last entry into its place, turning A, B, C into C, B; the new A then
    // goes to the end. Anyone relying on creation order would be surprised by this.
    EXPECT_EQ(Names(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(ai_provider_catalog_drop(dir(), "Z"), ZVEC_ERR_NOT_FOUND);
    EXPECT_STREQ(zvec_last_error(), "AI provider does not exist");
    AI_ProviderDef got;
    ASSERT_EQ(ai_provider_catalog_get(dir(), "b", &got), 0);
    EXPECT_STREQ(got.type, "openai");
    EXPECT_STREQ(got.credential_alias, "KEY_1");
    EXPECT_EQ(got.timeout_ms, 5000u);
    // Three creates, the drop and the second create of A make five records. A drop is appended
    // like a create, while the refused calls add nothing.
    EXPECT_EQ(home.read("AI_PROVIDERS.V1").size(), 5 * AI_PROVIDER_RECORD_SIZE);
    AI_ProviderDef small[2];
    // Starts at 9 to show that a refused list call resets the count to 0, so a caller doesn't walk
    // entries that were never filled in.
    uint32_t count = 9;
    EXPECT_EQ(ai_provider_catalog_list(dir(), small, 2, &count), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "AI provider catalog output capacity is too small");
    EXPECT_EQ(count, 0u);
}

TEST_F(ProviderCatalogTest, RefusesBadDefinitionsAndAThirtyThird)
{
    struct Case {
        AI_ProviderDef def;
        const char *why;
    } cases[] = {
        {Def("o", "openai"), "openai without an alias"},
        {Def("d", "deterministic", "KEY"), "deterministic with an alias"},
        {Def("l", "openai", "key"), "alias with a lower-case letter"},
        {Def("t", "deterministic", "", 999), "timeout of 999 ms"},
        {Def("bad-name"), "name with a dash"},
        {Def("x", "Deterministic"), "type compared exactly"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ai_provider_catalog_create(dir(), &c.def), ZVEC_ERR_ARGUMENT);
        EXPECT_STREQ(zvec_last_error(), "AI provider definition is invalid");
    }
    for (int i = 0; i < AI_PROVIDER_CATALOG_MAX; ++i) {
        AI_ProviderDef d = Def((std::string("p").append(std::to_string(i))).c_str());
        ASSERT_EQ(ai_provider_catalog_create(dir(), &d), 0);
    }
    // The definition itself is valid and the catalog is full. The message is the same as for a
    // damaged file, so only the return code tells the two apart.
    AI_ProviderDef extra = Def("extra");
    EXPECT_EQ(ai_provider_catalog_create(dir(), &extra), ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "AI provider catalog write or replay failed");
}

TEST_F(ProviderCatalogTest, DamagedFilesFailEveryReplay)
{
    AI_ProviderDef a = Def("A"), b = Def("B");
    ASSERT_EQ(ai_provider_catalog_create(dir(), &a), 0);
    ASSERT_EQ(ai_provider_catalog_create(dir(), &b), 0);
    std::string good = home.read("AI_PROVIDERS.V1");
    // The records are 512 bytes long. Repeating the first gives sequence 1 twice and swapping them
    // gives 2 before 1; each record is intact by itself, so replay has to check that the numbers
    // rise.
    std::string same_sequence = good.substr(0, 512) + good.substr(0, 512);
    std::string reversed = good.substr(512) + good.substr(0, 512);
    std::string flipped = good;
    // Byte 700 is byte 188 of the second record, so one bad record makes the whole catalog
    // unreadable, even though the first is still good.
    flipped[700] ^= 1;
    for (const std::string &bytes : {good + "x", same_sequence, reversed, flipped}) {
        home.write("AI_PROVIDERS.V1", bytes);
        AI_ProviderDef all[AI_PROVIDER_CATALOG_MAX];
        uint32_t count = 0;
        EXPECT_EQ(ai_provider_catalog_list(dir(), all, AI_PROVIDER_CATALOG_MAX, &count), ZVEC_ERR_CORRUPT);
        EXPECT_STREQ(zvec_last_error(), "AI provider catalog is corrupt or unavailable");
        AI_ProviderDef c = Def("C");
        EXPECT_EQ(ai_provider_catalog_create(dir(), &c), ZVEC_ERR_CORRUPT);
        EXPECT_STREQ(zvec_last_error(), "AI provider catalog write or replay failed");
        // A create on a damaged file must not change it. Unlike the job journal, the catalog does
        // not cut off a bad tail, not even the single extra byte of the first case.
        EXPECT_EQ(home.read("AI_PROVIDERS.V1"), bytes);
    }
}

// Appenders in several processes at once: each append sees every earlier
// one, so every record gets its own sequence number and the file replays.
TEST_F(ProviderCatalogTest, ConcurrentAppendersKeepTheFileWhole)
{
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < 8; ++i) {
                // Process and loop number make 24 different names, w0_0 to w2_7, so no create can
                // fail as a duplicate and the total stays below the catalog's limit.
                AI_ProviderDef d = Def((std::string("w").append(std::to_string(p)) + std::string("_").append(std::to_string(i))).c_str());
                failures += ai_provider_catalog_create(dir(), &d) != 0;
            }
            // Leaves without running destructors or exit handlers, which belong to the parent's
            // copy of the test. The status carries the number of failed creates, at most 8.
            _exit(failures);
        }
        children.push_back(pid);
    }
    // All children must have finished before the file is read, otherwise the counts below could
    // miss records still being appended.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Names().size(), 24u);
    EXPECT_EQ(home.read("AI_PROVIDERS.V1").size(), 24 * AI_PROVIDER_RECORD_SIZE);
}

} // namespace
