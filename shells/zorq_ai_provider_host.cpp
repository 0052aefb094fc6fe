// The provider-host program: started by the engine with
//   zorq-ai-provider-host --pipe NAME --parent-pid PID
// it creates the named pipe, serves one client's frames and ends on SHUTDOWN,
// when its client goes away, or when the engine process ends. It answers with
// the deterministic algorithm, so every path of the host client runs here
// without a network. ZORQ_AI_HOST_FAULT names one misbehaviour for tests:
//   hello-version, hello-twice           the HELLO answer is wrong
//   wrong-id, wrong-type, missing-flags  the header of later answers is wrong
//   nan, short-vector, missing-vector    an EMBED answer is wrong
//   stall                                later requests get no answer
//   close-mid-header                     the host ends half-way through a header
//   oversize                             the answer is larger than announced room
//   error                                an error status passed through (code 2, retryable)
//   flag-mismatch, bad-status            the status items are wrong
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai/provider_frames.h"
#include "ai/provider_registry.h"
#include "core/platform/clock.h"
#include "core/platform/local_pipe.h"

namespace {

// Longest single wait before the parent is checked again, so an idle host notices the engine's end
// soon after it happens.
constexpr int32_t kPollMs = 100;
// Time allowed for one whole frame, header and payload together. Waiting for a request to begin is
// not counted.
constexpr int64_t kFrameMs = 30000;

struct Host {
    std::string pipe;
    int64_t parent = 0;
    // Set once in main, when the given PID is this process's direct parent. It allows the stricter
    // test in ParentAlive.
    bool parent_is_ours = false;
    std::string fault;
};

// A process whose parent ends is given another parent, so a changed parent id proves the engine is
// gone even if its PID has been reused. When the engine is not the direct parent, only the lookup
// by PID is left.
bool ParentAlive(const Host &host)
{
    if (host.parent_is_ours && QRV_ParentProcessId() != host.parent)
        return false;
    return QRV_ProcessAlive(host.parent);
}

// An answer's payload under construction. The writer w points into bytes, so the buffer gets its
// full size at construction and must not be resized, nor the object copied, afterwards.
struct Reply {
    std::vector<uint8_t> bytes;
    AIP_TlvWriter w;
    explicit Reply(size_t capacity) : bytes(capacity) { w = {bytes.data(), bytes.size(), 0}; }
    void U32(uint16_t type, uint32_t v) { aip_tlv_put_u32(&w, type, v, nullptr); }
    void Text(uint16_t type, const char *t) { aip_tlv_put_text(&w, type, t, nullptr); }
    void Floats(uint16_t type, const float *v, uint32_t n) { aip_tlv_put_f32_array(&w, type, v, n, nullptr); }
};

// Sends a header and its payload, echoing the request's type and id so the client can match them.
// The result travels back through Answer to Serve, where false ends the connection.
bool Send(int fd, const AIP_FrameHeader &request, uint32_t flags, const Reply &reply, const Host &host)
{
    AIP_FrameHeader h = {AIP_FRAME_VERSION, request.message_type, static_cast<uint32_t>(reply.w.used),
                         request.request_id, flags};
    // Header faults spare HELLO, so that the handshake succeeds and the client meets the fault on
    // a real request.
    bool later = request.message_type != AIP_MSG_HELLO;
    if (later && host.fault == "wrong-id")
        h.request_id += 1;
    // Picks a type that is known but differs from the request's: HEALTH is answered as EMBED, and
    // anything else as HEALTH.
    if (later && host.fault == "wrong-type")
        h.message_type = h.message_type == AIP_MSG_HEALTH ? AIP_MSG_EMBED : AIP_MSG_HEALTH;
    if (later && host.fault == "missing-flags")
        h.flags = AIP_FLAG_RESPONSE;
    if (later && host.fault == "oversize")
        h.payload_length = 64 * 1024;
    uint8_t head[AIP_FRAME_HEADER_SIZE];
    if (aip_frame_encode(&h, head, sizeof head, nullptr) != 0)
        return false;
    int64_t deadline = QRV_TickCount() + kFrameMs;
    if (later && host.fault == "close-mid-header") {
        // Only the first 10 header bytes go out; returning false then makes Serve return and main
        // close the pipe, so the client sees the end in mid-header.
        QRV_PipeWrite(fd, head, 10, deadline);
        return false;
    }
    if (QRV_PipeWrite(fd, head, sizeof head, deadline) != QRV_PIPE_OK)
        return false;
    // The header has already announced 65536 bytes, so that many zeros follow in place of the real
    // payload and the frame stays consistent with its length.
    if (later && host.fault == "oversize") {
        std::vector<uint8_t> filler(h.payload_length, 0);
        return QRV_PipeWrite(fd, filler.data(), filler.size(), deadline) == QRV_PIPE_OK;
    }
    return reply.w.used == 0 || QRV_PipeWrite(fd, reply.bytes.data(), reply.w.used, deadline) == QRV_PIPE_OK;
}

// Status items first: code, retryable, message.
void Status(Reply &reply, uint32_t code, uint32_t retryable, const char *message, const Host &host, bool later)
{
    // The fault writes the code item twice, here and again below.
    if (later && host.fault == "bad-status")
        reply.U32(AIP_TLV_STATUS_CODE, code);
    reply.U32(AIP_TLV_STATUS_CODE, code);
    reply.U32(AIP_TLV_RETRYABLE, retryable);
    if (message != nullptr)
        reply.Text(AIP_TLV_STATUS_MESSAGE, message);
}

// What the items of one payload add up to. The zero defaults matter: a missing dimension, count or
// answer limit stays 0, which Answer refuses where it needs the value.
struct Request {
    std::vector<std::string> texts;
    uint32_t dimension = 0, count = 0, answer_limit = 0;
    std::string system, user;
    // Tells an absent system text from an empty one; the generator gets a null pointer for the
    // first.
    bool has_system = false;
    uint64_t cancel_id = 0;
};

// Collects the items it knows and skips those of another type or kind. Input texts add up in
// order, while a repeated item of another type replaces the earlier value.
bool ParseRequest(const uint8_t *payload, uint32_t length, Request &req)
{
    AIP_TlvReader r = {payload, length, 0};
    uint16_t type, kind;
    const uint8_t *value;
    uint32_t n;
    int rc;
    while ((rc = aip_tlv_next(&r, &type, &kind, &value, &n, nullptr)) == 0) {
        // The value is taken as characters only for text items; for other kinds the length 0 gives
        // an empty string.
        std::string text(reinterpret_cast<const char *>(value), kind == AIP_KIND_TEXT ? n : 0);
        if (kind == AIP_KIND_U32 && type == AIP_TLV_DIMENSION)
            aip_tlv_get_u32(value, n, &req.dimension);
        else if (kind == AIP_KIND_U32 && type == AIP_TLV_COUNT)
            aip_tlv_get_u32(value, n, &req.count);
        else if (kind == AIP_KIND_U32 && type == AIP_TLV_ANSWER_LIMIT)
            aip_tlv_get_u32(value, n, &req.answer_limit);
        else if (kind == AIP_KIND_TEXT && type == AIP_TLV_INPUT_TEXT)
            req.texts.push_back(text);
        else if (kind == AIP_KIND_TEXT && type == AIP_TLV_SYSTEM_TEXT) {
            req.system = text;
            req.has_system = true;
        } else if (kind == AIP_KIND_TEXT && type == AIP_TLV_USER_TEXT)
            req.user = text;
        else if (kind == AIP_KIND_U64 && type == AIP_TLV_CANCEL_REQUEST_ID)
            aip_tlv_get_u64(value, n, &req.cancel_id);
    }
    // -4 is the one stop code accepted as the end of the items; any other marks the payload as
    // malformed.
    return rc == -4;
}

// Refuses one request with a status that is not retryable. It returns what Send returns, so a
// refusal by itself leaves the connection open for the next request.
bool Error(int fd, const AIP_FrameHeader &h, uint32_t code, const char *message, const Host &host)
{
    Reply reply(1024);
    Status(reply, code, 0, message, host, true);
    return Send(fd, h, AIP_FLAG_RESPONSE | AIP_FLAG_RESPONSE_DONE | AIP_FLAG_ERROR, reply, host);
}

// Answers one request; false ends the connection.
bool Answer(int fd, const AIP_FrameHeader &h, const uint8_t *payload, const Host &host, bool *shutdown)
{
    const uint32_t ok = AIP_FLAG_RESPONSE | AIP_FLAG_RESPONSE_DONE;
    const AIP_ProviderAbi *det = aip_deterministic_provider();
    bool later = h.message_type != AIP_MSG_HELLO;
    // Tested before the payload is parsed or the type looked at, so any request except HELLO gets
    // this answer and the connection stays open.
    if (later && host.fault == "error") {
        Reply reply(1024);
        Status(reply, AIP_UNAVAILABLE, 1, "upstream unavailable", host, true);
        return Send(fd, h, ok | AIP_FLAG_ERROR, reply, host);
    }
    Request req;
    if (!ParseRequest(payload, h.payload_length, req))
        return Error(fd, h, AIP_PROTOCOL, "malformed request payload", host);
    // The fault sets the error flag while the status items still report code 0, so the two
    // contradict each other.
    uint32_t flags = later && host.fault == "flag-mismatch" ? ok | AIP_FLAG_ERROR : ok;
    switch (h.message_type) {
    case AIP_MSG_HELLO: {
        Reply reply(256);
        Status(reply, 0, 0, nullptr, host, false);
        reply.U32(AIP_TLV_PROTOCOL_VERSION, host.fault == "hello-version" ? 2 : 1);
        if (host.fault == "hello-twice")
            reply.U32(AIP_TLV_PROTOCOL_VERSION, 1);
        return Send(fd, h, ok, reply, host);
    }
    case AIP_MSG_HEALTH: {
        AIP_HealthResult health;
        AIP_Status st;
        det->health(det->context, &health, &st);
        Reply reply(1024);
        Status(reply, 0, 0, nullptr, host, true);
        reply.U32(AIP_TLV_HEALTHY, health.healthy);
        reply.U32(AIP_TLV_MAX_BATCH, health.max_batch);
        reply.U32(AIP_TLV_MAX_DIMENSION, health.max_dimension);
        reply.Text(AIP_TLV_PROVIDER_NAME, health.provider_name);
        return Send(fd, h, flags, reply, host);
    }
    case AIP_MSG_EMBED: {
        // Checked before the output is sized from these numbers. The count must equal the texts
        // really received: a count of 3 with two texts is refused.
        if (req.dimension < 1 || req.dimension > 4096 || req.count != req.texts.size() || req.count == 0)
            return Error(fd, h, AIP_INVALID_ARGUMENT, "invalid embedding request", host);
        // These pointers lead into req.texts, which must stay unchanged until embed has returned.
        std::vector<const char *> texts;
        uint32_t tokens = 0;
        for (const std::string &t : req.texts) {
            texts.push_back(t.c_str());
            // Estimates a token per 4 bytes, rounded up: 3 bytes give 1, 5 bytes give 2, and an
            // empty text gives 0.
            tokens += static_cast<uint32_t>((t.size() + 3) / 4);
        }
        // One flat block, row after row: the vector of text i starts at i * dimension.
        std::vector<float> out(static_cast<size_t>(req.count) * req.dimension);
        AIP_EmbedRequest er = {h.request_id, texts.data(), req.count, req.dimension, out.data()};
        AIP_Status st;
        if (det->embed(det->context, &er, &st) != 0)
            return Error(fd, h, static_cast<uint32_t>(st.code), st.message, host);
        // Room for 4 bytes per float, 8 more per vector item and 1024 for the rest. Two texts of
        // dimension 4 give 1024 + 32 + 16 = 1072.
        Reply reply(1024 + out.size() * 4 + 8 * static_cast<size_t>(req.count));
        Status(reply, 0, 0, nullptr, host, true);
        reply.U32(AIP_TLV_DIMENSION, req.dimension);
        reply.U32(AIP_TLV_COUNT, req.count);
        if (host.fault == "nan")
            out[0] = std::nanf("");
        // The count item above already holds the full number, so leaving out the last vector makes
        // the answer disagree with itself.
        uint32_t rows = host.fault == "missing-vector" ? req.count - 1 : req.count;
        for (uint32_t i = 0; i < rows; ++i) {
            uint32_t n = req.dimension;
            if (i == 0 && host.fault == "short-vector")
                n = n - 1;
            // n is 0 only when the short-vector fault meets dimension 1; an empty item is then
            // written directly.
            if (n > 0)
                reply.Floats(AIP_TLV_EMBEDDING, out.data() + static_cast<size_t>(i) * req.dimension, n);
            else
                aip_tlv_put(&reply.w, AIP_TLV_EMBEDDING, AIP_KIND_F32_ARRAY, nullptr, 0, nullptr);
        }
        reply.U32(AIP_TLV_INPUT_TOKENS, tokens);
        char id[64];
        // Derived from the request id, so request 7 is reported as "host-7". The longest 64-bit
        // number still fits the buffer.
        std::snprintf(id, sizeof id, "host-%llu", static_cast<unsigned long long>(h.request_id));
        reply.Text(AIP_TLV_PROVIDER_REQUEST_ID, id);
        return Send(fd, h, flags, reply, host);
    }
    case AIP_MSG_GENERATE: {
        // Also catches a request without the limit item, since the field then keeps its default 0.
        if (req.answer_limit == 0)
            return Error(fd, h, AIP_INVALID_ARGUMENT, "invalid generation request", host);
        char answer[128];
        AIP_GenerateRequest gr = {h.request_id, req.has_system ? req.system.c_str() : nullptr, req.user.c_str(),
                                  req.answer_limit};
        // The generator writes its text into the local buffer, whose size goes along with it, and
        // fills in the token counts sent below.
        AIP_GenerateResult result = {answer, sizeof answer, 0, 0, 0};
        AIP_Status st;
        if (det->generate(det->context, &gr, &result, &st) != 0)
            return Error(fd, h, static_cast<uint32_t>(st.code), st.message, host);
        Reply reply(1024);
        Status(reply, 0, 0, nullptr, host, true);
        reply.Text(AIP_TLV_ANSWER_TEXT, answer);
        reply.U32(AIP_TLV_INPUT_TOKENS, result.input_tokens);
        reply.U32(AIP_TLV_OUTPUT_TOKENS, result.output_tokens);
        return Send(fd, h, flags, reply, host);
    }
    case AIP_MSG_CANCEL: {
        AIP_Status st;
        // Requests are handled one at a time, so a CANCEL is read only after earlier requests have
        // been dealt with. The answer reports code 0 whatever the provider returns.
        det->cancel(det->context, req.cancel_id, &st);
        Reply reply(256);
        Status(reply, 0, 0, nullptr, host, true);
        return Send(fd, h, flags, reply, host);
    }
    // Taken by every type without a case above. The acknowledgement is sent first, and the
    // connection then ends whether or not it got through.
    default: {
        *shutdown = true;
        Reply reply(256);
        Status(reply, 0, 0, nullptr, host, true);
        Send(fd, h, flags, reply, host);
        return false;
    }
    }
}

// Waits for bytes from the client while the parent lives: 1 bytes (or the
// client's close) are waiting, 0 the parent ended.
int WaitForClient(int fd, const Host &host)
{
    for (;;) {
        // Polling comes before the parent check, so bytes already waiting are still served. Any
        // nonzero result counts as ready; the read that follows finds out whether it was data, a
        // close or a failure.
        int rc = QRV_PipeWaitReadable(fd, kPollMs);
        if (rc != 0)
            return 1;
        if (!ParentAlive(host))
            return 0;
    }
}

// Reads and answers one frame at a time. A broken frame gets no answer: every failure just
// returns, and main closes the pipe.
void Serve(int fd, const Host &host, bool *shutdown)
{
    for (;;) {
        if (WaitForClient(fd, host) == 0)
            return;
        uint8_t head[AIP_FRAME_HEADER_SIZE];
        // The clock starts once something is waiting, so an idle client is not timed out, and
        // header and payload share the one deadline.
        int64_t deadline = QRV_TickCount() + kFrameMs;
        if (QRV_PipeRead(fd, head, sizeof head, deadline) != QRV_PIPE_OK)
            return;
        AIP_FrameHeader h;
        // The flags must be exactly the request flag; a response frame or an extra bit ends the
        // connection.
        if (aip_frame_decode(head, sizeof head, &h, nullptr) != 0 || h.flags != AIP_FLAG_REQUEST)
            return;
        std::vector<uint8_t> payload(h.payload_length);
        if (h.payload_length != 0 && QRV_PipeRead(fd, payload.data(), payload.size(), deadline) != QRV_PIPE_OK)
            return;
        // The request has been read in full by now, so the wait below is not woken by its leftover
        // bytes.
        if (h.message_type != AIP_MSG_HELLO && host.fault == "stall") {
            // Never answers: stays until the client or the parent goes.
            while (QRV_PipeWaitReadable(fd, kPollMs) == 0 && ParentAlive(host)) {
            }
            return;
        }
        if (!Answer(fd, h, payload.data(), host, shutdown))
            return;
    }
}

} // namespace

