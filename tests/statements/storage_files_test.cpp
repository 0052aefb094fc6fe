// What an ordinary user reaches through the storage statements: no file of
// the host outside the database's transfer directory (no absolute name, no
// "..", no symbolic link, nothing but regular files), and no value of a table
// she may not read or write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../security/login_fixture.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"
#include "statements/schema/write_storage.h"

namespace {

constexpr int32_t kTypeLogin = 32;

class StorageFilesTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("clerk", "clerkpw1", "O");
        admin_ = NewObject();
        ASSERT_EQ(Exec(admin_, "login quorvane,tolvibe;"), kTypeLogin) << Status(admin_);
        ASSERT_NE(Exec(admin_, "create table loot (id long, s storage);"), 0) << Status(admin_);
        clerk_ = NewObject();
        ASSERT_EQ(Exec(clerk_, "login clerk,clerkpw1;"), kTypeLogin) << Status(clerk_);
        // A secret of the host beside the home, and one of the database.
        home_.write("secret.txt", "host secret");
        home_.write(Db("inside.txt"), "database file");
    }

    std::string Db(const std::string &rel) const { return "db/default/" + rel; }
    std::string Blob(const std::string &rel) const { return Db("blob/" + rel); }
    // A file of the clerk's own transfer directory.
    std::string Clerks(const std::string &rel) const { return Blob("clerk/" + rel); }
    static std::string Upload(const std::string &key, const std::string &file)
    {
        return "upload binary to table loot fieldname = s value = " + key + " filename = " + file + ";";
    }
    static std::string Download(const std::string &key, const std::string &file)
    {
        return "download binary from table loot fieldname = s value = " + key + " filename = " + file + ";";
    }
    // The value under key as a READSTORAGE of the administrator finds it, or
    // "<none>".
    std::string Value(const std::string &key)
    {
        if (Exec(admin_, "readstorage loot s " + key + " 0 100 0;") != STATEMENT_READSTORAGE)
            return "<none>";
        std::string value = admin_->ResultQuery->RecList->value;
        return value.substr(0, value.find_last_not_of(' ') + 1);
    }
    void Permit(const std::string &flags)
    {
        ASSERT_NE(Exec(admin_, "set table permission loot (" + flags + ");"), 0) << Status(admin_);
    }

    VELQUOR_OBJECT *admin_ = nullptr;
    VELQUOR_OBJECT *clerk_ = nullptr;
};

