// The provider-host client against the project's own host program: a full
// round trip, every misbehaviour the host can be told to show (each must give
// its code and leave the client broken or usable as it should), and the
// lifecycle: no descriptor or process outlives a provider, and a host whose
// parent ends goes too.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "ai/provider_host_client.h"
#include "core/platform/local_pipe.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "provider_fixture.h"

namespace {

// These tests start the real host program and talk to it through the client, using the same
// provider table as an in-process provider. Config makes a fresh setup with its own pipe, create
// starts or finds the host and exchanges a HELLO, calls go through the table, and destroy ends the
// exchange and the host. Faults are chosen through an environment variable that must be set before
// the provider is created. Many tests count open descriptors or note the host's pid beforehand,
// because both must be back to nothing after destroy.
std::string PipeName()
{
    // The pid keeps test processes running side by side apart, the counter keeps the pipes within
    // one process apart.
    static int counter = 0;
    return "corvadb-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Signal 0 delivers nothing and only asks whether the pid exists. A child that ended but was not
// waited for still exists, so true also means it was collected. Pids of 0 and below are ruled out
// because kill takes them as process groups.
bool Gone(int pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The fault variable is cleared on both sides of a test, so that a fault left by one test, even a
// failed one, does not reach the host of the next.
class ProviderHostTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ZORQ_AI_HOST_FAULT"); }
    void TearDown() override { unsetenv("ZORQ_AI_HOST_FAULT"); }

    // Each call takes a new pipe name, so two configurations never meet on one host. Fields not
    // set here stay zero.
    AIP_HostConfig Config(uint32_t request_ms = 5000)
    {
        AIP_HostConfig c = {};
        CopyText(c.pipe_name, sizeof c.pipe_name, PipeName().c_str());
        CopyText(c.host_path, sizeof c.host_path, CORVADB_PROVIDER_HOST);
        c.connect_timeout_ms = 5000;
        c.request_timeout_ms = request_ms;
        c.start_host = 1;
        CopyText(c.provider_name, sizeof c.provider_name, "remote");
        CopyText(c.provider_type, sizeof c.provider_type, "openai");
        CopyText(c.model, sizeof c.model, "text-model");
        CopyText(c.credential_alias, sizeof c.credential_alias, "key-alias");
        return c;
    }

    // Sends a batch of one text; out must hold dimension floats.
    static int Embed(const AIP_ProviderAbi *p, const char *text, uint32_t dimension, float *out, AIP_Status *st)
    {
        const char *texts[1] = {text};
        AIP_EmbedRequest r = {0, texts, 1, dimension, out};
        return p->embed(p->context, &r, st);
    }
};

TEST_F(ProviderHostTest, RoundTripMatchesTheDeterministicProvider)
{
    // Counted before the provider exists, so that the number after destroy can be compared with
    // it.
    int before = OpenDescriptors();
    AIP_HostConfig config = Config();
    const AIP_ProviderAbi *p = nullptr;
    AIP_Status st;
    ASSERT_EQ(aip_host_provider_create(&config, &p, &st), 0) << st.message;
    EXPECT_STREQ(p->name, "remote");
    // The pid has to be noted now, since the client cannot be asked once the provider is
    // destroyed.
    int pid = aip_host_client_pid(aip_host_provider_client(p));
    ASSERT_GT(pid, 0);

    AIP_HealthResult health;
    ASSERT_EQ(p->health(p->context, &health, &st), 0) << st.message;
    EXPECT_EQ(health.healthy, 1u);
    EXPECT_EQ(health.max_batch, 256u);
    EXPECT_EQ(health.max_dimension, 4096u);
    // The table carries the configured name, remote, while health reports the name of the provider
    // that answers inside the host.
    EXPECT_STREQ(health.provider_name, "deterministic");

    const char *texts[3] = {"abc", "", "a longer text"};
    // Rows lie one after another: text i starts at i * 16.
    float remote[3 * 16], local[3 * 16];
    AIP_EmbedRequest r = {0, texts, 3, 16, remote};
    ASSERT_EQ(p->embed(p->context, &r, &st), 0) << st.message;
    const AIP_ProviderAbi *det = aip_deterministic_provider();
    AIP_EmbedRequest lr = {0, texts, 3, 16, local};
    ASSERT_EQ(det->embed(det->context, &lr, &st), 0);
    // The comparison is bit for bit, so the floats must cross the pipe without any rounding.
    EXPECT_EQ(std::memcmp(remote, local, sizeof remote), 0);
    EXPECT_FLOAT_EQ(remote[0], -0.6646067f);
    AIP_HostUsage usage;
    ASSERT_EQ(aip_host_provider_usage(p, &usage), 0);
    // The counts fit one token for every four bytes, rounded up: 3 bytes give 1, none give 0, and
    // 13 give 4. The 31-byte answer below gives 8 in the same way.
    EXPECT_EQ(usage.input_tokens, 1u + 0u + 4u);
    EXPECT_EQ(std::string(usage.provider_request_id).rfind("host-", 0), 0u);

    char answer[64];
    AIP_GenerateRequest g = {0, "be brief", "abc", 100};
    AIP_GenerateResult result = {answer, sizeof answer, 0, 0, 0};
    ASSERT_EQ(p->generate(p->context, &g, &result, &st), 0) << st.message;
    EXPECT_STREQ(answer, "deterministic-response-1a47e90b");
    EXPECT_EQ(result.answer_length, 31u);
    // Only the question is counted: "abc" gives 1, and the 8 bytes of "be brief" add nothing.
    EXPECT_EQ(result.input_tokens, 1u);
    ASSERT_EQ(aip_host_provider_usage(p, &usage), 0);
    EXPECT_EQ(usage.output_tokens, 8u);

    // The answer must leave room for its terminator: as long as the buffer
    // is refused.
    char tight[31];
    AIP_GenerateResult small = {tight, sizeof tight, 0, 0, 0};
    EXPECT_EQ(p->generate(p->context, &g, &small, &st), -9);
    EXPECT_STREQ(st.message, "provider generation response validation failed");

    // The host keeps the cancelled id like the deterministic provider does.
    EXPECT_EQ(p->cancel(p->context, 77, &st), 0);
    // The refused answer above arrived as a complete exchange, so the client stays usable.
    EXPECT_FALSE(aip_host_client_broken(aip_host_provider_client(p)));

    p->destroy(p->context);
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(OpenDescriptors(), before);
    AIP_HostUsage ignored;
    // Usage exists only for host providers. Null and a provider of another kind are refused, not
    // read as if they were one.
    EXPECT_EQ(aip_host_provider_usage(nullptr, &ignored), -6);
    EXPECT_EQ(aip_host_provider_usage(det, &ignored), -6);
}

// Threads sharing one host provider take turns: every answer belongs to the
// request its thread sent.
TEST_F(ProviderHostTest, SharedProviderSerialisesExchanges)
{
    AIP_HostConfig config = Config();
    const AIP_ProviderAbi *p = nullptr;
    AIP_Status st;
    ASSERT_EQ(aip_host_provider_create(&config, &p, &st), 0) << st.message;
    const AIP_ProviderAbi *det = aip_deterministic_provider();
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::string text = "thread " + std::to_string(t) + " text " + std::to_string(i);
                float remote[32], local[32];
                AIP_Status s1, s2;
                const char *texts[1] = {text.c_str()};
                AIP_EmbedRequest r = {0, texts, 1, 32, remote};
                AIP_EmbedRequest l = {0, texts, 1, 32, local};
                // The buffers are compared only when both calls succeeded, as a failed one may
                // leave its floats unset.
                if (p->embed(p->context, &r, &s1) != 0 || det->embed(det->context, &l, &s2) != 0 ||
                    std::memcmp(remote, local, sizeof remote) != 0)
                    ++wrong[t];
            }
        });
    }
    // All threads must be done before their counters are read and before the provider is destroyed
    // under them.
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_FALSE(aip_host_client_broken(aip_host_provider_client(p)));
    p->destroy(p->context);
}

