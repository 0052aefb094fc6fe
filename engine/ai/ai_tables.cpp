/*
 * Carries out the statements that create an AI table, drop it and put a vector into it. Each
 * handler finds its clauses by keyword in the statement text and tests the user's rights before
 * the vector store changes anything; a failure is reported to the session and answered with 0.
 * Creation can also tie the collection to a source table and an embedding provider, both checked
 * beforehand. Insertion uses a collection it opens itself or the one held by the session's AI
 * transaction, and that choice, made once at the start, decides who closes it and whether the
 * vector is reported as inserted or staged.
 */
#include "ai/ai_tables.h"

#include <cstdio>
#include <cstring>

#include "ai/ai_statements.h"
#include "ai/ai_trace.h"
#include "ai/ai_transactions.h"
#include "ai/provider_catalog.h"
#include "ai/vector_record.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "security/rights.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The name becomes part of a path, "table/<name>", so separators and ".." are refused to keep the
// lookup in the table directory; "a..b" is refused too.
bool UnsafeSourceName(const char *name)
{
    return std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
           std::strstr(name, "..") != nullptr;
}

bool HasField(TABLEOBJECT *table, const char *name) { return findfield(table->records, name) != nullptr; }

// Every comma-separated name of the list (trimmed) is a field of the table.
bool AllFieldsExist(TABLEOBJECT *table, const char *list)
{
    // Empty names are visited as well, so "title,,body" is refused; the visit ends at the first
    // name that fails.
    return ai_each_field(list, [table](const char *name) { return *name != '\0' && HasField(table, name); });
}

// The source binding of CREATE AI TABLE ... FOR TABLE: checked against the
// source table; false after the report.
bool ReadSourceBinding(VELQUOR_OBJECT *obj, const char *text, const char *collection, const char *for_table,
                       char *source, char *key, char *fields)
{
    // KEY and TEXT are searched from FOR TABLE onward, so the same words earlier in the statement
    // do not count. The offsets are the keywords' lengths with their blanks: " FOR TABLE " is 11
    // characters, " KEY " is 5.
    const char *key_at = ai_find_keyword(for_table, " KEY ");
    if (key_at == nullptr || !ai_scan_word(for_table + 11, source, AI_NAME_SIZE) ||
        !ai_scan_word(key_at + 5, key, AI_NAME_SIZE))
        return ai_report_error(obj, "CREATE AI TABLE: related syntax requires FOR TABLE <table> KEY <field>");
    ai_cut_token(source);
    ai_cut_token(key);
    if (UnsafeSourceName(source) || source[0] == '\0')
        return ai_report_error(obj, "CREATE AI TABLE: invalid source table name");
    fields[0] = '\0';
    if (const char *text_at = ai_find_keyword(for_table, " TEXT ")) {
        const char *open = std::strchr(text_at, '(');
        const char *close = open != nullptr ? std::strchr(open, ')') : nullptr;
        // Counts only what lies between the parentheses: "(title,body)" gives 10. The limit of 255
        // leaves one byte of the caller's 256-byte fields for the terminator.
        size_t length = close != nullptr ? static_cast<size_t>(close - open - 1) : 0;
        if (close == nullptr || length < 1 || length > 255)
            return ai_report_error(obj, "CREATE AI TABLE: TEXT requires a bounded field list in parentheses");
        std::memcpy(fields, open + 1, length);
        fields[length] = '\0';
    }
    // Comes before the table is opened, so a session refused here does not get as far as the
    // reports about missing tables and fields.
    if (ai_select_revoked(obj, source, key, fields))
        return ai_report_error(obj, "CREATE AI TABLE: SELECT permission denied on source table or fields");
    char path[AI_NAME_SIZE + 8];
    std::snprintf(path, sizeof path, "table/%s", source);
    TABLEOBJECT *table = OpenTable(obj, path);
    if (table == nullptr)
        return ai_report_error(obj, "CREATE AI TABLE: source table does not exist");
    // The finding is held until CloseDf has run, so the table is closed whether or not a field is
    // missing.
    const char *problem = nullptr;
    if (!HasField(table, key))
        problem = "CREATE AI TABLE: source key field does not exist";
    else if (fields[0] != '\0' && !AllFieldsExist(table, fields))
        problem = "CREATE AI TABLE: a TEXT source field does not exist";
    CloseDf(table);
    if (problem != nullptr)
        return ai_report_error(obj, problem);
    ai_trace("create.relationship", "collection=%s source_table=%s source_key_field=%s text_fields_present=%s",
             collection, source, key, fields[0] != '\0' ? "yes" : "no");
    (void)text;
    return true;
}

}  // namespace

