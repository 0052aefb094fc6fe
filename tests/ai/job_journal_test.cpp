// The AI job journal: job transitions, durability across reopen, a torn or
// damaged tail cut back before anything lands behind it, and a full table
// that makes room by dropping jobs that can never run again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "ai/job_journal.h"
#include "ai/vector_page_file.h"
#include "temp_home.h"

namespace {

// Builds a content hash of 64 equal characters, the length enqueue accepts; the first test shows
// "xyz" being refused. Two calls with the same letter stand for unchanged content, two letters for
// a changed row.
std::string Hash(char c)
{
    return std::string(64, c);
}

class JobJournalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ai_jobs_open(home.path().c_str()), 0); }
    void TearDown() override { ai_jobs_close(); }

    // Enqueues at the fixed time 100 with kind 1, so a test varies only row, hash, attempt limit
    // and collection. `made` starts at -1, which differs from both real answers, 0 for a job found
    // and 1 for a job added.
    uint64_t Enqueue(const char *key, char hash, int *created = nullptr, uint32_t max_attempts = 3,
                     const char *collection = "docs")
    {
        uint64_t id = 0;
        int made = -1;
        EXPECT_EQ(ai_jobs_enqueue(collection, key, Hash(hash).c_str(), 1, max_attempts, 100, &id, &made), 0)
            << zvec_last_error();
        if (created != nullptr)
            *created = made;
        return id;
    }

    // Uses EXPECT because a function that returns a value can't contain ASSERT. If the lookup
    // fails, the test is marked as failed but goes on with whatever the zeroed record then holds.
    AI_JobRecord Get(uint64_t id)
    {
        AI_JobRecord job = {};
        EXPECT_EQ(ai_jobs_get(id, &job), 0);
        return job;
    }

    // Closing first forces the next open to rebuild the table from the file, so whatever is read
    // afterwards was really on disk.
    void Reopen()
    {
        ai_jobs_close();
        ASSERT_EQ(ai_jobs_open(home.path().c_str()), 0);
    }

    int64_t FileSize() const { return static_cast<int64_t>(home.read("AI_JOBS.V1").size()); }

    TempHome home;
};

} // namespace

TEST_F(JobJournalTest, EnqueueFindsCurrentJobsAndStalesReplacedOnes)
{
    int created = -1;
    uint64_t a = Enqueue("row1", 'a', &created);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(Enqueue("row1", 'a', &created), a);
    EXPECT_EQ(created, 0) << "same row, hash and kind: the job already there";

    AI_JobRecord job;
    ASSERT_EQ(ai_jobs_claim(a, "me", 100, 1000, &job), 0);
    ASSERT_EQ(ai_jobs_complete(a, "me", 200, 5000, 3), 0);
    EXPECT_EQ(Get(a).state, AI_JOB_READY);
    // Queueing hash 'b' for row1 also rewrites the older job: the READY job for hash 'a' turns
    // STALE in the same call, since its result describes content the row no longer has.
    uint64_t b = Enqueue("row1", 'b', &created);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(Get(a).state, AI_JOB_STALE);

    // A failed job for the same row and hash does not hold a new one back.
    ASSERT_EQ(ai_jobs_claim(b, "me", 300, 1000, &job), 0);
    // The 0 before the message marks the failure as not retryable, so the job goes to FAILED after
    // one attempt although its limit is three.
    ASSERT_EQ(ai_jobs_fail(b, "me", 400, 0, "embedding failed"), 0);
    EXPECT_EQ(Get(b).state, AI_JOB_FAILED);
    EXPECT_STREQ(Get(b).last_error, "embedding failed");
    EXPECT_EQ(Enqueue("row1", 'b', &created), 3u);
    EXPECT_EQ(created, 1);

    uint64_t id;
    EXPECT_EQ(ai_jobs_enqueue("docs", "row1", "xyz", 1, 3, 1, &id, &created), -6);
    EXPECT_STREQ(zvec_last_error(), "AI job enqueue arguments are invalid");
    EXPECT_EQ(ai_jobs_enqueue("docs", "row1", Hash('a').c_str(), 1, 17, 1, &id, &created), -6);
    EXPECT_EQ(ai_jobs_enqueue("", "row1", Hash('a').c_str(), 1, 3, 1, &id, &created), -6);

    AI_JobRecord list[8];
    uint32_t count = 0;
    // The collection was enqueued as "docs", so the lookup ignores case. The count of 3 covers
    // jobs in whatever state, and shows that the three refused enqueues above left nothing behind.
    ASSERT_EQ(ai_jobs_list("DOCS", list, 8, &count), 0);
    EXPECT_EQ(count, 3u);
}

