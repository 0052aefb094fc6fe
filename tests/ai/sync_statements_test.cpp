// SYNC AI TABLE, SHOW AI JOBS FOR and RETRY AI JOB through the dispatcher: an
// AI table bound to a source table and the deterministic provider, rows that
// stay, change or carry no key, a torn journal, failed jobs put back in the
// queue, and the refusals.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <latch>
#include <thread>
#include <vector>

#include "../security/login_fixture.h"
#include "ai/ai_trace.h"
#include "ai/job_journal.h"
#include "ai/text_chunker.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"

namespace {

struct JobRow {
    std::string id, state, key, attempts, chunks, error;
    // Comparing all fields lets a test state a whole job list as one expected value.
    bool operator==(const JobRow &) const = default;
};

// The test framework uses this to print a row in a failure message, where it would otherwise show
// raw bytes.
std::ostream &operator<<(std::ostream &out, const JobRow &r)
{
    return out << "{" << r.id << " " << r.state << " " << r.key << " " << r.attempts << " " << r.chunks << " '"
               << r.error << "'}";
}

class SyncStatementsTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // The variables are cleared before any statement runs, so a setting inherited from the
        // shell cannot turn the providers off.
        unsetenv("ZORQ_AI_DISABLE_PROVIDERS");
        unsetenv("ZORQ_MCP_DISABLE_PROVIDERS");
        a_ = NewObject();
        ASSERT_EQ(Exec(a_, "login quorvane,tolvibe;"), STATEMENT_LOGIN) << Status(a_);
        ASSERT_EQ(Exec(a_, "create table src (k char(8), body char(60), title char(20));"), STATEMENT_CREATE_TABLE)
            << Status(a_);
        // The source table and its rows come before the AI table that names its fields. The texts,
        // body and title together, have 10 and 9 words, on which the chunk counts in the tests
        // rest.
        Row("K1", "the quick brown fox jumps over the lazy dog", "first");
        Row("K2", "alpha beta gamma delta epsilon zeta eta theta", "second");
        Ok(a_, "CREATE AI PROVIDER det TYPE 'deterministic' ENDPOINT 'default' MODEL 'm1'");
        Ok(a_, "CREATE AI TABLE notes DIM 4 METRIC COSINE PROVIDER det CHUNK TOKENS 4 OVERLAP 1 "
               "FOR TABLE src KEY k TEXT (body, title)");
    }
    void TearDown() override
    {
        // Tracing and environment variables belong to the whole process. They are reset here so
        // that a test that stops half way does not leave them to the next one.
        ai_trace_set_enabled(false);
        unsetenv("ZORQ_AI_DISABLE_PROVIDERS");
        unsetenv("ZORQ_AI_PROVIDER_HOST");
        unsetenv("ZORQ_AI_HOST_FAULT");
        LoginTest::TearDown();
    }

    void Row(const std::string &key, const std::string &body, const std::string &title)
    {
        ASSERT_EQ(Exec(a_, "insert into src values ('" + key + "', '" + body + "', '" + title + "');"),
                  STATEMENT_INSERT)
            << Status(a_);
    }
    void Ok(VELQUOR_OBJECT *o, const std::string &text)
    {
        EXPECT_EQ(Exec(o, text), STATEMENT_AI) << text << ": " << Status(o);
    }
    void Refused(VELQUOR_OBJECT *o, const std::string &text, const std::string &message)
    {
        // A refused statement returns 0, and its reason is expected in the status text word for
        // word.
        EXPECT_EQ(Exec(o, text), 0) << text;
        EXPECT_EQ(Status(o), message) << text;
    }
    // Runs SYNC AI TABLE; its summary (the status text either way).
    std::string Sync(const std::string &tail = "", bool succeeds = true, const std::string &table = "notes")
    {
        std::string text = "SYNC AI TABLE " + table + tail;
        EXPECT_EQ(Exec(a_, text), succeeds ? STATEMENT_AI : 0) << text << ": " << Status(a_);
        // The session's error flag must agree with the result: a run with a failed row counts as
        // an error even when other rows were stored.
        EXPECT_EQ(a_->error_code, succeeds ? 0 : 1) << text;
        return Status(a_);
    }
    std::vector<JobRow> Jobs(VELQUOR_OBJECT *o, const std::string &table = "notes")
    {
        std::vector<JobRow> rows;
        EXPECT_EQ(Exec(o, "SHOW AI JOBS FOR " + table), STATEMENT_AI) << Status(o);
        QUERYRESULT *query = o->ResultQuery;
        // A statement that produced no result gives an empty list here, so the caller's comparison
        // fails instead of a null pointer being followed.
        if (query == nullptr || query->Result == nullptr)
            return rows;
        EXPECT_EQ(Status(o), std::to_string(query->Result->RecordCount()) + " AI job(s)");
        // Record numbers start at 1, so the loop runs up to and including the count.
        for (int64_t n = 1; n <= query->Result->RecordCount(); ++n) {
            recordinfo *row = ReadAnyRow(query->Result, n);
            JobRow r;
            const std::pair<const char *, std::string *> fields[] = {{"JOB_ID", &r.id},     {"STATE", &r.state},
                                                                     {"SOURCE_KEY", &r.key}, {"ATTEMPTS", &r.attempts},
                                                                     {"CHUNKS", &r.chunks},  {"ERROR", &r.error}};
            // A field that cannot be read is reported by name and left empty, and the remaining
            // fields are still collected.
            for (const auto &[name, out] : fields) {
                char text[256] = "";
                EXPECT_TRUE(CopyTrimmedField(row, name, text, sizeof text)) << name;
                *out = text;
            }
            rows.push_back(r);
        }
        return rows;
    }
    std::string Journal() const { return home_.sub("db/default/table/AI_JOBS.V1"); }
    std::string JournalBytes() const { return home_.read("db/default/table/AI_JOBS.V1"); }
    // Makes a FAILED job of notes for the row's text in the journal, as a run
    // that gave up on it would leave it.
    uint64_t FailedJob(const char *key, const std::string &text, const char *reason)
    {
        // The job is written with the journal functions directly, without any statement. The hash
        // must come from the normalised text, or the sync would not recognise the job as belonging
        // to the row.
        std::string normal(text.size() + 1, '\0');
        char hash[65];
        size_t length = 0;
        EXPECT_EQ(ai_text_normalize(text.data(), text.size(), normal.data(), normal.size(), &length, hash), 0);
        EXPECT_EQ(ai_jobs_open(home_.sub("db/default/table").c_str()), 0);
        uint64_t id = 0;
        int created = 0;
        AI_JobRecord job;
        EXPECT_EQ(ai_jobs_enqueue("notes", key, hash, 1, 3, 1000, &id, &created), 0);
        EXPECT_EQ(ai_jobs_claim(id, "elsewhere", 1000, 1000, &job), 0);
        // The 0 says the failure is not retryable, which makes the job FAILED after one attempt
        // instead of PENDING. The owner has to be the one that claimed it a line above.
        EXPECT_EQ(ai_jobs_fail(id, "elsewhere", 1000, 0, reason), 0);
        // The statements open the journal themselves, so it must not stay open here.
        ai_jobs_close();
        return id;
    }
    // K1's text as the sync joins it: body, a line feed, title.
    uint64_t FailedJobForK1(const char *reason)
    {
        // The line feed matters: the hash covers the joined text, and another separator would make
        // the sync create a second job for K1.
        return FailedJob("K1", "the quick brown fox jumps over the lazy dog\nfirst", reason);
    }
    // The ids of the stored vectors of one chunk number, in id order.
    std::vector<std::string> ChunkIds(uint32_t chunk)
    {
        std::vector<std::string> ids;
        // The query vector is arbitrary. TOP 256 is the most a search allows and far above what
        // these tests store, so the filter alone decides which vectors come back.
        std::string text = "SEARCH AI notes QUERY [1, 1, 1, 1] TOP 256 WHERE chunk=" + std::to_string(chunk);
        EXPECT_EQ(Exec(a_, text), STATEMENT_AI) << Status(a_);
        TABLEOBJECT *result = a_->ResultQuery != nullptr ? a_->ResultQuery->Result : nullptr;
        for (int64_t n = 1; result != nullptr && n <= result->RecordCount(); ++n) {
            char id[32] = "";
            CopyTrimmedField(ReadAnyRow(result, n), "VECTOR_ID", id, sizeof id);
            ids.push_back(id);
        }
        // The ids are strings and sort as text, so "65537" comes after "131073" and "196609".
        // Expected lists have to be written in that order.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    VELQUOR_OBJECT *a_ = nullptr;
};

