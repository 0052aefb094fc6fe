/*
 * Keeps a table of provider function tables and routes health, embed, generate and cancel calls to
 * the one currently selected. A provider has to be registered and then selected by name before a
 * call can reach it; without a selection the calls return -8. Providers are held by pointer and
 * not copied, so each one must stay valid until it is unregistered or the registry is cleared. A
 * built-in provider whose output is computed from a hash of the input text is also defined here,
 * and it goes through the same registration as any other.
 */
#include "ai/provider_registry.h"

#include <cstdio>
#include <cstring>

#include "ai/vector_page_file.h"
#include "core/platform/text.h"

namespace {

constexpr uint32_t kAbiVersion = 1;

// Entries 0 to g_count - 1 are filled, in registration order, with no gaps; FindSlot and the loops
// dereference them without a null check.
const AIP_ProviderAbi *g_slots[AIP_REGISTRY_SLOTS];
int g_count = 0;
const AIP_ProviderAbi *g_selected = nullptr;

// The deterministic provider's one piece of state: the last cancelled request.
uint64_t g_cancelled_id = 0;

// Status code and return value are independent: a duplicate name and a full table both report
// AIP_UNAVAILABLE, but return -5 and -1.
int Refuse(AIP_Status *status, int32_t code, const char *message, int result)
{
    aip_status_set(status, code, 0, message);
    return result;
}

int FindSlot(const char *name)
{
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_slots[i]->name, name) == 0)
            return i;
    return -1;
}

bool Selected(AIP_Status *status)
{
    if (g_selected != nullptr)
        return true;
    aip_status_set(status, AIP_UNAVAILABLE, 0, "provider not selected");
    return false;
}

