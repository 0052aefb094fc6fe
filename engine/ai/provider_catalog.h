// The AI providers a database knows by name: one append-only file of
// self-checking 512-byte records ("AI_PROVIDERS.V1") in the database's table
// directory, whose replay from the start gives the current set (at most 32).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int AI_PROVIDER_CATALOG_MAX = 32;
constexpr size_t AI_PROVIDER_RECORD_SIZE = 512;

struct AI_ProviderDef {
    char name[64];
    char type[32];
    char endpoint_profile[64];
    char model[128];
    char credential_alias[128];
    uint32_t timeout_ms;
    uint32_t enabled;
};

// Results are 0 or a negative code of the vector store (vector_page_file.h);
// messages go to its last-error text, which success clears.
int32_t ai_provider_catalog_create(const char *directory, const AI_ProviderDef *def);
int32_t ai_provider_catalog_drop(const char *directory, const char *name);
int32_t ai_provider_catalog_list(const char *directory, AI_ProviderDef *out, uint32_t capacity, uint32_t *count);
int32_t ai_provider_catalog_get(const char *directory, const char *name, AI_ProviderDef *out);

bool ai_provider_name_valid(const char *name);
bool ai_provider_def_valid(const AI_ProviderDef *def);
// Record layout, for the file's readers and writers.
void ai_provider_record_encode(uint32_t operation, uint64_t sequence, const AI_ProviderDef &def, uint8_t *out);
bool ai_provider_record_decode(const uint8_t *in, uint32_t *operation, uint64_t *sequence, AI_ProviderDef &def);
