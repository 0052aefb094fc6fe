// A network client, logged in as an ordinary user with every right on a
// table, makes the server touch no file of its own host: the storage
// transfers fail on the server before they read or write anything, and a
// command script runs only from the server database's script directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "corvadb.h"
#include "core/instance.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "statements/router.h"
#include "exec/statement_types.h"
#include "statements/schema/write_storage.h"
#include "instance_helpers.h"
#include "served_instance.h"

namespace {

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class ServerFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The table, the user and a value, made while the instance is still
        // local, and files of the server's host the client names.
        VELQUOR_OBJECT *local = NewVelquorObject(server_.inst());
        for (const char *text : {"login quorvane,tolvibe;", "create table loot (id long, s storage);",
                                 "set table permission loot (allread = y, allwrite = y);",
                                 "add user clerk,clerkpw1,o;"})
            ASSERT_GT(ExecStatement(local, text), 0) << text << ": " << local->status_text;
        ASSERT_EQ(ExecWriteStorage(local, "loot", "s", "gold", 0, 4, "gold", 4), STATEMENT_WRITESTORAGE)
            << local->status_text;
        FreeVelquorObject(local);
        db_ = std::string(server_.inst()->home_dir) + "/db/default/";
        for (const char *file : {"secret.txt", "blob/secret.txt"})
            WriteFile(db_ + file, "server secret");
        WriteFile(db_ + "evil.sql", "create table pwned (a char(5));\n");

        port_ = server_.Start();
        client_ = std::make_unique<StartedInstance>();
        NetworkMode(client_->inst);
        QRV_SetServerAddress(client_->inst, QRV_htonl(0x7F000001), port_);
        clerk_ = NewVelquorObject(client_->inst);
        ASSERT_EQ(ExecStatement(clerk_, "login clerk,clerkpw1;"), 32) << clerk_->status_text;
    }
    void TearDown() override
    {
        if (clerk_ != nullptr)
            FreeVelquorObject(clerk_);
        server_.Stop();
        client_.reset();
    }
    std::string Status() const { return clerk_->status_text; }
    // The value under key, as the clerk reads it through the server.
    std::string Value(const char *key)
    {
        Outcome o = RunStatement(clerk_, (std::string("readstorage loot s ") + key + " 0 100 0;").c_str());
        if (o.type != STATEMENT_READSTORAGE || o.rows.size() != 1)
            return "<none>";
        std::string value = o.rows[0];
        return value.substr(0, value.find_last_not_of(" |") + 1);
    }

    ThreadDirGuard dir_guard_;
    RunningServer server_;
    std::unique_ptr<StartedInstance> client_;
    VELQUOR_OBJECT *clerk_ = nullptr;
    std::string db_;
    int32_t port_ = 0;
};

TEST_F(ServerFilesTest, TransfersTouchNoFileOfTheServer)
{
    const std::string refused = "File transfer is not available through a server.";
    const std::string statements[] = {
        "upload binary to table loot fieldname = s value = a filename = secret.txt;",
        "upload binary to table loot fieldname = s value = a filename = '" + db_ + "secret.txt';",
        "download binary from table loot fieldname = s value = gold filename = dropped.txt;",
        "download binary from table loot fieldname = s value = gold filename = '" + db_ + "dropped.txt';",
        // No client can fill the server's bulk buffer: its bytes are nobody's.
        "writestorage loot s gold 0 4 4;",
    };
    ASSERT_EQ(Value("gold"), "gold");
    for (const std::string &statement : statements) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(ExecStatement(clerk_, statement.c_str()), 0);
        EXPECT_EQ(Status(), refused);
    }
    EXPECT_EQ(Value("a"), "<none>");
    EXPECT_EQ(Value("gold"), "gold");
    EXPECT_FALSE(FileExists(db_ + "dropped.txt"));
    EXPECT_FALSE(FileExists(db_ + "blob/dropped.txt"));
}

TEST_F(ServerFilesTest, CommandScriptRunsNoFileOutsideTheScriptDirectory)
{
    const std::string refused = "' is not a script name of this database (a relative name without '..').";
    for (const std::string &file : {db_ + "evil.sql", std::string("../evil.sql"), std::string("/etc/hostname")}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ExecStatement(clerk_, ("run command script '" + file + "';").c_str()), 0);
        EXPECT_EQ(Status(), "RUN COMMAND SCRIPT: '" + file + refused);
    }
    EXPECT_EQ(ExecStatement(clerk_, "describe pwned;"), 0);
}

}  // namespace
