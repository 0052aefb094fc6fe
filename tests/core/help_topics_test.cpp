/*
 * Checks the help topic table: what registration puts in it, how a topic is looked up by name, and
 * what adding a topic accepts or refuses. The tests share one table that outlives each test, so
 * the fixture registers again before and after each of them, which drops the topics a test added.
 * Expected names, order and line counts stand in one list, and the other tests use its length as
 * the starting size when they check return values and positions.
 */
#include "core/help_topics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Every test starts and ends with the table as instance creation leaves it.
class HelpTopicsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterHelpTopics(); }
    void TearDown() override { RegisterHelpTopics(); }
};

// One row of the expected table; its position in the list is also the index the topic must have.
struct ExpectedTopic {
    const char *name;
    int32_t lines;
};

// Order matters here: row 4 must be "select" because index 4 is compared with it. A change in a
// topic's text that adds or removes a line needs its number changed here too.
const ExpectedTopic kExpected[] = {
    {"help", 38},        {"ai", 12},         {"create", 25},       {"alter", 4},
    {"select", 122},     {"update", 11},     {"delete", 14},       {"undelete", 8},
    {"insert", 3},       {"drop", 8},        {"recover", 4},       {"reindex", 2},
    {"lock", 6},         {"unlock", 5},      {"revoke", 28},       {"grant", 29},
    {"login", 2},        {"logout", 2},      {"add", 8},           {"change", 7},
    {"connect", 2},      {"disconnect", 2},  {"commit", 2},        {"rollback", 2},
    {"zap", 2},          {"upload", 8},      {"download", 8},      {"readstorage", 8},
    {"writestorage", 5}, {"export", 2},      {"import", 2},        {"list", 18},
    {"show", 10},        {"set", 55},        {"pack", 5},          {"include", 3},
    {"open", 8},         {"close", 2},       {"run", 4},           {"server", 3},
    {"describe", 4},     {"quit", 3},
};
// Derived from the list, so a new row moves every count and index check that is based on it.
constexpr int kExpectedCount = sizeof kExpected / sizeof kExpected[0];

// Converts only a to z, independent of the locale, and leaves other characters as they are:
// "alter" becomes "ALTER".
std::string Upper(const char *text)
{
    std::string s(text);
    for (char &c : s)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return s;
}

TEST_F(HelpTopicsTest, RegistersTheTopicsInOrderWithTheirLineCounts)
{
    // Stops the test on a wrong count, since the loop below would otherwise compare shifted or
    // absent topics.
    ASSERT_EQ(HelpTopicCount(), kExpectedCount);
    for (int i = 0; i < kExpectedCount; ++i) {
        const HelpTopic *topic = GetHelpTopic(i);
        ASSERT_NE(topic, nullptr) << i;
        EXPECT_STREQ(topic->name, kExpected[i].name) << i;
        EXPECT_EQ(topic->lineCount, kExpected[i].lines) << topic->name;
        // The array ends with the empty text right after the counted lines;
        // no line before it is empty or missing.
        ASSERT_NE(topic->lines[topic->lineCount], nullptr) << topic->name;
        EXPECT_STREQ(topic->lines[topic->lineCount], "") << topic->name;
        for (int32_t k = 0; k < topic->lineCount; ++k) {
            ASSERT_NE(topic->lines[k], nullptr) << topic->name << " line " << k;
            EXPECT_NE(topic->lines[k][0], '\0') << topic->name << " line " << k;
        }
    }
    // Valid indexes run from 0 to the count minus one; either side of that range gives null.
    EXPECT_EQ(GetHelpTopic(kExpectedCount), nullptr);
    EXPECT_EQ(GetHelpTopic(-1), nullptr);
}