TEST_F(JobJournalTest, ClaimsLeasesAndRetries)
{
    uint64_t id = Enqueue("row", 'a', nullptr, 3);
    AI_JobRecord job;
    // A lease ends at claim time plus length, here 0 + 1000. It is still held at 999 and free at
    // exactly 1000, so the expiry time itself no longer belongs to the owner.
    ASSERT_EQ(ai_jobs_claim(id, "w1", 0, 1000, &job), 0);
    EXPECT_EQ(job.state, AI_JOB_LEASED);
    EXPECT_EQ(job.attempts, 1u);
    EXPECT_EQ(job.lease_expiry, 1000u);
    EXPECT_EQ(ai_jobs_claim(id, "w2", 999, 1000, &job), -6);
    EXPECT_STREQ(zvec_last_error(), "AI job is not claimable");
    EXPECT_EQ(ai_jobs_complete(id, "w2", 999, 1, 1), -6) << "not the lease owner";
    ASSERT_EQ(ai_jobs_claim(id, "w2", 1000, 1000, &job), 0) << "the lease ran out at 1000";
    // Renewal counts from the time of the call, not from the old expiry: 1500 + 5000 gives 6500,
    // where extending the old expiry of 2000 would give 7000.
    EXPECT_EQ(ai_jobs_renew_lease(id, "w2", 1500, 5000), 0);
    EXPECT_EQ(Get(id).lease_expiry, 6500u);
    // This failure is retryable and only two of three attempts are used, so the job returns to
    // PENDING. Taking over w1's expired lease counted as the second attempt.
    ASSERT_EQ(ai_jobs_fail(id, "w2", 1600, 1, "try again"), 0);
    EXPECT_EQ(Get(id).state, AI_JOB_PENDING);

    // Expired leases come back through recover.
    ASSERT_EQ(ai_jobs_claim(id, "w3", 2000, 100, &job), 0);
    uint32_t recovered = 0;
    ASSERT_EQ(ai_jobs_recover(2099, &recovered), 0);
    EXPECT_EQ(recovered, 0u);
    ASSERT_EQ(ai_jobs_recover(2100, &recovered), 0);
    EXPECT_EQ(recovered, 1u);
    job = Get(id);
    EXPECT_EQ(job.state, AI_JOB_FAILED) << "3 of 3 attempts used";
    EXPECT_STREQ(job.last_error, "retry limit exhausted");

    // A retry keeps the attempts already counted and raises the limit by three, from 3 to 6 here
    // and from 1 to 4 for the job below. Resetting the count instead would lose how often the job
    // had run.
    ASSERT_EQ(ai_jobs_retry(id, 3000), 0);
    job = Get(id);
    EXPECT_EQ(job.state, AI_JOB_PENDING);
    EXPECT_EQ(job.max_attempts, 6u);
    EXPECT_EQ(job.attempts, 3u);
    EXPECT_EQ(ai_jobs_retry(id, 3000), -6);
    EXPECT_STREQ(zvec_last_error(), "only failed AI jobs can be retried");

    // A claim with every attempt used fails the job instead.
    uint64_t once = Enqueue("other", 'c', nullptr, 1);
    ASSERT_EQ(ai_jobs_claim(once, "w", 0, 10, &job), 0);
    ASSERT_EQ(ai_jobs_fail(once, "w", 5, 1, "transient"), 0);
    EXPECT_EQ(Get(once).state, AI_JOB_FAILED) << "retryable, but no attempt left";
    ASSERT_EQ(ai_jobs_retry(once, 6), 0);
    EXPECT_EQ(Get(once).max_attempts, 4u);

    uint64_t last = Enqueue("last", 'd', nullptr, 1);
    ASSERT_EQ(ai_jobs_claim(last, "w", 0, 10, &job), 0);
    // The lease has expired, but its single attempt is spent. The call returns -6 and still
    // changes the job to FAILED, so a refused claim is not always free of side effects.
    ASSERT_EQ(ai_jobs_claim(last, "w", 10, 10, &job), -6);
    EXPECT_EQ(Get(last).state, AI_JOB_FAILED);
    EXPECT_STREQ(Get(last).last_error, "retry limit exhausted");
    EXPECT_EQ(ai_jobs_claim(999, "w", 0, 10, &job), -4);
    EXPECT_EQ(ai_jobs_claim(last, "w", 0, 86400001, &job), -6);
}

