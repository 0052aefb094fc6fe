#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "core/platform/mutex.h"
#include "core/registry.h"
#include "exec/startup.h"
#include "instance_helpers.h"

namespace {

// The registry lives as long as the process: every test takes home keys of
// its own, also when the tests are repeated in one run.
std::string FreshHome(const char *base)
{
    static int counter = 0;
    return std::string(base) + "#" + std::to_string(++counter);
}

TEST(RegistryTest, TableEntriesAreFoundAgain)
{
    const std::string home1 = FreshHome("/reg/home");
    const std::string home2 = FreshHome("/reg/home");
    std::string upper = home1;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ResourceEntry *first = GetResourceEntry(home1.c_str(), "default", "ann", "emp", kResourceTable);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "emp");
    EXPECT_EQ(first->mode, 0);
    EXPECT_EQ(first->use_count, 0);
    EXPECT_EQ(first->linked, 1);
    // Same table, same entry; keys and names compare without regard to case.
    EXPECT_EQ(GetResourceEntry(home1.c_str(), "default", "bob", "emp", kResourceTable), first);
    EXPECT_EQ(GetResourceEntry(upper.c_str(), "DEFAULT", "ann", "EMP", kResourceTable + 1), first);
    // Another table, database or home: another entry.
    ResourceEntry *dept = GetResourceEntry(home1.c_str(), "default", "ann", "dept", kResourceTable);
    ResourceEntry *other_db = GetResourceEntry(home1.c_str(), "sales", "ann", "emp", kResourceTable);
    ResourceEntry *other_home = GetResourceEntry(home2.c_str(), "default", "ann", "emp", kResourceTable);
    EXPECT_NE(dept, first);
    EXPECT_NE(other_db, first);
    EXPECT_NE(other_home, first);
    EXPECT_NE(other_home, other_db);
    // Asked again (twice in a row too) after the others: still the same.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(GetResourceEntry(home1.c_str(), "default", "ann", "emp", kResourceTable), first);
        EXPECT_EQ(GetResourceEntry(home1.c_str(), "sales", "ann", "emp", kResourceTable), other_db);
        EXPECT_EQ(GetResourceEntry(home2.c_str(), "default", "ann", "emp", kResourceTable), other_home);
        EXPECT_EQ(GetResourceEntry(home2.c_str(), "default", "ann", "emp", kResourceTable), other_home);
    }
}

TEST(RegistryTest, TheLastEntryAskedServesOnlyItsOwnTexts)
{
    const std::string home = FreshHome("/reg/last");
    // The longest texts a key holds whole.
    const std::string longest_name(kNameSize - 1, 'n');
    const std::string longest_database(kNameSize - 1, 'd');
    // Each asked right after the one before it: a text that begins or ends
    // like the last one asked is its own.
    const std::vector<std::vector<std::string>> asked = {
        {home, "default", "emp"},
        {home, "default", "empx"},
        {home, "default", "em"},
        {home, "defaultx", "emp"},
        {home + "x", "default", "emp"},
        {home, "default", longest_name},
        {home, "default", longest_name.substr(1) + "m"},
        {home, longest_database, longest_name},
    };
    std::vector<ResourceEntry *> entries;
    for (const auto &texts : asked) {
        ResourceEntry *e = GetResourceEntry(texts[0].c_str(), texts[1].c_str(), "", texts[2].c_str(), kResourceTable);
        ASSERT_NE(e, nullptr) << texts[0] << " " << texts[1] << " " << texts[2];
        for (ResourceEntry *before : entries)
            EXPECT_NE(e, before) << texts[0] << " " << texts[1] << " " << texts[2];
        entries.push_back(e);
    }
    // Asked again in turn, and each twice in a row: the same entries.
    for (size_t i = 0; i < asked.size(); ++i) {
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(GetResourceEntry(asked[i][0].c_str(), asked[i][1].c_str(), "", asked[i][2].c_str(),
                                       kResourceTable),
                      entries[i])
                << i;
    }
}

