/*
 * Makes and checks keyed SHA-256 proofs based on a shared secret, and loads a named user's login
 * into a session. ParallelProof covers a step, a nonce and a name, while a peer trailer carries
 * its own time-stamped nonce and proof behind the statement text of a single request.
 * MakePeerTrailer and VerifyPeerRequest must build the covered bytes identically, which is why
 * both go through PeerProofData. Verification also records served nonces in a process-wide list
 * under a mutex. Secrets are handled as C strings, so they end at their first NUL.
 */
#include "net/parallel_auth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/trim.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/statement_types.h"
#include "net/session_tokens.h"
#include "net/wire_message.h"
#include "security/access_table.h"
#include "security/database_home.h"
#include "security/login.h"
#include "security/password_hash.h"

namespace {

// A short read counts as failure, so callers never go on with a partly filled buffer.
bool RandomBytes(uint8_t *out, size_t n)
{
    std::ifstream source("/dev/urandom", std::ios::binary);
    return static_cast<bool>(source.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(n)));
}

// Nonces of peer requests already served, with the time they came.
std::mutex g_seenMutex;
std::vector<std::pair<std::string, int64_t>> g_seen;
constexpr size_t kSeenLimit = 65536;

// What a peer's proof covers, each part ending in a NUL.
std::string PeerProofData(const char *nonce, const WireHeader &h, const char *text)
{
    std::string d;
    auto add = [&d](const char *part) { d.append(part).append(1, '\0'); };
    char numbers[64];
    // A privilege of 0 is written as '-', giving for example "-/7/3" for user 7 and command 3. A
    // raw 0 would end the string at its first character, and the user number and command would
    // drop out of the proof.
    std::snprintf(numbers, sizeof numbers, "%c/%d/%d", h.privilege != 0 ? h.privilege : '-',
                  static_cast<int>(h.QvgUserNo), static_cast<int>(h.command_code));
    add("peer");
    add(nonce);
    add(h.user_name);
    add(h.password);
    add(h.QvgGroupName);
    add(h.QvgUserDbName);
    add(h.database);
    add(numbers);
    // The text comes last and needs no NUL of its own: everything before it is already delimited,
    // so its start is unambiguous.
    d.append(text);
    return d;
}

void PeerProof(const char *secret, const std::string &data, char *proof)
{
    uint8_t mac[kSha256DigestSize];
    HmacSha256(secret, std::strlen(secret), data.data(), data.size(), mac);
    BytesToHex(mac, static_cast<int>(sizeof mac), proof);
    WipeSecret(mac, sizeof mac);
}

