/*
 * Exercises password hashing from the bottom up: SHA-256 first, then the tagged unsalted form, the
 * legacy form, the salted record, and last the calls that create, recognise, verify and compare
 * stored values. Small helpers wrap the calls that fill character buffers, so the tests can
 * compare strings. Later tests build on earlier ones: the padding test relies on the transform
 * that the vectors exercise, and the tagged form is checked by hashing tag and password with the
 * same SHA-256 code. The tests here share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "security/password_hash.h"

namespace {

// Passes the length explicitly, so a message may contain zero bytes, as the piecewise test's
// message does at its very first byte.
std::string Hex(const std::string &data)
{
    char out[kSha256HexSize];
    Sha256Hex(data.data(), data.size(), out);
    return out;
}

// The call is checked with EXPECT because a fatal ASSERT returns without a value and so cannot
// stand in a function that returns a string.
std::string Stored(const char *password)
{
    char out[kStoredPasswordSize];
    EXPECT_EQ(HashPassword(password, out), 1);
    return out;
}

// The password goes through unchanged, null included: the legacy hash reports 1 for null too, and
// a test below relies on that.
std::string Legacy(const char *password)
{
    char out[kLegacyPasswordSize];
    EXPECT_EQ(legacy_password_hash(password, out), 1);
    return out;
}

// The lengths cover different block counts. Padding adds at least 9 bytes, one for 0x80 and eight
// for the length, so 3 bytes fit one block while 56 need two. 112 bytes also take two (112 + 9 =
// 121, under 128). A million bytes are exactly 15625 full blocks, so the padding gets a block of
// its own.
TEST(Sha256, PublishedVectors)
{
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hex(c.message), c.digest) << "length " << c.message.size();
}

// The padding at the block boundaries, checked against blocks laid out by
// hand and compressed with the transform alone (which the vectors above check).
TEST(Sha256, PaddingAtBlockBoundaries)
{
    // 55 and 119 are the longest messages that still fit one and two blocks (55 + 9 = 64, 119 + 9
    // = 128); 56 and 120 each spill into another block. The other lengths sit at or beside the
    // block size.
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        std::vector<uint8_t> message(length);
        for (size_t k = 0; k < length; ++k)
            message[k] = static_cast<uint8_t>('A' + k % 26);

        std::vector<uint8_t> padded(message);
        padded.push_back(0x80);
        // Stops 8 bytes short of a block end, leaving room for the length. A 56-byte message is 57
        // bytes long after the 0x80, so the zeros run on to 120 and the length fills up to 128.
        while (padded.size() % 64 != 56)
            padded.push_back(0);
        // The length is counted in bits and stored with the highest byte first: 55 bytes are 440
        // bits, 0x01b8, so the block ends in 01 b8.
        uint64_t bits = static_cast<uint64_t>(length) * 8;
        for (int k = 7; k >= 0; --k)
            padded.push_back(static_cast<uint8_t>(bits >> (8 * k)));
        ASSERT_EQ(padded.size() % 64, 0u);

        Sha256State state;
        Sha256Init(&state);
        for (size_t off = 0; off < padded.size(); off += 64)
            Sha256Transform(&state, padded.data() + off);
        uint8_t expected[32];
        // Each chain word is written highest byte first, whatever the byte order of the machine: b
        // = 0 shifts by 24, b = 3 by 0.
        for (int k = 0; k < 8; ++k)
            for (int b = 0; b < 4; ++b)
                expected[4 * k + b] = static_cast<uint8_t>(state.chain[k] >> (24 - 8 * b));

        uint8_t digest[32];
        Sha256Digest(message.data(), message.size(), digest);
        EXPECT_EQ(std::memcmp(digest, expected, 32), 0) << "length " << length;
        // Checks the layout built by hand, so that a mistake in the loop above cannot pass
        // unnoticed: one block up to 55 bytes, two up to 119, three for 120 and 128.
        EXPECT_EQ(padded.size() / 64, length <= 55 ? 1u : length <= 119 ? 2u : 3u);
    }
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigest)
{
    std::string message;
    // The cast keeps the low byte, so values wrap (k = 37 gives 259, stored as 3) and the message
    // mixes zero bytes and bytes above 127. Its 300 bytes make four full blocks and 44 bytes over.
    for (int k = 0; k < 300; ++k)
        message.push_back(static_cast<char>(k * 7));
    const std::string whole = Hex(message);
    // Sizes that do not divide 64 make Sha256Update carry a partly filled block from one call to
    // the next; 65 and 200 also complete a block and leave a rest within one call. The last piece
    // is cut to what remains: pieces of 200 give 200 and then 100.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        Sha256State state;
        Sha256Init(&state);
        for (size_t off = 0; off < message.size(); off += piece)
            Sha256Update(&state, message.data() + off, std::min(piece, message.size() - off));
        uint8_t digest[32];
        Sha256Final(&state, digest);
        char hex[kSha256HexSize];
        EXPECT_EQ(BytesToHex(digest, 32, hex), 64);
        EXPECT_EQ(hex, whole) << "pieces of " << piece;
    }
}

TEST(Sha256, RotateAndHexHelpers)
{
    EXPECT_EQ(RotateRight32(0x00000001u, 1), 0x80000000u);
    // A count of 0 needs its own check, because a rotation written as a left shift by 32 - n would
    // shift a 32-bit value by 32, which C++ leaves undefined.
    EXPECT_EQ(RotateRight32(0x12345678u, 0), 0x12345678u);
    EXPECT_EQ(RotateRight32(0x12345678u, 8), 0x78123456u);
    const uint8_t bytes[] = {0x00, 0x3a, 0xff};
    // Three bytes give six digits plus the terminator; the returned count leaves the terminator
    // out.
    char out[7];
    EXPECT_EQ(BytesToHex(bytes, 3, out), 6);
    EXPECT_STREQ(out, "003aff");
}

TEST(HashPassword, StoredFormIsTheTaggedSha256)
{
    EXPECT_EQ(Stored("tolvibe"), Hex(std::string(kPasswordTag) + "tolvibe"));
    // The empty password hashes the tag alone.
    EXPECT_EQ(Stored(""), Hex(kPasswordTag));
    // Unchanged input: no trimming, no case folding, no length cut.
    EXPECT_NE(Stored("secret"), Stored("secret "));
    EXPECT_NE(Stored("secret"), Stored("Secret"));
    // Far beyond the 32 characters at which the legacy form stops counting, so a similar cut in
    // this form would show here.
    std::string longer(100, 'x');
    EXPECT_EQ(Stored(longer.c_str()), Hex(std::string(kPasswordTag) + longer));

    // This form has no salt, so the same password gives the same 64 lower-case digits each time.
    std::string once = Stored("same");
    EXPECT_EQ(Stored("same"), once);
    ASSERT_EQ(once.size(), 64u);
    EXPECT_EQ(once.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(HashPassword, NullArgumentsWriteNothing)
{
    char out[kStoredPasswordSize];
    // The filler shows that a refused call leaves the buffer alone. MakeStoredPassword differs: on
    // a null password it empties its buffer.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(HashPassword(nullptr, out), 0);
    EXPECT_EQ(out[0], 'z');
    EXPECT_EQ(HashPassword("x", nullptr), 0);
}

TEST(LegacyHash, ShapeAndPrefixRule)
{
    // Whatever the password length, the form has 128 upper-case digits with '0' at each even
    // position. The last password has 40 characters, past the 32 that count.
    for (const char *password : {"", "a", "tolvibe", "0123456789012345678901234567890123456789"}) {
        std::string form = Legacy(password);
        ASSERT_EQ(form.size(), 128u) << password;
        for (size_t k = 0; k < form.size(); k += 2)
            EXPECT_EQ(form[k], '0') << password << " at " << k;
        EXPECT_EQ(form.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    // Only the first 32 characters count.
    std::string a(32, 'p');
    EXPECT_EQ(Legacy((a + "one").c_str()), Legacy((a + "two").c_str()));
    EXPECT_EQ(Legacy(a.c_str()), Legacy((a + "x").c_str()));
    EXPECT_NE(Legacy("tolvibe"), Legacy("tolvibf"));
    EXPECT_EQ(Legacy("tolvibe"), Legacy("tolvibe"));
    EXPECT_NE(Legacy(""), Legacy("a"));
    EXPECT_EQ(Legacy(nullptr), Legacy(""));
}

TEST(SaltedForm, RecordAndVerifier)
{
    // Layout of the record: 16 salt digits, a colon at index 16 and 64 hash digits from index 17,
    // 81 characters in all. The salt here is derived from the password, so the test can compute
    // both parts again.
    char record[kSaltedRecordSize];
    ASSERT_EQ(MakeSaltedPasswordRecord("tolvibe", record), 1);
    ASSERT_EQ(std::strlen(record), 81u);
    EXPECT_EQ(record[16], ':');

    char salt[kSaltTextSize];
    ASSERT_EQ(SaltedPasswordSalt("tolvibe", salt), 1);
    EXPECT_EQ(std::string(record, 16), salt);
    char hash[kSha256HexSize];
    ASSERT_EQ(SaltedPasswordHash(salt, "tolvibe", hash), 1);
    EXPECT_EQ(std::string(record + 17), hash);

    EXPECT_EQ(VerifySaltedPassword("tolvibe", record), 1);
    EXPECT_EQ(VerifySaltedPassword("tolvibf", record), 0);
    std::string damaged = record;
    // Picks a digit that differs from the present one; a fixed replacement would sometimes leave
    // the record undamaged.
    damaged[80] = damaged[80] == '0' ? '1' : '0';
    EXPECT_EQ(VerifySaltedPassword("tolvibe", damaged.c_str()), 0);
    EXPECT_EQ(VerifySaltedPassword("tolvibe", std::string(record, 80).c_str()), 0);
    std::string moved = record;
    moved[16] = 'x';
    EXPECT_EQ(VerifySaltedPassword("tolvibe", moved.c_str()), 0);
}

std::string MakeStored(const char *password)
{
    char out[kSaltedRecordSize];
    EXPECT_EQ(MakeStoredPassword(password, out), 1);
    return out;
}

// Two values for one password must differ, so neither can be compared with a fixed text. The test
// reads the salt back from the value and computes the hash again under it.
TEST(StoredPassword, RandomSaltPerPassword)
{
    const std::string a = MakeStored("tolvibe");
    const std::string b = MakeStored("tolvibe");
    ASSERT_EQ(a.size(), 81u);
    EXPECT_EQ(a[16], ':');
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef:"), std::string::npos) << a;
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
    // Not the salt derived from the password.
    char derived[kSaltTextSize];
    SaltedPasswordSalt("tolvibe", derived);
    EXPECT_NE(a.substr(0, 16), derived);
    // The hash is the salted form's hash under the stored salt.
    char hash[kSha256HexSize];
    SaltedPasswordHash(a.substr(0, 16).c_str(), "tolvibe", hash);
    EXPECT_EQ(a.substr(17), hash);
    EXPECT_TRUE(IsSaltedPasswordForm(a.c_str()));
    EXPECT_TRUE(IsStoredPasswordValue(a.c_str()));

    // Starts out non-empty, so the empty string afterwards proves that the failed call cleared it.
    char out[kSaltedRecordSize] = "x";
    EXPECT_EQ(MakeStoredPassword(nullptr, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(MakeStoredPassword("x", nullptr), 0);
}

TEST(StoredPassword, VerifierTakesEveryFormByItsShape)
{
    const std::string salted = MakeStored("tolvibe");
    const std::string unsalted = Stored("tolvibe");
    const std::string legacy = Legacy("tolvibe");
    // The three values are told apart by shape alone: 81 characters with a colon, 64 hexadecimal
    // digits, or 128. Dropping a character leaves 80, 63 or 127, which fits none of them.
    for (const std::string &stored : {salted, unsalted, legacy}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(VerifyPassword("tolvibe", stored.c_str()), 1);
        EXPECT_EQ(VerifyPassword("tolvibf", stored.c_str()), 0);
        EXPECT_EQ(VerifyPassword("", stored.c_str()), 0);
        // Blank-padded as a row's field reads.
        EXPECT_EQ(VerifyPassword("tolvibe", (stored + std::string(300 - stored.size(), ' ')).c_str()), 1);
        // One character off, or one missing, matches nothing.
        std::string damaged = stored;
        damaged[stored.size() - 1] = damaged.back() == '0' ? '1' : '0';
        EXPECT_EQ(VerifyPassword("tolvibe", damaged.c_str()), 0);
        EXPECT_EQ(VerifyPassword("tolvibe", stored.substr(1).c_str()), 0);
    }
    EXPECT_FALSE(IsSaltedPasswordForm(unsalted.c_str()));
    EXPECT_FALSE(IsSaltedPasswordForm(legacy.c_str()));
    // The legacy form counts the first 32 characters only, as it always did.
    const std::string long_password(40, 'p');
    EXPECT_EQ(VerifyPassword(long_password.c_str(), Legacy(long_password.substr(0, 32).c_str()).c_str()), 1);
    // Case of the hexadecimal digits does not matter in the older forms.
    std::string upper = unsalted;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(VerifyPassword("tolvibe", upper.c_str()), 1);
    // A password as typed, or anything else without a stored shape, is none.
    for (const char *bad : std::initializer_list<const char *>{"", "tolvibe", "   ", "zz", nullptr}) {
        EXPECT_EQ(VerifyPassword("tolvibe", bad), 0);
        EXPECT_FALSE(IsStoredPasswordValue(bad));
    }
    EXPECT_EQ(VerifyPassword(nullptr, salted.c_str()), 0);
    // The length is still 64, so only the check of the digits themselves can refuse this value.
    std::string not_hex = unsalted;
    not_hex[3] = 'g';
    EXPECT_FALSE(IsStoredPasswordValue(not_hex.c_str()));
}

TEST(StoredPassword, StoredValuesCompareWhole)
{
    const std::string a = MakeStored("tolvibe");
    // Blanks around a value are ignored, but a second value for the same password is unequal
    // because its salt differs. Two empty values do not count as equal, so a missing password
    // never matches another missing one.
    EXPECT_TRUE(StoredPasswordsEqual(a.c_str(), (" " + a + "  ").c_str()));
    EXPECT_FALSE(StoredPasswordsEqual(a.c_str(), MakeStored("tolvibe").c_str()));
    EXPECT_FALSE(StoredPasswordsEqual(a.c_str(), a.substr(0, 80).c_str()));
    EXPECT_FALSE(StoredPasswordsEqual("", ""));
    EXPECT_FALSE(StoredPasswordsEqual(a.c_str(), nullptr));
}

} // namespace
