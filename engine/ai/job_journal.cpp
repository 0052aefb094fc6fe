/*
 * Keeps a queue of AI jobs in a fixed-size memory table backed by an append-only file of
 * checksummed records. Each state change writes a whole new record for the job, with a higher
 * sequence than its last. ai_jobs_open rebuilds the table by replaying the file; later changes go
 * through Append, which syncs the record to disk before Apply alters memory. Workers claim a job
 * under a timed lease, then renew, complete or fail it as the same owner. The operations from
 * enqueue to recover hold one spin lock through Held, while open and close take none themselves.
 */
#include "ai/job_journal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "ai/ai_spin_lock.h"
#include "ai/provider_frames.h"
#include "ai/vector_page_file.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/text.h"

namespace {

constexpr uint16_t kVersion = 1;

// The table holds the latest record of each job, in creation order. count bounds the valid part of
// jobs; entries behind it are leftovers.
struct Journal {
    FILE *fp;
    char path[512];
    AI_JobRecord jobs[AI_JOB_TABLE_SIZE];
    uint32_t count;
    uint64_t next_job_id;
    uint64_t last_sequence;
    // Bytes of the file known to hold whole, accepted records; the offset CutTail cuts back to.
    uint64_t valid_length;
    // Set when replay stopped at a record it could not use. Unlike tail_dirty, ai_jobs_recover
    // reports it.
    bool repair_needed;
    // A failed append may have left part of a record behind the valid length.
    bool tail_dirty;
};

Journal g = {nullptr, {}, {}, 0, 1, 0, 0, false, false};
std::atomic<uint32_t> g_lock{0};

// Releases the lock on every return path of the operation that declares it.
struct Held {
    Held() { ai_jobs_lock(); }
    ~Held() { ai_jobs_unlock(); }
};

int Fail(const char *message, int code)
{
    zvec_set_error(message);
    return code;
}

// Writes no terminator: ai_job_encode zeroes the record first, and the offsets leave a zero byte
// behind each text.
void PutText(uint8_t *at, size_t room, const char *text)
{
    size_t n = strnlen(text, room);
    std::memcpy(at, text, n);
}

// out needs take + 1 bytes, so a field filled to its end still gets a terminator.
void GetText(const uint8_t *at, size_t take, char *out)
{
    std::memset(out, 0, take + 1);
    std::memcpy(out, at, take);
    out[strnlen(out, take)] = '\0';
}

// Hashes four zero bytes in place of the checksum field at offset 8, so the result is the same
// before and after the checksum is stored.
uint32_t Checksum(const uint8_t *record)
{
    uint8_t zero[4] = {};
    uint32_t h = zvec_fnv1a(record, 8);
    h = zvec_fnv1a_update(h, zero, 4);
    return zvec_fnv1a_update(h, record + 12, AI_JOB_RECORD_SIZE - 12);
}

int Find(uint64_t job_id)
{
    for (uint32_t i = 0; i < g.count; ++i)
        if (g.jobs[i].job_id == job_id)
            return static_cast<int>(i);
    return -1;
}

// Shared by replay and Append. A known job is replaced only by a higher sequence; an unknown one
// needs a free slot. The comparison is per job because a compacted file keeps creation order: job
// 1 with sequence 9 may stand before job 2 with sequence 4.
bool Apply(const AI_JobRecord &job)
{
    int at = Find(job.job_id);
    if (at < 0) {
        if (g.count >= AI_JOB_TABLE_SIZE)
            return false;
        g.jobs[g.count++] = job;
    } else {
        if (job.sequence <= g.jobs[at].sequence)
            return false;
        g.jobs[at] = job;
    }
    // Keeps new ids above every id seen: applying job 7 while next_job_id is 5 moves it to 8.
    if (job.job_id + 1 > g.next_job_id)
        g.next_job_id = job.job_id + 1;
    if (job.sequence > g.last_sequence)
        g.last_sequence = job.sequence;
    return true;
}

// Cuts the file back to what replayed cleanly, so that an append never lands
// behind a damaged tail (where the next replay would stop before it).
bool CutTail()
{
    if (!g.repair_needed && !g.tail_dirty)
        return true;
    // Buffered bytes are pushed out before the cut, or they could reach the file after it. The
    // flags are cleared only on success, so a failed cut is tried again by the next append.
    if (QRV_SyncStream(g.fp) != 0 || QRV_ChangeSize(QRV_FileDescriptor(g.fp), static_cast<int64_t>(g.valid_length)) != 0)
        return false;
    g.repair_needed = false;
    g.tail_dirty = false;
    return true;
}

// Takes the job by value and stamps the sequence on its own copy, so a caller that needs the
// stored record must read it back from the table. Returns -8 without an open file, -3 when writing
// fails and -1 when Apply refuses the record.
int Append(AI_JobRecord job)
{
    if (g.fp == nullptr)
        return Fail("AI job journal is not open", -8);
    if (!CutTail())
        return Fail("AI job journal write failed", -3);
    job.sequence = ++g.last_sequence;
    uint8_t record[AI_JOB_RECORD_SIZE];
    ai_job_encode(&job, record);
    if (std::fseek(g.fp, 0, SEEK_END) != 0 || std::fwrite(record, 1, sizeof record, g.fp) != sizeof record ||
        QRV_SyncStream(g.fp) != 0) {
        // The table is still unchanged here. Giving the sequence back and marking the tail lets
        // the next append cut off a partial record and use the same number.
        --g.last_sequence;
        g.tail_dirty = true;
        std::clearerr(g.fp);
        return Fail("AI job journal write failed", -3);
    }
    g.valid_length += AI_JOB_RECORD_SIZE;
    if (!Apply(job))
        return Fail("AI job journal capacity or sequence failure", -1);
    zvec_set_error(nullptr);
    return 0;
}

// A job that can never run again: STALE, or FAILED with every attempt a
// retry could grant used.
bool Finished(const AI_JobRecord &job)
{
    return job.state == AI_JOB_STALE || (job.state == AI_JOB_FAILED && job.attempts >= AI_JOB_MAX_ATTEMPTS);
}

// Drops finished jobs from a full table and rewrites the file with the rest
// (in creation order, their sequences unchanged), replacing it atomically.
// The job with the highest id always stays, so ids are never handed out
// twice. True when room was made.
bool Compact()
{
    // Replay derives the next id from the highest one in the file. With jobs 1, 2 and 3, dropping
    // a finished 3 would make a reopened journal hand out 3 again.
    uint64_t highest = 0;
    for (uint32_t i = 0; i < g.count; ++i)
        if (g.jobs[i].job_id > highest)
            highest = g.jobs[i].job_id;
    uint32_t kept = 0;
    // The same test picks the records in all three loops; the buffer is sized by this count, so
    // they have to agree.
    for (uint32_t i = 0; i < g.count; ++i)
        if (!Finished(g.jobs[i]) || g.jobs[i].job_id == highest)
            ++kept;
    if (kept == g.count)
        return false;
    uint8_t *bytes = new (std::nothrow) uint8_t[static_cast<size_t>(kept) * AI_JOB_RECORD_SIZE];
    if (bytes == nullptr)
        return false;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.count; ++i)
        if (!Finished(g.jobs[i]) || g.jobs[i].job_id == highest)
            ai_job_encode(&g.jobs[i], bytes + static_cast<size_t>(n++) * AI_JOB_RECORD_SIZE);
    // The memory table is untouched until the new file is in place, so a failure up to here leaves
    // the journal as it was.
    bool ok = std::fflush(g.fp) == 0 &&
              QRV_ReplaceFileAtomic(g.path, bytes, static_cast<size_t>(kept) * AI_JOB_RECORD_SIZE) == 0;
    delete[] bytes;
    if (!ok)
        return false;
    // The old stream still refers to the replaced file, so it is closed and the path opened again.
    // If that fails, g.fp stays null and Append answers -8.
    std::fclose(g.fp);
    g.fp = CwdOpenFile(g.path, "a+b");
    n = 0;
    // Packs the table in place; n never passes i, so no entry is overwritten before it is read.
    for (uint32_t i = 0; i < g.count; ++i)
        if (!Finished(g.jobs[i]) || g.jobs[i].job_id == highest)
            g.jobs[n++] = g.jobs[i];
    g.count = n;
    g.valid_length = static_cast<uint64_t>(n) * AI_JOB_RECORD_SIZE;
    g.repair_needed = false;
    g.tail_dirty = false;
    return g.fp != nullptr;
}