TEST_F(HelpTopicsTest, FirstLinesNameTheStatement)
{
    // "help" lists the topic words; "ai" is a summary; "create" and "alter"
    // open with their first numbered form; every other topic opens with its
    // statement word in capitals on a line of its own.
    for (int i = 0; i < HelpTopicCount(); ++i) {
        const HelpTopic *topic = GetHelpTopic(i);
        std::string name = topic->name;
        if (name == "help" || name == "ai")
            continue;
        if (name == "create" || name == "alter") {
            // rfind with position 0 can match only at the start, so this is a prefix test: "alter"
            // must open with "1) ALTER ".
            EXPECT_EQ(std::string(topic->lines[0]).rfind("1) " + Upper(topic->name) + " ", 0), 0u)
                << topic->lines[0];
            continue;
        }
        EXPECT_EQ(std::string(topic->lines[0]), Upper(topic->name)) << name;
        EXPECT_EQ(std::string(topic->lines[1]).rfind("1) " + Upper(topic->name), 0), 0u)
            << topic->lines[1];
    }

    const char *const helpWords[] = {
        "CREATE", "ALTER", "SELECT", "UPDATE", "DELETE", "UNDELETE", "INSERT", "DROP", "RECOVER",
        "REINDEX", "LOCK", "UNLOCK", "GRANT", "REVOKE", "LOGIN", "LOGOUT", "ADD", "CHANGE",
        "DISCONNECT", "CONNECT", "COMMIT", "ROLLBACK", "ZAP", "LIST", "SHOW", "AI", "UPLOAD",
        "DOWNLOAD", "EXPORT", "IMPORT", "PACK", "INCLUDE", "SET", "OPEN", "CLOSE", "DESCRIBE", "QUIT",
    };
    const HelpTopic *help = FindHelpTopic("help");
    ASSERT_NE(help, nullptr);
    // One heading line plus 37 words gives the 38 lines expected for "help".
    ASSERT_EQ(help->lineCount, 1 + static_cast<int32_t>(sizeof helpWords / sizeof helpWords[0]));
    EXPECT_STREQ(help->lines[0], "help  <topic> ");
    for (size_t k = 0; k < sizeof helpWords / sizeof helpWords[0]; ++k)
        EXPECT_STREQ(help->lines[k + 1], helpWords[k]) << k;
}

// Recomputes each longest line by hand, then adds small arrays to pin down where measuring stops.
TEST_F(HelpTopicsTest, LongestLineIsMeasuredUpToTheClosingEmptyText)
{
    for (int i = 0; i < HelpTopicCount(); ++i) {
        const HelpTopic *topic = GetHelpTopic(i);
        int32_t longest = 0;
        for (int32_t k = 0; k < topic->lineCount; ++k)
            longest = std::max(longest, static_cast<int32_t>(strlen(topic->lines[k])));
        EXPECT_EQ(topic->longestLine, longest) << topic->name;
    }
    // The heading is 14 characters with its double and trailing spaces, longer than the longest
    // word, "DISCONNECT", with 10.
    EXPECT_EQ(FindHelpTopic("help")->longestLine, static_cast<int32_t>(strlen("help  <topic> ")));

    // A line after the first empty text belongs to no topic, however long.
    static const char *const plain[] = {"ab", "abcdef", "xyz", "", "a much longer line", ""};
    // A successful add returns the new number of topics. Three lines count here, and the longest
    // is "abcdef" with 6; the 18 characters after the empty text are ignored.
    ASSERT_EQ(AddHelpTopic("plain", plain), kExpectedCount + 1);
    const HelpTopic *topic = FindHelpTopic("plain");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->lineCount, 3);
    EXPECT_EQ(topic->longestLine, 6);

    // A topic without lines is still accepted and takes a slot, with both measures at zero.
    static const char *const none[] = {""};
    ASSERT_EQ(AddHelpTopic("none", none), kExpectedCount + 2);
    EXPECT_EQ(FindHelpTopic("none")->lineCount, 0);
    EXPECT_EQ(FindHelpTopic("none")->longestLine, 0);

    // An array that lacks its closing empty text stops at a NULL entry.
    static const char *const unclosed[] = {"one", "three", nullptr};
    ASSERT_EQ(AddHelpTopic("unclosed", unclosed), kExpectedCount + 3);
    EXPECT_EQ(FindHelpTopic("unclosed")->lineCount, 2);
    EXPECT_EQ(FindHelpTopic("unclosed")->longestLine, 5);
}

TEST_F(HelpTopicsTest, LookupIgnoresCaseAndNeedsTheWholeWord)
{
    // The lookups below compare addresses, so they must return this very slot and not merely an
    // equal topic.
    const HelpTopic *select = GetHelpTopic(4);
    ASSERT_STREQ(select->name, "select");
    for (const char *word : {"select", "SELECT", "Select", "sElEcT"})
        EXPECT_EQ(FindHelpTopic(word), select) << word;
    EXPECT_EQ(FindHelpTopic("ReadStorage"), GetHelpTopic(27));
    EXPECT_EQ(FindHelpTopic("HELP"), GetHelpTopic(0));

    // Neither a prefix, a longer word nor a trailing space matches; the lookup does not trim its
    // input.
    for (const char *word : {"foo", "", "sel", "selects", "select ", "read storage"})
        EXPECT_EQ(FindHelpTopic(word), nullptr) << '"' << word << '"';
    EXPECT_EQ(FindHelpTopic(nullptr), nullptr);

    // With two topics of one name the first registered answers.
    static const char *const other[] = {"OTHER", ""};
    // A name that differs only in case is not refused as a duplicate, but the later entry stays
    // hidden behind the earlier one.
    ASSERT_GT(AddHelpTopic("Select", other), 0);
    EXPECT_EQ(FindHelpTopic("SELECT"), select);
}

