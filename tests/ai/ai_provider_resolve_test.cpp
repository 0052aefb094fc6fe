// Providers named in the catalog resolved to callable providers: an "openai"
// provider served by the project's own provider-host program through the
// statements (SHOW AI PROVIDER's health, SEARCH AI TEXT), the kill switch,
// hosts that cannot be started or that fail, and no host process or
// descriptor left behind by any statement.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ai/ai_providers.h"
#include "ai/ai_statements.h"
#include "exec/query_result.h"
#include "provider_fixture.h"

namespace {

class AiProviderResolveTest : public AiProviderSessionTest {
protected:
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
        Ok(a_, "INSERT VECTOR INTO notes ID 3 VALUES " + VectorLiteral(DeterministicEmbedding("abc", 4)));
    }
};

constexpr const char *kRemoteShown =
    "AI provider 'remote': type=openai model=text-model endpoint=default timeout_ms=10000 enabled=yes health=";

TEST_F(AiProviderResolveTest, OpenAiProviderIsServedByTheHostAndLeavesNothingRunning)
{
    RemoteTable();
    Ok(a_, "SHOW AI PROVIDER remote");
    EXPECT_EQ(Status(a_), std::string(kRemoteShown) + "available");
    EXPECT_TRUE(ChildProcesses().empty());
    // The host embeds as the deterministic provider does: the text's own
    // embedding is its nearest vector.
    EXPECT_EQ(Ids(a_, "SEARCH AI notes TEXT 'abc' TOP 1"), std::vector<long>{3});
    EXPECT_TRUE(ChildProcesses().empty());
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
    EXPECT_EQ(ChildProcesses().size(), 2u);
    AIP_HealthResult health{};
    EXPECT_EQ(second->health(second->context, &health, &status), 0) << status.message;
    ai_release_provider(first, created_first);
    ai_release_provider(second, created_second);
    EXPECT_TRUE(ChildProcesses().empty());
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
        EXPECT_TRUE(ChildProcesses().empty()) << label;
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
        EXPECT_TRUE(ChildProcesses().empty()) << c.search;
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
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST(AiProviderHostConfig, TimeoutsPipeNamesAndHostPath)
{
    AI_ProviderDef def{};
    CopyText(def.name, sizeof def.name, "remote");
    CopyText(def.type, sizeof def.type, "openai");
    CopyText(def.model, sizeof def.model, "m");
    CopyText(def.credential_alias, sizeof def.credential_alias, "KEY_1");
    setenv("ZORQ_AI_PROVIDER_HOST", "/opt/host", 1);
    struct Case {
        uint32_t timeout_ms, connect_ms;
    };
    const Case cases[] = {{1000, 1000}, {5000, 5000}, {10000, 5000}, {300000, 5000}};
    unsigned long last = 0;
    for (const Case &c : cases) {
        def.timeout_ms = c.timeout_ms;
        AIP_HostConfig config{};
        AIP_Status status{};
        ASSERT_TRUE(ai_provider_host_config(&def, &config, &status)) << status.message;
        EXPECT_EQ(config.connect_timeout_ms, c.connect_ms);
        EXPECT_EQ(config.request_timeout_ms, c.timeout_ms);
        EXPECT_EQ(config.start_host, 1);
        EXPECT_STREQ(config.host_path, "/opt/host");
        EXPECT_STREQ(config.provider_type, "openai");
        EXPECT_STREQ(config.credential_alias, "KEY_1");
        // Each configuration gets the next number of the process's counter.
        unsigned long pid = 0, thread = 0, counter = 0;
        ASSERT_EQ(std::sscanf(config.pipe_name, "zorq-ai-sql-%lu-%lu-%lu", &pid, &thread, &counter), 3)
            << config.pipe_name;
        EXPECT_EQ(pid, static_cast<unsigned long>(getpid()));
        EXPECT_EQ(thread, static_cast<unsigned long>(ai_thread_id()));
        if (last != 0) {
            EXPECT_EQ(counter, last + 1);
        }
        last = counter;
    }
    // Unset, empty, or too long for its room: the program beside this one.
    char self[4096] = "";
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string beside = std::string(self).substr(0, std::string(self).rfind('/')) + "/zorq-ai-provider-host";
    const char *const settings[] = {nullptr, "", "/a-path-far-too-long-for-the-room"};
    for (const char *setting : settings) {
        std::string value = setting != nullptr ? setting : "";
        if (value.size() > 1)
            value += std::string(300, 'x');
        setting != nullptr ? setenv("ZORQ_AI_PROVIDER_HOST", value.c_str(), 1) : unsetenv("ZORQ_AI_PROVIDER_HOST");
        AIP_HostConfig config{};
        AIP_Status status{};
        ASSERT_TRUE(ai_provider_host_config(&def, &config, &status)) << status.message;
        EXPECT_EQ(config.host_path, beside);
    }
    unsetenv("ZORQ_AI_PROVIDER_HOST");
}

}  // namespace