bool IsHex64(const char *text)
{
    // Looking at up to 65 bytes tells exactly 64 characters from a longer text without reading
    // further.
    if (text == nullptr || strnlen(text, 65) != 64)
        return false;
    for (int i = 0; i < 64; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Accepts 1 to 63 bytes, the most a record stores for the owner.
bool Owner(const char *owner)
{
    return owner != nullptr && owner[0] != '\0' && strnlen(owner, 64) < 64;
}

// The attempt is counted when the job is claimed, not when it fails, so a worker that vanishes has
// still used one. With max_attempts 3, three claims are granted; callers check the limit before
// coming here.
void Lease(AI_JobRecord &job, const char *owner, uint64_t now, uint64_t lease_ms)
{
    job.state = AI_JOB_LEASED;
    job.attempts += 1;
    job.lease_expiry = now + lease_ms;
    job.updated_at = now;
    job.last_error[0] = '\0';
    CopyText(job.lease_owner, sizeof job.lease_owner, owner);
}

// Used up: FAILED with "retry limit exhausted", lease left as it was.
int Exhaust(AI_JobRecord job, uint64_t now)
{
    job.state = AI_JOB_FAILED;
    CopyText(job.last_error, sizeof job.last_error, "retry limit exhausted");
    job.updated_at = now;
    return Append(job);
}

// Gives -4 for an unknown job and -6 when it is not leased to this owner. Expiry is not checked: a
// late worker may still complete or fail its job as long as nobody has taken the lease over.
int CheckLease(uint64_t job_id, const char *owner, AI_JobRecord *job)
{
    int at = Find(job_id);
    if (at < 0)
        return -4;
    const AI_JobRecord &j = g.jobs[at];
    if (j.state != AI_JOB_LEASED || owner == nullptr || std::strcmp(j.lease_owner, owner) != 0)
        return -6;
    *job = j;
    return 0;
}

} // namespace

const char *ai_job_state_name(uint32_t state)
{
    switch (state) {
    case AI_JOB_PENDING:
        return "PENDING";
    case AI_JOB_LEASED:
        return "LEASED";
    case AI_JOB_READY:
        return "READY";
    case AI_JOB_STALE:
        return "STALE";
    case AI_JOB_FAILED:
        return "FAILED";
    default:
        return "UNKNOWN";
    }
}

void ai_job_encode(const AI_JobRecord *job, uint8_t *r)
{
    std::memset(r, 0, AI_JOB_RECORD_SIZE);
    aip_le_put32(r, AI_JOB_RECORD_MAGIC);
    aip_le_put16(r + 4, kVersion);
    aip_le_put16(r + 6, static_cast<uint16_t>(AI_JOB_RECORD_SIZE));
    aip_le_put64(r + 16, job->sequence);
    aip_le_put64(r + 24, job->job_id);
    aip_le_put32(r + 32, job->kind);
    aip_le_put32(r + 36, job->state);
    aip_le_put32(r + 40, job->attempts);
    aip_le_put32(r + 44, job->max_attempts);
    aip_le_put64(r + 48, job->lease_expiry);
    aip_le_put64(r + 56, job->first_vector_id);
    aip_le_put32(r + 64, job->chunk_count);
    aip_le_put64(r + 72, job->updated_at);
    PutText(r + 80, 63, job->collection);
    PutText(r + 144, 255, job->source_key);
    PutText(r + 400, 64, job->content_hash);
    PutText(r + 465, 63, job->lease_owner);
    PutText(r + 529, 255, job->last_error);
    // Comes last, since the checksum covers all the other fields.
    aip_le_put32(r + 8, Checksum(r));
}

// Rejects a record with a wrong header or checksum before touching job. The final check on id,
// sequence and state runs after job is filled, so its contents count only when the result is true.
bool ai_job_decode(const uint8_t *r, AI_JobRecord *job)
{
    if (aip_le_get32(r) != AI_JOB_RECORD_MAGIC || aip_le_get16(r + 4) != kVersion ||
        aip_le_get16(r + 6) != AI_JOB_RECORD_SIZE || aip_le_get32(r + 8) != Checksum(r))
        return false;
    std::memset(job, 0, sizeof *job);
    job->sequence = aip_le_get64(r + 16);
    job->job_id = aip_le_get64(r + 24);
    job->kind = aip_le_get32(r + 32);
    job->state = aip_le_get32(r + 36);
    job->attempts = aip_le_get32(r + 40);
    job->max_attempts = aip_le_get32(r + 44);
    job->lease_expiry = aip_le_get64(r + 48);
    job->first_vector_id = aip_le_get64(r + 56);
    job->chunk_count = aip_le_get32(r + 64);
    job->updated_at = aip_le_get64(r + 72);
    GetText(r + 80, 63, job->collection);
    GetText(r + 144, 255, job->source_key);
    GetText(r + 400, 64, job->content_hash);
    GetText(r + 465, 63, job->lease_owner);
    GetText(r + 529, 255, job->last_error);
    return job->job_id != 0 && job->sequence != 0 && job->state >= AI_JOB_PENDING && job->state <= AI_JOB_FAILED;
}

// Closes any open journal first, which also resets the table and counters that replay builds on. A
// damaged tail does not fail the open: what came before it is kept and repair_needed is set.
int ai_jobs_open(const char *directory)
{
    ai_jobs_close();
    // The 16 bytes leave room for a separator, the ten characters of the file name and the
    // terminator.
    if (directory == nullptr || std::strlen(directory) + 16 >= sizeof g.path)
        return Fail("AI job journal path is invalid", -6);
    CopyText(g.path, sizeof g.path, directory);
    size_t n = std::strlen(g.path);
    if (n > 0 && g.path[n - 1] != '/' && g.path[n - 1] != '\\')
        AppendText(g.path, sizeof g.path, "/");
    AppendText(g.path, sizeof g.path, "AI_JOBS.V1");
    g.fp = CwdOpenFile(g.path, "a+b");
    if (g.fp == nullptr) {
        g.path[0] = '\0';
        return Fail("AI job journal could not be opened", -3);
    }
    if (std::fseek(g.fp, 0, SEEK_SET) != 0) {
        ai_jobs_close();
        return Fail("AI job journal seek failed", -3);
    }
    uint8_t record[AI_JOB_RECORD_SIZE];
    for (;;) {
        size_t got = std::fread(record, 1, sizeof record, g.fp);
        if (got == 0)
            break;
        AI_JobRecord job;
        // Replay stops at the first short, damaged or refused record and ignores what follows. Two
        // whole records and 100 stray bytes give a valid_length of two records.
        if (got < sizeof record || !ai_job_decode(record, &job) || !Apply(job)) {
            g.repair_needed = true;
            break;
        }
        g.valid_length += AI_JOB_RECORD_SIZE;
    }
    // Reading to the end left the end-of-file mark on the stream that appends go on using.
    std::clearerr(g.fp);
    zvec_set_error(nullptr);
    return 0;
}

int ai_jobs_close()
{
    if (g.fp != nullptr) {
        QRV_SyncStream(g.fp);
        std::fclose(g.fp);
        g.fp = nullptr;
    }
    g.path[0] = '\0';
    g.count = 0;
    g.valid_length = 0;
    g.repair_needed = false;
    g.tail_dirty = false;
    g.next_job_id = 1;
    g.last_sequence = 0;
    return 0;
}

// Returns the existing id with *created 0 when a pending, leased or ready job has the same
// collection, source key, hash and kind. FAILED and STALE jobs are not revived; the same content
// then gets a new job.
int ai_jobs_enqueue(const char *collection, const char *source_key, const char *content_hash, uint32_t kind,
                    uint32_t max_attempts, uint64_t now, uint64_t *job_id, int *created)
{
    Held hold;
    if (job_id != nullptr)
        *job_id = 0;
    if (created != nullptr)
        *created = 0;
    if (collection == nullptr || collection[0] == '\0' || strnlen(collection, 64) >= 64 || source_key == nullptr ||
        source_key[0] == '\0' || strnlen(source_key, 256) >= 256 || !IsHex64(content_hash) || job_id == nullptr ||
        created == nullptr || kind < 1 || kind > 5 || max_attempts < 1 || max_attempts > AI_JOB_MAX_ATTEMPTS)
        return Fail("AI job enqueue arguments are invalid", -6);
    for (uint32_t i = 0; i < g.count; ++i) {
        AI_JobRecord &j = g.jobs[i];
        if (std::strcmp(j.collection, collection) != 0 || std::strcmp(j.source_key, source_key) != 0)
            continue;
        if (std::strcmp(j.content_hash, content_hash) == 0 && j.kind == kind && j.state != AI_JOB_STALE &&
            j.state != AI_JOB_FAILED) {
            *job_id = j.job_id;
            return 0;
        }
        // Other content or another kind supersedes the live job for this source. If hash A is
        // READY and hash B arrives, A becomes STALE and B starts as PENDING. Clearing the lease
        // makes a worker still busy with the old job get -6 from CheckLease.
        if (j.state == AI_JOB_PENDING || j.state == AI_JOB_LEASED || j.state == AI_JOB_READY) {
            AI_JobRecord stale = j;
            stale.state = AI_JOB_STALE;
            stale.updated_at = now;
            stale.lease_owner[0] = '\0';
            stale.lease_expiry = 0;
            int rc = Append(stale);
            if (rc != 0)
                return rc;
        }
    }
    // Done after superseding, so that jobs just turned STALE can be dropped to make room.
    if (g.count >= AI_JOB_TABLE_SIZE && !Compact())
        return Fail("AI job catalog is full", -1);
    AI_JobRecord job = {};
    job.job_id = g.next_job_id++;
    job.kind = kind;
    job.state = AI_JOB_PENDING;
    job.max_attempts = max_attempts;
    job.updated_at = now;
    CopyText(job.collection, sizeof job.collection, collection);
    CopyText(job.source_key, sizeof job.source_key, source_key);
    CopyText(job.content_hash, sizeof job.content_hash, content_hash);
    int rc = Append(job);
    if (rc != 0) {
        // The id is taken back only if the job never reached the table.
        if (Find(job.job_id) < 0)
            g.next_job_id = job.job_id;
        return rc;
    }
    *job_id = job.job_id;
    *created = 1;
    return 0;
}

// Scans in creation order, so the oldest claimable job goes first. An expired lease is taken over
// directly, without waiting for ai_jobs_recover. Returns -4 when nothing can be claimed.
int ai_jobs_claim_next(const char *owner, uint64_t now, uint64_t lease_ms, AI_JobRecord *job)
{
    Held hold;
    if (!Owner(owner) || lease_ms == 0 || lease_ms > AI_JOB_MAX_LEASE_MS || job == nullptr)
        return -6;
    for (uint32_t i = 0; i < g.count; ++i) {
        AI_JobRecord j = g.jobs[i];
        if (j.state != AI_JOB_PENDING && !(j.state == AI_JOB_LEASED && now >= j.lease_expiry))
            continue;
        // Reached by a job whose last allowed attempt ended in an expired lease; it is marked
        // FAILED and the scan goes on.
        if (j.attempts >= j.max_attempts) {
            int rc = Exhaust(j, now);
            if (rc != 0)
                return rc;
            continue;
        }
        Lease(j, owner, now, lease_ms);
        int rc = Append(j);
        if (rc != 0)
            return rc;
        *job = g.jobs[Find(j.job_id)];
        return 0;
    }
    return Fail("no claimable AI job", -4);
}

int ai_jobs_claim(uint64_t job_id, const char *owner, uint64_t now, uint64_t lease_ms, AI_JobRecord *job)
{
    Held hold;
    if (job_id == 0 || !Owner(owner) || lease_ms == 0 || lease_ms > AI_JOB_MAX_LEASE_MS || job == nullptr)
        return -6;
    int at = Find(job_id);
    if (at < 0)
        return -4;
    AI_JobRecord j = g.jobs[at];
    if (j.state != AI_JOB_PENDING && !(j.state == AI_JOB_LEASED && now >= j.lease_expiry))
        return Fail("AI job is not claimable", -6);
    // The job is marked FAILED in passing, and the claim is refused.
    if (j.attempts >= j.max_attempts) {
        Exhaust(j, now);
        return -6;
    }
    Lease(j, owner, now, lease_ms);
    if (Append(j) != 0)
        return -3;
    *job = g.jobs[Find(job_id)];
    return 0;
}

int ai_jobs_renew_lease(uint64_t job_id, const char *owner, uint64_t now, uint64_t lease_ms)
{
    Held hold;
    AI_JobRecord j;
    int rc = CheckLease(job_id, owner, &j);
    if (rc != 0)
        return rc;
    // An expired lease cannot be renewed even if nobody has claimed the job since.
    if (lease_ms == 0 || lease_ms > AI_JOB_MAX_LEASE_MS || j.lease_expiry < now)
        return -6;
    // Counted from now, not from the old expiry: at 4000 with lease_ms 3000, an expiry of 5000
    // becomes 7000.
    j.lease_expiry = now + lease_ms;
    j.updated_at = now;
    return Append(j);
}

// Ends the lease along with the job, so a second call by the same owner gets -6. Vector id 0 and
// an empty chunk count are refused.
int ai_jobs_complete(uint64_t job_id, const char *owner, uint64_t now, uint64_t first_vector_id,
                     uint32_t chunk_count)
{
    Held hold;
    AI_JobRecord j;
    int rc = CheckLease(job_id, owner, &j);
    if (rc != 0)
        return rc;
    if (first_vector_id == 0 || chunk_count == 0)
        return -6;
    j.state = AI_JOB_READY;
    j.first_vector_id = first_vector_id;
    j.chunk_count = chunk_count;
    j.updated_at = now;
    j.lease_expiry = 0;
    j.lease_owner[0] = '\0';
    j.last_error[0] = '\0';
    return Append(j);
}

int ai_jobs_fail(uint64_t job_id, const char *owner, uint64_t now, int retryable, const char *message)
{
    Held hold;
    AI_JobRecord j;
    int rc = CheckLease(job_id, owner, &j);
    if (rc != 0)
        return rc;
    // After attempt 2 of 3 a retryable failure goes back to PENDING and can be claimed at once;
    // after attempt 3 it is FAILED. The message stays until the next claim clears it.
    j.state = retryable != 0 && j.attempts < j.max_attempts ? AI_JOB_PENDING : AI_JOB_FAILED;
    j.updated_at = now;
    j.lease_expiry = 0;
    j.lease_owner[0] = '\0';
    CopyText(j.last_error, sizeof j.last_error, message != nullptr ? message : "");
    return Append(j);
}

int ai_jobs_get(uint64_t job_id, AI_JobRecord *job)
{
    Held hold;
    if (job == nullptr)
        return -6;
    int at = Find(job_id);
    if (at < 0)
        return -4;
    *job = g.jobs[at];
    return 0;
}

// Matches the collection without regard to case, while enqueue compares it exactly. *count is the
// number written, so a full array may mean that more jobs exist.
int ai_jobs_list(const char *collection, AI_JobRecord *jobs, uint32_t capacity, uint32_t *count)
{
    Held hold;
    if (collection == nullptr || collection[0] == '\0' || jobs == nullptr || count == nullptr || capacity == 0)
        return -6;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.count && n < capacity; ++i)
        if (QRV_StrICmp(g.jobs[i].collection, collection) == 0)
            jobs[n++] = g.jobs[i];
    *count = n;
    return 0;
}

