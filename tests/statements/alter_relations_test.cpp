// ALTER TABLE against relation rows: a referenced primary key can be neither
// dropped, nor changed away from its foreign field, nor renamed; a dropped
// foreign-key field takes its relation rows along; a refused statement
// deletes no row.
#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog_rows.h"
#include "catalog_fixture.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/table_object.h"

namespace {

// Runs ALTER TABLE against three linked tables, where m refers to p and n refers to m. SetUp
// builds them, and Relations and FieldNames then read the relation rows and field lists straight
// from the table files, not through queries. After each statement the test compares the outcome,
// the status text, the live relation rows and one table's fields. The steps work on the same
// tables one after another, so their order matters.
class AlterRelationsTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table p (pid long primary key, x char(5));"), 0) << Status();
        // m stands on both sides: its pid refers to p, and its own key mid is referred to by n.
        // One statement on m can therefore touch both kinds of relation row.
        ASSERT_NE(Run("create table m (mid long primary key, pid long foreign key reference p, w char(3));"), 0)
            << Status();
        ASSERT_NE(Run("create table n (mid long foreign key reference m, y char(2));"), 0) << Status();
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }

    // Live relation rows as foreign.key>primary, in row order.
    std::string Relations()
    {
        bool missing = false;
        // A table that cannot be opened gives "(none)", which no step expects, so the comparison
        // fails instead of passing as an empty list.
        TABLEOBJECT *t = OpenExistingSystemTable(obj(), "relation", &missing);
        if (t == nullptr)
            return "(none)";
        std::string out;
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(t, n);
            // Rows that are not live still lie within RecordCount, so they are skipped here; a
            // relation removed by a DROP then vanishes from the text.
            if (list == nullptr || !IsCatalogRowLive(list))
                continue;
            // Each field has its own buffer because all three texts are joined in one expression.
            char f[256], k[256], p[256];
            out += std::string(CatalogFieldTrimmed(list, "foreign_key_tablename", f, sizeof f)) + "." +
                   CatalogFieldTrimmed(list, "keyname", k, sizeof k) + ">" +
                   CatalogFieldTrimmed(list, "primary_key_tablename", p, sizeof p) + " ";
        }
        CloseDf(t);
        return out;
    }
    std::string FieldNames(const char *path)
    {
        TABLEOBJECT *t = OpenTable(obj(), path);
        if (t == nullptr)
            return "(no table)";
        std::string out;
        // The width is listed with the name, so a refused type change that had still altered the
        // field would show, as PID:8 instead of PID:20.
        for (FIELDINFO *f = t->fields; f != nullptr; f = f->next)
            out += std::string(f->name) + ":" + std::to_string(f->width) + " ";
        CloseDf(t);
        return out;
    }
};

TEST_F(AlterRelationsTest, RelationsRefuseWhatWouldBreakThemAndFollowADroppedForeignKey)
{
    const char kAll[] = "m.PID>p n.MID>m ";
    const char kFailed[] = "Table alter failed. System internal error.";
    struct Step {
        const char *statement;
        bool done;
        const char *status;
        const char *relations;
        const char *table;
        const char *fields;
    };
    // Later steps build on earlier ones. The width 9 given to x is still there after its rename to
    // z. The last step repeats the first statement and now succeeds, because dropping pid from m
    // has just removed the row m.PID>p.
    const Step steps[] = {
        {"alter table p drop (pid);", false, kFailed, kAll, "table/p", "PID:20 X:5 "},
        // One field would lose its row, the other is referenced: nothing goes.
        {"alter table m drop (pid, mid);", false, kFailed, kAll, "table/m", "MID:20 PID:20 W:3 "},
        {"alter table p modify (pid int(8));", false, kFailed, kAll, "table/p", "PID:20 X:5 "},
        {"alter table p modify (pid long, x char(9));", true, "Table alter successful.", kAll, "table/p",
         "PID:20 X:9 "},
        {"alter table p rename (pid = qid);", false, "Field 'PID' is named by a relation and cannot be renamed.", kAll,
         "table/p", "PID:20 X:9 "},
        {"alter table n rename (mid = k);", false, "Field 'MID' is named by a relation and cannot be renamed.", kAll,
         "table/n", "MID:20 Y:2 "},
        {"alter table p rename (x = z);", true, "Table alter successful.", kAll, "table/p", "PID:20 Z:9 "},
        {"alter table m drop (pid);", true, "Table alter successful.", "n.MID>m ", "table/m", "MID:20 W:3 "},
        {"alter table p drop (pid);", true, "Table alter successful.", "n.MID>m ", "table/p", "Z:9 "},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.statement);
        EXPECT_EQ(Run(s.statement) != 0, s.done);
        EXPECT_EQ(Status(), s.status);
        EXPECT_EQ(Relations(), s.relations);
        EXPECT_EQ(FieldNames(s.table), s.fields);
    }
}

}  // namespace
