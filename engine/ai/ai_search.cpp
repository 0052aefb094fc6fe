/*
 * Answers a nearest-vector search given either as numbers or as text to embed, and can keep the
 * answer as a temporary table. The statement is parsed and checked before a provider is called, so
 * a malformed one costs no embedding. Both forms meet in one query array and one search call, and
 * the hits go to the result builder, which asks for them row by row. INTO TEMP tables are entered
 * in a list per session behind a mutex; the clean-up takes that list and removes the tables with
 * their catalog rows.
 */
#include "ai/ai_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ai/ai_providers.h"
#include "ai/ai_statements.h"
#include "ai/ai_trace.h"
#include "ai/ai_transactions.h"
#include "ai/provider_host_client.h"
#include "ai/vector_record.h"
#include "catalog/systable_rows.h"
#include "core/object_heap.h"
#include "core/platform/clock.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "store/open_table.h"

namespace {

// The INTO TEMP tables of each session, in the order they were made. Kept
// beside the session rather than in it; a session's list is touched only by
// its own statements and its clean-up.
std::mutex g_into_mutex;
// The two parts are kept apart because the clean-up first changes to the directory and then opens
// "table/" and the name relative to it.
struct IntoTable {
    std::string directory;  // the database's directory, absolute
    std::string name;
};
// Keyed by the session's address. The entry has to be erased by ai_search_cleanup before that
// address is reused, or a new session would inherit the old one's tables.
std::unordered_map<VELQUOR_OBJECT *, std::vector<IntoTable>> g_into_tables;

// Uses find rather than the index operator, which would add an empty list for a session that has
// made no table.
size_t IntoCount(VELQUOR_OBJECT *obj)
{
    std::lock_guard<std::mutex> guard(g_into_mutex);
    auto found = g_into_tables.find(obj);
    return found == g_into_tables.end() ? 0 : found->second.size();
}

// Carries the const hits through the builder's untyped user pointer. It borrows them, so they must
// outlive the build.
struct SearchRows {
    const ZVEC_SearchHit *hits;
};

bool FillSearchRow(void *user, uint32_t row, char (*texts)[256])
{
    const ZVEC_SearchHit &hit = static_cast<SearchRows *>(user)->hits[row];
    // Rows are counted from zero and ranks from one; the rank follows the order of the hits.
    std::snprintf(texts[0], 256, "%u", row + 1);
    std::snprintf(texts[1], 256, "%llu", static_cast<unsigned long long>(hit.id));
    // The key is copied by its length and given a terminator here, so it need not have one. A key
    // of 300 bytes is cut to 255, with the terminator in the last of the 256 bytes. A null key
    // gives an empty cell.
    size_t key = hit.source_key != nullptr ? std::min<size_t>(hit.source_key_length, 255) : 0;
    if (key > 0)
        std::memcpy(texts[2], hit.source_key, key);
    texts[2][key] = '\0';
    // Eight decimals, to match the scale of the SCORE column.
    std::snprintf(texts[3], 256, "%.8f", static_cast<double>(hit.score));
    size_t meta = hit.metadata != nullptr ? std::min<size_t>(hit.metadata_length, 255) : 0;
    if (meta > 0)
        std::memcpy(texts[4], hit.metadata, meta);
    texts[4][meta] = '\0';
    return true;
}

const AI_Column kColumns[] = {{"RANK", 'N', 10, 0},
                              {"VECTOR_ID", 'N', 20, 0},
                              {"SOURCE_KEY", 'C', 255, 0},
                              {"SCORE", 'N', 20, 8},
                              {"METADATA", 'C', 255, 0}};
const AI_ResultMessages kMessages = {
    "SEARCH AI: could not create result schema", "SEARCH AI: could not create result table",
    "SEARCH AI: could not create result row", "SEARCH AI: could not add result row"};

// Builds the result from the hits. With a target, the table is made first, then registered in the
// catalog, then entered in the session's list; a null target gives a plain result.
int ai_search_result(VELQUOR_OBJECT *obj, const ZVEC_SearchHit *hits, uint32_t count, const char *target)
{
    char into[AI_NAME_SIZE + 8] = "";
    if (target != nullptr) {
        // "table/" takes 6 bytes, so the 8 added to the name size hold the prefix and leave room
        // for the longest name with its terminator.
        std::snprintf(into, sizeof into, "table/%s", target);
        // An existing table is only opened to find out that it is there, and is closed again
        // unchanged.
        if (TABLEOBJECT *existing = OpenTable(obj, into)) {
            CloseDf(existing);
            return ai_report_error(obj, "SEARCH AI INTO TEMP: target table already exists");
        }
        // Checked before the table is made, so a refused one never exists.
        if (IntoCount(obj) >= AI_INTO_TEMP_LIMIT)
            return ai_report_error(obj, "SEARCH AI INTO TEMP: session limit of 16 tables reached");
        ai_trace("search.into.begin", "target=%s", target);
    }
    SearchRows rows{hits};
    char summary[64];
    std::snprintf(summary, sizeof summary, "%u AI result(s)", count);
    // The summary is set by the builder; in server mode it frees the result.
    if (!ai_build_result(obj, kColumns, 5, count, FillSearchRow, &rows, kMessages, summary,
                         target != nullptr ? into : nullptr))
        return 0;
    ai_trace("search.results", "rows_emitted=%u", count);
    if (target != nullptr) {
        // If the catalog refuses the row, the table just made is opened again and removed, so no
        // unregistered table stays behind.
        if (!AddSysTableRow(obj, into)) {
            if (TABLEOBJECT *made = OpenTable(obj, into))
                CloseAndRemoveTable(made);
            return ai_report_error(obj, "SEARCH AI INTO TEMP: could not register result table");
        }
        {
            std::lock_guard<std::mutex> guard(g_into_mutex);
            // Entered only after the table is registered. The current directory is stored because
            // the session may change it before the clean-up.
            g_into_tables[obj].push_back({CwdGetDir(nullptr, 0), target});
        }
        ai_trace("search.into.complete", "target=%s rows=%u", target, count);
        // Set again after the table is registered, so the summary is the last message of the
        // statement.
        SetSqlError(obj, 0, summary);
    }
    return 1;
}

// The name becomes part of a path, so separators and ".." are refused: "../x" could point outside
// the table folder. A name such as "a..b" is refused by the same test.
bool UnsafeTarget(const char *name)
{
    return name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
           std::strstr(name, "..") != nullptr;
}

constexpr const char *kShapeMessage =
    "SEARCH AI: expected exactly one of QUERY [..] or TEXT '...' and TOP <1..256>";

}  // namespace