int DeterministicHealth(void *, AIP_HealthResult *result, AIP_Status *status)
{
    std::memset(result, 0, sizeof *result);
    result->healthy = 1;
    result->max_batch = 256;
    result->max_dimension = 4096;
    CopyText(result->provider_name, sizeof result->provider_name, "deterministic");
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

bool Cancelled(void *context, uint64_t request_id)
{
    // Id 0 marks a request that can't be cancelled, which also keeps the initial state of 0 from
    // matching. Only the latest id is held, so cancelling 7 and then 9 lets 7 run again.
    return request_id != 0 && request_id == *static_cast<uint64_t *>(context);
}

int DeterministicEmbed(void *context, const AIP_EmbedRequest *request, AIP_Status *status)
{
    if (Cancelled(context, request->request_id))
        return Refuse(status, AIP_CANCELLED, "request cancelled", -1);
    for (uint32_t i = 0; i < request->text_count; ++i) {
        const char *text = request->texts[i];
        if (text == nullptr)
            return Refuse(status, AIP_INVALID_ARGUMENT, "embedding input is null", -6);
        // The seed depends on the text alone, so equal texts get equal rows wherever they stand in
        // the batch. Rows are packed: with dimension 4, text 2 starts at output[8].
        uint32_t s = aip_fnv1a_text(text);
        float *row = request->output + static_cast<size_t>(i) * request->dimension;
        for (uint32_t j = 0; j < request->dimension; ++j) {
            // Unsigned overflow wraps by definition, which keeps the sequence repeatable. The low
            // 16 bits map 0 to -1.0 and 65535 to 1.0. The dimension doesn't enter the sum, so a
            // shorter row is a prefix of a longer one.
            s = s * 1664525u + 1013904223u + j;
            row[j] = static_cast<float>(s & 0xFFFFu) / 32767.5f - 1.0f;
        }
    }
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int DeterministicGenerate(void *context, const AIP_GenerateRequest *request, AIP_GenerateResult *result,
                          AIP_Status *status)
{
    if (Cancelled(context, request->request_id))
        return Refuse(status, AIP_CANCELLED, "request cancelled", -1);
    char answer[64];
    std::snprintf(answer, sizeof answer, "deterministic-response-%08lx",
                  static_cast<unsigned long>(aip_fnv1a_text(request->user_text)));
    uint32_t limit = request->answer_limit;
    // Leaves room for the terminator. The full answer is 31 characters; a capacity of 16 cuts it
    // to 15. Capacity 0 would wrap around here, but aip_registry_generate refuses it first.
    if (limit >= result->capacity)
        limit = result->capacity - 1;
    size_t length = std::strlen(answer);
    if (length > limit)
        length = limit;
    std::memcpy(result->answer, answer, length);
    result->answer[length] = '\0';
    result->answer_length = static_cast<uint32_t>(length);
    // Estimates one token per four bytes, rounded up: 5 bytes count as 2 tokens, 0 bytes as 0.
    result->input_tokens = static_cast<uint32_t>((std::strlen(request->user_text) + 3) / 4);
    result->output_tokens = static_cast<uint32_t>((length + 3) / 4);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

// Records the id for the check at the start of embed and generate; a call already past that check
// runs to its end.
int DeterministicCancel(void *context, uint64_t request_id, AIP_Status *status)
{
    *static_cast<uint64_t *>(context) = request_id;
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

void DeterministicDestroy(void *context)
{
    *static_cast<uint64_t *>(context) = 0;
}

// Initialised by position, so the order must follow the fields of AIP_ProviderAbi. The context is
// the address of g_cancelled_id, which is why the callbacks cast it to uint64_t.
const AIP_ProviderAbi kDeterministic = {
    kAbiVersion,         "deterministic",       &g_cancelled_id,     DeterministicHealth,
    DeterministicEmbed,  DeterministicGenerate, DeterministicCancel, DeterministicDestroy,
};

} // namespace

void aip_status_set(AIP_Status *status, int32_t code, int32_t retryable, const char *message)
{
    if (status == nullptr)
        return;
    std::memset(status, 0, sizeof *status);
    status->code = code;
    status->retryable = retryable;
    CopyText(status->message, sizeof status->message, message);
}

uint32_t aip_fnv1a_text(const char *text)
{
    return zvec_fnv1a(text, text != nullptr ? std::strlen(text) : 0);
}

// A null destroy is accepted, since the teardown paths test for it. The duplicate check precedes
// the capacity check, so a known name gets -5 even when the table is full.
int aip_registry_register(const AIP_ProviderAbi *provider, AIP_Status *status)
{
    if (provider == nullptr || provider->version != kAbiVersion || provider->name == nullptr ||
        provider->name[0] == '\0' || std::strlen(provider->name) > 63 || provider->health == nullptr ||
        provider->embed == nullptr || provider->generate == nullptr || provider->cancel == nullptr)
        return Refuse(status, AIP_INVALID_ARGUMENT, "invalid provider ABI", -6);
    if (FindSlot(provider->name) >= 0)
        return Refuse(status, AIP_UNAVAILABLE, "provider already registered", -5);
    if (g_count == AIP_REGISTRY_SLOTS)
        return Refuse(status, AIP_UNAVAILABLE, "provider registry is full", -1);
    g_slots[g_count++] = provider;
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_registry_unregister(const char *name, AIP_Status *status)
{
    int slot = name == nullptr ? -1 : FindSlot(name);
    if (slot < 0)
        return Refuse(status, AIP_UNAVAILABLE, "provider not registered", -4);
    const AIP_ProviderAbi *p = g_slots[slot];
    // Drop the selection before destroy runs, so that it can't be left pointing at a destroyed
    // provider.
    if (g_selected == p)
        g_selected = nullptr;
    if (p->destroy != nullptr)
        p->destroy(p->context);
    // Close the gap while keeping the order: removing A from A, B, C leaves B, C and a null slot.
    for (int i = slot; i + 1 < g_count; ++i)
        g_slots[i] = g_slots[i + 1];
    g_slots[--g_count] = nullptr;
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_registry_select(const char *name, AIP_Status *status)
{
    int slot = name == nullptr ? -1 : FindSlot(name);
    if (slot < 0) {
        // A failed select also drops the earlier choice, so later calls return -8 instead of
        // reaching the previous provider.
        g_selected = nullptr;
        return Refuse(status, AIP_UNAVAILABLE, "provider not registered", -4);
    }
    g_selected = g_slots[slot];
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

const char *aip_registry_selected_name()
{
    return g_selected != nullptr ? g_selected->name : "";
}

void aip_registry_clear()
{
    for (int i = 0; i < g_count; ++i) {
        if (g_slots[i]->destroy != nullptr)
            g_slots[i]->destroy(g_slots[i]->context);
        g_slots[i] = nullptr;
    }
    g_count = 0;
    g_selected = nullptr;
}

int aip_registry_health(AIP_HealthResult *result, AIP_Status *status)
{
    if (result == nullptr)
        return Refuse(status, AIP_INVALID_ARGUMENT, "health output is required", -6);
    if (!Selected(status))
        return -8;
    return g_selected->health(g_selected->context, result, status);
}

int aip_registry_embed(const AIP_EmbedRequest *request, AIP_Status *status)
{
    // Arguments are checked before the selection, so a bad batch gives -6 even with no provider
    // selected. Single entries of texts aren't examined here; the provider has to handle a null
    // one.
    if (request == nullptr || request->texts == nullptr || request->output == nullptr || request->text_count < 1 ||
        request->text_count > 256 || request->dimension < 1 || request->dimension > 4096)
        return Refuse(status, AIP_INVALID_ARGUMENT, "invalid embedding batch", -6);
    if (!Selected(status))
        return -8;
    return g_selected->embed(g_selected->context, request, status);
}

int aip_registry_generate(const AIP_GenerateRequest *request, AIP_GenerateResult *result, AIP_Status *status)
{
    if (request == nullptr || request->user_text == nullptr || result == nullptr || result->answer == nullptr ||
        result->capacity == 0 || request->answer_limit < 1 || request->answer_limit > 4194304)
        return Refuse(status, AIP_INVALID_ARGUMENT, "invalid generation request", -6);
    if (!Selected(status))
        return -8;
    return g_selected->generate(g_selected->context, request, result, status);
}

int aip_registry_cancel(uint64_t request_id, AIP_Status *status)
{
    if (request_id == 0)
        return Refuse(status, AIP_INVALID_ARGUMENT, "correlation id is required", -6);
    if (!Selected(status))
        return -8;
    return g_selected->cancel(g_selected->context, request_id, status);
}

const AIP_ProviderAbi *aip_deterministic_provider()
{
    return &kDeterministic;
}
