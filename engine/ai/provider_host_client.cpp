/*
 * Reaches an AI provider in a separate host process over a local pipe and presents it as an
 * AIP_ProviderAbi. Connecting finds a listening host or starts one, checks who is at the other end
 * and agrees on the protocol version. An operation then writes its items into a payload,
 * aip_host_call sends it and waits for the reply under the client's mutex, and the operation reads
 * its result from the reply's items. A failed exchange marks the client broken for good; an error
 * status from the host does not. Destroying the provider sends SHUTDOWN and closes the client.
 */
#include "ai/provider_host_client.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ai/provider_frames.h"
#include "core/platform/clock.h"
#include "core/platform/local_pipe.h"
#include "core/platform/process.h"
#include "core/platform/text.h"

// One connection and, when started is true, the child process behind it. section gives the pipe to
// one exchange at a time, so requests and replies of several threads do not mix. next_request_id
// starts at 1 because a frame with id 0 is refused. Once broken is set the client can only be
// closed.
struct AIP_HostClient {
    int fd = -1;
    std::mutex section;
    uint32_t request_timeout_ms = 0;
    uint64_t next_request_id = 1;
    int host_pid = 0;
    bool started = false;
    bool broken = false;
};

namespace {

constexpr uint32_t kHostMagic = 0x48504941;
// Larger than the biggest payload a frame header may announce, 16777188 bytes, so a reply whose
// header decodes fits an EMBED or GENERATE buffer.
constexpr uint32_t kResponseBufferSize = 16u * 1024u * 1024u;
constexpr uint32_t kMaxInputBytes = 4194304;

// Callers hold a pointer to abi, whose context leads back to this object and whose name is
// provider_name, so the object must stay at one address until aip_host_destroy.
struct AIP_HostProvider {
    uint32_t magic;
    AIP_ProviderAbi abi;
    AIP_HostClient *client;
    char provider_name[64];
    char provider_type[64];
    char model[128];
    char credential_alias[128];
    AIP_HostUsage usage;
    // Guards the usage record: each call writes it whole, so a reader sees
    // one call's usage, never a mix of two.
    std::mutex usage_lock;
};

// The 0 marks errors raised on this side as not retryable; only a status sent by the host can say
// otherwise.
int Refuse(AIP_Status *status, int32_t code, const char *message, int result)
{
    aip_status_set(status, code, 0, message);
    return result;
}

bool ValidPipeName(const char *name)
{
    // An array without a terminator gives 64 and is refused like a name that is too long. Slash
    // and backslash are not in the set below, so the name cannot carry a path.
    size_t n = strnlen(name, 64);
    if (n == 0 || n > 63)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    }
    return true;
}

// Connects before the deadline, trying again while nobody listens yet. A
// started host that has already ended ends the wait.
int OpenPipe(AIP_HostClient *client, const char *name, uint32_t timeout_ms)
{
    int64_t deadline = QRV_TickCount() + timeout_ms;
    for (;;) {
        bool absent = false;
        int fd = QRV_PipeConnect(name, &absent);
        if (fd >= 0)
            return fd;
        // The clock is read only after an attempt, so even a very short timeout gets one try.
        if (QRV_TickCount() >= deadline)
            return -1;
        if (client->started && client->host_pid > 0 && QRV_WaitChild(client->host_pid, 0) == 1) {
            // The child has ended and been waited for, so its pid is forgotten. Otherwise
            // aip_host_close could wait for or kill a number the system has since given to another
            // process.
            client->host_pid = 0;
            client->started = false;
            return -1;
        }
        QRV_Sleep(absent ? 5 : 10);
    }
}

// Expects a host_path that aip_host_connect has found absolute or empty. Success sets host_pid and
// started together, because the wait in OpenPipe, PeerTrusted and aip_host_close go by the pair.
int Spawn(AIP_HostClient *client, const AIP_HostConfig *config, AIP_Status *status)
{
    if (config->host_path[0] == '\0')
        return Refuse(status, AIP_UNAVAILABLE, "provider host executable is not configured", -8);
    char parent[32];
    std::snprintf(parent, sizeof parent, "%lld", static_cast<long long>(QRV_ProcessId()));
    char name[64];
    CopyText(name, sizeof name, config->pipe_name);
    // The arguments go over as separate strings, so a space in one of them needs no quoting. The
    // null ends the list.
    const char *const argv[] = {config->host_path, "--pipe", name, "--parent-pid", parent, nullptr};
    int pid = 0;
    if (QRV_RunProgram(config->host_path, argv, &pid) != QRV_RUN_STARTED || pid <= 0)
        return Refuse(status, AIP_UNAVAILABLE, "provider host process could not be started", -8);
    client->host_pid = pid;
    client->started = true;
    return 0;
}

