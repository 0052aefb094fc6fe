/*
 * Checks how callers move through a query result and read its columns. A test builds a result from
 * column specifications and rows, moves to a row, which loads that row's values into the result's
 * item list, and then reads items by name or by field number. Failed item reads give an empty
 * answer and may leave a message in the object's status text, so tests clear that text before
 * checking for a particular message or for none. The statement functions are tested last, as a
 * layer that finds its result through the object's ResultQuery.
 */
#include <cstring>
#include <functional>

#include "exec/result_access.h"
#include "exec/result_api.h"
#include "exec_fixture.h"

namespace {

class ResultApiTest : public ExecTest {
protected:
    // Three rows in memory: id 1..3, name ann/bob/cy.
    QUERYRESULT *ThreeRows()
    {
        // A column specification gives the name, type letter and length, then optionally the
        // decimals and an alias.
        QUERYRESULT *q = MakeQuery({{"id", 'N', 4}, {"name", 'C', 10}});
        EXPECT_EQ(AddRow(q, {"1", "ann"}), 1);
        EXPECT_EQ(AddRow(q, {"2", "bob"}), 1);
        EXPECT_EQ(AddRow(q, {"3", "cy"}), 1);
        return q;
    }
    // The row a movement gave, by its id; 0 for NULL.
    int64_t Moved(QUERYRESULT *q, QUERYITEMSLIST *items)
    {
        // The id is read through q->RecList, not through the returned pointer, so this also shows
        // that the movement loaded the row there.
        return items == nullptr ? 0 : GetItemInt(q->RecList, "id");
    }
};

TEST_F(ResultApiTest, NavigationScript)
{
    QUERYRESULT *q = ThreeRows();
    struct Step {
        const char *move;
        int64_t row;         // id of the row given, 0 for NULL
        int64_t current;     // CurrentRow afterwards
    };
    // Running off either end parks the position just outside the rows: after row 3 "next" gives
    // NULL and CurrentRow 4, a further "next" stays at 4, and "prev" comes back to 3. The top end
    // works the same way with 0. A direct request for row 9 fails without moving, so CurrentRow
    // remains 2.
    const Step script[] = {
        {"next", 1, 1}, {"next", 2, 2}, {"next", 3, 3}, {"next", 0, 4}, {"next", 0, 4},
        {"prev", 3, 3}, {"top", 1, 1}, {"prev", 0, 0}, {"prev", 0, 0}, {"next", 1, 1},
        {"bottom", 3, 3}, {"row2", 2, 2}, {"row9", 0, 2},
    };
    for (const Step &step : script) {
        std::string move = step.move;
        obj_->status_text[0] = '\0';
        QUERYITEMSLIST *items = move == "next"     ? GetNextRow(q)
                                : move == "prev"   ? GetPrevRow(q)
                                : move == "top"    ? GetTopRow(q)
                                : move == "bottom" ? GetBottomRow(q)
                                : move == "row2"   ? GetRow(q, 2)
                                                   : GetRow(q, 9);
        EXPECT_EQ(Moved(q, items), step.row) << move;
        EXPECT_EQ(q->CurrentRow, step.current) << move;
        EXPECT_EQ(Status(), "") << move;  // memory rows: no message
    }
}

TEST_F(ResultApiTest, EmptyResultsGiveTheEmptyAnswers)
{
    QUERYRESULT *empty = MakeQuery({{"id", 'N', 4}});
    EXPECT_EQ(GetBottomRow(empty), nullptr);
    EXPECT_EQ(GetNextRow(empty), nullptr);
    // With no rows at all, a failed "next" leaves the position at 0 and does not step past the
    // end.
    EXPECT_EQ(empty->CurrentRow, 0);
    EXPECT_EQ(GetQueryCount(NullResultObject), 0);
    // The count accepts a null pointer as well as the shared empty result.
    EXPECT_EQ(GetQueryCount(nullptr), 0);
    EXPECT_EQ(GetQueryResultCount(NullResultObject), 0);
    EXPECT_EQ(GetNextRow(NullResultObject), nullptr);
    EXPECT_EQ(GetQueryFieldData(NullResultObject, "id"), nullptr);
    EXPECT_EQ(GetQueryNumField(NullResultObject, "id"), 0);
    EXPECT_EQ(GetQueryDoubleField(NullResultObject, "id"), 0.0);
    EXPECT_EQ(GetQueryFieldCount(NullResultObject), 0);
    EXPECT_EQ(GetQueryItems(NullResultObject), nullptr);
    EXPECT_EQ(GetQueryFieldName(NullResultObject, 1), nullptr);
    EXPECT_EQ(MoveRow(NullResultObject, 1, 2), 0);
    EXPECT_EQ(GetInsertRowId(NullResultObject), 0);
    EXPECT_EQ(GetCursorRow(empty, 1), nullptr);
    EXPECT_EQ(GetRunTimeQueryItems(obj_), nullptr);
    EXPECT_EQ(GetRunTimeQueryCount(obj_), 0);
}

TEST_F(ResultApiTest, ItemValuesByType)
{
    QUERYRESULT *q = MakeQuery({{"photo", 'S', 12}, {"at", 'Q', 8}, {"price", 'N', 8, 2}, {"qty", 'N', 6},
                                {"born", 'D', 8}, {"name", 'C', 10}});
    ASSERT_EQ(AddRow(q, {"img.png", "12304500", "  12.50", "  42", "20240131", "ann"}), 1);
    ASSERT_NE(GetTopRow(q), nullptr);
    QUERYITEMSLIST *items = q->RecList;

    // Storage: by number only.
    EXPECT_EQ(GetItemString(items, "photo"), nullptr);
    EXPECT_EQ(Status(), "Item data type mismatch");
    ASSERT_NE(GetItemStringByFieldNo(items, 1), nullptr);
    // The value comes padded to the column's length: seven characters and five blanks make 12.
    EXPECT_EQ(std::string(GetItemStringByFieldNo(items, 1)), "img.png     ");
    // The old content shows that a failed copy empties the buffer and does not leave it untouched.
    char buffer[64] = "junk";
    EXPECT_FALSE(CopyItemString(items, "photo", buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(CopyItemStringByFieldNo(items, 1, buffer));
    EXPECT_STREQ(buffer, "img.png     ");

    // Time: a number by name, not by number.
    EXPECT_DOUBLE_EQ(GetItemDouble(items, "at"), 12304500.0);
    obj_->status_text[0] = '\0';
    // The same column that was just readable by name is refused by number, so the two families of
    // functions are not interchangeable.
    EXPECT_EQ(GetItemDoubleByFieldNo(items, 2), 0.0);
    EXPECT_EQ(Status(), "Item data type mismatch");

    // GetItem stores by type: double with decimals, 64-bit integer without.
    char raw[16];
    // The caller's buffer must suit the column type: eight bytes for either number, and 11 for the
    // ten-character name with its terminator.
    ASSERT_TRUE(GetItem(items, "price", raw));
    double price;
    // A char array need not be aligned for a double, so the bytes are copied out and not read
    // through a cast pointer.
    std::memcpy(&price, raw, sizeof price);
    EXPECT_DOUBLE_EQ(price, 12.5);
    ASSERT_TRUE(GetItem(items, "qty", raw));
    int64_t qty;
    std::memcpy(&qty, raw, sizeof qty);
    EXPECT_EQ(qty, 42);
    // A date is stored as an integer made of its digits, here 20240131.
    ASSERT_TRUE(GetItemByFieldNo(items, 5, raw));
    std::memcpy(&qty, raw, sizeof qty);
    EXPECT_EQ(qty, 20240131);
    ASSERT_TRUE(GetItem(items, "name", raw));
    EXPECT_STREQ(raw, "ann       ");
    EXPECT_FALSE(GetItem(items, "photo", raw));
    EXPECT_STREQ(raw, "");

    // Reading a number cuts the value's trailing blanks in the item itself.
    EXPECT_EQ(GetItemInt(items, "qty"), 42);
    // The six-character column held "  42" and two padding blanks. The number reads above removed
    // those two for good, while the leading blanks stay, so what a string read returns depends on
    // what was read before it.
    EXPECT_STREQ(GetItemStringByFieldNo(items, 4), "  42");
    EXPECT_EQ(GetItemInt(items, "name"), 0);
    EXPECT_EQ(Status(), "Item data type mismatch");
}

TEST_F(ResultApiTest, MissingItemsAndTheirMessages)
{
    QUERYRESULT *q = ThreeRows();
    ASSERT_NE(GetTopRow(q), nullptr);
    QUERYITEMSLIST *items = q->RecList;
    struct Case {
        const char *what;
        std::function<bool()> call;  // true when the empty answer came
        const char *status;
    };
    char buffer[32] = "junk";
    // Only CopyItemString names the missing item in its message; the other lookups by name share a
    // fixed text. Field numbers start at 1, so 0 is as absent as 3, the first number past the two
    // columns.
    const Case cases[] = {
        {"CopyItemString", [&] { return !CopyItemString(items, "zip", buffer) && buffer[0] == '\0'; },
         "Item 'zip' not found."},
        {"GetItemString", [&] { return GetItemString(items, "zip") == nullptr; }, "Item name not found."},
        {"GetItemInt", [&] { return GetItemInt(items, "zip") == 0; }, "Item name not found."},
        {"GetItemDouble", [&] { return GetItemDouble(items, "zip") == 0.0; }, "Item name not found."},
        {"GetItem", [&] { return !GetItem(items, "zip", buffer); }, "Item name not found."},
        {"ByFieldNo 7", [&] { return GetItemStringByFieldNo(items, 7) == nullptr; }, "Item no '7' not found."},
        {"ByFieldNo 0", [&] { return GetItemIntByFieldNo(items, 0) == 0; }, "Item no '0' not found."},
        {"CopyByFieldNo", [&] { return !CopyItemStringByFieldNo(items, 3, buffer); }, "Item no '3' not found."},
    };
    for (const Case &c : cases) {
        // Each case must produce its own message, not inherit the one before it.
        obj_->status_text[0] = '\0';
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(Status(), c.status) << c.what;
    }
    // An absent list answers without a message.
    obj_->status_text[0] = '\0';
    EXPECT_EQ(GetItemString(nullptr, "id"), nullptr);
    EXPECT_EQ(GetItemStringByFieldNo(nullptr, 1), nullptr);
    EXPECT_EQ(Status(), "");
}

TEST_F(ResultApiTest, ItemMetadata)
{
    QUERYRESULT *q = MakeQuery({{"amount", 'N', 12, 2, "total"}, {"EXPRESSION", 'n', 32, 12}, {"who", 'c', 5}});
    // The second column is turned into an expression item by hand, as the specification has no
    // place for the item kind.
    q->RecList->next->item_code = kItemKindExpression;
    QUERYITEMSLIST *items = q->RecList;

    // The alias is reported when there is one, otherwise the field name, as for "who".
    EXPECT_STREQ(GetItemNameByFieldNo(items, 1), "total");
    EXPECT_STREQ(GetItemNameByFieldNo(items, 3), "who");
    EXPECT_EQ(GetItemNameByFieldNo(items, 4), nullptr);
    EXPECT_EQ(GetItemTypeByFieldNo(items, 1), 'N');
    EXPECT_EQ(GetItemTypeByFieldNo(items, 4), 0);
    EXPECT_EQ(GetItemLengthByFieldNo(items, 4), 0);
    EXPECT_EQ(GetItemDecPosByFieldNo(items, 1), 2);
    // A missing field number gives -1 here, since 0 is a valid number of decimals; the lookup by
    // name further down gives 0 instead.
    EXPECT_EQ(GetItemDecPosByFieldNo(items, 4), -1);
    EXPECT_EQ(GetItemMaxBytesByFieldNo(items, 1), 12);
    // The expression column is declared with length 32 but reports 30, so this value is not always
    // the item's length.
    EXPECT_EQ(GetItemMaxBytesByFieldNo(items, 2), 30);
    EXPECT_EQ(GetItemMaxBytesByFieldNo(items, 9), 0);

    // The alias and the field name both find the column, in any case.
    for (const char *name : {"TOTAL", "amount", " Total "}) {
        EXPECT_EQ(GetItemType(items, name), 'N') << name;
        EXPECT_EQ(GetItemNo(items, name), 1) << name;
    }
    // An unknown name gives 0xFF, whereas an unknown field number gave 0: callers must test for
    // the value that belongs to the function they use.
    EXPECT_EQ(GetItemType(items, "nothing"), 0xFF);
    EXPECT_EQ(GetItemLength(items, "nothing"), 0);
    EXPECT_EQ(GetItemDecPos(items, "nothing"), 0);
    EXPECT_EQ(GetItemNo(items, "who"), 3);
    EXPECT_EQ(GetItemNo(items, "nothing"), 0);
    EXPECT_EQ(GetMaxBytesUsed(q, "EXPRESSION"), 30);
    EXPECT_EQ(GetMaxBytesUsed(q, "nothing"), 0);
    EXPECT_EQ(GetQueryFieldCount(q), 3);
    EXPECT_EQ(GetQueryItemsCount(items), 3);
    EXPECT_STREQ(GetQueryFieldType(q, "who"), "char");
    EXPECT_STREQ(GetQueryFieldTypeByFieldNumber(q, 1), "number");
    EXPECT_EQ(GetQueryFieldTypeByFieldNumber(q, 4), nullptr);
    EXPECT_EQ(GetZorqFieldType(items, "nothing"), nullptr);
}

TEST_F(ResultApiTest, TypeNames)
{
    // Lower case is not accepted for every letter: c, d, n and s have names, e and q have none. A
    // null name marks a letter that must be refused.
    const struct {
        int letter;
        const char *name;
    } table[] = {{'C', "char"}, {'c', "char"}, {'D', "date"}, {'d', "date"}, {'E', "enum"}, {'F', "number"},
                 {'n', "number"}, {'L', "logical"}, {'Q', "time"}, {'R', "password"}, {'S', "storage"},
                 {'s', "storage"}, {'T', "text"}, {'V', "varchar"}, {'W', "dir"}, {'X', "transaction"},
                 {'Y', "file"}, {'Z', "subdir"}, {'G', nullptr}, {'e', nullptr}, {'q', nullptr}, {0, nullptr}};
    for (const auto &row : table) {
        const char *name = GetFieldTypeName(row.letter);
        if (row.name == nullptr)
            EXPECT_EQ(name, nullptr) << static_cast<char>(row.letter);
        else
            EXPECT_STREQ(name, row.name) << static_cast<char>(row.letter);
    }
    // Always the table's own text.
    EXPECT_EQ(GetFieldTypeName('C'), GetFieldTypeName('c'));
    EXPECT_EQ(FindTypeName("VARCHAR"), FindTypeName("varchar"));
    // This name belongs to the lookup by text; no letter in the table above yields it.
    EXPECT_STREQ(FindTypeName("Double"), "double");
    EXPECT_EQ(FindTypeName("blob"), nullptr);
    EXPECT_STREQ(FindKeyWord("PRIMARY"), "primary");
    EXPECT_EQ(FindKeyWord("unique"), nullptr);
}

// Neither callback is called in this test; they only serve as addresses to compare.
int RowCallback(VELQUOR_OBJECT *) { return 1; }
int ItemCallback(VELQUOR_OBJECT *) { return 1; }

TEST_F(ResultApiTest, CallbacksAreInstalledInTheInstance)
{
    EXPECT_EQ(InstallQryFunc(inst_, RowCallback), inst_);
    EXPECT_EQ(inst_->row_callback, RowCallback);
    // Both install functions set the same row_callback field, so installing null through one
    // removes what the other put there.
    InstallQueryFunction(inst_, nullptr);
    EXPECT_EQ(inst_->row_callback, nullptr);
    EXPECT_EQ(InstallQryItemFunc(inst_, ItemCallback), inst_);
    EXPECT_EQ(inst_->item_callback, ItemCallback);
    EXPECT_EQ(InstallQryFunc(nullptr, RowCallback), nullptr);
}

TEST_F(ResultApiTest, StatementObjectMethodsWithAndWithoutAResult)
{
    // After a failed statement there is no result.
    obj_->ResultQuery = nullptr;
    // Without a result the failure value depends on the function: counts of rows and of used bytes
    // give 0, the other numbers -1, and texts an empty string, not a null pointer.
    EXPECT_EQ(StatementCount(obj_), 0);
    EXPECT_EQ(StatementRowNo(obj_), -1);
    EXPECT_EQ(StatementIntData(obj_, "id"), -1);
    EXPECT_EQ(StatementDoubleData(obj_, "id"), -1.0);
    EXPECT_EQ(StatementFieldCount(obj_), -1);
    EXPECT_EQ(StatementFieldLength(obj_, "id"), -1);
    EXPECT_EQ(StatementInsertRowId(obj_), -1);
    EXPECT_EQ(StatementMaxBytesUsed(obj_, "id"), 0);
    EXPECT_STREQ(StatementData(obj_, "id"), "");
    EXPECT_EQ(StatementNext(obj_), nullptr);
    EXPECT_EQ(IsSelectedIntoTable(obj_), 0);
    EXPECT_EQ(IsSelectedIntoTable(nullptr), 0);

    // After a statement without rows: the empty result.
    obj_->ResultQuery = NullResultObject;
    EXPECT_EQ(StatementCount(obj_), 0);
    EXPECT_EQ(StatementNext(obj_), nullptr);
    EXPECT_STREQ(StatementData(obj_, "id"), "");
    EXPECT_STREQ(StatementFieldType(obj_, "id"), "");

    QUERYRESULT *q = ThreeRows();
    obj_->ResultQuery = q;
    EXPECT_EQ(StatementCount(obj_), 3);
    // The row length is the sum of the column lengths, 4 + 10.
    EXPECT_EQ(StatementRowLength(obj_), 14);
    // Having a result does not load a row; the position is 0 until the first movement.
    EXPECT_EQ(StatementRowNo(obj_), 0);
    ASSERT_NE(StatementNext(obj_), nullptr);
    // Data comes without its padding, and stays so when read again.
    EXPECT_STREQ(StatementData(obj_, "name"), "ann");
    EXPECT_STREQ(StatementData(obj_, "name"), "ann");
    EXPECT_STREQ(StatementDataByFno(obj_, 2), "ann");
    EXPECT_STREQ(StatementDataByFno(obj_, 5), "");
    EXPECT_STREQ(StatementFieldName(obj_, 2), "name");
    EXPECT_STREQ(StatementFieldType(obj_, "name"), "char");
    EXPECT_EQ(StatementFieldCount(obj_), 2);
    EXPECT_EQ(StatementFieldLength(obj_, "name"), 10);
    EXPECT_EQ(StatementIntData(obj_, "id"), 1);
    EXPECT_EQ(StatementRowNo(obj_), 1);
    ASSERT_NE(StatementBottom(obj_), nullptr);
    EXPECT_EQ(StatementIntData(obj_, "id"), 3);
    ASSERT_NE(StatementRow(obj_, 2), nullptr);
    EXPECT_STREQ(StatementData(obj_, "name"), "bob");
    // Room for the ten-character column and its terminator.
    char buffer[16];
    EXPECT_EQ(StatementCopyField(obj_, "name", buffer), 1);
    EXPECT_STREQ(buffer, "bob");
    ASSERT_NE(StatementTop(obj_), nullptr);
    // Stepping back from row 1 gives no row and leaves the position at 0, in front of the rows.
    EXPECT_EQ(StatementPrev(obj_), nullptr);
    EXPECT_EQ(StatementRowNo(obj_), 0);
}

} // namespace
