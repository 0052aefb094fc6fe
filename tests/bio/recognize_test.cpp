/*
 * Runs RECOGNIZE statements against a small table of stored images and checks which rows come
 * back, with what percentage, and which message a refused statement leaves. The fixture logs in,
 * creates the table, uploads the images and installs CollectRow as the instance's row callback.
 * Each row found then passes through that callback into g_rows, which the tests compare with the
 * expected text. Because g_rows only grows, it has to be cleared between two queries whose rows
 * are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bio_images.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "home_fixture.h"
#include "store/table_object.h"

namespace {

// Global because the callback is a plain function that receives nothing but the statement object.
std::vector<std::string> g_rows;

// "id:name:MATCH_PERCENT" of each row handed out.
int CollectRow(VELQUOR_OBJECT *obj)
{
    // Walks the row's linked list of fields and joins the wanted ones in list order, so the image
    // column is left out.
    QUERYRESULT *q = obj->CurrentQuery;
    std::string row;
    for (recordinfo *item = q->RecList; item != nullptr; item = item->next) {
        std::string v = item->value;
        // Blanks around a value are cut so that the padding of a fixed-width column does not show
        // in the comparison.
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        while (!v.empty() && v.front() == ' ')
            v.erase(v.begin());
        std::string name = item->name;
        if (name == "ID" || name == "id" || name == "NAME" || name == "name" || name == "MATCH_PERCENT")
            row += (row.empty() ? "" : ":") + v;
    }
    g_rows.push_back(row);
    return 1;
}

// Draws a dark and a bright half that meet at x = 16. With left_dark false, x = 20 gives false ==
// false and so the dark value 0.1.
GreyImage Halves(bool left_dark)
{
    return GreyImage::Draw(32, 32, [=](int x, int) { return (x < 16) == left_dark ? 0.1 : 0.9; });
}

class RecognizeTest : public StartedHomeTest {
protected:
    void SetUp() override
    {
        StartedHomeTest::SetUp();
        g_rows.clear();
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table pics (id long primary key, img storage, name char(10));"), 0) << Status();
        // Stored: the query image itself, its mirror (every bit differs), one
        // with a single cell changed (63 of 64 bits equal), and a record whose
        // key has no stored image.
        GreyImage one_cell = Halves(true);
        // A block of 4 by 4 pixels is one cell of an 8 by 8 grid over the 32 by 32 image; it turns
        // from bright to dark.
        for (int y = 0; y < 4; ++y)
            for (int x = 28; x < 32; ++x)
                one_cell.at(x, y) = 20;
        Store(1, "same", "k1", Halves(true).Pgm());
        Store(2, "mirror", "k2", Halves(false).Pgm());
        Store(3, "near", "k3", one_cell.Pgm());
        ASSERT_NE(Run("insert into pics (id, img, name) values (4, 'nokey', 'lost');"), 0) << Status();
        // These bytes upload like the others but do not decode, so record 5 turns up in no result.
        Store(5, "junk", "k5", "this is no image");
        home_.write(Db("q.pgm"), Halves(true).Pgm());
        inst()->row_callback = CollectRow;
    }
    void TearDown() override
    {
        inst()->row_callback = nullptr;
        StartedHomeTest::TearDown();
    }
    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    // The file must be written before the upload names it, and each call overwrites it. The row's
    // img field then holds the key, not the image. Key and name go into the SQL as they are, so
    // they must contain no quote.
    void Store(int id, const std::string &name, const std::string &key, const std::string &bytes)
    {
        home_.write(Db("blob/up.bin"), bytes);
        ASSERT_NE(Run("upload binary to table pics fieldname = img value = " + key + " filename = up.bin;"), 0)
            << Status();
        ASSERT_NE(Run("insert into pics (id, img, name) values (" + std::to_string(id) + ", '" + key + "', '" + name +
                      "');"),
                  0)
            << Status();
    }
};

TEST_F(RecognizeTest, RanksStoredImagesAgainstTheThreshold)
{
    // With no match given a default threshold applies: 98 passes it and the mirror's 0 does not.
    ASSERT_NE(Run("recognize img from pics where image = 'q.pgm';"), 0) << Status();
    EXPECT_EQ(Status(), "2 Records retrieved");
    EXPECT_EQ(g_rows, (std::vector<std::string>{"1:same:100", "3:near:98"}));

    g_rows.clear();
    // At threshold 0 even the mirror is listed, while records 4 and 5, which have no usable image,
    // are still left out.
    ASSERT_NE(Run("recognize img from pics where match = 0 and image = 'q.pgm';"), 0) << Status();
    EXPECT_EQ(g_rows, (std::vector<std::string>{"1:same:100", "2:mirror:0", "3:near:98"}));

    // Threshold inclusive; a comparison narrows the rows.
    g_rows.clear();
    ASSERT_NE(Run("recognize img from pics where image = 'q.pgm' and match = 98 and id > 1;"), 0) << Status();
    EXPECT_EQ(g_rows, (std::vector<std::string>{"3:near:98"}));
    g_rows.clear();
    // One cell in 64 differs, which is 63 / 64 = 98.4375 percent, shown as 98; that is below 98.5.
    ASSERT_NE(Run("recognize img from pics where image = 'q.pgm' and match = 98.5;"), 0) << Status();
    EXPECT_EQ(g_rows, (std::vector<std::string>{"1:same:100"}));

    g_rows.clear();
    // Finding no row is still a success: the statement returns nonzero and reports a count of 0.
    ASSERT_NE(Run("recognize img from pics where image = 'q.pgm' and name = 'nobody';"), 0) << Status();
    EXPECT_EQ(Status(), "0 Records retrieved");
    EXPECT_TRUE(g_rows.empty());
}

TEST_F(RecognizeTest, Refusals)
{
    home_.write(Db("bad.pgm"), "not an image");
    home_.mkdir(Db("adir"));
    // A well-formed image, so its refusal below comes from where it lies and not from what it
    // holds.
    home_.write("outside.pgm", Halves(true).Pgm());
    const std::string outside = home_.sub("outside.pgm");
    struct Case {
        std::string sql;
        std::string message;
    };
    const Case cases[] = {
        {"recognize img pics where image = 'q.pgm';", "RECOGNIZE: missing FROM"},
        {"recognize img from pics image = 'q.pgm';", "RECOGNIZE: missing WHERE"},
        {"recognize nosuch from pics where image = 'q.pgm';", "RECOGNIZE: field 'nosuch' not found"},
        {"recognize name from pics where image = 'q.pgm';", "RECOGNIZE: field 'name' is not a storage type"},
        {"recognize img from pics where match = 80 and id > 0;", "RECOGNIZE: WHERE must include image=<path>"},
        {"recognize img from pics where image 'q.pgm';", "RECOGNIZE: expected '=' after image"},
        {"recognize img from pics where image = 12;", "RECOGNIZE: image=... must be a string (file path)"},
        {"recognize img from pics where image = 'q.pgm' and match = 'x';",
         "RECOGNIZE: match=... must be a number"},
        {"recognize img from pics where image = 'bad.pgm';", "RECOGNIZE: could not decode query image 'bad.pgm'"},
        {"recognize img from pics where image = 'none.pgm';", "RECOGNIZE: could not decode query image 'none.pgm'"},
        {"recognize img from pics where image = 'adir';", "RECOGNIZE: could not decode query image 'adir'"},
        // Only files below the database directory are read.
        {"recognize img from pics where image = '../../outside.pgm';",
         "RECOGNIZE: could not decode query image '../../outside.pgm'"},
        {"recognize img from pics where image = '" + outside + "';",
         "RECOGNIZE: could not decode query image '" + outside + "'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.sql), 0) << c.sql;
        EXPECT_EQ(Status(), c.message) << c.sql;
    }
    // No refused statement may have handed out a row before it failed.
    EXPECT_TRUE(g_rows.empty());
}

} // namespace
