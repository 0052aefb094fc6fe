/*
 * Runs UPLOAD FILE statements against a started home and checks the record they insert, the
 * transfer rows they hand out and the errors they give. Each test starts from the fixture's fresh
 * login and empty table fs, and sends its statements through Run, which returns 0 on failure and
 * leaves the reason in Status. Transfer rows travel another way: the instance calls
 * CollectTransfer, which appends them to the global g_rows. Callback and server mode belong to the
 * instance, so a test that sets them puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"
#include "home_fixture.h"
#include "host_rows.h"
#include "store/table_object.h"

namespace {

// Global because the row callback is a plain function pointer and can carry no state of its own;
// SetUp empties it so rows of one test don't reach the next.
std::vector<std::string> g_rows;

// Keeps the transfer rows a server would send: "tablename|source|destination".
int CollectTransfer(VELQUOR_OBJECT *obj)
{
    QUERYRESULT *q = obj->CurrentQuery;
    if (q == nullptr || q->RecList == nullptr || std::string(q->RecList->name) != "tablename")
        return 1;
    // Fields are joined in list order, with trailing blanks cut so that padded values compare
    // exactly: "table/fs", "PHOTO" and "/TOP/SUB" become "table/fs|PHOTO|/TOP/SUB".
    std::string row;
    for (recordinfo *item = q->RecList; item != nullptr; item = item->next) {
        std::string value = item->value;
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        row += (row.empty() ? "" : "|") + value;
    }
    g_rows.push_back(row);
    return 1;
}

class UploadFileTest : public StartedHomeTest {
protected:
    void SetUp() override
    {
        StartedHomeTest::SetUp();
        g_rows.clear();
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        // The file field photo lies in sub, which lies in top; this chain is what yields the
        // destination /TOP/SUB in the transfer row.
        ASSERT_NE(Run("create table fs (id long primary key, top dir, sub subdir top, photo file sub, "
                      "caption char(20));"),
                  0)
            << Status();
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    // The live records of fs, as "id:caption" in record order.
    std::string Records()
    {
        // Gives the row count as text. A failed select gives its status instead, so it can't be
        // mistaken for an empty table, which gives "0".
        if (Run("select id, caption from fs;") == 0)
            return "<failed: " + Status() + ">";
        return std::to_string(obj()->RowsProcessed);
    }
};

TEST_F(UploadFileTest, InsertsOneJournalledRecordAndNamesTheTransfers)
{
    ASSERT_EQ(Run("upload file to fs fields (id, photo, caption) values (1, 'a.jpg', 'it''s');"),
              STATEMENT_WRITESTORAGE)
        << Status();
    EXPECT_EQ(Status(), "Record insertion successful.");
    EXPECT_EQ(obj()->LastInsertRecNo, 1);
    EXPECT_EQ(Records(), "1");
    // The doubled quote stands for one quote in the stored caption, so the same literal must find
    // the record again.
    ASSERT_NE(Run("select caption from fs where caption = 'it''s';"), 0) << Status();
    EXPECT_EQ(obj()->RowsProcessed, 1);
    // The record is journalled like an INSERT: ROLLBACK takes it away.
    ASSERT_NE(Run("rollback;"), 0) << Status();
    EXPECT_EQ(Records(), "0");

    // A server hands the client one row per file field given.
    inst()->server_mode = 1;
    inst()->row_callback = CollectTransfer;
    ASSERT_EQ(Run("upload file to fs fields (id, photo) values (2, 'b.jpg');"), STATEMENT_WRITESTORAGE) << Status();
    inst()->server_mode = 0;
    inst()->row_callback = nullptr;
    // Comparing the whole vector also proves that id, which is not a file field, produced no row.
    EXPECT_EQ(g_rows, std::vector<std::string>{"table/fs|PHOTO|/TOP/SUB"});
}

// The record of an UPLOAD FILE is no result for the host's callbacks; other
// threads' statements, and the host's setting itself, keep them meanwhile.
TEST_F(UploadFileTest, UploadsOnOtherThreadsLeaveTheHostsCallbacksToEveryStatement)
{
    ASSERT_NE(Run("insert into fs (id, caption) values (1, 'kept');"), 0) << Status();
    ASSERT_NE(Run("commit;"), 0) << Status();
    inst()->row_callback = CountHostRow;
    const BesideTwoSessions run = SelectsBesideTwoSessions(
        obj(), "select caption from fs where id = 1;", 200, 150,
        [](int k, int i) {
            // Ids start at 1000 for k = 0 and at 2000 for k = 1, so the two sessions don't collide
            // while i stays below 1000, and neither touches record 1, which the selects read.
            return "upload file to fs fields (id, photo) values (" + std::to_string(1000 * (k + 1) + i) + ", 'x.jpg');";
        },
        STATEMENT_WRITESTORAGE);
    EXPECT_EQ(run.failed[0], "");
    EXPECT_EQ(run.failed[1], "");
    EXPECT_EQ(run.missed, 0) << "selects whose row the host's callback did not see";
    EXPECT_EQ(inst()->row_callback, CountHostRow);
    inst()->row_callback = nullptr;
}

TEST_F(UploadFileTest, RefusalsWriteNothing)
{
    struct Case {
        const char *statement;
        const char *status;
    } cases[] = {
        {"upload file to fs fields (id, caption) values (2, 'x');", "No file field found to upload."},
        {"upload file to fs fields (id, id) values (2, 2);", "Duplicate field name 'id'"},
        {"upload file to fs fields () values (2);", "Empty field list "},
        {"upload file to fs fields (id, photo) values (2, 'a', 'b');",
         "Number of field names does not match the number of insert values."},
        {"upload file to fs fields (id, photo) values (2);", "Incorrect number of field values are inserted.!!!"},
        {"upload file to fs fields (id, photo) values (2, x);", "ERROR: Field values expected."},
        {"upload file to fs fields (id, photo) values (x);", "ERROR:Field values expected"},
        {"upload file into fs;", "Missing keyword 'TO'."},
        {"upload file to nosuch fields (a) values (1);", "Table 'nosuch' not found!!!"},
        {"upload file to ../fs fields (a) values (1);", "Table name expected."},
        {"upload file to fs (id) values (1);", "Keyword 'FIELDS' not found!!!"},
        {"upload file to fs fields (nofield) values (1);", "Field  'nofield' not found in the table"},
        {"upload file to fs fields (id photo) values (2, 'a' 'b');", "Missing ')'."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.statement), 0) << c.statement;
        EXPECT_EQ(Status(), c.status) << c.statement;
    }
    // One count after the loop covers all the cases, since the table began empty and any record
    // written by a refused statement would still show.
    EXPECT_EQ(Records(), "0");

    // Someone who neither owns the table nor manages its group is refused
    // without a message.
    ASSERT_NE(Run("add user stranger,strange1,o;"), 0) << Status();
    ASSERT_NE(Run("login stranger,strange1;"), 0) << Status();
    // Emptied by hand so that the last check sees only what the upload writes, not text left by an
    // earlier statement.
    obj()->status_text[0] = '\0';
    EXPECT_EQ(Run("upload file to fs fields (id, photo) values (3, 'c.jpg');"), 0);
    EXPECT_EQ(Status(), "");
}

}  // namespace