// Each name would reach a file outside the transfer directory; none is read
// or written, even where the clerk may write the table.
TEST_F(StorageFilesTest, FileNamesReachNothingOutsideTheTransferDirectory)
{
    Permit("allread = y, allwrite = y");
    home_.mkdir(Clerks("adir"));
    ASSERT_EQ(::symlink(home_.sub("secret.txt").c_str(), home_.sub(Clerks("link.txt")).c_str()), 0);
    ASSERT_EQ(::symlink(home_.path().c_str(), home_.sub(Clerks("up")).c_str()), 0);
    const std::string refused = "' is not a file of this database's blob directory (a relative name without '..').";
    struct Case {
        std::string file;
        std::string upload_status;
        std::string download_status;
    } cases[] = {
        {"'" + home_.sub("secret.txt") + "'", "UPLOAD BINARY: '" + home_.sub("secret.txt") + refused,
         "DOWNLOAD: '" + home_.sub("secret.txt") + refused},
        {"'/etc/hostname'", "UPLOAD BINARY: '/etc/hostname" + refused, "DOWNLOAD: '/etc/hostname" + refused},
        {"'../../../secret.txt'", "UPLOAD BINARY: '../../../secret.txt" + refused,
         "DOWNLOAD: '../../../secret.txt" + refused},
        {"'..\\inside.txt'", "UPLOAD BINARY: '..\\inside.txt" + refused, "DOWNLOAD: '..\\inside.txt" + refused},
        {"'./../inside.txt'", "UPLOAD BINARY: './../inside.txt" + refused, "DOWNLOAD: './../inside.txt" + refused},
        {"link.txt", " cannot open file 'link.txt' ", "cannot create file 'link.txt'"},
        {"'up/secret.txt'", " cannot open file 'up/secret.txt' ", "cannot create file 'up/secret.txt'"},
        {"adir", " cannot open file 'adir' ", "cannot create file 'adir'"},
    };
    ASSERT_EQ(ExecWriteStorage(admin_, "loot", "s", "planted", 0, 7, "planted", 4), STATEMENT_WRITESTORAGE)
        << Status(admin_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Exec(clerk_, Upload("a", c.file)), 0);
        EXPECT_EQ(Status(clerk_), c.upload_status);
        EXPECT_EQ(Value("a"), "<none>");
        EXPECT_EQ(Exec(clerk_, Download("planted", c.file)), 0);
        EXPECT_EQ(Status(clerk_), c.download_status);
    }
    EXPECT_EQ(home_.read("secret.txt"), "host secret");
    EXPECT_EQ(home_.read(Db("inside.txt")), "database file");

    // A file of the transfer directory goes in and out.
    home_.write(Clerks("mine.txt"), "my bytes");
    EXPECT_EQ(Exec(clerk_, Upload("b", "mine.txt")), STATEMENT_WRITESTORAGE) << Status(clerk_);
    EXPECT_EQ(Value("b"), "my bytes");
    EXPECT_EQ(Exec(clerk_, Download("b", "'out\\copy.txt'")), 0);
    EXPECT_EQ(Status(clerk_), "cannot create file 'out\\copy.txt'");
    home_.mkdir(Clerks("out"));
    EXPECT_EQ(Exec(clerk_, Download("b", "'out\\copy.txt'")), STATEMENT_DOWNLOAD) << Status(clerk_);
    EXPECT_EQ(home_.read(Clerks("out/copy.txt")), "my bytes");
}

// Reading a value takes the table's read right, writing one its write right;
// a refused statement touches no file.
TEST_F(StorageFilesTest, ValuesNeedTheTablesRights)
{
    ASSERT_EQ(ExecWriteStorage(admin_, "loot", "s", "gold", 0, 4, "gold", 4), STATEMENT_WRITESTORAGE)
        << Status(admin_);
    home_.write(Clerks("mine.txt"), "my bytes");
    Permit("allread = n, groupread = n, allwrite = n, groupwrite = n");
    const std::string statements[] = {
        "readstorage loot s gold 0 100 0;",
        "writestorage loot s gold 0 4 4;",
        Upload("gold", "mine.txt"),
        Download("gold", "stolen.txt"),
    };
    for (const std::string &statement : statements) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(Exec(clerk_, statement), 0);
        EXPECT_EQ(Status(clerk_), "Authorization failure.");
    }
    EXPECT_EQ(ExecWriteStorage(clerk_, "loot", "s", "gold", 0, 4, "lead", 4), 0);
    EXPECT_EQ(Value("gold"), "gold");
    EXPECT_FALSE(home_.exists(Clerks("stolen.txt")));

    // With the read right the value is read and downloaded, still not written.
    Permit("allread = y");
    EXPECT_EQ(Exec(clerk_, "readstorage loot s gold 0 100 0;"), STATEMENT_READSTORAGE) << Status(clerk_);
    EXPECT_EQ(Exec(clerk_, Download("gold", "copy.txt")), STATEMENT_DOWNLOAD) << Status(clerk_);
    EXPECT_EQ(home_.read(Clerks("copy.txt")), "gold");
    EXPECT_EQ(Exec(clerk_, Upload("gold", "mine.txt")), 0);
    EXPECT_EQ(Status(clerk_), "Authorization failure.");

    // With the write right too the value is written.
    Permit("allwrite = y");
    EXPECT_EQ(Exec(clerk_, Upload("gold", "mine.txt")), STATEMENT_WRITESTORAGE) << Status(clerk_);
    EXPECT_EQ(Value("gold"), "my bytes");
}