bool IsHex(const char *text, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

void HmacSha256(const void *key, size_t key_length, const void *data, size_t length, uint8_t *out)
{
    uint8_t block[64] = {};
    // The key has to fill one 64-byte block. A 100-byte key becomes its 32-byte digest followed by
    // 32 zeros; a 10-byte key is copied and followed by 54 zeros.
    if (key_length > sizeof block)
        Sha256Digest(key, key_length, block);
    else if (key_length > 0)
        std::memcpy(block, key, key_length);
    uint8_t pad[64];
    Sha256State state;
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    uint8_t inner[kSha256DigestSize];
    Sha256Init(&state);
    Sha256Update(&state, pad, sizeof pad);
    Sha256Update(&state, data, length);
    Sha256Final(&state, inner);
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    Sha256Init(&state);
    Sha256Update(&state, pad, sizeof pad);
    Sha256Update(&state, inner, sizeof inner);
    Sha256Final(&state, out);
    WipeSecret(block, sizeof block);
    WipeSecret(pad, sizeof pad);
    WipeSecret(inner, sizeof inner);
}

bool MakeParallelNonce(char *nonce)
{
    // 32 bytes become 64 hex digits, so nonce needs room for 65 characters. It is left empty when
    // no random bytes can be had.
    uint8_t bytes[32];
    nonce[0] = '\0';
    if (!RandomBytes(bytes, sizeof bytes))
        return false;
    BytesToHex(bytes, static_cast<int>(sizeof bytes), nonce);
    return true;
}

int64_t MakeRelayHandle()
{
    uint8_t bytes[8];
    if (!RandomBytes(bytes, sizeof bytes))
        return 0;
    uint64_t value = 0;
    for (uint8_t b : bytes)
        value = (value << 8) | b;
    // Positive, so it reads the same as a signed header field everywhere.
    value &= 0x7FFFFFFFFFFFFFFFull;
    // 0 is the failure result, so a drawn 0 is turned into 1. With the sign bit masked off, the
    // bytes 80 00 00 00 00 00 00 05 give 5.
    return value == 0 ? 1 : static_cast<int64_t>(value);
}

void ParallelProof(const char *secret, const char *step, const char *nonce, const char *name, char *proof)
{
    // step, nonce and name each end in their NUL, so no two different
    // triples feed the same bytes.
    size_t a = std::strlen(step) + 1;
    size_t b = std::strlen(nonce) + 1;
    size_t c = std::strlen(name) + 1;
    char data[512];
    // Input that does not fit gives an empty proof instead of one over cut-off data. A 64-digit
    // nonce takes 65 bytes, leaving 447 for step and name with their NULs.
    if (a + b + c > sizeof data) {
        proof[0] = '\0';
        return;
    }
    std::memcpy(data, step, a);
    std::memcpy(data + a, nonce, b);
    std::memcpy(data + a + b, name, c);
    uint8_t mac[kSha256DigestSize];
    HmacSha256(secret, std::strlen(secret), data, a + b + c, mac);
    BytesToHex(mac, static_cast<int>(sizeof mac), proof);
    WipeSecret(mac, sizeof mac);
}

bool ParallelProofMatches(const char *secret, const char *step, const char *nonce, const char *name,
                          const char *proof)
{
    char expected[kParallelProofSize];
    ParallelProof(secret, step, nonce, name, expected);
    // An empty expected proof means none could be made, and must not match an empty one from the
    // peer. The length test also keeps the loop below inside proof.
    if (expected[0] == '\0' || std::strlen(proof) != kParallelProofSize - 1)
        return false;
    // Differences are collected over the whole length instead of stopping at the first, so the
    // time taken does not tell how many leading digits were right.
    unsigned char diff = 0;
    for (int32_t i = 0; i < kParallelProofSize - 1; ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ proof[i]);
    return diff == 0;
}

bool MakePeerTrailer(const char *secret, const WireHeader &h, const char *text, char *out)
{
    out[0] = '\0';
    uint8_t bytes[24];
    if (secret == nullptr || secret[0] == '\0' || !RandomBytes(bytes, sizeof bytes))
        return false;
    char nonce[65];
    // The nonce is 16 hex digits of the current time followed by 48 random ones. The random part
    // is written over the NUL that snprintf leaves at index 16.
    std::snprintf(nonce, 17, "%016llx", static_cast<unsigned long long>(std::time(nullptr)));
    BytesToHex(bytes, static_cast<int>(sizeof bytes), nonce + 16);
    char proof[kParallelProofSize];
    PeerProof(secret, PeerProofData(nonce, h, text), proof);
    std::snprintf(out, kPeerTrailerSize, "peer:%s:%s", nonce, proof);
    return true;
}

// Checks run from layout to clock to proof to replay, and identity is written only once all have
// passed. An empty secret is refused first, since a proof keyed with it would show nothing about
// the sender.
bool VerifyPeerRequest(UserSlot *inst, const WireHeader &h, const uint8_t *data, int32_t length,
                       SessionIdentity *identity)
{
    if (inst == nullptr || inst->parallel_secret[0] == '\0' || h.command_code != STATEMENT_SELECT || length <= 0)
        return false;
    const char *text = reinterpret_cast<const char *>(data);
    const void *end = std::memchr(text, '\0', static_cast<size_t>(length));
    if (end == nullptr)
        return false;
    const char *trailer = static_cast<const char *>(end) + 1;
    // The data is the text, a NUL, then the trailer up to the end without a NUL. A 20-byte text
    // puts the trailer at 21, and a length of 155 leaves 134 bytes: "peer:", 64 digits, ':' and 64
    // digits. The size is compared first, so the fixed indexes stay in range.
    size_t trailer_length = static_cast<size_t>(text + length - trailer);
    if (trailer_length != kPeerTrailerSize - 1 || std::memcmp(trailer, "peer:", 5) != 0 || trailer[69] != ':' ||
        !IsHex(trailer + 5, 64) || !IsHex(trailer + 70, 64))
        return false;
    char nonce[65];
    std::memcpy(nonce, trailer + 5, 64);
    nonce[64] = '\0';
    char stamp[17];
    std::memcpy(stamp, nonce, 16);
    stamp[16] = '\0';
    int64_t sent = static_cast<int64_t>(std::strtoull(stamp, nullptr, 16));
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The stamp may lie on either side of the local clock, so the two machines' clocks must agree
    // to within kPeerClockWindow.
    if (sent < now - kPeerClockWindow || sent > now + kPeerClockWindow)
        return false;
    char expected[kParallelProofSize];
    PeerProof(inst->parallel_secret, PeerProofData(nonce, h, text), expected);
    unsigned char diff = 0;
    for (int32_t i = 0; i < 64; ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ trailer[70 + i]);
    if (diff != 0)
        return false;
    {
        // Each proof answers one request: a replayed one is refused.
        std::lock_guard<std::mutex> lock(g_seenMutex);
        // A stamp may run one window ahead of the clock and stays acceptable one window past
        // itself, so a nonce must be remembered for two windows after arrival. The last entry
        // fills the gap of a removed one, so i stays put to examine it as well.
        for (size_t i = 0; i < g_seen.size();) {
            if (g_seen[i].second < now - 2 * kPeerClockWindow) {
                g_seen[i] = g_seen.back();
                g_seen.pop_back();
            } else {
                ++i;
            }
        }
        for (const auto &seen : g_seen)
            if (seen.first == nonce)
                return false;
        // When full, new requests are refused until entries expire; dropping a live entry early
        // would let its request be served again. Nonces get here only after their proof matched,
        // so wrong proofs take up no room.
        if (g_seen.size() >= kSeenLimit)
            return false;
        g_seen.emplace_back(nonce, now);
    }
    std::memset(identity, 0, sizeof *identity);
    CopyText(identity->user_name, sizeof identity->user_name, h.user_name);
    CopyText(identity->password, sizeof identity->password, h.password);
    CopyText(identity->login_group, sizeof identity->login_group, h.QvgGroupName);
    CopyText(identity->user_database, sizeof identity->user_database, h.QvgUserDbName);
    CopyText(identity->database_name, sizeof identity->database_name, h.database);
    identity->privilege = h.privilege;
    identity->user_number = h.QvgUserNo;
    return true;
}

// Takes the password, group and privilege from this database's own user record; the caller
// supplies only the name. The old identity is reset before anything can fail, so a false return
// does not leave the previous user logged in.
bool AdoptPeerLogin(VELQUOR_OBJECT *obj, const char *user)
{
    ResetSessionIdentity(obj);
    if (user == nullptr || user[0] == '\0')
        return false;
    char privilege = 0;
    char stored[kPasswordSize] = {};
    char group[kNameSize] = {};
    UserInfoRecord info{};
    if (!GoToDatabaseDir(obj))
        return false;
    int64_t row = FindUserAccess(obj, user, &privilege, stored, nullptr, group, &info);
    // The user the peer named, spelt as named: no variant of the name
    // stands for someone else here.
    bool known = row > 0 && QRV_StrCmp(TrimInPlace(info.user_name), user) == 0;
    WipeSecret(info.password, sizeof info.password);
    // Lower-case 's' is folded before the rights table is opened, so the table and the session get
    // the same privilege.
    if (privilege == 's')
        privilege = 'S';
    if (!known || !OpenUserRightsTable(obj, user, privilege)) {
        WipeSecret(stored, sizeof stored);
        return false;
    }
    // The session fields are filled only after the user was found and the rights table opened. The
    // row number of the user's record becomes the user number.
    CopyText(obj->user_name, sizeof obj->user_name, user);
    CopyText(obj->password, sizeof obj->password, TrimInPlace(stored));
    CopyText(obj->login_group, sizeof obj->login_group, TrimInPlace(group));
    CopyText(obj->user_database, sizeof obj->user_database, obj->database_name);
    obj->privilege = privilege;
    obj->user_number = static_cast<int32_t>(row);
    WipeSecret(stored, sizeof stored);
    return true;
}
