// The sync of one leased job on its own: a collection bound to a source, the
// job journal in the same directory, and providers that stop answering part
// way through a job.
#include <cstring>
#include <string>

#include "ai/ai_sync.h"
#include "ai/job_journal.h"
#include "ai/text_chunker.h"
#include "ai/vector_filter.h"
#include "vector_fixture.h"

namespace {

// Answers like the deterministic provider until it has answered `limit`
// times, then fails every call with the given retryable flag.
struct FailingProvider {
    uint32_t limit = 0;
    // Counts every call to embed, the failing ones included.
    uint32_t calls = 0;
    int32_t retryable = 1;
    AIP_ProviderAbi abi{};

    // The table starts as a copy of the deterministic provider's, with name, context and embed
    // replaced. The context points at this object, so the object must stay where it is and outlive
    // each sync that uses its abi.
    FailingProvider(uint32_t answers, int32_t retry) : limit(answers), retryable(retry)
    {
        abi = *aip_deterministic_provider();
        abi.name = "failing";
        abi.context = this;
        abi.embed = [](void *context, const AIP_EmbedRequest *request, AIP_Status *status) {
            auto *self = static_cast<FailingProvider *>(context);
            // The counter is read before it is raised. With a limit of 3, the calls that see 0, 1
            // and 2 are answered and the fourth fails; a limit of 0 fails the first call.
            if (self->calls++ >= self->limit) {
                // The status carries the text that ends up as the job's last error, and the flag
                // that decides between another try and a final failure. The -3 comes back as the
                // result of ai_sync_job.
                aip_status_set(status, AIP_UNAVAILABLE, self->retryable, "provider went away");
                return -3;
            }
            const AIP_ProviderAbi *det = aip_deterministic_provider();
            // The deterministic provider gets its own context, because the one passed in here
            // points at this object.
            return det->embed(det->context, request, status);
        };
    }
};

// 16 words: with 4 words per chunk and an overlap of 1, five chunks.
const char kFiveChunks[] = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                           "fifteen sixteen";
constexpr uint32_t kDimension = 8;
constexpr const char *kOwner = "sql-1-1";

class SyncJobTest : public VectorStoreTest {
protected:
    void SetUp() override
    {
        VectorStoreTest::SetUp();
        // The last two values are the chunk size and the overlap. Run passes the same 4 and 1, so
        // the sync cuts the text as the collection was set up to.
        ASSERT_EQ(zvec_collection_create("docs", kDimension, ZVEC_METRIC_COSINE, "src", "k", "body", "det", 4, 1),
                  0);
        ASSERT_EQ(zvec_collection_open("docs", &collection_), 0);
        ASSERT_EQ(ai_jobs_open(home.path().c_str()), 0);
    }
    void TearDown() override
    {
        // Journal and collection are closed before the base class cleans up. The null check covers
        // a SetUp that stopped before the collection was open.
        ai_jobs_close();
        if (collection_ != nullptr)
            zvec_collection_close(collection_);
        VectorStoreTest::TearDown();
    }

    static std::string HashOf(const std::string &text)
    {
        // The hash is that of the normalised text, which the sync computes again from the text it
        // is given and compares with the job's. The normalised text itself is thrown away.
        std::string out(text.size() + 1, '\0');
        size_t length = 0;
        char hash[65];
        EXPECT_EQ(ai_text_normalize(text.data(), text.size(), out.data(), out.size(), &length, hash), 0);
        return hash;
    }