TEST_F(SyncStatementsTest, UnchangedRowsAreSkippedAndAnEditedRowRunsAgain)
{
    // A row with an empty key can have no job. It appears under skipped and is not part of rows.
    Row("", "a row without a key", "none");
    EXPECT_EQ(Sync(), "AI sync 'notes': rows=2, new_jobs=2, ready=2, failed=0, skipped=1");
    // 10 and 9 words in chunks of 4 overlapping by 1: 3 chunks each.
    EXPECT_EQ(Jobs(a_), (std::vector<JobRow>{{"1", "READY", "K1", "1", "3", ""}, {"2", "READY", "K2", "1", "3", ""}}));
    size_t journal = JournalBytes().size();

    // The three skipped are the two unchanged rows and the one without a key.
    EXPECT_EQ(Sync(), "AI sync 'notes': rows=2, new_jobs=0, ready=0, failed=0, skipped=3");
    // An unchanged row costs no journal record.
    EXPECT_EQ(JournalBytes().size(), journal);

    ASSERT_EQ(Exec(a_, "update src set body = 'changed text' where k = 'K1';"), STATEMENT_UPDATE) << Status(a_);
    // K1's text is now "changed text", a line feed and "first". Its hash differs from job 1's, so
    // a new job is made; three words fit into one chunk.
    EXPECT_EQ(Sync(), "AI sync 'notes': rows=2, new_jobs=1, ready=1, failed=0, skipped=2");
    EXPECT_EQ(Jobs(a_), (std::vector<JobRow>{{"1", "STALE", "K1", "1", "3", ""},
                                             {"2", "READY", "K2", "1", "3", ""},
                                             {"3", "READY", "K1", "1", "1", ""}}));
    // The new job's vectors sit beside those of the job it replaced.
    EXPECT_EQ(ChunkIds(0), (std::vector<std::string>{"131073", "196609", "65537"}));
    // Job 3 has a single chunk, so only jobs 1 and 2 have a second one: (1 << 16) | 2 is 65538 and
    // (2 << 16) | 2 is 131074. The stale job's vectors are still found.
    EXPECT_EQ(ChunkIds(1), (std::vector<std::string>{"131074", "65538"}));
}

