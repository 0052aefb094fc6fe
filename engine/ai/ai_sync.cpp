/*
 * Turns the source text of one leased job into stored vectors, one per chunk. The text is
 * normalized and its hash compared with the job's before any chunk is made; then each chunk is
 * embedded, labelled with the job's source key and metadata, and inserted under an id computed
 * from job and chunk number. An id already taken is accepted when the stored record carries the
 * same labels, which lets a repeated run get past chunks stored earlier. The journal hears the
 * outcome last: completion after the final chunk, or a failure with its reason.
 */
#include "ai/ai_sync.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ai/vector_collection.h"
#include "ai/vector_record.h"
#include "core/platform/text.h"

namespace {

// Room for "content_hash=<64>;chunk_hash=<64>;chunk=<index>".
constexpr size_t kMetadataSize = 192;

// The metadata of one stored chunk, key and value items the metadata filter
// reads; its length (stored without a terminator).
uint32_t ChunkMetadata(const AI_JobRecord &job, const AI_TextChunk &chunk, char *out)
{
    // The longest text is 13 + 64 + 12 + 64 + 7 + 10 = 170 characters, the last 10 being the
    // digits of 4294967295, so 192 leaves room for the terminator snprintf writes.
    int n = std::snprintf(out, kMetadataSize, "content_hash=%s;chunk_hash=%s;chunk=%u", job.content_hash,
                          chunk.chunk_hash, chunk.index);
    // A cut text would no longer identify the chunk, so it counts as length 0, which
    // ai_sync_vector_matches takes as no match.
    return n > 0 && static_cast<size_t>(n) < kMetadataSize ? static_cast<uint32_t>(n) : 0;
}

// Lengths must agree, so a stored value that merely begins with the wanted bytes differs. When
// both are zero, memcmp is not called and stored may be NULL.
bool SameBytes(const uint8_t *stored, uint32_t stored_length, const char *want, size_t want_length)
{
    return stored_length == want_length && (want_length == 0 || std::memcmp(stored, want, want_length) == 0);
}

}  // namespace

// Job 3 gives 196609 for chunk 0 and 196610 for chunk 1. The low 16 bits start at 1, and chunk
// numbers up to 65534 stay clear of the job's bits.
uint64_t ai_vector_id(uint64_t job_id, uint32_t chunk) { return (job_id << 16) | (static_cast<uint64_t>(chunk) + 1); }

bool ai_sync_vector_matches(ZVEC_Collection *collection, uint64_t vector_id, const AI_JobRecord *job,
                            const AI_TextChunk *chunk)
{
    if (collection == nullptr || job == nullptr || chunk == nullptr)
        return false;
    char metadata[kMetadataSize];
    uint32_t length = ChunkMetadata(*job, *chunk, metadata);
    ZVEC_Record record{};
    if (length == 0 || zvec_get(collection, vector_id, &record) != 0)
        return false;
    // Both comparisons read memory held by the record, so the result is taken before
    // zvec_record_free. The vector's values are not compared; the chunk hash in the metadata
    // stands for the text.
    bool same = SameBytes(record.source_key, record.source_key_length, job->source_key,
                          strnlen(job->source_key, sizeof job->source_key)) &&
                SameBytes(record.metadata, record.metadata_length, metadata, length);
    zvec_record_free(&record);
    return same;
}

