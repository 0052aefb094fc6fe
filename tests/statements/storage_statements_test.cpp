/*
 * Writes values into a storage column and gets them back, by statement and through files, and
 * checks the text of each refusal. The fixture logs in and creates table t, whose char column n
 * serves as the field of the wrong type. Bytes enter through ExecWriteStorage or an UPLOAD from
 * the database's blob directory, and leave through the query result or a DOWNLOAD into that
 * directory. Exact comparisons of large values go through files, since Read trims blanks. A return
 * of 0 means refusal, and success gives the statement's type code.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalog_fixture.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/statement_types.h"
#include "statements/schema/write_storage.h"
#include "store/table_object.h"

namespace {

class StorageStatementTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        // The login has to come before the CREATE, and a fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table t (id long, n char(5), doc storage);"), 0) << Status();
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    int32_t Write(const std::string &key, const std::string &bytes, const char *table = "t")
    {
        // The length is taken from the string's size and not from a terminator, so zero bytes
        // inside the value count too.
        return ExecWriteStorage(obj(), table, "doc", key.c_str(), 0, static_cast<int64_t>(bytes.size()),
                                bytes.data(), 4);
    }
    // The one value of a READSTORAGE result, trailing blanks cut; "<none>"
    // when the statement failed.
    std::string Read(const std::string &table, const std::string &key, int64_t length = 100)
    {
        // The numbers after the key are the offset, the length and the access mode, so each read
        // starts at offset 0.
        std::string text = "readstorage " + table + " doc " + key + " 0 " + std::to_string(length) + " 0;";
        if (Run(text) != STATEMENT_READSTORAGE)
            return "<none>";
        QUERYRESULT *q = obj()->ResultQuery;
        // A statement that succeeds without exactly one row gets a marker of its own, so that it
        // is not mistaken for a refusal.
        if (q == nullptr || q->RowCount != 1 || q->RecList == nullptr)
            return "<bad result>";
        std::string value = q->RecList->value;
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        // The column name goes in front, so a comparison such as "doc=first" checks it along with
        // the value.
        return std::string(q->RecList->name) + "=" + value;
    }
    std::string Upload(const std::string &key, const std::string &path)
    {
        return "upload binary to table t fieldname = doc value = " + key + " filename = " + path + ";";
    }
    std::string Download(const std::string &key, const std::string &path)
    {
        return "download binary from table t fieldname = doc value = " + key + " filename = " + path + ";";
    }
    // A file of the default database's transfer directory.
    std::string Blob(const std::string &rel) { return Db("blob/" + rel); }
};

TEST_F(StorageStatementTest, WrittenValueIsReadBackAndDownloaded)
{
    EXPECT_EQ(Write("k1", "hello storage"), STATEMENT_WRITESTORAGE) << Status();
    EXPECT_EQ(Read("t", "k1"), "doc=hello storage");
    // A value that begins with blanks comes back without them.
    EXPECT_EQ(Write("k2", "   padded"), STATEMENT_WRITESTORAGE) << Status();
    EXPECT_EQ(Read("t", "k2"), "doc=padded");
    // A length far past the statement buffer is cut to the room there.
    EXPECT_EQ(Read("t", "k1", 999999999), "doc=hello storage");

    ASSERT_EQ(Run(Download("k1", "out.bin")), STATEMENT_DOWNLOAD) << Status();
    EXPECT_EQ(home_.read(Blob("out.bin")), "hello storage");
    // The count is the value's length: "hello storage" has 5 + 1 + 7 = 13 bytes.
    EXPECT_EQ(Status(), "13 bytes written to 'out.bin'");
}

TEST_F(StorageStatementTest, UploadStoresAtMostOnePieceAndKeepsEveryByte)
{
    // 0x10000 is 65536 bytes, the largest file that one UPLOAD takes.
    std::string exact(0x10000, '\0');
    // As 7 is odd, each run of 256 positions holds all 256 byte values: i = 0 gives 3, i = 1 gives
    // 10 (a newline) and i = 219 gives 0. A transfer that stopped at a zero or translated line
    // ends would show.
    for (size_t i = 0; i < exact.size(); ++i)
        exact[i] = static_cast<char>((i * 7 + 3) % 256);
    home_.write(Blob("exact.bin"), exact);
    ASSERT_EQ(Run(Upload("big", "exact.bin")), STATEMENT_WRITESTORAGE) << Status();
    ASSERT_EQ(Run(Download("big", "back.bin")), STATEMENT_DOWNLOAD) << Status();
    EXPECT_EQ(home_.read(Blob("back.bin")), exact);

    // One byte over the limit refuses the whole file; nothing is cut to fit.
    home_.write(Blob("over.bin"), exact + "x");
    EXPECT_EQ(Run(Upload("over", "over.bin")), 0);
    EXPECT_EQ(Status(), "File 'over.bin' is 65537 bytes; UPLOAD stores at most 65536 in one call. Split it and upload "
                        "each piece under its own key.");

    home_.write(Blob("empty.bin"), "");
    EXPECT_EQ(Run(Upload("none", "empty.bin")), 0);
    EXPECT_EQ(Status(), "File 'empty.bin' is empty; nothing to upload.");
}

TEST_F(StorageStatementTest, RefusalsReportTheirMessage)
{
    // A dropped table must be reported differently from a name that was never used, so one is made
    // and dropped first.
    ASSERT_NE(Run("create table gone (doc storage);"), 0) << Status();
    ASSERT_NE(Run("drop table gone;"), 0) << Status();
    // One character more than the 99 that a storage key may have.
    const std::string long_key(100, 'k');
    // The rows share one session, and "upload proc p;" expects an empty status right after a row
    // that set a message, so a refusal must not leave the previous text standing.
    struct Case {
        std::string statement;
        std::string status;
    } cases[] = {
        {"writestorage qvgaccss doc k 0 5 4;", "Table 'qvgaccss'  is a system file"},
        {"writestorage nosuch doc k 0 5 4;", "Table was not used in this database before."},
        {"writestorage gone doc k 0 5 4;", "Table 'gone' has been dropped."},
        {"writestorage t nofield k 0 5 4;", "field 'nofield' not found!!!"},
        {"writestorage t n k 0 5 4;", "field 'n' is not a storage type"},
        {"writestorage t doc k x 5 4;", "Missing offset"},
        {"writestorage t doc k 0 ; 4;", "Missing datalength"},
        {"writestorage t doc k 0 5;", "Missing data access mode"},
        {"writestorage t doc k 0 5 4", "Missing ;"},
        {"writestorage t doc k 0 65537 4;", "WRITESTORAGE writes at most 65536 bytes in one statement."},
        {"writestorage t doc " + long_key + " 0 5 4;", "Storage key expected (at most 99 characters)."},
        {"readstorage t doc nokey 0 5 0;",
         "Either fieldname 'doc' or fieldvalue 'nokey' not found in the storage for table 't'"},
        {"upload something;", "Missing keyword 'BINARY/FILE/PROC'."},
        {"upload proc p;", ""},
        {"upload binary into table t;", "Missing keyword 'TO'."},
        {"upload binary to t;", "keyword 'TABLE' expected"},
        {"upload binary to table t fieldname doc;", " after fieldname '=' expected"},
        {"upload binary to table t fieldname = doc value = k filename = missing.bin;",
         " cannot open file 'missing.bin' "},
        {"download text from table t;", "Missing keyword 'BINARY/FILE'."},
        {"download file from table t fieldname = doc key = k;", "Missing keyword 'VALUE'."},
        {"download file from table t fieldname = doc value = nokey filename = never.bin;",
         "Either fieldname 'doc' or fieldvalue 'nokey' not found in the storage for table 't'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.statement), 0) << c.statement;
        EXPECT_EQ(Status(), c.status) << c.statement;
    }
    // The failed DOWNLOAD made no file.
    EXPECT_FALSE(home_.exists(Blob("never.bin")));
}

TEST_F(StorageStatementTest, TableNamesAreNeverCut)
{
    // The names have 13 and 14 characters and differ only in the last one. Cut to 13 they would be
    // one table, and the second write under the same key would be read back from both.
    ASSERT_NE(Run("create table storagetable1 (doc storage);"), 0) << Status();
    ASSERT_NE(Run("create table storagetable12 (doc storage);"), 0) << Status();
    ASSERT_EQ(Write("k", "first", "storagetable1"), STATEMENT_WRITESTORAGE) << Status();
    ASSERT_EQ(Write("k", "second", "storagetable12"), STATEMENT_WRITESTORAGE) << Status();
    EXPECT_EQ(Read("storagetable1", "k"), "doc=first");
    EXPECT_EQ(Read("storagetable12", "k"), "doc=second");
}

TEST_F(StorageStatementTest, SystemTablesAreHiddenFromOrdinarySessions)
{
    SetUser("ordinary", 'O');
    // For an ordinary session the read gives the same answer as for a name never used, while the
    // write still calls the table a system file.
    EXPECT_EQ(Run("readstorage qvgaccss doc k 0 5 0;"), 0);
    EXPECT_EQ(Status(), "Table was not used in this database before.");
    EXPECT_EQ(Run("writestorage qvgaccss doc k 0 5 0;"), 0);
    EXPECT_EQ(Status(), "Table 'qvgaccss'  is a system file");
}

TEST(WriteStorageText, FormatsTheStatementAndRefusesOversizedPieces)
{
    char text[256];
    ASSERT_TRUE(FormatWriteStorageText(text, sizeof text, "t", "f", "k", 0, 10, 1));
    EXPECT_STREQ(text, "writestorage  t  f  k 0 10 1;");
    // The text takes 29 characters and a terminator, so 10 bytes cannot hold it; the call reports
    // failure instead of success with a cut statement.
    EXPECT_FALSE(FormatWriteStorageText(text, 10, "t", "f", "k", 0, 10, 1));
}

TEST_F(StorageStatementTest, OnePieceOfTheUploadAreaIsSentAndOneByteMoreIsNot)
{
    std::string piece(0x10000, 'p');
    EXPECT_EQ(Write("full", piece), STATEMENT_WRITESTORAGE) << Status();
    ASSERT_EQ(Run(Download("full", "full.bin")), STATEMENT_DOWNLOAD) << Status();
    EXPECT_EQ(home_.read(Blob("full.bin")), piece);
    // The DOWNLOAD above left its byte count here. Clearing it makes the last check show that the
    // refused write sets no message.
    obj()->status_text[0] = '\0';
    EXPECT_EQ(Write("over", piece + "p"), 0);
    EXPECT_EQ(Status(), "");
}

}  // namespace
