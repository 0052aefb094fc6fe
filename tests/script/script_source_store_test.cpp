// The source store: lines of at most 299 characters, at most 30000 lines a
// module, names found without regard to case, nothing left of a failed load.
#include <gtest/gtest.h>

#include <string>

#include "script_test_support.h"

namespace {

class ScriptSourceStore : public ScriptCompileTest {
protected:
    int32_t Load(const std::string &text)
    {
        home_.write("s.drx", text);
        path_ = home_.sub("s.drx");
        ctx_ = NewScriptContext();
        return LoadSourceFile(ctx_, path_.c_str());
    }
    std::string Line(int32_t module, int32_t n)
    {
        SourceLine *line = SourceLineAt(GetSourceModule(ctx_, module), n);
        return line ? std::string(line->Text) : std::string("<none>");
    }
};

TEST_F(ScriptSourceStore, LongLinesSplitAndLastLineKeepsNoLineEnd)
{
    std::string long_line(600, 'a');
    int32_t module = Load(long_line + "\nshort\r\nlast");
    ASSERT_GE(module, 0);
    SourceModule *m = GetSourceModule(ctx_, module);
    EXPECT_EQ(m->LineCount, 5);
    EXPECT_EQ(CountSourceLines(m), 5);
    EXPECT_EQ(Line(module, 0), std::string(299, 'a'));
    EXPECT_EQ(Line(module, 1), std::string(299, 'a'));
    EXPECT_EQ(Line(module, 2), "aa\n");
    // A CR before the line end is dropped; the last line has no line end.
    EXPECT_EQ(Line(module, 3), "short\n");
    EXPECT_EQ(Line(module, 4), "last");
    EXPECT_EQ(Line(module, 5), "<none>");
    EXPECT_EQ(m->Changed, 0);
}

TEST_F(ScriptSourceStore, AtMost30000LinesAreLoaded)
{
    std::string text;
    for (int i = 0; i < 30005; ++i)
        text += std::string("l").append(std::to_string(i)) + "\n";
    int32_t module = Load(text);
    ASSERT_GE(module, 0);
    SourceModule *m = GetSourceModule(ctx_, module);
    EXPECT_EQ(m->LineCount, 30000);
    EXPECT_EQ(Line(module, 29999), "l29999\n");
    EXPECT_EQ(Line(module, 30000), "<none>");
}

TEST_F(ScriptSourceStore, MissingFileLeavesNoSlotAndNamesMatchWithoutCase)
{
    ctx_ = NewScriptContext();
    EXPECT_EQ(LoadSourceFile(ctx_, home_.sub("nothere.drx").c_str()), -1);
    for (int i = 0; i < kSourceModuleSlots; ++i)
        EXPECT_EQ(GetSourceModule(ctx_, i), nullptr);

    int32_t module = LoadSourceBuffer(ctx_, "int a;\r\n\r\nint\tb;");
    ASSERT_GE(module, 0);
    EXPECT_EQ(FindSourceModule(ctx_, "BUFFER"), module);
    // A second buffer load finds the module there and loads nothing.
    EXPECT_EQ(LoadSourceBuffer(ctx_, "x"), -1);
    // Runs of line ends end one line; characters below blank become blanks.
    EXPECT_EQ(GetSourceModule(ctx_, module)->LineCount, 2);
    SourceLine *second = SourceLineAt(GetSourceModule(ctx_, module), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Text, "int b;");

    // Inserting after the first line links the new line between the two.
    SourceModule *m = GetSourceModule(ctx_, module);
    SourceLine *inserted = InsertSourceLine(ctx_, m, m->FirstLine, "int c;");
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(NextSourceLine(m, m->FirstLine), inserted);
    EXPECT_EQ(NextSourceLine(m, inserted), second);
    EXPECT_EQ(PrevSourceLine(m, second), inserted);

    ReleaseSourceModule(ctx_, nullptr, "buffer");
    EXPECT_EQ(GetSourceModule(ctx_, module), nullptr);
    EXPECT_EQ(ctx_->StoreModule, -1);
}

} // namespace
