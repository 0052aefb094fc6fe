// Statements that a session without a login, or with a privilege of another
// database, must not get through: background commands, the database list,
// and locking or unlocking another database.
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "../security/login_fixture.h"
#include "statements/access/background_commands.h"

namespace {

// Exec hands back the statement's type number when the statement succeeds and 0 when it is
// refused, so these numbers tell a statement that ran from one that was turned away. The add,
// delete and drop forms have separate numbers although delete and drop have the same effect in the
// tests below.
constexpr int32_t kTypeAddBackground = 70;
constexpr int32_t kTypeDeleteBackground = 71;
constexpr int32_t kTypeDropBackground = 72;
constexpr int32_t kTypeLockDatabase = 38;
constexpr int32_t kTypeUnlockDatabase = 39;
constexpr const char *kNotLoggedIn = "You are not logged in !!!!";

// Keeps two logged-in sessions, anna and bert, beside the fixture's own obj_. The helpers read
// autotbl and dblist row by row through obj_, so a test checks what a statement left in the tables
// and not just what it reported.
class SessionChecksTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        AddUser("anna", "annapw", "O", "sales");
        AddUser("bert", "bertpw", "O", "sales");
        anna_ = LoggedIn("anna", "annapw");
        bert_ = LoggedIn("bert", "bertpw");
    }
    // "name/username" of every record of autotbl, deleted ones marked "*".
    std::vector<std::string> Commands()
    {
        std::vector<std::string> out;
        TABLEOBJECT *t = OpenHomeTable(obj_, "autotbl");
        EXPECT_NE(t, nullptr);
        // Record numbers start at 1 and include RecordCount itself. EXPECT_NE above does not stop
        // the helper, so the loop and the close both test t again, and a failed open yields an
        // empty list.
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            char name[64] = "";
            char user[64] = "";
            CopyTrimmedField(r, "name", name, sizeof name);
            CopyTrimmedField(r, "username", user, sizeof user);
            // A live row of anna's named keep gives "keep/anna"; the same row marked deleted would
            // give "*keep/anna". Comparing whole lists therefore also catches rows that are only
            // marked.
            out.push_back(std::string(IsLiveRow(r) ? "" : "*") + name + "/" + user);
        }
        if (t != nullptr)
            CloseDf(t);
        return out;
    }
    // Returns one field of the live dblist row whose dbname equals database exactly. The value
    // "<no row>" keeps a missing row apart from a field that is empty. The scan runs on to the
    // end, so with several matching rows the last one wins.
    std::string DbListField(const std::string &database, const std::string &field)
    {
        TABLEOBJECT *t = OpenHomeTable(obj_, "dblist");
        EXPECT_NE(t, nullptr);
        std::string value = "<no row>";
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *r = ReadAnyRow(t, n);
            char name[kNameSize] = "";
            CopyTrimmedField(r, "dbname", name, sizeof name);
            if (!IsLiveRow(r) || database != name)
                continue;
            char text[kNameSize] = "";
            CopyTrimmedField(r, field.c_str(), text, sizeof text);
            value = text;
        }
        if (t != nullptr)
            CloseDf(t);
        return value;
    }

    // A database "sales" and a session of its administrator sam.
    VELQUOR_OBJECT *SalesAdministrator()
    {
        VELQUOR_OBJECT *in_sales = MakeDatabase("sales");
        // The row must exist before the login below can succeed. It holds the password in the form
        // Stored returns, while the login statement gives it as plain text.
        AddUserRow(in_sales, "sam", Stored("sampw1"), "A", "Admin");
        EXPECT_EQ(Exec(in_sales, "login sam,sampw1;"), kTypeLogin) << Status(in_sales);
        return in_sales;
    }

    // Both are null until SetUp has run; gtest builds a new fixture object for each test, so no
    // session is carried from one test to the next.
    VELQUOR_OBJECT *anna_ = nullptr;
    VELQUOR_OBJECT *bert_ = nullptr;
};