// A failed handshake must clean up by itself, since no provider is handed out that could be
// destroyed. With WNOHANG, waitpid gives 0 for a child still running and -1 when there is no child
// at all, so the check covers hosts left by earlier tests too.
TEST_F(ProviderHostTest, HelloMismatchRefusesAndEndsTheHost)
{
    int before = OpenDescriptors();
    for (const char *fault : {"hello-version", "hello-twice"}) {
        setenv("ZORQ_AI_HOST_FAULT", fault, 1);
        AIP_HostConfig config = Config();
        const AIP_ProviderAbi *p = nullptr;
        AIP_Status st;
        EXPECT_EQ(aip_host_provider_create(&config, &p, &st), -9) << fault;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(st.code, AIP_PROTOCOL);
        EXPECT_STREQ(st.message, "provider host HELLO mismatch") << fault;
        // The host was ours and has been collected: no child is left.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << fault;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ProviderHostTest, MisbehavingHostGivesItsCodeAndState)
{
    enum Call { kHealth, kEmbed, kGenerate };
    // The result is what the call returns, the code is what it leaves in the status, and broken is
    // the client's state afterwards.
    struct Case {
        const char *fault;
        Call call;
        int result;
        int32_t code;
        const char *message;
        bool broken;
    };
    // Three groups. Wrong framing, a failed read or a contradictory status give -1 and break the
    // client. A well-framed answer with bad vectors gives -9 and leaves it usable. An error
    // properly reported by the host also gives -1 but breaks nothing, so the return value alone
    // does not tell whether the client can go on.
    const Case cases[] = {
        {"wrong-id", kEmbed, -1, AIP_PROTOCOL, "provider host response validation failed", true},
        {"wrong-type", kHealth, -1, AIP_PROTOCOL, "provider host response validation failed", true},
        {"missing-flags", kGenerate, -1, AIP_PROTOCOL, "provider host response validation failed", true},
        {"oversize", kHealth, -1, AIP_PROTOCOL, "provider host response validation failed", true},
        {"close-mid-header", kEmbed, -1, AIP_PROTOCOL, "provider host I/O failed", true},
        {"stall", kEmbed, -1, AIP_TIMED_OUT, "provider host I/O failed", true},
        {"bad-status", kHealth, -1, AIP_PROTOCOL, "provider host status payload is malformed", true},
        {"flag-mismatch", kGenerate, -1, AIP_PROTOCOL, "provider host error flag/status mismatch", true},
        {"nan", kEmbed, -9, AIP_PROTOCOL, "provider embedding response validation failed", false},
        {"short-vector", kEmbed, -9, AIP_PROTOCOL, "provider embedding response validation failed", false},
        {"missing-vector", kEmbed, -9, AIP_PROTOCOL, "provider embedding response validation failed", false},
        {"error", kGenerate, -1, AIP_UNAVAILABLE, "upstream unavailable", false},
    };
    int before = OpenDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        setenv("ZORQ_AI_HOST_FAULT", c.fault, 1);
        // The stalled host is waited for until the request times out, so that row gets 300 ms and
        // not 5 seconds.
        AIP_HostConfig config = Config(std::strcmp(c.fault, "stall") == 0 ? 300 : 5000);
        const AIP_ProviderAbi *p = nullptr;
        AIP_Status st;
        ASSERT_EQ(aip_host_provider_create(&config, &p, &st), 0) << st.message;
        AIP_HostClient *client = aip_host_provider_client(p);
        int pid = aip_host_client_pid(client);

        float out[2 * 8];
        char answer[64];
        AIP_HealthResult health;
        const char *texts[2] = {"one", "two"};
        AIP_EmbedRequest er = {0, texts, 2, 8, out};
        AIP_GenerateRequest gr = {0, nullptr, "question", 100};
        AIP_GenerateResult result = {answer, sizeof answer, 0, 0, 0};
        int rc = c.call == kHealth  ? p->health(p->context, &health, &st)
                 : c.call == kEmbed ? p->embed(p->context, &er, &st)
                                    : p->generate(p->context, &gr, &result, &st);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(st.code, c.code);
        EXPECT_STREQ(st.message, c.message);
        EXPECT_EQ(aip_host_client_broken(client), c.broken);
        if (std::strcmp(c.fault, "error") == 0) {
            EXPECT_EQ(st.retryable, 1);
        }

        // A broken client refuses every later exchange; a usable one answers.
        rc = p->health(p->context, &health, &st);
        // The row named error is left out of the second check: its health result is not tested.
        if (c.broken) {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(st.message, "provider host client is not usable");
        } else if (std::strcmp(c.fault, "error") != 0) {
            EXPECT_EQ(rc, 0) << st.message;
        }
        // Destroy has to end the host of a broken client too.
        p->destroy(p->context);
        EXPECT_TRUE(Gone(pid));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// Bad configuration gives -6, and a host that cannot be started or reached gives -8. The provider
// pointer must still be null at the end.
TEST_F(ProviderHostTest, ConfigurationAndStartFailures)
{
    AIP_Status st;
    const AIP_ProviderAbi *p = nullptr;
    AIP_HostConfig bad_pipe = Config();
    // A name with a path in it could place the pipe elsewhere, so it is refused with the
    // configuration.
    CopyText(bad_pipe.pipe_name, sizeof bad_pipe.pipe_name, "../escape");
    EXPECT_EQ(aip_host_provider_create(&bad_pipe, &p, &st), -6);
    EXPECT_STREQ(st.message, "invalid provider host configuration");
    AIP_HostConfig zero = Config();
    zero.request_timeout_ms = 0;
    EXPECT_EQ(aip_host_provider_create(&zero, &p, &st), -6);
    AIP_HostConfig unnamed = Config();
    unnamed.provider_name[0] = '\0';
    EXPECT_EQ(aip_host_provider_create(&unnamed, &p, &st), -6);
    EXPECT_STREQ(st.message, "invalid host provider configuration");

    AIP_HostConfig missing = Config();
    missing.connect_timeout_ms = 200;
    CopyText(missing.host_path, sizeof missing.host_path, "/nonexistent/zorq-ai-provider-host");
    EXPECT_EQ(aip_host_provider_create(&missing, &p, &st), -8);
    EXPECT_EQ(st.code, AIP_UNAVAILABLE);
    EXPECT_STREQ(st.message, "provider host process could not be started");
    // A relative path would be looked up: it is never run.
    CopyText(missing.host_path, sizeof missing.host_path, "zorq-ai-provider-host");
    EXPECT_EQ(aip_host_provider_create(&missing, &p, &st), -8);
    missing.host_path[0] = '\0';
    EXPECT_EQ(aip_host_provider_create(&missing, &p, &st), -8);
    EXPECT_STREQ(st.message, "provider host executable is not configured");

    // The setup is valid but nobody listens on the new pipe and starting a host is switched off,
    // so the connection has to give up after 100 ms.
    AIP_HostConfig nobody = Config();
    nobody.start_host = 0;
    nobody.connect_timeout_ms = 100;
    EXPECT_EQ(aip_host_provider_create(&nobody, &p, &st), -8);
    EXPECT_STREQ(st.message, "provider host pipe is unavailable");
    EXPECT_EQ(p, nullptr);
}

TEST_F(ProviderHostTest, RunningHostIsFoundAndEndsOnShutdown)
{
    AIP_HostConfig config = Config();
    config.start_host = 0;
    // Kept in a variable because argv only points at its characters.
    std::string parent = std::to_string(getpid());
    const char *const argv[] = {CORVADB_PROVIDER_HOST, "--pipe", config.pipe_name, "--parent-pid", parent.c_str(),
                                nullptr};
    int pid = 0;
    ASSERT_EQ(QRV_RunProgram(CORVADB_PROVIDER_HOST, argv, &pid), QRV_RUN_STARTED);
    const AIP_ProviderAbi *p = nullptr;
    AIP_Status st;
    // Nothing waits for the host to open its pipe first, so create has to get its connection
    // within the 5000 ms of the configuration.
    ASSERT_EQ(aip_host_provider_create(&config, &p, &st), 0) << st.message;
    EXPECT_EQ(aip_host_client_pid(aip_host_provider_client(p)), 0) << "not started by this client";
    float v[4];
    EXPECT_EQ(Embed(p, "abc", 4, v, &st), 0) << st.message;
    p->destroy(p->context);
    // The client did not start this host and does not collect it, so the test waits for its own
    // child. The result is 1 once the child has ended.
    EXPECT_EQ(QRV_WaitChild(pid, 10000), 1) << "SHUTDOWN ends the host";
    EXPECT_TRUE(Gone(pid));
}

// Both hosts are children of the test, but the second is told that the first is its parent. The
// test can thus end that parent and still wait for the second host.
TEST_F(ProviderHostTest, HostEndsWhenItsParentEnds)
{
    std::string self = std::to_string(getpid());
    std::string first_pipe = PipeName(), second_pipe = PipeName();
    const char *const first_argv[] = {CORVADB_PROVIDER_HOST, "--pipe", first_pipe.c_str(), "--parent-pid",
                                      self.c_str(), nullptr};
    int first = 0;
    ASSERT_EQ(QRV_RunProgram(CORVADB_PROVIDER_HOST, first_argv, &first), QRV_RUN_STARTED);
    std::string first_pid = std::to_string(first);
    const char *const second_argv[] = {CORVADB_PROVIDER_HOST, "--pipe", second_pipe.c_str(), "--parent-pid",
                                       first_pid.c_str(), nullptr};
    int second = 0;
    ASSERT_EQ(QRV_RunProgram(CORVADB_PROVIDER_HOST, second_argv, &second), QRV_RUN_STARTED);
    // A wait of 0 ms only looks: 0 means the child is still running.
    EXPECT_EQ(QRV_WaitChild(second, 0), 0) << "alive while its parent lives";
    QRV_KillChild(first);
    // The first host must be collected here, since an ended child keeps its pid until it is waited
    // for and could still pass for alive.
    ASSERT_EQ(QRV_WaitChild(first, 10000), 1);
    EXPECT_EQ(QRV_WaitChild(second, 20000), 1) << "the host noticed its parent's end";
    char path[256];
    ASSERT_EQ(QRV_PipePath(second_pipe.c_str(), path, sizeof path), 0);
    EXPECT_NE(access(path, F_OK), 0) << "the host removed its pipe";
    // The first host was killed and had no chance to tidy up, so its pipe is removed here.
    QRV_PipeRemove(first_pipe.c_str());
}

} // namespace