// Only this user's process may be the host, and when this client started
// one, only that very child: anything else could read what is sent.
bool PeerTrusted(const AIP_HostClient *client)
{
    int64_t pid = 0;
    uint32_t uid = 0;
    // A peer whose identity cannot be read is refused.
    if (QRV_PipePeer(client->fd, &pid, &uid) != 0 || uid != QRV_UserId())
        return false;
    // A host that was listening already is no child of this client, so there is no pid to compare
    // and the user id decides.
    return !client->started || pid == client->host_pid;
}

// Adds the provider texts that are not empty. Once *rc is not 0 the rest is skipped, so a caller
// needs one check at the end. At full length the items take 71 + 135 + 135 = 341 bytes, headers
// included; the fixed payload arrays and the 512 spare bytes of the large buffers must hold that.
void PutProviderItems(AIP_TlvWriter *w, const AIP_HostProvider *p, AIP_Status *status, int *rc)
{
    if (*rc == 0 && p->provider_type[0] != '\0')
        *rc = aip_tlv_put_text(w, AIP_TLV_PROVIDER_TYPE, p->provider_type, status);
    if (*rc == 0 && p->model[0] != '\0')
        *rc = aip_tlv_put_text(w, AIP_TLV_MODEL, p->model, status);
    if (*rc == 0 && p->credential_alias[0] != '\0')
        *rc = aip_tlv_put_text(w, AIP_TLV_CREDENTIAL_ALIAS, p->credential_alias, status);
}

// Reads the status items of a response payload into status: 0 the status is
// OK, 1 the host sent an error status (passed through), -1 malformed, -2 the
// error flag and the code disagree.
int ParseStatus(const uint8_t *payload, uint32_t length, uint32_t flags, AIP_Status *status)
{
    AIP_TlvReader r = {payload, length, 0};
    int codes = 0;
    uint32_t code = 0, retryable = 0;
    bool bad = false;
    const uint8_t *message = nullptr;
    uint32_t message_length = 0;
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n;
    AIP_Status scratch;
    int rc;
    // Walks the whole payload and passes over items of other types. A payload accepted here has no
    // damaged item, so the later walks over it stop only at its end.
    while ((rc = aip_tlv_next(&r, &type, &kind, &value, &n, &scratch)) == 0) {
        if (type == AIP_TLV_STATUS_CODE && kind == AIP_KIND_U32) {
            ++codes;
            if (aip_tlv_get_u32(value, n, &code) != 0 || code > 9)
                bad = true;
        } else if (type == AIP_TLV_RETRYABLE && kind == AIP_KIND_U32) {
            if (aip_tlv_get_u32(value, n, &retryable) != 0 || retryable > 1)
                bad = true;
        } else if (type == AIP_TLV_STATUS_MESSAGE && kind == AIP_KIND_TEXT) {
            if (n > 511)
                bad = true;
            // Only the place is noted. The copy waits until the length is known to leave room for
            // a terminator in text[512].
            message = value;
            message_length = n;
        }
    }
    // Exactly one status code is required, so an empty payload is malformed, and so is one whose
    // code item has another kind.
    if (rc != -4 || r.position != r.length || codes != 1 || bad)
        return -1;
    bool error_flag = (flags & AIP_FLAG_ERROR) != 0;
    // The flag and the code must tell the same story: code 5 without the error flag is a mismatch,
    // and so is code 0 with it.
    if ((code != 0) != error_flag)
        return -2;
    if (code == 0)
        return 0;
    char text[512] = {};
    if (message != nullptr)
        std::memcpy(text, message, message_length);
    aip_status_set(status, static_cast<int32_t>(code), static_cast<int32_t>(retryable), text);
    return 1;
}

