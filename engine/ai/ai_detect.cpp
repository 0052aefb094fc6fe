// Detection and dispatch of the AI statements. They never pass through the
// engine's lexer: each handler reads its own keywords from the raw text.
#include "ai/ai_detect.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ai/ai_ask.h"
#include "ai/ai_jobs_statements.h"
#include "ai/ai_providers.h"
#include "ai/ai_search.h"
#include "ai/ai_session.h"
#include "ai/ai_statements.h"
#include "ai/ai_tables.h"
#include "ai/ai_trace.h"
#include "ai/ai_transactions.h"
#include "ai/vector_collection.h"
#include "core/hooks.h"
#include "core/statement.h"
#include "exec/transactions.h"
#include "security/admission.h"
#include "security/database_home.h"

namespace {

const char *const kPrefixes[] = {
    "CREATE AI TABLE ", "BEGIN AI TRANSACTION", "CREATE AI PROVIDER ", "DROP AI PROVIDER ", "SHOW AI PROVIDER ",
    "DROP AI TABLE ",   "INSERT VECTOR INTO ",  "SEARCH AI ",          "ASK AI ",           "SYNC AI TABLE ",
    "SHOW AI JOBS FOR ", "RETRY AI JOB ",       "SHOW AI STATUS ",     "SHOW AI TRACE",     "SHOW AI DEBUG ",
    "SHOW AI HELP",     "LIST AI TABLE"};

struct Family {
    const char *prefix;
    const char *family;
};
const Family kFamilies[] = {{"CREATE AI PROVIDER ", "provider-create"}, {"BEGIN AI TRANSACTION", "transaction-begin"},
                            {"DROP AI PROVIDER ", "provider-drop"},     {"SHOW AI PROVIDER ", "provider-status"},
                            {"CREATE AI TABLE ", "create"},             {"DROP AI TABLE ", "drop"},
                            {"INSERT VECTOR INTO ", "insert"},          {"SEARCH AI ", "search"},
                            {"ASK AI ", "rag"},                         {"SYNC AI TABLE ", "sync"},
                            {"SHOW AI JOBS FOR ", "jobs-show"},         {"RETRY AI JOB ", "job-retry"},
                            {"SHOW AI TRACE", "trace"},                 {"SHOW AI DEBUG ", "debug"}};

constexpr const char *kHelp =
    "AI commands: BEGIN AI TRANSACTION; CREATE/DROP/SHOW AI PROVIDER; CREATE/DROP AI TABLE; INSERT VECTOR; "
    "SEARCH AI ... QUERY|TEXT; ASK AI USING ... QUESTION ... TOP ... GENERATOR ... WITH SOURCES; SYNC AI TABLE "
    "[WHERE key=value]; SHOW AI JOBS FOR; RETRY AI JOB; SHOW AI STATUS; SHOW AI DEBUG; SHOW AI TRACE";

// The engine commits a session's table changes also when the session ends
// or changes (LOGOUT, a new LOGIN, DISCONNECT, CONNECT); only the COMMIT
// statement makes staged vectors durable, and the end of a session rolls
// them back.
bool CommitHook(VELQUOR_OBJECT *obj, uint32_t *vectors, char *why, size_t why_size)
{
    ai_trace_configure_for(obj);
    const char *text = ai_skip_white(obj->StatementText);
    char next = text[6];
    bool commit_statement = ai_starts_with(text, "COMMIT") && !((next >= 'A' && next <= 'Z') ||
                                                                (next >= 'a' && next <= 'z') ||
                                                                (next >= '0' && next <= '9') || next == '_');
    if (commit_statement)
        return ai_transaction_commit(obj, vectors, why, why_size);
    // What the session's end drops is not what COMMIT was asked for.
    ai_transaction_rollback(obj);
    if (vectors != nullptr)
        *vectors = 0;
    return true;
}

// COMMIT, ROLLBACK and the freeing of a statement object reach the AI layer
// through the hooks of the lower layers; no session holds anything of the
// AI layer before its first AI statement, so they are installed then.
void InstallHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SetAiTransactionHooks(CommitHook, [](VELQUOR_OBJECT *obj, uint32_t *vectors) {
            ai_trace_configure_for(obj);
            ai_transaction_rollback(obj, vectors);
            return true;
        });
        g_core_hooks.ai_session_cleanup.store(ai_session_cleanup);
    });
}

bool ai_command_init(VELQUOR_OBJECT *obj)
{
    // Built in a room larger than the vector store accepts, so that a
    // directory too long for it fails with the store's own message.
    char directory[2 * AI_DIRECTORY_SIZE];
    if (!ai_table_directory(obj, directory, sizeof directory)) {
        ai_report_error(obj, "AI initialization failed: database path is too long");
        return false;
    }
    ai_trace_configure(directory);
    ai_trace("database.init.begin", "database table path selected");
    if (zvec_init(directory) != 0) {
        ai_report_errorf(obj, "AI initialization failed: %s", zvec_last_error());
        return false;
    }
    ai_trace("database.init.ok", "vector engine initialized");
    return true;
}

