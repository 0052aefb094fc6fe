/*
 * Adds rows to and removes rows from the rights tables of single users. Revoking an operation
 * writes a row unless one already there covers it; granting deletes the matching rows and packs
 * the table. Both pass through Run, which looks the word up in kWords, asks whether the session
 * may manage the target, opens the target's table and hands it to Write or Remove, where the
 * word's Shape decides which columns must match. Walks work on the table's current record, so a
 * row must be read immediately before it is deleted or updated. GrantAll and the carrying of
 * renamed fields walk the tables without Run.
 */
#include "security/rights_rows.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "core/trim.h"
#include "security/access_table.h"
#include "security/database_home.h"
#include "security/rights.h"
#include "security/row_access.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

namespace {

// Which columns decide a match beside the word itself: none for AnyRow, tablename for Object,
// tablename and from/to for Range, tablename and fieldname for Select, and all of them for Update.
enum class Shape { AnyRow, Object, Range, Select, Update };

struct WordShape {
    const char *word;
    Shape shape;
    bool bare_name;  // the object is reduced to its file name part
};

// A word that is not listed here can be neither revoked nor granted, because Run answers 0 for it.
// The bare_name column must agree with the form the matching check compares: the deletefrom check
// looks for the file name part, so a row stored with the whole path would not be found.
constexpr WordShape kWords[] = {
    {"change", Shape::AnyRow, false},
    {"reindex", Shape::AnyRow, false},
    {"include", Shape::AnyRow, false},
    {"pack", Shape::AnyRow, false},
    {"adduser", Shape::AnyRow, false},
    {"createtable", Shape::AnyRow, false},
    {"createview", Shape::AnyRow, false},
    {"createdatabase", Shape::AnyRow, false},
    {"createindex", Shape::AnyRow, false},
    {"grant", Shape::AnyRow, false},
    {"revoke", Shape::AnyRow, false},
    {"login", Shape::AnyRow, false},
    {"expanddatabase", Shape::AnyRow, false},
    {"recover", Shape::Object, false},
    {"insert", Shape::Object, false},
    {"deletetable", Shape::Object, false},
    {"deletetablefromdisk", Shape::Object, true},
    {"deleteview", Shape::Object, false},
    {"deleteindex", Shape::Object, false},
    {"dropview", Shape::Object, false},
    {"droptable", Shape::Object, false},
    {"dropindex", Shape::Object, false},
    {"altertable", Shape::Object, false},
    {"locktable", Shape::Object, false},
    {"unlocktable", Shape::Object, false},
    {"deletefrom", Shape::Range, true},
    {"undeletefrom", Shape::Range, true},
    {"select", Shape::Select, false},
    {"updatetable", Shape::Update, false},
};

const WordShape *FindWord(const char *word)
{
    if (word == nullptr)
        return nullptr;
    for (const WordShape &w : kWords) {
        if (QRV_StrICmp(w.word, word) == 0)
            return &w;
    }
    return nullptr;
}

// The target's own rights table: the one its checks read.
TABLEOBJECT *OpenTargetRights(VELQUOR_OBJECT *obj, const char *user)
{
    // The name becomes part of a relative path, so it is tested first and the session's database
    // directory must be current before the table is opened.
    if (user == nullptr || !IsSafeTableName(user) || !GoToDatabaseDir(obj))
        return nullptr;
    char path[kNameSize * 3];
    int n = std::snprintf(path, sizeof path, "user/%s/%s.rht", user, user);
    // snprintf returns the length it needed, so a result that reaches the buffer size means a cut
    // path, which would name some other file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return nullptr;
    return OpenTable(obj, path);
}

// One live row as the walks see it.
struct Row {
    char revoked[32];
    char table[kNameSize];
    char field[kNameSize];
    int64_t from;
    int64_t to;
    // Keeps an empty from column apart from a stored 0; for the Range words only a row with a
    // blank from covers the whole table.
    bool from_blank;
};

// False for a row that is not live or whose word cannot be copied. After true, row n is the
// table's current record, which the delete in Remove and the update in CarryFieldRightsOnRename
// depend on.
bool ReadRow(TABLEOBJECT *table, int64_t n, Row *row)
{
    recordinfo *list = ReadAnyRow(table, n);
    if (!IsLiveRow(list))
        return false;
    if (!CopyTrimmedField(list, "revoked", row->revoked, sizeof row->revoked))
        return false;
    CopyTrimmedField(list, "tablename", row->table, sizeof row->table);
    CopyTrimmedField(list, "fieldname", row->field, sizeof row->field);
    row->from_blank = false;
    row->from = ReadNumberField(list, "from", &row->from_blank);
    row->to = ReadNumberField(list, "to", nullptr);
    return true;
}

// Appends a row that starts blank: only the fields given are set.
bool AppendRow(TABLEOBJECT *table, const char *word, const char *object, const char *field, int64_t from,
               int64_t to)
{
    recordinfo *list = table->records;
    // The table's one record list is reused for each new row, so without blanking, values left in
    // it would be stored in columns that are not set below.
    if (!BlankRecordList(list))
        return false;
    // Only an outright refusal counts as failure. A name longer than its column is stored cut,
    // which is why later comparisons go through SameStoredRightsName.
    if (SetRecordField(list, "revoked", word) == kSetFieldRefused)
        return false;
    if (object != nullptr && object[0] != '\0' && SetRecordField(list, "tablename", object) == kSetFieldRefused)
        return false;
    if (field != nullptr && field[0] != '\0' && SetRecordField(list, "fieldname", field) == kSetFieldRefused)
        return false;
    // Without a from, both columns stay blank and the row means the whole table; to is then
    // ignored. A range of 5 to 20 is stored as the texts 5 and 20.
    if (from > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%" PRId64, from);
        if (SetRecordField(list, "from", text) == kSetFieldRefused)
            return false;
        std::snprintf(text, sizeof text, "%" PRId64, to);
        if (SetRecordField(list, "to", text) == kSetFieldRefused)
            return false;
    }
    return AddCurrentRecord(table) != 0;
}

// Names of the list in order, with their done marks.
struct FieldNames {
    // Pointers into the caller's node list, not copies, so that list must outlive this object.
    std::vector<const char *> names;
    // Runs parallel to names: done[k] is set once an existing row already withholds names[k].
    std::vector<bool> done;