int ai_sync_job(ZVEC_Collection *collection, uint64_t job_id, const char *owner, uint64_t now, const char *text,
                size_t length, uint32_t words_per_chunk, uint32_t overlap, const AIP_ProviderAbi *provider,
                uint32_t *stored)
{
    // Zeroed before the first check, so every exit but a completed job leaves 0 here.
    if (stored != nullptr)
        *stored = 0;
    if (collection == nullptr || owner == nullptr || text == nullptr || stored == nullptr || length > AI_SYNC_MAX_TEXT)
        return ZVEC_ERR_ARGUMENT;
    AI_JobRecord job;
    if (ai_jobs_get(job_id, &job) != 0 || job.state != AI_JOB_LEASED || std::strcmp(job.lease_owner, owner) != 0)
        return ZVEC_ERR_ARGUMENT;
    ZVEC_CollectionDef def{};
    if (zvec_collection_get_definition(collection, &def) != 0)
        return ZVEC_ERR_ARGUMENT;

    std::unique_ptr<char[]> normal(new (std::nothrow) char[length + 1]);
    if (normal == nullptr)
        return ZVEC_ERR_NOMEM;
    // The chunk table is a few tens of kilobytes: kept off the stack.
    std::unique_ptr<AI_TextChunk[]> chunks(new (std::nothrow) AI_TextChunk[AI_CHUNK_MAX_CHUNKS]);
    if (chunks == nullptr)
        return ZVEC_ERR_NOMEM;
    size_t normal_length = 0;
    char hash[65];
    uint32_t count = 0;
    const char *reason = nullptr;
    const char *message = nullptr;
    // A source row edited after the job was made gives another hash, and the old job must not
    // store it. Chunking is tried only once the hash agrees.
    if (ai_text_normalize(text, length, normal.get(), length + 1, &normal_length, hash) != 0 ||
        std::strcmp(hash, job.content_hash) != 0) {
        reason = "source content hash changed";
        message = "AI sync source content hash changed";
    } else if (ai_text_chunk(normal.get(), normal_length, words_per_chunk, overlap, chunks.get(),
                             AI_CHUNK_MAX_CHUNKS, &count) != 0 ||
               count == 0) {
        reason = "source could not be chunked";
        message = "AI sync source could not be chunked";
    }
    if (reason != nullptr) {
        // Retryable is 0, as the same text would fail the same way. The journal comes first, since
        // its append clears the last-error text that zvec_set_error then fills.
        ai_jobs_fail(job_id, owner, now, 0, reason);
        zvec_set_error(message);
        return ZVEC_ERR_ARGUMENT;
    }

    std::unique_ptr<float[]> values(new (std::nothrow) float[def.dimension]);
    if (values == nullptr)
        return ZVEC_ERR_NOMEM;
    AIP_Status status{};
    int rc = 0;
    uint32_t done = 0;
    // What the store said about a failed insert, before the journal's append
    // of the failure clears the last-error text.
    char insert_error[256] = "";
    for (uint32_t i = 0; i < count; ++i) {
        const AI_TextChunk &chunk = chunks[i];
        uint64_t vector_id = ai_vector_id(job_id, i);
        std::unique_ptr<char[]> piece(new (std::nothrow) char[chunk.byte_length + 1]);
        if (piece == nullptr) {
            rc = ZVEC_ERR_NOMEM;
            break;
        }
        // Offsets count bytes of the normalized copy, not of the caller's text.
        std::memcpy(piece.get(), normal.get() + chunk.byte_offset, chunk.byte_length);
        piece[chunk.byte_length] = '\0';
        const char *texts[1] = {piece.get()};
        AIP_EmbedRequest request{};
        request.request_id = vector_id;
        request.texts = texts;
        request.text_count = 1;
        request.dimension = def.dimension;
        request.output = values.get();
        rc = provider != nullptr ? provider->embed(provider->context, &request, &status)
                                 : aip_registry_embed(&request, &status);
        if (rc != 0)
            break;
        char metadata[kMetadataSize];
        ZVEC_Record record{};
        record.id = vector_id;
        record.dimension = def.dimension;
        record.values = values.get();
        record.metadata_length = ChunkMetadata(job, chunk, metadata);
        record.metadata = reinterpret_cast<uint8_t *>(metadata);
        record.source_key_length = static_cast<uint32_t>(strnlen(job.source_key, sizeof job.source_key));
        record.source_key = reinterpret_cast<uint8_t *>(job.source_key);
        rc = zvec_insert(collection, &record);
        if (rc == ZVEC_ERR_EXISTS) {
            // A run that stopped part way stored this chunk already.
            if (!ai_sync_vector_matches(collection, vector_id, &job, &chunk)) {
                // Another record owns this id and repeating the job cannot change that, so the job
                // fails as not retryable and returns here, past the shared failure path below.
                ai_jobs_fail(job_id, owner, now, 0, "stable vector id collision");
                zvec_set_error("AI sync stable vector id collision");
                return ZVEC_ERR_EXISTS;
            }
            rc = 0;
        }
        if (rc != 0) {
            CopyText(insert_error, sizeof insert_error, zvec_last_error());
            break;
        }
        ++done;
    }
    // The ids are consecutive, so the first one and the count describe them all: job 3 with 3
    // chunks covers 196609 to 196611. *stored is set only once the journal has accepted the
    // completion.
    if (rc == 0 && done == count) {
        rc = ai_jobs_complete(job_id, owner, now, ai_vector_id(job_id, 0), count);
        if (rc == 0)
            *stored = done;
        return rc;
    }
    const char *why = status.message[0] != '\0' ? status.message : "vector insertion failed";
    ai_jobs_fail(job_id, owner, now, status.retryable, why);
    // The caller quotes the last-error text: the store's own words for a
    // failed insert, else the provider's.
    zvec_set_error(insert_error[0] != '\0' ? insert_error : why);
    return rc;
}

int ai_sync_job_default(ZVEC_Collection *collection, uint64_t job_id, const char *owner, uint64_t now,
                        const char *text, size_t length, uint32_t words_per_chunk, uint32_t overlap,
                        uint32_t *stored)
{
    return ai_sync_job(collection, job_id, owner, now, text, length, words_per_chunk, overlap, nullptr, stored);
}
