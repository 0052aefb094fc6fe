// The AI provider statements (CREATE / DROP / SHOW AI PROVIDER) over the
// database's provider catalog, and the resolution of a provider name to a
// callable provider for the statements that embed text.
#pragma once
#include <cstdint>

#include "ai/provider_catalog.h"
#include "ai/provider_host_client.h"
#include "ai/provider_registry.h"

struct VELQUOR_OBJECT;

int ai_create_provider(VELQUOR_OBJECT *obj, const char *text);
int ai_drop_provider(VELQUOR_OBJECT *obj, const char *text);
int ai_show_provider(VELQUOR_OBJECT *obj, const char *text);

// On success the provider is callable; *created says whether this call made
// it (and ai_release_provider must destroy it). On failure the status holds
// the reason.
bool ai_resolve_provider(VELQUOR_OBJECT *obj, const char *name, const AIP_ProviderAbi **provider, bool *created,
                         AI_ProviderDef *definition, AIP_Status *status);
// The host configuration of an "openai" definition: a pipe name of its own
// (process, thread and a process-wide counter), the host program's path,
// connect timeout = min(timeout, 5000 ms), request timeout = the timeout.
// False, with the status set, when the host program cannot be named.
bool ai_provider_host_config(const AI_ProviderDef *definition, AIP_HostConfig *config, AIP_Status *status);
void ai_release_provider(const AIP_ProviderAbi *provider, bool created);
// True when an AI table of the directory names the provider, or when one
// cannot be opened to find out.
bool ai_provider_in_use(const char *table_directory, const char *name);