// Slots must keep their addresses across registrations, so a topic pointer obtained earlier still
// points to the same topic.
TEST_F(HelpTopicsTest, RegisteringAgainLeavesTheSameFortyTopics)
{
    const HelpTopic *before[kExpectedCount];
    for (int i = 0; i < kExpectedCount; ++i)
        before[i] = GetHelpTopic(i);
    const char *const *selectLines = FindHelpTopic("select")->lines;

    RegisterHelpTopics();
    RegisterHelpTopics();
    ASSERT_EQ(HelpTopicCount(), kExpectedCount);
    for (int i = 0; i < kExpectedCount; ++i) {
        EXPECT_EQ(GetHelpTopic(i), before[i]);
        EXPECT_STREQ(GetHelpTopic(i)->name, kExpected[i].name);
        EXPECT_EQ(GetHelpTopic(i)->lineCount, kExpected[i].lines);
    }
    EXPECT_EQ(FindHelpTopic("select")->lines, selectLines);

    // Topics added after registration do not survive the next one.
    static const char *const extra[] = {"EXTRA", ""};
    ASSERT_EQ(AddHelpTopic("extra", extra), kExpectedCount + 1);
    ASSERT_NE(FindHelpTopic("extra"), nullptr);
    RegisterHelpTopics();
    EXPECT_EQ(HelpTopicCount(), kExpectedCount);
    EXPECT_EQ(FindHelpTopic("extra"), nullptr);
    // The slot of the dropped topic lies past the count again, so it can't be reached by index
    // either.
    EXPECT_EQ(GetHelpTopic(kExpectedCount), nullptr);
}

TEST_F(HelpTopicsTest, TableHoldsTwoHundredTopics)
{
    static const char *const text[] = {"X", ""};
    char name[32];
    // n is the count expected after each add, so the first name is "extra43" when 42 topics are
    // registered.
    for (int n = kExpectedCount + 1; n <= kHelpTopicSlots; ++n) {
        snprintf(name, sizeof name, "extra%d", n);
        ASSERT_EQ(AddHelpTopic(name, text), n);
    }
    // A full table refuses with 0 and leaves the count and the existing entries alone.
    EXPECT_EQ(AddHelpTopic("overflow", text), 0);
    EXPECT_EQ(HelpTopicCount(), kHelpTopicSlots);
    EXPECT_EQ(FindHelpTopic("overflow"), nullptr);
    EXPECT_NE(FindHelpTopic("extra200"), nullptr);

    RegisterHelpTopics();
    EXPECT_EQ(HelpTopicCount(), kExpectedCount);
    EXPECT_EQ(FindHelpTopic("extra200"), nullptr);
    // Registration frees the added slots for use, so the next add lands right after the registered
    // topics.
    EXPECT_EQ(AddHelpTopic("again", text), kExpectedCount + 1);
}

TEST_F(HelpTopicsTest, AddRefusesUnusableArguments)
{
    static const char *const text[] = {"X", ""};
    EXPECT_EQ(AddHelpTopic(nullptr, text), 0);
    EXPECT_EQ(AddHelpTopic("", text), 0);
    EXPECT_EQ(AddHelpTopic("nolines", nullptr), 0);
    // None of the refused calls may use up a slot.
    EXPECT_EQ(HelpTopicCount(), kExpectedCount);

    // A name beyond the slot is cut to 255 characters.
    std::string longName(300, 'n');
    // An overlong name is shortened rather than refused, and the topic is then found under its
    // first 255 characters.
    ASSERT_EQ(AddHelpTopic(longName.c_str(), text), kExpectedCount + 1);
    const HelpTopic *topic = GetHelpTopic(kExpectedCount);
    EXPECT_EQ(strlen(topic->name), 255u);
    EXPECT_EQ(FindHelpTopic(longName.substr(0, 255).c_str()), topic);
}

TEST_F(HelpTopicsTest, LookupNeverMissesWhileAnotherInstanceRegisters)
{
    // Instance creation on one thread must not make HELP on another thread
    // find an empty table or a half-written slot.
    std::atomic<bool> stop{false};
    std::thread creator([&stop] {
        while (!stop.load())
            RegisterHelpTopics();
    });
    // Misses are counted instead of asserted inside the loop: a fatal assertion would return while
    // the thread is still joinable, and destroying it then ends the program.
    int misses = 0;
    for (int i = 0; i < 20000; ++i) {
        const HelpTopic *topic = FindHelpTopic("SET");
        // Checking the count and first line as well as the pointer also catches a slot whose
        // fields do not belong together.
        if (topic == nullptr || topic->lineCount != 55 || strcmp(topic->lines[0], "SET") != 0)
            ++misses;
    }
    // Must come before the join, because the creator loops until it sees the flag.
    stop.store(true);
    creator.join();
    EXPECT_EQ(misses, 0);
}

}  // namespace
