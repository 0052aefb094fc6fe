/*
 * Exercises the display slot, its queue of lines and the shell window on top of it, by sending
 * window messages and reading back what was stored and shown. Text goes from DisplayMessage or
 * typed keys into the queue of slot 0, whose lines are numbered from 1, and on to a sink that
 * records it. The shell tests run on a fixture whose last queue line is the input line, prompt
 * included. Slots, sink and command list outlive a single test, so they are set up afresh at the
 * start and the slots are initialised again at the end.
 */
#include "core/display.h"
#include "core/display_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/reporter.h"
#include "exec/startup.h"
#include "instance_helpers.h"

namespace {

// Records what the display shows.
class RecordingSink : public DisplaySink {
public:
    // The constructor installs the sink and keeps the one it replaced, which the destructor puts
    // back; nested sinks must therefore be destroyed in reverse order.
    RecordingSink() { previous_ = SetDisplaySink(this); }
    ~RecordingSink() override { SetDisplaySink(previous_); }
    // The answer 7 differs from the 0 and 1 that DisplayMessage gives elsewhere, so a test can
    // tell that the sink produced the result.
    int AppendLine(const char *text) override
    {
        lines.emplace_back(text);
        return 7;
    }
    void Clear() override { ++clears; }
    void Prompt(const char *prompt) override { prompts.emplace_back(prompt); }
    void InputChanged(const char *line, int32_t length, int32_t caret) override
    {
        // Takes the given length rather than looking for a terminator. The parameter caret hides
        // the member of that name, hence the this-> below.
        input.assign(line, static_cast<size_t>(length));
        this->caret = caret;
    }
    std::vector<std::string> lines;
    std::vector<std::string> prompts;
    std::string input;
    int32_t caret = -1;
    int clears = 0;

private:
    DisplaySink *previous_;
};

std::string Line(int32_t n)
{
    const char *text = GetDisplayLineText(0, n);
    return text == nullptr ? std::string("<none>") : std::string(text, static_cast<size_t>(GetDisplayLineLength(0, n)));
}

// A deleted queue reports a count of -1, so the loop does not run and the result is empty, as for
// an empty queue.
std::vector<std::string> AllLines()
{
    std::vector<std::string> out;
    for (int32_t n = 1; n <= GetDisplayLineCount(0); ++n)
        out.push_back(Line(n));
    return out;
}

// Packs a mouse position with x in the low 16 bits and y in the high 16. Both must be within 0 to
// 65535, or x would spill into y.
uint32_t Point(int x, int y)
{
    return static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16);
}

// A shell window on a fresh slot, driven by key events.
class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Order matters here: creating the window queues the banner, and the prompt can be set
        // only once the window exists. The reset then drops the banner, so that a test starts with
        // the single line "zOrq>". That prompt has 5 characters, which is why 5 is the leftmost
        // caret position in the tests below.
        InitDisplaySlots();
        inst_.reset(CreateVelquorInstance());
        ASSERT_NE(inst_, nullptr);
        ASSERT_EQ(CreateShellWindow(inst_.get(), window(), kWmInitDialog, 0, 0), 1);
        ASSERT_EQ(SetShellPrompt(inst_.get(), "zOrq>"), 1);
        ASSERT_EQ(SetShellExecFunction(inst_.get(), &ShellWindowTest::Exec), 1);
        executed().clear();
        current_ = inst_.get();
        ServerDisplayOn(inst_.get());
        ResetDisplayQueue(0);
        ShowShellPrompt(inst_.get());
    }
    void TearDown() override
    {
        // Cleared before the instance is destroyed, so that Exec is not left with a dangling
        // pointer.
        current_ = nullptr;
        inst_.reset();
        InitDisplaySlots();
    }

    void *window() { return &window_token_; }
    DisplaySlot *slot() { return GetDisplaySlot(0); }
    void Type(const std::string &text)
    {
        // Going through unsigned char keeps bytes above 127 from turning into negative character
        // codes.
        for (unsigned char c : text)
            ProcessServerDisplayWindowMessage(window(), kWmChar, c, 0);
    }
    void Key(uint32_t key) { ProcessServerDisplayWindowMessage(window(), kWmKeyDown, key, 0); }
    // Text travels as character messages, but Return as a key-down message.
    void Enter(const std::string &text)
    {
        Type(text);
        Key(kKeyReturn);
    }
    // The input line is the last one in the queue; messages shown meanwhile are placed above it.
    std::string Input() { return Line(GetDisplayLineCount(0)); }

    // Static because Exec is a static function without access to the fixture object. The list
    // persists from test to test, so SetUp empties it.
    static std::vector<std::string> &executed()
    {
        static std::vector<std::string> commands;
        return commands;
    }
    // The host's command runner: it answers through the display.
    static int Exec(const char *command)
    {
        executed().emplace_back(command);
        DisplayMessage(current_, ("ran " + std::string(command)).c_str());
        return 1;
    }

    // Installed when the fixture is constructed, before SetUp runs, so it also records what window
    // creation shows.
    RecordingSink sink_;
    std::unique_ptr<UserSlot, InstanceDeleter> inst_;
    int window_token_ = 0;
    static UserSlot *current_;
};

