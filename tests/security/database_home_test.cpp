/*
 * Checks the on-disk database home from the outside: what a start creates, what it refuses, and
 * how sessions find their way into a database directory. A fixture starts the engine in a
 * temporary home. The table tests then read the raw files back, decode them, and compare them with
 * schemas and record images built by the small helpers here. The start tests alter files, stop the
 * instance and start it again, in that order, and compare snapshots of the tree. The directory
 * tests depend on the calling thread's current directory and on the session's database_root and
 * database_name, which they set before a call and which decide where GoToDatabaseDir leads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_log.h"
#include "core/platform/path_watch.h"
#include "core/reporter.h"
#include "exec/startup.h"
#include "security/access_table.h"
#include "security/database_home.h"
#include "security/database_list.h"
#include "password_checks.h"
#include "security/password_hash.h"
#include "security_fixture.h"

namespace {

namespace fs = std::filesystem;

// Lists one level of a directory, files and subdirectories alike, by bare name. A directory that
// does not exist makes the iterator throw, which fails the calling test.
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so without the sort the comparisons with literal
    // lists would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file below dir with its bytes.
std::map<std::string, std::string> Snapshot(const TempHome &home, const std::string &dir)
{
    // Keys are paths relative to the home, such as "db/dblist", because home.read() takes that
    // form. Comparing two such maps shows added, removed and altered files at once.
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(home.sub(dir))) {
        // Directories themselves are skipped, so an empty directory that appears or vanishes does
        // not show up in a comparison of snapshots.
        if (e.is_regular_file()) {
            std::string rel = fs::relative(e.path(), home.path()).string();
            files[rel] = home.read(rel);
        }
    }
    return files;
}

// One expected column. Its offset is not listed because ExpectSchema derives it from the widths of
// the columns before it.
struct ExpectedField {
    const char *name;  // as the file stores it: upper case
    char type;
    int32_t width;
    // Compared as the stored byte, so the case matters: the tables here hold lower-case 'y' or
    // 'n'.
    char notnull;
};

// The field descriptors of a system table, checked byte for byte.
void ExpectSchema(const DecodedTable &t, const std::vector<ExpectedField> &fields, const std::string &what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(t.type, 'G');
    // A wrong field count ends this helper early, which keeps t.fields[k] below within bounds. It
    // does not end the calling test, which goes on with its own checks.
    ASSERT_EQ(t.fields.size(), fields.size());
    // The header grows by 3072 bytes for each field: sysdb with its single field gives 520 + 3072
    // + 1 = 3593, and qvggrp with six gives 520 + 18432 + 1 = 18953.
    EXPECT_EQ(t.header_length, static_cast<int32_t>(520 + 3072 * fields.size() + 1));
    // Fields start at 1 because byte 0 of a record is its state byte. For qvggrp the widths 34,
    // 34, 1, 34, 34, 1 put the fields at 1, 35, 69, 70, 104 and 138.
    int32_t offset = 1;
    for (size_t k = 0; k < fields.size(); ++k) {
        const DecodedField &f = t.fields[k];
        EXPECT_EQ(f.name, fields[k].name);
        EXPECT_EQ(f.type, fields[k].type) << f.name;
        EXPECT_EQ(f.width, fields[k].width) << f.name;
        EXPECT_EQ(f.offset, offset) << f.name;
        EXPECT_EQ(f.decimals, 0) << f.name;
        EXPECT_EQ(f.notnull, static_cast<uint8_t>(fields[k].notnull)) << f.name;
        offset += fields[k].width;
    }
    // After the loop the offset equals the state byte plus all widths, which is the whole record:
    // 139 for qvggrp, 2 for sysdb.
    EXPECT_EQ(t.record_length, static_cast<uint32_t>(offset));
    EXPECT_TRUE(t.terminator_ok);
    EXPECT_TRUE(t.end_mark_ok);
}

// A record image built from (width, value) pieces: state byte, then each
// value blank-padded to its width.
std::string Record(const std::vector<std::pair<int, std::string>> &values)
{
    // A blank state byte is what the freshly written records in these tests carry. The single N of
    // sysdb therefore becomes the two characters " N".
    std::string image = " ";
    for (const auto &v : values)
        image += Pad(v.second, static_cast<size_t>(v.first));
    return image;
}

// The engine is already running on a new home when a test body begins, so tests that need a start
// under other conditions must stop it first.
class DatabaseHomeTest : public StartedHomeTest {
protected:
    // Reads the file anew at each call. The result is a decoded copy that does not follow later
    // changes, so a test has to call this again after altering a table.
    DecodedTable Table(const std::string &rel) { return DecodeExtendedTable(home_.read(rel)); }
};

// The lists are compared whole, so an unexpected extra file fails as surely as a missing one.
// Expected names must be kept in sorted order, since Entries() returns them that way.
TEST_F(DatabaseHomeTest, FreshHomeGetsEveryFile)
{
    EXPECT_EQ(Entries(home_.sub("db")),
              (std::vector<std::string>{"autotbl", "dblist", "default", "hostname", "qvgchange", "sysdb"}));
    EXPECT_EQ(Entries(home_.sub("db/default")),
              (std::vector<std::string>{"blob", "filesystem", "index", "proctable", "qvgaccss", "qvggrp", "qvgindex",
                                        "qvglock", "relation", "storedproc", "systable", "table", "temp", "trigger",
                                        "user"}));
    EXPECT_EQ(Entries(home_.sub("db/default/user")), (std::vector<std::string>{"quorvane", "system"}));
    EXPECT_EQ(Entries(home_.sub("db/default/user/quorvane")),
              (std::vector<std::string>{"cursor", "quorvane.rht", "quorvane.vf"}));
    EXPECT_EQ(Entries(home_.sub("db/default/user/system")),
              (std::vector<std::string>{"cursor", "system.rht", "system.vf"}));
    EXPECT_EQ(home_.read("db/default/temp/quorvane.tmp"), "Quorvane tmp file\n");
}

// Reads the tables that lie directly in db, beside the database directories, and checks schema and
// rows. A new home lists one database and has no hosts and no automatic entries.
TEST_F(DatabaseHomeTest, ListTablesHaveTheirSchemaAndFirstRows)
{
    DecodedTable dblist = Table("db/dblist");
    ExpectSchema(dblist,
                 {{"DBNAME", 'C', 255, 'y'}, {"DROPPED", 'C', 1, 'y'}, {"IP", 'C', 32, 'y'}, {"PORT", 'C', 32, 'y'},
                  {"CREATOR", 'C', 255, 'y'}, {"LOCKED", 'C', 1, 'y'}, {"LOCKEDBY", 'C', 255, 'y'},
                  {"STORAGETYPE", 'C', 1, 'y'}, {"CONTAINERSIZE", 'C', 24, 'y'}, {"AUTOEXTEND", 'C', 1, 'y'}},
                 "dblist");
    // Asserted rather than expected, because records[0] is read next and must exist.
    ASSERT_EQ(dblist.records.size(), 1u);
    // DROPPED is blank in this first row while LOCKED holds an explicit N, so code reading DROPPED
    // has to treat a blank as not dropped.
    EXPECT_EQ(dblist.records[0], Record({{255, "default"}, {1, ""}, {32, ""}, {32, ""}, {255, "system"}, {1, "N"},
                                         {255, ""}, {1, "N"}, {24, "0"}, {1, "F"}}));

    DecodedTable sysdb = Table("db/sysdb");
    ExpectSchema(sysdb, {{"LOCKED", 'C', 1, 'y'}}, "sysdb");
    ASSERT_EQ(sysdb.records.size(), 1u);
    EXPECT_EQ(sysdb.records[0], " N");

    DecodedTable hostname = Table("db/hostname");
    ExpectSchema(hostname,
                 {{"DATABASENAME", 'C', 255, 'y'}, {"HOSTNAME", 'C', 64, 'y'}, {"IP", 'C', 32, 'y'},
                  {"PORT", 'C', 32, 'y'}, {"DROPPED", 'C', 1, 'y'}},
                 "hostname");
    EXPECT_EQ(hostname.count, 0);

    DecodedTable autotbl = Table("db/autotbl");
    ExpectSchema(autotbl,
                 {{"AUTO_ID", 'N', 32, 'y'},       {"USERNAME", 'C', 32, 'y'},      {"PASSWORD", 'T', 300, 'y'},
                  {"DATABASENAME", 'C', 64, 'y'},  {"USERPWR", 'C', 1, 'y'},        {"QVGUSERNO", 'N', 20, 'y'},
                  {"QVGMGRNAME", 'N', 32, 'y'},    {"QVGGROUPNAME", 'N', 32, 'y'},  {"QVGUSERDBNAME", 'N', 32, 'y'},
                  {"DEBUGMODE", 'C', 1, 'y'},      {"CURSORMODE", 'C', 1, 'y'},     {"STARTDATE", 'D', 8, 'y'},
                  {"EXPIREDATE", 'D', 8, 'y'},     {"STARTTIME", 'Q', 8, 'y'},      {"EXPIRETIME", 'Q', 8, 'y'},
                  {"EXECINTERVAL", 'C', 20, 'y'},  {"EXECINTERVALUNIT", 'C', 20, 'y'}, {"LASTEXECDATE", 'Q', 8, 'y'},
                  {"LASTEXECTIME", 'Q', 8, 'y'},   {"ENABLED", 'C', 20, 'y'},       {"LOCKED", 'C', 1, 'y'},
                  {"LOCKEDBY", 'C', 32, 'y'},      {"TRANSMITOUTPUTFLAG", 'C', 1, 'y'}, {"TRANSMITIP", 'C', 20, 'y'},
                  {"TRANSMITPORT", 'C', 20, 'y'},  {"NAME", 'C', 32, 'y'},          {"COMMAND", 'T', 64000, 'y'}},
                 "autotbl");
    // AUTO_ID is marked with 'Y', while a field that does not count up has a zero byte here, not
    // the letter 'N'.
    EXPECT_EQ(autotbl.fields[0].autoinc, 'Y');
    EXPECT_EQ(autotbl.fields[1].autoinc, 0);
    EXPECT_EQ(autotbl.count, 0);
}

// The stored password differs from run to run, so no literal can be expected for it. It is read
// from the record, checked against the password it must belong to, and then used as the expected
// value for the rest of the row and for the .vf file.
TEST_F(DatabaseHomeTest, AccessAndGroupTablesHaveTheirFirstRows)
{
    DecodedTable access = Table(Db("qvgaccss"));
    ASSERT_EQ(access.records.size(), 1u);
    std::string stored = FieldOf(access, access.records[0], "PWD");
    // Strips the blank padding of the field. For "abc  " the last non-blank is at 2 and everything
    // from 3 is erased; for an all-blank field npos + 1 wraps to 0 and the string becomes empty.
    stored.erase(stored.find_last_not_of(' ') + 1);
    EXPECT_TRUE(IsSaltedFormOf(stored, "tolvibe")) << stored;

    ExpectSchema(access,
                 {{"LASTNAME", 'C', 34, 'y'},   {"FIRSTNAME", 'C', 34, 'y'},  {"CONTACTINFO", 'C', 255, 'y'},
                  {"USERID", 'C', 34, 'y'},     {"PWD", 'T', 300, 'y'},       {"PWR", 'C', 1, 'y'},
                  {"MGRNAME", 'C', 34, 'y'},    {"LOGINCOUNT", 'N', 20, 'y'}, {"LOGINDATE", 'D', 8, 'y'},
                  {"LOGINTIME", 'C', 40, 'y'},  {"LOGOUTDATE", 'D', 8, 'y'},  {"LOGOUTTIME", 'C', 40, 'y'},
                  {"LOGGEDIN", 'C', 1, 'y'},    {"GROUP", 'C', 34, 'y'},      {"DBNAME", 'C', 255, 'y'},
                  {"RESERVED1", 'C', 20, 'y'},  {"RESERVED2", 'C', 20, 'y'}},
                 "qvgaccss");
    ASSERT_EQ(access.records.size(), 1u);
    // Unset fields are blank-filled, numbers and dates included: LOGINCOUNT is 20 blanks and not a
    // zero.
    EXPECT_EQ(access.records[0],
              Record({{34, ""}, {34, "quorvane"}, {255, ""}, {34, "quorvane"}, {300, stored}, {1, "A"}, {34, "system"},
                      {20, ""}, {8, ""}, {40, ""}, {8, ""}, {40, ""}, {1, ""}, {34, "Admin"}, {255, "default"},
                      {20, ""}, {20, ""}}));

    DecodedTable groups = Table(Db("qvggrp"));
    ExpectSchema(groups,
                 {{"GROUPNAME", 'C', 34, 'y'}, {"GROUPMANAGER", 'C', 34, 'n'}, {"LOCKED", 'C', 1, 'n'},
                  {"LOCKEDBY", 'C', 34, 'n'}, {"OWNER", 'C', 34, 'n'}, {"ALLOWADMIN", 'C', 1, 'n'}},
                 "qvggrp");
    ASSERT_EQ(groups.records.size(), 2u);
    // LOCKED and ALLOWADMIN hold an explicit N, while LOCKEDBY stays blank as long as nobody holds
    // the group.
    EXPECT_EQ(groups.records[0], Record({{34, "Admin"}, {34, "system"}, {1, "N"}, {34, ""}, {34, "system"}, {1, "N"}}));
    EXPECT_EQ(groups.records[1],
              Record({{34, "user"}, {34, "Quorvane"}, {1, "N"}, {34, ""}, {34, "system"}, {1, "N"}}));

    for (const char *user : {"quorvane", "system"}) {
        SCOPED_TRACE(user);
        std::string dir = Db(std::string("user/") + user + "/");
        DecodedTable rights = Table(dir + user + ".rht");
        ExpectSchema(rights,
                     {{"GRANTED", 'C', 20, 'y'}, {"REVOKED", 'C', 20, 'y'}, {"TABLENAME", 'C', 20, 'y'},
                      {"FIELDNAME", 'C', 10, 'y'}, {"FROM", 'N', 16, 'y'}, {"TO", 'N', 16, 'y'}},
                     "rights table");
        EXPECT_EQ(rights.count, 0);
        // The second line of a .vf file names the user's group: quorvane belongs to Admin, system
        // to a group of its own name.
        std::string group = std::string(user) == "system" ? "system" : "Admin";
        std::string vf = home_.read(dir + user + ".vf");
        if (group == "Admin") {
            // A .vf file is the stored password, a newline, the group and a newline. For quorvane
            // the stored form is the very text in qvgaccss, so both come from one hashing and must
            // be written together.
            EXPECT_EQ(vf, stored + "\n" + group + "\n");
        } else {
            // The same password, stored with a salt of its own.
            ASSERT_EQ(vf.size(), stored.size() + 1 + group.size() + 1);
            // The size check before this makes it possible to cut at stored.size(): both salted
            // forms have the same length, so what follows the cut is exactly the newline and the
            // group line.
            EXPECT_NE(vf.substr(0, stored.size()), stored);
            EXPECT_TRUE(IsSaltedFormOf(vf.substr(0, stored.size()), "tolvibe"));
            EXPECT_EQ(vf.substr(stored.size()), "\n" + group + "\n");
        }
    }
}

// Checks the modes that a start gives to the places where stored passwords lie: 0600 for the files
// and 0700 for the user directories.
TEST_F(DatabaseHomeTest, FilesWithPasswordHashesAreTheOwnersAlone)
{
    auto mode = [&](const std::string &path) {
        // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits,
        // so the comparison is about access alone.
        return fs::status(home_.sub(Db(path))).permissions() & fs::perms::all;
    };
    const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
    // A directory needs the execute bit as well, or its owner could not enter it.
    const fs::perms dir = fs::perms::owner_all;
    EXPECT_EQ(mode("qvgaccss"), file);
    for (const char *user : {"quorvane", "system"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(mode(std::string("user/") + user), dir);
        EXPECT_EQ(mode(std::string("user/") + user + "/" + user + ".vf"), file);
    }
}

// The catalog describes itself: systable begins with rows for systable, relation and trigger, in
// that order, while the other tables checked here start with no rows.
TEST_F(DatabaseHomeTest, CatalogTablesHaveTheirSchemaAndFirstRows)
{
    DecodedTable systable = Table(Db("systable"));
    ExpectSchema(systable,
                 {{"TABLENAME", 'C', 255, 'y'}, {"TABLETYPE", 'C', 1, 'y'},  {"DROPPED", 'C', 1, 'y'},
                  {"OWNER", 'C', 64, 'y'},      {"CREATEDATE", 'D', 8, 'n'}, {"CREATETIME", 'Q', 8, 'n'},
                  {"GROUP", 'C', 64, 'y'},      {"VERSION", 'C', 16, 'y'},   {"GROUPREAD", 'C', 1, 'y'},
                  {"GROUPWRITE", 'C', 1, 'y'},  {"GROUPALTER", 'C', 1, 'y'}, {"GROUPLOCK", 'C', 1, 'y'},
                  {"GROUPDROP", 'C', 1, 'y'},   {"GROUPREVOKE", 'C', 1, 'y'}, {"ALLREAD", 'C', 1, 'y'},
                  {"ALLWRITE", 'C', 1, 'y'},    {"ALLALTER", 'C', 1, 'y'},   {"ALLLOCK", 'C', 1, 'y'},
                  {"ALLDROP", 'C', 1, 'y'},     {"ALLREVOKE", 'C', 1, 'y'}},
                 "systable");
    ASSERT_EQ(systable.records.size(), 3u);
    const char *names[] = {"systable", "relation", "trigger"};
    for (size_t k = 0; k < 3; ++k) {
        const std::string &r = systable.records[k];
        // Date and time depend on when the test runs. They are checked for their form here and
        // then placed into the expected record, so the remaining fields can still be compared byte
        // for byte.
        std::string date = FieldOf(systable, r, "CREATEDATE");
        std::string time = FieldOf(systable, r, "CREATETIME");
        EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos) << date;
        // The field is 8 characters wide and substr(6) takes the last two, which are "00" whatever
        // the time of creation.
        EXPECT_EQ(time.substr(6), "00");
        EXPECT_EQ(r, Record({{255, names[k]}, {1, "T"}, {1, "N"}, {64, "system"}, {8, date}, {8, time},
                             {64, "system"}, {16, "1.0"}, {1, "Y"}, {1, "N"}, {1, "N"}, {1, "N"}, {1, "N"}, {1, "N"},
                             {1, "Y"}, {1, "N"}, {1, "N"}, {1, "N"}, {1, "N"}, {1, "N"}}));
    }

    ExpectSchema(Table(Db("qvgindex")),
                 {{"TABLENAME", 'C', 255, 'y'}, {"INDEXNAME", 'C', 255, 'y'}, {"DROPPED", 'C', 1, 'y'},
                  {"KEY1", 'C', 255, 'y'}, {"KEY2", 'C', 255, 'y'}, {"KEY3", 'C', 255, 'y'}, {"KEY4", 'C', 255, 'y'},
                  {"KEY5", 'C', 255, 'y'}, {"KEY6", 'C', 255, 'y'}},
                 "qvgindex");
    ExpectSchema(Table(Db("proctable")), {{"PROCNAME", 'C', 255, 'y'}, {"USERID", 'C', 34, 'n'}}, "proctable");
    // Both tables have the same three columns, so one expected schema serves for the two.
    for (const char *name : {"relation", "trigger"}) {
        ExpectSchema(Table(Db(name)),
                     {{"FOREIGN_KEY_TABLENAME", 'C', 255, 'y'}, {"KEYNAME", 'C', 255, 'y'},
                      {"PRIMARY_KEY_TABLENAME", 'C', 255, 'y'}},
                     name);
    }
    ExpectSchema(Table(Db("qvglock")),
                 {{"ACTIVE", 'C', 8, 'y'}, {"USERNAME", 'C', 64, 'y'}, {"TABLENAME", 'C', 255, 'y'},
                  {"FROM", 'N', 16, 'y'}, {"TO", 'N', 16, 'y'}, {"LOCKTYPE", 'C', 32, 'y'}, {"SYSTEMLKD", 'C', 1, 'y'},
                  {"MGRNAME", 'C', 64, 'y'}},
                 "qvglock");
    for (const char *name : {"qvgindex", "proctable", "relation", "trigger", "qvglock"})
        EXPECT_EQ(Table(Db(name)).count, 0) << name;
}

TEST_F(DatabaseHomeTest, SecondStartChangesNothing)
{
    // Taken while the engine still runs, so a change made by the stop would be noticed as well as
    // one made by the second start.
    std::map<std::string, std::string> before = Snapshot(home_, "db");
    ASSERT_EQ(StopVelquor(inst()), 1);
    ASSERT_TRUE(Start()) << inst()->status_text;
    EXPECT_EQ(Snapshot(home_, "db"), before);
}

// A start must never replace a table it cannot read, since the file may still hold the users. The
// test checks the refusal, the reports about it and the untouched bytes.
TEST_F(DatabaseHomeTest, DamagedAccessTableFailsTheStartAndStays)
{
    const std::string damaged = "this is no table file, but it holds the users\n";
    home_.write(Db("qvgaccss"), damaged);
    // Taken after the damage, so that equality at the end means the failed start neither repaired
    // that file nor touched another one.
    std::map<std::string, std::string> before = Snapshot(home_, "db");
    StopVelquor(inst());
    // With messages on, the reports go to the engine log the first start opened.
    inst()->messages_disabled = 0;
    inst()->console_flag = 1;
    EXPECT_FALSE(Start());
    // The log is a buffered stream that stays open after the failed start. Without the flush,
    // reading the file by its path could miss the last reports.
    std::fflush(inst()->engine_log);
    std::string log = home_.read("client.log");
    // The start says which file stopped it, and why; so does the instance's
    // status text, which a host reads after the failed start.
    const std::string reason =
        "System table '" + home_.sub(Db("qvgaccss")) + "' cannot be opened: it is not a valid table file";
    // The log gets the reason twice: once as a report of its own ending in a full stop, and once
    // behind the name of the failed step, the form that status_text also has.
    EXPECT_NE(log.find("QUORVANE RDBMS: " + reason + ".\n"), std::string::npos) << log;
    EXPECT_NE(log.find("VerifySystemTables failed!! " + reason), std::string::npos) << log;
    EXPECT_EQ(std::string(inst()->status_text), "VerifySystemTables failed!! " + reason);
    EXPECT_EQ(inst()->started, 0);
    EXPECT_EQ(home_.read(Db("qvgaccss")), damaged);
    EXPECT_EQ(Snapshot(home_, "db"), before);
}

// The same rule for the list of databases, which is checked in a different step: the status names
// VerifyDatabaseList here and VerifySystemTables for tables inside a database.
TEST_F(DatabaseHomeTest, DamagedListTableFailsTheStartAndStays)
{
    // 600 bytes is less than the 3593-byte header of even a one-field table, so this text cannot
    // pass as a table that merely lost its records.
    const std::string damaged(600, 'x');
    home_.write("db/dblist", damaged);
    StopVelquor(inst());
    EXPECT_FALSE(Start());
    EXPECT_EQ(std::string(inst()->status_text), "VerifyDatabaseList failed!! System table '" +
                                                    home_.sub("db/dblist") +
                                                    "' cannot be opened: it is not a valid table file");
    EXPECT_EQ(home_.read("db/dblist"), damaged);
}

// A table made anew would hold its defaults in place of what was lost: the
// built-in administrator with its documented password for qvgaccss, only
// "default" for dblist, no system lock for sysdb.
TEST_F(DatabaseHomeTest, MissingTablesOfAHomeInUseFailTheStartAndAreNotMade)
{
    // One table to remove. The step and the kind are the parts of the status text that differ
    // between tables inside a database and tables of the home.
    struct Case {
        const char *file;
        const char *step;
        const char *kind;
    };
    const Case cases[] = {
        {"db/default/qvgaccss", "VerifySystemTables", "a database"},
        {"db/default/qvggrp", "VerifySystemTables", "a database"},
        {"db/default/systable", "VerifySystemTables", "a database"},
        {"db/dblist", "VerifyDatabaseList", "a database home"},
        {"db/sysdb", "VerifyDatabaseList", "a database home"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The bytes are kept so that the table can be put back at the end of the round; each case
        // then loses exactly one table of an otherwise complete home.
        const std::string kept = home_.read(c.file);
        fs::remove(home_.sub(c.file));
        // Taken after the removal: if the failed start made the table anew, the later snapshot
        // would have one key more.
        std::map<std::string, std::string> before = Snapshot(home_, "db");
        StopVelquor(inst());
        EXPECT_FALSE(Start());
        EXPECT_EQ(std::string(inst()->status_text), std::string(c.step) + " failed!! System table '" +
                                                        home_.sub(c.file) + "' is missing; it is not made anew in " +
                                                        c.kind + " that is in use");
        EXPECT_EQ(Snapshot(home_, "db"), before);
        // Restoring the file and starting again is itself a check, since a refused start must
        // leave a home that works once the table is back. It also gives the next round a running
        // engine to stop.
        home_.write(c.file, kept);
        ASSERT_TRUE(Start()) << inst()->status_text;
    }

    // A database directory removed as a whole is a new one: it is made again.
    StopVelquor(inst());
    // The tables directly in db stay, so default is still listed while its directory is gone. That
    // is what separates this case from a directory that exists but lacks a table.
    fs::remove_all(home_.sub("db/default"));
    ASSERT_TRUE(Start()) << inst()->status_text;
    EXPECT_TRUE(home_.exists(Db("systable")));
    EXPECT_TRUE(home_.exists(Db("qvgaccss")));
}

// Uses no fixture, because the variable has to be set before the first start creates the access
// table. The test therefore saves and restores the thread's directory and deletes its instance
// itself.
TEST(AdminPasswordSetting, NewDatabaseTakesItFromTheEnvironment)
{
    char saved_dir[kThreadDirSize];
    CwdGetDir(saved_dir, sizeof saved_dir);
    TempHome home;
    home.mkdir("db");
    CwdChangeDir(home.path().c_str());
    ASSERT_EQ(setenv("CORVADB_ADMIN_PASSWORD", "another secret", 1), 0);
    EXPECT_STREQ(BuiltInAdminPassword(), "another secret");
    UserSlot *inst = CreateVelquorInstance();
    inst->local_mode = 1;
    // A successful start returns the instance it was given.
    EXPECT_EQ(StartVelquor(inst, home.path().c_str(), nullptr, nullptr), inst);
    // The variable belongs to the whole process. Left set, it would give the homes of later tests
    // another password than the "tolvibe" they expect.
    unsetenv("CORVADB_ADMIN_PASSWORD");
    // The variable is looked up at each call and not remembered: the answer was the other password
    // before the start and is the default again as soon as the variable is gone.
    EXPECT_STREQ(BuiltInAdminPassword(), "tolvibe");
    DeleteInstance(inst);
    CwdChangeDir(saved_dir);

    DecodedTable access = DecodeExtendedTable(home.read("db/default/qvgaccss"));
    ASSERT_EQ(access.records.size(), 1u);
    std::string stored = FieldOf(access, access.records[0], "PWD");
    stored.erase(stored.find_last_not_of(' ') + 1);
    EXPECT_TRUE(IsSaltedFormOf(stored, "another secret")) << stored;
    // The account's .vf file has to repeat the stored form from the access table, so the changed
    // password must reach both places.
    EXPECT_EQ(home.read("db/default/user/quorvane/quorvane.vf"), stored + "\nAdmin\n");
    // The password itself is written nowhere.
    for (const auto &e : fs::recursive_directory_iterator(home.path())) {
        if (!e.is_regular_file())
            continue;
        std::string bytes = home.read(fs::relative(e.path(), home.path()).string());
        // The search covers all regular files under the home, logs included, not just the tables
        // that hold passwords.
        EXPECT_EQ(bytes.find("another secret"), std::string::npos) << e.path();
    }
}

TEST_F(DatabaseHomeTest, GoToDatabaseDirRefusesWhatCannotBeItsDirectory)
{
    // 255 characters pass, 256 are refused with the limit in the message.
    std::string root = obj()->database_root;
    // Fills the path up to exactly 255 characters: with a root of 20 characters the name gets 255
    // - 20 - 1 = 234, the 1 being the slash between them.
    std::string name(255 - root.size() - 1, 'd');
    home_.mkdir("db/" + name);
    CopyText(obj()->database_name, sizeof obj()->database_name, name.c_str());
    EXPECT_TRUE(GoToDatabaseDir(obj())) << Status();
    EXPECT_EQ(ThreadDir(), root + "/" + name);
    // One more character makes 256. No directory of this name exists, yet the message is about
    // length, so the length is checked before the directory is looked for.
    CopyText(obj()->database_name, sizeof obj()->database_name, (name + "e").c_str());
    EXPECT_FALSE(GoToDatabaseDir(obj()));
    EXPECT_EQ(Status(), "GoToDatabaseDir: database path is longer than 256 characters");

    // Several of these would lead to a real directory: "../db" comes back to the root, ".." is its
    // parent, and an empty name is the root itself. Existence alone is therefore not enough, and
    // the name has to be refused for its form. The message is the one used for a missing
    // directory.
    for (const char *bad : {"../db", "..", "a/b", "a\\b", ".hidden", "x:y", ""}) {
        SCOPED_TRACE(bad);
        CopyText(obj()->database_name, sizeof obj()->database_name, bad);
        EXPECT_FALSE(GoToDatabaseDir(obj()));
        EXPECT_EQ(Status(), "Can't find database directory '" + root + "/" + bad + "'");
    }
    CopyText(obj()->database_name, sizeof obj()->database_name, "sales");
    EXPECT_FALSE(GoToDatabaseDir(obj()));
    EXPECT_EQ(Status(), "Can't find database directory '" + root + "/sales'");
    // Going to a database must not create it, so a refused name leaves nothing behind.
    EXPECT_FALSE(home_.exists("db/sales"));

    // A session without a database home takes the instance's.
    obj()->database_root[0] = '\0';
    // Only the name is set, with the root left empty. A successful call fills in both
    // database_root and database_dir.
    CopyText(obj()->database_name, sizeof obj()->database_name, "default");
    EXPECT_TRUE(GoToDatabaseDir(obj()));
    EXPECT_EQ(std::string(obj()->database_root), root);
    EXPECT_EQ(std::string(obj()->database_dir), root + "/default");
}

// Within one statement the database directory is looked at once; whatever
// may have moved the thread or the directory since makes the next call look
// again: leaving the directory, a nested statement, another session, the
// next statement, no statement at all.
TEST_F(DatabaseHomeTest, DatabaseDirCheckedOncePerStatementIsCheckedAgainWhenItMayHaveGone)
{
    const std::string root = obj()->database_root;
    home_.mkdir("db/sales");
    CopyText(obj()->database_name, sizeof obj()->database_name, "sales");
    // Renaming takes the path away while a thread standing in the directory stays in it. A check
    // that asked only where the thread is would notice nothing, which is why these moves reveal
    // whether the path was looked at again.
    auto move_away = [&] { fs::rename(home_.sub("db/sales"), home_.sub("db/moved")); };
    auto move_back = [&] { fs::rename(home_.sub("db/moved"), home_.sub("db/sales")); };
    const std::string missing = "Can't find database directory '" + root + "/sales'";

    ASSERT_TRUE(GoToDatabaseDir(obj())) << Status();
    move_away();
    // No StatementDirectoryCheck is alive here, so nothing found by the previous call may be
    // reused.
    EXPECT_FALSE(GoToDatabaseDir(obj())) << "outside a statement";
    move_back();

    // A second session on the same instance, naming the same database. What the first session
    // found must not answer for it.
    VELQUOR_OBJECT *other = NewVelquorObject(inst());
    ASSERT_NE(other, nullptr);
    CopyText(other->database_name, sizeof other->database_name, "sales");
    {
        // The lifetime of this object marks one statement. Within it, a repeated call may rely on
        // the first look, until one of the events below cancels that.
        StatementDirectoryCheck statement;
        ASSERT_TRUE(GoToDatabaseDir(obj())) << Status();
        EXPECT_EQ(ThreadDir(), root + "/sales");
        move_away();
        EXPECT_FALSE(GoToDatabaseDir(other)) << "another session";
        // Moves the thread without going through GoToDatabaseDir, so a remembered result no longer
        // matches where the thread stands.
        ASSERT_EQ(CwdChangeDir(root.c_str()), 0);
        EXPECT_FALSE(GoToDatabaseDir(obj())) << "the thread left the directory";
        EXPECT_EQ(Status(), missing);
        move_back();
        // The directory has to be entered successfully again first; otherwise the refusal after
        // the nested statement would prove nothing about nesting.
        ASSERT_TRUE(GoToDatabaseDir(obj())) << Status();
        move_away();
        { StatementDirectoryCheck nested; }
        EXPECT_FALSE(GoToDatabaseDir(obj())) << "after a nested statement";
        move_back();
        ASSERT_TRUE(GoToDatabaseDir(obj())) << Status();
        // The thread already stood in sales when it was entered again, so the recorded change has
        // the same directory before and after. The record is written even when nothing moves.
        EXPECT_STREQ(obj()->slot->dir_before_change, (root + "/sales").c_str());
        EXPECT_STREQ(obj()->slot->dir_after_change, (root + "/sales").c_str());
        EXPECT_EQ(std::string(obj()->database_dir), root + "/sales");
    }
    move_away();
    {
        StatementDirectoryCheck statement;
        EXPECT_FALSE(GoToDatabaseDir(obj())) << "the next statement";
        EXPECT_EQ(Status(), missing);
    }
    // The directory is put back after the last refusal, and the second session is freed by the
    // test that made it.
    move_back();
    FreeVelquorObject(other);
}

// A later going within the statement takes the database the session names
// then: a database or a root changed since the first is looked at anew.
TEST_F(DatabaseHomeTest, DatabaseDirOfTheStatementFollowsTheDatabaseTheSessionNames)
{
    // The database home and a second root, other, share the name hr but not sales. A result
    // remembered by name alone, or by root alone, would therefore give a wrong answer in some
    // step.
    const std::string root = obj()->database_root;
    home_.mkdir("db/sales");
    home_.mkdir("db/hr");
    home_.mkdir("other/hr");
    const std::string other_root = home_.sub("other");
    // One root and name to set in the session, with the expected outcome. The pointers refer to
    // strings that outlive the list; dir is empty where entry is refused.
    struct Step {
        const char *root;
        const char *name;
        bool entered;
        std::string dir;
    };
    // The order matters: each step follows one with another root or name. Returning to sales after
    // the failed "gone" shows that a refusal does not spoil later entries, and the switch to the
    // other root with sales unchanged shows that the root is compared too.
    const std::vector<Step> steps = {
        {root.c_str(), "sales", true, root + "/sales"},
        {root.c_str(), "hr", true, root + "/hr"},
        {root.c_str(), "gone", false, ""},
        {root.c_str(), "sales", true, root + "/sales"},
        {other_root.c_str(), "sales", false, ""},
        {other_root.c_str(), "hr", true, other_root + "/hr"},
        {root.c_str(), "hr", true, root + "/hr"},
        {root.c_str(), "../hr", false, ""},
    };
    // One object spans all the steps, so they count as a single statement and any reuse within it
    // would show.
    StatementDirectoryCheck statement;
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.root) + " " + step.name);
        CopyText(obj()->database_root, sizeof obj()->database_root, step.root);
        CopyText(obj()->database_name, sizeof obj()->database_name, step.name);
        // The second round repeats an unchanged request, the one case in which a remembered result
        // may answer. It must agree with the first, for refusals as well.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(GoToDatabaseDir(obj()), step.entered);
            if (step.entered) {
                EXPECT_EQ(ThreadDir(), step.dir);
                EXPECT_EQ(std::string(obj()->database_dir), step.dir);
            }
        }
    }
    CopyText(obj()->database_root, sizeof obj()->database_root, root.c_str());
}

// The database directory found at one statement is entered at the next on a
// watch's word only while nothing on its way moved: every way it can go is
// seen at the next statement, made by this thread or by another process, and
// also when no watch may be made (every statement looks then).
TEST_F(DatabaseHomeTest, DatabaseDirGoneIsRefusedAtTheNextStatementHoweverItWent)
{
    const std::string root = obj()->database_root;
    const std::string home = home_.path();
    home_.mkdir("db/sales");
    CopyText(obj()->database_name, sizeof obj()->database_name, "sales");
    const std::string missing = "Can't find database directory '" + root + "/sales'";
    auto rename = [](const std::string &from, const std::string &to) { fs::rename(from, to); };
    // Shared by the two lambdas of one entry: go opens the directory and back closes it.
    int held = -1;
    // One way for the directory to disappear. After back() the path must lead to a directory
    // again, because all ways run in turn on the same home.
    struct Way {
        const char *what;
        std::function<void()> go;
        std::function<void()> back;
    };
    // The lambdas capture by reference, so home and held must live as long as this list.
    const std::vector<Way> ways = {
        {"renamed away", [&] { rename(home + "/db/sales", home + "/db/moved"); },
         [&] { rename(home + "/db/moved", home + "/db/sales"); }},
        // Held open, a removed directory reports its own removal only when
        // let go: the directory above tells at once.
        {"removed while held open",
         [&] {
             // The open descriptor keeps the removed directory alive in the kernel, so only its
             // name disappears from the parent.
             held = open((home + "/db/sales").c_str(), O_RDONLY | O_DIRECTORY);
             fs::remove(home + "/db/sales");
         },
         [&] {
             close(held);
             fs::create_directory(home + "/db/sales");
         }},
        {"replaced by a file",
         [&] {
             // fs::remove takes away an empty directory, which sales is here. The file then
             // occupies the same path, so a check that the path merely exists would be fooled.
             fs::remove(home + "/db/sales");
             home_.write("db/sales", "");
         },
         [&] {
             fs::remove(home + "/db/sales");
             fs::create_directory(home + "/db/sales");
         }},
        {"the database home renamed", [&] { rename(home + "/db", home + "/db.away"); },
         [&] { rename(home + "/db.away", home + "/db"); }},
        {"the home above it renamed", [&] { rename(home, home + ".away"); }, [&] { rename(home + ".away", home); }},
        {"renamed away by another process",
         [&] {
             // The child does nothing but the rename and leaves through _exit, so it runs none of
             // the test framework's cleanup and flushes no output inherited from the parent.
             pid_t child = fork();
             if (child == 0) {
                 ::rename((home + "/db/sales").c_str(), (home + "/db/moved").c_str());
                 _exit(0);
             }
             int status = 0;
             // Waiting makes sure that the rename has happened before the parent's next statement;
             // without it the result would depend on timing.
             waitpid(child, &status, 0);
         },
         [&] { rename(home + "/db/moved", home + "/db/sales"); }},
    };
    // All ways run once with path watches and once with them refused. The expected results are the
    // same, since a watch may save a look but must not change an answer.
    for (bool refused : {false, true}) {
        QRV_RefusePathWatches(refused);
        for (const Way &way : ways) {
            SCOPED_TRACE(std::string(way.what) + (refused ? ", no watch" : ""));
            // The first statement finds the directory, and the second can enter it on the strength
            // of that. Only after the second is there something remembered that the change must
            // cancel.
            for (int statement = 0; statement < 2; ++statement) {
                StatementDirectoryCheck check;
                ASSERT_TRUE(GoToDatabaseDir(obj())) << Status();
            }
            way.go();
            {
                // The inner braces end this statement before the directory is brought back, so the
                // last check belongs to a new statement.
                StatementDirectoryCheck check;
                EXPECT_FALSE(GoToDatabaseDir(obj()));
                EXPECT_EQ(Status(), missing);
            }
            way.back();
            StatementDirectoryCheck check;
            EXPECT_TRUE(GoToDatabaseDir(obj())) << Status();
        }
    }
    // The refusal is a global switch, so watches are allowed again for the tests that follow.
    QRV_RefusePathWatches(false);
}

// The directory one statement entered is entered at the next only for the
// root and database the session names then: statements of sessions on other
// databases and roots, and a session whose database or root changed between
// statements, each go to their own directory, and the change of directory is
// recorded as a look would record it.
TEST_F(DatabaseHomeTest, DatabaseDirOfEachStatementIsTheOneItsSessionNamesThen)
{
    const std::string root = obj()->database_root;
    home_.mkdir("db/sales");
    home_.mkdir("db/hr");
    home_.mkdir("other/sales");
    const std::string other_root = home_.sub("other");
    // Both sessions run on the same thread and instance, so their statements alternate over one
    // current directory.
    VELQUOR_OBJECT *other = NewVelquorObject(inst());
    ASSERT_NE(other, nullptr);
    // One statement of one session. dir is where the thread must stand afterwards and stays empty
    // where entry is refused.
    struct Step {
        VELQUOR_OBJECT *session;
        std::string root;
        const char *name;
        bool entered;
        std::string dir;
    };
    // The list mixes repeats, a change of session, a change of name and a change of root.
    // "../db/sales" names an existing directory by way of the root's parent, right before plain
    // sales is accepted, so it must be refused for its form.
    const std::vector<Step> steps = {
        {obj(), root, "sales", true, root + "/sales"},
        {obj(), root, "sales", true, root + "/sales"},
        {other, root, "hr", true, root + "/hr"},
        {obj(), root, "sales", true, root + "/sales"},
        {obj(), root, "hr", true, root + "/hr"},
        {obj(), root, "gone", false, ""},
        {obj(), root, "hr", true, root + "/hr"},
        {obj(), other_root, "hr", false, ""},
        {obj(), other_root, "sales", true, other_root + "/sales"},
        {other, root, "sales", true, root + "/sales"},
        {obj(), other_root, "sales", true, other_root + "/sales"},
        {obj(), root, "../db/sales", false, ""},
        {obj(), root, "sales", true, root + "/sales"},
    };
    // Follows where the thread stands from step to step. The recorded dir_before_change must equal
    // it even when the previous move was made for the other session.
    std::string before = ThreadDir();
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step &step = steps[k];
        SCOPED_TRACE(std::to_string(k) + ": " + step.root + " " + step.name);
        CopyText(step.session->database_root, sizeof step.session->database_root, step.root.c_str());
        CopyText(step.session->database_name, sizeof step.session->database_name, step.name);
        StatementDirectoryCheck statement;
        EXPECT_EQ(GoToDatabaseDir(step.session), step.entered);
        // A refusal must leave the thread where it was, so before keeps its value for the next
        // step.
        if (!step.entered) {
            EXPECT_EQ(ThreadDir(), before);
            continue;
        }
        EXPECT_EQ(ThreadDir(), step.dir);
        EXPECT_EQ(std::string(step.session->database_dir), step.dir);
        // At step 2, for example, the other session goes from root/sales to root/hr; at step 1 the
        // session enters sales again and both recorded directories are root/sales.
        EXPECT_EQ(std::string(step.session->slot->dir_before_change), before);
        EXPECT_EQ(std::string(step.session->slot->dir_after_change), step.dir);
        before = step.dir;
    }
    FreeVelquorObject(other);
}

// A child process reads nothing of its parent's watch queue: what moved
// before the fork is still seen by the parent after the child's statements,
// and the child watches for itself.
TEST_F(DatabaseHomeTest, AForkedChildLeavesItsParentsWatchQueue)
{
    home_.mkdir("db/sales");
    CopyText(obj()->database_name, sizeof obj()->database_name, "sales");
    auto move_away = [&] { fs::rename(home_.sub("db/sales"), home_.sub("db/moved")); };
    auto move_back = [&] { fs::rename(home_.sub("db/moved"), home_.sub("db/sales")); };
    // Two statements as before, so that the parent holds a remembered directory and a watch on it
    // when the move comes.
    for (int statement = 0; statement < 2; ++statement) {
        StatementDirectoryCheck check;
        ASSERT_TRUE(GoToDatabaseDir(obj())) << Status();
    }
    // The move happens before the fork, so its notice is already waiting in the parent's queue
    // when the child begins. If the child consumed it, the parent would go on believing the
    // directory is there.
    move_away();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child collects its results in a flag and reports them through its exit code, because
        // a failed assertion in it would not reach the parent's test.
        bool ok = true;
        auto statement = [&] {
            StatementDirectoryCheck check;
            return GoToDatabaseDir(obj());
        };
        ok = ok && !statement();
        // The moves run whatever the flag says, while the statements are skipped after a first
        // failure. The directory thus ends up moved away in any case, as the parent's check and
        // its move_back() require.
        move_back();
        // Two statements, so that the second can use a watch the child made for itself; the next
        // move then has to cancel it.
        ok = ok && statement() && statement();
        move_away();
        ok = ok && !statement();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit code has meaning only if the child ended by itself, so this is asserted before the
    // code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    {
        StatementDirectoryCheck check;
        EXPECT_FALSE(GoToDatabaseDir(obj())) << "the parent";
    }
    move_back();
    StatementDirectoryCheck check;
    EXPECT_TRUE(GoToDatabaseDir(obj())) << Status();
}

// Follows one row of the database list through writing, updating, dropping, recovering and
// deleting. The calls return the 1-based record number or 1 on success, and 0 when nothing
// matched.
TEST_F(DatabaseHomeTest, DatabaseListRows)
{
    // A local database whose directory has no systable is not found.
    EXPECT_EQ(WriteDatabaseListRow(obj(), "sales", "", "", 'N', nullptr, 'F'), 1);
    char ip[kNameSize], port[kNameSize], dropped = '?';
    // This start value, like the '?' in dropped, is one that no lookup should return, so a call
    // that leaves its outputs unset is noticed.
    int deleted = 7;
    EXPECT_EQ(FindDatabaseEntry(obj(), "SALES", ip, port, &dropped, &deleted), 0);
    home_.write("db/sales/systable", "");
    // Now that systable exists the row counts as found. The result 2 is its record number, after
    // the row for default, and "SALES" matches the stored "sales" regardless of case.
    EXPECT_EQ(FindDatabaseEntry(obj(), "SALES", ip, port, &dropped, &deleted), 2);
    EXPECT_STREQ(ip, "");
    EXPECT_EQ(deleted, 0);
    // A row that was never dropped has a blank DROPPED field, which comes out as '\0'. After a
    // drop it is 'y' and after a recovery 'N', so callers should test for 'y' and not for one
    // particular other value.
    EXPECT_EQ(dropped, '\0');

    // Updated in place, not appended again.
    EXPECT_EQ(WriteDatabaseListRow(obj(), "sales", "10.0.0.9", "7000", 'C', "4096", 'T'), 1);
    EXPECT_EQ(FindDatabaseEntry(obj(), "sales", ip, port, &dropped, &deleted), 2);
    EXPECT_STREQ(ip, "10.0.0.9");
    EXPECT_STREQ(port, "7000");
    DecodedTable dblist = DecodeExtendedTable(home_.read("db/dblist"));
    // Still two rows, default and sales, so the second write changed the existing one. Decoded
    // records count from 0, which makes record number 2 records[1].
    ASSERT_EQ(dblist.count, 2);
    const std::string &row = dblist.records[1];
    EXPECT_EQ(FieldOf(dblist, row, "STORAGETYPE"), "C");
    EXPECT_EQ(FieldOf(dblist, row, "CONTAINERSIZE"), Pad("4096", 24));
    EXPECT_EQ(FieldOf(dblist, row, "AUTOEXTEND"), "T");
    EXPECT_EQ(FieldOf(dblist, row, "LOCKED"), " ");  // a new row starts blank

    // The field may be named in lower case though the table stores PORT. The result is the number
    // of the row that was changed.
    EXPECT_EQ(SetDatabaseListField(obj(), "sales", "port", "7001"), 2);
    EXPECT_EQ(DropDatabaseListRow(obj(), 2), 1);
    // Dropping only marks the row: it is still found with its values, here the new port, and the
    // caller has to look at dropped.
    EXPECT_EQ(FindDatabaseEntry(obj(), "sales", ip, port, &dropped, &deleted), 2);
    EXPECT_EQ(dropped, 'y');
    EXPECT_STREQ(port, "7001");
    EXPECT_EQ(RecoverDatabaseListRow(obj(), 2), 1);
    EXPECT_EQ(FindDatabaseEntry(obj(), "sales", ip, port, &dropped, &deleted), 2);
    EXPECT_EQ(dropped, 'N');
    EXPECT_EQ(DeleteDatabaseListRow(obj(), 2), 1);
    // Deleting goes further than dropping: the row is no longer found at all.
    EXPECT_EQ(FindDatabaseEntry(obj(), "sales", ip, port, &dropped, &deleted), 0);
    // Record 9 lies beyond the table and "nothere" matches no row; both calls answer 0.
    EXPECT_EQ(DropDatabaseListRow(obj(), 9), 0);
    EXPECT_EQ(SetDatabaseListField(obj(), "nothere", "port", "1"), 0);
}

// Host rows are reached in two ways, by database name and by host name. Both kinds lie in one
// table: remote is added first and alpha second, which is why alpha is found as record 2.
TEST_F(DatabaseHomeTest, HostRows)
{
    char host[kNameSize], ip[kNameSize], port[kNameSize], dropped = '?';
    EXPECT_EQ(FindDatabaseHost(obj(), "remote", host, ip, port, &dropped), 0);
    EXPECT_EQ(MarkDatabaseHostDropped(obj(), "remote"), 1);  // none: still 1
    EXPECT_EQ(DeleteDatabaseHost(obj(), "remote"), 0);

    EXPECT_EQ(AddDatabaseHost(obj(), "remote", "", "10.1.1.1", "9000"), 1);
    EXPECT_EQ(AddHostRow(obj(), "alpha", "10.2.2.2", "9100"), 1);
    // This lookup answers 1 or 0 for found or not, while FindHostEntry answers with the record
    // number. Both ignore case.
    EXPECT_EQ(FindDatabaseHost(obj(), "REMOTE", host, ip, port, &dropped), 1);
    EXPECT_STREQ(ip, "10.1.1.1");
    EXPECT_STREQ(port, "9000");
    EXPECT_EQ(MarkDatabaseHostDropped(obj(), "remote"), 1);
    EXPECT_EQ(FindDatabaseHost(obj(), "remote", host, ip, port, &dropped), 1);
    EXPECT_EQ(dropped, 'y');
    EXPECT_EQ(RecoverDatabaseHost(obj(), "remote"), 1);
    EXPECT_EQ(FindDatabaseHost(obj(), "remote", host, ip, port, &dropped), 1);
    // Recovery writes a lower-case 'n' here, while the database list gets an upper-case 'N'.
    EXPECT_EQ(dropped, 'n');

    EXPECT_EQ(FindHostEntry(obj(), "Alpha", ip, port, &dropped), 2);
    EXPECT_STREQ(ip, "10.2.2.2");
    // The row was never dropped, yet recovering it succeeds and sets the mark to 'n'.
    EXPECT_EQ(RecoverHostRow(obj(), 2), 1);
    EXPECT_EQ(FindHostEntry(obj(), "alpha", ip, port, &dropped), 2);
    EXPECT_EQ(dropped, 'n');
    EXPECT_EQ(DeleteHostRow(obj(), 2), 1);
    EXPECT_EQ(FindHostEntry(obj(), "alpha", ip, port, &dropped), 0);
    EXPECT_EQ(DeleteDatabaseHost(obj(), "remote"), 1);
    EXPECT_EQ(FindDatabaseHost(obj(), "remote", host, ip, port, &dropped), 0);
    EXPECT_EQ(RecoverHostRow(obj(), 40), 0);
}

TEST_F(DatabaseHomeTest, SmallHelpers)
{
    struct DotCase {
        const char *text;
        int dots;
    };
    // A dot in first place is not counted: ".5" gives 0, and ".." gives 1 for its second dot.
    for (const DotCase &c : {DotCase{"1.5", 1}, DotCase{".5", 0}, DotCase{"", 0}, DotCase{"1.2.3", 2},
                             DotCase{"..", 1}}) {
        EXPECT_EQ(CountDots(c.text), c.dots) << c.text;
    }
    EXPECT_EQ(FileExists(home_.sub("db/dblist").c_str()), 1);
    EXPECT_EQ(FileExists(home_.sub("db/nothing").c_str()), 0);

    std::string before = ThreadDir();
    // Blanks around the name are ignored. The check visits the directory and comes back, so the
    // thread must stand where it stood before.
    EXPECT_EQ(CheckDatabaseDir(obj(), " default "), 1);
    EXPECT_EQ(ThreadDir(), before);
    EXPECT_EQ(CheckDatabaseDir(obj(), "sales"), 0);
    EXPECT_EQ(Status(), "Can't switch to: '" + std::string(obj()->database_root) + "/sales' directory");
    // The path would resolve to the existing database home, but a name that climbs out of the root
    // is refused here as well.
    EXPECT_EQ(CheckDatabaseDir(obj(), "../db"), 0);
}

// The directory a database check returns to is its own thread's: another
// thread's changes of directory, recorded on the same instance meanwhile, do
// not send it into that thread's directory.
TEST_F(DatabaseHomeTest, DatabaseDirCheckReturnsToItsOwnThreadsDirectory)
{
    const std::string before = ThreadDir();
    // Both sessions belong to one instance, so the changes of directory made for either are
    // recorded in a place they share.
    VELQUOR_OBJECT *other = NewVelquorObject(inst());
    ASSERT_NE(other, nullptr);
    const std::string elsewhere[] = {home_.sub("db"), home_.sub("db/default/table")};
    std::atomic<bool> done{false};
    std::thread changing([&] {
        ThreadDirGuard guard;
        // Alternates between two directories, neither meant for the checking thread, so the record
        // on the instance keeps changing while checks are under way.
        for (int i = 0; !done; ++i)
            QRV_ChangeDir(other, elsewhere[i % 2].c_str());
    });
    std::vector<std::string> landed;
    // A mix-up needs the two threads to meet at a particular moment, hence the many rounds. The
    // loop ends early at a refusal or after five wrong landings.
    for (int i = 0; i < 20000; ++i) {
        if (CheckDatabaseDir(obj(), "default") != 1) {
            landed.push_back("refused: " + Status());
            break;
        }
        if (ThreadDir() != before) {
            landed.push_back(ThreadDir());
            // Puts the thread back, so that one wrong landing is not counted again in the rounds
            // after it.
            CwdChangeDir(before.c_str());
            if (landed.size() >= 5)
                break;
        }
    }
    // The flag must be set before the join, or the other thread would never end. The session it
    // uses is freed only after the join.
    done = true;
    changing.join();
    FreeVelquorObject(other);
    // The message is built only when the check fails, so landed[0] is not read while the list is
    // empty.
    EXPECT_TRUE(landed.empty()) << landed.size() << " checks ended elsewhere, e.g. in " << landed[0];
}

TEST_F(DatabaseHomeTest, ConnectLocalDatabase)
{
    // The name matches without regard to case, and the status repeats the caller's spelling.
    EXPECT_EQ(ConnectLocalDatabase(obj(), "DEFAULT"), 1);
    EXPECT_EQ(Status(), "Connected to database  'DEFAULT'");

    EXPECT_EQ(ConnectLocalDatabase(obj(), "sales"), 0);
    EXPECT_EQ(Status(), "Can't find database directory '" + std::string(obj()->database_root) + "/sales'");
    // A failed connect must leave the session on the database it had.
    EXPECT_STREQ(obj()->database_name, "default");

    // An ordinary user is logged out on the way into another database.
    home_.mkdir("db/sales");
    CopyText(obj()->user_name, sizeof obj()->user_name, "ann");
    CopyText(obj()->password, sizeof obj()->password, "stored form");
    // The privilege decides what happens to the login: with 'O' it is dropped on the way into
    // another database, with 'S' further down it is kept.
    obj()->privilege = 'O';
    EXPECT_EQ(ConnectLocalDatabase(obj(), "sales"), 1);
    EXPECT_EQ(Status(), "Connected to database  'sales'. You must login to access this database.");
    EXPECT_STREQ(obj()->database_name, "sales");
    // Name and password are both emptied, since the new database has its own access table and the
    // old login says nothing about it.
    EXPECT_STREQ(obj()->user_name, "");
    EXPECT_STREQ(obj()->password, "");
    EXPECT_EQ(ThreadDir(), home_.sub("db/sales"));
    // The directory was empty before, so connecting to it has created the system tables, the
    // built-in users and the temp file, much as a first start does for default.
    EXPECT_TRUE(home_.exists("db/sales/systable"));
    EXPECT_TRUE(home_.exists("db/sales/user/quorvane/quorvane.vf"));
    EXPECT_EQ(home_.read("db/sales/temp/quorvane.tmp"), "Quorvane tmp file\n");
    DecodedTable access = DecodeExtendedTable(home_.read("db/sales/qvgaccss"));
    ASSERT_EQ(access.records.size(), 1u);
    // The first access row names the database it was made for, sales here and default in the
    // home's first database.
    EXPECT_EQ(FieldOf(access, access.records[0], "DBNAME"), Pad("sales", 255));

    // A superuser keeps the login.
    CopyText(obj()->user_name, sizeof obj()->user_name, "root");
    obj()->privilege = 'S';
    EXPECT_EQ(ConnectLocalDatabase(obj(), "default"), 1);
    EXPECT_EQ(Status(), "Connected to database  'default'.");
    EXPECT_STREQ(obj()->user_name, "root");

    // The name rules also hold on this path: a name leading out of the root is refused even to a
    // superuser.
    EXPECT_EQ(ConnectLocalDatabase(obj(), "../db"), 0);
}

} // namespace
