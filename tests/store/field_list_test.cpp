/*
 * Tests name lookup, selection numbers, key lists and copying on linked lists of records and
 * fields. Most lists are built by hand with MakeList and MakeFields; the last test takes them from
 * a table opened from a file. The selection numbers kept in the nodes tie the calls together:
 * selecting hands out the next number, unselecting closes the gap, and CreateKeyList takes the
 * numbers as the key order and uses them up. Many expectations therefore rest on the calls made
 * earlier in the same test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store_fixture.h"

namespace {

// What MakeList needs for one node; type and decimals have defaults, so a name and a width are
// enough.
struct NodeSpec {
    std::string name;
    int32_t width;
    char type = 'C';
    uint8_t decimals = 0;
};

class FieldListTest : public StoreTest {
protected:
    // A free-standing record list with blank values.
    recordinfo *MakeList(const std::vector<NodeSpec> &specs, int32_t limit = kPlainNameLimit)
    {
        recordinfo *head = nullptr;
        recordinfo *last = nullptr;
        // Offsets start at 1, as in a table's record buffer, where the first field lies one byte
        // in. Widths 3, 3, 3 give offsets 1, 4, 7.
        int32_t offset = 1;
        for (const NodeSpec &s : specs) {
            recordinfo *r = AllocRecordinfo(obj);
            EXPECT_NE(r, nullptr);
            CopyText(r->name, sizeof r->name, s.name.c_str());
            r->width = r->output_width = s.width;
            r->type = s.type;
            r->decimals = s.decimals;
            // SelectRecordField goes by this limit: with 10, a name of 11 characters is refused
            // even when a node carries exactly that name.
            r->name_limit = limit;
            r->record_offset = r->output_column = offset;
            offset += s.width;
            EXPECT_TRUE(r->AllocData());
            // Only width bytes are blanked. The tests read values as C strings, so they count on
            // AllocData leaving a NUL behind them.
            std::memset(r->value, ' ', static_cast<size_t>(s.width));
            if (head == nullptr)
                head = r;
            else
                last->next = r, r->prev = last;
            last = r;
        }
        return head;
    }
    FIELDINFO *MakeFields(const std::vector<std::string> &names)
    {
        FIELDINFO *head = nullptr;
        FIELDINFO *last = nullptr;
        // Each field is 4 wide, so three of them lie at 1, 5 and 9.
        uint32_t offset = 1;
        for (const std::string &n : names) {
            FIELDINFO *f = AllocFieldInfo(obj);
            CopyText(f->name, sizeof f->name, n.c_str());
            f->type = 'C';
            f->width = 4;
            f->record_offset = offset;
            offset += 4;
            if (head == nullptr)
                head = f;
            else
                last->next = f, f->prev = last;
            last = f;
        }
        return head;
    }
    // The selection numbers in list order, with 0 for a node that is not selected.
    static std::vector<int32_t> Numbers(recordinfo *list)
    {
        std::vector<int32_t> out;
        for (recordinfo *r = list; r != nullptr; r = r->next)
            out.push_back(r->selection);
        return out;
    }
    // Lays text at the left of a blanked value. The text must not be longer than the node's width,
    // for memcpy does not check it.
    static void Set(recordinfo *node, const std::string &text)
    {
        std::memset(node->value, ' ', static_cast<size_t>(node->width));
        std::memcpy(node->value, text.data(), text.size());
    }
};

TEST_F(FieldListTest, FindfieldPrefersItemTextNodeByNode)
{
    recordinfo *list = MakeList({{"NAME", 5}, {"ALIAS", 5}, {"CITY", 5}});
    // The first node's item text and the third node's name are made to compete for the same word.
    CopyText(list->item_text, sizeof list->item_text, "town");
    CopyText(list->next->next->name, sizeof list->next->next->name, "TOWN");
    EXPECT_EQ(findfield(list, "Town"), list);  // item text of the first node wins
    EXPECT_EQ(findfield(list, "alias   "), list->next);
    // Not found because the third node is now called TOWN; the leading blanks are not the reason.
    EXPECT_EQ(findfield(list, "  city"), nullptr);
    EXPECT_TRUE(SawTitled("QUORVANE DBMS", "findfield is NULL"));
    EXPECT_EQ(findfield(list, nullptr), nullptr);
    EXPECT_TRUE(Saw("findfield field name is null"));
    EXPECT_EQ(findfield(nullptr, "x"), nullptr);

    FIELDINFO *fields = MakeFields({"ID", "NAME"});
    EXPECT_EQ(FindFieldInfo(fields, " name "), fields->next);
    // FindFieldInfo trims the wanted name but not the stored one, so trailing blanks in the list
    // hide the field from it, while LookupFieldInfo still finds it.
    CopyText(fields->name, sizeof fields->name, "ID  ");
    EXPECT_EQ(FindFieldInfo(fields, "ID"), nullptr);  // stored names are compared as they stand
    EXPECT_EQ(LookupFieldInfo(fields, "ID", 10), fields);
    EXPECT_EQ(LookupFieldInfo(fields, "NAME", 3), nullptr);  // longer than the limit
}

// The lookup as it is defined: the wanted name cut to a name's room and
// trimmed, each node's item text and then its name trimmed in place (their
// trailing blanks become NULs) and compared without regard to case.
recordinfo *ReferenceFindfield(recordinfo *list, const char *name)
{
    // The cut leaves kNameSize - 1 characters, so longName with "QQ" behind it is looked up as
    // longName itself.
    char wanted[kNameSize];
    CopyText(wanted, sizeof wanted, name);
    const char *text = AllTrim(wanted);
    // Both texts of a node are tried before the next node. A match by item text skips the trimming
    // of that node's name, and the byte comparison in the test below would show a lookup that
    // trims it anyway.
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (QRV_StrICmp(AllTrim(r->item_text), text) == 0 || QRV_StrICmp(AllTrim(r->name), text) == 0)
            return r;
    return nullptr;
}

TEST_F(FieldListTest, FindfieldAnswersAndTrimsAsTheDefinitionDoes)
{
    // Stored names with blanks on either side, empty and all-blank item texts,
    // names that differ only in case or length, a name at the room's end.
    const std::string longName(kNameSize - 1, 'Q');
    // A lookup trims the nodes it passes, so each name gets two fresh lists; reused ones would
    // already be trimmed and hide a difference.
    auto make = [&] {
        recordinfo *list = MakeList({{"ID", 1}, {"NAME  ", 1}, {"  SALARY", 1}, {" X ", 1}, {longName, 1}, {"", 1}});
        CopyText(list->item_text, sizeof list->item_text, "   ");
        CopyText(list->next->item_text, sizeof list->next->item_text, "Alias ");
        CopyText(list->next->next->next->item_text, sizeof list->next->next->next->item_text, " salar");
        return list;
    };
    // "salar" must stop at the fourth node, by its item text, and not at the third, whose name is
    // only longer. "" and "   " stop at the first node, whose item text is all blanks.
    const std::string names[] = {"id", "ID ", " id", "i", "ids", "name", "NAME", "name  x", "alias", " ALIAS  ",
                                 "salary", "SALARY ", "salar", "x", " x ", "", "   ", longName, longName + "QQ",
                                 longName.substr(1), "q", "nothing"};
    for (const std::string &name : names) {
        recordinfo *fast = make();
        recordinfo *plain = make();
        recordinfo *found = findfield(fast, name.c_str());
        recordinfo *expected = ReferenceFindfield(plain, name.c_str());
        // The two answers lie in different lists, so their positions are compared instead of their
        // pointers. A null answer counts through to the end and gives 6.
        int at_fast = 0;
        int at_plain = 0;
        for (recordinfo *r = fast; r != nullptr && r != found; r = r->next)
            ++at_fast;
        for (recordinfo *r = plain; r != nullptr && r != expected; r = r->next)
            ++at_plain;
        EXPECT_EQ(at_fast, at_plain) << "'" << name << "'";
        // The nodes the lookup passed are left trimmed alike, byte for byte.
        for (recordinfo *a = fast, *b = plain; a != nullptr && b != nullptr; a = a->next, b = b->next) {
            EXPECT_EQ(0, std::memcmp(a->name, b->name, sizeof a->name)) << "'" << name << "'";
            EXPECT_EQ(0, std::memcmp(a->item_text, b->item_text, sizeof a->item_text)) << "'" << name << "'";
        }
    }
}

TEST_F(FieldListTest, SelectionNumbersFollowTheCallingOrder)
{
    recordinfo *list = MakeList({{"A", 1}, {"B", 1}, {"C", 1}});
    // Numbers are given by call, not by place in the list: B gets 1, A gets 2 and C gets 3.
    EXPECT_TRUE(SelectRecordField(list, "b"));
    EXPECT_TRUE(SelectRecordField(list, "a"));
    EXPECT_TRUE(SelectRecordField(list, "c"));
    EXPECT_TRUE(SelectRecordField(list, "a"));  // already numbered: left alone
    EXPECT_EQ(Numbers(list), (std::vector<int32_t>{2, 1, 3}));
    // A gives up number 2, and only higher numbers move down: C goes from 3 to 2 while B keeps 1.
    EXPECT_TRUE(UnselectRecordField(list, "A"));
    EXPECT_EQ(Numbers(list), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(UnselectRecordField(list, "A"));  // already 0
    EXPECT_FALSE(SelectRecordField(list, "D"));
    EXPECT_FALSE(SelectRecordField(list, "ABCDEFGHIJK"));  // 11 characters, limit 10
    EXPECT_EQ(MaxSelectionNumber(list), 2);
    EXPECT_EQ(FindSelectedField(list, 2), list->next->next);
    // 0 marks an unselected node, so it is no number to search for, although A holds it here.
    EXPECT_EQ(FindSelectedField(list, 0), nullptr);
    EXPECT_TRUE(UnselectAllRecordFields(list));
    EXPECT_FALSE(HasSelectedField(list));
    EXPECT_FALSE(SelectAllRecordFields(nullptr));
}

TEST_F(FieldListTest, SelectingTheFoundFieldNumbersWhatTheNameWould)
{
    // Each name through findfield and SelectFoundField, and through
    // SelectRecordField on a twin list: the same nodes get the same numbers,
    // also where findfield answers by an item text (the first node's "town"
    // is the third node's name) and where the name is past the limit.
    const char *const names[] = {"b", "  town ", "Alias", "c", "TOWN", "abcdefghijk", "nothing", "a", "B  "};
    auto make = [&] {
        recordinfo *list = MakeList({{"A", 1}, {"B", 1}, {"TOWN", 1}, {"C", 1}, {"ABCDEFGHIJK", 1}}, 10);
        CopyText(list->item_text, sizeof list->item_text, "town");
        CopyText(list->next->item_text, sizeof list->next->item_text, "alias");
        return list;
    };
    // Both lists keep their numbers through the whole loop, so each name meets the selections made
    // by the names before it.
    recordinfo *fast = make();
    recordinfo *plain = make();
    for (const char *name : names) {
        recordinfo *found = findfield(fast, name);
        // The name is passed along with the node because the node alone does not settle the
        // answer: "abcdefghijk" is found but is over the limit, and an item text may have led to
        // the wrong node.
        EXPECT_EQ(SelectFoundField(fast, found, name), SelectRecordField(plain, name)) << name;
        EXPECT_EQ(Numbers(fast), Numbers(plain)) << name;
    }
    // B takes 1, TOWN 2, C 3 and A 4. "  town " numbers the third node by its name, though
    // findfield answers with the first. "Alias" matches only an item text and numbers nothing, and
    // the last node is past the limit.
    EXPECT_EQ(Numbers(fast), (std::vector<int32_t>{4, 1, 2, 3, 0}));
}

TEST_F(FieldListTest, ThreeHundredFieldsRenumberAfterAnUnselect)
{
    std::vector<NodeSpec> specs;
    // 300 numbers go past 255, so a selection number held in one byte would wrap.
    for (int i = 1; i <= 300; ++i)
        specs.push_back({std::string("F").append(std::to_string(i)), 1});
    recordinfo *list = MakeList(specs);
    ASSERT_TRUE(SelectAllRecordFields(list));
    EXPECT_EQ(MaxSelectionNumber(list), 300);
    ASSERT_TRUE(UnselectRecordField(list, "F200"));
    std::vector<int32_t> expected;
    // F199 keeps 199, F200 drops to 0, F201 becomes 200 and F300 becomes 299.
    for (int i = 1; i <= 300; ++i)
        expected.push_back(i < 200 ? i : (i == 200 ? 0 : i - 1));
    EXPECT_EQ(Numbers(list), expected);
}

TEST_F(FieldListTest, KeyListsFollowTheKeyOrder)
{
    FIELDINFO *fields = MakeFields({"A", "B", "C"});
    EXPECT_EQ(CreateKeyList(fields), nullptr);
    EXPECT_TRUE(Saw("CreateKeyList: No field selected"));

    // The return value is the field's key number. Asking for a field again gives its old number,
    // and 0 means there is no such field.
    EXPECT_EQ(SelectKeyField(fields, "c"), 1);
    EXPECT_EQ(SelectKeyField(fields, "a"), 2);
    EXPECT_EQ(SelectKeyField(fields, "c"), 1);
    EXPECT_EQ(SelectKeyField(fields, "zz"), 0);
    // The list is built by number, so C comes before A although A stands first among the fields.
    // C's offset 9 is 1 + 4 + 4.
    KEYINFO *keys = CreateKeyList(fields);
    ASSERT_NE(keys, nullptr);
    EXPECT_STREQ(keys->name, "C");
    EXPECT_EQ(keys->record_offset, 9);
    EXPECT_EQ(keys->source_field, fields->next->next);
    ASSERT_NE(keys->next, nullptr);
    EXPECT_STREQ(keys->next->name, "A");
    EXPECT_EQ(keys->next->next, nullptr);
    EXPECT_FALSE(HasKeyField(fields));  // the numbers were consumed
    EXPECT_TRUE(FreeKeyList(&keys));
    EXPECT_EQ(keys, nullptr);

    // A gap in the numbers: nothing is built, the fields before the gap lose
    // their numbers.
    fields->selection = 1;
    // Number 1 is found and used up, number 2 is missing, and the search ends there without
    // touching 3.
    fields->next->next->selection = 3;
    // Drops the messages captured so far, so that the check below sees only what this call
    // reports.
    CapturedMessages().clear();
    EXPECT_EQ(CreateKeyList(fields), nullptr);
    EXPECT_TRUE(Saw("CreateKeyList: Selected field not found"));
    EXPECT_EQ(fields->selection, 0);
    EXPECT_EQ(fields->next->next->selection, 3);

    KEYINFO *declared = nullptr;
    ASSERT_NE(AppendKeyInfo(obj, &declared, "ID", 'p'), nullptr);
    ASSERT_NE(AppendKeyInfo(obj, &declared, "NAME", 0), nullptr);
    EXPECT_EQ(declared->key_attribute, 'p');
    EXPECT_STREQ(declared->next->name, "NAME");
    EXPECT_EQ(ResetKeyInfo(declared)->next, nullptr);
    EXPECT_STREQ(declared->name, "");
}

TEST_F(FieldListTest, SelectedListsKeepListOrder)
{
    recordinfo *list = MakeList({{"A", 3}, {"B", 3}, {"C", 3}});
    EXPECT_EQ(CreateSelectedRecordList(list), nullptr);
    EXPECT_TRUE(Saw("CreateSelectedRecordList: No field selected"));
    // C gets 1 and A gets 2, yet the copy runs A, C: unlike a key list, it follows the list and
    // merely carries the numbers along.
    SelectRecordField(list, "c");
    SelectRecordField(list, "a");
    Set(list, "abc");
    recordinfo *copy = CreateSelectedRecordList(list);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "A");
    EXPECT_EQ(copy->selection, 2);
    EXPECT_STREQ(copy->next->name, "C");
    EXPECT_EQ(copy->next->selection, 1);
    EXPECT_EQ(copy->next->next, nullptr);
    // The offset stays that of the full record, 1 + 3 + 3, and is not closed up to 4 for the
    // missing B.
    EXPECT_EQ(copy->next->record_offset, 7);
    EXPECT_STREQ(copy->value, "");  // values are not copied
    EXPECT_NE(copy->value, list->value);

    // This variant points at the source's own value buffers, so a write through either list shows
    // in both.
    recordinfo *shared = CreateSharedSelectedRecordList(list);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->value, list->value);
    Set(shared, "new");
    EXPECT_STREQ(list->value, "new");
    FreeRecordList(&shared);
    EXPECT_STREQ(list->value, "new");  // shared buffers outlive the shared list

    FIELDINFO *fields = CreateFieldListFromRecordList(list);
    ASSERT_NE(fields, nullptr);
    EXPECT_STREQ(fields->next->next->name, "C");
    // The selection is not carried over: A still has number 2 in the record list.
    EXPECT_EQ(fields->selection, 0);
    fields->next->selection = 1;
    FIELDINFO *only_b = CreateSelectedFieldList(fields);
    ASSERT_NE(only_b, nullptr);
    EXPECT_STREQ(only_b->name, "B");
    EXPECT_EQ(only_b->selection, 1);
    EXPECT_EQ(only_b->next, nullptr);
    recordinfo *back = CreateRecordListFromFieldList(fields);
    ASSERT_NE(back, nullptr);
    // Fields hold no values, so the nodes made from them have no value buffer yet. Offset and
    // width survive the way there and back.
    EXPECT_EQ(back->value, nullptr);
    EXPECT_EQ(back->next->record_offset, 4);
    EXPECT_EQ(back->next->width, 3);
}

TEST_F(FieldListTest, CopiesStopAtTheFirstMismatch)
{
    recordinfo *source = MakeList({{"A", 3}, {"B", 4}, {"C", 2}});
    // Only B differs, 5 wide against 4, so that A lies before the mismatch and C behind it.
    recordinfo *target = MakeList({{"A", 3}, {"B", 5}, {"C", 2}});
    Set(source, "  x");
    Set(source->next, "bbbb");
    Set(source->next->next, "cc");
    source->deleted = 1;
    source->record_number = 17;
    // Failure does not undo what was done: A's value, the deleted mark and the record number have
    // already arrived, while C stays blank even though its width matches.
    EXPECT_FALSE(CopyRecordListStrict(source, target));
    EXPECT_STREQ(target->value, "x  ");  // copied as a set value: leading blanks dropped
    EXPECT_EQ(target->deleted, 1);
    EXPECT_EQ(target->record_number, 17);
    EXPECT_STREQ(target->next->value, "     ");  // width mismatch: not copied
    EXPECT_STREQ(target->next->next->value, "  ");

    recordinfo *same = MakeList({{"A", 3}, {"B", 4}, {"C", 2}});
    EXPECT_TRUE(CopyRecordListStrict(source, same));
    EXPECT_STREQ(same->next->next->value, "cc");
    EXPECT_FALSE(CopyRecordListStrict(nullptr, same));

    // The selection that counts is the target's, and none of its nodes has a number yet.
    EXPECT_FALSE(CopyToSelectedRecordList(source, same));
    EXPECT_TRUE(Saw("copy selected no selection made"));
    same->next->selection = 1;
    Set(source->next, "zzzz");
    EXPECT_TRUE(CopyToSelectedRecordList(source, same));
    EXPECT_STREQ(same->next->value, "zzzz");
    // With every target node selected, B takes part and its width of 5 against 4 makes the copy
    // fail. The message carries the field's name as its title.
    SelectAllRecordFields(target);
    EXPECT_FALSE(CopyToSelectedRecordList(source, target));
    EXPECT_TRUE(SawTitled("B", "copy selected record list nomathc fieldwidth"));
}

TEST_F(FieldListTest, StorageValuesAreCutAt220)
{
    recordinfo *source = MakeList({{"S", 255, 'S'}});
    recordinfo *target = MakeList({{"S", 255, 'S'}});
    std::memset(source->value, 'q', 255);
    ASSERT_TRUE(CopyRecordListStrict(source, target));
    // The value ends with a NUL after 220 characters and is not filled up with blanks to its
    // width, as the shorter "x  " was in the test above.
    EXPECT_EQ(std::strlen(target->value), 220u);
    EXPECT_EQ(target->value[219], 'q');
}

TEST_F(FieldListTest, TableListsWork)
{
    TableSpec spec;
    spec.fields = {{"ID", 'N', 4}, {"NAME", 'C', 6}};
    // The leading ' ' is the record's first byte, so ID lies at 1 to 4 and NAME at 5 to 10.
    spec.records = {Image(spec, ' ', {"1", "ann"})};
    TABLEOBJECT *t = OpenDf(obj, Write("t.dbf", BuildTableFile(spec)).c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(SelectTableField(t, "name"));
    // NAME is second in the list but was selected first, so it has number 1.
    EXPECT_EQ(t->records->next->selection, 1);
    EXPECT_EQ(t->records->next->table, t);
    // Numbers the fields in list order, which puts ID before NAME in the key list.
    SelectAllKeyFields(t->fields);
    KEYINFO *keys = CreateKeyList(t->fields);
    ASSERT_NE(keys, nullptr);
    // The keys point straight into the table's record buffer and hold no copy of the data.
    EXPECT_EQ(keys->data, t->record_buffer + 1);
    EXPECT_EQ(keys->next->data, t->record_buffer + 5);
    // The first record is already in the buffer after opening. The length is given because the
    // field is padded with blanks and need not end in a NUL.
    EXPECT_EQ(std::string(keys->next->data, 6), "ann   ");
    FreeKeyList(&keys);
    CloseDf(t);
}

} // namespace