// Reopens a FAILED job without resetting its attempts; the limit is raised instead.
int ai_jobs_retry(uint64_t job_id, uint64_t now)
{
    Held hold;
    int at = Find(job_id);
    if (at < 0)
        return -4;
    AI_JobRecord j = g.jobs[at];
    if (j.state != AI_JOB_FAILED)
        return Fail("only failed AI jobs can be retried", -6);
    j.state = AI_JOB_PENDING;
    j.updated_at = now;
    j.lease_expiry = 0;
    j.lease_owner[0] = '\0';
    j.last_error[0] = '\0';
    // With 3 of 3 attempts used the limit becomes 6, or AI_JOB_MAX_ATTEMPTS if that is lower. A
    // job failed with attempts left keeps its limit.
    if (j.attempts >= j.max_attempts)
        j.max_attempts = j.attempts + 3 < AI_JOB_MAX_ATTEMPTS ? j.attempts + 3 : AI_JOB_MAX_ATTEMPTS;
    // Still true only at the ceiling; the job then stays FAILED and nothing is written.
    if (j.attempts >= j.max_attempts)
        return Fail("AI job retry limit is exhausted", -6);
    return Append(j);
}

int ai_jobs_count_state(uint32_t state, uint32_t *count)
{
    Held hold;
    if (count == nullptr)
        return -6;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.count; ++i)
        if (g.jobs[i].state == state)
            ++n;
    *count = n;
    return 0;
}

