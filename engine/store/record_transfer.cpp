/*
 * Moves field values between record lists, compares such lists, and builds tables from them. A
 * list is a chain of nodes joined by next, and each operation walks one and finds partners in
 * another. Partners are either stored beforehand in a node's source pointer by the mapping
 * functions and followed later by the link copies, or found during the copy itself by name or
 * position. A link is a bare pointer into the other list, so it must be cleared or remade before
 * that list goes away. Table builders insert one definition per node or field, then call
 * UpdateField once.
 */
#include "store/record_transfer.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_list.h"
#include "store/table_create.h"

namespace {

constexpr const char *kStoreTitle = kTitleStore;
// Item code of an expression item of a query, which has no field value.
constexpr int32_t kExpressionItem = 17;

// Which source letters (upper-cased) a target letter accepts. Letters the
// table does not list accept any source.
enum class Rules { MapList, MapField, CheckCopy };

// Returns the accepted upper-case letters as a string, or nullptr when the target takes any
// source. The rules differ in two places: MapList keeps F and N apart while the other two let them
// stand for each other, and CheckCopy lets an M target take any source. An N target with an F
// source thus fails under MapList and passes under MapField.
const char *AcceptedSources(char target, Rules rules)
{
    switch (target) {
    case 'C': case 'c':
        return "C";
    case 'D': case 'd':
        return "D";
    case 'E':
        return "E";
    case 'F': case 'f':
        return rules == Rules::MapList ? "F" : "NF";
    case 'N': case 'n':
        return rules == Rules::MapList ? "N" : "NF";
    case 'L': case 'l':
        return "L";
    case 'M': case 'm':
        return rules == Rules::CheckCopy ? nullptr : "M";
    case 'Q':
        return "Q";
    case 'R':
        return "R";
    case 'V': case 'v':
        return "V";
    case 'W':
        return "W";
    case 'Y':
        return "Y";
    case 'Z':
        return "Z";
    default:
        return nullptr;
    }
}

// The target letter is looked up as it stands, while the source letter is upper-cased first, so a
// source 'n' matches the "N" in the accepted set.
bool Compatible(char target, char source, Rules rules)
{
    const char *accepted = AcceptedSources(target, rules);
    if (accepted == nullptr)
        return true;
    char upper = static_cast<char>(QRV_ToUpper(static_cast<unsigned char>(source)));
    // strchr also finds the terminating NUL of the string it searches, so without the zero test a
    // source with no type letter would count as compatible with every listed target.
    return upper != 0 && std::strchr(accepted, upper) != nullptr;
}

// Copies min(target width, source width) bytes of the source's value into the
// target's value and ends it at the target's width. The rest of the target
// keeps what it held (blanks after a blanking).
void CopyValue(recordinfo *target, const recordinfo *source)
{
    // A negative width would put the terminator before the buffer, so such a node is left alone.
    if (target->value == nullptr || target->width < 0)
        return;
    int32_t n = target->width;
    if (source == nullptr || source->value == nullptr)
        n = 0;
    else if (source->width < n)
        n = source->width < 0 ? 0 : source->width;
    // The count comes from the widths, not from a NUL in the text, so the source buffer must hold
    // its full width. With a target width of 10 and a source width of 4, bytes 0 to 3 are copied,
    // 4 to 9 keep what they held, and the NUL goes to byte 10.
    if (n > 0)
        std::memcpy(target->value, source->value, static_cast<size_t>(n));
    // The value buffer needs width + 1 bytes. This also runs when the source is missing or empty,
    // so the target ends up terminated either way.
    target->value[target->width] = '\0';
}

// The source is the null one here, so the message has to go through the target's owner; with no
// target either, nothing is reported.
void ReportNullSource(recordinfo *target, const char *text)
{
    if (target != nullptr)
        StoreMessage(target->owner, kStoreTitle, text);
}

// What every list copy does first: a missing target fails quietly, a missing
// source fails with the copy's message; otherwise the target is blanked.
bool StartListCopy(recordinfo *source, recordinfo *target, const char *null_source_message)
{
    // The target is tested first because its owner is needed to report a missing source.
    if (target == nullptr)
        return false;
    if (source == nullptr) {
        ReportNullSource(target, null_source_message);
        return false;
    }
    // Blanking comes after both checks, so a refused copy leaves the target as it was. Nodes that
    // later find no partner stay blank. Source and target must be different lists, since the
    // source is read only after this step.
    BlankRecordList(target);
    return true;
}

// The trimmed value of a node; trailing blanks are cut in place.
const char *Trimmed(recordinfo *node)
{
    return node->value != nullptr ? AllTrim(node->value) : "";
}

// Inserts one definition per node into the new table, or per FIELDINFO.
FIELDINFO *InsertNode(TABLEOBJECT *table, recordinfo *r)
{
    // Only the definition goes into the table; the node's value is not stored. A null result means
    // the insert failed, and callers then give up the whole table.
    return InsertFieldDefinition(table, r->name, r->width, r->type, r->decimals, r->notnull, r->keytype, r->autoinc,
                                 r->unique);
}

// Selected takes just the nodes whose selection is nonzero.
enum class Nodes { All, Selected };

TABLEOBJECT *CreateFromNodes(recordinfo *list, const char *path, Nodes which)
{
    if (list == nullptr)
        return nullptr;
    // Tested before CreateTableNew, so a list without a selected field fails before a table has
    // been started at the path.
    if (which == Nodes::Selected && !HasSelectedField(list))
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    TABLEOBJECT *table = CreateTableNew(obj, path);
    if (table == nullptr) {
        StoreMessageAlways(obj, kStoreTitle, "CreateTableNew falied");
        return nullptr;
    }
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (which == Nodes::Selected && r->selection == 0)
            continue;
        // From here on a table exists, so a failure may not simply return: AbandonNewTable gets
        // the table and the message, and its result becomes this function's.
        if (InsertNode(table, r) == nullptr)
            return AbandonNewTable(table, "CreateTableFromRecordList:: Insert falied");
    }
    // Runs once, after the definitions have been inserted in list order; the table is handed to
    // the caller only if it succeeds.
    if (!UpdateField(table))
        return AbandonNewTable(table, "CreateTableFromRecordList:: Update falied");
    return table;
}