int ShowTrace(VELQUOR_OBJECT *obj, const char *text)
{
    uint32_t count = 200;
    if (const char *last = ai_find_keyword(text, " LAST ")) {
        if (!ai_scan_u32(last + 6, &count))
            return ai_report_error(obj, "SHOW AI TRACE: expected LAST <1..200>");
        if (count == 0 || count > 200)
            return ai_report_error(obj, "SHOW AI TRACE: LAST must be between 1 and 200");
    }
    return ai_show_trace(obj, count);
}

int ShowStatus(VELQUOR_OBJECT *obj, const char *text)
{
    char name[AI_NAME_SIZE];
    if (!ai_read_table_name(obj, text, "SHOW AI STATUS", "table name", name))
        return 0;
    // A table the session's own transaction holds is open already: a second
    // open would wait for the lock it holds itself.
    if (ai_tx_find_collection(obj, name) == nullptr) {
        ZVEC_Collection *collection = nullptr;
        if (zvec_collection_open(name, &collection) != 0)
            return ai_report_error(obj, zvec_last_error());
        zvec_collection_close(collection);
    }
    ai_set_status(obj, "AI table '%s' is available", name);
    return 1;
}

}  // namespace

int ai_is_ai_statement(const char *text)
{
    if (text == nullptr)
        return 0;
    const char *p = ai_skip_white(text);
    // Every statement is asked about: most are turned away by their first
    // letter alone (the prefixes are written in capitals).
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (const char *prefix : kPrefixes)
        if (prefix[0] == first && ai_starts_with(p, prefix))
            return 1;
    return 0;
}

int ai_execute_statement(VELQUOR_OBJECT *obj)
{
    InstallHooks();
    if (!CheckStatementAllowed(obj) || !GoToDatabaseDir(obj))
        return 0;
    if (!ai_command_init(obj))
        return 0;
    const char *text = ai_skip_white(obj->StatementText);
    const char *family = "status-or-list";
    for (const Family &row : kFamilies) {
        if (ai_starts_with(text, row.prefix)) {
            family = row.family;
            break;
        }
    }
    ai_trace("command.route", "family=%s", family);

    if (ai_starts_with(text, "SHOW AI DEBUG "))
        return ai_show_debug(obj, text);
    if (ai_starts_with(text, "SHOW AI HELP")) {
        ai_set_status(obj, "%s", kHelp);
        return 1;
    }
    if (ai_starts_with(text, "BEGIN AI TRANSACTION")) {
        if (!ai_transaction_begin(obj))
            return ai_report_error(obj, "BEGIN AI TRANSACTION: transaction already active or memory unavailable");
        ai_set_status(obj, "AI transaction started; INSERT VECTOR changes require COMMIT or ROLLBACK");
        return 1;
    }
    if (ai_starts_with(text, "SHOW AI TRACE"))
        return ShowTrace(obj, text);
    if (ai_starts_with(text, "CREATE AI PROVIDER "))
        return ai_create_provider(obj, text);
    if (ai_starts_with(text, "DROP AI PROVIDER "))
        return ai_drop_provider(obj, text);
    if (ai_starts_with(text, "SHOW AI PROVIDER "))
        return ai_show_provider(obj, text);
    if (ai_starts_with(text, "CREATE AI TABLE "))
        return ai_create_table(obj, text);
    if (ai_starts_with(text, "DROP AI TABLE "))
        return ai_drop_table(obj, text);
    if (ai_starts_with(text, "INSERT VECTOR INTO "))
        return ai_insert_vector(obj, text);
    if (ai_starts_with(text, "SEARCH AI "))
        return ai_search(obj, text);
    if (ai_starts_with(text, "ASK AI "))
        return ai_ask(obj, text);
    if (ai_starts_with(text, "SYNC AI TABLE "))
        return ai_sync_table(obj, text);
    if (ai_starts_with(text, "SHOW AI JOBS FOR "))
        return ai_show_jobs(obj, text);
    if (ai_starts_with(text, "RETRY AI JOB "))
        return ai_retry_job(obj, text);
    if (ai_starts_with(text, "SHOW AI STATUS "))
        return ShowStatus(obj, text);
    if (ai_starts_with(text, "LIST AI TABLE"))
        return ai_report_error(obj, "LIST AI TABLE is not implemented yet");
    return ai_report_error(obj, "Unrecognized Velquor AI command");
}