    explicit FieldNames(NameListNode *list)
    {
        for (NameListNode *node = list; node != nullptr; node = node->next) {
            names.push_back(node->name);
            done.push_back(false);
        }
    }
    bool empty() const { return names.empty(); }
    // Goes through the whole list because one stored row can cover several names: customer_name
    // and customer_namespace are both cut to customer_n, so a row holding that marks both.
    void Mark(const char *field)
    {
        for (size_t k = 0; k < names.size(); ++k) {
            if (SameStoredRightsName(field, names[k], kRightsFieldNameWidth))
                done[k] = true;
        }
    }
    bool Carries(const char *field) const
    {
        for (const char *name : names) {
            if (SameStoredRightsName(field, name, kRightsFieldNameWidth))
                return true;
        }
        return false;
    }
};

// The row names the object, as the row would store it.
bool SameTable(const Row &row, const char *object)
{
    return SameStoredRightsName(row.table, object, kRightsTableNameWidth);
}

// Used for removal: the row must lie wholly within the granted range. A grant of 1 to 100 takes a
// row of 5 to 20 but not one of 50 to 150. A grant without a range arrives as 0 and 0 and leaves
// the row of 5 to 20 in place.
bool RangeInside(const Row &row, int64_t from, int64_t to)
{
    return row.from >= from && row.to <= to;
}

// A row whose range holds the statement's whole range (blank counts as 0).
bool RangeHolds(const Row &row, int64_t from, int64_t to)
{
    // A row of 1 to 100 holds a statement of 10 to 20, but not one of 50 to 150. A row without a
    // range reads as 0 to 0 and holds only a statement that has none either. Both ends are
    // compared with both limits, so the order of from and to does not matter.
    return row.from <= from && row.from <= to && row.to >= from && row.to >= to;
}

// Answers 1 when the operation is withdrawn afterwards, whether by a row found or by one appended,
// and 0 when a row could not be written or no field was given.
int Write(TABLEOBJECT *table, const WordShape &w, const char *object, const RightsTarget &t)
{
    const int64_t count = table->RecordCount();
    Row row;
    switch (w.shape) {
    case Shape::AnyRow:
        for (int64_t n = 1; n <= count; ++n) {
            if (ReadRow(table, n, &row) && QRV_StrICmp(row.revoked, w.word) == 0)
                return 1;
        }
        return AppendRow(table, w.word, "", "", 0, 0) ? 1 : 0;
    case Shape::Object:
        for (int64_t n = 1; n <= count; ++n) {
            if (!ReadRow(table, n, &row) || QRV_StrICmp(row.revoked, w.word) != 0)
                continue;
            // A row with a blank tablename withdraws the operation for every object, so a narrower
            // row beside it would add nothing.
            if (row.table[0] == '\0' || SameTable(row, object))
                return 1;
        }
        return AppendRow(table, w.word, object, "", 0, 0) ? 1 : 0;
    case Shape::Range:
        for (int64_t n = 1; n <= count; ++n) {
            if (!ReadRow(table, n, &row) || QRV_StrICmp(row.revoked, w.word) != 0)
                continue;
            // A row limited to a range does not count as cover here: revoking 10 to 20 beside an
            // existing row of 1 to 50 appends a second row.
            if (row.table[0] == '\0' || (SameTable(row, object) && row.from_blank))
                return 1;
        }
        return AppendRow(table, w.word, object, "", t.from, t.to) ? 1 : 0;
    case Shape::Select: {
        FieldNames list(t.names);
        // With neither names nor ALL there is nothing to withhold, so no row is written.
        if (list.empty() && !t.all)
            return 0;
        for (int64_t n = 1; n <= count; ++n) {
            if (!ReadRow(table, n, &row) || QRV_StrICmp(row.revoked, w.word) != 0)
                continue;
            if (row.table[0] == '\0')
                return 1;
            if (!SameTable(row, object))
                continue;
            if (QRV_StrICmp(row.field, "all") == 0)
                return 1;
            // A row for a single field settles only that field, so the walk goes on; a blank
            // tablename or ALL settles the whole statement at once.
            list.Mark(row.field);
        }
        // An empty list can only mean ALL at this point, since the test above has returned
        // otherwise. When names are given they take precedence over t.all.
        if (list.empty())
            return AppendRow(table, w.word, object, "ALL", 0, 0) ? 1 : 0;
        // With a row for city present, revoking city and phone appends a row for phone only. If an
        // append fails, the rows appended before it stay.
        for (size_t k = 0; k < list.names.size(); ++k) {
            if (!list.done[k] && !AppendRow(table, w.word, object, list.names[k], 0, 0))
                return 0;
        }
        return 1;
    }
    case Shape::Update: {
        FieldNames list(t.names);
        if (list.empty() && !t.all)
            return 0;
        for (int64_t n = 1; n <= count; ++n) {
            if (!ReadRow(table, n, &row) || QRV_StrICmp(row.revoked, w.word) != 0)
                continue;
            if (row.table[0] == '\0')
                return 1;
            // A partial overlap does not count. With city withheld for 1 to 100, revoking city for
            // 50 to 150 still appends a row with the new range.
            if (!SameTable(row, object) || !RangeHolds(row, t.from, t.to))
                continue;
            if (QRV_StrICmp(row.field, "all") == 0)
                return 1;
            list.Mark(row.field);
        }
        if (list.empty())
            return AppendRow(table, w.word, object, "all", t.from, t.to) ? 1 : 0;
        for (size_t k = 0; k < list.names.size(); ++k) {
            if (!list.done[k] && !AppendRow(table, w.word, object, list.names[k], t.from, t.to))
                return 0;
        }
        return 1;
    }
    }
    return 0;
}

// Does the remover of the word take this live row of the word away?
bool Removes(const WordShape &w, const Row &row, const char *object, const RightsTarget &t, const FieldNames &list)
{
    switch (w.shape) {
    case Shape::AnyRow:
        return true;
    case Shape::Object:
        // Unlike in Write, a blank tablename is no match for a named object: a grant on one table
        // leaves the row that withdraws the operation on every table.
        return SameTable(row, object);
    case Shape::Range:
        return SameTable(row, object) && RangeInside(row, t.from, t.to);
    case Shape::Select:
        // The ALL row goes even when the grant names only some fields; Remove then writes rows for
        // the remaining ones.
        return SameTable(row, object) && (QRV_StrICmp(row.field, "all") == 0 || list.Carries(row.field));
    case Shape::Update:
        // With t.all each row of the table inside the range goes, whatever its field; otherwise
        // only rows of the named fields do.
        return SameTable(row, object) && RangeInside(row, t.from, t.to) && (t.all || list.Carries(row.field));
    }
    return false;
}

// Answers 1 also when no row matched; the caller learns through t.removed whether anything was
// taken away.
int Remove(TABLEOBJECT *table, const WordShape &w, const char *object, const RightsTarget &t)
{
    FieldNames list(t.names);
    // A deleted row keeps its number until PackTable runs, so this count and the row numbers hold
    // for the whole walk. Packing inside the loop would shift the rows still to be read.
    const int64_t count = table->RecordCount();
    int removed = 0;
    bool all_removed = false;
    Row row;
    for (int64_t n = 1; n <= count; ++n) {
        if (!ReadRow(table, n, &row) || QRV_StrICmp(row.revoked, w.word) != 0)
            continue;
        if (!Removes(w, row, object, t, list))
            continue;
        all_removed = all_removed || QRV_StrICmp(row.field, "all") == 0;
        // ReadRow left row n as the current record.
        if (!DeleteCurrentRecord(table))
            return 0;
        ++removed;
        // Write does not add a row of such a word while a live one exists, so removing one is
        // enough.
        if (w.shape == Shape::AnyRow)
            break;
    }
    if (t.removed != nullptr)
        *t.removed = removed > 0;
    if (removed > 0 && !PackTable(table))
        return 0;
    // The fields the revocation of ALL withheld and the GRANT does not name
    // stay withheld, each by a row of its own.
    if (w.shape == Shape::Select && all_removed && !list.empty() && t.table_fields != nullptr) {
        // If the table has name, city and phone and the grant names city, the ALL row is gone by
        // now and rows for name and phone are appended. Without them, granting one field would
        // open the whole table.
        for (const std::string &field : *t.table_fields) {
            if (!list.Carries(field.c_str()) && !AppendRow(table, w.word, object, field.c_str(), 0, 0))
                return 0;
        }
    }
    return 1;
}

// The object as the rows carry it: trimmed, and reduced to its file name
// part for the words that compare that.
void ObjectOf(const WordShape &w, const char *object, char *out, size_t size)
{
    const char *source = object != nullptr ? object : "";
    CopyText(out, size, w.bare_name ? BareTableName(source) : source);
    TrimInPlace(out);
}

// The common frame of revoke and grant. An unknown word, a missing user, a target the session may
// not manage or a table that does not open gives 0 before any work is done; once open, the table
// is closed whatever the work answers.
template <class Work>
int Run(VELQUOR_OBJECT *obj, const char *word, const RightsTarget &target, Work work)
{
    const WordShape *w = FindWord(word);
    if (w == nullptr || target.user == nullptr)
        return 0;
    if (!CanManageUser(obj, target.user))
        return 0;
    TABLEOBJECT *table = OpenTargetRights(obj, target.user);
    if (table == nullptr)
        return 0;
    char object[kNameSize];
    ObjectOf(*w, target.object, object, sizeof object);
    int result = work(table, *w, object);
    CloseDf(table);
    return result;
}

} // namespace

