// Random texts through every reader: no crash, no read outside the text, and
// the end of the text is final. Each text sits at the very end of its own
// heap block, so the sanitizer build catches a read one byte too far.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

#include "lexer_fixture.h"

namespace {

using Reader = TOKENCODE (*)(VELQUOR_OBJECT *);

const Reader kReaders[] = {GetStatementToken, GetSqlToken,      GetListToken, GetPlainToken,
                           GetValueToken,     GetFunctionToken, GetLoginToken};

// Mostly the characters that steer the scanner, now and then any byte.
char RandomByte(std::mt19937 &rng)
{
    static const char kSteering[] = "=![]0123456789'\"\\ \t.<>&|-abcWHERE_(),;$\n";
    std::uniform_int_distribution<int> pick(0, 9);
    if (pick(rng) == 0) {
        std::uniform_int_distribution<int> any(1, 255);
        return static_cast<char>(any(rng));
    }
    std::uniform_int_distribution<size_t> which(0, sizeof kSteering - 2);
    return kSteering[which(rng)];
}

}  // namespace

TEST_F(LexerTest, RandomTextsStayInsideTheText)
{
    for (unsigned seed : {1u, 7u, 42u, 2024u}) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> length(0, 48);
        std::uniform_int_distribution<int> choose(0, 9);
        std::uniform_int_distribution<size_t> reader(0, std::size(kReaders) - 1);
        for (int iteration = 0; iteration < 4000; ++iteration) {
            const size_t n = length(rng);
            char *text = static_cast<char *>(std::malloc(n + 1));
            ASSERT_NE(text, nullptr);
            for (size_t i = 0; i < n; ++i) {
                char c = RandomByte(rng);
                text[i] = c != '\0' ? c : 'z';
            }
            text[n] = '\0';
            if (choose(rng) == 0)
                ResetPartialEqualSlots(obj_);

            SetTokenInput(obj_, text);
            bool ended = false;
            int32_t end_column = -1;
            // Every token read moves on by at least one byte until the end,
            // so the text is used up within n + 1 of them; raw reads may
            // stand still on a delimiter.
            for (size_t token_reads = 0; token_reads < n + 3;) {
                const int32_t before = GetTokenColumn(obj_);
                const bool raw = choose(rng) == 0;  // reads no token code
                TOKENCODE t = NOTOKEN;
                if (raw)
                    ReadRawWord(obj_);
                else
                    t = kReaders[reader(rng)](obj_);
                token_reads += raw ? 0 : 1;
                const int32_t column = GetTokenColumn(obj_);
                ASSERT_GE(column, before);
                ASSERT_LE(column, static_cast<int32_t>(n + 1)) << "seed " << seed;
                ASSERT_LT(std::strlen(lx().TokenText), sizeof lx().TokenText);
                ASSERT_TRUE(lx().Token >= 0 && lx().Token < kTokenNameCount);
                ASSERT_TRUE(lx().PartialEqualCount >= -1 && lx().PartialEqualCount <= 15);
                ASSERT_TRUE(lx().NotPartialEqualCount >= -1 && lx().NotPartialEqualCount <= 15);
                if (column == static_cast<int32_t>(n + 1)) {
                    if (!ended) {
                        ended = true;
                        end_column = column;
                    } else {
                        if (!raw) {
                            ASSERT_EQ(t, ENDOFSTRING);
                        }
                        ASSERT_EQ(column, end_column);
                    }
                }
            }
            ASSERT_TRUE(ended) << "seed " << seed << " iteration " << iteration;
            for (Reader r : kReaders)
                ASSERT_EQ(r(obj_), ENDOFSTRING);
            std::free(text);
        }
    }
}
