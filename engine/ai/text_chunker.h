// The canonical form of a source row's text (line breaks and blank runs
// folded, its SHA-256 beside it) and the cutting of that form into
// overlapping runs of words, each with a SHA-256 of its own.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t AI_CHUNK_MAX_WORDS = 16384;
constexpr uint32_t AI_CHUNK_MAX_CHUNKS = 256;

struct AI_TextChunk {
    uint32_t index;
    uint32_t byte_offset;
    uint32_t byte_length;
    uint32_t word_count;
    char chunk_hash[65];
};

// Normalises length bytes of text into out (size bytes, a terminator
// included; length + 1 always suffices) and hashes the result into hash (65
// bytes). 0, or -6 with *out_length 0.
int ai_text_normalize(const char *text, size_t length, char *out, size_t size, size_t *out_length, char *hash);
// Cuts normalised text into chunks of words_per_chunk words, consecutive
// chunks sharing overlap words. 0, or -6 with *count 0.
int ai_text_chunk(const char *text, size_t length, uint32_t words_per_chunk, uint32_t overlap, AI_TextChunk *chunks,
                  uint32_t capacity, uint32_t *count);