// Checks every clause it reads before the first call that creates anything, so a refused clause
// leaves no collection behind. Returns 1 on success and 0 after reporting.
int ai_create_table(VELQUOR_OBJECT *obj, const char *text)
{
    if (obj->user_number != 1 && IsCreateTableRevoked(obj))
        return ai_report_error(obj, "CREATE AI TABLE permission denied");
    char name[AI_NAME_SIZE];
    if (!ai_read_table_name(obj, text, "CREATE AI TABLE", "collection name", name))
        return 0;
    ai_trace("create.parse", "collection=%s", name);
    const char *dim_at = ai_find_keyword(text, " DIM ");
    const char *metric_at = ai_find_keyword(text, " METRIC ");
    uint32_t dimension = 0;
    char metric_word[32];
    // From " DIM 384 METRIC COSINE;" come 384 and "COSINE;", and the cut below drops the semicolon
    // before the metric is looked up. Both clauses are found by keyword, so their order does not
    // matter.
    if (dim_at == nullptr || metric_at == nullptr || !ai_scan_u32(dim_at + 5, &dimension) ||
        !ai_scan_word(metric_at + 8, metric_word, sizeof metric_word))
        return ai_report_error(obj, "CREATE AI TABLE: required syntax is DIM <n> METRIC <COSINE|L2|DOT>");
    ai_cut_token(metric_word);
    uint32_t metric = ai_parse_metric(metric_word);
    if (metric == 0)
        return ai_report_error(obj, "CREATE AI TABLE: unknown metric");

    char provider[AI_NAME_SIZE] = "";
    uint32_t chunk_tokens = 0;
    uint32_t overlap = 0;
    const char *provider_at = ai_find_keyword(text, " PROVIDER ");
    if (provider_at != nullptr) {
        const char *tokens_at = ai_find_keyword(text, " CHUNK TOKENS ");
        const char *overlap_at = ai_find_keyword(text, " OVERLAP ");
        if (!ai_scan_word(provider_at + 10, provider, sizeof provider))
            return ai_report_error(obj, "CREATE AI TABLE: PROVIDER requires a configured provider name");
        ai_cut_token(provider);
        // CHUNK TOKENS 200 with OVERLAP 199 passes, with OVERLAP 200 it does not. A minus sign
        // wraps in the scan, so -1 becomes 4294967295 and fails the range test of either number.
        if (!ai_valid_name(provider) || tokens_at == nullptr || overlap_at == nullptr ||
            !ai_scan_u32(tokens_at + 14, &chunk_tokens) || !ai_scan_u32(overlap_at + 9, &overlap) ||
            chunk_tokens < 1 || chunk_tokens > 8192 || overlap >= chunk_tokens)
            return ai_report_error(
                obj, "CREATE AI TABLE: provider binding requires CHUNK TOKENS <1..8192> OVERLAP <less-than-tokens>");
        char directory[AI_DIRECTORY_SIZE];
        AI_ProviderDef def{};
        if (!ai_table_directory(obj, directory, sizeof directory) ||
            ai_provider_catalog_get(directory, provider, &def) != 0 || def.enabled == 0)
            return ai_report_error(obj, "CREATE AI TABLE: configured provider does not exist or is disabled");
    }
    ai_trace("create.validate", "collection=%s dim=%u metric=%s", name, dimension, metric_word);

    char source[AI_NAME_SIZE] = "";
    char key[AI_NAME_SIZE] = "";
    char fields[256] = "";
    const char *for_table = ai_find_keyword(text, " FOR TABLE ");
    if (for_table != nullptr && !ReadSourceBinding(obj, text, name, for_table, source, key, fields))
        return 0;

    int32_t rc;
    // PROVIDER is tested first because only this call takes the provider and chunk sizes; it
    // passes NULL for the three source values when there is no FOR TABLE. The other two calls
    // cover a table without a provider, with and without a source.
    if (provider_at != nullptr)
        rc = zvec_collection_create(name, dimension, metric, for_table != nullptr ? source : nullptr,
                                    for_table != nullptr ? key : nullptr, for_table != nullptr ? fields : nullptr,
                                    provider, chunk_tokens, overlap);
    else if (for_table != nullptr)
        rc = zvec_collection_create_related(name, dimension, metric, source, key, fields);
    else
        rc = zvec_collection_create_simple(name, dimension, metric);
    if (rc != 0)
        return ai_report_errorf(obj, "CREATE AI TABLE failed: %s", zvec_last_error());
    ai_trace("create.commit", "collection=%s", name);
    ai_set_status(obj, "AI table '%s' created (dim=%u, metric=%s)", name, dimension, metric_word);
    return 1;
}