UserSlot *ShellWindowTest::current_ = nullptr;

TEST(DisplayQueueTest, RingKeepsCapacityMinusOneLines)
{
    InitDisplaySlots();
    RecordingSink sink;
    ASSERT_EQ(OpenDisplayDialog(), 0);
    EXPECT_EQ(GetDisplayQueueCapacity(0), 1000);
    EXPECT_EQ(GetDisplayQueueEntrySize(0), 65536);
    EXPECT_EQ(IsDisplayQueueEmpty(0), 1);
    for (int i = 1; i <= 1000; ++i)
        ASSERT_EQ(AppendDisplayLine(GetDisplaySlot(0), ("line " + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(GetDisplayLineCount(0), 999);
    EXPECT_EQ(IsDisplayQueueFull(0), 1);
    EXPECT_EQ(Line(1), "line 2");
    EXPECT_EQ(Line(999), "line 1000");
    EXPECT_EQ(Line(1000), "<none>");
    EXPECT_EQ(GetDisplayLineLength(0, 0), 0);
    EXPECT_EQ(sink.lines.size(), 1000u);

    // A full queue refuses a plain put; taking frees the oldest entry.
    EXPECT_EQ(PutDisplayQueueLine(0, "x", 1), -1);
    char buffer[4] = {};
    EXPECT_EQ(TakeDisplayQueueLine(0, buffer, 3), 1);
    EXPECT_EQ(std::string(buffer, 3), "lin");
    EXPECT_EQ(GetDisplayLineCount(0), 998);
    EXPECT_EQ(ResetDisplayQueue(0), 1);
    EXPECT_EQ(TakeDisplayQueueLine(0, buffer, 3), -1);
    EXPECT_EQ(GetDisplayLineCount(0), 0);

    // A deleted queue counts -1 where an empty one counts 0, which lets a caller tell the two
    // apart.
    EXPECT_EQ(DeleteDisplayQueue(0), 1);
    EXPECT_EQ(GetDisplayLineCount(0), -1);
    EXPECT_EQ(ResetDisplayQueue(0), 0);
    EXPECT_EQ(ClearDisplaySelection(0), -1);
    EXPECT_EQ(GetDisplaySlot(1), nullptr);
    InitDisplaySlots();
}

TEST(DisplayQueueTest, LongLineIsCutAndSlotIsSingle)
{
    InitDisplaySlots();
    ASSERT_EQ(OpenDisplayDialog(), 0);
    EXPECT_EQ(OpenDisplayDialog(), -1);  // the one slot is in use
    std::string longLine(70000, 'q');
    // Index 65535 is the last character that fits in 65536, so the 'z' there shows that the cut
    // falls exactly at the limit and not one character earlier.
    longLine[65535] = 'z';
    ASSERT_EQ(AppendDisplayLine(GetDisplaySlot(0), longLine.c_str()), 1);
    EXPECT_EQ(GetDisplayLineLength(0, 1), 65536);
    EXPECT_EQ(Line(1), longLine.substr(0, 65536));
    EXPECT_EQ(SetDisplayLineLength(0, 1, 3), 3);
    EXPECT_EQ(Line(1), "qqq");
    EXPECT_EQ(SetDisplayLineLength(0, 2, 3), 0);

    // After the window closed, appends store nothing and a new window reuses the slot.
    EXPECT_EQ(CloseDisplayDialog(0), 1);
    // The slot can still be fetched after closing; a queue_id of -1 marks it as having no queue.
    EXPECT_EQ(GetDisplaySlot(0)->queue_id, -1);
    EXPECT_EQ(AppendDisplayLine(GetDisplaySlot(0), "lost"), 0);
    EXPECT_EQ(OpenDisplayDialog(), 0);
    EXPECT_EQ(GetDisplaySlot(0)->queue_id, 0);
    InitDisplaySlots();
}

TEST(DisplayMessageTest, RoadsByDisplayFlagOwnerAndSink)
{
    InitDisplaySlots();
    std::unique_ptr<UserSlot, InstanceDeleter> inst(CreateVelquorInstance());
    ASSERT_NE(inst, nullptr);
    RecordingSink sink;

    // Display off: 1 and nothing shown.
    EXPECT_EQ(DisplayMessage(inst.get(), "hidden"), 1);
    EXPECT_TRUE(sink.lines.empty());
    // Display on without a window: the sink shows it and answers.
    ServerDisplayOn(inst.get());
    EXPECT_EQ(DisplayMessage(inst.get(), "console"), 7);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"console"});

    // With a display window the line is queued and shown; the result is 1.
    int token = 0;
    ASSERT_EQ(CreateServerDisplayWindow(inst.get(), &token, kWmInitDialog, 0, 0), 1);
    EXPECT_EQ(inst->display_owner, inst.get());
    EXPECT_EQ(IsDisplayWindowOpen(inst.get()), 1);
    EXPECT_EQ(DisplayMessage(inst.get(), "queued"), 1);
    EXPECT_EQ(AllLines(), std::vector<std::string>{"queued"});
    EXPECT_EQ(sink.lines.back(), "queued");

    // Display off again: 1 and the queue is unchanged.
    ServerDisplayOff(inst.get());
    EXPECT_EQ(DisplayMessage(inst.get(), "off"), 1);
    EXPECT_EQ(GetDisplayLineCount(0), 1);

    // The window closes: an owner whose window is gone gets 0.
    ServerDisplayOn(inst.get());
    ProcessServerDisplayWindowMessage(&token, kWmCommand, kCommandCancel, 0);
    EXPECT_EQ(IsDisplayWindowOpen(inst.get()), 0);
    // There is no falling back to the sink here, unlike the first "console" message, which was
    // sent before the instance had a window.
    EXPECT_EQ(DisplayMessage(inst.get(), "gone"), 0);
    EXPECT_EQ(DisplayMessage(nullptr, "x"), 0);
    InitDisplaySlots();
}

TEST(DisplayMessageTest, ServerWindowHasNoBannerAndPromptIsBounded)
{
    InitDisplaySlots();
    std::unique_ptr<UserSlot, InstanceDeleter> inst(CreateVelquorInstance());
    int token = 0;
    ASSERT_EQ(CreateServerDisplayWindow(inst.get(), &token, kWmInitDialog, 0, 0), 1);
    EXPECT_EQ(GetDisplayLineCount(0), 0);
    EXPECT_EQ(GetDisplaySlot(0)->shell_mode, 0);
    // 31 characters are the longest prompt accepted. One of 32 is refused whole, not cut, and the
    // earlier prompt stays.
    EXPECT_EQ(SetShellPrompt(inst.get(), "0123456789012345678901234567890"), 1);
    EXPECT_EQ(SetShellPrompt(inst.get(), "01234567890123456789012345678901"), 0);
    EXPECT_STREQ(GetDisplaySlot(0)->prompt, "0123456789012345678901234567890");
    // Keys are ignored outside shell mode.
    EXPECT_EQ(DisplayWindowProc(&token, kWmChar, 'a', 0), 0);
    EXPECT_EQ(DisplayWindowProc(nullptr, kWmChar, 'a', 0), 0);
    InitDisplaySlots();
}

TEST(DisplayMessageTest, ShellWindowShowsBannerAndPrompt)
{
    InitDisplaySlots();
    RecordingSink sink;
    std::unique_ptr<UserSlot, InstanceDeleter> inst(CreateVelquorInstance());
    int token = 0;
    ASSERT_EQ(CreateShellWindow(inst.get(), &token, kWmInitDialog, 0, 0), 1);
    // The prompt is empty until the host sets it after the window exists.
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"Velquor AI server, Version 1.25",
                                                     "Type 'quorvane,tolvibe;' to login.",
                                                     "Type help<cr> to see the list of commands", ""}));
    // The display is not switched on in this test, yet banner and prompt appear: window creation
    // does not depend on that flag.
    EXPECT_EQ(sink.prompts.size(), 1u);
    // A second initialisation message shows no second banner.
    ProcessServerDisplayWindowMessage(&token, kWmInitDialog, 0, 0);
    EXPECT_EQ(GetDisplayLineCount(0), 4);
    InitDisplaySlots();
}