TEST_F(SessionChecksTest, FailedLoginSessionGetsNoBackgroundCommandNorDatabaseList)
{
    // The row keep has to exist, otherwise the refused drop and delete below would prove nothing;
    // hence ASSERT.
    ASSERT_EQ(Exec(anna_, "add background command keep, 60, 'pack table a;';"), kTypeAddBackground)
        << Status(anna_);
    // A new object starts from the instance's last login: DISCONNECT ends
    // it, then a login that fails.
    VELQUOR_OBJECT *stranger = NewObject();
    Exec(stranger, "disconnect;");
    EXPECT_EQ(Exec(stranger, "login anna,wrongpw;"), 0);
    const char *const statements[] = {
        "add background command sneaky, 1, 'pack table a;';",
        "drop background command keep;",
        "delete background command keep;",
        "list database;",
    };
    for (const char *text : statements) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Exec(stranger, text), 0);
        EXPECT_EQ(Status(stranger), kNotLoggedIn);
    }
    // A refused "list database" must not leave a query open on the session.
    EXPECT_EQ(stranger->CurrentQuery, nullptr);
    // One unmarked row shows three things at once: sneaky was not added, and keep was neither
    // dropped nor deleted.
    EXPECT_EQ(Commands(), std::vector<std::string>{"keep/anna"});
}