TEST_F(SyncStatementsTest, WhereNamesOneRowByItsKey)
{
    // This row adds the skipped=1 in every accepted case, whatever key the condition names.
    Row("", "a row without a key", "none");
    struct Case {
        const char *tail;
        const char *summary;  // or the refusal
        bool ok;
    };
    // The field name matches in either case, and the value may stand without quotes. The value
    // itself is compared exactly, so 'k1' finds no row. A doubled quote stands for one quote
    // inside the key, which no row has, and a key that matches nothing is still a success.
    const Case cases[] = {
        {" WHERE k = 'K1'", "AI sync 'notes': rows=1, new_jobs=1, ready=1, failed=0, skipped=1", true},
        {" WHERE K=K2;", "AI sync 'notes': rows=1, new_jobs=1, ready=1, failed=0, skipped=1", true},
        {" WHERE k = 'k1'", "AI sync 'notes': rows=0, new_jobs=0, ready=0, failed=0, skipped=1", true},
        {" WHERE k = 'K''1'", "AI sync 'notes': rows=0, new_jobs=0, ready=0, failed=0, skipped=1", true},
        {" WHERE body = 'K1'", "SYNC AI TABLE WHERE: only the configured source key field may be filtered", false},
        {" WHERE k 'K1'", "SYNC AI TABLE WHERE: expected source-key-field = value", false},
        {" WHERE k =   ", "SYNC AI TABLE WHERE: missing key value", false},
        {" WHERE k = 'K1", "SYNC AI TABLE WHERE: invalid quoted key", false},
        {" WHERE k = ''", "SYNC AI TABLE WHERE: invalid quoted key", false},
    };
    // The cases build on each other: the first stores K1 and the second K2. Run again or in
    // another order, they would report different numbers of new jobs.
    for (const Case &c : cases) {
        std::string text = std::string("SYNC AI TABLE notes") + c.tail;
        EXPECT_EQ(Exec(a_, text), c.ok ? STATEMENT_AI : 0) << text;
        EXPECT_EQ(Status(a_), c.summary) << text;
    }
}