// A table object without a file goes with its memory; one with a file is
// closed and its file deleted.
void DiscardTable(TABLEOBJECT *table)
{
    if (table->file == nullptr)
        ForceCloseDf(table);
    else
        CloseAndRemoveTable(table);
}

} // namespace

// ---------------------------------------------------------------------------
// Links

bool MapRecordList(recordinfo *list, recordinfo *source, int check)
{
    if (list == nullptr) {
        // With no list to ask, the source's owner carries the message. A missing source, tested
        // next, fails quietly.
        if (source != nullptr)
            StoreMessage(source->owner, kStoreTitle, "MapRecordList: Map from null.");
        return false;
    }
    if (source == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        recordinfo *match = findfield(source, r->name);
        if (match == nullptr)
            continue;
        // A node with no match, or with a refused type, keeps the link it had before; clear the
        // links first if old ones must not survive. The function still returns true, even when it
        // linked nothing.
        if (check == 0 || Compatible(r->type, match->type, Rules::MapList))
            r->source = match;
    }
    return true;
}

bool MapTables(TABLEOBJECT *table, TABLEOBJECT *source, int check)
{
    if (table == nullptr || source == nullptr)
        return false;
    return MapRecordList(table->records, source->records, check);
}

// Links one node to one source node, and the two names may differ. Messages go through the
// source's owner, so a missing source is the one failure without a message. Each failure returns
// before the assignment, leaving an earlier link in place.
bool MapRecordListField(recordinfo *list, const char *name, recordinfo *source, const char *source_name, int check)
{
    if (source == nullptr)
        return false;
    VELQUOR_OBJECT *obj = source->owner;
    if (list == nullptr) {
        StoreMessage(obj, kStoreTitle, "MapRecordList: Map from null.");
        return false;
    }
    if (name == nullptr) {
        StoreMessage(obj, kStoreTitle, "MapRecordList: Map from field null.");
        return false;
    }
    if (source_name == nullptr) {
        StoreMessage(obj, kStoreTitle, "MapRecordList: Map to field null.");
        return false;
    }
    recordinfo *node = findfield(list, name);
    if (node == nullptr) {
        StoreMessage(obj, kStoreTitle, "MapRecordList: MapFrom: Field name not found");
        return false;
    }
    recordinfo *match = findfield(source, source_name);
    if (match == nullptr) {
        StoreMessage(obj, kStoreTitle, "MapRecordList: MapTo: Field name not found");
        return false;
    }
    // MapField is looser than the rule for whole lists: an N field may be linked to an F field
    // here, though MapRecordList with check set would pass over that pair.
    if (check != 0 && !Compatible(node->type, match->type, Rules::MapField)) {
        StoreMessage(obj, kStoreTitle, "MapRecordList: Field type mismatch");
        return false;
    }
    node->source = match;
    return true;
}

