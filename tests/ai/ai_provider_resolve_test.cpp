// Providers named in the catalog resolved to callable providers: an "openai"
// provider served by the project's own provider-host program through the
// statements (SHOW AI PROVIDER's health, SEARCH AI TEXT), the kill switch,
// hosts that cannot be started or that fail, and no host process or
// descriptor left behind by any statement.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "ai/ai_providers.h"
#include "ai/provider_registry.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"

namespace {

// The processes whose parent is this one (a host left running, or one ended
// but never waited for).
std::vector<int> Children()
{
    std::vector<int> pids;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return pids;
    const std::string self = std::to_string(getpid());
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        FILE *f = std::fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
        if (f == nullptr)
            continue;
        char line[1024] = "";
        size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        // pid (comm) state ppid ...: the command may hold blanks, its ')' ends it.
        const char *close = std::strrchr(line, ')');
        char state = 0;
        int ppid = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 &&
            std::to_string(ppid) == self)
            pids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    return pids;
}

int OpenDescriptors()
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

// The deterministic embedding of a text as a vector literal that reads back
// to the same floats.
std::string EmbeddingLiteral(const char *text, uint32_t dimension)
{
    std::vector<float> v(dimension);
    const char *texts[1] = {text};
    AIP_EmbedRequest request = {0, texts, 1, dimension, v.data()};
    AIP_Status status;
    const AIP_ProviderAbi *det = aip_deterministic_provider();
    det->embed(det->context, &request, &status);
    std::string out = "[";
    for (uint32_t i = 0; i < dimension; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.9g", i == 0 ? "" : ", ", static_cast<double>(v[i]));
        out += number;
    }
    return out + "]";
}

const char *const kSettings[] = {"ZORQ_AI_PROVIDER_HOST", "ZORQ_AI_HOST_FAULT", "ZORQ_AI_DISABLE_PROVIDERS",
                                 "ZORQ_MCP_DISABLE_PROVIDERS"};

class AiProviderResolveTest : public LoginTest {
protected:
    void SetUp() override
    {
        for (const char *name : kSettings)
            unsetenv(name);
        setenv("ZORQ_AI_PROVIDER_HOST", CORVADB_PROVIDER_HOST, 1);
        LoginTest::SetUp();
        a_ = NewObject();
        ASSERT_EQ(Exec(a_, "login quorvane,tolvibe;"), STATEMENT_LOGIN) << Status(a_);
    }
    void TearDown() override
    {
        for (const char *name : kSettings)
            unsetenv(name);
        LoginTest::TearDown();
    }
    void Ok(VELQUOR_OBJECT *o, const std::string &text)
    {
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
    }
    void Refused(VELQUOR_OBJECT *o, const std::string &text, const std::string &message)
    {
        EXPECT_EQ(Exec(o, text), 0) << text;
        EXPECT_EQ(Status(o), message) << text;
    }
    // The VECTOR_ID column of the result, best first.
    std::vector<long> Ids(VELQUOR_OBJECT *o, const std::string &text)
    {
        std::vector<long> ids;
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
        QUERYRESULT *query = o->ResultQuery;
        if (query == nullptr || query->Result == nullptr)
            return ids;
        for (int64_t n = 1; n <= query->Result->RecordCount(); ++n) {
            char id[32] = "";
            CopyTrimmedField(ReadAnyRow(query->Result, n), "VECTOR_ID", id, sizeof id);
            ids.push_back(std::atol(id));
        }
        return ids;
    }
    // An "openai" provider and an AI table embedding through it, holding the
    // embedding of "abc" as vector 3 among two others.
    void RemoteTable()
    {
        Ok(a_, "CREATE AI PROVIDER remote TYPE 'OpenAI' ENDPOINT 'default' MODEL 'text-model' CREDENTIAL 'KEY_1' "
               "TIMEOUT 10");
        EXPECT_EQ(Status(a_), "AI provider 'remote' created (type=openai, model=text-model)");
        Ok(a_, "CREATE AI TABLE notes DIM 4 METRIC COSINE PROVIDER remote CHUNK TOKENS 8 OVERLAP 2");
        Ok(a_, "INSERT VECTOR INTO notes ID 1 VALUES [1, 0, 0, 0]");
        Ok(a_, "INSERT VECTOR INTO notes ID 2 VALUES [0, 1, 0, 0]");
        Ok(a_, "INSERT VECTOR INTO notes ID 3 VALUES " + EmbeddingLiteral("abc", 4));
    }

