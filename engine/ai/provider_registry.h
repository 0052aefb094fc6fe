// The provider interface every embedding and answer comes through, the
// process's registry of up to 8 providers with one selected, and the built-in
// deterministic provider, which computes everything from the input text.
#pragma once
#include <cstddef>
#include <cstdint>

// Status codes of the provider layer.
constexpr int32_t AIP_OK = 0;
// The numbers have a gap: 3 to 5 have no constant here, so code that maps a status needs a default
// branch.
constexpr int32_t AIP_INVALID_ARGUMENT = 1;
constexpr int32_t AIP_UNAVAILABLE = 2;
constexpr int32_t AIP_OUT_OF_MEMORY = 6;
constexpr int32_t AIP_TIMED_OUT = 7;
constexpr int32_t AIP_CANCELLED = 8;
constexpr int32_t AIP_PROTOCOL = 9;
constexpr int AIP_REGISTRY_SLOTS = 8;

// Has a fixed size and holds no pointers, so it can live on the stack and be copied whole. A
// message fits up to 511 characters and its terminator.
struct AIP_Status {
    int32_t code;
    int32_t retryable;
    char message[512];
};

struct AIP_HealthResult {
    uint32_t healthy;
    uint32_t max_batch;
    uint32_t max_dimension;
    char provider_name[64];
};

// The id is all that a later cancel has to go by, since cancel takes no pointer to the request.
struct AIP_EmbedRequest {
    uint64_t request_id;
    const char *const *texts;
    uint32_t text_count;
    uint32_t dimension;
    float *output;
};

struct AIP_GenerateRequest {
    uint64_t request_id;
    const char *system_text;
    const char *user_text;
    uint32_t answer_limit;
};

// A bare pointer says nothing of its room, so capacity travels beside answer.
struct AIP_GenerateResult {
    char *answer;
    uint32_t capacity;
    uint32_t answer_length;
    uint32_t input_tokens;
    uint32_t output_tokens;
};

// A table of plain function pointers. Each function takes context as its first argument, so two
// providers can share the same functions and differ only in their state.
struct AIP_ProviderAbi {
    uint32_t version;
    const char *name;
    void *context;
    int (*health)(void *context, AIP_HealthResult *result, AIP_Status *status);
    int (*embed)(void *context, const AIP_EmbedRequest *request, AIP_Status *status);
    int (*generate)(void *context, const AIP_GenerateRequest *request, AIP_GenerateResult *result,
                    AIP_Status *status);
    int (*cancel)(void *context, uint64_t request_id, AIP_Status *status);
    void (*destroy)(void *context);
};

void aip_status_set(AIP_Status *status, int32_t code, int32_t retryable, const char *message);
// FNV-1a of a text up to its terminator.
uint32_t aip_fnv1a_text(const char *text);

int aip_registry_register(const AIP_ProviderAbi *provider, AIP_Status *status);
int aip_registry_unregister(const char *name, AIP_Status *status);
int aip_registry_select(const char *name, AIP_Status *status);
const char *aip_registry_selected_name();
void aip_registry_clear();
int aip_registry_health(AIP_HealthResult *result, AIP_Status *status);
int aip_registry_embed(const AIP_EmbedRequest *request, AIP_Status *status);
int aip_registry_generate(const AIP_GenerateRequest *request, AIP_GenerateResult *result, AIP_Status *status);
int aip_registry_cancel(uint64_t request_id, AIP_Status *status);

// Returns the type that aip_registry_register takes, so the built-in provider can be registered
// like the others.
const AIP_ProviderAbi *aip_deterministic_provider();