// Returns 1 with a result and 0 after a report. Once the AI table is open, each exit goes through
// finish, and while a provider is held it must be released first.
int ai_search(VELQUOR_OBJECT *obj, const char *text)
{
    char name[AI_NAME_SIZE];
    if (!ai_read_table_name(obj, text, "SEARCH AI", "table name", name))
        return 0;
    ai_trace("search.parse", "collection=%s", name);
    const char *query_at = ai_find_keyword(text, " QUERY ");
    const char *text_at = ai_find_keyword(text, " TEXT ");
    const char *top_at = ai_find_keyword(text, " TOP ");
    uint32_t k = 0;
    // The last comparison is true when both QUERY and TEXT are given or when neither is, so
    // exactly one gets through. TOP is limited here, before it sizes the array of hits.
    if (top_at == nullptr || !ai_scan_u32(top_at + 5, &k) || k == 0 || k > ZVEC_MAX_TOP_K ||
        (query_at == nullptr) == (text_at == nullptr))
        return ai_report_error(obj, kShapeMessage);

    // One buffer per thread instead of 8 KB on the stack, overwritten by the thread's next text
    // search. It takes up to 8192 bytes of text and the terminator.
    static thread_local char query_text[8193];
    float *query = nullptr;
    uint32_t query_count = 0;
    if (text_at != nullptr) {
        const char *after = nullptr;
        if (!ai_quoted_text(text_at + 6, query_text, sizeof query_text, &after))
            return ai_report_error(obj, "SEARCH AI TEXT: expected a non-empty quoted text value");
        // TOP is read again behind the closing quote, so that words inside the value cannot set k:
        // for TEXT 'the TOP 5 songs' TOP 10 the value is 10.
        const char *text_top = ai_find_keyword(after, " TOP ");
        if (text_top == nullptr || !ai_scan_u32(text_top + 5, &k) || k == 0 || k > ZVEC_MAX_TOP_K)
            return ai_report_error(obj, "SEARCH AI TEXT: expected TOP <1..256> after the text value");
    } else {
        const char *start = query_at + 7;
        const char *end = ai_vector_end(start);
        if (end == nullptr)
            return ai_report_error(obj, "SEARCH AI: unterminated query vector");
        query = static_cast<float *>(ObjectAlloc(obj, sizeof(float) * AI_MAX_VECTOR));
        if (query == nullptr)
            return ai_report_error(obj, "SEARCH AI: out of memory");
        query_count = ai_parse_vector(start, end, query, AI_MAX_VECTOR);
        if (query_count == 0)
            return ai_report_error(obj, "SEARCH AI: query contains no valid numbers");
    }
    const char *where_at = ai_find_keyword(text, " WHERE ");
    // In text mode dim is traced as 0, because the dimension is known only once the AI table's
    // definition has been read.
    ai_trace("search.validate", "collection=%s mode=%s dim=%u top=%u filter_present=%s", name,
             text_at != nullptr ? "text" : "vector", query_count, k, where_at != nullptr ? "yes" : "no");

    ZVEC_Collection *collection = ai_tx_find_collection(obj, name);
    // Remembers whose handle this is: one held by the session's AI transaction must stay open
    // after the search.
    const bool opened = collection == nullptr;
    // Nothing is open yet when this fails, so it returns without finish.
    if (opened && zvec_collection_open(name, &collection) != 0)
        return ai_report_errorf(obj, "SEARCH AI failed: %s", zvec_last_error());
    auto finish = [&](int result) {
        if (opened)
            zvec_collection_close(collection);
        return result;
    };
    ZVEC_CollectionDef def{};
    if (zvec_collection_get_definition(collection, &def) != 0)
        return finish(ai_report_error(obj, "SEARCH AI: could not read collection definition"));
    // A bound AI table is judged by the rights on its source table, an unbound one by the rights
    // on its own name.
    bool bound = def.source_table[0] != '\0';
    if (ai_select_revoked(obj, bound ? def.source_table : name, def.source_key_field, def.source_text_fields))
        return finish(ai_report_error(obj, "SEARCH AI: SELECT permission denied on AI collection source"));
    ai_trace("search.open", "collection=%s", name);
    ZVEC_SearchOptions options{};
    options.top_k = k;
    options.include_metadata = 1;
    // Without a METRIC word the field keeps its zero from the initialiser.
    if (const char *metric_at = ai_find_keyword(text, " METRIC ")) {
        char word[32];
        if (ai_scan_word(metric_at + 8, word, sizeof word))
            options.metric = ai_parse_metric(word);
    }
    // Declared at function level because options keeps a pointer to it that zvec_search reads much
    // later.
    char filter[512] = "";
    const char *into_at = ai_find_keyword(text, " INTO TEMP ");
    if (where_at != nullptr) {
        const char *start = where_at + 7;
        // The filter runs to INTO TEMP when that follows WHERE, otherwise to the end of the text,
        // and a semicolon ends it earlier. From "WHERE lang=en INTO TEMP t;" it takes "lang=en".
        // Other clauses written after WHERE would become part of the filter.
        const char *end = into_at != nullptr && into_at >= start ? into_at : start + std::strlen(start);
        const char *semicolon = static_cast<const char *>(std::memchr(start, ';', static_cast<size_t>(end - start)));
        if (semicolon != nullptr)
            end = semicolon;
        while (start < end && ai_is_white(*start))
            ++start;
        while (end > start && ai_is_white(end[-1]))
            --end;
        size_t length = static_cast<size_t>(end - start);
        if (length == 0 || length > 511)
            return finish(ai_report_error(obj, "SEARCH AI: WHERE filter must contain 1..511 bytes"));
        std::memcpy(filter, start, length);
        filter[length] = '\0';
        options.metadata_filter = filter;
    }
    char target[AI_NAME_SIZE] = "";
    if (into_at != nullptr) {
        // The target is checked before any embedding is asked for, so a bad name does not cost a
        // provider call.
        if (!ai_scan_word(into_at + 11, target, sizeof target))
            return finish(ai_report_error(obj, "SEARCH AI INTO TEMP: missing target table name"));
        ai_cut_token(target);
        if (UnsafeTarget(target))
            return finish(ai_report_error(obj, "SEARCH AI INTO TEMP: invalid target table name"));
    }
    auto *hits = static_cast<ZVEC_SearchHit *>(ObjectAlloc(obj, sizeof(ZVEC_SearchHit) * k));
    if (hits == nullptr)
        return finish(ai_report_error(obj, "SEARCH AI: out of memory"));
    std::memset(hits, 0, sizeof(ZVEC_SearchHit) * k);

    if (text_at != nullptr) {
        int64_t started = QRV_TickCount();
        if (def.provider_flag == 0 || def.provider_name[0] == '\0')
            return finish(ai_report_error(obj, "SEARCH AI TEXT: collection has no configured provider"));
        const AIP_ProviderAbi *provider = nullptr;
        bool created = false;
        AI_ProviderDef provider_def{};
        AIP_Status status{};
        if (!ai_resolve_provider(obj, def.provider_name, &provider, &created, &provider_def, &status))
            return finish(ai_report_errorf(obj, "SEARCH AI TEXT provider failed: %s",
                                           status.message[0] != '\0' ? status.message : "provider unavailable"));
        // The provider writes def.dimension floats to this array, so its size follows the AI table
        // rather than the vector limit used for QUERY.
        query = static_cast<float *>(ObjectAlloc(obj, sizeof(float) * def.dimension));
        if (query == nullptr) {
            ai_release_provider(provider, created);
            return finish(ai_report_error(obj, "SEARCH AI: out of memory"));
        }
        const char *texts[1] = {query_text};
        AIP_EmbedRequest request{};
        // Time and thread together make the id that ties the trace lines of one embedding
        // together. A tick of 1000 on thread 7 gives 1000 * 65536 = 65536000, and the xor makes it
        // 65536007.
        request.request_id = (static_cast<uint64_t>(started) << 16) ^ ai_thread_id();
        request.texts = texts;
        request.text_count = 1;
        request.dimension = def.dimension;
        request.output = query;
        unsigned long long correlation = static_cast<unsigned long long>(request.request_id);
        ai_trace("embedding.begin",
                 "collection=%s provider=%s model=%s correlation=%llu input_count=1 input_bytes=%u dimension=%u", name,
                 provider_def.name, provider_def.model, correlation, static_cast<unsigned>(std::strlen(query_text)),
                 def.dimension);
        if (provider->embed(provider->context, &request, &status) != 0) {
            ai_trace("embedding.error", "collection=%s provider=%s status=%u retryable=%s elapsed_ms=%llu", name,
                     provider_def.name, static_cast<unsigned>(status.code), status.retryable != 0 ? "yes" : "no",
                     static_cast<unsigned long long>(QRV_TickCount() - started));
            // The status is a local struct, so its message can still be reported after the
            // provider is gone.
            ai_release_provider(provider, created);
            return finish(ai_report_errorf(obj, "SEARCH AI TEXT embedding failed: %s",
                                           status.message[0] != '\0' ? status.message : "provider error"));
        }
        // Usage figures serve the trace only. When they cannot be had, they are zeroed and the
        // search goes on, with the request id shown as unavailable.
        AIP_HostUsage usage{};
        if (aip_host_provider_usage(provider, &usage) != 0)
            usage = AIP_HostUsage{};
        ai_trace("embedding.complete",
                 "collection=%s provider=%s correlation=%llu dimension=%u input_tokens=%u request_id=%s "
                 "elapsed_ms=%llu",
                 name, provider_def.name, correlation, def.dimension, usage.input_tokens,
                 usage.provider_request_id[0] != '\0' ? usage.provider_request_id : "unavailable",
                 static_cast<unsigned long long>(QRV_TickCount() - started));
        // The vector is already in query, so the provider is not held during the search.
        ai_release_provider(provider, created);
        query_count = def.dimension;
    }

    uint32_t found = 0;
    if (zvec_search(collection, query, query_count, &options, hits, &found) != 0)
        return finish(ai_report_errorf(obj, "SEARCH AI failed: %s", zvec_last_error()));
    // An AI table opened here is closed before the result is built, so making the result table
    // does not hold it.
    finish(1);
    ai_trace("search.complete", "collection=%s result_count=%u", name, found);
    int result = ai_search_result(obj, hits, found, into_at != nullptr ? target : nullptr);
    // The hits are freed only after the builder has read them, and also when it failed; that is
    // why the outcome waits in result.
    zvec_search_results_free(hits, found);
    return result;
}

