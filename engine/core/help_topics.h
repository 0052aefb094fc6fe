// The HELP topic table: one slot per statement word of the dialect, each
// pointing at a fixed text compiled into the engine. The table is process-wide
// and is refilled whenever an engine instance is created.
#pragma once
#include <cstdint>

constexpr int kHelpTopicSlots = 200;
constexpr int kHelpTopicNameSize = 256;

struct HelpTopic {
    char name[kHelpTopicNameSize];  // as registered (lower case), cut at 255
    int32_t longestLine;            // length of the longest line
    int32_t lineCount;              // lines before the closing empty text
    const char *const *lines;       // ends with an empty text, not with NULL
};

// Empties the table and registers the topics of the dialect, always in
// the same order, so a second call leaves the same topics.
void RegisterHelpTopics();

// Fills the next free slot with the name and the lines (counted up to the
// first empty text) and returns the new topic count; 0 when all 200 slots are
// in use, when the name is NULL or empty, or when the lines are NULL.
int AddHelpTopic(const char *name, const char *const *lines);

// The first registered topic whose name equals the word without regard to
// case, or NULL. The slot stays valid for the life of the process; a refill
// puts the same topic back into it.
const HelpTopic *FindHelpTopic(const char *word);

// Number of registered topics, and the topic of a slot (NULL outside 0..count-1).
int HelpTopicCount();
const HelpTopic *GetHelpTopic(int index);
