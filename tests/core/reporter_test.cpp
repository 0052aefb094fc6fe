/*
 * Checks where a reported message ends up: in the status text, on standard output, in the engine
 * log or in a message box. The fixture creates an instance with one object, installs a recording
 * message box and captures standard output around each report. The tests then set
 * messages_disabled, server_mode, console_flag and engine_log, which together choose the route.
 * The message box sink and g_boxes are shared by the process, so they are reset around each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

namespace {

struct BoxCall {
    std::string title;
    std::string message;
    int type;
};
// Global because the box sink is a plain function that carries no state of its own. SetUp empties
// it, so counts start at zero in each test.
std::vector<BoxCall> g_boxes;

int RecordingBox(const char *title, const char *message, int type)
{
    g_boxes.push_back({title, message, type});
    // Differs from the 1 that ReportMessage returns when no box is shown, so a test can tell that
    // the answer came from here.
    return 6;  // what a Yes button would answer
}

class ReporterTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst_.reset(CreateVelquorInstance());
        ASSERT_NE(inst_, nullptr);
        obj_ = NewVelquorObject(inst_.get());
        ASSERT_NE(obj_, nullptr);
        g_boxes.clear();
        SetMessageBoxSink(RecordingBox);
    }
    // The sink is process-wide; left installed, it would also receive the messages of later tests.
    void TearDown() override { SetMessageBoxSink(nullptr); }

    // Reports the message and returns what reached standard output.
    std::string Report(const char *message, const char *title, int type = kMsgError, int *result = nullptr)
    {
        testing::internal::CaptureStdout();
        int r = ReportMessage(obj_, nullptr, message, title, type);
        if (result != nullptr)
            *result = r;
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<UserSlot, InstanceDeleter> inst_;
    // Belongs to the instance and is freed with it, so it must not be used once inst_ is reset.
    VELQUOR_OBJECT *obj_ = nullptr;
};

TEST_F(ReporterTest, ConsoleFlagWithoutLogPrintsOneLine)
{
    // Messages are off in a new instance, and a report would then do no more than store its text.
    inst_->messages_disabled = 0;
    inst_->console_flag = 1;
    int result = 0;
    // The line is built as title, colon, blank, message and a closing period. A message that
    // brings its own period therefore ends in two, while the stored text keeps one.
    EXPECT_EQ(Report("Table not found in the database.", kTitleSql, kMsgError, &result),
              "QUORVANE RDBMS: Table not found in the database..\n");
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(obj_->status_text, "Table not found in the database.");
    EXPECT_EQ(Report("Done", ""), ": Done.\n");
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ReporterTest, ConsoleFlagWithLogWritesTheLog)
{
    TempHome home;
    inst_->messages_disabled = 0;
    inst_->console_flag = 1;
    inst_->engine_log = std::fopen(home.sub("client.log").c_str(), "w+");
    ASSERT_NE(inst_->engine_log, nullptr);
    EXPECT_EQ(Report("Disk full", kTitleStore), "");
    // The line may still be in the stream's buffer, so it is flushed before the file is read.
    std::fflush(inst_->engine_log);
    EXPECT_EQ(home.read("client.log"), "QUORVANE DBMS: Disk full.\n");
}

TEST_F(ReporterTest, WithoutConsoleFlagTheMessageBoxAnswers)
{
    TempHome home;
    inst_->messages_disabled = 0;
    inst_->engine_log = std::fopen(home.sub("client.log").c_str(), "w+");
    ASSERT_NE(inst_->engine_log, nullptr);
    int result = 0;
    EXPECT_EQ(Report("Bad name", kTitleSql, kMsgError, &result), "");
    EXPECT_EQ(result, 6);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].title, "QUORVANE RDBMS");
    // The box gets the bare message. The title prefix and the closing period belong to the log
    // line.
    EXPECT_EQ(g_boxes[0].message, "Bad name");
    EXPECT_EQ(g_boxes[0].type, kMsgError);
    // The log line is flushed before the box is shown.
    EXPECT_EQ(home.read("client.log"), "QUORVANE RDBMS: Bad name.\n");
}

TEST_F(ReporterTest, DisabledOrServerModeOnlyStoresTheText)
{
    struct Case {
        const char *name;
        uint8_t disabled;
        uint8_t server;
    };
    // Each row sets one of the two flags alone, which shows that either is enough to silence the
    // output.
    const Case cases[] = {{"messages disabled", 1, 0}, {"server mode", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        inst_->messages_disabled = c.disabled;
        inst_->server_mode = c.server;
        inst_->console_flag = 1;
        int result = 0;
        EXPECT_EQ(Report("stored only", kTitleSql, kMsgError, &result), "");
        EXPECT_EQ(result, 1);
        EXPECT_STREQ(obj_->status_text, "stored only");
        // With the console flag off a report would normally go to the box, so both output routes
        // are tried.
        inst_->console_flag = 0;
        EXPECT_EQ(Report("stored too", kTitleSql), "");
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_STREQ(obj_->status_text, "stored too");
    }
}

TEST_F(ReporterTest, LongMessagesKeepTheirFirst255Characters)
{
    std::string message(300, 'm');
    // Index 254 is the 255th character, the last one kept. A cut one place too early would lose
    // the x, and one too late would add an m.
    message[254] = 'x';
    Report(message.c_str(), kTitleSql);
    EXPECT_EQ(std::string(obj_->status_text), message.substr(0, 255));

    // The instance's own status text has the same limit as the object's.
    ReportInstanceMessage(inst_.get(), nullptr, message.c_str(), "", kMsgError);
    EXPECT_EQ(std::string(GetInstanceStat(inst_.get())), message.substr(0, 255));
}

TEST_F(ReporterTest, StatusTrimsInPlaceAndErrorCodesStay)
{
    obj_->error_code = 1;
    Report("   padded message  ", kTitleSql);
    EXPECT_EQ(GetSqlError(obj_), 1);  // the reporter keeps the code
    // This call does the trimming inside the object's buffer, so it has to come before the two
    // checks that read the trimmed text.
    EXPECT_STREQ(StatementStatus(obj_), "padded message");
    EXPECT_STREQ(obj_->status_text, "padded message");
    EXPECT_STREQ(GetSqlErrorText(obj_), "padded message");

    SetSqlError(obj_, -1, "Database Connect error.");
    EXPECT_EQ(GetSqlError(obj_), -1);
    obj_->RowsProcessed = 9;
    EXPECT_EQ(ClearSqlError(obj_), obj_);
    EXPECT_EQ(GetSqlError(obj_), 0);
    EXPECT_EQ(obj_->RowsProcessed, 0);
    EXPECT_STREQ(obj_->status_text, "");
}

} // namespace