bool IsRightsWord(const char *word)
{
    return FindWord(word) != nullptr;
}

int RevokeWriter(VELQUOR_OBJECT *obj, const char *word, const RightsTarget &target)
{
    return Run(obj, word, target, [&](TABLEOBJECT *table, const WordShape &w, const char *object) {
        return Write(table, w, object, target);
    });
}

int GrantRemover(VELQUOR_OBJECT *obj, const char *word, const RightsTarget &target)
{
    return Run(obj, word, target, [&](TABLEOBJECT *table, const WordShape &w, const char *object) {
        return Remove(table, w, object, target);
    });
}

int RevokeAll(VELQUOR_OBJECT *obj, const char *user)
{
    // Holds every word of kWords; a word added there must be added here too, or revoking
    // everything would leave that operation open. The second recover finds the row written by the
    // first and adds nothing.
    static const char *const kOrder[] = {
        "change", "reindex", "recover", "recover", "insert", "include", "pack", "deletefrom", "deletetable",
        "deletetablefromdisk", "deleteview", "deleteindex", "undeletefrom", "updatetable", "adduser", "select",
        "dropview", "droptable", "dropindex", "altertable", "locktable", "unlocktable", "createtable",
        "createview", "createdatabase", "createindex", "grant", "revoke", "login", "expanddatabase",
    };
    // The empty object leaves tablename blank, so each row covers every object, and the final true
    // stands for ALL, without which the select and updatetable words would be refused for lack of
    // field names.
    RightsTarget target{user, "", 0, 0, nullptr, true};
    for (const char *word : kOrder) {
        // Each word opens and closes the table by itself. The first failure ends the loop, and
        // rows written before it remain.
        if (RevokeWriter(obj, word, target) != 1)
            return 0;
    }
    return 1;
}

