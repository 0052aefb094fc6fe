// SYNC AI TABLE (every source row of an AI table turned into a job of the
// job journal and run at once, unchanged rows skipped), SHOW AI JOBS FOR and
// RETRY AI JOB. All three hold the statement-level journal lock while the
// journal is open: the journal is one per process and its open and close take
// no lock of their own.
#pragma once
#include <cstdint>

#include "ai/job_journal.h"

struct VELQUOR_OBJECT;

int ai_sync_table(VELQUOR_OBJECT *obj, const char *text);
int ai_show_jobs(VELQUOR_OBJECT *obj, const char *text);
int ai_retry_job(VELQUOR_OBJECT *obj, const char *text);
// The SHOW AI JOBS FOR result: one row per job, in journal order.
int ai_jobs_result(VELQUOR_OBJECT *obj, const AI_JobRecord *jobs, uint32_t count);

// Taken before the job journal's own lock, never after it.
void ai_journal_lock();
void ai_journal_unlock();