TEST_F(JobJournalTest, RetryStopsAtSixteenAttempts)
{
    uint64_t id = Enqueue("row", 'a', nullptr, 16);
    AI_JobRecord job;
    // Fifteen of these failures put the job back to PENDING, which lets the next round claim it;
    // the sixteenth uses the last attempt and leaves it FAILED.
    for (uint64_t t = 0; t < 16; ++t) {
        ASSERT_EQ(ai_jobs_claim(id, "w", t * 10, 5, &job), 0);
        ASSERT_EQ(ai_jobs_fail(id, "w", t * 10 + 1, 1, "again"), 0);
    }
    EXPECT_EQ(Get(id).state, AI_JOB_FAILED);
    EXPECT_EQ(ai_jobs_retry(id, 1000), -6);
    EXPECT_STREQ(zvec_last_error(), "AI job retry limit is exhausted");
    EXPECT_EQ(Get(id).state, AI_JOB_FAILED) << "nothing written";
}

TEST_F(JobJournalTest, ReopenRestoresTheTableAndContinues)
{
    uint64_t a = Enqueue("a", 'a');
    AI_JobRecord job;
    ASSERT_EQ(ai_jobs_claim(a, "owner", 10, 1000, &job), 0);
    Enqueue("b", 'b');
    AI_JobRecord before = Get(a);
    Reopen();
    AI_JobRecord after = Get(a);
    // The records are compared in encoded form, because a raw struct comparison could trip over
    // padding bytes that carry no data.
    uint8_t was[AI_JOB_RECORD_SIZE], is[AI_JOB_RECORD_SIZE];
    ai_job_encode(&before, was);
    ai_job_encode(&after, is);
    EXPECT_EQ(std::memcmp(was, is, sizeof was), 0) << "every field as it was";
    EXPECT_STREQ(after.lease_owner, "owner");
    EXPECT_EQ(after.sequence, 2u);
    uint64_t c = Enqueue("c", 'c');
    EXPECT_EQ(c, 3u);
    // Sequence numbers count records, not jobs: enqueue a, claim a, enqueue b and enqueue c give 1
    // to 4. The file holds exactly those four records, so reopening appended nothing.
    EXPECT_EQ(Get(c).sequence, 4u);
    EXPECT_EQ(FileSize(), 4 * 1024);
}

TEST_F(JobJournalTest, TornTailIsCutByRecover)
{
    Enqueue("a", 'a');
    Enqueue("b", 'b');
    ai_jobs_close();
    std::string bytes = home.read("AI_JOBS.V1");
    // Adds 500 bytes of a 1024-byte record, as an append cut off part-way would. The open still
    // succeeds; the cut itself is checked after recover.
    home.write("AI_JOBS.V1", bytes + bytes.substr(0, 500));
    ASSERT_EQ(ai_jobs_open(home.path().c_str()), 0);
    uint32_t count = 0;
    ASSERT_EQ(ai_jobs_list("docs", nullptr, 0, &count), -6);
    uint32_t repaired = 0;
    ASSERT_EQ(ai_jobs_recover(0, &repaired), 0);
    // No job was ever leased, so the 1 stands for the cut tail alone. The second recover finds
    // nothing left to do and reports 0.
    EXPECT_EQ(repaired, 1u);
    EXPECT_EQ(FileSize(), 2 * 1024);
    ASSERT_EQ(ai_jobs_recover(0, &repaired), 0);
    EXPECT_EQ(repaired, 0u);
}

// An append made before any recover (RETRY AI JOB opens and writes) must not
// land behind the damaged record, where the next replay would never reach it.
TEST_F(JobJournalTest, AppendAfterDamagedTailSurvivesReplay)
{
    uint64_t a = Enqueue("a", 'a', nullptr, 1);
    AI_JobRecord job;
    ASSERT_EQ(ai_jobs_claim(a, "w", 0, 10, &job), 0);
    ASSERT_EQ(ai_jobs_fail(a, "w", 1, 0, "broken"), 0);
    Enqueue("b", 'b');
    ai_jobs_close();
    // Damage the last record's checksummed body: replay stops before it.
    std::string bytes = home.read("AI_JOBS.V1");
    // The file holds four records: enqueue, claim and fail for a, then enqueue for b. This changes
    // byte 200 of the fourth, leaving the file length a whole number of records.
    bytes[bytes.size() - 1024 + 200] ^= 0x55;
    home.write("AI_JOBS.V1", bytes);
    ASSERT_EQ(ai_jobs_open(home.path().c_str()), 0);
    EXPECT_EQ(ai_jobs_get(4, &job), -4) << "the damaged record is not replayed";

    ASSERT_EQ(ai_jobs_retry(a, 50), 0);
    Reopen();
    job = Get(a);
    EXPECT_EQ(job.state, AI_JOB_PENDING) << "the retry was kept";
    // Three intact records plus the retry make four. Had the retry been appended behind the
    // damaged record, the file would hold five.
    EXPECT_EQ(FileSize(), 4 * 1024);
}

