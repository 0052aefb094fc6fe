// The sync of one leased AI job: the source row's text, checked against the
// content hash the job was made for, cut into chunks, each chunk embedded by
// the AI table's provider and stored under a vector id that follows from the
// job id and the chunk number, so a run that stopped part way goes on where
// it stopped.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ai/job_journal.h"
#include "ai/provider_registry.h"
#include "ai/text_chunker.h"

struct ZVEC_Collection;

// The most bytes of source text one job takes.
constexpr size_t AI_SYNC_MAX_TEXT = 4194304;

// (job id << 16) | (chunk + 1).
uint64_t ai_vector_id(uint64_t job_id, uint32_t chunk);

// Runs the job that owner holds the lease of. With provider NULL the
// registry's selected provider embeds. 0 with *stored the chunk count, or a
// negative code: the job is then FAILED or PENDING with its reason, or
// untouched for bad arguments and a job this owner does not hold.
int ai_sync_job(ZVEC_Collection *collection, uint64_t job_id, const char *owner, uint64_t now, const char *text,
                size_t length, uint32_t words_per_chunk, uint32_t overlap, const AIP_ProviderAbi *provider,
                uint32_t *stored);
int ai_sync_job_default(ZVEC_Collection *collection, uint64_t job_id, const char *owner, uint64_t now,
                        const char *text, size_t length, uint32_t words_per_chunk, uint32_t overlap,
                        uint32_t *stored);
// True when the record stored under vector_id is exactly what this job writes
// for that chunk (its source key and its chunk metadata).
bool ai_sync_vector_matches(ZVEC_Collection *collection, uint64_t vector_id, const AI_JobRecord *job,
                            const AI_TextChunk *chunk);

