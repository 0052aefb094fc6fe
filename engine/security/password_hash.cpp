/*
 * Turns passwords into stored values and checks typed passwords against them. Storing draws a
 * random salt and runs SHA-256 over salt, tag and password, then repeatedly over its own digest.
 * Checking trims the stored value, tells its form from length and characters, recomputes that form
 * from the typed password and compares. The SHA-256 calls must run in the order init, updates,
 * final, since final wipes the state. The legacy cipher carries its state through all byte steps
 * of one password.
 */
#include "security/password_hash.h"

#include <cstdio>
#include <cstring>

#include "core/platform/files.h"

// Every form but the legacy one hashes this tag, so a changed byte would leave stored values of
// those forms unverifiable.
const char kPasswordTag[] = "VOTA/frunely.hsk.b5";
static_assert(sizeof kPasswordTag - 1 == 19, "the tag is 19 characters");

namespace {

// Fills the legacy hash's key before the password overwrites its start. Rows
// in the legacy form can only be recognised with the phrase they were made with.
constexpr char kLegacyPadPhrase[] = "velvet harbor lantern quietudes ";
static_assert(sizeof kLegacyPadPhrase - 1 == 32, "the pad phrase is 32 characters");

// Label in front of the salted form's salt computation.
constexpr char kSaltLabel[] = "qsalt";
static_assert(sizeof kSaltLabel - 1 == 5, "the salt label is 5 characters");

// Part of the legacy form itself: with another count the digits would differ and legacy rows would
// stop verifying.
constexpr int kLegacySecondPassSteps = 63254;
// A record does not carry its round count, so changing this makes salted records already stored
// fail to verify.
constexpr int kSaltedRounds = 4096;

// Printed as 16 digits, which puts the ':' at index 16 and the hash at 17 to 80: 16 + 1 + 64 = 81
// characters.
constexpr size_t kSaltBytes = 8;
constexpr size_t kSaltedRecordLength = kSaltedRecordSize - 1;   // 81
constexpr size_t kUnsaltedLength = kStoredPasswordSize - 1;     // 64
constexpr size_t kLegacyLength = kLegacyPasswordSize - 1;       // 128
constexpr const char *kRandomSource = "/dev/urandom";

constexpr uint32_t kInitialChain[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Clears secrets in a way the compiler may not drop as a dead store.
void Wipe(void *data, size_t size)
{
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0)
        *p++ = 0;
}

// Builds the word byte by byte, so the result does not depend on the machine's byte order: 01 02
// 03 04 gives 0x01020304.
uint32_t LoadBE32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void StoreBE32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// 16-bit product as the cipher's 16-bit registers give it (no signed overflow).
uint16_t Mul16(uint16_t a, uint16_t b)
{
    // Promoted to int, 0xffff times 0xffff would overflow; as uint32_t it is 0xfffe0001, cut to 1.
    return static_cast<uint16_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

uint16_t Add16(uint16_t a, uint16_t b)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void Swap16(uint16_t &a, uint16_t &b)
{
    uint16_t t = a;
    a = b;
    b = t;
}

// One byte step of the legacy hash: key schedule, key feedback, output mix.
void LegacyByteStep(Pc1State *state, uint8_t *key, uint8_t c, uint8_t *out, int *position)
{
    // The schedule must see the key before c is mixed in below; its two result bytes mask this
    // byte.
    pc1_assemble(state, key);
    uint8_t cfc = static_cast<uint8_t>(state->inter >> 8);
    uint8_t cfd = static_cast<uint8_t>(state->inter & 0xff);
    // Every key byte takes the unmasked c, so later steps depend on all bytes fed before. This has
    // to precede the masking, which changes c.
    for (int k = 0; k < 32; ++k)
        key[k] ^= c;
    c = static_cast<uint8_t>(c ^ cfc ^ cfd);
    // In the first pass out starts as zeros, so this stores c masked. In the second, c came from
    // this same position, so the old value cancels out and the mask alone remains.
    out[*position] ^= c;
    *position = (*position + 1) % 32;
}

// The value without the blanks around it: its first character and length.
const char *TrimmedSpan(const char *text, size_t *length)
{
    // Nothing is copied: the result points into text and no NUL marks the trimmed end, so callers
    // must use the length too. A text of blanks gives length 0.
    while (*text == ' ')
        ++text;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        --n;
    *length = n;
    return text;
}

bool AllHex(const char *text, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        char c = text[k];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

unsigned char FoldHex(char c)
{
    return static_cast<unsigned char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
}

// Compares n hexadecimal characters without regard to case, looking at every
// one of them whatever the first difference.
bool HexEqual(const char *a, const char *b, size_t n)
{
    unsigned difference = 0;
    for (size_t k = 0; k < n; ++k)
        difference |= static_cast<unsigned>(FoldHex(a[k]) ^ FoldHex(b[k]));
    return difference == 0;
}

// Answers false when the source cannot be opened or gives fewer than n bytes; out may then be
// partly written and must not be used.
bool ReadRandomBytes(uint8_t *out, size_t n)
{
    FILE *fp = CwdOpenFile(kRandomSource, "rb");
    if (fp == nullptr)
        return false;
    std::setvbuf(fp, nullptr, _IONBF, 0);
    bool ok = std::fread(out, 1, n, fp) == n;
    std::fclose(fp);
    return ok;
}

// Each form has a length of its own, 81, 64 or 128, so a value fits at most one of them.
enum class StoredForm { kNone, kSalted, kUnsalted, kLegacy };

StoredForm FormOf(const char *value, size_t n)
{
    // The length test comes first, which keeps index 16 and the 64 characters from 17 on inside
    // the value.
    if (n == kSaltedRecordLength && value[16] == ':' && AllHex(value, 16) && AllHex(value + 17, 64))
        return StoredForm::kSalted;
    if (n == kUnsaltedLength && AllHex(value, n))
        return StoredForm::kUnsalted;
    if (n == kLegacyLength && AllHex(value, n))
        return StoredForm::kLegacy;
    return StoredForm::kNone;
}

} // namespace

// Rotates by bits modulo 32. A count of 0 returns early because the other path would shift by 32,
// which is undefined for a 32-bit value.
uint32_t RotateRight32(uint32_t value, int bits)
{
    bits &= 31;
    if (bits == 0)
        return value;
    return (value >> bits) | (value << (32 - bits));
}

// Has to run before each message: Update relies on waiting being below 64 and count starting at 0,
// and Final leaves the chaining words wiped.
void Sha256Init(Sha256State *state)
{
    std::memcpy(state->chain, kInitialChain, sizeof state->chain);
    std::memset(state->block, 0, sizeof state->block);
    state->count = 0;
    state->waiting = 0;
}

void Sha256Transform(Sha256State *state, const uint8_t *block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE32(block + 4 * t);
    // Each word is made from words 16, 15, 7 and 2 places earlier, so w must be filled upwards;
    // w[16] uses w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = RotateRight32(w[t - 15], 7) ^ RotateRight32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = RotateRight32(w[t - 2], 17) ^ RotateRight32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state->chain[0], b = state->chain[1], c = state->chain[2], d = state->chain[3];
    uint32_t e = state->chain[4], f = state->chain[5], g = state->chain[6], h = state->chain[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t sum1 = RotateRight32(e, 6) ^ RotateRight32(e, 11) ^ RotateRight32(e, 25);
        uint32_t choose = (e & f) ^ (~e & g);
        uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
        uint32_t sum0 = RotateRight32(a, 2) ^ RotateRight32(a, 13) ^ RotateRight32(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = sum0 + majority;
        // The working words move down from the last to the first; in another order one would be
        // overwritten before it was passed on.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds' results are added to the earlier chaining words, not stored over them, which
    // ties this block to those before it.
    state->chain[0] += a;
    state->chain[1] += b;
    state->chain[2] += c;
    state->chain[3] += d;
    state->chain[4] += e;
    state->chain[5] += f;
    state->chain[6] += g;
    state->chain[7] += h;
    // The first 16 words are the message itself, which can contain the password.
    Wipe(w, sizeof w);
}

// Compresses whenever the buffer is full, so on return waiting is below 64. With 60 bytes waiting,
// 10 more fill 4 places, trigger a compression and leave 6 waiting. A NULL data adds nothing,
// whatever the length.
void Sha256Update(Sha256State *state, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (p == nullptr)
        return;
    state->count += length;
    while (length > 0) {
        size_t room = sizeof state->block - state->waiting;
        size_t n = length < room ? length : room;
        std::memcpy(state->block + state->waiting, p, n);
        state->waiting += static_cast<uint32_t>(n);
        p += n;
        length -= n;
        if (state->waiting == sizeof state->block) {
            Sha256Transform(state, state->block);
            state->waiting = 0;
        }
    }
}

void Sha256Final(Sha256State *state, uint8_t *out)
{
    // The length is taken before the padding bytes go through the buffer.
    uint64_t bits = state->count * 8;
    state->block[state->waiting++] = 0x80;
    // The length takes the last 8 bytes, from 56 on. After 55 waiting bytes the marker makes 56
    // and one block is enough; after 56 it makes 57, so this block is filled with zeros and
    // compressed, and the length goes into another.
    if (state->waiting > 56) {
        std::memset(state->block + state->waiting, 0, sizeof state->block - state->waiting);
        Sha256Transform(state, state->block);
        state->waiting = 0;
    }
    std::memset(state->block + state->waiting, 0, 56 - state->waiting);
    for (int k = 0; k < 8; ++k)
        state->block[56 + k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
    Sha256Transform(state, state->block);
    for (int k = 0; k < 8; ++k)
        StoreBE32(out + 4 * k, state->chain[k]);
    Wipe(state, sizeof *state);
}

void Sha256Digest(const void *data, size_t length, uint8_t *out)
{
    Sha256State state;
    Sha256Init(&state);
    Sha256Update(&state, data, length);
    Sha256Final(&state, out);
}

void Sha256Hex(const void *data, size_t length, char *out)
{
    uint8_t digest[kSha256DigestSize];
    Sha256Digest(data, length, digest);
    BytesToHex(digest, static_cast<int>(kSha256DigestSize), out);
    Wipe(digest, sizeof digest);
}

// Writes the high half of each byte first, so 0x3f becomes "3f"; out needs 2n + 1 bytes.
int BytesToHex(const uint8_t *bytes, int n, char *out)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int k = 0; k < n; ++k) {
        out[2 * k] = kDigits[bytes[k] >> 4];
        out[2 * k + 1] = kDigits[bytes[k] & 15];
    }
    out[2 * n] = '\0';
    return 2 * n;
}

int HashPassword(const char *password, char *out)
{
    if (password == nullptr || out == nullptr)
        return 0;
    Sha256State state;
    Sha256Init(&state);
    Sha256Update(&state, kPasswordTag, sizeof kPasswordTag - 1);
    Sha256Update(&state, password, std::strlen(password));
    uint8_t digest[kSha256DigestSize];
    Sha256Final(&state, digest);
    BytesToHex(digest, static_cast<int>(kSha256DigestSize), out);
    Wipe(digest, sizeof digest);
    return 1;
}

// Works on word i & 15 of x1a0 and carries x1a2 and si over: the si left by one call enters dx in
// the next. The calls therefore have to follow each other on one state, in order.
void pc1_code(Pc1State *s)
{
    uint16_t n = static_cast<uint16_t>(s->i & 15);
    s->dx = Add16(s->x1a2, s->i);
    s->ax = s->x1a0[n];
    s->cx = 0x015a;
    s->bx = 0x4e35;

    // After the two swaps si holds the working word, dx the si of the previous call, and ax the
    // sum of x1a2 and i.
    Swap16(s->ax, s->si);
    Swap16(s->ax, s->dx);
    if (s->ax != 0)
        s->ax = Mul16(s->ax, s->bx);
    Swap16(s->ax, s->cx);
    if (s->ax != 0) {
        s->ax = Mul16(s->ax, s->si);
        s->cx = Add16(s->ax, s->cx);
    }
    // Brings the working word back into ax and leaves its product with 0x015a in si for the next
    // call.
    Swap16(s->ax, s->si);
    s->ax = Mul16(s->ax, s->bx);
    s->dx = Add16(s->cx, s->dx);
    s->ax = Add16(s->ax, 1);

    s->x1a2 = s->dx;
    s->x1a0[n] = s->ax;
    s->res = static_cast<uint16_t>(s->ax ^ s->dx);
    s->i = Add16(s->i, 1);
}

// Feeds the key as 16 big-endian words through pc1_code and XORs the results into inter. It counts
// on i being 0 on entry, so that pc1_code's index keeps step with w; pc1_code raises i each time,
// hence the reset at the end.
void pc1_assemble(Pc1State *s, const uint8_t *key)
{
    for (int w = 0; w < 16; ++w) {
        uint16_t word = static_cast<uint16_t>((key[2 * w] << 8) | key[2 * w + 1]);
        // From the second word on, the key word is combined with the previous x1a0 word as
        // pc1_code has just rewritten it.
        s->x1a0[w] = (w == 0) ? word : static_cast<uint16_t>(s->x1a0[w - 1] ^ word);
        pc1_code(s);
        s->inter = (w == 0) ? s->res : static_cast<uint16_t>(s->inter ^ s->res);
    }
    s->i = 0;
}

int legacy_password_hash(const char *password, char *out)
{
    if (out == nullptr)
        return 0;
    if (password == nullptr)
        password = "";
    Pc1State state;
    // The cipher carries values from step to step, so it must start from zeros for equal passwords
    // to give equal digits.
    std::memset(&state, 0, sizeof state);

    uint8_t key[32];
    uint8_t plain[32];
    uint8_t result[32];
    // The phrase fills the key first and the password then covers its start: "abc" is followed by
    // the phrase's last 29 characters.
    std::memcpy(key, kLegacyPadPhrase, sizeof key);
    std::memset(plain, 0, sizeof plain);
    std::memset(result, 0, sizeof result);
    size_t n = 0;
    // Stops at the NUL or after 32 characters, which keeps both copies below inside their buffers.
    while (n < kLegacyPasswordLimit && password[n] != '\0')
        ++n;
    std::memcpy(plain, password, n);
    std::memcpy(key, password, n);

    int position = 0;
    for (int k = 0; k < 32; ++k)
        LegacyByteStep(&state, key, plain[k], result, &position);
    // The 32 steps before brought position back to 0, and this pass circles over the same bytes.
    // 63254 = 1976 * 32 + 22, so the first 22 bytes are rewritten once more than the others.
    for (int k = 0; k < kLegacySecondPassSteps; ++k)
        LegacyByteStep(&state, key, result[position], result, &position);

    static const char kDigits[] = "0123456789ABCDEF";
    for (int k = 0; k < 32; ++k) {
        // Each nibble is printed as its own two-digit number: "%02X%02X".
        out[4 * k] = '0';
        // A result byte 0x4b comes out as 040B, so 32 bytes fill 128 characters.
        out[4 * k + 1] = kDigits[result[k] >> 4];
        out[4 * k + 2] = '0';
        out[4 * k + 3] = kDigits[result[k] & 15];
    }
    out[128] = '\0';
    Wipe(&state, sizeof state);
    Wipe(key, sizeof key);
    Wipe(plain, sizeof plain);
    Wipe(result, sizeof result);
    return 1;
}

// The label keeps this digest apart from the unsalted form, which hashes tag and password alone;
// without it the salt would show that form's first 16 digits.
int SaltedPasswordSalt(const char *password, char *out)
{
    if (password == nullptr || out == nullptr)
        return 0;
    Sha256State state;
    Sha256Init(&state);
    Sha256Update(&state, kSaltLabel, sizeof kSaltLabel - 1);
    Sha256Update(&state, kPasswordTag, sizeof kPasswordTag - 1);
    Sha256Update(&state, password, std::strlen(password));
    uint8_t digest[kSha256DigestSize];
    Sha256Final(&state, digest);
    BytesToHex(digest, 8, out);
    Wipe(digest, sizeof digest);
    return 1;
}

int SaltedPasswordHash(const char *salt, const char *password, char *out)
{
    if (salt == nullptr || password == nullptr || out == nullptr)
        return 0;
    Sha256State state;
    Sha256Init(&state);
    Sha256Update(&state, salt, std::strlen(salt));
    Sha256Update(&state, kPasswordTag, sizeof kPasswordTag - 1);
    Sha256Update(&state, password, std::strlen(password));
    uint8_t digest[kSha256DigestSize];
    Sha256Final(&state, digest);
    // Hashing in place works because the input is copied into the state's block before the output
    // is written.
    for (int round = 0; round < kSaltedRounds; ++round)
        Sha256Digest(digest, sizeof digest, digest);
    BytesToHex(digest, static_cast<int>(kSha256DigestSize), out);
    Wipe(digest, sizeof digest);
    return 1;
}

int MakeSaltedPasswordRecord(const char *password, char *out)
{
    if (password == nullptr || out == nullptr)
        return 0;
    char salt[kSaltTextSize];
    char hash[kSha256HexSize];
    SaltedPasswordSalt(password, salt);
    SaltedPasswordHash(salt, password, hash);
    std::memcpy(out, salt, 16);
    out[16] = ':';
    std::memcpy(out + 17, hash, 64);
    out[81] = '\0';
    Wipe(hash, sizeof hash);
    return 1;
}

// Reads the record up to index 80, hence the length test. The salt is hashed as text and the hash
// compared byte by byte, so letter case counts in both.
int VerifySaltedPassword(const char *password, const char *record)
{
    if (password == nullptr || record == nullptr)
        return 0;
    size_t length = std::strlen(record);
    if (length <= 80 || record[16] != ':')
        return 0;
    char salt[kSaltTextSize];
    std::memcpy(salt, record, 16);
    salt[16] = '\0';
    char hash[kSha256HexSize];
    SaltedPasswordHash(salt, password, hash);
    // Every character is compared, so the time taken tells nothing about
    // where the first difference lies.
    unsigned difference = 0;
    for (int k = 0; k < 64; ++k)
        difference |= static_cast<unsigned char>(hash[k] ^ record[17 + k]);
    Wipe(hash, sizeof hash);
    return difference == 0 ? 1 : 0;
}

int MakeStoredPassword(const char *password, char *out)
{
    if (out == nullptr)
        return 0;
    // Emptied before anything else can fail, so a failure leaves no earlier text in out.
    out[0] = '\0';
    if (password == nullptr)
        return 0;
    uint8_t bytes[kSaltBytes];
    if (!ReadRandomBytes(bytes, sizeof bytes))
        return 0;
    char salt[kSaltTextSize];
    BytesToHex(bytes, static_cast<int>(kSaltBytes), salt);
    char hash[kSha256HexSize];
    SaltedPasswordHash(salt, password, hash);
    std::memcpy(out, salt, 16);
    out[16] = ':';
    std::memcpy(out + 17, hash, 64);
    out[kSaltedRecordLength] = '\0';
    Wipe(hash, sizeof hash);
    Wipe(bytes, sizeof bytes);
    return 1;
}

int VerifyPassword(const char *password, const char *stored)
{
    if (password == nullptr || stored == nullptr)
        return 0;
    size_t n = 0;
    const char *value = TrimmedSpan(stored, &n);
    bool match = false;
    switch (FormOf(value, n)) {
    case StoredForm::kSalted: {
        // The copy drops blanks after the value and adds the NUL that VerifySaltedPassword's
        // strlen needs; 81 characters and the NUL fill the 82 bytes.
        char record[kSaltedRecordSize];
        std::memcpy(record, value, n);
        record[n] = '\0';
        match = VerifySaltedPassword(password, record) == 1;
        Wipe(record, sizeof record);
        break;
    }
    case StoredForm::kUnsalted: {
        char hash[kStoredPasswordSize];
        HashPassword(password, hash);
        match = HexEqual(hash, value, n);
        Wipe(hash, sizeof hash);
        break;
    }
    case StoredForm::kLegacy: {
        char hash[kLegacyPasswordSize];
        // Passwords that agree in their first 32 characters match the same legacy row.
        legacy_password_hash(password, hash);
        match = HexEqual(hash, value, n);
        Wipe(hash, sizeof hash);
        break;
    }
    case StoredForm::kNone:
        break;
    }
    return match ? 1 : 0;
}

bool IsSaltedPasswordForm(const char *stored)
{
    if (stored == nullptr)
        return false;
    size_t n = 0;
    const char *value = TrimmedSpan(stored, &n);
    return FormOf(value, n) == StoredForm::kSalted;
}

bool IsStoredPasswordValue(const char *text)
{
    if (text == nullptr)
        return false;
    size_t n = 0;
    const char *value = TrimmedSpan(text, &n);
    return FormOf(value, n) != StoredForm::kNone;
}

bool StoredPasswordsEqual(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return false;
    size_t na = 0;
    size_t nb = 0;
    const char *va = TrimmedSpan(a, &na);
    const char *vb = TrimmedSpan(b, &nb);
    // Two empty values count as unequal, so missing passwords do not pass as the same. Equal
    // lengths also bound the loop for both texts.
    if (na == 0 || na != nb)
        return false;
    unsigned difference = 0;
    for (size_t k = 0; k < na; ++k)
        difference |= static_cast<unsigned char>(va[k] ^ vb[k]);
    return difference == 0;
}
