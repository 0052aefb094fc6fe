// The VIEW forms of DROP, RECOVER and DELETE act on views alone, refusals
// change nothing, and a dropped name is taken over only by a sound view. The
// lifecycle of a view goes with those of a table and an index
// (drop_recover_delete_test.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <string>

#include "catalog/systable_rows.h"
#include "catalog_fixture.h"
#include "core/reporter.h"
#include "core/statement.h"

namespace {

class ViewRemovalTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table t (id long primary key, n char(5));"), 0) << Status();
        ASSERT_EQ(Run("create view v as select n from t;"), 7) << Status();
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    bool Exists(const std::string &rel)
    {
        struct stat st;
        return ::stat((home_.path() + "/" + Db(rel)).c_str(), &st) == 0;
    }
    // The systable row of name: its type and dropped letter in lower case
    // ("vn", "ty" ...), "-" when it has none.
    std::string Row(const char *name)
    {
        SysTableEntry entry{};
        char dropped = 0;
        if (FindSysTableRow(obj(), name, &dropped) == 0 || GetSysTableEntry(obj(), name, &entry) == 0)
            return "-";
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(entry.tabletype[0])))) +
               static_cast<char>(std::tolower(static_cast<unsigned char>(dropped)));
    }
};

TEST_F(ViewRemovalTest, RefusalsReportAndChangeNothing)
{
    const std::pair<const char *, const char *> cases[] = {
        // A table is no view: it is never half dropped through the VIEW forms.
        {"drop view t;", "View 't' has no entry in the database"},
        {"recover view t;", "View does not exist."},
        {"delete view t;", "View 'table/t' has no entry in database!!!"},
        {"drop view nosuch;", "View 'nosuch' has no entry in the database"},
        {"drop view qvglock;", "Name 'qvglock' is used by the system. Select another name."},
        {"delete view systable;", "Name 'systable' is used by the system. Select another name."},
        {"drop view v extra;", "Unexpected symbol: 'extra' around column '17'"},
        {"drop view ;", "View name expected."},
        {"drop table;", "Table name expected."},
        {"drop view '../t';", "View name '../t' cannot name a file."},
        {"delete view 'a:b';", "View name 'a:b' cannot name a file."},
        {"create view t as select n from t;", "View 't' has not been dropped from the database"},
        {"create view v as select n from t;", "View 'v' has not been dropped from the database"},
    };
    for (const auto &[statement, status] : cases) {
        SCOPED_TRACE(statement);
        EXPECT_EQ(Run(statement), 0);
        EXPECT_EQ(Status(), status);
        EXPECT_EQ(Row("table/v"), "vn");
        EXPECT_EQ(Row("table/t"), "tn");
        EXPECT_TRUE(Exists("table/v"));
        EXPECT_TRUE(Exists("table/t"));
    }
}

TEST_F(ViewRemovalTest, DroppedNameIsReplacedOnlyByASoundView)
{
    ASSERT_EQ(Run("drop view v;"), 5) << Status();
    EXPECT_EQ(Run("create view v as select nosuch from t;"), 0);
    EXPECT_EQ(Status(), "Field 'nosuch' not found");
    // The refused statement left the dropped view as it was.
    EXPECT_EQ(Row("table/v"), "vy");
    EXPECT_EQ(Run("create view v as select id, n from t;"), 7) << Status();
    EXPECT_EQ(Row("table/v"), "vn");
    EXPECT_EQ(Run("select id, n from v;"), 1) << Status();
}

// Withdrawn rights refuse an ordinary user; the superuser is never asked.
TEST_F(ViewRemovalTest, WithdrawnRightsRefuseTheStatements)
{
    ASSERT_NE(Run("add user clerk, secret1, o;"), 0) << Status();
    ASSERT_NE(Run("revoke create view from clerk;"), 0) << Status();
    ASSERT_NE(Run("revoke drop view v from clerk;"), 0) << Status();
    VELQUOR_OBJECT *clerk = NewVelquorObject(inst());
    ASSERT_NE(clerk, nullptr);
    ASSERT_NE(ExecStatement(clerk, "login clerk,secret1;"), 0) << clerk->status_text;
    EXPECT_EQ(ExecStatement(clerk, "create view w as select n from t;"), 0);
    EXPECT_STREQ(clerk->status_text, "Create view permision denied");
    EXPECT_EQ(ExecStatement(clerk, "drop view v;"), 0);
    EXPECT_STREQ(clerk->status_text, "Drop view permision denied");
    FreeVelquorObject(clerk);
    EXPECT_EQ(Row("table/w"), "-");
    EXPECT_FALSE(Exists("table/w"));
    EXPECT_EQ(Row("table/v"), "vn");
    EXPECT_EQ(Run("drop view v;"), 5) << Status();
}

}  // namespace
