/*
 * Keeps the database's named embedding providers and turns a name into something that can be
 * called. Create, drop and show share one test of who may manage providers, then work on the
 * catalog in the table directory. Statements that embed text go through the resolver, which checks
 * the kill switch, the catalog entry and its enabled flag before it picks a provider by type. A
 * provider made for one call and the shared deterministic one look alike to callers, so the
 * created flag must travel with the pointer to the release.
 */
#include "ai/ai_providers.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai/ai_statements.h"
#include "ai/ai_trace.h"
#include "ai/provider_host_client.h"
#include "ai/vector_collection.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "security/rights.h"

namespace {

// User number 1 passes at once. Others are refused in server mode; outside it the table rights
// decide, DROP on the given name or CREATE in general. The name is read only for a drop, so the
// other callers pass null.
bool MayManage(VELQUOR_OBJECT *obj, bool drop, const char *name)
{
    if (obj->user_number == 1)
        return true;
    // A session without a slot counts as not being in server mode and goes on to the table rights.
    if (obj->slot != nullptr && obj->slot->server_mode)
        return false;
    return drop ? !IsDropTableRevoked(obj, name) : !IsCreateTableRevoked(obj);
}

// Each host provider gets a pipe of its own: the counter tells apart the
// resolutions of one thread.
std::atomic<uint32_t> g_provider_requests{0};

// Changes A to Z in place and leaves other bytes alone, whatever the locale: 'T' is 84, and 84 -
// 65 + 97 gives 116, which is 't'.
void Lower(char *text)
{
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text - 'A' + 'a');
}

}  // namespace

// The right is checked before the text is read, so a session without it gets no syntax errors.
// Nothing is written until each option has passed its check.
int ai_create_provider(VELQUOR_OBJECT *obj, const char *text)
{
    if (!MayManage(obj, false, nullptr))
        return ai_report_error(obj, "CREATE AI PROVIDER permission denied");
    // Zeroed, so a CREDENTIAL option that is not given leaves an empty alias for the checks below.
    AI_ProviderDef def{};
    AiNameScan scanned = ai_scan_whole_name(text, "CREATE AI PROVIDER ", def.name, sizeof def.name);
    if (scanned == AiNameScan::missing)
        return ai_report_error(obj, "CREATE AI PROVIDER: missing provider name");
    if (scanned == AiNameScan::too_long)
        return ai_report_name_too_long(obj, "CREATE AI PROVIDER", "provider name");
    ai_cut_token(def.name);
    if (!ai_valid_name(def.name))
        return ai_report_error(obj, "CREATE AI PROVIDER: invalid provider name");
    char endpoint[64];
    if (!ai_quoted_option(text, "TYPE", def.type, sizeof def.type, true) ||
        !ai_quoted_option(text, "ENDPOINT", endpoint, sizeof endpoint, true) ||
        !ai_quoted_option(text, "MODEL", def.model, sizeof def.model, true) ||
        !ai_quoted_option(text, "CREDENTIAL", def.credential_alias, sizeof def.credential_alias, false))
        return ai_report_error(
            obj, "CREATE AI PROVIDER: expected TYPE, ENDPOINT, MODEL, and optional CREDENTIAL quoted values");
    // The type is stored in lower case because ai_resolve_provider compares it exactly: 'OpenAI'
    // is kept as "openai".
    Lower(def.type);
    if (std::strcmp(def.type, "openai") != 0 && std::strcmp(def.type, "deterministic") != 0)
        return ai_report_error(obj, "CREATE AI PROVIDER: TYPE must be 'openai' or 'deterministic'");
    if (strcasecmp(endpoint, "default") != 0)
        return ai_report_error(
            obj, "CREATE AI PROVIDER: only the protected endpoint profile 'default' is currently supported");
    // The fixed spelling is stored, not the user's, so 'DEFAULT' and 'default' give the same
    // catalog entry.
    CopyText(def.endpoint_profile, sizeof def.endpoint_profile, "default");
    bool openai = std::strcmp(def.type, "openai") == 0;
    if (openai && def.credential_alias[0] == '\0')
        return ai_report_error(obj, "CREATE AI PROVIDER: OpenAI requires a credential alias");
    if (!openai && def.credential_alias[0] != '\0')
        return ai_report_error(obj, "CREATE AI PROVIDER: deterministic provider must not have a credential alias");
    // Thirty seconds, unless a TIMEOUT clause replaces it below.
    def.timeout_ms = 30000;
    if (const char *at = ai_find_keyword(text, " TIMEOUT ")) {
        char word[32];
        if (!ai_scan_word(at + 9, word, sizeof word))
            return ai_report_error(obj, "CREATE AI PROVIDER: invalid timeout");
        ai_cut_token(word);
        char *end = nullptr;
        // strtol would accept a leading sign or blank, so the first byte must be a digit;
        // otherwise end stays null and the value is refused. "45" becomes 45000 ms, while "45s"
        // leaves end at the s and fails. A number too large for long comes back as the largest
        // long and fails the 300 limit.
        long seconds = word[0] >= '0' && word[0] <= '9' ? std::strtol(word, &end, 10) : 0;
        if (end == nullptr || *end != '\0' || seconds < 1 || seconds > 300)
            return ai_report_error(obj, "CREATE AI PROVIDER: TIMEOUT must be 1..300 seconds");
        def.timeout_ms = static_cast<uint32_t>(seconds) * 1000u;
    }
    def.enabled = 1;
    char directory[AI_DIRECTORY_SIZE];
    if (!ai_table_directory(obj, directory, sizeof directory))
        return ai_report_error(obj, "CREATE AI PROVIDER: database path is too long");
    // The trace says whether a credential alias was given, but not which one.
    ai_trace("provider.create.begin",
             "name=%s type=%s model=%s endpoint_profile=%s credential_alias_present=%s timeout_ms=%lu", def.name,
             def.type, def.model, def.endpoint_profile, def.credential_alias[0] != '\0' ? "yes" : "no",
             static_cast<unsigned long>(def.timeout_ms));
    // If the catalog refuses the entry, the trace holds a begin line without its commit line.
    if (ai_provider_catalog_create(directory, &def) != 0)
        return ai_report_errorf(obj, "CREATE AI PROVIDER failed: %s", zvec_last_error());
    ai_trace("provider.create.commit", "name=%s", def.name);
    ai_set_status(obj, "AI provider '%s' created (type=%s, model=%s)", def.name, def.type, def.model);
    return 1;
}