int GrantAll(VELQUOR_OBJECT *obj, const char *user)
{
    // This does not go through Run, so it has to ask about managing the target itself.
    if (user == nullptr || !CanManageUser(obj, user))
        return 0;
    TABLEOBJECT *table = OpenTargetRights(obj, user);
    if (table == nullptr)
        return 0;
    const int64_t count = table->RecordCount();
    int removed = 0;
    int result = 1;
    for (int64_t n = 1; n <= count; ++n) {
        // Tests the record directly instead of using ReadRow, so live rows go whatever their word,
        // even when that word cannot be copied.
        if (!IsLiveRow(ReadAnyRow(table, n)))
            continue;
        if (!DeleteCurrentRecord(table)) {
            result = 0;
            // Leaves the loop instead of returning, so that the rows already deleted are still
            // packed and the table is closed.
            break;
        }
        ++removed;
    }
    if (removed > 0 && !PackTable(table))
        result = 0;
    CloseDf(table);
    return result;
}

// Counts records as the table does, including deleted ones not yet packed. An empty table gives 0,
// and -1 means the table could not be opened.
int64_t RightsRowCount(VELQUOR_OBJECT *obj, const char *user)
{
    TABLEOBJECT *table = OpenTargetRights(obj, user);
    if (table == nullptr)
        return -1;
    int64_t count = table->RecordCount();
    CloseDf(table);
    return count;
}