int ai_drop_table(VELQUOR_OBJECT *obj, const char *text)
{
    char name[AI_NAME_SIZE];
    if (!ai_read_table_name(obj, text, "DROP AI TABLE", "collection name", name))
        return 0;
    if (obj->user_number != 1 && IsDropTableRevoked(obj, name))
        return ai_report_error(obj, "DROP AI TABLE permission denied");
    // The session's own transaction holds the collection's lock: waiting for
    // it would only run into the time-out.
    if (ai_tx_find_collection(obj, name) != nullptr)
        return ai_report_error(obj, "DROP AI TABLE failed: AI table is held by this session's AI transaction");
    ai_trace("drop.begin", "collection=%s", name);
    // The vector store takes the collection's lock for the drop: an AI table
    // that a transaction (of any session) holds open is not dropped under it.
    if (zvec_collection_drop(name) != 0)
        return ai_report_errorf(obj, "DROP AI TABLE failed: %s", zvec_last_error());
    ai_trace("drop.commit", "collection=%s", name);
    ai_set_status(obj, "AI table '%s' dropped", name);
    return 1;
}

// Parses the statement, opens or enlists the collection, then hands the store a record whose
// metadata and source key point into text itself. That text must therefore stay unchanged until
// zvec_insert returns. Returns 1 on success and 0 after reporting.
int ai_insert_vector(VELQUOR_OBJECT *obj, const char *text)
{
    bool in_transaction = ai_tx_is_active(obj);
    char name[AI_NAME_SIZE];
    const char *rest = nullptr;
    uint64_t id = 0;
    AiNameScan scanned = ai_scan_whole_name(text, "INSERT VECTOR INTO ", name, sizeof name, &rest);
    if (scanned == AiNameScan::too_long)
        return ai_report_name_too_long(obj, "INSERT VECTOR", "AI table name");
    bool named = scanned == AiNameScan::read;
    if (named) {
        // The pattern "... %63s ID %llu": ID must follow the name.
        const char *p = ai_skip_white(rest);
        // The tests run left to right, so a text that ends after the name or after 'I' is not read
        // past its terminator. For "docs ID 7" p stands at "ID 7" and id becomes 7.
        named = p[0] == 'I' && p[1] == 'D' && ai_scan_u64(p + 2, &id);
    }
    if (!named)
        return ai_report_error(obj, "INSERT VECTOR: expected INTO <name> ID <id>");
    ai_cut_token(name);
    if (!ai_valid_name(name))
        return ai_report_error(obj, "INSERT VECTOR: invalid AI table name");
    if (in_transaction && !ai_tx_collection_allowed(obj, name))
        return ai_report_error(obj, "INSERT VECTOR: one AI transaction cannot span multiple collections");
    if (obj->user_number != 1 && IsInsertRevoked(obj, name))
        return ai_report_error(obj, "INSERT VECTOR permission denied");
    ai_trace("insert.parse", "collection=%s vector_id=%llu", name, static_cast<unsigned long long>(id));
    const char *values_at = ai_find_keyword(text, " VALUES ");
    if (values_at == nullptr)
        return ai_report_error(obj, "INSERT VECTOR: missing VALUES [..]");
    const char *start = values_at + 8;
    const char *end = ai_vector_end(start);
    if (end == nullptr)
        return ai_report_error(obj, "INSERT VECTOR: unterminated vector");
    auto *values = static_cast<float *>(ObjectAlloc(obj, sizeof(float) * AI_MAX_VECTOR));
    if (values == nullptr)
        return ai_report_error(obj, "INSERT VECTOR: out of memory");
    uint32_t count = ai_parse_vector(start, end, values, AI_MAX_VECTOR);
    // One bad number makes the count 0, so a vector is not stored with some of its values dropped.
    if (count == 0)
        return ai_report_error(obj, "INSERT VECTOR: VALUES contains no valid numbers");
    const char *meta_at = ai_find_keyword(text, " META ");
    ai_trace("insert.validate", "collection=%s vector_id=%llu dim=%u metadata_present=%s", name,
             static_cast<unsigned long long>(id), count, meta_at != nullptr ? "yes" : "no");

    ZVEC_Collection *collection = nullptr;
    // Inside a transaction the collection belongs to it and is enlisted; otherwise this call opens
    // its own. Both failures end as NULL, so the one test below reports either with the store's
    // last error.
    if (in_transaction) {
        collection = ai_tx_enlist(obj, name);
    } else if (zvec_collection_open(name, &collection) != 0) {
        collection = nullptr;
    }
    if (collection == nullptr)
        return ai_report_errorf(obj, "INSERT VECTOR failed: %s", zvec_last_error());
    ai_trace("insert.open", "collection=%s", name);
    // Every return after this point must go through finish: it closes a collection opened here and
    // leaves a transaction's collection open for the COMMIT or ROLLBACK.
    auto finish = [&](int result) {
        if (!in_transaction)
            zvec_collection_close(collection);
        return result;
    };

    ZVEC_Record record{};
    record.id = id;
    record.dimension = count;
    record.values = values;
    if (meta_at != nullptr) {
        const char *m = meta_at + 6;
        // Takes blanks and quotes off the front, then semicolons, quotes and white space off the
        // back: "'a=1;b=2';" becomes "a=1;b=2", its inner semicolon kept. A value of nothing but
        // quotes ends as length 0, where m_end > m stops the trim, and is accepted.
        while (*m == ' ' || *m == '\'')
            ++m;
        const char *m_end = m + std::strlen(m);
        while (m_end > m && (m_end[-1] == ';' || m_end[-1] == '\'' || ai_is_white(m_end[-1])))
            --m_end;
        size_t length = static_cast<size_t>(m_end - m);
        if (length > ZVEC_MAX_METADATA)
            return finish(ai_report_error(obj, "INSERT VECTOR: metadata exceeds 2048 bytes"));
        record.metadata = reinterpret_cast<uint8_t *>(const_cast<char *>(m));
        record.metadata_length = static_cast<uint32_t>(length);
    }
    if (const char *key_at = ai_find_keyword(text, " SOURCE_KEY ")) {
        const char *k = key_at + 12;
        while (IsBlankOrTab(*k))
            ++k;
        const char *k_end = nullptr;
        // A quoted key may hold blanks and ends at the next quote: 'A 17' gives the 4 bytes A 17.
        // An unquoted one ends at a blank, a tab, a semicolon or the end of the text: A17; gives
        // A17.
        if (*k == '\'') {
            ++k;
            k_end = std::strchr(k, '\'');
        } else {
            k_end = k + std::strcspn(k, " \t;");
        }
        // NULL means the closing quote is absent, equal pointers mean an empty key. Both must be
        // ruled out before the length is taken below.
        if (k_end == nullptr || k_end == k)
            return finish(ai_report_error(obj, "INSERT VECTOR: SOURCE_KEY requires a non-empty value"));
        if (k_end - k > 255)
            return finish(ai_report_error(obj, "INSERT VECTOR: SOURCE_KEY exceeds 255 bytes"));
        record.source_key = reinterpret_cast<uint8_t *>(const_cast<char *>(k));
        record.source_key_length = static_cast<uint32_t>(k_end - k);
    }
    uint64_t stored_id = 0;
    if (zvec_insert(collection, &record, &stored_id) != 0)
        return finish(ai_report_errorf(obj, "INSERT VECTOR failed: %s", zvec_last_error()));
    unsigned long long stored = static_cast<unsigned long long>(stored_id);
    if (in_transaction) {
        // Counted only after the store took the record, so a failed insert does not raise the
        // transaction's count.
        ai_tx_count_staged(obj, collection);
        ai_trace("insert.staged", "collection=%s vector_id=%llu dim=%u", name, stored, count);
        ai_set_status(obj, "AI vector %llu staged in '%s' (%u dims; COMMIT or ROLLBACK required)", stored, name,
                      count);
    } else {
        ai_trace("insert.commit", "collection=%s vector_id=%llu dim=%u", name, stored, count);
        ai_set_status(obj, "AI vector %llu inserted into '%s' (%u dims)", stored, name, count);
    }
    return finish(1);
}