TEST_F(SyncStatementsTest, ARowWithoutTextFailsTheRunButNotTheOtherRows)
{
    // Body and title are both empty, so the joined text has no word to embed. The row counts as
    // failed but gets no job, which is why the list below has two entries.
    Row("K3", "", "");
    EXPECT_EQ(Sync("", false), "AI sync 'notes': rows=3, new_jobs=2, ready=2, failed=1, skipped=0");
    EXPECT_EQ(Jobs(a_).size(), 2u);
}

TEST_F(SyncStatementsTest, ATornJournalTailIsCutBeforeAnythingIsAppended)
{
    Sync();
    std::string whole = JournalBytes();
    // Each of the two rows leaves three records: one when its job is queued, one when it is
    // claimed and one when it is completed.
    ASSERT_EQ(whole.size(), 6u * AI_JOB_RECORD_SIZE);
    home_.write("db/default/table/AI_JOBS.V1", whole + std::string(300, 'x'));

    // Nothing to append: the repair alone cuts the file back.
    Ok(a_, "SHOW AI DEBUG ON");
    EXPECT_EQ(Sync(), "AI sync 'notes': rows=2, new_jobs=0, ready=0, failed=0, skipped=2");
    Ok(a_, "SHOW AI DEBUG OFF");
    // The file must match its earlier bytes exactly, so the repair removes the tail and touches
    // nothing before it.
    EXPECT_EQ(JournalBytes(), whole);
    EXPECT_NE(home_.read("db/default/table/AI_TRACE.LOG").find("collection=notes repaired=1"), std::string::npos);

    // RETRY opens the journal without the repair: its record must still land
    // where the next replay reads it.
    uint64_t failed = FailedJob("K9", "gone", "boom");
    whole = JournalBytes();
    // This time the tail is the beginning of a real record, so it looks valid up to the point
    // where it breaks off.
    home_.write("db/default/table/AI_JOBS.V1", whole + whole.substr(0, 700));
    Ok(a_, "RETRY AI JOB " + std::to_string(failed));
    // A retry record appended behind the torn piece would leave the file at an uneven length, and
    // a replay would read it at the wrong place.
    EXPECT_EQ(JournalBytes().size() % AI_JOB_RECORD_SIZE, 0u);
    // The job for K9 was made last and so stands at the end of the list. Its attempt count stays
    // at 1 and its error is cleared.
    EXPECT_EQ(Jobs(a_).back(), (JobRow{std::to_string(failed), "PENDING", "K9", "1", "0", ""}));
}

TEST_F(SyncStatementsTest, RetryPutsAFailedJobBackAndTheNextSyncRunsIt)
{
    // The text is K1's current one, so the job carries the same hash that a later sync will
    // compute for that row.
    uint64_t id = FailedJobForK1("provider went away");
    EXPECT_EQ(Jobs(a_), (std::vector<JobRow>{{"1", "FAILED", "K1", "1", "0", "provider went away"}}));
    Ok(a_, "RETRY AI JOB " + std::to_string(id) + ";");
    EXPECT_EQ(Status(a_), "AI job 1 queued for retry");
    EXPECT_EQ(Jobs(a_), (std::vector<JobRow>{{"1", "PENDING", "K1", "1", "0", ""}}));
    // After the first retry the job is PENDING, and a second retry is refused rather than queued
    // twice.
    Refused(a_, "RETRY AI JOB 1", "only failed AI jobs can be retried");

    // The queued job is K1's: the sync runs it rather than making another.
    EXPECT_EQ(Sync(), "AI sync 'notes': rows=2, new_jobs=1, ready=2, failed=0, skipped=0");
    // K1's job keeps its id and is now at its second attempt. The one new job is K2's, while both
    // rows count as ready.
    EXPECT_EQ(Jobs(a_), (std::vector<JobRow>{{"1", "READY", "K1", "2", "3", ""}, {"2", "READY", "K2", "1", "3", ""}}));

    // An id that was never given gets the same answer as a job the user may not see, so the
    // message does not reveal which ids exist.
    const std::pair<const char *, const char *> refused[] = {
        {"RETRY AI JOB 0", "RETRY AI JOB: invalid job ID"},
        {"RETRY AI JOB 12x", "RETRY AI JOB: invalid job ID"},
        {"RETRY AI JOB ", "RETRY AI JOB: missing job ID"},
        {"RETRY AI JOB 99", "RETRY AI JOB: job unavailable or permission denied"},
    };
    for (const auto &[text, message] : refused)
        Refused(a_, text, message);
}