bool MapTableField(TABLEOBJECT *table, const char *name, TABLEOBJECT *source, const char *source_name, int check)
{
    // A missing table fails quietly, but a source table with records and a target table without
    // them gets as far as the null-list message of MapRecordListField.
    if (table == nullptr || source == nullptr)
        return false;
    return MapRecordListField(table->records, name, source->records, source_name, check);
}

bool ClearRecordListLinks(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        r->source = nullptr;
    return true;
}

bool ClearTableLinks(TABLEOBJECT *table)
{
    return table != nullptr && ClearRecordListLinks(table->records);
}

// False has two meanings: some node is linked, or there is no list at all. Only true says that the
// list exists and holds no link.
bool IsRecordListUnlinked(recordinfo *list)
{
    if (list == nullptr)
        return false;
    for (recordinfo *r = list; r != nullptr; r = r->next)
        if (r->source != nullptr)
            return false;
    return true;
}

bool IsTableUnlinked(TABLEOBJECT *table)
{
    return table != nullptr && IsRecordListUnlinked(table->records);
}

char *GetLinkedValue(recordinfo *list, const char *name)
{
    recordinfo *node = findfield(list, name);
    if (node == nullptr || node->source == nullptr)
        return nullptr;
    // This is the source node's own buffer, not a copy: writing to it changes the source list, and
    // it lasts no longer than that buffer. NULL can mean an unknown name, an unlinked node or a
    // source without a value.
    return node->source->value;
}

char *GetTableLinkedValue(TABLEOBJECT *table, const char *name)
{
    return table != nullptr ? GetLinkedValue(table->records, name) : nullptr;
}

// ---------------------------------------------------------------------------
// Copies that follow the links

bool CopyRecordString(recordinfo *list, char *out, const char *source)
{
    if (list == nullptr)
        return false;
    if (out == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "CopyRecordString: data is null.");
        return false;
    }
    if (source == nullptr) {
        StoreMessage(list->owner, kStoreTitle, "CopyRecordString: ptr is null.");
        return false;
    }
    // The first node's record length stands for the whole record, so out must have room for that
    // many bytes.
    int64_t length = list->record_length;
    if (length < 1)
        return false;
    // Unlinked and skipped fields stay blank. The image is not NUL-terminated, and byte 0 stays a
    // blank, because the loop accepts only offsets from 1 up.
    std::memset(out, ' ', static_cast<size_t>(length));
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        recordinfo *s = r->source;
        if (s == nullptr)
            continue;
        // The narrower width decides. In a record of length 20, a field at offset 15 with n = 5
        // ends exactly at 20 and is copied; with n = 6 it would reach 21 and is skipped whole, not
        // cut.
        int64_t n = r->width < s->width ? r->width : s->width;
        // Both images are bounded by their records' lengths.
        if (n <= 0 || r->record_offset < 1 || r->record_offset + n > length || s->record_offset < 1 ||
            s->record_offset + n > s->record_length)
            continue;
        // Each linked node's offset is applied to the same source image, so the links should all
        // point into the list that describes that image.
        std::memcpy(out + r->record_offset, source + s->record_offset, static_cast<size_t>(n));
    }
    return true;
}

bool CopyTableRecordString(TABLEOBJECT *table, char *out, const char *source)
{
    return table != nullptr && CopyRecordString(table->records, out, source);
}

bool FillFromLinks(recordinfo *list)
{
    // Tells whether at least one node was linked, not whether text was copied: a linked node
    // without a value still counts. Unlinked nodes keep their old contents, as only linked ones
    // are blanked.
    bool any = false;
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        recordinfo *s = r->source;
        if (s == nullptr)
            continue;
        any = true;
        // The part the linked value does not cover must not keep an older text.
        if (r->value != nullptr && r->width >= 0)
            std::memset(r->value, ' ', static_cast<size_t>(r->width));
        CopyValue(r, s);
        r->deleted = s->deleted;
        r->record_number = s->record_number;
    }
    return any;
}

bool FillTableFromLinks(TABLEOBJECT *table)
{
    return table != nullptr && FillFromLinks(table->records);
}

// ---------------------------------------------------------------------------
// Copies by name and by position

