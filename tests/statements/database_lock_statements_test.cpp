// LOCK and UNLOCK DATABASE and TOP LEVEL through the dispatcher.
#include "../security/admission_fixture.h"
#include "core/platform/files.h"
#include "security/admission.h"

namespace {

// Uses three logins of the admission fixture: root_ is the superuser, adam_ may lock a database,
// and olga_ lacks that privilege.
class DatabaseLockStatementsTest : public AdmissionTest {};

TEST_F(DatabaseLockStatementsTest, LockAndUnlockDatabaseStatements)
{
    // 38 and 39 are the types returned for LOCK and UNLOCK DATABASE. CheckStatementAllowed then
    // tells who may still work: 1 for the holder of the lock, 0 for the others.
    EXPECT_EQ(Exec(root_, "lock database default;"), 38) << Status(root_);
    EXPECT_EQ(Status(root_), "Lock database command successful.");
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(CheckStatementAllowed(adam_), 0);
    EXPECT_EQ(CheckStatementAllowed(root_), 1);
    // The superuser's own lock keeps even him from taking another.
    EXPECT_EQ(Exec(root_, "lock database default;"), 0);
    EXPECT_EQ(Status(root_), "Database locked by other administrator");
    // adam_ has the privilege but doesn't hold this lock, so he can't release it.
    EXPECT_EQ(Exec(adam_, "unlock database default;"), 0);
    EXPECT_EQ(Status(adam_), "Database locked by other administrator");
    EXPECT_EQ(Exec(root_, "unlock database default;"), 39);
    EXPECT_EQ(Status(root_), "Unlock database command successful.");

    EXPECT_EQ(Exec(adam_, "lock database default;"), 38);
    EXPECT_EQ(CheckStatementAllowed(adam_), 1);
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    // olga_ is refused for lack of privilege, not because another user holds the lock.
    EXPECT_EQ(Exec(olga_, "unlock database default;"), 0);
    EXPECT_EQ(Status(olga_), "Lock privilege error.");
    EXPECT_EQ(Exec(adam_, "unlock database default;"), 39);
    EXPECT_EQ(CheckStatementAllowed(olga_), 1);

    struct Case {
        const char *text;
        const char *status;
    };
    // The missing ';' is reported at column 24, just past the 23 characters of the text.
    const Case cases[] = {
        {"lock database 'sales';", "Missing 'database' name"},
        {"lock database;", "Missing 'database' name"},
        {"lock database nosuch;", "Database 'nosuch' has no entry in the dblist."},
        {"unlock database default", "Missing ';' or Unexpected end of command around column '24'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Exec(root_, c.text), 0);
        EXPECT_EQ(Status(root_), c.status);
    }
    EXPECT_EQ(Exec(olga_, "lock database default;"), 0);
    EXPECT_EQ(Status(olga_), "Lock privilege error.");
}

TEST_F(DatabaseLockStatementsTest, TopLevelLockStatements)
{
    EXPECT_EQ(Exec(adam_, "lock top level;"), 0);
    EXPECT_EQ(Status(adam_), "You not a superuser!!");
    EXPECT_EQ(Exec(root_, "lock top level;"), 55) << Status(root_);
    EXPECT_EQ(Status(root_), "System lock successful.");
    // Unlike the database lock, the system lock may be taken again by its holder. It doesn't
    // count: one UNLOCK lets olga_ in again.
    EXPECT_EQ(Exec(root_, "LOCK TOP LEVEL;"), 55);
    EXPECT_EQ(CheckStatementAllowed(olga_), 0);
    EXPECT_EQ(Exec(root_, "unlock top level;"), 56);
    EXPECT_EQ(Status(root_), "System unlock successful.");
    EXPECT_EQ(CheckStatementAllowed(olga_), 1);
    EXPECT_EQ(Exec(root_, "lock top level now;"), 0);
    EXPECT_EQ(Status(root_), "Unexpected symbol: 'now' around column '18'");

    // Comes last, because the home can't take a top level lock once this file is gone.
    ASSERT_EQ(QRV_RemoveFile(home_.sub("db/sysdb").c_str()), 0);
    EXPECT_EQ(Exec(root_, "lock top level;"), 0);
    EXPECT_EQ(Status(root_), "Top level lock error");
}

} // namespace
