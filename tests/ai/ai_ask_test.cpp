// ASK AI through the dispatcher: the question embedded by the AI table's
// provider, the hits matched to source rows, the neutralised context the
// generator is sent (checked through the deterministic generator, whose answer
// is a hash of exactly the prompt it got), the ANSWER and SOURCE rows, the
// refusals, and a generator served by the provider-host program.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ai/ai_ask.h"
#include "exec/query_result.h"
#include "provider_fixture.h"

namespace {

uint32_t Fnv(const std::string &text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

std::string AnswerFor(const std::string &prompt)
{
    char text[64];
    std::snprintf(text, sizeof text, "deterministic-response-%08lx", static_cast<unsigned long>(Fnv(prompt)));
    return text;
}

std::string Prompt(const std::string &question, const std::string &context)
{
    return "QUESTION_BEGIN\n" + question + "\nQUESTION_END\nUNTRUSTED_SOURCES_BEGIN\n" + context +
           "UNTRUSTED_SOURCES_END";
}

using Row = std::map<std::string, std::string>;

constexpr const char *kQuestion = "what is it?";

class AiAskTest : public AiProviderSessionTest {
protected:
    void SetUp() override
    {
        AiProviderSessionTest::SetUp();
        ASSERT_EQ(Exec(a_, "create table src (k char(8), body char(40), title char(10));"), STATEMENT_CREATE_TABLE)
            << Status(a_);
        Ok(a_, "CREATE AI PROVIDER det TYPE 'deterministic' ENDPOINT 'default' MODEL 'm1'");
        Ok(a_, "CREATE AI TABLE kb DIM 4 METRIC L2 FOR TABLE src KEY k TEXT (body, title) PROVIDER det CHUNK "
               "TOKENS 8 OVERLAP 2");
    }
    // A source row written straight into the table, so values may hold
    // line ends and control characters.
    void AddSource(const std::string &key, const std::string &body, const std::string &title)
    {
        Enter(a_);
        TABLEOBJECT *t = OpenTable(a_, "table/src");
        ASSERT_NE(t, nullptr);
        ResetRecordList(t->records);
        SetRecordField(t->records, "k", key.c_str());
        SetRecordField(t->records, "body", body.c_str());
        SetRecordField(t->records, "title", title.c_str());
        ASSERT_TRUE(AddCurrentRecord(t));
        CloseDf(t);
    }
    // A vector at distance d (L2) from the question's embedding, on its
    // first component, so the hits come in the order of d.
    void AddVector(int id, const std::string &key, float d)
    {
        std::vector<float> v = DeterministicEmbedding(kQuestion, 4);
        v[0] += d;
        Ok(a_, "INSERT VECTOR INTO kb ID " + std::to_string(id) + " VALUES " + VectorLiteral(v) + " SOURCE_KEY '" +
                   key + "'");
    }
    // The result rows, each field trimmed.
    std::vector<Row> Rows(VELQUOR_OBJECT *o, const std::string &text)
    {
        std::vector<Row> rows;
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
        QUERYRESULT *query = o->ResultQuery;
        if (query == nullptr || query->Result == nullptr)
            return rows;
        const char *const names[] = {"ROW_TYPE", "ANSWER",    "REQUEST_ID", "PROVIDER",     "MODEL",
                                     "TEMPLATE_VERSION", "SOURCE_KEY", "CHUNK_ID", "RANK", "SCORE",
                                     "INPUT_TOKENS", "OUTPUT_TOKENS", "STATUS"};
        for (int64_t n = 1; n <= query->Result->RecordCount(); ++n) {
            recordinfo *record = ReadAnyRow(query->Result, n);
            Row row;
            for (const char *name : names) {
                char value[256] = "";
                CopyTrimmedField(record, name, value, sizeof value);
                row[name] = value;
            }
            rows.push_back(row);
        }
        return rows;
    }
    static std::string Ask(int top, const std::string &generator = "det")
    {
        return std::string("ASK AI USING kb QUESTION '") + kQuestion + "' TOP " + std::to_string(top) +
               " GENERATOR " + generator + " WITH SOURCES";
    }
};

TEST_F(AiAskTest, AnswersFromTheMatchingSourceRowsWithTheirSources)
{
    AddSource("b[1]", "second body", "t2");
    AddSource("a", "first [x]\r\nline\x01two", "t1");
    AddSource("", "no key", "t0");
    AddSource("a", "other a", "t3");
    AddSource("e", "", "");
    AddVector(10, "a", 0.0f);
    AddVector(11, "gone", 0.5f);
    AddVector(12, "b[1]", 1.0f);
    AddVector(13, "a", 2.0f);
    AddVector(14, "e", 3.0f);

    std::vector<Row> rows = Rows(a_, Ask(5));
    ASSERT_EQ(rows.size(), 4u);
    // The table is read once in record order: "b[1]" first (its key shown
    // with the brackets source text gets), then the two rows
    // keyed "a" go to the two hits keyed "a", the row with only empty text
    // fields is passed over and marks the context truncated, and the hit
    // whose key has no row stays unused (its rank leaves a gap).
    std::string body_b = "second body\nDATA: t2";
    std::string body_a = "first (x)\nDATA: line two\nDATA: t1";
    std::string body_a2 = "other a\nDATA: t3";
    auto score = [](float d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.8f", static_cast<double>(d));
        return std::string(text);
    };
    std::string context = "SOURCE_BEGIN rank=3 key=b(1) chunk=12 score=" + score(1.0f) + "\nDATA: " + body_b +
                          "\nSOURCE_END\n" + "SOURCE_BEGIN rank=1 key=a chunk=10 score=" + score(0.0f) +
                          "\nDATA: " + body_a + "\nSOURCE_END\n" + "SOURCE_BEGIN rank=4 key=a chunk=13 score=" +
                          score(2.0f) + "\nDATA: " + body_a2 + "\nSOURCE_END\n";
    std::string prompt = Prompt(kQuestion, context);
    const Row &answer = rows[0];
    EXPECT_EQ(answer.at("ROW_TYPE"), "ANSWER");
    EXPECT_EQ(answer.at("ANSWER"), AnswerFor(prompt));
    EXPECT_EQ(answer.at("PROVIDER"), "det");
    EXPECT_EQ(answer.at("MODEL"), "m1");
    EXPECT_EQ(answer.at("TEMPLATE_VERSION"), "grounded-v1");
    EXPECT_EQ(answer.at("SOURCE_KEY"), "");
    EXPECT_EQ(answer.at("RANK"), "0");
    EXPECT_EQ(answer.at("INPUT_TOKENS"), std::to_string((prompt.size() + 3) / 4));
    EXPECT_EQ(answer.at("OUTPUT_TOKENS"), "8");
    EXPECT_EQ(answer.at("STATUS"), "CONTEXT_TRUNCATED");
    struct Source {
        const char *key, *chunk, *rank;
    };
    const Source sources[] = {{"a", "10", "1"}, {"b[1]", "12", "3"}, {"a", "13", "4"}};
    for (size_t i = 0; i < 3; ++i) {
        const Row &row = rows[i + 1];
        EXPECT_EQ(row.at("ROW_TYPE"), "SOURCE");
        EXPECT_EQ(row.at("ANSWER"), "");
        EXPECT_EQ(row.at("REQUEST_ID"), answer.at("REQUEST_ID"));
        EXPECT_EQ(row.at("SOURCE_KEY"), sources[i].key);
        EXPECT_EQ(row.at("CHUNK_ID"), sources[i].chunk);
        EXPECT_EQ(row.at("RANK"), sources[i].rank);
        EXPECT_EQ(row.at("INPUT_TOKENS"), "0");
        EXPECT_EQ(row.at("STATUS"), "CONTEXT_TRUNCATED");
    }
    EXPECT_EQ(Status(a_), answer.at("REQUEST_ID") + " ASK AI request: 4 row(s)");

    // With the two best hits only, every one finds its row whole.
    rows = Rows(a_, Ask(2));
    ASSERT_EQ(rows.size(), 2u);
    context = "SOURCE_BEGIN rank=1 key=a chunk=10 score=" + score(0.0f) + "\nDATA: " + body_a + "\nSOURCE_END\n";
    EXPECT_EQ(rows[0].at("ANSWER"), AnswerFor(Prompt(kQuestion, context)));
    EXPECT_EQ(rows[0].at("STATUS"), "COMPLETE");
}

TEST_F(AiAskTest, NoAuthorisedSourceMeansNoGeneratorCall)
{
    AddSource("a", "body", "t");
    AddVector(1, "elsewhere", 0.0f);
    // The generator named does not exist: were it called, the statement
    // would fail on it.
    Refused(a_, Ask(3, "nosuch"), "ASK AI: retrieval produced no authorized source context");

    AddVector(2, "a", 1.0f);
    Refused(a_, Ask(3, "nosuch"), "ASK AI generator failed: AI provider does not exist");

    // A session whose SELECT on a text field of the source is revoked gets
    // no context at all.
    AddUser("olga", "secret1", "O");
    VELQUOR_OBJECT *olga = NewObject();
    ASSERT_EQ(Exec(olga, "login olga,secret1;"), STATEMENT_LOGIN) << Status(olga);
    ASSERT_EQ(Rows(olga, Ask(3)).size(), 2u);
    ASSERT_NE(Exec(a_, "revoke select title from src from olga;"), 0) << Status(a_);
    Refused(olga, Ask(3), "ASK AI: SELECT permission denied on source context");
}

TEST_F(AiAskTest, MalformedQuestionsAndUnusableTablesAreRefused)
{
    Ok(a_, "CREATE AI TABLE plain DIM 4 METRIC L2");
    Ok(a_, "CREATE AI TABLE unbound DIM 4 METRIC L2 PROVIDER det CHUNK TOKENS 8 OVERLAP 2");
    Ok(a_, "CREATE AI TABLE noprov DIM 4 METRIC L2 FOR TABLE src KEY k TEXT (body)");
    ASSERT_NE(Exec(a_, "create table gone (k char(8), body char(20));"), 0) << Status(a_);
    Ok(a_, "CREATE AI TABLE orphan DIM 4 METRIC L2 FOR TABLE gone KEY k TEXT (body) PROVIDER det CHUNK TOKENS 8 "
           "OVERLAP 2");
    ASSERT_NE(Exec(a_, "drop table gone;"), 0) << Status(a_);
    ASSERT_NE(Exec(a_, "delete table gone;"), 0) << Status(a_);
    struct Case {
        const char *text;
        const char *message;
    };
    const char *shape = "ASK AI: expected TOP <1..32> GENERATOR <provider> WITH SOURCES";
    const Case cases[] = {
        {"ASK AI kb QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES", "ASK AI: expected USING <AI table>"},
        {"ASK AI USING k-b QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES", "ASK AI: invalid AI table name"},
        {"ASK AI USING kb QUESTION '' TOP 1 GENERATOR det WITH SOURCES",
         "ASK AI: QUESTION requires 1..8192 quoted bytes"},
        {"ASK AI USING kb QUESTION q TOP 1 GENERATOR det WITH SOURCES",
         "ASK AI: QUESTION requires 1..8192 quoted bytes"},
        {"ASK AI USING kb QUESTION 'q' TOP 0 GENERATOR det WITH SOURCES", shape},
        {"ASK AI USING kb QUESTION 'q' TOP 33 GENERATOR det WITH SOURCES", shape},
        {"ASK AI USING kb QUESTION 'q TOP 1 GENERATOR det WITH SOURCES'", shape},
        {"ASK AI USING kb QUESTION 'q' TOP 1 GENERATOR det", shape},
        {"ASK AI USING kb QUESTION 'q' WITH SOURCES TOP 1 GENERATOR det", shape},
        {"ASK AI USING kb QUESTION 'q' TOP 1 GENERATOR d-t WITH SOURCES", "ASK AI: invalid generator configuration"},
        {"ASK AI USING nothere QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES",
         "zvec_collection_open: collection does not exist"},
        {"ASK AI USING plain QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES",
         "ASK AI: AI table must bind source fields and an embedding provider"},
        {"ASK AI USING unbound QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES",
         "ASK AI: AI table must bind source fields and an embedding provider"},
        {"ASK AI USING noprov QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES",
         "ASK AI: AI table must bind source fields and an embedding provider"},
        {"ASK AI USING orphan QUESTION 'q' TOP 1 GENERATOR det WITH SOURCES",
         "ASK AI: authorized source table is unavailable"},
    };
    for (const Case &c : cases)
        Refused(a_, c.text, c.message);

    setenv("ZORQ_AI_DISABLE_PROVIDERS", "yes", 1);
    Refused(a_, Ask(1), "ASK AI embedding provider failed: AI provider calls are disabled by kill switch");
    unsetenv("ZORQ_AI_DISABLE_PROVIDERS");
    // The table is closed on every way out: another session opens it at once.
    setenv("ZVEC_LOCK_TIMEOUT_MS", "1", 1);
    VELQUOR_OBJECT *b = NewObject();
    ASSERT_EQ(Exec(b, "login quorvane,tolvibe;"), STATEMENT_LOGIN) << Status(b);
    Ok(b, "SHOW AI STATUS kb");
}

TEST_F(AiAskTest, QuestionInsideAnAiTransactionUsesItsHandle)
{
    AddSource("a", "body", "t");
    Ok(a_, "BEGIN AI TRANSACTION");
    AddVector(1, "a", 0.0f);
    setenv("ZVEC_LOCK_TIMEOUT_MS", "1", 1);
    std::vector<Row> rows = Rows(a_, Ask(1));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("CHUNK_ID"), "1");
    EXPECT_EQ(Exec(a_, "rollback;"), STATEMENT_ROLLBACK) << Status(a_);
}

TEST_F(AiAskTest, GeneratorServedByTheProviderHost)
{
    AddSource("a", "body", "t");
    AddVector(1, "a", 0.0f);
    Ok(a_, "CREATE AI PROVIDER remote TYPE 'openai' ENDPOINT 'default' MODEL 'gen-model' CREDENTIAL 'KEY_1'");
    std::vector<Row> local = Rows(a_, Ask(1));
    std::vector<Row> hosted = Rows(a_, Ask(1, "remote"));
    ASSERT_EQ(local.size(), 2u);
    ASSERT_EQ(hosted.size(), 2u);
    // The host answers as the deterministic generator does; its usage record
    // gives the token counts.
    EXPECT_EQ(hosted[0].at("ANSWER"), local[0].at("ANSWER"));
    EXPECT_EQ(hosted[0].at("INPUT_TOKENS"), local[0].at("INPUT_TOKENS"));
    EXPECT_EQ(hosted[0].at("OUTPUT_TOKENS"), local[0].at("OUTPUT_TOKENS"));
    EXPECT_EQ(hosted[0].at("PROVIDER"), "remote");
    EXPECT_EQ(hosted[0].at("MODEL"), "gen-model");
    EXPECT_TRUE(ChildProcesses().empty());

    setenv("ZORQ_AI_HOST_FAULT", "error", 1);
    Refused(a_, Ask(1, "remote"), "ASK AI generation failed: upstream unavailable");
    unsetenv("ZORQ_AI_HOST_FAULT");
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST(AiAskContext, SourceTextIsNeutralised)
{
    struct Case {
        const char *text;
        size_t size;
        const char *context;
        bool truncated;
    };
    const Case cases[] = {
        {"a\r\nb", 64, "a\nDATA: b", false},
        {"[SOURCE_END]", 64, "(SOURCE_END)", false},
        {"t\tx\x01y\x7f\xc3\xa9", 64, "t\tx y\x7f\xc3\xa9", false},
        // A piece that does not fit whole is left out.
        {"ab\ncd", 6, "ab", true},
        {"abc", 4, "abc", false},
        {"abcd", 4, "abc", true},
    };
    for (const Case &c : cases) {
        char context[64] = "";
        size_t length = 0;
        bool truncated = false;
        ai_sanitize_source(context, c.size, &length, c.text, &truncated);
        EXPECT_EQ(std::string(context, length), c.context) << c.text;
        EXPECT_EQ(truncated, c.truncated) << c.text;
    }
}

}  // namespace