TEST_F(ShellWindowTest, EnterRunsTheTypedCommandBetweenPrompts)
{
    // Exec gets just the text behind the prompt, while queue and history keep the prompt with it.
    // Exec answers before the new prompt is shown, so its line lands between the two.
    Enter("select 1;");
    EXPECT_EQ(executed(), std::vector<std::string>{"select 1;"});
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"zOrq>select 1;", "ran select 1;", "zOrq>"}));
    EXPECT_EQ(slot()->caret, 5);
    EXPECT_EQ(slot()->history_count, 1);
    EXPECT_STREQ(slot()->history_top->text, "zOrq>select 1;");
    EXPECT_EQ(sink_.prompts.back(), "zOrq>");
}

TEST_F(ShellWindowTest, EnterOnPromptOnlyAddsNoHistory)
{
    // The blanks are trimmed from the stored line too, which leaves the bare prompt.
    Enter("   ");
    EXPECT_TRUE(executed().empty());
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"zOrq>", "zOrq>"}));
    EXPECT_EQ(slot()->history_count, 0);
}

TEST_F(ShellWindowTest, ClsClearsEarlierLinesAndLeavesTwoPrompts)
{
    Enter("one");
    // The window handles this command itself, so Exec does not see it, though it still counts as a
    // history entry.
    Enter("CLS");
    EXPECT_EQ(executed(), std::vector<std::string>{"one"});
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"zOrq>", "zOrq>"}));
    EXPECT_EQ(sink_.clears, 1);
    EXPECT_EQ(slot()->history_count, 2);
}