TEST_F(SyncStatementsTest, AProviderFailurePutsTheJobsBackAndTheNextSyncFinishesThem)
{
    setenv("ZORQ_AI_PROVIDER_HOST", CORVADB_PROVIDER_HOST, 1);
    Ok(a_, "CREATE AI PROVIDER remote TYPE 'openai' ENDPOINT 'default' MODEL 'text-model' CREDENTIAL 'KEY_1' "
           "TIMEOUT 10");
    Ok(a_, "CREATE AI TABLE viahost DIM 4 METRIC COSINE PROVIDER remote CHUNK TOKENS 4 OVERLAP 1 "
           "FOR TABLE src KEY k TEXT (body, title)");
    // The host passes a retryable error through: each job has attempts left.
    setenv("ZORQ_AI_HOST_FAULT", "error", 1);
    // The summary counts rows that failed in this run. The jobs themselves are not FAILED but wait
    // as PENDING, as the loop below checks.
    EXPECT_EQ(Sync("", false, "viahost"), "AI sync 'viahost': rows=2, new_jobs=2, ready=0, failed=2, skipped=0");
    std::vector<JobRow> jobs = Jobs(a_, "viahost");
    ASSERT_EQ(jobs.size(), 2u);
    for (const JobRow &job : jobs) {
        EXPECT_EQ(job.state, "PENDING");
        EXPECT_EQ(job.attempts, "1");
        EXPECT_EQ(job.error, "upstream unavailable");
    }
    unsetenv("ZORQ_AI_HOST_FAULT");
    // No new jobs are made, because the two waiting ones belong to unchanged rows. Each finishes
    // at its second attempt.
    EXPECT_EQ(Sync("", true, "viahost"), "AI sync 'viahost': rows=2, new_jobs=0, ready=2, failed=0, skipped=0");
    EXPECT_EQ(Jobs(a_, "viahost"),
              (std::vector<JobRow>{{"1", "READY", "K1", "2", "3", ""}, {"2", "READY", "K2", "2", "3", ""}}));
}

TEST_F(SyncStatementsTest, SessionsOnTwoThreadsShareTheJournalOneStatementAtATime)
{
    Ok(a_, "CREATE AI TABLE other DIM 4 METRIC L2 PROVIDER det CHUNK TOKENS 3 OVERLAP 0 "
           "FOR TABLE src KEY k TEXT (title)");
    // Ten more rows join the two from SetUp, which gives the 12 jobs per table that the threads
    // look for.
    for (int r = 3; r <= 12; ++r)
        Row("K" + std::to_string(r), "row number " + std::to_string(r), "title " + std::to_string(r));
    VELQUOR_OBJECT *b = NewObject();
    ASSERT_EQ(Exec(b, "login quorvane,tolvibe;"), STATEMENT_LOGIN) << Status(b);
    // Each session syncs its own AI table again and again and lists its jobs;
    // every statement opens and closes the one journal of the process.
    std::latch start(2);
    // The threads gather their problems as text and leave the checks to the main thread. Each
    // writes to its own string, so the strings need no lock.
    auto work = [&start](VELQUOR_OBJECT *o, const std::string &table, std::string *problems) {
        // Neither thread goes on until both have arrived, which makes their statements likely to
        // overlap.
        start.arrive_and_wait();
        // The first round makes and finishes the jobs. The other seven find each row unchanged and
        // append nothing, so the journal ends with 2 * 12 * 3 = 72 records.
        for (int round = 0; round < 8; ++round) {
            if (ExecStatement(o, ("SYNC AI TABLE " + table).c_str()) != STATEMENT_AI)
                *problems += std::string(o->status_text) + "\n";
            if (ExecStatement(o, ("SHOW AI JOBS FOR " + table).c_str()) != STATEMENT_AI ||
                o->ResultRowCount != 12)
                *problems += std::string(o->status_text) + "\n";
        }
    };
    std::string problems_a, problems_b;
    std::thread ta(work, a_, "notes", &problems_a);
    std::thread tb(work, b, "other", &problems_b);
    // Both threads must have ended before the strings and the journal are read.
    ta.join();
    tb.join();
    EXPECT_EQ(problems_a, "");
    EXPECT_EQ(problems_b, "");
    // Enqueue, claim and completion of each row's job, in each AI table.
    EXPECT_EQ(JournalBytes().size(), 2u * 12u * 3u * AI_JOB_RECORD_SIZE);
    for (const char *table : {"notes", "other"})
        for (const JobRow &job : Jobs(a_, table))
            EXPECT_EQ(job.state, "READY") << table << " " << job;
}