// Each ordinary user moves the files of a directory of her own: a file the
// database administrator downloaded a private value to is neither read nor overwritten by
// another user, nor does her refusal tell it apart from a missing one; the
// administrator reaches every user's files.
TEST_F(StorageFilesTest, EachUserMovesFilesOfHerOwnOnly)
{
    Permit("allread = n, groupread = n, allwrite = n, groupwrite = n");
    ASSERT_EQ(ExecWriteStorage(admin_, "loot", "s", "gold", 0, 6, "secret", 4), STATEMENT_WRITESTORAGE)
        << Status(admin_);
    ASSERT_EQ(Exec(admin_, Download("gold", "exported2.bin")), STATEMENT_DOWNLOAD) << Status(admin_);
    ASSERT_EQ(home_.read(Blob("exported2.bin")), "secret");

    ASSERT_NE(Exec(clerk_, "create table notes (id long, s storage);"), 0) << Status(clerk_);
    auto upload = [](const std::string &key, const std::string &file) {
        return "upload binary to table notes fieldname = s value = " + key + " filename = " + file + ";";
    };
    for (const std::string file : {"EXPORTED2.BIN", "exported2.bin", "nosuch.bin"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Exec(clerk_, upload("stolen", file)), 0);
        EXPECT_EQ(Status(clerk_), " cannot open file '" + file + "' ");
    }
    EXPECT_EQ(Exec(clerk_, "readstorage notes s stolen 0 100 0;"), 0);

    // Her own download of that name lands in her directory.
    ASSERT_EQ(ExecWriteStorage(clerk_, "notes", "s", "forged", 0, 6, "forged", 4), STATEMENT_WRITESTORAGE)
        << Status(clerk_);
    EXPECT_EQ(Exec(clerk_,
                   "download binary from table notes fieldname = s value = forged filename = EXPORTED2.BIN;"),
              STATEMENT_DOWNLOAD)
        << Status(clerk_);
    EXPECT_EQ(home_.read(Blob("exported2.bin")), "secret");
    EXPECT_EQ(home_.read(Clerks("EXPORTED2.BIN")), "forged");
    EXPECT_EQ(Exec(clerk_, upload("back", "exported2.bin")), STATEMENT_WRITESTORAGE) << Status(clerk_);

    // Another ordinary user does not reach the clerk's directory either.
    ASSERT_NE(Exec(admin_, "add user teller,tellerpw1,o;"), 0) << Status(admin_);
    VELQUOR_OBJECT *teller = NewObject();
    ASSERT_EQ(Exec(teller, "login teller,tellerpw1;"), kTypeLogin) << Status(teller);
    ASSERT_NE(Exec(teller, "create table tills (id long, s storage);"), 0) << Status(teller);
    EXPECT_EQ(Exec(teller, "upload binary to table tills fieldname = s value = x filename = 'clerk/EXPORTED2.BIN';"),
              0);
    EXPECT_EQ(Status(teller), " cannot open file 'clerk/EXPORTED2.BIN' ");
    // Nor through a link put in her own directory's place.
    ASSERT_EQ(::rmdir(home_.sub(Blob("teller")).c_str()), 0);
    ASSERT_EQ(::symlink(home_.sub(Blob("clerk")).c_str(), home_.sub(Blob("teller")).c_str()), 0);
    EXPECT_EQ(Exec(teller, "upload binary to table tills fieldname = s value = x filename = EXPORTED2.BIN;"), 0);
    EXPECT_EQ(Status(teller), "UPLOAD BINARY: no transfer directory for user 'teller'.");

    // The administrator reads her own file and the clerk's.
    EXPECT_EQ(Exec(admin_, Upload("mine", "exported2.bin")), STATEMENT_WRITESTORAGE) << Status(admin_);
    EXPECT_EQ(Value("mine"), "secret");
    EXPECT_EQ(Exec(admin_, Upload("hers", "'clerk/exported2.bin'")), STATEMENT_WRITESTORAGE) << Status(admin_);
    EXPECT_EQ(Value("hers"), "forged");
}

}  // namespace