// Sends one request and reads its reply; client->section must be held. One deadline covers both
// directions, so a slow write leaves less time for the read. After a failure of the pipe or the
// frame the client is marked broken, because bytes left over from this exchange could be read as
// the start of the next reply.
int Exchange(AIP_HostClient *client, uint16_t type, const uint8_t *payload, uint32_t payload_length,
             uint8_t *response, uint32_t capacity, uint32_t *response_length, AIP_Status *status)
{
    int64_t deadline = QRV_TickCount() + client->request_timeout_ms;
    AIP_FrameHeader header = {AIP_FRAME_VERSION, type, payload_length, client->next_request_id++, AIP_FLAG_REQUEST};
    uint8_t head[AIP_FRAME_HEADER_SIZE];
    if (aip_frame_encode(&header, head, sizeof head, status) != 0) {
        client->broken = true;
        return -6;
    }
    int rc = QRV_PipeWrite(client->fd, head, sizeof head, deadline);
    if (rc == QRV_PIPE_OK && payload_length != 0)
        rc = QRV_PipeWrite(client->fd, payload, payload_length, deadline);
    uint8_t reply[AIP_FRAME_HEADER_SIZE];
    if (rc == QRV_PIPE_OK)
        rc = QRV_PipeRead(client->fd, reply, sizeof reply, deadline);
    if (rc != QRV_PIPE_OK) {
        client->broken = true;
        bool late = rc == QRV_PIPE_TIMED_OUT;
        return Refuse(status, late ? AIP_TIMED_OUT : AIP_PROTOCOL, "provider host I/O failed", late ? -1 : -3);
    }
    AIP_FrameHeader got;
    AIP_Status scratch;
    // The reply must belong to this request, with the same type and id, and be marked as finished.
    // Its length is compared with capacity before any payload byte is read into response.
    if (aip_frame_decode(reply, sizeof reply, &got, &scratch) != 0 || got.message_type != type ||
        got.request_id != header.request_id || (got.flags & AIP_FLAG_RESPONSE) == 0 ||
        (got.flags & AIP_FLAG_RESPONSE_DONE) == 0 || got.payload_length > capacity) {
        client->broken = true;
        return Refuse(status, AIP_PROTOCOL, "provider host response validation failed", -9);
    }
    // An announced length of 0 needs no read; ParseStatus then finds no status code and the reply
    // is refused.
    rc = got.payload_length != 0 ? QRV_PipeRead(client->fd, response, got.payload_length, deadline) : QRV_PIPE_OK;
    if (rc != QRV_PIPE_OK) {
        client->broken = true;
        return Refuse(status, rc == QRV_PIPE_TIMED_OUT ? AIP_TIMED_OUT : AIP_PROTOCOL,
                      "provider host response read failed", -3);
    }
    *response_length = got.payload_length;
    switch (ParseStatus(response, got.payload_length, got.flags, status)) {
    case 0:
        aip_status_set(status, AIP_OK, 0, nullptr);
        return 0;
    // The whole frame has been read, so the pipe stands at the start of the next one and the
    // client stays usable. status already holds the host's code and message.
    case 1:
        return -1;
    case -2:
        client->broken = true;
        return Refuse(status, AIP_PROTOCOL, "provider host error flag/status mismatch", -9);
    default:
        client->broken = true;
        return Refuse(status, AIP_PROTOCOL, "provider host status payload is malformed", -9);
    }
}

// Accepts a context only while it carries the magic that creation sets and aip_host_destroy
// clears; null tells the caller to refuse.
AIP_HostProvider *FromContext(void *context)
{
    AIP_HostProvider *p = static_cast<AIP_HostProvider *>(context);
    return p != nullptr && p->magic == kHostMagic ? p : nullptr;
}

// Runs before an EMBED or GENERATE is built, so a call that fails leaves zeros and not the figures
// of the call before.
void ClearUsage(AIP_HostProvider *p)
{
    std::lock_guard<std::mutex> hold(p->usage_lock);
    std::memset(&p->usage, 0, sizeof p->usage);
}

void SetUsage(AIP_HostProvider *p, const AIP_HostUsage &usage)
{
    std::lock_guard<std::mutex> hold(p->usage_lock);
    p->usage = usage;
}

// Copies a text item of fewer than size bytes; false when it does not fit.
bool TakeText(const uint8_t *value, uint32_t n, char *out, size_t size)
{
    // The terminator needs a byte, so a 64-byte array takes at most 63. On false out is untouched.
    if (n >= size)
        return false;
    std::memcpy(out, value, n);
    out[n] = '\0';
    return true;
}

// The request payload of an EMBED or GENERATE and a response buffer of the
// largest frame, both freed on every path out.
struct CallBuffers {
    // Members are initialised in the order declared here, so payload must stay ahead of writer,
    // which takes its pointer.
    uint8_t *payload;
    uint8_t *response;
    AIP_TlvWriter writer;
    explicit CallBuffers(size_t size)
        : payload(new (std::nothrow) uint8_t[size]), response(new (std::nothrow) uint8_t[kResponseBufferSize]),
          writer{payload, size, 0}
    {
    }
    // delete[] on null does nothing, so it does not matter if only one of the two allocations
    // succeeded.
    ~CallBuffers()
    {
        delete[] payload;
        delete[] response;
    }
    // A copy would free the same two buffers a second time.
    CallBuffers(const CallBuffers &) = delete;
    CallBuffers &operator=(const CallBuffers &) = delete;
};