TEST_F(SessionChecksTest, DropAndDeleteRemoveTheSessionsOwnCommand)
{
    ASSERT_EQ(Exec(anna_, "add background command one, 60, 'pack table a;';"), kTypeAddBackground);
    ASSERT_EQ(Exec(anna_, "add background command two, 60, 'pack table b;';"), kTypeAddBackground);
    ASSERT_EQ(Exec(bert_, "add background command three, 60, 'pack table c;';"), kTypeAddBackground);
    const std::string file = std::string(obj_->database_root) + "/autotbl";
    // Size with three rows in the file, compared again after two of them are removed.
    const int64_t full = QRV_FileSize(file.c_str());

    // Another user's command reads as one that does not exist.
    for (const char *name : {"three", "nothere"}) {
        SCOPED_TRACE(name);
        // The command three exists but is bert's, and nothere does not exist. Both give 0 and the
        // same text, so anna cannot learn which names others use.
        EXPECT_EQ(Exec(anna_, std::string("drop background command ") + name + ";"), 0);
        EXPECT_EQ(Status(anna_),
                  std::string("Background command '") + name + "' not found in the background command pool.");
    }
    EXPECT_EQ(Commands(), (std::vector<std::string>{"one/anna", "two/anna", "three/bert"}));

    // The name matches without regard to case, so ONE removes the row one, while the message
    // repeats the name as typed.
    EXPECT_EQ(Exec(anna_, "drop background command ONE;"), kTypeDropBackground) << Status(anna_);
    EXPECT_EQ(Status(anna_), "Background command 'ONE' has been removed.");
    EXPECT_EQ(Exec(anna_, "delete background command two;"), kTypeDeleteBackground) << Status(anna_);
    // The rows are gone from the file, not only marked.
    EXPECT_EQ(Commands(), std::vector<std::string>{"three/bert"});
    // Three rows have become one, so the file must be shorter than before; rows merely flagged as
    // deleted would leave its size unchanged.
    EXPECT_LT(QRV_FileSize(file.c_str()), full);
    EXPECT_EQ(Exec(anna_, "drop background command one;"), 0);

    // The superuser removes anybody's.
    VELQUOR_OBJECT *owner = NewObject();
    // This session gets its rights from SetOwnerAccess, which returns 1 on success, and not from a
    // login statement in the test.
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    EXPECT_EQ(Exec(owner, "drop background command three;"), kTypeDropBackground) << Status(owner);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(SessionChecksTest, UnlockingAnotherDatabaseIsForTheSuperuser)
{
    VELQUOR_OBJECT *in_sales = SalesAdministrator();
    VELQUOR_OBJECT *admin = LoggedIn("quorvane", "tolvibe");  // the administrator of "default"

    // The lock is set directly, so a refused unlock has something to leave in place: the "Y"
    // checked after the loop.
    SetDatabaseLockFlag("sales", "sam");
    for (VELQUOR_OBJECT *o : {admin, anna_}) {
        EXPECT_EQ(Exec(o, "unlock database sales;"), 0);
        EXPECT_EQ(Status(o), "Lock privilege error.");
    }
    EXPECT_EQ(DbListField("sales", "locked"), "Y");

    // Its own administrator, and the superuser, may.
    EXPECT_EQ(Exec(in_sales, "unlock database sales;"), kTypeUnlockDatabase) << Status(in_sales);
    EXPECT_EQ(DbListField("sales", "locked"), "N");
    // The unlock just above cleared the flag. Without setting it again, the "N" after the
    // superuser's unlock would hold even if that statement did nothing.
    SetDatabaseLockFlag("sales", "sam");
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    EXPECT_EQ(Exec(owner, "unlock database sales;"), kTypeUnlockDatabase) << Status(owner);
    EXPECT_EQ(DbListField("sales", "locked"), "N");

    // The administrator of "default" still frees its own.
    SetDatabaseLockFlag("default", "quorvane");
    EXPECT_EQ(Exec(admin, "unlock database default;"), kTypeUnlockDatabase) << Status(admin);
}

TEST_F(SessionChecksTest, LockingAnotherDatabaseIsForTheSuperuserOrItsAdministrator)
{
    VELQUOR_OBJECT *in_sales = SalesAdministrator();
    VELQUOR_OBJECT *admin = LoggedIn("quorvane", "tolvibe");  // the administrator of "default"

    // Two kinds of refusal are covered: an administrator, but of "default", and an ordinary user.
    for (VELQUOR_OBJECT *o : {admin, anna_}) {
        EXPECT_EQ(Exec(o, "lock database sales;"), 0);
        EXPECT_EQ(Status(o), "Lock privilege error.");
    }
    EXPECT_EQ(DbListField("sales", "locked"), "N");

    EXPECT_EQ(Exec(in_sales, "lock database sales;"), kTypeLockDatabase) << Status(in_sales);
    EXPECT_EQ(DbListField("sales", "lockedby"), "sam");
    // Another database's administrator cannot take over the lock either.
    EXPECT_EQ(Exec(admin, "lock database sales;"), 0);
    EXPECT_EQ(DbListField("sales", "lockedby"), "sam");
    VELQUOR_OBJECT *owner = NewObject();
    ASSERT_EQ(SetOwnerAccess(owner), 1);
    // The superuser needs no unlock first: the lock held by sam is replaced, and lockedby goes
    // from "sam" to "system".
    EXPECT_EQ(Exec(owner, "lock database sales;"), kTypeLockDatabase) << Status(owner);
    EXPECT_EQ(DbListField("sales", "lockedby"), "system");
    // Asked as the superuser, because the administrator of another database would be stopped by
    // the privilege error and not reach the message about the missing entry.
    EXPECT_EQ(Exec(owner, "lock database nosuch;"), 0);
    EXPECT_EQ(Status(owner), "Database 'nosuch' has no entry in the dblist.");
    EXPECT_EQ(Exec(owner, "unlock database nosuch;"), 0);
    EXPECT_EQ(Status(owner), "Database 'nosuch' has no entry in the dblist.");

    // The same session that was refused for sales may lock its own database, and lockedby takes
    // its login name.
    EXPECT_EQ(Exec(admin, "lock database default;"), kTypeLockDatabase) << Status(admin);
    EXPECT_EQ(DbListField("default", "lockedby"), "quorvane");
}

} // namespace
