// The provider registry and the deterministic provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/provider_registry.h"
#include "ai/vector_page_file.h"
#include "ai/vector_record.h"

namespace {

// Checks the in-process provider and the registry that chooses between provider tables. The
// deterministic provider derives its floats and answers from the text alone, so the tests can
// compare with fixed values. Registry calls act on one shared list and one selection, which is why
// the fixture empties them before and after each test. The last test covers the embedding hook,
// which has a configuration of its own and is reset separately.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override { aip_registry_clear(); }
    void TearDown() override { aip_registry_clear(); }
    AIP_Status status{};
};

TEST_F(ProviderTest, DeterministicEmbeddingAndAnswerFollowFromTheText)
{
    EXPECT_EQ(aip_fnv1a_text("abc"), 0x1A47E90Bu);
    // This is the FNV-1a starting value: with no bytes to mix in, it comes out unchanged.
    EXPECT_EQ(aip_fnv1a_text(""), 2166136261u);
    const AIP_ProviderAbi *p = aip_deterministic_provider();
    ASSERT_EQ(p, aip_deterministic_provider());
    const char *texts[3] = {"xyz", "abc", ""};
    float out[6] = {};
    AIP_EmbedRequest request = {0, texts, 3, 2, out};
    ASSERT_EQ(p->embed(p->context, &request, &status), 0);
    // With two floats per text, the row of "abc", the second text, starts at out[2].
    EXPECT_EQ(out[2], -0.6646067f);
    EXPECT_EQ(out[3], 0.9176928f);
    // The same text gives the same row wherever it sits in a batch.
    float alone[2];
    AIP_EmbedRequest single = {0, texts + 1, 1, 2, alone};
    ASSERT_EQ(p->embed(p->context, &single, &status), 0);
    EXPECT_EQ(std::memcmp(alone, out + 2, sizeof alone), 0);
    for (float v : out) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
    // A null text is refused, while the empty text above is valid input.
    const char *missing[1] = {nullptr};
    AIP_EmbedRequest bad = {0, missing, 1, 2, out};
    EXPECT_EQ(p->embed(p->context, &bad, &status), -6);
    EXPECT_STREQ(status.message, "embedding input is null");

    // Ten bytes hold nine characters and the terminator, so the answer is cut to "determini". The
    // counts follow the cut text: 9 bytes give 3 tokens, not the 8 of the whole answer.
    char answer[10];
    AIP_GenerateRequest ask = {0, nullptr, "abc", 100};
    AIP_GenerateResult result = {answer, sizeof answer, 0, 0, 0};
    ASSERT_EQ(p->generate(p->context, &ask, &result, &status), 0);
    EXPECT_STREQ(answer, "determini");
    EXPECT_EQ(result.answer_length, 9u);
    EXPECT_EQ(result.input_tokens, 1u);
    EXPECT_EQ(result.output_tokens, 3u);
    char whole[64];
    AIP_GenerateResult full = {whole, sizeof whole, 0, 0, 0};
    ASSERT_EQ(p->generate(p->context, &ask, &full, &status), 0);
    EXPECT_STREQ(whole, "deterministic-response-1a47e90b");
}