    VELQUOR_OBJECT *a_ = nullptr;
};

constexpr const char *kRemoteShown =
    "AI provider 'remote': type=openai model=text-model endpoint=default timeout_ms=10000 enabled=yes health=";

TEST_F(AiProviderResolveTest, OpenAiProviderIsServedByTheHostAndLeavesNothingRunning)
{
    RemoteTable();
    Ok(a_, "SHOW AI PROVIDER remote");
    EXPECT_EQ(Status(a_), std::string(kRemoteShown) + "available");
    EXPECT_TRUE(Children().empty());
    // The host embeds as the deterministic provider does: the text's own
    // embedding is its nearest vector.
    EXPECT_EQ(Ids(a_, "SEARCH AI notes TEXT 'abc' TOP 1"), std::vector<long>{3});
    EXPECT_TRUE(Children().empty());
    // The session keeps its last result open; nothing else stays.
    int descriptors = OpenDescriptors();
    Ok(a_, "SHOW AI PROVIDER remote");
    EXPECT_EQ(Ids(a_, "SEARCH AI notes TEXT 'abc' TOP 1"), std::vector<long>{3});
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The usage record of the host's answer reaches the trace.
    Ok(a_, "SHOW AI DEBUG ON");
    Ok(a_, "SEARCH AI notes TEXT 'abc' TOP 1");
    Ok(a_, "SHOW AI DEBUG OFF");
    EXPECT_NE(home_.read("db/default/table/AI_TRACE.LOG").find("input_tokens=1 request_id=host-"), std::string::npos);

    // Each resolution makes a provider of its own.
    const AIP_ProviderAbi *first = nullptr, *second = nullptr;
    bool created_first = false, created_second = false;
    AI_ProviderDef def{};
    AIP_Status status{};
    ASSERT_TRUE(ai_resolve_provider(a_, "REMOTE", &first, &created_first, &def, &status)) << status.message;
    ASSERT_TRUE(ai_resolve_provider(a_, "remote", &second, &created_second, &def, &status)) << status.message;
    EXPECT_TRUE(created_first && created_second);
    EXPECT_NE(first, second);
    EXPECT_EQ(Children().size(), 2u);
    AIP_HealthResult health{};
    EXPECT_EQ(second->health(second->context, &health, &status), 0) << status.message;
    ai_release_provider(first, created_first);
    ai_release_provider(second, created_second);
    EXPECT_TRUE(Children().empty());
}

TEST_F(AiProviderResolveTest, KillSwitchStopsEveryResolution)
{
    RemoteTable();
    Ok(a_, "CREATE AI PROVIDER det TYPE 'deterministic' ENDPOINT 'default' MODEL 'm'");
    struct Case {
        const char *ai;   // ZORQ_AI_DISABLE_PROVIDERS, NULL unset
        const char *mcp;  // ZORQ_MCP_DISABLE_PROVIDERS, NULL unset
        bool disabled;
    };
    const Case cases[] = {
        {"TRUE", nullptr, true},  {"on", nullptr, true},  {"", "Yes", true},     {nullptr, "1", true},
        {"0", "1", false},        {"enabled", nullptr, false}, {"true ", nullptr, false},
    };
    for (const Case &c : cases) {
        c.ai != nullptr ? setenv("ZORQ_AI_DISABLE_PROVIDERS", c.ai, 1) : unsetenv("ZORQ_AI_DISABLE_PROVIDERS");
        c.mcp != nullptr ? setenv("ZORQ_MCP_DISABLE_PROVIDERS", c.mcp, 1) : unsetenv("ZORQ_MCP_DISABLE_PROVIDERS");
        std::string label = std::string(c.ai != nullptr ? c.ai : "-") + "/" + (c.mcp != nullptr ? c.mcp : "-");
        Ok(a_, "SHOW AI PROVIDER remote");
        EXPECT_EQ(Status(a_), std::string(kRemoteShown) + (c.disabled ? "unavailable" : "available")) << label;
        Ok(a_, "SHOW AI PROVIDER det");
        EXPECT_EQ(Status(a_).find(c.disabled ? "health=unavailable" : "health=available") != std::string::npos, true)
            << label;
        if (c.disabled)
            Refused(a_, "SEARCH AI notes TEXT 'abc' TOP 1",
                    "SEARCH AI TEXT provider failed: AI provider calls are disabled by kill switch");
        else
            Ok(a_, "SEARCH AI notes TEXT 'abc' TOP 1");
        EXPECT_TRUE(Children().empty()) << label;
    }
}