bool CopyRecordListData(recordinfo *source, recordinfo *target)
{
    if (!StartListCopy(source, target, "CopyRecordListData: Copy from null"))
        return false;
    for (recordinfo *t = target; t != nullptr; t = t->next) {
        recordinfo *s = findfield(source, t->name);
        // The node's name has priority; item_text is a second name, tried only when the first
        // finds nothing and it is not empty.
        if (s == nullptr && t->item_text[0] != '\0')
            s = findfield(source, t->item_text);
        if (s == nullptr)
            continue;
        // No type check is made here, and the target keeps its own type, width and decimals; the
        // value is cut to the target's width. The attributes below follow the source field.
        CopyValue(t, s);
        t->deleted = s->deleted;
        t->record_number = s->record_number;
        t->notnull = s->notnull;
        t->removed = s->removed;
        t->autoinc = s->autoinc;
        t->keytype = s->keytype;
        t->unique = s->unique;
        t->longest_value = s->longest_value;
        t->foreign_key_flags = s->foreign_key_flags;
        t->International_Language = s->International_Language;
        CopyText(t->reference_tablename, sizeof t->reference_tablename, s->reference_tablename);
    }
    return true;
}

bool CopyRecordListCheckData(recordinfo *source, recordinfo *target)
{
    if (!StartListCopy(source, target, "CopyRecordListCheckData: Copy from null"))
        return false;
    for (recordinfo *t = target; t != nullptr; t = t->next) {
        recordinfo *s = findfield(source, t->name);
        // A field with a refused type is treated like one not found: it stays blank and the copy
        // still returns true, so the result does not show that fields were left out.
        if (s == nullptr || !Compatible(t->type, s->type, Rules::CheckCopy))
            continue;
        CopyValue(t, s);
        t->deleted = s->deleted;
        t->record_number = s->record_number;
    }
    return true;
}

bool CopySqlQryRecordListData(recordinfo *source, recordinfo *target)
{
    if (!StartListCopy(source, target, "CopySqlQryRecordListData: Copy from null"))
        return false;
    // Pairs nodes purely by position, names ignored, and stops at the end of the shorter list.
    // With 3 source and 5 target nodes, the last 2 targets stay blank.
    for (recordinfo *s = source, *t = target; s != nullptr && t != nullptr; s = s->next, t = t->next) {
        CopyValue(t, s);
        t->deleted = s->deleted;
        t->removed = s->removed;
        // The target takes over the source's type and decimals but not its width, so a longer
        // value has already been cut to the target's width.
        t->type = s->type;
        t->decimals = s->decimals;
        t->autoinc = s->autoinc;
        t->lastincval = s->lastincval;
        t->notnull = s->notnull;
        t->longest_value = s->longest_value;
        t->foreign_key_flags = s->foreign_key_flags;
        t->International_Language = s->International_Language;
        CopyText(t->reference_tablename, sizeof t->reference_tablename, s->reference_tablename);
    }
    return true;
}

bool CopyGroupByRecordListData(recordinfo *source, recordinfo *target)
{
    if (!StartListCopy(source, target, "CopySqlQryRecordListData: Copy from null"))
        return false;
    recordinfo *t = target;
    for (recordinfo *s = source; s != nullptr && t != nullptr; s = s->next) {
        // A flagged source node is passed over without using up a target node. With flags 0, 1, 0
        // the first source fills the first target and the third source fills the second.
        if (s->item_flag == 1)
            continue;
        CopyValue(t, s);
        t = t->next;
    }
    return true;
}

