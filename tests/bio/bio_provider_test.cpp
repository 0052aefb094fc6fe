/*
 * Checks the provider calls that turn an image into a biometric template and that compare two
 * templates, mostly for fingerprints, with iris samples in the dispatch test. Extract and Match
 * wrap those calls so that the tests can hold templates as plain byte strings, cut them up and put
 * them together again. The fingerprint tests share one template, made once for the suite, and edit
 * copies of it. Where minutia bytes change, Reseal renews the checksum, so that a refusal comes
 * from the rule being tested and not from the checksum.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "bio/bio_provider.h"
#include "bio/iris_code.h"
#include "core/byte_order.h"
#include "finger_images.h"

namespace {

// Result of one extraction: bytes is an own copy of the template, and info holds the descriptive
// fields with its data pointer cleared.
struct Extracted {
    BioStatus status;
    std::string bytes;
    BioTemplate info;
};

Extracted Extract(const char *provider, int32_t modality, const std::string &sample)
{
    BioTemplate t{};
    BioStatus st = bio_provider_extract(provider, modality, Bytes(sample), sample.size(), 500.0, &t);
    // The template is copied before it is freed below. When extraction gave no data the copy is
    // empty, and the status tells why.
    Extracted e{st, t.data != nullptr ? std::string(reinterpret_cast<char *>(t.data), t.size) : "", t};
    // info is a copy of t, so without this it would keep a pointer to the memory freed on the next
    // line.
    e.info.data = nullptr;
    bio_template_free(&t);
    return e;
}

// A threshold of 0 selects the provider's own, which comes back in the result as 40.0 for
// fingerprints.
BioStatus Match(const char *provider, const std::string &a, const std::string &b, BioMatchResult *r,
                double threshold = 0)
{
    return bio_provider_match(provider, Bytes(a), a.size(), Bytes(b), b.size(), threshold, r);
}

// Rewrites the checksum of a BFP1 record after an edit.
void Reseal(std::string *bfp)
{
    // The checksum sits at offset 4 and covers everything from offset 16 on, so the record must be
    // at least 16 bytes long. The header fields at offsets 8 to 15 are not covered.
    uint8_t *p = reinterpret_cast<uint8_t *>(bfp->data());
    StoreLE32(p + 4, bio_fnv1a(p + 16, bfp->size() - 16));
}

class FingerprintAdapter : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once before the first test of the suite, so the extraction is not repeated for each
        // test.
        enrolled_ = new Extracted(Extract("zorq_finger", kBioFingerprint, FingerPgm(FingerPlants(0))));
    }
    static void TearDownTestSuite() { delete enrolled_; }
    // Shared by all tests of the suite; they take copies before they change anything, so their
    // order does not matter.
    static Extracted *enrolled_;
};
Extracted *FingerprintAdapter::enrolled_ = nullptr;

TEST_F(FingerprintAdapter, RecordLayoutIsStable)
{
    const Extracted &e = *enrolled_;
    ASSERT_EQ(e.status, BIO_OK);
    const uint8_t *p = Bytes(e.bytes);
    // The minutia count is at offset 14, after a 16-byte header each minutia takes 12 bytes: 8 of
    // them make 112 bytes.
    int n = LoadLE16(p + 14);
    EXPECT_GE(n, 8);
    EXPECT_EQ(e.bytes.size(), 16u + 12u * n);
    EXPECT_EQ(std::memcmp(p, "BFP1", 4), 0);
    EXPECT_EQ(LoadLE32(p + 4), bio_fnv1a(p + 16, e.bytes.size() - 16));
    EXPECT_EQ(LoadLE16(p + 8), 1);
    EXPECT_EQ(LoadLE16(p + 10), 360);
    EXPECT_EQ(LoadLE16(p + 12), 360);
    for (int i = 0; i < n; ++i) {
        const uint8_t *r = p + 16 + 12 * i;
        EXPECT_LE(r[8], 1);
        // The OR is zero only when all three bytes are zero.
        EXPECT_EQ(r[9] | r[10] | r[11], 0);
    }
    EXPECT_EQ(e.info.quality, n);
    EXPECT_EQ(e.info.modality, kBioFingerprint);
    EXPECT_STREQ(e.info.algorithm, "zorq_finger");
    EXPECT_STREQ(e.info.feature_kind, "minutiae");
    EXPECT_STREQ(e.info.version, "1");
    // Same input, same bytes; the second provider name is the same engine.
    EXPECT_EQ(Extract("ZORQ_FINGER_FP", kBioFingerprint, FingerPgm(FingerPlants(0))).bytes, e.bytes);
}

TEST_F(FingerprintAdapter, ScoresFollowTheFinger)
{
    const std::string &base = enrolled_->bytes;
    BioMatchResult r{};
    ASSERT_EQ(Match("zorq_finger", base, base, &r), BIO_OK);
    EXPECT_EQ(r.matched, 1);
    EXPECT_EQ(r.threshold, 40.0);
    // The bit count and the shift stay 0 in a fingerprint comparison.
    EXPECT_EQ(r.compared_bits, 0u);
    EXPECT_EQ(r.best_shift, 0);

    Extracted shifted = Extract("zorq_finger", kBioFingerprint, FingerPgm(FingerPlants(0, 20, 0)));
    ASSERT_EQ(shifted.status, BIO_OK);
    ASSERT_EQ(Match("zorq_finger", shifted.bytes, base, &r), BIO_OK);
    EXPECT_GE(r.score, 40.0);
    EXPECT_EQ(r.matched, 1);

    Extracted other = Extract("zorq_finger", kBioFingerprint, FingerPgm(FingerPlants(1)));
    ASSERT_EQ(other.status, BIO_OK);
    ASSERT_EQ(Match("zorq_finger", other.bytes, base, &r), BIO_OK);
    EXPECT_LT(r.score, 40.0);
    EXPECT_EQ(r.matched, 0);

    // A threshold equal to the score matches.
    ASSERT_EQ(Match("zorq_finger", shifted.bytes, base, &r), BIO_OK);
    // The score is passed back as the threshold without rounding, so a comparison with > in place
    // of >= would fail here.
    double s = r.score;
    ASSERT_EQ(Match("zorq_finger", shifted.bytes, base, &r, s), BIO_OK);
    EXPECT_EQ(r.matched, 1);
}

TEST_F(FingerprintAdapter, PermutedMinutiaeScoreTheSame)
{
    const std::string &base = enrolled_->bytes;
    Extracted shifted = Extract("zorq_finger", kBioFingerprint, FingerPgm(FingerPlants(0, 20, 0)));
    ASSERT_EQ(shifted.status, BIO_OK);
    int n = LoadLE16(Bytes(base) + 14);
    std::vector<std::string> records;
    for (int i = 0; i < n; ++i)
        records.push_back(base.substr(16 + 12 * static_cast<size_t>(i), 12));
    // The fixed seed gives the same order on every run.
    std::mt19937 rng(5);
    std::shuffle(records.begin(), records.end(), rng);
    std::string permuted = base.substr(0, 16);
    for (const std::string &r : records)
        permuted += r;
    Reseal(&permuted);
    // Had the shuffle left the order as it was, the equal scores below would prove nothing.
    ASSERT_NE(permuted, base);
    BioMatchResult a{}, b{};
    ASSERT_EQ(Match("zorq_finger", shifted.bytes, base, &a), BIO_OK);
    ASSERT_EQ(Match("zorq_finger", shifted.bytes, permuted, &b), BIO_OK);
    // Compared without tolerance: the order of the minutiae must not change even the last bit of
    // the score, whichever side the permuted record is on.
    EXPECT_EQ(a.score, b.score);
    ASSERT_EQ(Match("zorq_finger", base, shifted.bytes, &a), BIO_OK);
    ASSERT_EQ(Match("zorq_finger", permuted, shifted.bytes, &b), BIO_OK);
    EXPECT_EQ(a.score, b.score);
}

TEST_F(FingerprintAdapter, DamagedRecordsAreIncompatible)
{
    const std::string &base = enrolled_->bytes;
    std::string flipped = base;
    // Offset 20 lies in the first minutia, and the record is not resealed, so the checksum no
    // longer fits.
    flipped[20] ^= 0x01;
    std::string version = base;
    version[8] = 2;
    Reseal(&version);
    // Count, size (16 + 48 = 64 bytes) and checksum agree here, so the small number of minutiae is
    // the only ground for refusal.
    std::string four = base.substr(0, 16 + 12 * 4);
    four[14] = 4;
    four[15] = 0;
    Reseal(&four);
    // Twelve bytes more while the count in the header stays the same, so size and count disagree
    // although the checksum fits.
    std::string longer = base + std::string(12, '\0');
    Reseal(&longer);
    std::string iris(kIrisTemplateSize, '\0');
    // More minutiae than a template of the extractor can have.
    std::string crowded = base.substr(0, 16);
    // Repeats the first 8 minutiae, which relies on the template having at least 8. The result is
    // consistent at 16 + 12 * 257 = 3100 bytes; only the count is too high.
    for (int i = 0; i < 257; ++i)
        crowded += base.substr(16 + 12 * (i % 8), 12);
    StoreLE16(reinterpret_cast<uint8_t *>(crowded.data()) + 14, 257);
    Reseal(&crowded);
    struct Case {
        const char *what;
        // A reference can hold the temporary from substr here, because brace initialisation
        // extends its life to that of the cases array.
        const std::string &bytes;
    };
    const Case cases[] = {{"flipped byte", flipped}, {"version 2", version}, {"four minutiae", four},
                          {"size not 16 + 12n", longer}, {"short", base.substr(0, 15)}, {"iris record", iris},
                          {"257 minutiae", crowded}};
    BioMatchResult r{};
    // Each damaged record is tried on both sides, since either argument alone must be enough for a
    // refusal.
    for (const Case &c : cases) {
        EXPECT_EQ(Match("zorq_finger", c.bytes, base, &r), BIO_INCOMPATIBLE_TEMPLATE) << c.what;
        EXPECT_EQ(Match("zorq_finger", base, c.bytes, &r), BIO_INCOMPATIBLE_TEMPLATE) << c.what;
    }
}

TEST(BioProvider, DispatchAndRefusedSamples)
{
    std::string eye = EyeImage(240, 7, 0).Pgm();
    std::string finger = FingerPgm(FingerPlants(0));
    EXPECT_EQ(Extract("IRIS", kBioIris, eye).status, BIO_OK);
    // A known provider asked for the wrong modality answers the same as an unknown name.
    EXPECT_EQ(Extract("zorq_finger", kBioIris, eye).status, BIO_PROVIDER_UNAVAILABLE);
    EXPECT_EQ(Extract("zorq_iris", kBioFingerprint, finger).status, BIO_PROVIDER_UNAVAILABLE);
    EXPECT_EQ(Extract("nosuch", kBioFingerprint, finger).status, BIO_PROVIDER_UNAVAILABLE);
    // A width of 31 is refused at decoding, while 32 by 32 gets through and fails only for its
    // flat grey content.
    EXPECT_EQ(Extract("zorq_finger", kBioFingerprint, GreyImage(31, 40, 128).Pgm()).status, BIO_DECODE_FAILED);
    EXPECT_EQ(Extract("zorq_finger", kBioFingerprint, GreyImage(32, 32, 128).Pgm()).status, BIO_LOW_QUALITY);
    EXPECT_EQ(Extract("zorq_finger", kBioFingerprint, GreyImage(200, 200, 128).Pgm()).status, BIO_LOW_QUALITY);
    EXPECT_EQ(Extract("zorq_finger", kBioFingerprint, "junk").status, BIO_DECODE_FAILED);
    // A header that asks for more pixels than a fingerprint may have.
    EXPECT_EQ(Extract("zorq_finger", kBioFingerprint, "P5\n4000 4000\n255\n" + std::string(64, '\0')).status,
              BIO_DECODE_FAILED);

    BioTemplate t{};
    EXPECT_EQ(bio_provider_extract(nullptr, kBioIris, Bytes(eye), eye.size(), 500, &t), BIO_INVALID_ARGUMENT);
    EXPECT_EQ(bio_provider_extract("iris", kBioIris, Bytes(eye), 0, 500, &t), BIO_INVALID_ARGUMENT);
    BioMatchResult r{};
    EXPECT_EQ(bio_provider_match("iris", nullptr, 0, Bytes(eye), 1, 0, &r), BIO_INVALID_ARGUMENT);
    // The one-byte templates are no valid records, yet the answer is about the provider, so the
    // name is checked before the contents.
    EXPECT_EQ(bio_provider_match("other", Bytes(eye), 1, Bytes(eye), 1, 0, &r), BIO_PROVIDER_UNAVAILABLE);

    EXPECT_STREQ(bio_status_name(0), "OK");
    EXPECT_STREQ(bio_status_name(5), "INCOMPATIBLE_TEMPLATE");
    EXPECT_STREQ(bio_status_name(7), "LIMIT_EXCEEDED");
    // -1 and 8 lie just outside the named statuses 0 to 7.
    EXPECT_STREQ(bio_status_name(-1), "UNKNOWN");
    EXPECT_STREQ(bio_status_name(8), "UNKNOWN");
}

} // namespace
