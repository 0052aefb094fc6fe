// RUN DROX and ZORQ_RunSrcFile on a started home: a login is needed, script
// names resolve only under the database's storedproc directory, and the
// compiler's lines reach the instance's display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corvadb.h"
#include "home_fixture.h"
#include "instance_helpers.h"
#include "script/script_run.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int32_t kTypeLogin = 32;
constexpr int32_t kTypeRun = 78;

class ScriptRunTest : public StartedHomeTest {
protected:
    void SetUp() override
    {
        unsetenv("CORVADB_ADMIN_PASSWORD");
        StartedHomeTest::SetUp();
        inst()->display_on = 1;
    }
    void Login() { ASSERT_EQ(ExecStatement(obj(), "login quorvane,tolvibe;"), kTypeLogin) << Status(); }
    void Script(const std::string &name, const std::string &text) { home_.write(Db("storedproc/" + name), text); }
    int32_t Run(const std::string &statement)
    {
        sink_.lines.clear();
        return ExecStatement(obj(), statement.c_str());
    }

    CapturingSink sink_;
};

TEST_F(ScriptRunTest, RunDroxCompilesAndRunsAScriptOfTheDatabase)
{
    Login();
    Script("ok.drx", "int x = 5;\nint main()\n{\n  x = x + 1;\n}\n");
    EXPECT_EQ(Run("run drox 'ok.drx';"), kTypeRun) << Status();
    EXPECT_EQ(sink_.lines, (Lines{"Compiling:ok.drx", "Total errors:0, Total warnings:0 "}));

    // A script that does not compile still ran the compile: result 1.
    Script("Bad.drx", "int a\nint b;\n");
    EXPECT_EQ(Run("run drox 'bad.drx';"), kTypeRun);
    EXPECT_EQ(sink_.lines,
              (Lines{"Compiling:bad.drx", "<bad.drx(2)>: Error 48: Missing ';'.", "Total errors:1, Total warnings:0 "}));

    // A missing file: result 0 and no line at all.
    EXPECT_EQ(Run("run drox 'missing.drx';"), 0);
    EXPECT_TRUE(sink_.lines.empty());

    // The export reaches the same entry; two runs share no state.
    sink_.lines.clear();
    EXPECT_EQ(ZORQ_RunSrcFile(obj(), "ok.drx"), 1);
    EXPECT_EQ(sink_.lines, (Lines{"Compiling:ok.drx", "Total errors:0, Total warnings:0 "}));
    EXPECT_EQ(ZORQ_RunSrcFile(nullptr, "ok.drx"), 0);
}

TEST_F(ScriptRunTest, ScriptNamesStayInsideTheScriptDirectory)
{
    Login();
    home_.write("outside.drx", "int main() { }\n");
    home_.write(Db("inside.drx"), "int main() { }\n");
    Script("sub/deep.drx", "int main() { }\n");
    const char *refused[] = {"../inside.drx", "../../../outside.drx", "sub/../../inside.drx", "/etc/passwd",
                             "\\etc\\passwd", "sub/./deep.drx", "sub//deep.drx", ""};
    for (const char *name : refused) {
        sink_.lines.clear();
        EXPECT_EQ(RUN_SrcFile(obj(), name), 0) << name;
        EXPECT_TRUE(sink_.lines.empty()) << name;
        EXPECT_NE(Status().find("is not a script name of this database"), std::string::npos) << name;
    }
    sink_.lines.clear();
    EXPECT_EQ(RUN_SrcFile(obj(), "sub\\deep.drx"), 1);
    ASSERT_FALSE(sink_.lines.empty());
    EXPECT_EQ(sink_.lines.front(), "Compiling:sub\\deep.drx");
}

TEST_F(ScriptRunTest, RunDroxNeedsALogin)
{
    Script("ok.drx", "int main() { }\n");
    EXPECT_EQ(Run("run drox 'ok.drx';"), 0);
    EXPECT_TRUE(sink_.lines.empty());
    EXPECT_NE(Status().find("You are not logged in"), std::string::npos) << Status();
    EXPECT_EQ(ZORQ_RunSrcFile(obj(), "ok.drx"), 0);
    EXPECT_TRUE(sink_.lines.empty());
}

} // namespace