TEST(RegistryTest, SystemTablesUseTheFixedEntries)
{
    const std::string key = FreshHome("/reg/fixed");
    const char *home = key.c_str();
    struct Case {
        const char *file;
        int kind;
    };
    const Case cases[] = {
        {"systable", kResourceSystable},  {"SYSTABLE", kResourceSystable + 1}, {"qvgaccss", kResourceQvgaccss},
        {"qvgaccss.bak", kResourceQvgaccss}, {"qvglock", kResourceQvglock},     {"qvgindex", kResourceQvgindex},
        {"QvgGrp", kResourceQvggrp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ResourceEntry *by_name = GetResourceEntry(home, "default", "", c.file, kResourceTable);
        ASSERT_NE(by_name, nullptr);
        EXPECT_EQ(by_name, GetResourceEntry(home, "default", "", nullptr, c.kind));
    }
    // Other catalogue tables and other .bak copies are ordinary named entries.
    ResourceEntry *relation = GetResourceEntry(home, "default", "", "relation", kResourceTable);
    ResourceEntry *lock_bak = GetResourceEntry(home, "default", "", "qvglock.bak", kResourceTable);
    ASSERT_NE(relation, nullptr);
    ASSERT_NE(lock_bak, nullptr);
    EXPECT_STREQ(relation->name, "relation");
    EXPECT_NE(lock_bak, GetResourceEntry(home, "default", "", nullptr, kResourceQvglock));
    // Home-level entries: one of each per home.
    ResourceEntry *home_first = GetResourceEntry(home, "", "", nullptr, kResourceHomeFirst);
    ResourceEntry *home_second = GetResourceEntry(home, "", "", nullptr, kResourceHomeSecond);
    ASSERT_NE(home_first, nullptr);
    ASSERT_NE(home_second, nullptr);
    EXPECT_NE(home_first, home_second);
    EXPECT_EQ(GetResourceEntry(home, "x", "", nullptr, kResourceHomeFirst + 1), home_first);
    EXPECT_EQ(GetResourceEntry(home, "x", "", nullptr, kResourceHomeSecond + 1), home_second);
}

TEST(RegistryTest, LookupKindsCreateNothing)
{
    const std::string key = FreshHome("/reg/lookup");
    const std::string unknown_key = FreshHome("/reg/unknown");
    const char *lookup = key.c_str();
    const char *unknown = unknown_key.c_str();
    EXPECT_EQ(GetResourceEntry(lookup, "default", "key", nullptr, kResourceFirstKeyed), nullptr);
    EXPECT_EQ(GetResourceEntry(lookup, "default", "key", nullptr, kResourceSecondKeyed + 1), nullptr);
    EXPECT_FALSE(ResourceRegistryHasHome(lookup));
    GetResourceEntry(lookup, "default", "", "t", kResourceTable);
    EXPECT_EQ(GetResourceEntry(lookup, "default", "key", nullptr, kResourceFirstKeyed + 1), nullptr);
    EXPECT_TRUE(ResourceRegistryHasDatabase(lookup, "default"));
    EXPECT_EQ(GetResourceEntry(lookup, "other", "key", nullptr, kResourceFirstKeyed), nullptr);
    EXPECT_FALSE(ResourceRegistryHasDatabase(lookup, "other"));
    // Unknown kinds give nothing and make nothing.
    for (int kind : {0, 9, 26, 32, 37})
        EXPECT_EQ(GetResourceEntry(unknown, "db", "", "t", kind), nullptr) << kind;
    EXPECT_FALSE(ResourceRegistryHasHome(unknown));
}

TEST(RegistryTest, LockHooksGrantAtOnce)
{
    const std::string key = FreshHome("/reg/hooks");
    const char *home = key.c_str();
    EXPECT_EQ(LockTableEntry(nullptr, nullptr, kResourceExclusive, 1), 1);
    EXPECT_EQ(UnlockTableEntry(nullptr, nullptr), 1);
    ResourceEntry *entry = GetResourceEntry(home, "default", "", "emp", kResourceTable);
    EXPECT_EQ(LockTableEntry(nullptr, entry, kResourceShared, 3), 1);
    EXPECT_EQ(entry->mode, 0);
    EXPECT_EQ(entry->use_count, 0);
    EXPECT_EQ(GetTableSecondEntry(home, "default", ""), nullptr);
    EXPECT_EQ(GetTableThirdEntry(home, "default", "emp"), nullptr);

    std::unique_ptr<UserSlot, InstanceDeleter> inst(CreateVelquorInstance());
    ASSERT_NE(inst, nullptr);
    int64_t handle = LockResource(inst.get(), "local", home, "default", "ann", "emp", 21, -1);
    EXPECT_EQ(handle, 1);
    // The handle holds nothing: giving it back changes nothing.
    EXPECT_EQ(UnlockResource(inst.get(), handle), 0);
    EXPECT_EQ(LockResource(inst.get(), "local", home, "default", "ann", "emp", 21, -1), 1);
}

TEST(RegistryTest, CountedRegistryLock)
{
    std::unique_ptr<UserSlot, InstanceDeleter> inst(CreateVelquorInstance());
    ASSERT_NE(inst, nullptr);
    ResourceEntry *got = nullptr;
    const std::string key = FreshHome("/reg/counted");
    const char *home = key.c_str();

    // A network client and a plain server cannot lock across processes.
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "t", kResourceTable, kResourceExclusive, &got), -1);
    inst->server_mode = 1;
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "t", kResourceTable, kResourceExclusive, &got), -1);
    EXPECT_FALSE(ResourceRegistryHasHome(home));

    // A server master locks; so does a local instance.
    inst->server_master_mode = 1;
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "t", kResourceTable, kResourceExclusive, &got), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->mode, kResourceExclusive);
    EXPECT_EQ(got->use_count, 1);
    inst->server_mode = 0;
    inst->server_master_mode = 0;
    inst->local_mode = 1;
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "t", kResourceTable, kResourceExclusive, &got), 0);
    EXPECT_EQ(got, nullptr);

    // Shared requests need an entry already in shared mode.
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "u", kResourceTable, kResourceShared, &got), -1);
    ResourceEntry *shared = GetResourceEntry(home, "db", "", "u", kResourceTable);
    shared->mode = kResourceShared;
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "u", kResourceTable, kResourceShared, &got), 1);
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "u", kResourceTable, kResourceShared, &got), 1);
    EXPECT_EQ(shared->use_count, 2);
    // Unknown lock types and lookups that find nothing are refused.
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "", "u", kResourceTable, 2, &got), -1);
    EXPECT_EQ(LockRegistryEntry(inst.get(), home, "db", "k", nullptr, kResourceFirstKeyed, kResourceExclusive, &got),
              -1);
    // The registry mutex was released every time: another thread takes it at once.
    int acquired = 0;
    std::thread([&acquired] {
        acquired = QRV_WaitTimed(g_registry_mutex, 0);
        if (acquired)
            QRV_ReleaseMutexQuiet(g_registry_mutex);
    }).join();
    EXPECT_EQ(acquired, 1);
}

} // namespace