// Removes the session's INTO TEMP tables. The list is moved out under the mutex and worked on
// afterwards, so other sessions do not wait for the file work.
void ai_search_cleanup(VELQUOR_OBJECT *obj)
{
    std::vector<IntoTable> tables;
    {
        std::lock_guard<std::mutex> guard(g_into_mutex);
        auto found = g_into_tables.find(obj);
        // A session that never used INTO TEMP leaves here, with the current directory untouched.
        if (found == g_into_tables.end())
            return;
        tables.swap(found->second);
        g_into_tables.erase(found);
    }
    // The tables were made relative to their database's directory; the
    // session may be elsewhere by now.
    std::string saved = CwdGetDir(nullptr, 0);
    for (const IntoTable &into : tables) {
        const char *target = into.name.c_str();
        // A directory that can no longer be entered costs only its own tables; the remaining ones
        // are still removed.
        if (CwdChangeDir(into.directory.c_str()) != 0)
            continue;
        char path[AI_NAME_SIZE + 8];
        std::snprintf(path, sizeof path, "table/%s", target);
        TABLEOBJECT *table = OpenTable(obj, path);
        // The catalog row goes even when the table could not be opened, so a table that was
        // dropped earlier leaves no row behind.
        DeleteSysTableRow(obj, path);
        if (table != nullptr)
            CloseAndRemoveTable(table);
        ai_trace("search.into.cleanup", "target=%s", target);
    }
    // Back to where the session was, since the loop may have ended in another database's
    // directory.
    CwdChangeDir(saved.c_str());
}