// Cuts off a damaged tail, then releases leases that have run out. *count adds 1 for the cut and 1
// for each lease, so a cut and two leases give 3; after a failed append it holds what was done
// before.
int ai_jobs_recover(uint64_t now, uint32_t *count)
{
    Held hold;
    if (count == nullptr)
        return -6;
    *count = 0;
    if (g.repair_needed) {
        if (g.fp == nullptr || !CutTail())
            return Fail("AI job journal write failed", -3);
        *count += 1;
    }
    for (uint32_t i = 0; i < g.count; ++i) {
        AI_JobRecord j = g.jobs[i];
        if (j.state != AI_JOB_LEASED || now < j.lease_expiry)
            continue;
        // Recovering uses no attempt, since the claim already counted it.
        bool again = j.attempts < j.max_attempts;
        j.state = again ? AI_JOB_PENDING : AI_JOB_FAILED;
        CopyText(j.last_error, sizeof j.last_error, again ? "expired lease recovered" : "retry limit exhausted");
        j.lease_expiry = 0;
        j.lease_owner[0] = '\0';
        j.updated_at = now;
        int rc = Append(j);
        if (rc != 0)
            return rc;
        *count += 1;
    }
    return 0;
}

void ai_jobs_lock() { ai_spin_lock(g_lock); }

void ai_jobs_unlock() { ai_spin_unlock(g_lock); }