TEST_F(ShellWindowTest, EditingKeysMoveCaretAndChangeTheLine)
{
    Type("abcd");
    EXPECT_EQ(Input(), "zOrq>abcd");
    EXPECT_EQ(sink_.input, "zOrq>abcd");
    // The caret stands at 9, behind "zOrq>abcd", and two steps left bring it to 7. X goes in there
    // and moves it to 8, Backspace removes X and returns it to 7, and Delete then takes the 'c'
    // under it.
    Key(kKeyLeft);
    Key(kKeyLeft);
    Type("X");  // inserted at the caret
    EXPECT_EQ(Input(), "zOrq>abXcd");
    ProcessServerDisplayWindowMessage(window(), kWmChar, 8, 0);  // Backspace
    EXPECT_EQ(Input(), "zOrq>abcd");
    Key(kKeyDelete);
    EXPECT_EQ(Input(), "zOrq>abd");
    Key(kKeyHome);
    EXPECT_EQ(slot()->caret, 5);
    ProcessServerDisplayWindowMessage(window(), kWmChar, 8, 0);  // nothing before the prompt's end
    EXPECT_EQ(Input(), "zOrq>abd");
    Key(kKeyLeft);  // stays behind the prompt
    EXPECT_EQ(slot()->caret, 5);
    Key(kKeyEnd);
    EXPECT_EQ(slot()->caret, 8);
    Key(kKeyRight);
    EXPECT_EQ(slot()->caret, 8);
    ProcessServerDisplayWindowMessage(window(), kWmChar, '\t', 0);  // control codes are ignored
    ProcessServerDisplayWindowMessage(window(), kWmChar, 200, 0);
    EXPECT_EQ(Input(), "zOrq>abd");
}