TEST_F(ProviderTest, RegistryRefusesAndSelects)
{
    const AIP_ProviderAbi *det = aip_deterministic_provider();
    ASSERT_EQ(aip_registry_register(det, &status), 0);
    EXPECT_EQ(aip_registry_register(det, &status), -5);
    EXPECT_STREQ(status.message, "provider already registered");
    std::vector<AIP_ProviderAbi> others(8, *det);
    // The registry keeps pointers into these strings, so they must live until it is emptied.
    // "Deterministic" is accepted beside "deterministic", so names differ by case.
    std::vector<std::string> names = {"Deterministic", "b", "c", "d", "e", "f", "g", "h"};
    // Seven more tables and the first one make eight, which fills the registry. A table without
    // destroy is accepted.
    for (size_t i = 0; i < 7; ++i) {
        others[i].name = names[i].c_str();
        others[i].destroy = nullptr;
        ASSERT_EQ(aip_registry_register(&others[i], &status), 0) << names[i];
    }
    others[7].name = names[7].c_str();
    EXPECT_EQ(aip_registry_register(&others[7], &status), -1);
    EXPECT_STREQ(status.message, "provider registry is full");
    // The registry is still full here, yet the answer is -6: the table is checked before the
    // space.
    AIP_ProviderAbi broken = *det;
    broken.embed = nullptr;
    EXPECT_EQ(aip_registry_register(&broken, &status), -6);
    EXPECT_STREQ(status.message, "invalid provider ABI");

    float out[4];
    const char *texts[1] = {"abc"};
    AIP_EmbedRequest request = {7, texts, 1, 2, out};
    EXPECT_EQ(aip_registry_embed(&request, &status), -8);
    EXPECT_STREQ(status.message, "provider not selected");
    ASSERT_EQ(aip_registry_select("deterministic", &status), 0);
    EXPECT_STREQ(aip_registry_selected_name(), "deterministic");
    ASSERT_EQ(aip_registry_embed(&request, &status), 0);
    // 4097 is one above the largest dimension. It must be refused before anything is written, as
    // out holds four floats.
    AIP_EmbedRequest too_big = {1, texts, 1, 4097, out};
    EXPECT_EQ(aip_registry_embed(&too_big, &status), -6);
    EXPECT_STREQ(status.message, "invalid embedding batch");
    // A cancelled request id stays cancelled; id 0 never is.
    ASSERT_EQ(aip_registry_cancel(7, &status), 0);
    EXPECT_EQ(aip_registry_embed(&request, &status), -1);
    EXPECT_EQ(status.code, AIP_CANCELLED);
    request.request_id = 0;
    EXPECT_EQ(aip_registry_embed(&request, &status), 0);
    EXPECT_EQ(aip_registry_cancel(0, &status), -6);
    // An unknown selection clears the one before.
    EXPECT_EQ(aip_registry_select("nobody", &status), -4);
    EXPECT_EQ(aip_registry_embed(&request, &status), -8);
    EXPECT_STREQ(aip_registry_selected_name(), "");
    // Removing one entry frees a slot, so the table refused as the ninth now fits.
    ASSERT_EQ(aip_registry_unregister("b", &status), 0);
    EXPECT_EQ(aip_registry_unregister("b", &status), -4);
    EXPECT_EQ(aip_registry_register(&others[7], &status), 0);
    // The registry holds the tables, it does not copy them: empty it while
    // they live.
    aip_registry_clear();
}

TEST_F(ProviderTest, EmbeddingHookUsesTheDeterministicProvider)
{
    float out[2];
    // The 9 is a marker that shows a failed call sets the dimension to 0.
    uint32_t dimension = 9;
    EXPECT_EQ(zvec_embedding_text_to_vector("abc", out, 2, &dimension), ZVEC_ERR_NOT_INITIALISED);
    EXPECT_EQ(dimension, 0u);
    EXPECT_EQ(zvec_embedding_configure("other"), ZVEC_ERR_NOT_FOUND);
    EXPECT_STREQ(zvec_last_error(), "embedding provider not configured");
    ASSERT_EQ(zvec_embedding_configure("debug"), 0);
    ASSERT_EQ(zvec_embedding_text_to_vector("abc", out, 2, &dimension), 0);
    EXPECT_EQ(dimension, 2u);
    EXPECT_EQ(out[0], -0.6646067f);
    EXPECT_EQ(out[1], 0.9176928f);
    // Clearing the registry in the fixture is a separate step, so the hook is reset here and must
    // refuse again afterwards.
    zvec_embedding_reset();
    EXPECT_EQ(zvec_embedding_text_to_vector("abc", out, 2, &dimension), ZVEC_ERR_NOT_INITIALISED);
}

} // namespace
