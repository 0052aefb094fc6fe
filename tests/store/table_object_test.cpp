/*
 * Checks the sizing rules and starting state of table objects and the records and fields that go
 * with them. The size and name tests call pure functions, while the fixture tests allocate through
 * the shared session object and free what they made. Field widths go into a linked list, from
 * which the record length and each field's offset are derived, within limits set by the table type
 * or the instance mode.
 */
#include <gtest/gtest.h>

#include "store/table_object.h"
#include "store_fixture.h"

namespace {

using TableObjectTest = StoreTest;

TEST(TableObjectSizes, ValueAndRecordBuffers)
{
    // Widths below 16 share a 32-byte buffer; from 16 on the size is the next multiple of 4 above
    // the width, so 19 gives 20 but 20 gives 24, leaving room for a terminator.
    const struct {
        int64_t width, value_buffer;
    } values[] = {{0, 32}, {15, 32}, {16, 20}, {17, 20}, {19, 20}, {20, 24}, {255, 256}, {70000, 70004}};
    for (auto &v : values)
        EXPECT_EQ(ValueBufferSize(v.width), v.value_buffer) << v.width;
    // The buffer is the length plus 2, but at least 17.
    const struct {
        int64_t length, buffer;
    } records[] = {{2, 17}, {10, 17}, {15, 17}, {16, 18}, {70000, 70002}};
    for (auto &r : records)
        EXPECT_EQ(RecordBufferSize(r.length), r.buffer) << r.length;
}

TEST(TableObjectNames, ExtractFileName)
{
    // Either separator counts, and the last one in the path wins whichever kind it is.
    EXPECT_STREQ(ExtractFileName("db\\sub/emp.dbf"), "emp.dbf");
    EXPECT_STREQ(ExtractFileName("db/sub\\emp.dbf"), "emp.dbf");
    EXPECT_STREQ(ExtractFileName("emp.dbf"), "emp.dbf");
    EXPECT_STREQ(ExtractFileName("db/"), "");
    EXPECT_STREQ(PathFileName("/a/b"), "b");
}

TEST_F(TableObjectTest, NewObjectsStartInTheirInitialState)
{
    TABLEOBJECT *t = AllocTableObject(obj);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->owner, obj);
    EXPECT_EQ(t->header_ptr, t->header);
    EXPECT_EQ(t->type_ptr, t->header);
    EXPECT_EQ(t->date_ptr, t->header + 1);
    EXPECT_EQ(t->terminator, 0x0D);
    EXPECT_EQ(t->index_upkeep, 1);
    EXPECT_EQ(t->index_rebuild, 1);
    EXPECT_EQ(t->file, nullptr);
    EXPECT_EQ(t->open_count, 0);

    recordinfo *r = AllocRecordinfo(obj);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->node_kind, 11);
    EXPECT_EQ(r->value, nullptr);
    // The width must be set before AllocData, which sizes the buffer from it; index 16 is then the
    // terminator.
    r->width = 16;
    ASSERT_TRUE(r->AllocData());
    EXPECT_EQ(r->value[16], '\0');
    r->FreeData();
    EXPECT_EQ(r->value, nullptr);
    FreeRecordinfo(r);
    FreeTableObject(t);
}

// Builds a field list of the given widths on a table object.
void GiveFields(VELQUOR_OBJECT *obj, TABLEOBJECT *t, const std::vector<int32_t> &widths)
{
    // Appends at the tail, because offsets follow list order.
    FIELDINFO *last = nullptr;
    for (int32_t w : widths) {
        FIELDINFO *f = AllocFieldInfo(obj);
        f->width = w;
        if (last == nullptr)
            t->fields = f;
        else
            last->next = f;
        last = f;
    }
}

TEST_F(TableObjectTest, ComputeRecordLengthBounds)
{
    struct Case {
        uint8_t type;
        bool allowance;
        std::vector<int32_t> widths;
        bool ok;
        int64_t length;
    };
    // A good length is the widths plus one leading byte. The allowance lifts the plain limit from
    // 65468 to 65536, and an empty list is refused.
    const Case cases[] = {
        {kPlainTableType, false, {255, 65213}, true, 65469},  // widths sum to 65468
        {kPlainTableType, false, {255, 65214}, false, 0},     // 65469
        {kPlainTableType, true, {65536}, true, 65537},        // the allowance of 68
        {kPlainTableType, true, {65537}, false, 0},
        {kExtendedTableType, false, {327612}, true, 327613},
        {kExtendedTableType, false, {327613}, false, 0},
        {kPlainTableType, false, {}, false, 0},
    };
    for (const Case &c : cases) {
        TABLEOBJECT *t = AllocTableObject(obj);
        ASSERT_NE(t, nullptr);
        t->header[0] = c.type;
        t->allowance = c.allowance;
        GiveFields(obj, t, c.widths);
        EXPECT_EQ(ComputeRecordLength(t), c.ok) << c.widths.size();
        if (c.ok) {
            EXPECT_EQ(t->RecordLength(), c.length);
            // Byte 0 is the record's state byte, so widths 255 and 65213 start at 1 and 256.
            int64_t offset = 1;
            for (FIELDINFO *f = t->fields; f != nullptr; f = f->next) {
                EXPECT_EQ(f->record_offset, offset);
                offset += f->width;
            }
        }
        FreeFieldList(&t->fields);
        FreeTableObject(t);
    }
}

TEST_F(TableObjectTest, ListLengthChecksFollowTheInstanceMode)
{
    TABLEOBJECT *t = AllocTableObject(obj);
    // 100000 lies between the plain and extended limits, so the mode alone decides, and it is read
    // at the check, after the list was built.
    GiveFields(obj, t, {100000});
    inst->extended_table_mode = 1;
    EXPECT_TRUE(CheckFieldListLength(t->fields));
    inst->extended_table_mode = 0;
    EXPECT_FALSE(CheckFieldListLength(t->fields));
    FreeFieldList(&t->fields);
    FreeTableObject(t);
}

} // namespace
