/*
 * Checks how users and groups are looked up, written and removed on a started home, working
 * directly on the tables qvgaccss and qvggrp. The tests build on the rows the home starts with:
 * quorvane is user row 1, so the first user a test adds is row 2, and the first group it adds is
 * row 3. The tested calls count rows from 1, while a decoded table counts from 0. Several tests
 * overwrite database_name, user_name or privilege in the object to stand in for another session,
 * so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/reporter.h"
#include "security/access_table.h"
#include "security/group_table.h"
#include "password_checks.h"
#include "security/password_hash.h"
#include "security_fixture.h"
#include "store/open_table.h"

namespace {

namespace fs = std::filesystem;

class AccessTableTest : public StartedHomeTest {
protected:
    // Tests compare a value read back from a row with a second call of this helper, so they rely
    // on HashPassword giving equal text for equal passwords. The password quorvane starts with is
    // checked through IsSaltedFormOf instead.
    std::string Stored(const char *password)
    {
        char out[kStoredPasswordSize];
        HashPassword(password, out);
        return out;
    }
    // Fields come back filled with blanks to their width. Only trailing blanks go, and the check
    // for empty keeps back() from being called once an all-blank field has been used up.
    std::string Trim(std::string text)
    {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
    // Reads the file anew on each call, so a test has to call it again after a write to see the
    // change.
    DecodedTable Access() { return DecodeExtendedTable(home_.read(Db("qvgaccss"))); }
    // Appends a user row by hand, as ADD USER would leave it.
    void AddUserRow(const char *name, const char *password, const char *privilege, const char *group)
    {
        // A failing ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        TABLEOBJECT *t = OpenTable(obj(), "qvgaccss");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(UpdateRowForTest(t, name, password, privilege, group), 1);
        CloseDf(t);
    }
    int UpdateRowForTest(TABLEOBJECT *t, const char *name, const char *password, const char *privilege,
                         const char *group);
};

}  // namespace

#include "store/record_append.h"
#include "store/record_list.h"

namespace {

// Fills the current record of the open table and appends it as a new row; despite the name, no
// existing row is rewritten. The manager is quorvane for every user added this way.
int AccessTableTest::UpdateRowForTest(TABLEOBJECT *t, const char *name, const char *password, const char *privilege,
                                      const char *group)
{
    std::string stored = Stored(password);
    SetRecordField(t->records, "userid", name);
    SetRecordField(t->records, "pwd", stored.c_str());
    SetRecordField(t->records, "pwr", privilege);
    SetRecordField(t->records, "group", group);
    SetRecordField(t->records, "mgrname", "quorvane");
    return AddCurrentRecord(t);
}

TEST_F(AccessTableTest, FindUserAccessIgnoresCaseLookupUserDoesNot)
{
    char privilege = 0;
    char password[kPasswordSize];
    char manager[kNameSize];
    char group[kNameSize];
    UserInfoRecord info{};
    // The name differs in case from the row's "quorvane" and is still found. Manager and group
    // come back padded to 34 characters, which is why they are compared with Pad and not as bare
    // words.
    EXPECT_EQ(FindUserAccess(obj(), "Quorvane", &privilege, password, manager, group, &info), 1);
    EXPECT_EQ(privilege, 'A');
    EXPECT_TRUE(IsSaltedFormOf(Trim(password), "tolvibe")) << password;
    EXPECT_EQ(std::string(manager), Pad("system", 34));
    EXPECT_EQ(std::string(group), Pad("Admin", 34));
    EXPECT_EQ(Trim(info.user_name), "quorvane");
    EXPECT_EQ(Trim(info.first_name), "quorvane");
    EXPECT_EQ(info.privilege[0], 'A');
    EXPECT_EQ(info.row, 1);
    EXPECT_EQ(FindUserAccess(obj(), "nobody", &privilege, nullptr, nullptr, nullptr, nullptr), 0);

    // Start values that no correct answer would leave by accident: known must be overwritten with
    // 0, while the x in privilege must survive both lookups.
    int known = 5;
    privilege = 'x';
    EXPECT_EQ(LookupUser(obj(), "Quorvane", Stored("tolvibe").c_str(), &privilege, &known), 0);
    EXPECT_EQ(known, 0);
    // In the session's own database the name alone decides: "any" is not quorvane's password, yet
    // the result is 1, the row of quorvane.
    EXPECT_EQ(LookupUser(obj(), "quorvane", "any", &privilege, &known), 1);
    EXPECT_EQ(privilege, 'x');  // only a superuser's row sets the letter
}

TEST_F(AccessTableTest, SuperuserOfTheDefaultDatabase)
{
    AddUserRow("root", "rootpw", "s", "system");
    AddUserRow("ann", "annpw", "O", "user");
    EXPECT_TRUE(FindSuperuser(obj()));
    EXPECT_STREQ(obj()->superuser_name, "root");
    EXPECT_EQ(std::string(obj()->superuser_password), Stored("rootpw"));

    char privilege = 0;
    int known = 9;
    // A session in "default" never consults it.
    EXPECT_EQ(FindDefaultSuperuser(obj(), "root", "rootpw", &privilege, &known), 0);
    EXPECT_EQ(known, 0);

    // The password as typed is verified against the row's stored value.
    CopyText(obj()->database_name, sizeof obj()->database_name, "sales");
    // Only the name in the object changes and no database sales is made; root and ann still stand
    // in the table of "default", which is now consulted as a foreign one.
    char stored[kPasswordSize] = "";
    // root was added behind quorvane, so the 2 matches its row. The row holds a small s, but the
    // letter handed back is a capital S.
    EXPECT_EQ(FindDefaultSuperuser(obj(), "root", "rootpw", &privilege, &known, stored), 2);
    EXPECT_EQ(privilege, 'S');
    EXPECT_EQ(known, 1);
    EXPECT_EQ(std::string(stored), Stored("rootpw"));
    // A wrong password and an unknown name both answer 0; known tells them apart, 1 here and 0 for
    // "ROOT" below, since this lookup respects case.
    EXPECT_EQ(FindDefaultSuperuser(obj(), "root", "wrong", &privilege, &known), 0);
    EXPECT_EQ(known, 1);
    // The stored value itself is no password.
    EXPECT_EQ(FindDefaultSuperuser(obj(), "root", Stored("rootpw").c_str(), &privilege, &known), 0);
    // A name known there sets the flag even when it is no superuser.
    EXPECT_EQ(FindDefaultSuperuser(obj(), "ann", "annpw", &privilege, &known), 0);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(FindDefaultSuperuser(obj(), "ROOT", "rootpw", &privilege, &known), 0);
    EXPECT_EQ(known, 0);
    // LookupUser compares a session's stored value as it stands.
    privilege = 0;
    // The 1 is not a row number here, as root is row 2: it marks the superuser's login, which also
    // sets the letter. The next lookup, with a value that does not match, answers 2.
    EXPECT_EQ(LookupUser(obj(), "root", Stored("rootpw").c_str(), &privilege, &known), 1);
    EXPECT_EQ(privilege, 'S');
    EXPECT_EQ(known, 1);
    // With another value it is the name's own row, not the superuser's login.
    privilege = 0;
    EXPECT_EQ(LookupUser(obj(), "root", "rootpw", &privilege, &known), 2);
    EXPECT_EQ(known, 1);
}

TEST_F(AccessTableTest, UserNamesAreOneNameWhateverTheirCase)
{
    AddUserRow("clerk", "clerkpw", "O", "user");
    EXPECT_TRUE(UserNameInUse(obj(), "clerk"));
    EXPECT_TRUE(UserNameInUse(obj(), "CLERK"));
    EXPECT_TRUE(UserNameInUse(obj(), " Quorvane "));
    EXPECT_FALSE(UserNameInUse(obj(), "clerk2"));
    // The last argument leaves one row out of the search. clerk is row 2, so a user can keep the
    // name or change only its case without colliding with himself.
    EXPECT_FALSE(UserNameInUse(obj(), "Clerk", 2));  // its own row does not count
    // Outside "default" the names of "default" are taken as well.
    CopyText(obj()->database_name, sizeof obj()->database_name, "sales");
    EXPECT_TRUE(UserNameInUse(obj(), "Clerk"));
}

TEST_F(AccessTableTest, StampsAndRowRewrites)
{
    EXPECT_EQ(StampLogin(obj(), 1), 1);
    DecodedTable t = Access();
    const std::string *row = &t.records.at(0);
    EXPECT_EQ(FieldOf(t, *row, "LOGINCOUNT"), Pad("1", 20));  // blank count becomes 1
    EXPECT_EQ(FieldOf(t, *row, "LOGGEDIN"), "y");
    std::string time = FieldOf(t, *row, "LOGINTIME");
    // These two characters are fixed, so the check holds at whatever moment the test runs.
    EXPECT_EQ(time.substr(6, 2), "00");
    EXPECT_EQ(FieldOf(t, *row, "LOGINDATE").find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(StampLogin(obj(), 1), 1);
    // A logout clears the flag but leaves the count alone: two logins and one logout give 2.
    EXPECT_EQ(StampLogout(obj(), 1), 1);
    t = Access();
    // The assignment to t replaced its records, so the pointer has to be taken again before it is
    // used.
    row = &t.records.at(0);
    EXPECT_EQ(FieldOf(t, *row, "LOGINCOUNT"), Pad("2", 20));
    EXPECT_EQ(FieldOf(t, *row, "LOGGEDIN"), "n");
    // The home has a single user row at this point, so row 5 does not exist and nothing can be
    // stamped.
    EXPECT_EQ(StampLogin(obj(), 5), 0);

    UserInfoRecord info{};
    CopyText(info.contact, sizeof info.contact, "room 4");
    CopyText(info.first_name, sizeof info.first_name, "Q");
    CopyText(info.last_name, sizeof info.last_name, "Vane");
    // The password goes in already in stored form and is written as it stands; the check below
    // would fail if it were hashed a second time.
    EXPECT_EQ(UpdateUserRow(obj(), "quorvane", Stored("new").c_str(), "a", "boss", "Admin", 1, &info), 1);
    t = Access();
    row = &t.records.at(0);
    EXPECT_EQ(Trim(FieldOf(t, *row, "PWD")), Stored("new"));
    EXPECT_EQ(FieldOf(t, *row, "PWR"), "a");
    EXPECT_EQ(Trim(FieldOf(t, *row, "MGRNAME")), "boss");
    EXPECT_EQ(Trim(FieldOf(t, *row, "CONTACTINFO")), "room 4");
    EXPECT_EQ(Trim(FieldOf(t, *row, "LASTNAME")), "Vane");
    EXPECT_EQ(UpdateUserRow(obj(), "x", "y", "o", "m", "g", 7, nullptr), 0);
}

TEST_F(AccessTableTest, UserFilesAndTheirRemoval)
{
    EXPECT_EQ(CreateUserFiles(obj(), "ann", Stored("annpw").c_str(), "user"), 1);
    EXPECT_EQ(home_.read(Db("user/ann/ann.vf")), Stored("annpw") + "\nuser\n");
    EXPECT_TRUE(fs::is_directory(home_.sub(Db("user/ann/cursor"))));
    // Making the user's directories must not leave the thread in one of them.
    EXPECT_EQ(ThreadDir(), home_.sub("db/default"));

    // An existing rights table leaves everything, the verification file too.
    EXPECT_EQ(CreateUserFiles(obj(), "ann", Stored("other").c_str(), "Admin"), 1);
    EXPECT_EQ(home_.read(Db("user/ann/ann.vf")), Stored("annpw") + "\nuser\n");

    // Names that would leave the directory user make nothing.
    for (const char *bad : {"../../evil", "..", "a/b", ".x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CreateUserFiles(obj(), bad, "p", "g"), 0);
        // Row 1 is quorvane's and exists, so the refusal has to come from the name and not from a
        // missing row.
        EXPECT_EQ(DeleteUser(obj(), bad, 1), 0);
    }
    EXPECT_FALSE(home_.exists("evil"));
    // Seen from the directory user, "../../evil" would land here, beside the database's directory;
    // ".." would mean the database's directory itself, hence the look at qvgaccss.
    EXPECT_FALSE(home_.exists("db/evil"));
    EXPECT_TRUE(home_.exists(Db("qvgaccss")));

    // CreateUserFiles made only files, so the row is added separately; DeleteUser then has to
    // remove both.
    AddUserRow("ann", "annpw", "O", "user");
    EXPECT_EQ(DeleteUser(obj(), "ann", 2), 1);
    EXPECT_FALSE(home_.exists(Db("user/ann")));
    EXPECT_TRUE(home_.exists(Db("user/quorvane/quorvane.vf")));
    EXPECT_EQ(FindUserAccess(obj(), "ann", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // A deleted row stays in the file with a star in its first character, so the numbers of later
    // rows do not shift.
    EXPECT_EQ(Access().records.at(1)[0], '*');
}

TEST_F(AccessTableTest, RemovalNeverFollowsLinks)
{
    home_.write("outside/keep.txt", "kept");
    EXPECT_EQ(CreateUserFiles(obj(), "bob", "p", "user"), 1);
    // The link sits inside the tree about to be removed and points outside the database. Removal
    // has to drop the link itself and leave its target's contents alone.
    fs::create_directory_symlink(home_.sub("outside"), home_.sub(Db("user/bob/link")));
    AddUserRow("bob", "p", "O", "user");
    EXPECT_EQ(DeleteUser(obj(), "bob", 2), 1);
    EXPECT_FALSE(home_.exists(Db("user/bob")));
    EXPECT_EQ(home_.read("outside/keep.txt"), "kept");
}

TEST_F(AccessTableTest, GroupRows)
{
    char manager[kNameSize], owner[kNameSize], lockedby[kNameSize], allowadmin[kNameSize];
    char locked = 0;
    EXPECT_EQ(FindGroup(obj(), "USER", manager, owner, &locked, lockedby, allowadmin), 2);
    EXPECT_EQ(std::string(manager), Pad("Quorvane", 34));
    EXPECT_EQ(locked, 'N');
    EXPECT_EQ(std::string(owner), Pad("system", 34));

    CopyText(obj()->user_name, sizeof obj()->user_name, "ann");
    obj()->privilege = 'M';
    for (const char *name : {"g3", "g4", "g5"})
        EXPECT_EQ(AddGroupRow(obj(), name, "ann"), 1);
    // GroupExists looks past the fourth row, unlike FindGroup in the next check, so the two can
    // disagree about the same group.
    EXPECT_EQ(GroupExists(obj(), "G5"), 5);
    // The group lookups stop after four live rows.
    EXPECT_EQ(FindGroup(obj(), "g5", manager, owner, &locked, lockedby, allowadmin), 0);
    EXPECT_EQ(FindGroup(obj(), "g4", manager, owner, &locked, lockedby, allowadmin), 4);
    EXPECT_EQ(std::string(owner), Pad("ann", 34));
    EXPECT_EQ(std::string(allowadmin), "N");  // taken over from the first row

    char name[kNameSize];
    // ann manages g3, g4 and g5; the first match is the one reported.
    EXPECT_EQ(GetManagedGroup(obj(), "ANN", name), 3);
    EXPECT_EQ(std::string(name), Pad("g3", 34));
    EXPECT_EQ(GetGroupManager(obj(), "admin", name), 1);
    EXPECT_EQ(std::string(name), Pad("system", 34));

    EXPECT_EQ(DeleteGroupRow(obj(), 3), 1);
    EXPECT_EQ(DeleteGroupRow(obj(), 3), 1);  // already deleted
    // With row 3 deleted the live rows are 1, 2, 4 and 5, so g5 is now the fourth live one and
    // comes within reach. The answer is still its place in the file, 5.
    EXPECT_EQ(FindGroup(obj(), "g5", manager, owner, &locked, lockedby, allowadmin), 5);
    EXPECT_EQ(WriteGroup(obj(), "g5", "bob", "ann", "Y", "ann", "N", 5), 1);
    EXPECT_EQ(FindGroup(obj(), "g5", manager, owner, &locked, lockedby, allowadmin), 5);
    EXPECT_EQ(locked, 'Y');
    EXPECT_EQ(std::string(manager), Pad("bob", 34));
    EXPECT_EQ(WriteGroup(obj(), "g3", "bob", "ann", "Y", "ann", "N", 3), 0);  // deleted row
    EXPECT_EQ(GroupExists(obj(), "nothing"), 0);
}

TEST_F(AccessTableTest, GroupRightsRule)
{
    struct Case {
        char privilege;
        const char *user;
        int operation;
        int expected;
    };
    // The group's manager is "mia", its owner "olaf".
    const Case cases[] = {
        {'s', "anyone", kGroupDrop, 1},     {'S', "anyone", 6, 1},
        {'M', "MIA", kGroupLock, 1},        {'M', "mia", kGroupUnlock, 1},
        {'M', "mia", kGroupDrop, 0},        {'M', "mia", kGroupRename, 0},
        {'M', "mia", kGroupChangeManager, 0}, {'O', "Olaf", kGroupDrop, 1},
        {'O', "olaf", kGroupRename, 1},     {'O', "olaf", 6, 0},
        {'A', "zed", kGroupLock, 0},
    };
    // Case and outer blanks in the names must not matter, so manager and owner are passed as "mia
    // " and " olaf". Being manager allows lock and unlock but not drop, rename or a change of
    // manager; the owner may drop and rename. Letter A without either role gets nothing.
    for (const Case &c : cases) {
        obj()->privilege = c.privilege;
        CopyText(obj()->user_name, sizeof obj()->user_name, c.user);
        EXPECT_EQ(CheckGroupRights(obj(), c.operation, "mia ", " olaf"), c.expected)
            << c.privilege << " " << c.user << " " << c.operation;
    }
}

TEST_F(AccessTableTest, SmallOperations)
{
    for (const char *w : {"a", "M", "o", "O"})
        EXPECT_EQ(IsValidPrivilegeWord(w), 1) << w;
    // The superuser's letter is refused as a privilege word, although a row can hold it, as root's
    // does above.
    for (const char *w : {"s", "S", "", "am", "x"})
        EXPECT_EQ(IsValidPrivilegeWord(w), 0) << w;
    EXPECT_EQ(IsZapRevoked(obj()), 0);

    TABLEOBJECT *t = OpenTable(obj(), "qvggrp");
    ASSERT_NE(t, nullptr);
    NameListNode *list = nullptr;
    // An empty list names no field that could be missing, so it passes.
    EXPECT_EQ(CheckFieldNames(obj(), t, list), 1);
    AddToNameList(obj(), &list, "groupname");
    AddToNameList(obj(), &list, "nosuch");
    // One unknown name fails the whole list even though groupname exists, and the status text
    // names the field at fault.
    EXPECT_EQ(CheckFieldNames(obj(), t, list), 0);
    EXPECT_EQ(Status(), "Field nosuch not found.");
    FreeNameList(&list);
    CloseDf(t);
}

} // namespace