TEST_F(ShellWindowTest, FullInputLineRefusesCharacters)
{
    // The limit counts the prompt's 5 characters as well, so this text fills the line exactly and
    // the next character is dropped.
    std::string text(kShellInputLimit - 5, 'a');
    Type(text);
    EXPECT_EQ(slot()->input_length, kShellInputLimit);
    Type("b");
    EXPECT_EQ(slot()->input_length, kShellInputLimit);
    EXPECT_EQ(Input().back(), 'a');
}

TEST_F(ShellWindowTest, HistoryBrowsesFromWhereItStarted)
{
    Enter("a");
    Enter("b");
    Enter("c");
    // Up gives c, then b, and stays on b instead of going on to a. Down returns to c and from
    // there reaches a.
    Key(kKeyUp);
    EXPECT_EQ(Input(), "zOrq>c");
    EXPECT_EQ(slot()->caret, 6);
    Key(kKeyUp);
    EXPECT_EQ(Input(), "zOrq>b");
    Key(kKeyUp);
    EXPECT_EQ(Input(), "zOrq>b");
    Key(kKeyDown);
    EXPECT_EQ(Input(), "zOrq>c");
    Key(kKeyDown);
    EXPECT_EQ(Input(), "zOrq>a");
    // Up recalls, Enter runs the recalled command.
    Key(kKeyReturn);
    EXPECT_EQ(executed().back(), "a");
}

TEST(ShellHistoryTest, EqualNeighboursCollapseAndTheLimitHolds)
{
    InitDisplaySlots();
    DisplaySlot *slot = GetDisplaySlot(0);
    EXPECT_EQ(ShellHistoryUp(slot), nullptr);
    // Browsing from x over an equal x removes one of the two.
    AddShellHistory(slot, "y");
    AddShellHistory(slot, "x");
    // Stored trimmed, as "x". Adding does not merge equal neighbours, so the count is 3 until
    // browsing passes over the pair.
    AddShellHistory(slot, "  x ");
    EXPECT_EQ(slot->history_count, 3);
    EXPECT_STREQ(ShellHistoryUp(slot), "x");
    EXPECT_STREQ(ShellHistoryUp(slot), "x");
    EXPECT_EQ(slot->history_count, 2);
    EXPECT_STREQ(ShellHistoryDown(slot), "y");

    FreeShellHistory(slot);
    // One entry more than the limit forces a removal, and since "cmd 1" survives, it is not simply
    // the oldest that goes.
    for (int i = 1; i <= kShellHistoryLimit + 1; ++i)
        AddShellHistory(slot, ("cmd " + std::to_string(i)).c_str());
    EXPECT_EQ(slot->history_count, kShellHistoryLimit);
    // The browse position stayed at the bottom end, so the top end went.
    EXPECT_STREQ(slot->history_bottom->text, "cmd 1");
    // Walks the links to check that the chain itself was shortened, not just the counter.
    int count = 0;
    for (HistoryEntry *e = slot->history_top; e != nullptr; e = e->below)
        ++count;
    EXPECT_EQ(count, kShellHistoryLimit);
    InitDisplaySlots();
}