bool FillRecordListFromMap(recordinfo *list)
{
    if (list == nullptr)
        return false;
    // Blanking first means that expression items and nodes without a mapped field come out blank
    // instead of keeping the previous record's values. The mapping used is mapped_field, which is
    // independent of the source links.
    BlankRecordList(list);
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (r->item_code == kExpressionItem || r->mapped_field == nullptr)
            continue;
        CopyValue(r, r->mapped_field);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Comparisons

bool CompareRecordListData(recordinfo *first, recordinfo *second)
{
    if (first == nullptr) {
        ReportNullSource(second, "CopyRecordListCheckData: Copy from null");
        return false;
    }
    if (second == nullptr)
        return false;
    // The second list drives the comparison: each of its fields must be found in the first, while
    // extra fields of the first are ignored. Swapping the arguments can therefore change the
    // answer. An empty or missing value is compared as an empty text.
    for (recordinfo *g = second; g != nullptr; g = g->next) {
        recordinfo *f = findfield(first, g->name);
        if (f == nullptr)
            return false;
        bool equal;
        // The second list's type picks the kind of comparison. The type check stands first in each
        // condition, so values of incompatible fields are neither trimmed nor read. Fields that
        // are compared lose their trailing blanks in place, which changes both lists.
        switch (g->type) {
        case 'D': case 'd': case 'E': case 'Q':
            equal = Compatible(g->type, f->type, Rules::CheckCopy) &&
                    ReadDecimalInteger(Trimmed(f)) == ReadDecimalInteger(Trimmed(g));
            break;
        case 'F': case 'N': case 'f': case 'n':
            // CheckCopy lets N and F stand for each other, so an N field can equal an F field when
            // both texts read as the same number.
            equal = Compatible(g->type, f->type, Rules::CheckCopy) &&
                    ReadDecimalNumber(Trimmed(f)) == ReadDecimalNumber(Trimmed(g));
            break;
        default:
            // Texts, and letters the table does not list: equal without regard
            // to case. A listed letter (Y among them) also needs a compatible
            // counterpart.
            equal = Compatible(g->type, f->type, Rules::CheckCopy) && QRV_StrICmp(Trimmed(f), Trimmed(g)) == 0;
            break;
        }
        if (!equal)
            return false;
    }
    return true;
}

// Returns 0 for equal and 255 for everything else, including a missing list; it gives no ordering.
// Unlike CompareRecordListData it ignores types, so numbers are compared as texts, and a null
// value counts as a difference. Values are trimmed in place here too.
int CompareRecordListValues(recordinfo *first, recordinfo *second)
{
    if (first == nullptr || second == nullptr)
        return 255;
    for (recordinfo *g = second; g != nullptr; g = g->next) {
        recordinfo *f = findfield(first, g->name);
        if (f == nullptr || f->value == nullptr || g->value == nullptr)
            return 255;
        // Trailing blanks go; leading blanks take part.
        AllTrim(f->value);
        AllTrim(g->value);
        if (QRV_StrICmp(f->value, g->value) != 0)
            return 255;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tables from lists

TABLEOBJECT *CreateTableFromRecordList(recordinfo *list, const char *path)
{
    return CreateFromNodes(list, path, Nodes::All);
}

TABLEOBJECT *CreateTableFromSelectedRecordList(recordinfo *list, const char *path)
{
    return CreateFromNodes(list, path, Nodes::Selected);
}

TABLEOBJECT *CreateTableFromFieldList(FIELDINFO *list, const char *path)
{
    if (list == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    TABLEOBJECT *table = CreateTableNew(obj, path);
    if (table == nullptr) {
        StoreMessageAlways(obj, kStoreTitle, "CreateTableNew falied");
        return nullptr;
    }
    for (FIELDINFO *f = list; f != nullptr; f = f->next) {
        FIELDINFO *field = InsertFieldDefinition(table, f->name, f->width, f->type, f->decimals, f->notnull,
                                                 f->keytype, f->autoinc, f->unique);
        if (field == nullptr)
            return AbandonNewTable(table, "CreateTableFromFieldList:: Insert falied");
        // InsertFieldDefinition has no arguments for these attributes, so they are set on the
        // field it returns, before UpdateField runs. The list builders pass on only what
        // InsertNode does, so this is the fuller way to reproduce a table's definition.
        field->lastincval = f->lastincval;
        CopyText(field->defaultvalue, sizeof field->defaultvalue, f->defaultvalue);
        CopyText(field->parent, sizeof field->parent, f->parent);
        CopyText(field->reference_tablename, sizeof field->reference_tablename, f->reference_tablename);
        field->foreign_key_flags = f->foreign_key_flags;
        field->International_Language = f->International_Language;
        field->enum_values = f->enum_values;
        field->enum_count = f->enum_count;
    }
    if (!UpdateField(table))
        return AbandonNewTable(table, "CreateTableFromFieldList:: Update falied");
    return table;
}

TABLEOBJECT *CreateTableObjectFromRecordList(recordinfo *list)
{
    if (list == nullptr)
        return nullptr;
    VELQUOR_OBJECT *obj = list->owner;
    // No path is given, and a failure below goes through DiscardTable, which looks at whether the
    // object has a file by then. On success the caller receives the table object.
    TABLEOBJECT *table = CreateMemoryTableObject(obj);
    if (table == nullptr) {
        StoreMessageAlways(obj, kStoreTitle, "CreateTableObjectFromRecordList:Can't Create Table");
        return nullptr;
    }
    for (recordinfo *r = list; r != nullptr; r = r->next) {
        if (InsertNode(table, r) == nullptr) {
            StoreMessageAlways(obj, kStoreTitle, "CreateTableObjectFromRecordList:Table Creation Error");
            DiscardTable(table);
            return nullptr;
        }
    }
    // Needed after the inserts just as for a table with a path; if it fails, the object is
    // discarded and the caller gets NULL, not a half-built table.
    if (!UpdateField(table)) {
        StoreMessageAlways(obj, kStoreTitle, "CreateTableObjectFromRecordList:Table Field Update Error");
        DiscardTable(table);
        return nullptr;
    }
    return table;
}
