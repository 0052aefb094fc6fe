// Shared by the tests that reach providers through the AI statements: a
// logged-in superuser session on a started home with the provider-host
// program configured, the deterministic embedding of a text as a vector
// literal, and what a statement may leave behind (host processes, open
// descriptors).
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "ai/provider_registry.h"
#include "exec/statement_types.h"

// The processes whose parent is this one: a host left running, or one ended
// but never waited for.
inline std::vector<int> ChildProcesses()
{
    std::vector<int> pids;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return pids;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        FILE *f = std::fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
        if (f == nullptr)
            continue;
        char line[1024] = "";
        line[std::fread(line, 1, sizeof line - 1, f)] = '\0';
        std::fclose(f);
        // pid (comm) state ppid ...: the command may hold blanks; its last
        // ')' ends it.
        const char *close = std::strrchr(line, ')');
        char state = 0;
        int ppid = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            pids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    return pids;
}

inline int OpenDescriptors()
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++count;
    closedir(d);
    return count;
}

// The deterministic embedding of text.
inline std::vector<float> DeterministicEmbedding(const char *text, uint32_t dimension)
{
    std::vector<float> v(dimension);
    const char *texts[1] = {text};
    AIP_EmbedRequest request = {0, texts, 1, dimension, v.data()};
    AIP_Status status;
    const AIP_ProviderAbi *det = aip_deterministic_provider();
    det->embed(det->context, &request, &status);
    return v;
}

// A vector literal that reads back to exactly these floats.
inline std::string VectorLiteral(const std::vector<float> &v)
{
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.9g", i == 0 ? "" : ", ", static_cast<double>(v[i]));
        out += number;
    }
    return out + "]";
}

class AiProviderSessionTest : public LoginTest {
protected:
    void SetUp() override
    {
        ClearSettings();
        setenv("ZORQ_AI_PROVIDER_HOST", CORVADB_PROVIDER_HOST, 1);
        LoginTest::SetUp();
        a_ = NewObject();
        ASSERT_EQ(Exec(a_, "login quorvane,tolvibe;"), STATEMENT_LOGIN) << Status(a_);
    }
    void TearDown() override
    {
        ClearSettings();
        LoginTest::TearDown();
    }
    static void ClearSettings()
    {
        for (const char *name : {"ZORQ_AI_PROVIDER_HOST", "ZORQ_AI_HOST_FAULT", "ZORQ_AI_DISABLE_PROVIDERS",
                                 "ZORQ_MCP_DISABLE_PROVIDERS", "ZVEC_LOCK_TIMEOUT_MS"})
            unsetenv(name);
    }
    // An AI statement that must succeed.
    void Ok(VELQUOR_OBJECT *o, const std::string &text)
    {
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
    }
    // A statement that must fail with the message.
    void Refused(VELQUOR_OBJECT *o, const std::string &text, const std::string &message)
    {
        EXPECT_EQ(Exec(o, text), 0) << text;
        EXPECT_EQ(Status(o), message) << text;
    }

    VELQUOR_OBJECT *a_ = nullptr;
};