TEST_F(SyncStatementsTest, RefusalsComeBeforeTheJournalIsTouched)
{
    // This table has no provider and no source fields. It can be opened, but there is nothing a
    // sync could read from.
    Ok(a_, "CREATE AI TABLE plain DIM 4 METRIC L2");
    const std::pair<const char *, const char *> cases[] = {
        {"SYNC AI TABLE ", "SYNC AI TABLE: missing AI table name"},
        {"SYNC AI TABLE ../notes", "SYNC AI TABLE: invalid AI table name"},
        {"SYNC AI TABLE nothere", "zvec_collection_open: collection does not exist"},
        {"SYNC AI TABLE plain", "SYNC AI TABLE: AI table must bind a provider and source TEXT fields"},
        {"SHOW AI JOBS FOR ", "SHOW AI JOBS FOR: missing AI table name"},
        {"SHOW AI JOBS FOR nothere", "SHOW AI JOBS FOR: AI table does not exist"},
        {"SHOW AI JOBS FOR ../notes", "SHOW AI JOBS FOR: AI table does not exist"},
    };
    for (const auto &[text, message] : cases)
        Refused(a_, text, message);
    // The notes table would sync without trouble, so the disabled providers are the single reason
    // for this refusal.
    setenv("ZORQ_AI_DISABLE_PROVIDERS", "1", 1);
    Refused(a_, "SYNC AI TABLE notes", "SYNC AI TABLE provider failed: AI provider calls are disabled by kill switch");
    unsetenv("ZORQ_AI_DISABLE_PROVIDERS");
    // This is checked before the first job listing below, so the refused statements alone are
    // judged.
    EXPECT_FALSE(home_.exists("db/default/table/AI_JOBS.V1"));
    // An AI table that has no jobs yet lists none.
    EXPECT_TRUE(Jobs(a_).empty());
    EXPECT_EQ(Status(a_), "0 AI job(s)");
}

TEST_F(SyncStatementsTest, AUserDeniedTheSourceNeitherSyncsNorSeesNorRetriesJobs)
{
    // The job is made before the permission is taken away, so there is something for the second
    // user to be refused.
    uint64_t id = FailedJobForK1("boom");
    AddUser("olga", "secret1", "O");
    VELQUOR_OBJECT *olga = NewObject();
    ASSERT_EQ(Exec(olga, "login olga,secret1;"), STATEMENT_LOGIN) << Status(olga);
    // Only one of the two text fields is revoked. That is enough to block all three statements,
    // since the stored text is made from both.
    ASSERT_NE(Exec(a_, "revoke select title from src from olga;"), 0) << Status(a_);
    Refused(olga, "SYNC AI TABLE notes", "SYNC AI TABLE: SELECT permission denied on source table or fields");
    Refused(olga, "SHOW AI JOBS FOR notes", "SHOW AI JOBS FOR: SELECT permission denied");
    Refused(olga, "RETRY AI JOB " + std::to_string(id), "RETRY AI JOB: job unavailable or permission denied");
    // The first user still sees the job as FAILED, so the refused retry did not change it.
    EXPECT_EQ(Jobs(a_).front().state, "FAILED");
}

}  // namespace
