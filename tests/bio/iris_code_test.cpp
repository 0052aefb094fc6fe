/*
 * Builds synthetic eye images, turns them into iris templates and compares templates with one
 * another. Extract carries an image through the extractor and hands back status, record bytes and
 * quality as plain values, so that a test can keep, alter or cut the bytes freely. Match feeds two
 * such byte strings to the matcher. The tests lean on two facts: the record holds a code and a
 * mask of 8192 positions each, and the score is a distance, so 0 means equal and a lower score is
 * a closer match.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bio/iris_code.h"
#include "bio_images.h"
#include "core/byte_order.h"

namespace {

// The angle of one code position: a ring has 256 of them, so turning an eye by k * kSector moves
// its code by k places.
constexpr double kSector = 6.283185307179586 / 256;

struct Extracted {
    BioStatus status;
    std::string bytes;
    double quality;
};

// Copies the bytes into a string before the template is freed, so the result outlives it. On
// failure bytes stays empty and the caller must look at status first.
Extracted Extract(const GreyImage &img)
{
    std::string pgm = img.Pgm();
    BioTemplate t{};
    BioStatus st = iris_extract(Bytes(pgm), pgm.size(), &t);
    Extracted e{st, st == BIO_OK ? std::string(reinterpret_cast<char *>(t.data), t.size) : std::string(), t.quality};
    if (st == BIO_OK) {
        EXPECT_EQ(t.modality, kBioIris);
        EXPECT_STREQ(t.algorithm, "zorq_iris");
        EXPECT_STREQ(t.feature_kind, "polar-gradient-mask");
    }
    bio_template_free(&t);
    return e;
}

// The result is cleared first, so no field survives from an earlier call. Threshold 0 selects the
// matcher's own default, which comes back in r->threshold as 0.32.
BioStatus Match(const std::string &a, const std::string &b, BioMatchResult *r, double threshold = 0)
{
    *r = BioMatchResult{};
    return iris_match(Bytes(a), a.size(), Bytes(b), b.size(), threshold, r);
}

TEST(IrisCode, RecordLayoutAndSelfMatch)
{
    Extracted e = Extract(EyeImage(240, 7, 0));
    ASSERT_EQ(e.status, BIO_OK);
    ASSERT_EQ(e.bytes.size(), kIrisTemplateSize);
    const uint8_t *p = Bytes(e.bytes);
    EXPECT_EQ(std::memcmp(p, "BIR1", 4), 0);
    EXPECT_EQ(LoadLE16(p + 4), 1);
    EXPECT_EQ(LoadLE16(p + 6), 32);
    EXPECT_EQ(LoadLE16(p + 8), 256);
    int32_t valid = static_cast<int32_t>(LoadLE32(p + 30));
    EXPECT_GE(valid, 1638);
    // Quality is the share of valid positions in percent: 4096 of 8192 would give 50, and the
    // least count accepted above, 1638, gives about 20.
    EXPECT_NEAR(e.quality, 100.0 * valid / 8192, 1e-4);
    // Code bits only where the mask is set.
    for (size_t i = 0; i < 1024; ++i)
        EXPECT_EQ(p[kIrisCodeOffset + i] & ~p[kIrisMaskOffset + i], 0) << i;

    BioMatchResult r;
    ASSERT_EQ(Match(e.bytes, e.bytes, &r), BIO_OK);
    EXPECT_EQ(r.score, 0.0);
    EXPECT_EQ(r.best_shift, 0);
    EXPECT_EQ(r.matched, 1);
    EXPECT_EQ(r.threshold, 0.32);
    // Against itself at shift 0 a template is compared at exactly the positions its own mask marks
    // valid.
    EXPECT_EQ(r.compared_bits, static_cast<uint32_t>(valid));
    EXPECT_EQ(r.reserved, 0);

    // The same image gives the same bytes.
    EXPECT_EQ(Extract(EyeImage(240, 7, 0)).bytes, e.bytes);
}

TEST(IrisCode, RotationIsFoundUnrelatedTextureIsFar)
{
    Extracted base = Extract(EyeImage(240, 7, 0));
    ASSERT_EQ(base.status, BIO_OK);
    // The probe turned by k sectors lines up with the enrolled code at shift -k.
    for (int k : {-6, 5, 9}) {
        Extracted turned = Extract(EyeImage(240, 7, k * kSector));
        ASSERT_EQ(turned.status, BIO_OK) << k;
        BioMatchResult r;
        ASSERT_EQ(Match(turned.bytes, base.bytes, &r), BIO_OK) << k;
        EXPECT_LT(r.score, 0.15) << k;
        // One sector of slack either way: for k = 5 a best shift of -6, -5 or -4 passes.
        EXPECT_NEAR(r.best_shift, -k, 1) << k;
        EXPECT_EQ(r.matched, 1) << k;
    }
    for (uint32_t seed : {11u, 12345u}) {
        Extracted other = Extract(EyeImage(240, seed, 0));
        ASSERT_EQ(other.status, BIO_OK);
        BioMatchResult r;
        ASSERT_EQ(Match(other.bytes, base.bytes, &r), BIO_OK);
        // Unrelated codes disagree in about half of their bits, so the score lies near 0.5, well
        // above the 0.32 default.
        EXPECT_GT(r.score, 0.4) << seed;
        EXPECT_LT(r.score, 0.6) << seed;
        EXPECT_EQ(r.matched, 0) << seed;
    }
}

TEST(IrisCode, ThresholdIsInclusive)
{
    Extracted base = Extract(EyeImage(240, 7, 0));
    // A turn of three and a half sectors falls between two whole shifts, so no shift lines the
    // codes up exactly and the score stays above zero.
    Extracted turned = Extract(EyeImage(240, 7, 3.5 * kSector));
    BioMatchResult r;
    ASSERT_EQ(Match(turned.bytes, base.bytes, &r), BIO_OK);
    double d = r.score;
    // A score of 0 handed back as the threshold would select the default instead of testing
    // equality.
    ASSERT_GT(d, 0.0);
    ASSERT_EQ(Match(turned.bytes, base.bytes, &r, d), BIO_OK);
    EXPECT_EQ(r.matched, 1);
    EXPECT_EQ(r.threshold, d);
    ASSERT_EQ(Match(turned.bytes, base.bytes, &r, d * 0.999), BIO_OK);
    EXPECT_EQ(r.matched, 0);
}

TEST(IrisCode, ImagesRefused)
{
    // Too small to decode as an eye.
    EXPECT_EQ(Extract(GreyImage(95, 200, 128)).status, BIO_DECODE_FAILED);
    // 95 above and 71 here are each one short of the 96 by 72 image below, which does decode and
    // is refused for its quality instead.
    EXPECT_EQ(Extract(GreyImage(200, 71, 128)).status, BIO_DECODE_FAILED);
    std::string junk = "not an image at all";
    BioTemplate t{};
    EXPECT_EQ(iris_extract(Bytes(junk), junk.size(), &t), BIO_DECODE_FAILED);
    // Uniform grey: no gradient anywhere.
    EXPECT_EQ(Extract(GreyImage(96, 72, 128)).status, BIO_LOW_QUALITY);
    EXPECT_EQ(Extract(GreyImage(240, 240, 128)).status, BIO_LOW_QUALITY);
    // A dark spot near the left edge pulls the band off the image.
    GreyImage edge = GreyImage::Draw(240, 240, [](int x, int y) {
        // The spot is a disc of radius 10 around x = 62, y = 120, on an otherwise bright image.
        double dx = x - 62, dy = y - 120;
        return dx * dx + dy * dy < 100 ? 0.0 : 1.0;
    });
    EXPECT_EQ(Extract(edge).status, BIO_LOW_QUALITY);
}

TEST(IrisCode, DamagedTemplatesAreIncompatible)
{
    Extracted e = Extract(EyeImage(240, 7, 0));
    ASSERT_EQ(e.status, BIO_OK);
    BioMatchResult r;
    struct Case {
        const char *what;
        std::string bytes;
        BioStatus want;
    };
    std::string code_flip = e.bytes;
    code_flip[kIrisCodeOffset + 100] ^= 0x01;
    std::string mask_flip = e.bytes;
    // The last byte of the record belongs to the mask, so this shows that the checksum reaches to
    // the very end.
    mask_flip[kIrisTemplateSize - 1] ^= 0x80;
    std::string magic = e.bytes;
    magic[0] = 'X';
    std::string centre = e.bytes;
    // The centre lies outside the bytes the checksum covers, so a changed centre still matches.
    centre[kIrisCentreXOffset] ^= 0x10;
    const Case cases[] = {
        {"code bit", code_flip, BIO_INCOMPATIBLE_TEMPLATE},
        {"mask bit", mask_flip, BIO_INCOMPATIBLE_TEMPLATE},
        {"magic", magic, BIO_INCOMPATIBLE_TEMPLATE},
        {"short", e.bytes.substr(0, kIrisTemplateSize - 1), BIO_INCOMPATIBLE_TEMPLATE},
        {"long", e.bytes + "x", BIO_INCOMPATIBLE_TEMPLATE},
        {"centre field", centre, BIO_OK},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Match(c.bytes, e.bytes, &r), c.want) << c.what;
        // Both argument positions are tried, since each template has to be checked on its own.
        EXPECT_EQ(Match(e.bytes, c.bytes, &r), c.want) << c.what;
    }
}

TEST(IrisCode, TooFewComparableBitsIsLowQuality)
{
    Extracted e = Extract(EyeImage(240, 7, 0));
    ASSERT_EQ(e.status, BIO_OK);
    // Keep only the first three rings of the mask (768 positions) and fix the
    // checksum: fewer than 819 positions can ever be compared.
    std::string narrow = e.bytes;
    // A ring takes 256 / 8 = 32 bytes, so byte 96 is the first one of the fourth ring.
    for (size_t i = 96; i < 1024; ++i) {
        narrow[kIrisMaskOffset + i] = 0;
        narrow[kIrisCodeOffset + i] = 0;
    }
    // With the old checksum the matcher would answer BIO_INCOMPATIBLE_TEMPLATE and never get as
    // far as counting positions.
    StoreLE32(reinterpret_cast<uint8_t *>(narrow.data()) + kIrisChecksumOffset,
              bio_fnv1a(Bytes(narrow) + kIrisCodeOffset, kIrisTemplateSize - kIrisCodeOffset));
    BioMatchResult r;
    EXPECT_EQ(Match(narrow, e.bytes, &r), BIO_LOW_QUALITY);
}

} // namespace
