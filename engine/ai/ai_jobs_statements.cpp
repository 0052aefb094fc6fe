/*
 * Turns source rows into embedding jobs, runs them at once, and lets a session list a table's jobs
 * or retry one. A sync first settles what can refuse it (definition, SELECT right, filter, source
 * table, provider, buffers) and only then opens the journal, so a refused statement leaves the
 * journal untouched. Each row then passes from key to joined text to hash to job, and the job
 * decides whether the provider is called. The statements share one process-wide lock, held through
 * a scope object so that the journal is closed before the lock is given up.
 */
#include "ai/ai_jobs_statements.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ai/ai_providers.h"
#include "ai/ai_spin_lock.h"
#include "ai/ai_statements.h"
#include "ai/ai_sync.h"
#include "ai/ai_trace.h"
#include "ai/ai_transactions.h"
#include "ai/text_chunker.h"
#include "ai/vector_collection.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "security/row_access.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_object.h"

namespace {

constexpr uint32_t kSyncKind = 1;
constexpr uint32_t kSyncAttempts = 3;
// 300000 ms is five minutes: the lease length passed with each claim of a job.
constexpr uint64_t kSyncLeaseMs = 300000;
// Joined text and normalised text of one row: AI_SYNC_MAX_TEXT bytes and a
// terminator each.
constexpr size_t kWorkBufferSize = AI_SYNC_MAX_TEXT + 1;

std::atomic<uint32_t> g_journal_lock{0};

// Holds the statement-level journal lock and the open journal together.
struct OpenJournal {
    // A failed open still leaves the lock held until the destructor runs, so callers test rc
    // inside the scope before they touch the journal.
    explicit OpenJournal(const char *directory)
    {
        ai_journal_lock();
        rc = ai_jobs_open(directory);
    }
    ~OpenJournal()
    {
        // The close must come before the unlock: the other way round, another thread could open
        // the journal while this one is still closing it.
        ai_jobs_close();
        ai_journal_unlock();
    }
    int rc;
};

// An AI table opened for a statement that only reads it. The session's own
// AI transaction may hold it already: opening it again would wait for the
// lock that transaction holds.
struct ReadCollection {
    ReadCollection(VELQUOR_OBJECT *obj, const char *name)
    {
        // The transaction's own handle is borrowed. Only a handle opened here sets opened, and the
        // destructor closes nothing else, so the transaction keeps its table after the statement.
        collection = ai_tx_find_collection(obj, name);
        if (collection == nullptr && zvec_collection_open(name, &collection) == 0)
            opened = true;
    }
    ~ReadCollection()
    {
        if (opened)
            zvec_collection_close(collection);
    }
    ZVEC_Collection *collection = nullptr;
    bool opened = false;
};

// Tells whether a sync has all it needs: a provider, bit 0 of binding_flags, and non-empty
// provider, table, key and text field names. Only bit 0 is tested, so binding_flags 3 passes and 2
// does not.
bool Bound(const ZVEC_CollectionDef &def)
{
    return def.provider_flag != 0 && (def.binding_flags & 1) != 0 && def.provider_name[0] != '\0' &&
           def.source_table[0] != '\0' && def.source_key_field[0] != '\0' && def.source_text_fields[0] != '\0';
}

// The row's key trimmed of blanks into key (256 bytes); false when the row has
// none or it is empty or 256 bytes and longer.
bool RowKey(recordinfo *row, const char *field, char *key)
{
    // The field is looked up first, so that GetRecordField is not asked for a field the row does
    // not have.
    const char *value = findfield(row, field) != nullptr ? GetRecordField(row, field) : nullptr;
    if (value == nullptr)
        return false;
    const char *start = value;
    // Only spaces are trimmed; tabs and other white space stay in the key. For "  A17 " start
    // moves to the A, end moves back behind the 7, and length is 3.
    while (*start == ' ')
        ++start;
    const char *end = start + std::strlen(start);
    while (end > start && end[-1] == ' ')
        --end;
    size_t length = static_cast<size_t>(end - start);
    // 255 bytes is the longest key that leaves room for the terminator. A longer key is refused
    // rather than cut, since two cut keys could become equal.
    if (length == 0 || length >= 256)
        return false;
    std::memcpy(key, start, length);
    key[length] = '\0';
    return true;
}

// WHERE keyfield = value | WHERE keyfield = 'value'. False after the report;
// *filtered says whether a filter was given.
bool ReadFilter(VELQUOR_OBJECT *obj, const char *text, const char *key_field, char *value, bool *filtered)
{
    *filtered = false;
    value[0] = '\0';
    const char *where = ai_find_keyword(text, " WHERE ");
    if (where == nullptr)
        return true;
    // 7 is the length of " WHERE " with both blanks, so start is the first byte of the field name.
    const char *start = where + 7;
    const char *equals = std::strchr(start, '=');
    // The limit of 63 counts blanks around the name too, and keeps the name within field with its
    // terminator. A missing equals sign gets the same message.
    if (equals == nullptr || equals - start > 63)
        return ai_report_error(obj, "SYNC AI TABLE WHERE: expected source-key-field = value");
    char field[64];
    ai_copy_trimmed(field, sizeof field, start, equals);
    if (QRV_StrICmp(field, key_field) != 0)
        return ai_report_error(obj, "SYNC AI TABLE WHERE: only the configured source key field may be filtered");
    const char *p = ai_skip_white(equals + 1);
    // A quoted key may hold blanks, while a bare one ends with its word. Both are limited to the
    // 256 bytes the caller provides in value.
    if (*p == '\'') {
        const char *after = nullptr;
        if (!ai_quoted_text(p, value, 256, &after))
            return ai_report_error(obj, "SYNC AI TABLE WHERE: invalid quoted key");
    } else {
        if (!ai_scan_word(p, value, 256))
            return ai_report_error(obj, "SYNC AI TABLE WHERE: missing key value");
        ai_cut_token(value);
    }
    *filtered = true;
    return true;
}

// A row counted in rows ends in exactly one of ready, failed or skipped. A live row without a
// usable key adds to skipped but not to rows. With 10 live rows, 1 without a key, 6 unchanged and
// 3 embedded, rows is 9, ready 3 and skipped 7. The created count is separate: a new job may still
// fail.
struct SyncCounts {
    uint32_t rows = 0;
    uint32_t created = 0;
    uint32_t ready = 0;
    uint32_t failed = 0;
    uint32_t skipped = 0;
};

// Every row of the source table, the journal open: enqueue its job and run
// it unless it is READY with the same text or someone else holds it.
void SyncRows(const char *name, const ZVEC_CollectionDef &def, ZVEC_Collection *collection, TABLEOBJECT *source,
              const AIP_ProviderAbi *provider, const char *filter, uint64_t now, char *joined, char *normal,
              SyncCounts &counts)
{
    // Process and thread number together name the holder of the lease, for example "sql-4120-7".
    // The claim and the run of the job must be given the same owner.
    char owner[64];
    std::snprintf(owner, sizeof owner, "sql-%lu-%lu", static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long>(ai_thread_id()));
    // The count is read once, so rows appended during the run are left for the next sync. Record
    // numbers start at 1.
    int64_t records = source->RecordCount();
    for (int64_t n = 1; n <= records; ++n) {
        recordinfo *row = ReadAnyRow(source, n);
        if (!IsLiveRow(row))
            continue;
        char key[256];
        if (!RowKey(row, def.source_key_field, key)) {
            ++counts.skipped;
            continue;
        }
        // Keys are compared byte for byte as text, so the filter 7 does not find a row whose key
        // is 007. The row's key was trimmed before, the filter value is taken as ReadFilter left
        // it.
        if (filter != nullptr && std::strcmp(key, filter) != 0)
            continue;
        ++counts.rows;
        size_t joined_length = 0;
        size_t normal_length = 0;
        char hash[65];
        // Both buffers are reused from row to row and hold the current row's text only. Without
        // valid text there is no hash, so the row gets no job; it is counted as failed and the run
        // goes on.
        if (!ai_join_source_fields(row, def.source_text_fields, joined, kWorkBufferSize, &joined_length) ||
            ai_text_normalize(joined, joined_length, normal, kWorkBufferSize, &normal_length, hash) != 0) {
            ++counts.failed;
            ai_trace("sync.row.error", "collection=%s reason=source-text-invalid", name);
            continue;
        }
        uint64_t job_id = 0;
        int created = 0;
        // The hash goes in with the key, so the journal can tell changed text from unchanged text.
        // The id comes back in job_id, and created tells whether this call made the job.
        if (ai_jobs_enqueue(name, key, hash, kSyncKind, kSyncAttempts, now, &job_id, &created) != 0) {
            ++counts.failed;
            continue;
        }
        if (created != 0)
            ++counts.created;
        AI_JobRecord job;
        // The order matters: a READY job is passed over without being claimed. If the job cannot
        // be read, the claim is still tried. A refused claim counts as skipped, not as failed.
        if ((ai_jobs_get(job_id, &job) == 0 && job.state == AI_JOB_READY) ||
            ai_jobs_claim(job_id, owner, now, kSyncLeaseMs, &job) != 0) {
            ++counts.skipped;
            continue;
        }
        unsigned long long id = static_cast<unsigned long long>(job_id);
        // The trace gives sizes and ids but neither the row's key nor its text.
        ai_trace("sync.job.begin", "collection=%s job_id=%llu input_bytes=%u chunk_tokens=%u overlap=%u", name, id,
                 static_cast<unsigned>(normal_length), def.chunk_tokens, def.chunk_overlap);
        uint32_t chunks = 0;
        // A failed job does not stop the loop: the error is traced, the row counted, and the next
        // row is tried.
        if (ai_sync_job(collection, job_id, owner, now, normal, normal_length, def.chunk_tokens, def.chunk_overlap,
                        provider, &chunks) != 0) {
            ++counts.failed;
            ai_trace("sync.job.error", "collection=%s job_id=%llu error=%s", name, id, zvec_last_error());
        } else {
            ++counts.ready;
            ai_trace("sync.job.complete", "collection=%s job_id=%llu chunks=%u", name, id, chunks);
        }
    }
}

// The order must match the cells FillJobRow writes, and the number of columns is passed as 6 in
// ai_jobs_result. JOB_ID is 20 wide because the largest 64-bit number, 18446744073709551615, has
// 20 digits.
const AI_Column kJobColumns[] = {{"JOB_ID", 'N', 20, 0},    {"STATE", 'C', 12, 0},  {"SOURCE_KEY", 'C', 255, 0},
                                 {"ATTEMPTS", 'N', 5, 0},   {"CHUNKS", 'N', 10, 0}, {"ERROR", 'C', 255, 0}};
const AI_ResultMessages kJobMessages = {"SHOW AI JOBS: could not create result schema",
                                        "SHOW AI JOBS: could not create result table",
                                        "SHOW AI JOBS: could not create result row",
                                        "SHOW AI JOBS: could not add result row"};

// Called back by the result builder with the job array as user and a row index from zero. Each
// cell is 256 bytes and both ways of filling it are given that bound, so a long error text is cut.
bool FillJobRow(void *user, uint32_t row, char (*texts)[256])
{
    const AI_JobRecord &job = static_cast<const AI_JobRecord *>(user)[row];
    std::snprintf(texts[0], 256, "%llu", static_cast<unsigned long long>(job.job_id));
    CopyText(texts[1], 256, ai_job_state_name(job.state));
    CopyText(texts[2], 256, job.source_key);
    std::snprintf(texts[3], 256, "%u", job.attempts);
    std::snprintf(texts[4], 256, "%u", job.chunk_count);
    CopyText(texts[5], 256, job.last_error);
    return true;
}

}  // namespace