// Opens the directory's AI tables one after another and reads their definitions. What cannot be
// read counts as in use, because a wrong yes only blocks a drop, while a wrong no would break a
// table.
bool ai_provider_in_use(const char *table_directory, const char *name)
{
    // A directory name longer than 251 bytes is answered with true without being listed.
    if (std::strlen(table_directory) + 8 > 259)
        return true;
    std::vector<std::string> entries;
    if (QRV_ListDirectory(table_directory, entries) != 0)
        return true;
    for (const std::string &entry : entries) {
        // The suffix takes 5 bytes, so sizes 6 to 68 allow table names of 1 to 63 bytes:
        // "docs.zvec" has 9 and gives "docs".
        if (entry.size() < 6 || entry.size() > 68 || entry.compare(entry.size() - 5, 5, ".zvec") != 0)
            continue;
        std::string table = entry.substr(0, entry.size() - 5);
        // A name no statement could have made is no AI table.
        if (!ai_valid_name(table.c_str()))
            continue;
        ZVEC_Collection *collection = nullptr;
        // An AI table that cannot be opened might name the provider: dropping
        // the provider then would leave that table without its embeddings.
        if (zvec_collection_open(table.c_str(), &collection) != 0)
            return true;
        ZVEC_CollectionDef def{};
        bool read = zvec_collection_get_definition(collection, &def) == 0;
        // Closed before the outcome is looked at, so neither return below leaves the table open.
        // The definition is a local struct and can still be read.
        zvec_collection_close(collection);
        if (!read)
            return true;
        // The name counts only when provider_flag is set, and case is ignored, so a table bound to
        // 'Main' also protects 'main'.
        if (def.provider_flag != 0 && strcasecmp(def.provider_name, name) == 0)
            return true;
    }
    return false;
}