// Starts an EMBED or GENERATE: the usage record cleared, the buffers had,
// the provider items written. 0, -2 or the writer's failure.
int BeginLarge(AIP_HostProvider *p, CallBuffers &b, AIP_Status *status)
{
    ClearUsage(p);
    // The allocations give null instead of throwing, so they are checked here, before the writer
    // touches payload.
    if (b.payload == nullptr || b.response == nullptr)
        return Refuse(status, AIP_OUT_OF_MEMORY, "provider host buffer allocation failed", -2);
    int rc = 0;
    PutProviderItems(&b.writer, p, status, &rc);
    return rc;
}

// Sends what the writer holds: 0, or -1 for any failed exchange.
int CallLarge(AIP_HostProvider *p, uint16_t type, CallBuffers &b, uint32_t *length, AIP_Status *status)
{
    // The different failure codes become -1 here, while the cause stays in status. The callers
    // bound their input first, so the used count fits 32 bits.
    return aip_host_call(p->client, type, b.payload, static_cast<uint32_t>(b.writer.used), b.response,
                         kResponseBufferSize, length, status) != 0
               ? -1
               : 0;
}

} // namespace

// The environment variable wins over the program beside this executable. Its value is not checked
// here; aip_host_connect refuses a relative path when it is asked to start a host.
int aip_host_default_path(char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return -1;
    out[0] = '\0';
    const char *configured = std::getenv("ZORQ_AI_PROVIDER_HOST");
    // A setting too long for the room is passed over, as an unset one is.
    if (configured != nullptr && configured[0] != '\0' && std::strlen(configured) < size) {
        CopyText(out, size, configured);
        return 0;
    }
    char dir[4096];
    if (QRV_ExecutableDirectory(dir, sizeof dir) != 0)
        return -1;
    int n = std::snprintf(out, size, "%s/%s", dir, AIP_HOST_PROGRAM);
    // snprintf returns the length it needed, so n >= size means the path was cut. An empty text is
    // left then, as a cut path could name another file.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// The peer is checked before the first byte is sent, and *out is set only after HELLO has
// succeeded. Once the client exists, each failure goes through aip_host_close, which also ends a
// host started here.
int aip_host_connect(const AIP_HostConfig *config, AIP_HostClient **out, AIP_Status *status)
{
    if (out != nullptr)
        *out = nullptr;
    if (config == nullptr || out == nullptr || !ValidPipeName(config->pipe_name) || config->connect_timeout_ms < 1 ||
        config->connect_timeout_ms > 300000 || config->request_timeout_ms < 1 || config->request_timeout_ms > 300000)
        return Refuse(status, AIP_UNAVAILABLE, "invalid provider host configuration", -6);
    AIP_HostClient *client = new (std::nothrow) AIP_HostClient;
    if (client == nullptr)
        return Refuse(status, AIP_OUT_OF_MEMORY, "provider host client allocation failed", -2);
    client->request_timeout_ms = config->request_timeout_ms;
    // The host path may come from outside: it must be absolute, and it is
    // run as it stands, never looked up or handed to a shell.
    if (config->start_host != 0 && config->host_path[0] != '\0' && config->host_path[0] != '/') {
        aip_host_close(client);
        return Refuse(status, AIP_UNAVAILABLE, "provider host process could not be started", -8);
    }
    // With start_host set, a first wait of 50 ms looks for a host already listening, and only if
    // none answers is one started and given the full connect timeout. Without it this is the only
    // wait and gets the full time.
    client->fd = OpenPipe(client, config->pipe_name, config->start_host != 0 ? 50 : config->connect_timeout_ms);
    if (client->fd < 0 && config->start_host != 0) {
        int rc = Spawn(client, config, status);
        if (rc != 0) {
            aip_host_close(client);
            return rc;
        }
        client->fd = OpenPipe(client, config->pipe_name, config->connect_timeout_ms);
    }
    if (client->fd < 0) {
        aip_host_close(client);
        return Refuse(status, AIP_UNAVAILABLE, "provider host pipe is unavailable", -8);
    }
    if (!PeerTrusted(client)) {
        aip_host_close(client);
        return Refuse(status, AIP_UNAVAILABLE, "provider host peer is not trusted", -8);
    }
    // One 32-bit item takes 12 bytes, 8 of them header, so the put below has room enough.
    uint8_t payload[16];
    AIP_TlvWriter w = {payload, sizeof payload, 0};
    aip_tlv_put_u32(&w, AIP_TLV_PROTOCOL_VERSION, AIP_FRAME_VERSION, status);
    uint8_t response[256];
    uint32_t length = 0;
    int rc = aip_host_call(client, AIP_MSG_HELLO, payload, static_cast<uint32_t>(w.used), response, sizeof response,
                           &length, status);
    if (rc != 0) {
        aip_host_close(client);
        return rc;
    }
    AIP_TlvReader r = {response, length, 0};
    int versions = 0;
    bool good = true;
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n;
    AIP_Status scratch;
    // Other items, the status among them, are passed over. The version must come exactly once: a
    // second item is refused even if it agrees with the first.
    while ((rc = aip_tlv_next(&r, &type, &kind, &value, &n, &scratch)) == 0) {
        if (type != AIP_TLV_PROTOCOL_VERSION)
            continue;
        uint32_t version = 0;
        ++versions;
        if (kind != AIP_KIND_U32 || aip_tlv_get_u32(value, n, &version) != 0 || version != AIP_FRAME_VERSION)
            good = false;
    }
    if (rc != -4 || versions != 1 || !good) {
        aip_host_close(client);
        return Refuse(status, AIP_PROTOCOL, "provider host HELLO mismatch", -9);
    }
    *out = client;
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_host_call(AIP_HostClient *client, uint16_t message_type, const uint8_t *payload, uint32_t payload_length,
                  uint8_t *response, uint32_t response_capacity, uint32_t *response_length, AIP_Status *status)
{
    if (response_length != nullptr)
        *response_length = 0;
    // Tested before the lock is taken, because the mutex lives inside the client.
    if (client == nullptr)
        return Refuse(status, AIP_UNAVAILABLE, "provider host client is not usable", -6);
    // Calls from several threads go out one after another. The request timeout starts in Exchange,
    // so time spent waiting here does not use it up. broken is tested under the lock because the
    // call just finished may have set it.
    std::lock_guard<std::mutex> hold(client->section);
    if (client->fd < 0 || client->broken || response == nullptr || response_length == nullptr ||
        (payload == nullptr && payload_length != 0) || payload_length > AIP_FRAME_MAX_PAYLOAD)
        return Refuse(status, AIP_UNAVAILABLE, "provider host client is not usable", -6);
    return Exchange(client, message_type, payload, payload_length, response, response_capacity, response_length,
                    status);
}

// No other call may be using or waiting for this client, since the delete destroys its mutex too.
void aip_host_close(AIP_HostClient *client)
{
    if (client == nullptr)
        return;
    if (client->fd >= 0) {
        // The pipe goes before the wait, so a host that ends with its connection has the chance to
        // do so by itself.
        QRV_PipeShutdown(client->fd);
        QRV_PipeClose(client->fd);
        client->fd = -1;
    }
    // A host that was listening already was not started here and is neither waited for nor killed.
    if (client->started && client->host_pid > 0) {
        // A result of 0 is taken to mean the child is still running. It has 2000 ms to end, then
        // it is killed, and the second wait collects it.
        if (QRV_WaitChild(client->host_pid, 2000) == 0) {
            QRV_KillChild(client->host_pid);
            QRV_WaitChild(client->host_pid, 2000);
        }
    }
    delete client;
}

bool aip_host_client_broken(const AIP_HostClient *client)
{
    return client == nullptr || client->broken;
}

int aip_host_client_pid(const AIP_HostClient *client)
{
    // Gives 0 for a connection to a host that this client did not start.
    return client != nullptr && client->started ? client->host_pid : 0;
}

int aip_host_provider_create(const AIP_HostConfig *config, const AIP_ProviderAbi **out, AIP_Status *status)
{
    if (out != nullptr)
        *out = nullptr;
    // Only the name is required; an empty type, model or alias is left out of requests. A field
    // without a terminator gives its full size, 64 or 128, and is refused as too long.
    if (config == nullptr || out == nullptr || strnlen(config->provider_name, 64) < 1 ||
        strnlen(config->provider_name, 64) > 63 || strnlen(config->provider_type, 64) > 63 ||
        strnlen(config->model, 128) > 127 || strnlen(config->credential_alias, 128) > 127)
        return Refuse(status, AIP_INVALID_ARGUMENT, "invalid host provider configuration", -6);
    AIP_HostProvider *p = new (std::nothrow) AIP_HostProvider;
    if (p == nullptr)
        return Refuse(status, AIP_OUT_OF_MEMORY, "host provider allocation failed", -2);
    p->magic = kHostMagic;
    p->client = nullptr;
    CopyText(p->provider_name, sizeof p->provider_name, config->provider_name);
    CopyText(p->provider_type, sizeof p->provider_type, config->provider_type);
    CopyText(p->model, sizeof p->model, config->model);
    CopyText(p->credential_alias, sizeof p->credential_alias, config->credential_alias);
    std::memset(&p->usage, 0, sizeof p->usage);
    // name and context point into p itself. The table is complete before the connection exists,
    // but callers get it only after connecting has succeeded. They must free the provider through
    // its destroy function.
    p->abi = {1, p->provider_name, p, aip_host_health, aip_host_embed, aip_host_generate, aip_host_cancel,
              aip_host_destroy};
    int rc = aip_host_connect(config, &p->client, status);
    if (rc != 0) {
        // aip_host_connect leaves p->client null when it fails and has closed what it opened, so
        // only p remains to be freed.
        delete p;
        return rc;
    }
    *out = &p->abi;
    return 0;
}

// Gives the figures of the latest EMBED or GENERATE that passed its argument checks: zeros when it
// failed before a usable reply, or when none has run yet.
int aip_host_provider_usage(const AIP_ProviderAbi *provider, AIP_HostUsage *usage)
{
    if (provider == nullptr || usage == nullptr)
        return -6;
    AIP_HostProvider *p = FromContext(provider->context);
    if (p == nullptr || provider->version != p->abi.version)
        return -6;
    std::lock_guard<std::mutex> hold(p->usage_lock);
    *usage = p->usage;
    return 0;
}

// The pointer is lent: the provider still owns the client, and aip_host_destroy ends it.
AIP_HostClient *aip_host_provider_client(const AIP_ProviderAbi *provider)
{
    AIP_HostProvider *p = provider != nullptr ? FromContext(provider->context) : nullptr;
    return p != nullptr ? p->client : nullptr;
}

int aip_host_health(void *context, AIP_HealthResult *result, AIP_Status *status)
{
    AIP_HostProvider *p = FromContext(context);
    if (p == nullptr || result == nullptr)
        return Refuse(status, AIP_INVALID_ARGUMENT, "health output is required", -6);
    uint8_t payload[1024];
    AIP_TlvWriter w = {payload, sizeof payload, 0};
    int rc = 0;
    PutProviderItems(&w, p, status, &rc);
    if (rc != 0)
        return rc;
    uint8_t response[1024];
    uint32_t length = 0;
    if (aip_host_call(p->client, AIP_MSG_HEALTH, payload, static_cast<uint32_t>(w.used), response, sizeof response,
                      &length, status) != 0)
        return -1;
    // Cleared only after a good exchange, so a failed one leaves the caller's result as it was.
    std::memset(result, 0, sizeof *result);
    AIP_TlvReader r = {response, length, 0};
    bool healthy = false;
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n;
    AIP_Status scratch;
    while (aip_tlv_next(&r, &type, &kind, &value, &n, &scratch) == 0) {
        // The local flag says only that the item came and could be read. The host's verdict is the
        // value in result->healthy, so a host that reports 0 there still gives a result of 0, and
        // callers must look at the field.
        if (kind == AIP_KIND_U32 && type == AIP_TLV_HEALTHY)
            healthy = aip_tlv_get_u32(value, n, &result->healthy) == 0;
        else if (kind == AIP_KIND_U32 && type == AIP_TLV_MAX_BATCH)
            aip_tlv_get_u32(value, n, &result->max_batch);
        else if (kind == AIP_KIND_U32 && type == AIP_TLV_MAX_DIMENSION)
            aip_tlv_get_u32(value, n, &result->max_dimension);
        else if (kind == AIP_KIND_TEXT && type == AIP_TLV_PROVIDER_NAME)
            TakeText(value, n, result->provider_name, sizeof result->provider_name);
    }
    // Both limits were zeroed above, so a missing item and a limit of 0 are refused alike.
    if (!healthy || result->max_batch == 0 || result->max_dimension == 0)
        return Refuse(status, AIP_PROTOCOL, "provider health response incomplete", -9);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

// output must have room for text_count * dimension floats. A call that fails during validation may
// have overwritten part of it, so its content counts only after 0.
int aip_host_embed(void *context, const AIP_EmbedRequest *request, AIP_Status *status)
{
    AIP_HostProvider *p = FromContext(context);
    if (p == nullptr || request == nullptr || request->texts == nullptr || request->output == nullptr ||
        request->text_count == 0 || request->dimension == 0)
        return Refuse(status, AIP_INVALID_ARGUMENT, "invalid embedding request", -6);
    size_t total = 0;
    for (uint32_t i = 0; i < request->text_count; ++i) {
        if (request->texts[i] == nullptr)
            return Refuse(status, AIP_INVALID_ARGUMENT, "embedding input is null", -6);
        total += std::strlen(request->texts[i]);
        if (total > kMaxInputBytes)
            return Refuse(status, AIP_INVALID_ARGUMENT, "embedding input limit exceeded", -6);
    }
    // Each text costs 8 bytes of item header besides its own. total is at most 4194304 here, so
    // the subtraction cannot wrap; at that size 12582400 / 8 = 1572800 texts would still pass.
    if ((16776704 - total) / 8 < request->text_count)
        return Refuse(status, AIP_INVALID_ARGUMENT, "embedding batch limit exceeded", -6);
    // The spare 512 bytes hold the provider items, at most 341, and two numbers of 12 bytes each,
    // 365 in all.
    CallBuffers b(total + 8 * static_cast<size_t>(request->text_count) + 512);
    int rc = BeginLarge(p, b, status);
    AIP_TlvWriter &w = b.writer;
    if (rc == 0)
        rc = aip_tlv_put_u32(&w, AIP_TLV_DIMENSION, request->dimension, status);
    if (rc == 0)
        rc = aip_tlv_put_u32(&w, AIP_TLV_COUNT, request->text_count, status);
    for (uint32_t i = 0; rc == 0 && i < request->text_count; ++i)
        rc = aip_tlv_put_text(&w, AIP_TLV_INPUT_TEXT, request->texts[i], status);
    uint32_t length = 0;
    if (rc == 0)
        rc = CallLarge(p, AIP_MSG_EMBED, b, &length, status);
    if (rc != 0)
        return rc;
    AIP_TlvReader r = {b.response, length, 0};
    AIP_HostUsage usage = {};
    uint32_t dimension = 0, count = 0, vectors = 0;
    bool good = true;
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n;
    AIP_Status scratch;
    while (aip_tlv_next(&r, &type, &kind, &value, &n, &scratch) == 0) {
        if (kind == AIP_KIND_U32 && type == AIP_TLV_DIMENSION)
            aip_tlv_get_u32(value, n, &dimension);
        else if (kind == AIP_KIND_U32 && type == AIP_TLV_COUNT)
            aip_tlv_get_u32(value, n, &count);
        else if (kind == AIP_KIND_U32 && type == AIP_TLV_INPUT_TOKENS)
            aip_tlv_get_u32(value, n, &usage.input_tokens);
        else if (kind == AIP_KIND_TEXT && type == AIP_TLV_PROVIDER_REQUEST_ID)
            TakeText(value, n, usage.provider_request_id, sizeof usage.provider_request_id);
        else if (kind == AIP_KIND_F32_ARRAY && type == AIP_TLV_EMBEDDING && vectors < request->text_count) {
            // The vector items carry no index, so the order of arrival gives the row: with
            // dimension 3 the second vector goes to output[3] to output[5]. The test of vectors
            // against text_count above keeps the row inside output.
            float *row = request->output + static_cast<size_t>(vectors) * request->dimension;
            uint32_t got = 0;
            // A vector that is too long is refused by the capacity, one that is too short by the
            // comparison with got.
            if (aip_tlv_get_f32_array(value, n, row, request->dimension, &got) != 0 || got != request->dimension)
                good = false;
            // The decoder lets NaN and infinity through, so they are caught here, and a single one
            // refuses the whole batch.
            for (uint32_t j = 0; good && j < got; ++j)
                if (!std::isfinite(row[j]))
                    good = false;
            ++vectors;
        }
    }
    // Stored before the checks below, so the token count is kept even when the vectors are
    // refused.
    SetUsage(p, usage);
    // dimension and count start at 0, so a reply that leaves out either item fails here too.
    if (!good || dimension != request->dimension || count != request->text_count || vectors != request->text_count)
        return Refuse(status, AIP_PROTOCOL, "provider embedding response validation failed", -9);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_host_generate(void *context, const AIP_GenerateRequest *request, AIP_GenerateResult *result,
                      AIP_Status *status)
{
    AIP_HostProvider *p = FromContext(context);
    if (p == nullptr || request == nullptr || request->user_text == nullptr || request->answer_limit == 0 ||
        result == nullptr || result->answer == nullptr || result->capacity == 0)
        return Refuse(status, AIP_INVALID_ARGUMENT, "invalid generation request", -6);
    size_t user = std::strlen(request->user_text);
    size_t system = request->system_text != nullptr ? std::strlen(request->system_text) : 0;
    // The limit is for both texts together: 3 MiB of user text leave 1 MiB for the system text.
    if (user > kMaxInputBytes || user + system > kMaxInputBytes)
        return Refuse(status, AIP_INVALID_ARGUMENT, "generation input limit exceeded", -6);
    // The spare 512 bytes cover 341 of provider items, 12 for the answer limit and two text
    // headers of 8, 369 in all.
    CallBuffers b(user + system + 512);
    int rc = BeginLarge(p, b, status);
    AIP_TlvWriter &w = b.writer;
    if (rc == 0)
        rc = aip_tlv_put_u32(&w, AIP_TLV_ANSWER_LIMIT, request->answer_limit, status);
    // A null system text sends no item, while an empty one sends an item of length 0.
    if (rc == 0 && request->system_text != nullptr)
        rc = aip_tlv_put_text(&w, AIP_TLV_SYSTEM_TEXT, request->system_text, status);
    if (rc == 0)
        rc = aip_tlv_put_text(&w, AIP_TLV_USER_TEXT, request->user_text, status);
    uint32_t length = 0;
    if (rc == 0)
        rc = CallLarge(p, AIP_MSG_GENERATE, b, &length, status);
    // Cleared before rc is looked at, so a failed exchange does not leave an earlier call's
    // figures in a reused result.
    result->answer_length = 0;
    result->input_tokens = 0;
    result->output_tokens = 0;
    if (rc != 0)
        return rc;
    AIP_TlvReader r = {b.response, length, 0};
    AIP_HostUsage usage = {};
    int answers = 0;
    bool good = true;
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n;
    AIP_Status scratch;
    while (aip_tlv_next(&r, &type, &kind, &value, &n, &scratch) == 0) {
        if (kind == AIP_KIND_TEXT && type == AIP_TLV_ANSWER_TEXT) {
            // The answer limit is compared with the length in bytes. The terminator needs room
            // too, so a capacity of 100 takes 99. Counting first keeps a second answer from
            // overwriting the first.
            if (++answers > 1 || n >= result->capacity || n > request->answer_limit) {
                good = false;
                continue;
            }
            std::memcpy(result->answer, value, n);
            result->answer[n] = '\0';
            result->answer_length = n;
        } else if (kind == AIP_KIND_U32 && type == AIP_TLV_INPUT_TOKENS) {
            aip_tlv_get_u32(value, n, &result->input_tokens);
        } else if (kind == AIP_KIND_U32 && type == AIP_TLV_OUTPUT_TOKENS) {
            aip_tlv_get_u32(value, n, &result->output_tokens);
        } else if (kind == AIP_KIND_TEXT && type == AIP_TLV_PROVIDER_REQUEST_ID) {
            // A request id that does not fit its array refuses the reply; the usage record then
            // has an empty id.
            if (!TakeText(value, n, usage.provider_request_id, sizeof usage.provider_request_id))
                good = false;
        }
    }
    usage.input_tokens = result->input_tokens;
    usage.output_tokens = result->output_tokens;
    SetUsage(p, usage);
    // A reply without an answer is refused here, just as one with two.
    if (!good || answers != 1)
        return Refuse(status, AIP_PROTOCOL, "provider generation response validation failed", -9);
    aip_status_set(status, AIP_OK, 0, nullptr);
    return 0;
}

int aip_host_cancel(void *context, uint64_t request_id, AIP_Status *status)
{
    AIP_HostProvider *p = FromContext(context);
    if (p == nullptr)
        return Refuse(status, AIP_INVALID_ARGUMENT, "provider host client is not usable", -6);
    // The provider items and the 16 bytes of the id item take at most 357 bytes.
    uint8_t payload[512];
    AIP_TlvWriter w = {payload, sizeof payload, 0};
    int rc = 0;
    PutProviderItems(&w, p, status, &rc);
    if (rc == 0)
        rc = aip_tlv_put_u64(&w, AIP_TLV_CANCEL_REQUEST_ID, request_id, status);
    if (rc != 0)
        return rc;
    uint8_t response[128];
    uint32_t length = 0;
    // Hands on the code of aip_host_call as it is, unlike EMBED and GENERATE, which turn a failed
    // exchange into -1.
    return aip_host_call(p->client, AIP_MSG_CANCEL, payload, static_cast<uint32_t>(w.used), response,
                         sizeof response, &length, status);
}

void aip_host_destroy(void *context)
{
    AIP_HostProvider *p = FromContext(context);
    if (p == nullptr)
        return;
    if (p->client != nullptr) {
        uint8_t response[128];
        uint32_t length = 0;
        AIP_Status ignored;
        // SHUTDOWN needs the open pipe, so it comes before the close. Its result is ignored
        // because the provider goes away in any case; a broken client is refused at once, without
        // using the pipe.
        aip_host_call(p->client, AIP_MSG_SHUTDOWN, nullptr, 0, response, sizeof response, &length, &ignored);
        aip_host_close(p->client);
        p->client = nullptr;
    }
    p->magic = 0;
    delete p;
}
