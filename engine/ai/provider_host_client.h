// The provider-host client and the host provider. The client speaks frames
// with the provider-host program over a named pipe (a Unix-domain socket in a
// private directory), starting the program on demand, checking that the peer
// is this user's (and the very child it started), saying HELLO and then
// running one exchange at a time under a deadline. The host provider wraps a
// client in an AIP_ProviderAbi, so the statements call it like any provider.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ai/provider_registry.h"

struct AIP_HostConfig {
    char pipe_name[64];
    char host_path[260];
    uint32_t connect_timeout_ms;
    uint32_t request_timeout_ms;
    int32_t start_host;
    char provider_name[64];
    char provider_type[64];
    char model[128];
    char credential_alias[128];
};

struct AIP_HostClient;

struct AIP_HostUsage {
    uint32_t input_tokens;
    uint32_t output_tokens;
    char provider_request_id[128];
};

// The program's name; found through ZORQ_AI_PROVIDER_HOST, else beside the
// running executable.
constexpr const char *AIP_HOST_PROGRAM = "zorq-ai-provider-host";
// The host program's path into out (empty when it cannot be told). 0 or -1.
int aip_host_default_path(char *out, size_t size);

int aip_host_connect(const AIP_HostConfig *config, AIP_HostClient **out, AIP_Status *status);
int aip_host_call(AIP_HostClient *client, uint16_t message_type, const uint8_t *payload, uint32_t payload_length,
                  uint8_t *response, uint32_t response_capacity, uint32_t *response_length, AIP_Status *status);
void aip_host_close(AIP_HostClient *client);
// True once a transport or protocol failure made the client refuse exchanges.
bool aip_host_client_broken(const AIP_HostClient *client);
// The process id of the host this client started (0 when it found one running).
int aip_host_client_pid(const AIP_HostClient *client);

int aip_host_provider_create(const AIP_HostConfig *config, const AIP_ProviderAbi **out, AIP_Status *status);
int aip_host_provider_usage(const AIP_ProviderAbi *provider, AIP_HostUsage *usage);
// The client inside a host provider (for diagnostics), or NULL.
AIP_HostClient *aip_host_provider_client(const AIP_ProviderAbi *provider);

int aip_host_health(void *context, AIP_HealthResult *result, AIP_Status *status);
int aip_host_embed(void *context, const AIP_EmbedRequest *request, AIP_Status *status);
int aip_host_generate(void *context, const AIP_GenerateRequest *request, AIP_GenerateResult *result,
                      AIP_Status *status);
int aip_host_cancel(void *context, uint64_t request_id, AIP_Status *status);
void aip_host_destroy(void *context);
