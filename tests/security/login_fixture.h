// A started instance on a fresh home (database "default" with its system
// tables and the built-in administrator quorvane), statement objects that run
// texts through the dispatcher, and helpers that add users, databases and
// rights rows by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/system_tables.h"
#include "core/instance.h"
#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "statements/router.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "security/access_table.h"
#include "security/database_home.h"
#include "security/group_table.h"
#include "security/password_hash.h"
#include "security/row_access.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_object.h"
#include "temp_home.h"

class LoginTest : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("CORVADB_ADMIN_PASSWORD");
        inst_ = CreateVelquorInstance();
        ASSERT_NE(inst_, nullptr);
        home_.mkdir("db");
        NoNetworkMode(inst_);
        ASSERT_EQ(StartVelquor(inst_, home_.path().c_str(), nullptr, nullptr), inst_) << inst_->status_text;
        obj_ = NewObject();
    }
    void TearDown() override
    {
        for (VELQUOR_OBJECT *o : objects_)
            FreeVelquorObject(o);
        DeleteInstance(inst_);
    }

    VELQUOR_OBJECT *NewObject()
    {
        VELQUOR_OBJECT *o = NewVelquorObject(inst_);
        EXPECT_NE(o, nullptr);
        objects_.push_back(o);
        return o;
    }

    // The statement type of LOGIN.
    static constexpr int32_t kTypeLogin = 32;

    // Runs a statement; the statement type (0 failure).
    int32_t Exec(VELQUOR_OBJECT *o, const std::string &text) { return ExecStatement(o, text.c_str()); }
    int32_t Exec(const std::string &text) { return Exec(obj_, text); }
    static std::string Status(VELQUOR_OBJECT *o) { return o->status_text; }
    std::string Status() const { return obj_->status_text; }

    static std::string Stored(const std::string &password)
    {
        char out[kStoredPasswordSize];
        HashPassword(password.c_str(), out);
        return out;
    }

    // Enters the database directory of o's database.
    static void Enter(VELQUOR_OBJECT *o) { ASSERT_TRUE(GoToDatabaseDir(o)); }

    // A new statement object logged in as the user.
    VELQUOR_OBJECT *LoggedIn(const std::string &user, const std::string &password)
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login " + user + "," + password + ";"), kTypeLogin) << Status(o);
        return o;
    }
    // Logs the fixture's own statement object in as the user.
    void LoginAs(const std::string &name, const std::string &password)
    {
        ASSERT_EQ(Exec("login " + name + "," + password + ";"), kTypeLogin) << Status();
    }
    // A file of the database directory of the fixture's object, whole;
    // "<missing>" when it does not open.
    std::string ReadFile(const std::string &path)
    {
        Enter(obj_);
        FILE *fp = CwdOpenFile(path.c_str(), "rb");
        if (fp == nullptr)
            return "<missing>";
        std::string text;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            text.append(buf, n);
        std::fclose(fp);
        return text;
    }

    // Appends a user row to the access table of o's database and makes the
    // user's files; pwd is stored as given (a stored form).
    void AddUserRow(VELQUOR_OBJECT *o, const std::string &name, const std::string &pwd, const std::string &letter,
                    const std::string &group, const std::string &dbname = "")
    {
        Enter(o);
        TABLEOBJECT *t = OpenTable(o, "qvgaccss");
        ASSERT_NE(t, nullptr);
        recordinfo *r = t->records;
        ResetRecordList(r);
        SetRecordField(r, "userid", name.c_str());
        SetRecordField(r, "pwd", pwd.c_str());
        SetRecordField(r, "pwr", letter.c_str());
        SetRecordField(r, "mgrname", "quorvane");
        SetRecordField(r, "group", group.c_str());
        SetRecordField(r, "dbname", dbname.empty() ? o->database_name : dbname.c_str());
        ASSERT_TRUE(AddCurrentRecord(t));
        CloseDf(t);
        if (letter != "S" && letter != "s") {
            ASSERT_EQ(CreateUserFiles(o, name.c_str(), pwd.c_str(), group.c_str()), 1);
        }
    }
    void AddUser(const std::string &name, const std::string &password, const std::string &letter,
                 const std::string &group = "user")
    {
        AddUserRow(obj_, name, Stored(password), letter, group);
    }

    // A field of the access-table row of a user in o's database, trimmed.
    std::string UserField(VELQUOR_OBJECT *o, const std::string &name, const std::string &field)
    {
        Enter(o);
        TABLEOBJECT *t = OpenTable(o, "qvgaccss");
        EXPECT_NE(t, nullptr);
        std::string value = "<no row>";
        for (int64_t n = 1; t != nullptr && n <= t->RecordCount(); ++n) {
            recordinfo *row = ReadAnyRow(t, n);
            char userid[kNameSize];
            if (!IsLiveRow(row) || !CopyTrimmedField(row, "userid", userid, sizeof userid) || name != userid)
                continue;
            char text[kPasswordSize];
            CopyTrimmedField(row, field.c_str(), text, sizeof text);
            value = text;
            break;
        }
        if (t != nullptr)
            CloseDf(t);
        return value;
    }

    // A second database beside "default", with its system tables and its
    // dblist row, entered by a new statement object.
    VELQUOR_OBJECT *MakeDatabase(const std::string &name)
    {
        home_.mkdir("db/" + name);
        VELQUOR_OBJECT *o = NewObject();
        CopyText(o->database_name, sizeof o->database_name, name.c_str());
        EXPECT_TRUE(GoToDatabaseDir(o));
        EXPECT_TRUE(VerifySystemTables(o));
        TABLEOBJECT *t = OpenTable(o, (std::string(o->database_root) + "/dblist").c_str());
        EXPECT_NE(t, nullptr);
        if (t != nullptr) {
            SetRecordField(t->records, "dbname", name.c_str());
            SetRecordField(t->records, "locked", "N");
            SetRecordField(t->records, "lockedby", "");
            EXPECT_TRUE(AddCurrentRecord(t));
            CloseDf(t);
        }
        return o;
    }

    // Sets a field of a database-home table's row (dblist: the row of the
    // database; sysdb: its one row).
    void SetHomeField(const std::string &table, const std::string &database, const std::string &field,
                      const std::string &value)
    {
        TABLEOBJECT *t = OpenTable(obj_, (std::string(obj_->database_root) + "/" + table).c_str());
        ASSERT_NE(t, nullptr);
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *row = ReadAnyRow(t, n);
            char name[kNameSize] = "";
            if (table == "dblist") {
                CopyTrimmedField(row, "dbname", name, sizeof name);
                if (database != name)
                    continue;
            }
            SetRecordField(row, field.c_str(), value.c_str());
            ASSERT_TRUE(SaveRecord(t, row));
            break;
        }
        CloseDf(t);
    }
    void SetSystemLockFlag(bool on) { SetHomeField("sysdb", "", "locked", on ? "Y" : "N"); }
    void SetDatabaseLockFlag(const std::string &database, const std::string &by)
    {
        SetHomeField("dblist", database, "locked", by.empty() ? "N" : "Y");
        SetHomeField("dblist", database, "lockedby", by);
    }

    // The session holds no identity at all.
    static void ExpectNoIdentity(VELQUOR_OBJECT *o)
    {
        EXPECT_STREQ(o->user_name, "");
        EXPECT_STREQ(o->password, "");
        EXPECT_EQ(o->privilege, 0);
        EXPECT_STREQ(o->login_group, "");
        EXPECT_STREQ(o->group_name, "");
        EXPECT_STREQ(o->user_database, "");
        EXPECT_EQ(o->user_number, 0);
        EXPECT_STREQ(o->superuser_name, "");
        EXPECT_STREQ(o->superuser_password, "");
    }

    // Every statement of "default" that tests a privilege letter refuses a
    // session without a login there, and nothing changes.
    void ExpectPrivilegedStatementsRefused(VELQUOR_OBJECT *o)
    {
        const char *statements[] = {
            "add user eve,evepass1,o;",
            "drop user quorvane;",
            "create superuser eve, evepass1;",
            "change password newpass1;",
            "change user privilege quorvane o;",
            "change manager quorvane eve;",
            "change group quorvane evil;",
            "change administrator quorvane eve evepass1;",
            "change superuser eve evepass1;",
            "add group evil, eve;",
            "drop group user;",
            "change group name user evil;",
            "change group manager user eve;",
            "unlock database default;",
        };
        for (const char *text : statements) {
            SCOPED_TRACE(text);
            o->status_text[0] = '\0';
            EXPECT_EQ(Exec(o, text), 0);
            EXPECT_EQ(Status(o), "You are not logged in !!!!");
        }
        VELQUOR_OBJECT *check = NewObject();
        CopyText(check->database_name, sizeof check->database_name, "default");
        EXPECT_EQ(UserField(check, "quorvane", "pwr"), "A");
        EXPECT_EQ(UserField(check, "quorvane", "group"), "Admin");
        EXPECT_EQ(UserField(check, "eve", "pwr"), "<no row>");
        EXPECT_EQ(FindUserAccess(check, "eve", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(GroupExists(check, "evil"), 0);
        EXPECT_EQ(GroupExists(check, "user"), 2);
    }

    TempHome home_;
    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;

private:
    std::vector<VELQUOR_OBJECT *> objects_;
    ThreadDirGuard dir_guard_;
};