TEST_F(ShellWindowTest, ScrollingStaysWithinTheLines)
{
    for (int i = 0; i < 40; ++i)
        DisplayMessage(inst_.get(), ("row " + std::to_string(i)).c_str());
    EXPECT_EQ(GetDisplayLineCount(0), 41);
    EXPECT_EQ(slot()->first_visible_line, 41 - 25 + 1);

    ProcessServerDisplayWindowMessage(window(), kWmVScroll, kScrollThumbTrack | (500u << 16), 0);
    EXPECT_EQ(slot()->first_visible_line, 41);
    ProcessServerDisplayWindowMessage(window(), kWmVScroll, kScrollThumbTrack | (1u << 16), 0);
    ProcessServerDisplayWindowMessage(window(), kWmVScroll, kScrollLineUp, 0);
    EXPECT_EQ(slot()->first_visible_line, 1);
    ProcessServerDisplayWindowMessage(window(), kWmVScroll, kScrollPageDown, 0);
    EXPECT_EQ(slot()->first_visible_line, 26);
    // Horizontal scrolling uses the same line-up code for a step left, which stops at 0.
    ProcessServerDisplayWindowMessage(window(), kWmHScroll, kScrollLineUp, 0);
    EXPECT_EQ(slot()->horizontal_offset, 0);
    ProcessServerDisplayWindowMessage(window(), kWmHScroll, kScrollLineDown, 0);
    EXPECT_EQ(slot()->horizontal_offset, 1);
    // A key scrolls back to the last page.
    Type("z");
    EXPECT_EQ(slot()->first_visible_line, 41 - 25 + 1);
}

TEST_F(ShellWindowTest, MouseSelectsLines)
{
    for (int i = 0; i < 9; ++i)
        DisplayMessage(inst_.get(), ("row " + std::to_string(i)).c_str());
    ProcessServerDisplayWindowMessage(window(), kWmPaint, 0, 0);
    ASSERT_EQ(slot()->rows_painted, 10);

    ProcessServerDisplayWindowMessage(window(), kWmLButtonDblClk, 0, Point(3, 3 * kDisplayLineHeight + 1));
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(IsLineSelected(0, n), n == 4 ? 1 : 0) << n;

    ProcessServerDisplayWindowMessage(window(), kWmLButtonDown, 0, Point(3, 2 * kDisplayLineHeight));
    EXPECT_EQ(IsLineSelected(0, 4), 0);
    ProcessServerDisplayWindowMessage(window(), kWmMouseMove, 0, Point(3, 5 * kDisplayLineHeight));
    ProcessServerDisplayWindowMessage(window(), kWmLButtonUp, 0, Point(3, 5 * kDisplayLineHeight));
    int selected = 0;
    for (int n = 1; n <= 10; ++n)
        selected += IsLineSelected(0, n);
    EXPECT_EQ(selected, 4);
    EXPECT_EQ(IsLineSelected(0, 3), 1);
    EXPECT_EQ(IsLineSelected(0, 6), 1);

    // A click on the input line puts the caret at the clicked column, not
    // inside the prompt.
    ProcessServerDisplayWindowMessage(window(), kWmLButtonDown, 0, Point(1, 9 * kDisplayLineHeight));
    EXPECT_EQ(slot()->caret, 5);
}

TEST_F(ShellWindowTest, PaintOfAnInvalidQueueReports)
{
    // Static so that the lambda can use it without a capture; it is cleared because it would keep
    // its contents if the test ran again.
    static std::vector<std::string> boxes;
    boxes.clear();
    SetMessageBoxSink([](const char *title, const char *message, int type) {
        boxes.emplace_back(message);
        return 1;
    });
    // Breaks the slot while its window is still attached. Painting then reports the bad id once
    // and detaches the window.
    slot()->queue_id = -1;
    ProcessServerDisplayWindowMessage(window(), kWmPaint, 0, 0);
    SetMessageBoxSink(nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{"INVALID DISPLAY QUEUE ID"});
    EXPECT_EQ(slot()->ready, 0);
    EXPECT_EQ(slot()->window, nullptr);
}

} // namespace