// Exits with 2 for bad arguments, 1 when the pipe cannot be created, and 0 for every end after
// that, including a parent that goes before a client comes.
int main(int argc, char **argv)
{
    Host host;
    // Arguments are read as name and value pairs. An unknown name is skipped with its value, and a
    // lone last argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pipe") == 0)
            host.pipe = argv[i + 1];
        else if (std::strcmp(argv[i], "--parent-pid") == 0)
            host.parent = std::strtoll(argv[i + 1], nullptr, 10);
    }
    // A PID that is not a number is read as 0 and so refused here.
    if (host.pipe.empty() || host.parent <= 0) {
        std::fprintf(stderr, "usage: %s --pipe NAME --parent-pid PID\n", argv[0]);
        return 2;
    }
    // Must be settled before the first ParentAlive call, which relies on it.
    host.parent_is_ours = QRV_ParentProcessId() == host.parent;
    const char *fault = std::getenv("ZORQ_AI_HOST_FAULT");
    host.fault = fault != nullptr ? fault : "";

    int listener = QRV_PipeListen(host.pipe.c_str());
    if (listener < 0) {
        std::fprintf(stderr, "zorq-ai-provider-host: the pipe %s cannot be created\n", host.pipe.c_str());
        return 1;
    }
    bool served = false;
    // Ends after one served connection, or when the engine goes while nobody has connected.
    while (!served && ParentAlive(host)) {
        int fd = QRV_PipeAccept(listener, kPollMs);
        // -2 is treated as no client yet and leads back to the parent check; other negative
        // results give up.
        if (fd == -2)
            continue;
        if (fd < 0)
            break;
        uint32_t uid = 0;
        // Only the user's own processes are served.
        if (QRV_PipePeer(fd, nullptr, &uid) != 0 || uid != QRV_UserId()) {
            // A refused peer does not count as served, so the host goes on waiting for its real
            // client.
            QRV_PipeClose(fd);
            continue;
        }
        bool shutdown = false;
        Serve(fd, host, &shutdown);
        QRV_PipeClose(fd);
        served = true;
    }
    // Every way out of the loop comes through here, so the pipe's name is removed even when no
    // client was served.
    QRV_PipeClose(listener);
    QRV_PipeRemove(host.pipe.c_str());
    return 0;
}