void ai_journal_lock() { ai_spin_lock(g_journal_lock); }

void ai_journal_unlock() { ai_spin_unlock(g_journal_lock); }

// Returns 1 when no row failed and 0 otherwise. What is opened on the way must be closed on each
// exit: close_with covers the AI table, close_all the source table too, and the provider is
// released separately.
int ai_sync_table(VELQUOR_OBJECT *obj, const char *text)
{
    char name[AI_NAME_SIZE];
    // ai_read_table_name is handed the session and the statement's name for its own report, so
    // nothing is reported here.
    if (!ai_read_table_name(obj, text, "SYNC AI TABLE", "AI table name", name))
        return 0;
    // SYNC writes the AI table outside any transaction: one the session's own
    // AI transaction holds would keep its lock from the sync.
    if (ai_tx_find_collection(obj, name) != nullptr)
        return ai_report_error(obj, "SYNC AI TABLE failed: AI table is held by this session's AI transaction");
    ZVEC_Collection *collection = nullptr;
    if (zvec_collection_open(name, &collection) != 0)
        return ai_report_error(obj, zvec_last_error());
    // The argument is evaluated before the call, so the error is reported before the collection is
    // closed.
    auto close_with = [&](int result) {
        zvec_collection_close(collection);
        return result;
    };
    ZVEC_CollectionDef def{};
    if (zvec_collection_get_definition(collection, &def) != 0)
        return close_with(ai_report_error(obj, "SYNC AI TABLE: could not read definition"));
    if (!Bound(def))
        return close_with(ai_report_error(obj, "SYNC AI TABLE: AI table must bind a provider and source TEXT fields"));
    // The right is checked before the source table is opened, so a session without SELECT does not
    // learn from the reply whether that table exists.
    if (ai_select_revoked(obj, def.source_table, def.source_key_field, def.source_text_fields))
        return close_with(ai_report_error(obj, "SYNC AI TABLE: SELECT permission denied on source table or fields"));
    char filter[256];
    bool filtered = false;
    if (!ReadFilter(obj, text, def.source_key_field, filter, &filtered))
        return close_with(0);
    char path[AI_NAME_SIZE + 8];
    std::snprintf(path, sizeof path, "table/%s", def.source_table);
    TABLEOBJECT *source = OpenTable(obj, path);
    if (source == nullptr)
        return close_with(ai_report_error(obj, "SYNC AI TABLE: source table does not exist"));
    // Closes in the reverse order of opening: source table first, then the AI table through
    // close_with.
    auto close_all = [&](int result) {
        CloseDf(source);
        return close_with(result);
    };

    char directory[AI_DIRECTORY_SIZE];
    const AIP_ProviderAbi *provider = nullptr;
    bool created = false;
    AI_ProviderDef provider_def{};
    AIP_Status status{};
    // The status starts zeroed, so when the directory fails and no provider was asked, the message
    // is empty and the fixed text is used.
    if (!ai_table_directory(obj, directory, sizeof directory) ||
        !ai_resolve_provider(obj, def.provider_name, &provider, &created, &provider_def, &status))
        return close_all(ai_report_errorf(obj, "SYNC AI TABLE provider failed: %s",
                                          status.message[0] != '\0' ? status.message : "provider unavailable"));
    // From here on a provider may be held that close_all does not know of, so each exit has to
    // release it as well. The nothrow form turns a failed allocation into a null that can be
    // reported.
    std::unique_ptr<char[]> joined(new (std::nothrow) char[kWorkBufferSize]);
    std::unique_ptr<char[]> normal(new (std::nothrow) char[kWorkBufferSize]);
    if (joined == nullptr || normal == nullptr) {
        ai_release_provider(provider, created);
        return close_all(ai_report_error(obj, "SYNC AI TABLE: memory allocation failed"));
    }

    SyncCounts counts;
    bool done = false;
    {
        // The inner block bounds the journal's life: it is closed and the lock freed before the
        // provider is released and the summary written.
        OpenJournal journal(directory);
        if (journal.rc == 0) {
            // One time serves the whole run: repair, enqueue, claim and job all see the same now.
            uint64_t now = ai_now_ms();
            uint32_t repaired = 0;
            // Repair comes before the first row, so the enqueue and claim of the rows see the
            // journal as it is after repair.
            ai_jobs_recover(now, &repaired);
            ai_trace("sync.repair", "collection=%s repaired=%u", name, repaired);
            ai_trace("sync.begin", "collection=%s provider=%s model=%s source_rows=%llu filtered=%s", name,
                     provider_def.name, provider_def.model, static_cast<unsigned long long>(source->RecordCount()),
                     filtered ? "yes" : "no");
            SyncRows(name, def, collection, source, provider, filtered ? filter : nullptr, now, joined.get(),
                     normal.get(), counts);
            done = true;
        }
    }
    ai_release_provider(provider, created);
    close_all(1);
    // A run that could not open the journal did nothing: it fails with the
    // journal's reason, not with a summary that would read as success.
    if (!done)
        return ai_report_errorf(obj, "SYNC AI TABLE failed: %s", zvec_last_error());
    ai_trace("sync.complete", "collection=%s rows=%u created=%u ready=%u failed=%u skipped=%u", name, counts.rows,
             counts.created, counts.ready, counts.failed, counts.skipped);
    char summary[256];
    std::snprintf(summary, sizeof summary, "AI sync '%s': rows=%u, new_jobs=%u, ready=%u, failed=%u, skipped=%u",
                  name, counts.rows, counts.created, counts.ready, counts.failed, counts.skipped);
    // One failed row is enough to make the statement fail, although the other rows have been
    // worked through. The summary is the message in both cases, so the caller sees how far the run
    // came.
    SetSqlError(obj, counts.failed != 0 ? 1 : 0, summary);
    return counts.failed == 0 ? 1 : 0;
}