    // A job for the row made for text, leased by kOwner.
    uint64_t LeasedJob(const std::string &text, const char *key = "row-1")
    {
        uint64_t id = 0;
        int created = 0;
        // The helpers pass fixed times instead of reading a clock: the job is made at 1000,
        // claimed at 2000 and run at 3000, well inside a lease of 300000.
        EXPECT_EQ(ai_jobs_enqueue("docs", key, HashOf(text).c_str(), 1, 3, 1000, &id, &created), 0);
        Claim(id);
        return id;
    }
    static void Claim(uint64_t id)
    {
        AI_JobRecord job;
        EXPECT_EQ(ai_jobs_claim(id, kOwner, 2000, 300000, &job), 0);
    }
    static AI_JobRecord Job(uint64_t id)
    {
        AI_JobRecord job{};
        EXPECT_EQ(ai_jobs_get(id, &job), 0);
        return job;
    }
    int Run(uint64_t id, const std::string &text, const AIP_ProviderAbi *provider, uint32_t *stored)
    {
        return ai_sync_job(collection_, id, kOwner, 3000, text.data(), text.size(), 4, 1, provider, stored);
    }
    bool Stored(uint64_t vector_id)
    {
        ZVEC_Record record{};
        // A successful get fills the record with data that has to be released, so the record is
        // freed before the answer is returned.
        if (zvec_get(collection_, vector_id, &record) != 0)
            return false;
        zvec_record_free(&record);
        return true;
    }

    ZVEC_Collection *collection_ = nullptr;
};

TEST_F(SyncJobTest, AJobStoppedAfterThreeOfFiveChunksGoesOnWhereItStopped)
{
    uint64_t id = LeasedJob(kFiveChunks);
    FailingProvider failing(3, 1);
    // The odd starting value shows that the sync writes the count even when it fails.
    uint32_t stored = 99;
    EXPECT_EQ(Run(id, kFiveChunks, &failing.abi, &stored), -3);
    // Three vectors are already in the collection at this point, yet the failed run reports 0. The
    // count tells of a finished job, not of partial progress.
    EXPECT_EQ(stored, 0u);
    // A retryable failure with attempts left puts the job back in the queue;
    // the chunks already stored stay.
    AI_JobRecord job = Job(id);
    EXPECT_EQ(job.state, AI_JOB_PENDING);
    EXPECT_STREQ(job.last_error, "provider went away");
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(Stored(ai_vector_id(id, i)), i < 3) << i;

    // The failure ended the lease, so the job has to be claimed again before a second run is
    // accepted.
    Claim(id);
    EXPECT_EQ(Run(id, kFiveChunks, aip_deterministic_provider(), &stored), 0);
    // The count covers all five chunks, including the three from the first run. The collection
    // also holds exactly five records, so those three were not stored twice.
    EXPECT_EQ(stored, 5u);
    job = Job(id);
    EXPECT_EQ(job.state, AI_JOB_READY);
    EXPECT_EQ(job.chunk_count, 5u);
    // A vector id holds the job id above the low 16 bits and the chunk number plus one below. For
    // job 1 the first chunk gets 65537 and the third 65539.
    EXPECT_EQ(job.first_vector_id, (id << 16) | 1);
    EXPECT_EQ(Count(collection_), 5u);

    // Each chunk carries the row's key and metadata the filter reads.
    AI_TextChunk chunks[8];
    uint32_t count = 0;
    ASSERT_EQ(ai_text_chunk(kFiveChunks, std::strlen(kFiveChunks), 4, 1, chunks, 8, &count), 0);
    ZVEC_Record record{};
    // Chunk 2 is the third one. Each chunk starts three words after the one before, so the five
    // cover words 1-4, 4-7, 7-10, 10-13 and 13-16, and this one runs from "seven" to "ten".
    ASSERT_EQ(zvec_get(collection_, ai_vector_id(id, 2), &record), 0);
    std::string metadata(reinterpret_cast<char *>(record.metadata), record.metadata_length);
    EXPECT_EQ(metadata, "content_hash=" + HashOf(kFiveChunks) + ";chunk_hash=" + chunks[2].chunk_hash + ";chunk=2");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record.source_key), record.source_key_length), "row-1");
    EXPECT_TRUE(zvec_filter_match("chunk=2", record.metadata, record.metadata_length));
    EXPECT_FALSE(zvec_filter_match("chunk=3", record.metadata, record.metadata_length));
    zvec_record_free(&record);
}