int ai_drop_provider(VELQUOR_OBJECT *obj, const char *text)
{
    char name[AI_NAME_SIZE];
    AiNameScan scanned = ai_scan_whole_name(text, "DROP AI PROVIDER ", name, sizeof name);
    if (scanned == AiNameScan::missing)
        return ai_report_error(obj, "DROP AI PROVIDER: missing provider name");
    if (scanned == AiNameScan::too_long)
        return ai_report_name_too_long(obj, "DROP AI PROVIDER", "provider name");
    ai_cut_token(name);
    // Unlike create, the name is read first, because the right to drop is asked for that name.
    if (!MayManage(obj, true, name))
        return ai_report_error(obj, "DROP AI PROVIDER permission denied");
    char directory[AI_DIRECTORY_SIZE];
    if (!ai_valid_name(name) || !ai_table_directory(obj, directory, sizeof directory))
        return ai_report_error(obj, "DROP AI PROVIDER: invalid provider name or database path");
    // Must come before the catalog is changed: a table left with a dropped name could no longer
    // resolve its provider for a sync or a text search.
    if (ai_provider_in_use(directory, name))
        return ai_report_error(obj, "DROP AI PROVIDER: provider is referenced by an AI table");
    ai_trace("provider.drop.begin", "name=%s", name);
    if (ai_provider_catalog_drop(directory, name) != 0)
        return ai_report_errorf(obj, "DROP AI PROVIDER failed: %s", zvec_last_error());
    ai_trace("provider.drop.commit", "name=%s", name);
    ai_set_status(obj, "AI provider '%s' dropped", name);
    return 1;
}

int ai_show_provider(VELQUOR_OBJECT *obj, const char *text)
{
    // Health stays at this value unless the check below succeeds. A disabled provider or an active
    // kill switch therefore shows as unavailable, and the statement still succeeds.
    const char *health = "unavailable";
    char name[AI_NAME_SIZE];
    AiNameScan scanned = ai_scan_whole_name(text, "SHOW AI PROVIDER ", name, sizeof name);
    if (scanned == AiNameScan::missing)
        return ai_report_error(obj, "SHOW AI PROVIDER: missing provider name");
    if (scanned == AiNameScan::too_long)
        return ai_report_name_too_long(obj, "SHOW AI PROVIDER", "provider name");
    ai_cut_token(name);
    // The health check starts the provider host with the provider's
    // credential alias: only a session that may manage providers asks.
    if (!MayManage(obj, false, nullptr))
        return ai_report_error(obj, "SHOW AI PROVIDER permission denied");
    char directory[AI_DIRECTORY_SIZE];
    AI_ProviderDef def{};
    if (!ai_valid_name(name) || !ai_table_directory(obj, directory, sizeof directory) ||
        ai_provider_catalog_get(directory, name, &def) != 0)
        return ai_report_error(obj, "SHOW AI PROVIDER: provider does not exist");
    AIP_Status status{};
    AIP_HealthResult result{};
    const AIP_ProviderAbi *provider = nullptr;
    bool created = false;
    // Kept apart from def because ai_resolve_provider clears its output before it can fail; def
    // still holds the catalog values for the status line.
    AI_ProviderDef resolved{};
    if (ai_resolve_provider(obj, name, &provider, &created, &resolved, &status)) {
        // Both are needed: the call must succeed and the result must say healthy.
        if (provider->health(provider->context, &result, &status) == 0 && result.healthy != 0)
            health = "available";
        ai_release_provider(provider, created);
    }
    ai_trace("provider.status", "name=%s type=%s model=%s health=%s status=%u", def.name, def.type, def.model, health,
             static_cast<unsigned>(status.code));
    ai_set_status(obj, "AI provider '%s': type=%s model=%s endpoint=%s timeout_ms=%lu enabled=%s health=%s", def.name,
                  def.type, def.model, def.endpoint_profile, static_cast<unsigned long>(def.timeout_ms),
                  def.enabled != 0 ? "yes" : "no", health);
    return 1;
}