// Reads the caller's array and does not free it. The const_cast is needed because the builder
// passes user as a plain void pointer; FillJobRow only reads through it.
int ai_jobs_result(VELQUOR_OBJECT *obj, const AI_JobRecord *jobs, uint32_t count)
{
    char summary[64];
    std::snprintf(summary, sizeof summary, "%u AI job(s)", count);
    return ai_build_result(obj, kJobColumns, 6, count, FillJobRow, const_cast<AI_JobRecord *>(jobs), kJobMessages,
                           summary, nullptr);
}

int ai_show_jobs(VELQUOR_OBJECT *obj, const char *text)
{
    char name[AI_NAME_SIZE];
    AiNameScan scanned = ai_scan_whole_name(text, "SHOW AI JOBS FOR ", name, sizeof name);
    if (scanned == AiNameScan::missing)
        return ai_report_error(obj, "SHOW AI JOBS FOR: missing AI table name");
    if (scanned == AiNameScan::too_long)
        return ai_report_name_too_long(obj, "SHOW AI JOBS FOR", "AI table name");
    ai_cut_token(name);
    // A name that breaks the rule gets the same reply as an unknown table, and is refused before
    // it is used to open one.
    if (!ai_valid_name(name))
        return ai_report_error(obj, "SHOW AI JOBS FOR: AI table does not exist");
    {
        // Only the definition is needed, for the rights check. The block ends the table's use
        // before the journal lock is taken.
        ReadCollection table(obj, name);
        if (table.collection == nullptr)
            return ai_report_error(obj, "SHOW AI JOBS FOR: AI table does not exist");
        ZVEC_CollectionDef def{};
        // A definition that cannot be read counts as a refusal: without it the source's SELECT
        // right cannot be checked, and the jobs show source keys.
        if (zvec_collection_get_definition(table.collection, &def) != 0 ||
            ai_select_revoked(obj, def.source_table, def.source_key_field, def.source_text_fields))
            return ai_report_error(obj, "SHOW AI JOBS FOR: SELECT permission denied");
    }
    char directory[AI_DIRECTORY_SIZE];
    if (!ai_table_directory(obj, directory, sizeof directory))
        return ai_report_error(obj, "SHOW AI JOBS FOR: database path invalid");
    // As many records as ai_jobs_list is told it may fill, kept on the heap because of their size.
    std::unique_ptr<AI_JobRecord[]> jobs(new (std::nothrow) AI_JobRecord[AI_JOB_TABLE_SIZE]);
    if (jobs == nullptr)
        return ai_report_error(obj, "SHOW AI JOBS FOR: memory allocation failed");
    uint32_t count = 0;
    int rc;
    {
        // The jobs are copied out under the lock, and the result is built after it is released, so
        // a slow result does not hold up other statements.
        OpenJournal journal(directory);
        rc = journal.rc;
        if (rc == 0)
            rc = ai_jobs_list(name, jobs.get(), AI_JOB_TABLE_SIZE, &count);
    }
    if (rc != 0)
        return ai_report_error(obj, zvec_last_error());
    ai_trace("jobs.show", "collection=%s count=%u", name, count);
    return ai_jobs_result(obj, jobs.get(), count);
}

