// The statement runner behind the shells' prompt and command files, on a
// started engine: what reaches the display for each statement.
#include "shell_main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

namespace {

class ShellSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_.mkdir("db");
        std::memset(&session_, 0, sizeof session_);
        session_.kind = ShellKind::Pallisk;
        output_.assign(kShellOutputSize, '\0');
        session_.output_line = output_.data();
        session_.inst = CreateVelquorInstance();
        ASSERT_NE(session_.inst, nullptr);
        NoNetworkMode(session_.inst);
        DisableMessage(session_.inst);
        ServerDisplayOn(session_.inst);
        ASSERT_NE(StartVelquor(session_.inst, home_.path().c_str(), "", ""), nullptr);
        session_.obj = NewVelquorObject(session_.inst);
        ASSERT_NE(session_.obj, nullptr);
        previous_ = SetPrintingSession(&session_);
    }
    void TearDown() override
    {
        SetPrintingSession(previous_);
        DeleteInstance(session_.inst);
    }

    int32_t Run(const char *line)
    {
        std::string copy = line;
        return RunShellCommand(&session_, copy.data());
    }

    TempHome home_;
    ThreadDirGuard dir_guard_;
    CapturingSink sink_;
    ShellSession session_;
    std::string output_;
    ShellSession *previous_ = nullptr;
};

TEST_F(ShellSessionTest, EmptyLineDoesNothing)
{
    EXPECT_EQ(Run("   "), 0);
    EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(ShellSessionTest, FailedStatementShowsItsStatus)
{
    EXPECT_EQ(Run("  frobnicate;  "), 0);
    EXPECT_EQ(sink_.lines, std::vector<std::string>{"Unrecognized  command: frobnicate"});
}

TEST_F(ShellSessionTest, ListingStatementPrintsATable)
{
    SetOwnerAccess(session_.obj);
    ASSERT_EQ(Run("help select;"), 69) << session_.obj->status_text;
    // Rule, header, rule, 122 rows, closing rule, status.
    ASSERT_EQ(sink_.lines.size(), 3u + 122u + 2u);
    const std::string &rule = sink_.lines[0];
    ASSERT_GE(rule.size(), 4u);
    EXPECT_EQ(rule.front(), '+');
    EXPECT_EQ(rule.back(), '+');
    EXPECT_EQ(rule.find_first_not_of('-', 1), rule.size() - 1);
    EXPECT_EQ(sink_.lines[1].substr(0, 9), "| select ");
    EXPECT_EQ(sink_.lines[1].size(), rule.size() + 1);  // ends with " | "
    EXPECT_EQ(sink_.lines[2], rule);
    EXPECT_EQ(sink_.lines[3].substr(0, 8), "| SELECT");
    EXPECT_EQ(sink_.lines[125], rule);
    EXPECT_EQ(sink_.lines[126], "122 Records retrieved");
    EXPECT_EQ(session_.row_counter, 122);
}

TEST_F(ShellSessionTest, LoginNamesMustBeWords)
{
    // Nothing is run for names LOGIN could not read as names.
    EXPECT_FALSE(ShellLogin(&session_, "bob;drop", "pw"));
    EXPECT_FALSE(ShellLogin(&session_, "bob", "p w"));
    EXPECT_TRUE(sink_.lines.empty());
    EXPECT_EQ(session_.obj->user_name[0], '\0');

    // A LOGIN is run; what it shows never holds the password.
    EXPECT_TRUE(ShellLogin(&session_, "bob", "s3cret_pw"));
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0].find("s3cret_pw"), std::string::npos);
}

TEST_F(ShellSessionTest, WithoutUserAndPasswordTheBuiltInIdentityIsUsed)
{
    EXPECT_TRUE(ShellLogin(&session_, "bob", nullptr));
    EXPECT_STREQ(session_.obj->user_name, BuiltInSystemUser());
    EXPECT_EQ(session_.obj->privilege, 'S');
    EXPECT_STREQ(session_.inst->last_user, BuiltInSystemUser());
    EXPECT_TRUE(sink_.lines.empty());

    // A user and password too long for the LOGIN text fall back the same way.
    std::string longName(300, 'u'), longPassword(300, 'p');
    session_.obj->user_name[0] = '\0';
    EXPECT_TRUE(ShellLogin(&session_, longName.c_str(), longPassword.c_str()));
    EXPECT_STREQ(session_.obj->user_name, BuiltInSystemUser());
}

} // namespace