bool ai_provider_host_config(const AI_ProviderDef *definition, AIP_HostConfig *config, AIP_Status *status)
{
    *config = AIP_HostConfig{};
    // fetch_add returns the old value, so the first request gets 1. Process 812 and thread 5 then
    // make the pipe name "zorq-ai-sql-812-5-1", and the same thread's next request gets another
    // name.
    uint32_t counter = g_provider_requests.fetch_add(1) + 1;
    std::snprintf(config->pipe_name, sizeof config->pipe_name, "zorq-ai-sql-%lu-%lu-%lu",
                  static_cast<unsigned long>(QRV_ProcessId()), static_cast<unsigned long>(ai_thread_id()),
                  static_cast<unsigned long>(counter));
    if (aip_host_default_path(config->host_path, sizeof config->host_path) != 0 || config->host_path[0] == '\0') {
        aip_status_set(status, AIP_UNAVAILABLE, 0, "AI provider host executable was not found");
        return false;
    }
    // The cap applies to the connection only. A timeout of 30000 gives 5000 to connect and 30000
    // per request; one of 2000 gives 2000 for both.
    config->connect_timeout_ms = definition->timeout_ms < 5000 ? definition->timeout_ms : 5000;
    config->request_timeout_ms = definition->timeout_ms;
    config->start_host = 1;
    CopyText(config->provider_name, sizeof config->provider_name, definition->name);
    CopyText(config->provider_type, sizeof config->provider_type, "openai");
    CopyText(config->model, sizeof config->model, definition->model);
    CopyText(config->credential_alias, sizeof config->credential_alias, definition->credential_alias);
    return true;
}

// The three outputs are cleared first, so a failure leaves no stale provider behind. The order of
// the checks decides which reason is reported when several apply.
bool ai_resolve_provider(VELQUOR_OBJECT *obj, const char *name, const AIP_ProviderAbi **provider, bool *created,
                         AI_ProviderDef *definition, AIP_Status *status)
{
    if (provider == nullptr || created == nullptr || definition == nullptr || status == nullptr || name == nullptr)
        return false;
    *provider = nullptr;
    *created = false;
    *definition = AI_ProviderDef{};
    char directory[AI_DIRECTORY_SIZE];
    // The status is not written on this path; the sync and search statements pass a zeroed one and
    // use their own text when its message is empty.
    if (!ai_table_directory(obj, directory, sizeof directory))
        return false;
    // The environment is read at each call. The second variable is asked only when the first is
    // unset or empty, so a non-empty first one decides alone.
    const char *kill = std::getenv("ZORQ_AI_DISABLE_PROVIDERS");
    if (kill == nullptr || kill[0] == '\0')
        kill = std::getenv("ZORQ_MCP_DISABLE_PROVIDERS");
    // Tested before the catalog and the type, so the switch stops the deterministic provider as
    // well.
    if (ai_switch_word(kill)) {
        aip_status_set(status, AIP_UNAVAILABLE, 0, "AI provider calls are disabled by kill switch");
        return false;
    }
    *status = AIP_Status{};
    if (ai_provider_catalog_get(directory, name, definition) != 0) {
        aip_status_set(status, AIP_UNAVAILABLE, 0, zvec_last_error());
        return false;
    }
    if (definition->enabled == 0) {
        aip_status_set(status, AIP_UNAVAILABLE, 0, "AI provider is disabled");
        return false;
    }
    // This provider is not made for the caller: created stays false, and the release leaves it
    // alone.
    if (std::strcmp(definition->type, "deterministic") == 0) {
        *provider = aip_deterministic_provider();
        return true;
    }
    if (std::strcmp(definition->type, "openai") == 0) {
        AIP_HostConfig config{};
        if (!ai_provider_host_config(definition, &config, status))
            return false;
        // Set back to null on failure, so the caller has nothing to call or release whatever the
        // create call left there.
        if (aip_host_provider_create(&config, provider, status) != 0) {
            *provider = nullptr;
            return false;
        }
        *created = true;
        return true;
    }
    aip_status_set(status, AIP_UNAVAILABLE, 0, "AI provider type is unsupported");
    return false;
}

// Does nothing for a shared provider, a null one or one without a destroy function, so a caller
// need not know which kind it holds. A provider that was created must not be used after this.
void ai_release_provider(const AIP_ProviderAbi *provider, bool created)
{
    if (created && provider != nullptr && provider->destroy != nullptr)
        provider->destroy(provider->context);
}
