// Shared by the vector store tests: a temporary collection directory, the
// store's files read back as bytes, vectors made from a record id, and
// children that run store work and end (or crash) on their own.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ai/vector_collection.h"
#include "ai/vector_page_file.h"
#include "ai/vector_record.h"
#include "temp_home.h"

class VectorStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zvec_init(home.path().c_str()), 0);
        unsetenv("ZVEC_WAL_CRASH_STAGE");
        unsetenv("ZVEC_CATALOG_CRASH_STAGE");
        unsetenv("ZVEC_LOCK_TIMEOUT_MS");
    }
    void TearDown() override
    {
        unsetenv("ZVEC_LOCK_TIMEOUT_MS");
        zvec_reset();
    }

    std::string Path(const std::string &name) const { return home.sub(name + ".zvec"); }
    std::string Bytes(const std::string &rel) const { return home.exists(rel) ? home.read(rel) : std::string(); }

    // A vector that follows from the id alone, so a reader can tell whether
    // the stored one is whole.
    static std::vector<float> VectorFor(uint64_t id, uint32_t dimension)
    {
        std::vector<float> v(dimension);
        for (uint32_t i = 0; i < dimension; ++i)
            v[i] = static_cast<float>(id) * 0.5f + static_cast<float>(i) / 7.0f;
        return v;
    }

    static int32_t InsertId(ZVEC_Collection *c, uint64_t id, uint32_t dimension, const std::string &meta = "")
    {
        std::vector<float> v = VectorFor(id, dimension);
        ZVEC_Record r = {};
        r.id = id;
        r.dimension = dimension;
        r.values = v.data();
        r.metadata_length = static_cast<uint32_t>(meta.size());
        r.metadata = reinterpret_cast<uint8_t *>(const_cast<char *>(meta.data()));
        return zvec_insert(c, &r);
    }

    // True when the record holds exactly VectorFor(id).
    static bool HoldsWhole(ZVEC_Collection *c, uint64_t id, uint32_t dimension)
    {
        ZVEC_Record r = {};
        if (zvec_get(c, id, &r) != 0)
            return false;
        std::vector<float> want = VectorFor(id, dimension);
        bool same = r.dimension == dimension && std::memcmp(r.values, want.data(), 4 * dimension) == 0;
        zvec_record_free(&r);
        return same;
    }

    static uint64_t Count(ZVEC_Collection *c)
    {
        ZVEC_CollectionDef def;
        zvec_collection_get_definition(c, &def);
        return def.record_count;
    }

    // Runs body in a child process, which ends with body's result (or wherever
    // a crash point ends it). The child's exit code, or -1.
    int RunChild(const std::function<int()> &body)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(body());
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    TempHome home;
};
