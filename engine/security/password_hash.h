// Stored password forms and the SHA-256 they are built on. A password is
// never kept as typed: the access table holds a salted, iterated SHA-256 of
// it; rows from before that form hold the unsalted tagged SHA-256 or the
// legacy PC1-based hash, which LOGIN still verifies and then upgrades.
// Nothing here allocates: all state lives in the caller's frame and is wiped
// before returning.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSha256DigestSize = 32;
constexpr size_t kSha256HexSize = 65;          // 64 hexadecimal characters and a NUL
constexpr size_t kStoredPasswordSize = 65;     // HashPassword's output
constexpr size_t kLegacyPasswordSize = 129;    // legacy_password_hash's output
constexpr size_t kLegacyPasswordLimit = 32;    // longest password the legacy form takes
constexpr size_t kSaltTextSize = 17;           // 16 hexadecimal characters and a NUL
constexpr size_t kSaltedRecordSize = 82;       // salt, ':', 64-character hash and a NUL

// The tag put in front of every password before it is hashed.
extern const char kPasswordTag[];

struct Sha256State {
    uint32_t chain[8];
    uint8_t block[64];
    uint64_t count;     // bytes fed so far
    uint32_t waiting;   // bytes waiting in block
};

uint32_t RotateRight32(uint32_t value, int bits);
void Sha256Init(Sha256State *state);
// Compresses one 64-byte block into the chaining words.
void Sha256Transform(Sha256State *state, const uint8_t *block);
void Sha256Update(Sha256State *state, const void *data, size_t length);
// Pads, writes the 32-byte digest into out and wipes the state.
void Sha256Final(Sha256State *state, uint8_t *out);

// The 32-byte digest of length bytes.
void Sha256Digest(const void *data, size_t length, uint8_t *out);
// The digest as 64 lower-case hexadecimal characters and a NUL (out holds
// kSha256HexSize bytes).
void Sha256Hex(const void *data, size_t length, char *out);
// 2n lower-case hexadecimal characters and a NUL; returns 2n.
int BytesToHex(const uint8_t *bytes, int n, char *out);

// The stored form of a NUL-terminated password: SHA-256 of the tag followed
// by the password, in lower-case hexadecimal (out holds kStoredPasswordSize
// bytes). 1, or 0 without writing when either argument is NULL.
int HashPassword(const char *password, char *out);

// The legacy form: 128 upper-case hexadecimal characters and a NUL (out holds
// kLegacyPasswordSize bytes). Only the first kLegacyPasswordLimit characters of
// the password count; a NULL password hashes as the empty one. Always 1 (0 for
// a NULL out).
int legacy_password_hash(const char *password, char *out);

// The PC1 steps of the legacy form: the cipher's state with a 256-bit key.
struct Pc1State {
    uint16_t ax, bx, cx, dx, si, tmp, x1a2, res, i, inter;
    uint16_t x1a0[16];
};
// One pass of the round function over working word state->i.
void pc1_code(Pc1State *state);
// The key schedule over a 32-byte key; leaves the combined value in state->inter.
void pc1_assemble(Pc1State *state, const uint8_t *key);

// The salted, iterated form. The hash is SHA-256 over the salt text, the tag
// and the password, re-hashed 4096 times, in hexadecimal (out holds
// kSha256HexSize bytes). A record is salt ':' hash (out holds
// kSaltedRecordSize bytes). SaltedPasswordSalt derives a salt from the
// password itself (the hexadecimal of the first 8 bytes of SHA-256 over a
// fixed label, the tag and the password; out holds kSaltTextSize bytes), and
// MakeSaltedPasswordRecord builds a record with it: equal passwords then give
// equal records, so nothing stores that record; MakeStoredPassword below is
// what passwords are stored with. Each gives 1, or 0 for a NULL argument.
int SaltedPasswordSalt(const char *password, char *out);
int SaltedPasswordHash(const char *salt, const char *password, char *out);
int MakeSaltedPasswordRecord(const char *password, char *out);
// 1 when the record (longer than 80 characters, ':' at position 16) holds the
// password's hash under its salt; every character is compared.
int VerifySaltedPassword(const char *password, const char *record);

// The one way a new or changed password is stored: the salted record with a
// salt of 16 hexadecimal characters drawn from the system's random source,
// so that two users with the same password get different values (out holds
// kSaltedRecordSize bytes). 1, or 0 (out emptied) when an argument is NULL
// or no random bytes could be had.
int MakeStoredPassword(const char *password, char *out);
// The one way a typed password is checked against a stored value: the salted
// record, the unsalted 64-digit form (HashPassword) and the 128-digit legacy
// form are each recognised by their shape (blanks around the value do not
// count); anything else matches nothing. The comparison takes the same time
// wherever the first difference lies. 1 or 0.
int VerifyPassword(const char *password, const char *stored);
// True when the stored value (blanks around it aside) is the salted record;
// a row in one of the older forms is upgraded at its user's next LOGIN.
bool IsSaltedPasswordForm(const char *stored);
// True when the text has the shape of any stored form, so it is no password
// as typed.
bool IsStoredPasswordValue(const char *text);
// Compares two stored values (blanks around them aside) without stopping at
// the first difference. True when they are equal and not empty.
bool StoredPasswordsEqual(const char *a, const char *b);
