// Proofs of the shared secret between a master and its parallel servers.
// A parallel server registers only by answering the master's fresh nonce with
// HMAC-SHA256 under the secret of the configuration file, and the master's
// grant answers the same nonce, so each end knows the other holds the secret
// before the master forwards a request or the parallel server runs one.
#pragma once
#include <cstddef>
#include <cstdint>

struct SessionIdentity;
struct UserSlot;
struct VELQUOR_OBJECT;
struct WireHeader;

constexpr int32_t kParallelNonceSize = 65;  // 64 hexadecimal characters and a NUL
constexpr int32_t kParallelProofSize = 65;

// HMAC-SHA256 of length bytes under key (key_length bytes) into out (32 bytes).
void HmacSha256(const void *key, size_t key_length, const void *data, size_t length, uint8_t *out);

// A fresh nonce of 32 random bytes in hexadecimal; false when the system's
// random source gave nothing.
bool MakeParallelNonce(char *nonce);

// A random 64-bit handle, never 0; 0 when the random source failed.
int64_t MakeRelayHandle();

// The proof of the secret for one step of the registration ("register" from
// the parallel server, "granted" from the master) over the nonce and the
// registering server's name, in hexadecimal (kParallelProofSize bytes).
void ParallelProof(const char *secret, const char *step, const char *nonce, const char *name, char *proof);

// True when proof is the one ParallelProof gives; compares every byte.
bool ParallelProofMatches(const char *secret, const char *step, const char *nonce, const char *name,
                          const char *proof);

// A server asking another for a table on behalf of one of its sessions (a
// distributed fetch) proves the shared secret over a fresh nonce that holds
// the time, the identity the request names, its command code and its text.
// The trailer goes behind the text's NUL: "peer:<nonce>:<proof>".
constexpr int32_t kPeerTrailerSize = 5 + 64 + 1 + 64 + 1;
// How far a peer's clock may be from this one, in seconds.
constexpr int64_t kPeerClockWindow = 300;

// The trailer for a request with header h and text into out
// (kPeerTrailerSize bytes); false when no random bytes could be had.
bool MakePeerTrailer(const char *secret, const WireHeader &h, const char *text, char *out);

// A SELECT request (data of length bytes: the text, a NUL and the trailer)
// whose trailer proves this instance's secret, within the clock window and
// with a nonce not seen before: true with the identity the header names.
bool VerifyPeerRequest(UserSlot *inst, const WireHeader &h, const uint8_t *data, int32_t length,
                       SessionIdentity *identity);

// The login of a user whom a peer's proved request names, as this host knows
// that user: the session in obj (already in the requested database) gets the
// identity of the user's own access row and rights files here (its stored
// password, privilege letter, group and row number), never what the peer
// claims beside the name. The peer checked the password at its LOGIN; this
// host checks that the login is one of its own, and every statement then
// passes this host's admission and rights checks. False, the session empty,
// when the name is no user of this database or the user's rights file does
// not open.
bool AdoptPeerLogin(VELQUOR_OBJECT *obj, const char *user);
