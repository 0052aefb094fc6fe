/*
 * Checks that CREATE TRIGGER refuses complete and faulty heads alike and that DROP TRIGGER accepts
 * a name no trigger has. Statements run through ExecStatement on a session that SetUp logged in
 * and gave a table; afterwards the rows of the trigger system table are counted to show that
 * nothing was stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_rows.h"
#include "catalog_fixture.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

constexpr int32_t kTypeDropTrigger = 80;

class TriggerStatementsTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_NE(ExecStatement(obj(), "login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(ExecStatement(obj(), "create table t (a long primary key);"), 0) << Status();
    }
    int64_t TriggerRows()
    {
        bool missing = false;
        TABLEOBJECT *table = OpenExistingSystemTable(obj(), "trigger", &missing);
        // A trigger table that does not exist counts as empty. Another failure to open it gives
        // -1, so it cannot pass for 0 rows.
        if (table == nullptr)
            return missing ? 0 : -1;
        // The count is taken before CloseDf, after which the table must not be used.
        int64_t n = table->RecordCount();
        CloseDf(table);
        return n;
    }
};

// Triggers are never kept: CREATE TRIGGER fails after checking its head (a
// complete head fails without a message of its own), and the trigger table
// stays empty.
TEST_F(TriggerStatementsTest, CreateTriggerChecksItsHeadAndNeverSucceeds)
{
    const struct {
        const char *text;
        const char *status;
    } cases[] = {
        {"create trigger g login insert on t;", "Expected 'BEFORE', AFTER','LOGIN'"},
        {"create trigger g during insert on t;", "Expected 'BEFORE', AFTER','LOGIN'"},
        {"create trigger g before insert t;", "Missing 't' "},
        {"create trigger g before delete t;", "Missing keyword 'ON'"},
        {"create trigger g after login x;", "Missing keyword 'ON'"},
        {"create trigger g before select on t;", "Invalid Trigger action 'select' "},
        {"create trigger g after update on t begin end;", ""},
        {"create trigger g BEFORE INSERT ON t;", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ExecStatement(obj(), c.text), 0) << c.text;
        EXPECT_EQ(Status(), c.status) << c.text;
    }
    EXPECT_EQ(TriggerRows(), 0);
}

TEST_F(TriggerStatementsTest, DropTriggerNeedsOnlyANameBeforeTheEnd)
{
    // Dropping a trigger that was never created succeeds, and a further word before the ';' is
    // refused.
    EXPECT_EQ(ExecStatement(obj(), "drop trigger never_made;"), kTypeDropTrigger) << Status();
    EXPECT_EQ(ExecStatement(obj(), "drop trigger g x;"), 0);
    EXPECT_NE(Status().find("Unexpected symbol: 'x'"), std::string::npos) << Status();
    EXPECT_EQ(TriggerRows(), 0);
}

}  // namespace
