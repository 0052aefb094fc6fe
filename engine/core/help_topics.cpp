#include "core/help_topics.h"

#include <cstring>
#include <mutex>

#include "core/help_texts.h"
#include "core/platform/text.h"

namespace {

HelpTopic g_topics[kHelpTopicSlots];
int g_topicCount = 0;

// Instance creation refills the table while HELP statements of other
// instances may be reading it; every access goes through this lock.
std::mutex g_topicLock;

// Counts the lines up to the first empty text. A NULL entry also ends the
// text: a caller's array without its closing empty text must not be walked
// past what it holds.
void MeasureLines(const char *const *lines, int32_t &count, int32_t &longest)
{
    count = 0;
    longest = 0;
    if (lines == nullptr)
        return;
    for (const char *const *line = lines; *line != nullptr && (*line)[0] != '\0'; ++line) {
        size_t len = strlen(*line);
        int32_t width = len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(len);
        if (width > longest)
            longest = width;
        if (count == INT32_MAX)
            break;
        ++count;
    }
}

void FillSlot(HelpTopic &slot, const char *name, const char *const *lines)
{
    memset(&slot, 0, sizeof slot);
    CopyText(slot.name, sizeof slot.name, name);
    slot.lines = lines;
    MeasureLines(lines, slot.lineCount, slot.longestLine);
}

bool SlotHolds(const HelpTopic &slot, const char *name, const char *const *lines)
{
    return slot.lines == lines && strncmp(slot.name, name, sizeof slot.name - 1) == 0;
}

int AddTopicLocked(const char *name, const char *const *lines)
{
    if (g_topicCount >= kHelpTopicSlots)
        return 0;
    if (name == nullptr || name[0] == '\0' || lines == nullptr)
        return 0;
    FillSlot(g_topics[g_topicCount], name, lines);
    return ++g_topicCount;
}

}  // namespace

void RegisterHelpTopics()
{
    int count = 0;
    const HelpText *texts = HelpTexts(&count);
    if (count > kHelpTopicSlots)
        count = kHelpTopicSlots;

    std::lock_guard<std::mutex> guard(g_topicLock);
    // The outcome is the empty table refilled with the topics in order. A
    // slot that already holds its topic is left untouched, so a HELP that
    // found it keeps reading unchanged text while another instance is made.
    for (int i = 0; i < count; ++i) {
        if (!SlotHolds(g_topics[i], texts[i].name, texts[i].lines))
            FillSlot(g_topics[i], texts[i].name, texts[i].lines);
    }
    for (int i = count; i < kHelpTopicSlots; ++i) {
        if (g_topics[i].lines != nullptr || g_topics[i].name[0] != '\0')
            memset(&g_topics[i], 0, sizeof g_topics[i]);
    }
    g_topicCount = count;
}

int AddHelpTopic(const char *name, const char *const *lines)
{
    std::lock_guard<std::mutex> guard(g_topicLock);
    return AddTopicLocked(name, lines);
}

const HelpTopic *FindHelpTopic(const char *word)
{
    if (word == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_topicLock);
    for (int i = 0; i < g_topicCount; ++i) {
        if (QRV_StrICmp(g_topics[i].name, word) == 0)
            return &g_topics[i];
    }
    return nullptr;
}

int HelpTopicCount()
{
    std::lock_guard<std::mutex> guard(g_topicLock);
    return g_topicCount;
}

const HelpTopic *GetHelpTopic(int index)
{
    std::lock_guard<std::mutex> guard(g_topicLock);
    if (index < 0 || index >= g_topicCount)
        return nullptr;
    return &g_topics[index];
}