TEST_F(SyncJobTest, FailuresLeaveTheJobFailedWithItsReason)
{
    struct Case {
        const char *name;
        std::string job_text;  // the text the job was made for
        std::string run_text;  // the text the sync is given
        bool squat;            // another record holds the first chunk's id
        int32_t retryable;     // of a provider that fails at once; -1: none
        int rc;
        const char *reason;
        const char *last_error;
    };
    const Case cases[] = {
        {"text changed", "old text", "new text", false, -1, -6, "source content hash changed",
         "AI sync source content hash changed"},
        {"only white space", " \r\n\t ", " \r\n\t ", false, -1, -6, "source could not be chunked",
         "AI sync source could not be chunked"},
        {"id taken", kFiveChunks, kFiveChunks, true, -1, -5, "stable vector id collision",
         "AI sync stable vector id collision"},
        {"provider refuses for good", kFiveChunks, kFiveChunks, false, 0, -3, "provider went away",
         "provider went away"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the source key. Two of the cases use the same text, and the
        // different keys give each its own job.
        uint64_t id = LeasedJob(c.job_text, c.name);
        // The planted record has the id that the first chunk will want but another source key, so
        // the sync must report a collision instead of taking it for its own earlier work.
        if (c.squat) {
            std::string other = "somebody else";
            std::vector<float> v = VectorFor(1, kDimension);
            ZVEC_Record r{};
            r.id = ai_vector_id(id, 0);
            r.dimension = kDimension;
            r.values = v.data();
            r.source_key = reinterpret_cast<uint8_t *>(other.data());
            r.source_key_length = static_cast<uint32_t>(other.size());
            ASSERT_EQ(zvec_insert(collection_, &r), 0);
        }
        FailingProvider failing(0, c.retryable);
        // A flag of -1 selects the deterministic provider, so that any failure comes from the text
        // or the ids. Otherwise the failing provider refuses its very first call.
        const AIP_ProviderAbi *provider = c.retryable >= 0 ? &failing.abi : aip_deterministic_provider();
        uint32_t stored = 99;
        EXPECT_EQ(Run(id, c.run_text, provider, &stored), c.rc);
        EXPECT_EQ(stored, 0u);
        AI_JobRecord job = Job(id);
        EXPECT_EQ(job.state, AI_JOB_FAILED);
        EXPECT_STREQ(job.last_error, c.reason);
        EXPECT_STREQ(zvec_last_error(), c.last_error);
        // In the collision case the planted record still occupies the id, so looking it up would
        // prove nothing.
        if (!c.squat) {
            EXPECT_FALSE(Stored(ai_vector_id(id, 0)));
        }
    }
}

TEST_F(SyncJobTest, AJobNotLeasedByTheCallerOrAnOversizeTextIsLeftAlone)
{
    uint64_t id = LeasedJob(kFiveChunks);
    uint32_t stored = 0;
    // The job exists and is leased, but to another owner. The next call has the right owner and a
    // job id that was never handed out.
    EXPECT_EQ(ai_sync_job(collection_, id, "sql-2-2", 3000, kFiveChunks, std::strlen(kFiveChunks), 4, 1,
                          aip_deterministic_provider(), &stored),
              -6);
    EXPECT_EQ(ai_sync_job(collection_, id + 1, kOwner, 3000, kFiveChunks, std::strlen(kFiveChunks), 4, 1,
                          aip_deterministic_provider(), &stored),
              -6);
    std::string oversize(AI_SYNC_MAX_TEXT + 1, 'a');
    // This text does not match the job's hash either. The job stays leased instead of failing with
    // a changed hash, so the length must be checked first.
    EXPECT_EQ(Run(id, oversize, aip_deterministic_provider(), &stored), -6);
    AI_JobRecord job = Job(id);
    EXPECT_EQ(job.state, AI_JOB_LEASED);
    EXPECT_STREQ(job.lease_owner, kOwner);
    EXPECT_EQ(Count(collection_), 0u);

    // The largest text a job takes: one word, one chunk.
    std::string largest(AI_SYNC_MAX_TEXT, 'a');
    uint64_t big = 0;
    int created = 0;
    ASSERT_EQ(ai_jobs_enqueue("docs", "row-2", HashOf(largest).c_str(), 1, 3, 1000, &big, &created), 0);
    Claim(big);
    EXPECT_EQ(Run(big, largest, aip_deterministic_provider(), &stored), 0);
    EXPECT_EQ(stored, 1u);
}

}  // namespace