// Hands one job back to the journal; no embedding is run here.
int ai_retry_job(VELQUOR_OBJECT *obj, const char *text)
{
    char word[32];
    if (!ai_scan_name(text, "RETRY AI JOB ", word, sizeof word))
        return ai_report_error(obj, "RETRY AI JOB: missing job ID");
    ai_cut_token(word);
    uint64_t job_id = 0;
    const char *rest = nullptr;
    char directory[AI_DIRECTORY_SIZE];
    // The whole word must be a number: for "12x" rest points at the x and the statement is
    // refused. Zero is not accepted as an id.
    if (!ai_scan_u64(word, &job_id, &rest) || job_id == 0 || *rest != '\0' ||
        !ai_table_directory(obj, directory, sizeof directory))
        return ai_report_error(obj, "RETRY AI JOB: invalid job ID");
    AI_JobRecord job{};
    int rc;
    {
        // Reading the job, checking the right and retrying happen under one hold of the lock, so
        // no other statement using that lock can change the job in between.
        OpenJournal journal(directory);
        rc = journal.rc;
        if (rc == 0)
            rc = ai_jobs_get(job_id, &job);
        if (rc == 0) {
            // The job names its AI table; the name comes from a file, so it
            // is held to the name rule before it becomes a path.
            bool allowed = false;
            if (ai_valid_name(job.collection)) {
                ReadCollection table(obj, job.collection);
                ZVEC_CollectionDef def{};
                allowed = table.collection != nullptr &&
                          zvec_collection_get_definition(table.collection, &def) == 0 &&
                          !ai_select_revoked(obj, def.source_table, def.source_key_field, def.source_text_fields);
            }
            // An unreadable table or definition leaves allowed false, just as a revoked right
            // does.
            rc = allowed ? ai_jobs_retry(job_id, ai_now_ms()) : ZVEC_ERR_ARGUMENT;
        }
    }
    if (rc != 0) {
        // When no error text was left behind, the fixed message names both possible causes and so
        // does not tell whether the job exists.
        const char *message = zvec_last_error();
        return ai_report_error(obj, message[0] != '\0' ? message
                                                       : "RETRY AI JOB: job unavailable or permission denied");
    }
    ai_trace("job.retry", "job_id=%llu collection=%s", static_cast<unsigned long long>(job_id), job.collection);
    ai_set_status(obj, "AI job %llu queued for retry", static_cast<unsigned long long>(job_id));
    return 1;
}