// Rows hold fields by name, so after a rename a withheld field would become open under its new
// name unless its rows follow. Each pair is old name, then new name, and path must be in the form
// the select and updatetable rows store. A failed update makes the result 0, but the remaining
// rows and users are still handled.
int CarryFieldRightsOnRename(VELQUOR_OBJECT *obj, const char *path,
                             const std::vector<std::pair<std::string, std::string>> &renames)
{
    if (renames.empty())
        return 1;
    std::vector<std::string> users;
    if (!ListUserNames(obj, &users))
        return 0;
    int result = 1;
    for (const std::string &user : users) {
        // A superuser has no rights table of its own to carry.
        TABLEOBJECT *table = OpenTargetRights(obj, user.c_str());
        if (table == nullptr)
            continue;
        const int64_t count = table->RecordCount();
        for (int64_t n = 1; n <= count; ++n) {
            Row row;
            // Only these two words store a field name. Rows with a blank tablename hold for every
            // table and need no change.
            if (!ReadRow(table, n, &row) ||
                (QRV_StrICmp(row.revoked, "select") != 0 && QRV_StrICmp(row.revoked, "updatetable") != 0) ||
                !SameTable(row, path))
                continue;
            // One rename per row: a swap of two names moves each row once.
            for (const auto &[from, to] : renames) {
                if (!SameStoredRightsName(row.field, from.c_str(), kRightsFieldNameWidth))
                    continue;
                if (UpdateRecordField(table, "fieldname", to.c_str()) == 0)
                    result = 0;
                // The comparison uses the old name kept in row, not the updated record. Two old
                // names that agree in their first ten characters both match the same row; the
                // first pair then decides.
                break;
            }
        }
        CloseDf(table);
    }
    return result;
}
