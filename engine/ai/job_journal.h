// The AI job journal: every sync job of the AI tables in a table in memory,
// each change made durable by appending the job's whole new record (1024
// checksummed bytes) to "AI_JOBS.V1" in the database's table directory.
// Opening replays the file; a damaged tail is cut off before anything is
// appended behind it. One journal per process, its table guarded by a
// spinlock. Results are 0 or the vector store's negative codes, with the
// store's last-error text.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t AI_JOB_PENDING = 1;
constexpr uint32_t AI_JOB_LEASED = 2;
constexpr uint32_t AI_JOB_READY = 3;
constexpr uint32_t AI_JOB_STALE = 4;
constexpr uint32_t AI_JOB_FAILED = 5;

constexpr uint32_t AI_JOB_TABLE_SIZE = 1024;
constexpr size_t AI_JOB_RECORD_SIZE = 1024;
constexpr uint32_t AI_JOB_RECORD_MAGIC = 0x424A4941;
constexpr uint32_t AI_JOB_MAX_ATTEMPTS = 16;
constexpr uint64_t AI_JOB_MAX_LEASE_MS = 86400000;

struct AI_JobRecord {
    uint64_t job_id;
    uint64_t sequence;
    uint32_t kind;
    uint32_t state;
    uint32_t attempts;
    uint32_t max_attempts;
    uint64_t lease_expiry;
    uint64_t first_vector_id;
    uint32_t chunk_count;
    uint64_t updated_at;
    char collection[64];
    char source_key[256];
    char content_hash[65];
    char lease_owner[64];
    char last_error[256];
};

// The name SHOW AI JOBS FOR prints for a state ("PENDING" ...), "UNKNOWN" else.
const char *ai_job_state_name(uint32_t state);

// The record's 1024 bytes, and back: false for a wrong magic, version, size
// or checksum, a job id or sequence of 0, or a state outside 1..5.
void ai_job_encode(const AI_JobRecord *job, uint8_t *record);
bool ai_job_decode(const uint8_t *record, AI_JobRecord *job);

int ai_jobs_open(const char *directory);
int ai_jobs_close();
int ai_jobs_enqueue(const char *collection, const char *source_key, const char *content_hash, uint32_t kind,
                    uint32_t max_attempts, uint64_t now, uint64_t *job_id, int *created);
int ai_jobs_claim_next(const char *owner, uint64_t now, uint64_t lease_ms, AI_JobRecord *job);
int ai_jobs_claim(uint64_t job_id, const char *owner, uint64_t now, uint64_t lease_ms, AI_JobRecord *job);
int ai_jobs_renew_lease(uint64_t job_id, const char *owner, uint64_t now, uint64_t lease_ms);
int ai_jobs_complete(uint64_t job_id, const char *owner, uint64_t now, uint64_t first_vector_id,
                     uint32_t chunk_count);
int ai_jobs_fail(uint64_t job_id, const char *owner, uint64_t now, int retryable, const char *message);
int ai_jobs_get(uint64_t job_id, AI_JobRecord *job);
int ai_jobs_list(const char *collection, AI_JobRecord *jobs, uint32_t capacity, uint32_t *count);
int ai_jobs_retry(uint64_t job_id, uint64_t now);
int ai_jobs_count_state(uint32_t state, uint32_t *count);
int ai_jobs_recover(uint64_t now, uint32_t *count);
void ai_jobs_lock();
void ai_jobs_unlock();
