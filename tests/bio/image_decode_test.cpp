// The shared image decoder on binary PGM and PPM samples: a file that holds
// fewer raster bytes than its header announces is refused, by the decoder and
// by every engine that reads samples through it; whole files still decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bio/bio_provider.h"
#include "bio/image_ahash.h"
#include "bio/image_decode.h"
#include "bio/iris_code.h"
#include "bio_images.h"

namespace {

bool Decodes(const std::string &sample)
{
    BioPixels img{};
    bool ok = bio_decode_image(Bytes(sample), sample.size(), 1, &img);
    bio_release_image(&img);
    return ok;
}

TEST(ImageDecode, RasterShorterThanItsHeaderIsRefused)
{
    std::string grey = GreyImage::Draw(400, 320, [](int x, int y) { return ((x / 7 + y / 5) % 3) / 2.0; }).Pgm();
    std::string colour = Ppm(4, 2, std::vector<uint8_t>(24, 200));
    std::string wide = "P5\n3 2\n65535\n" + std::string(12, '\x7f');
    std::string commented = "P5\n# scanner 2\n4 2 # cols rows\n255\n" + std::string(8, '\x40');
    struct Case {
        const char *what;
        std::string whole;
    };
    const Case cases[] = {
        {"400 x 320 grey", grey},
        {"colour", colour},
        {"two bytes a sample", wide},
        {"comments in the header", commented},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Decodes(c.whole));
        EXPECT_FALSE(Decodes(c.whole.substr(0, c.whole.size() - 1)));
        EXPECT_FALSE(Decodes(c.whole.substr(0, c.whole.size() / 3)));
    }
    // Bytes after the raster are no harm.
    EXPECT_TRUE(Decodes(grey + "trailing"));
}

// The first third of a fingerprint scan: every engine answers as for any
// sample that does not decode, whatever it decoded before.
TEST(ImageDecode, TruncatedSampleFailsInEveryEngine)
{
    std::string whole = GreyImage::Draw(400, 320, [](int x, int) { return (x / 4) % 2 ? 0.9 : 0.1; }).Pgm();
    std::string part = whole.substr(0, whole.size() / 3);
    // Whole samples first, so that the heap holds pixels a short raster
    // could be made of.
    BioTemplate t{};
    bio_provider_extract("zorq_iris", kBioIris, Bytes(whole), whole.size(), 500.0, &t);
    bio_template_free(&t);
    bio_provider_extract("zorq_finger", kBioFingerprint, Bytes(whole), whole.size(), 500.0, &t);
    bio_template_free(&t);

    EXPECT_EQ(bio_provider_extract("zorq_finger", kBioFingerprint, Bytes(part), part.size(), 500.0, &t),
              BIO_DECODE_FAILED);
    bio_template_free(&t);
    EXPECT_EQ(iris_extract(Bytes(part), part.size(), &t), BIO_DECODE_FAILED);
    bio_template_free(&t);
    char hash[17] = {};
    EXPECT_EQ(image_ahash_memory(Bytes(part), static_cast<int64_t>(part.size()), hash), 0);
}

} // namespace