TEST_F(AiProviderResolveTest, HostsThatCannotServeFailTheStatementCleanly)
{
    RemoteTable();
    struct Case {
        const char *host;   // ZORQ_AI_PROVIDER_HOST
        const char *fault;  // ZORQ_AI_HOST_FAULT, NULL none
        const char *health;
        const char *search;
    };
    const Case cases[] = {
        // A host path must be absolute: it is run as it stands, never looked up.
        {"zorq-ai-provider-host", nullptr, "unavailable",
         "SEARCH AI TEXT provider failed: provider host process could not be started"},
        {"/nonexistent/zorq-ai-provider-host", nullptr, "unavailable",
         "SEARCH AI TEXT provider failed: provider host process could not be started"},
        // The host's own error status is passed through as it came.
        {CORVADB_PROVIDER_HOST, "error", "unavailable", "SEARCH AI TEXT embedding failed: upstream unavailable"},
        {CORVADB_PROVIDER_HOST, "hello-version", "unavailable", "SEARCH AI TEXT provider failed: provider host HELLO mismatch"},
        // Health is answered well; only the embedding is wrong.
        {CORVADB_PROVIDER_HOST, "nan", "available",
         "SEARCH AI TEXT embedding failed: provider embedding response validation failed"},
    };
    int descriptors = OpenDescriptors();
    for (const Case &c : cases) {
        setenv("ZORQ_AI_PROVIDER_HOST", c.host, 1);
        c.fault != nullptr ? setenv("ZORQ_AI_HOST_FAULT", c.fault, 1) : unsetenv("ZORQ_AI_HOST_FAULT");
        Ok(a_, "SHOW AI PROVIDER remote");
        EXPECT_EQ(Status(a_), std::string(kRemoteShown) + c.health) << c.search;
        Refused(a_, "SEARCH AI notes TEXT 'abc' TOP 1", c.search);
        EXPECT_TRUE(Children().empty()) << c.search;
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(AiProviderResolveTest, ShowingAProviderNeedsTheRightToManageProviders)
{
    Ok(a_, "CREATE AI PROVIDER remote TYPE 'openai' ENDPOINT 'default' MODEL 'm' CREDENTIAL 'K'");
    AddUser("clerk", "secret1", "O");
    VELQUOR_OBJECT *clerk = NewObject();
    ASSERT_EQ(Exec(clerk, "login clerk,secret1;"), STATEMENT_LOGIN) << Status(clerk);
    Ok(clerk, "SHOW AI PROVIDER remote");
    ASSERT_NE(Exec(a_, "revoke create table from clerk;"), 0) << Status(a_);
    Refused(clerk, "SHOW AI PROVIDER remote", "SHOW AI PROVIDER permission denied");
    Refused(clerk, "CREATE AI PROVIDER other TYPE 'deterministic' ENDPOINT 'default' MODEL 'm'",
            "CREATE AI PROVIDER permission denied");
    EXPECT_TRUE(Children().empty());
}

}  // namespace