TEST_F(JobJournalTest, FullTableDropsJobsThatCanNeverRunAgain)
{
    char key[32];
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(key, sizeof key, "row%d", i);
        Enqueue(key, 'a');
    }
    uint64_t id;
    int created;
    // All 1024 jobs are PENDING and may still run, so none can be dropped and the new one is
    // refused.
    EXPECT_EQ(ai_jobs_enqueue("docs", "extra", Hash('a').c_str(), 1, 3, 5, &id, &created), -1);
    EXPECT_STREQ(zvec_last_error(), "AI job catalog is full");

    // A new hash for row0 makes its job STALE: that one gives way.
    uint64_t fresh = Enqueue("row0", 'b', &created);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(fresh, 1025u);
    AI_JobRecord job;
    EXPECT_EQ(ai_jobs_get(1, &job), -4);
    // Of the 1024 original jobs one is gone and one was added. The file is back to one record per
    // job, so making room rewrote it instead of appending to it.
    EXPECT_EQ(FileSize(), 1024 * 1024);
    Reopen();
    EXPECT_EQ(Get(fresh).state, AI_JOB_PENDING);
    EXPECT_EQ(ai_jobs_get(1, &job), -4);
    EXPECT_EQ(Get(2).state, AI_JOB_PENDING);
    EXPECT_EQ(Enqueue("row1", 'c'), 1026u) << "ids are never handed out twice";
}

TEST(JobRecord, EncodingRoundTripAndChecksum)
{
    AI_JobRecord job = {};
    job.job_id = 7;
    job.sequence = 9;
    job.kind = 1;
    job.state = AI_JOB_READY;
    job.first_vector_id = 0x0102030405060708ull;
    // Fills the text fields to their longest length to pin the layout. The last 'c' at 142 puts
    // the collection at 80 to 143 with its terminator, the key at 144 to 399, and the hash from
    // 400 with its terminator at 464.
    std::memset(job.collection, 'c', 63);
    std::memset(job.source_key, 'k', 255);
    std::memset(job.content_hash, 'f', 64);
    std::memset(job.last_error, 'e', 255);
    uint8_t r[AI_JOB_RECORD_SIZE];
    ai_job_encode(&job, r);
    EXPECT_EQ(std::memcmp(r, "AIJB", 4), 0);
    // The lowest byte of first_vector_id comes first, which fixes the little-endian order of the
    // stored number.
    EXPECT_EQ(r[56], 0x08);
    EXPECT_EQ(r[142], 'c');
    EXPECT_EQ(r[143], 0);
    EXPECT_EQ(r[398], 'k');
    EXPECT_EQ(r[399], 0);
    EXPECT_EQ(r[464], 0);
    AI_JobRecord back;
    ASSERT_TRUE(ai_job_decode(r, &back));
    uint8_t again[AI_JOB_RECORD_SIZE];
    ai_job_encode(&back, again);
    EXPECT_EQ(std::memcmp(r, again, sizeof r), 0);
    EXPECT_EQ(back.first_vector_id, job.first_vector_id);
    EXPECT_EQ(std::string(back.source_key), std::string(255, 'k'));
    // Flips one bit at places from the first byte to the last, so damage to the magic, the fields
    // or the end of the record each has to make decoding fail.
    for (size_t at : {0u, 5u, 12u, 100u, 1023u}) {
        uint8_t copy[AI_JOB_RECORD_SIZE];
        std::memcpy(copy, r, sizeof copy);
        copy[at] ^= 1;
        EXPECT_FALSE(ai_job_decode(copy, &back)) << at;
    }
    // Encoding computes a fresh checksum, so this record is intact as bytes. Decoding must refuse
    // it for its state value alone.
    job.state = 6;
    ai_job_encode(&job, r);
    EXPECT_FALSE(ai_job_decode(r, &back));
}
