/*
 * Finds and reads table records by physical number, by index key order or by result-list order,
 * accepting active, deleted or any records. The index and list methods wrap their argument in an
 * Order and hand it to shared bodies, which turn positions into record numbers and read until a
 * record is accepted. Relative moves start from the table's current_record in physical order, but
 * from the index's or list's own position otherwise. Scans over an order run inside WindowOff,
 * which switches the table to single-buffer mode and back.
 */
#include "index/navigation.h"

#include "core/platform/files.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "index/index_object.h"
#include "index/key_compare.h"
#include "index/key_search.h"
#include "index/list_info.h"
#include "index/page_cache.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_read.h"
#include "store/table_object.h"

namespace {

// Selects the reader in ReadAs. A null from that reader means the record is not accepted, and the
// scans then go on to the next one.
enum class Accept { Active, Any, Deleted };

recordinfo *ReadAs(TABLEOBJECT *table, int64_t n, Accept accept)
{
    // Record numbers start at 1, so a 0 that stands for "no record" never reaches a reader.
    if (n < 1)
        return nullptr;
    switch (accept) {
    case Accept::Active:
        return ReadRecordFullBuffer(table, n);
    case Accept::Any:
        return GetAbsRecord(table, n);
    case Accept::Deleted:
        return GetDelRecord(table, n);
    }
    return nullptr;
}

void ChangedMessage(TABLEOBJECT *table, const char *name, const char *what)
{
    char text[256];
    CopyText(text, sizeof text, name);
    AppendText(text, sizeof text, what);
    StoreMessageAlways(table->owner, kTitleStore, text);
}

// Run before a move that relies on the table's record count or structure. A negative reload result
// ends the move with a message that carries the calling method's name.
bool TableCheck(TABLEOBJECT *table, const char *name)
{
    if (ReloadTableHeader(table) < 0) {
        ChangedMessage(table, name, ": Table structure has been changed.\nClose the table and reopen it.");
        return false;
    }
    return true;
}

// The table is needed only for its owner, which receives the message.
bool IndexCheck(TABLEOBJECT *table, INDEXOBJECT *index, const char *name)
{
    if (!CheckIndexHeader(index, true)) {
        ChangedMessage(table, name, ": Index structure has been changed.\nClose the table and reopen it.");
        return false;
    }
    return true;
}

// One step over an index's keys in a search frame (page_cache.h): a step
// that met a tree changed meanwhile is taken once more on the new tree.
template <class Step>
int64_t Framed(INDEXOBJECT *index, Step step)
{
    IndexSearchFrame frame(index);
    // The result is dropped on purpose: it clears a move noted earlier, so that the check after
    // the step speaks for this step alone.
    frame.TakeMoved();
    int64_t n = step();
    // The step is repeated at most once, and the second result is returned as it is. The frame
    // stays open over both attempts.
    return frame.TakeMoved() ? step() : n;
}

// One order of positions: the keys of an index or the entries of a result
// list, each position turned into a record number (0 when there is none).
struct Order {
    // Of sets one of the two pointers. Both are null when the caller passed null, and Checks must
    // catch that first, because the methods below use list without a test whenever index is null.
    INDEXOBJECT *index = nullptr;
    LISTINFO *list = nullptr;

    int64_t Count() const { return index != nullptr ? index->KeyCount() : list->entry_count; }
    int64_t Position() const { return index != nullptr ? CurrentKeyNumber(index) : list->current_position; }
    int64_t At(int64_t p) const
    {
        // Index moves go through Framed because the tree may change meanwhile; a list is moved
        // directly by its own GoTo.
        return index != nullptr ? Framed(index, [&] { return NDX::GoTo(index, p); }) : list->GoTo(p);
    }
    int64_t NextStep() const
    {
        return index != nullptr ? Framed(index, [&] { return GoToNextKey(index); }) : list->Next();
    }
    int64_t PreviousStep() const
    {
        return index != nullptr ? Framed(index, [&] { return GoToPreviousKey(index); }) : list->Previous();
    }
};

// The checks every member over an order runs, in their order: the table,
// the NULL object, the index header. Names of NULL mean no such check.
bool Checks(TABLEOBJECT *table, const Order &order, const char *table_name, const char *null_message,
            const char *index_name)
{
    if (table_name != nullptr && !TableCheck(table, table_name))
        return false;
    // The null test comes after the table check, so a changed table is reported first. Without a
    // message text the call still fails, only silently.
    if (order.index == nullptr && order.list == nullptr) {
        if (null_message != nullptr)
            StoreMessage(table->owner, kTitleStore, null_message);
        return false;
    }
    // A result list has no header to compare, so the list forms pass null for index_name.
    if (order.index != nullptr && index_name != nullptr && !IndexCheck(table, order.index, index_name))
        return false;
    return true;
}

// Positions from..to (step +1 or -1), the first that reads as accepted.
recordinfo *ScanOrder(TABLEOBJECT *table, const Order &order, int64_t from, int64_t to, int step, Accept accept)
{
    // Both bounds are included: from 5 to 1 with step -1 visits 5, 4, 3, 2, 1. An empty order
    // gives no pass in either direction, since 1 <= 0 and 0 >= 1 both fail.
    for (int64_t p = from; step > 0 ? p <= to : p >= to; p += step) {
        // For a list this also moves current_position, so after a match the list stands on the
        // entry found, and after a failed scan on the last entry it could reach.
        int64_t n = order.At(p);
        // A position without a record number is passed over and does not end the scan.
        if (n == 0)
            continue;
        recordinfo *list = ReadAs(table, n, accept);
        if (list != nullptr)
            return list;
    }
    return nullptr;
}

// The counterpart of ScanOrder for physical order, where the position is the record number itself.
// Previous() at record 1 scans from 0 down to 1, makes no pass and gets null.
recordinfo *ScanRecords(TABLEOBJECT *table, int64_t from, int64_t to, int step, Accept accept)
{
    for (int64_t n = from; step > 0 ? n <= to : n >= to; n += step) {
        // Stops a forward scan whose start lies below the first record.
        if (n < 1)
            break;
        recordinfo *list = ReadAs(table, n, accept);
        if (list != nullptr)
            return list;
    }
    return nullptr;
}

// Hands found through unchanged so that callers can return it directly; a null message makes a
// failed search silent.
recordinfo *NotFound(TABLEOBJECT *table, recordinfo *found, const char *message)
{
    if (found == nullptr && message != nullptr)
        StoreMessage(table->owner, kTitleStore, message);
    return found;
}

// Window off, the work, window on.
template <class Work>
recordinfo *WindowOff(TABLEOBJECT *table, Work work)
{
    SetSingleBufferMode(table);
    recordinfo *found = work();
    // Ends in full-buffer mode whatever mode was set on entry. A nested use would therefore switch
    // the window back on while the outer work is still running.
    SetFullBufferMode(table);
    return found;
}

// Steps through the order from the current position until a record reads
// as accepted. A result list repeats its last (or first) entry at its end:
// each position is tried once.
recordinfo *Step(TABLEOBJECT *table, const Order &order, bool forward, Accept accept)
{
    // No position is -1, so the first step is always read.
    int64_t tried = -1;
    for (;;) {
        int64_t n = forward ? order.NextStep() : order.PreviousStep();
        if (n == 0)
            return nullptr;
        int64_t position = order.Position();
        // Take a list of 5 entries standing at 3, with the records of 4 and 5 not accepted. The
        // steps give positions 4, 5 and 5 again; the repeat equals tried and ends the loop, which
        // would otherwise never finish.
        if (position == tried)
            return nullptr;
        tried = position;
        recordinfo *list = ReadAs(table, n, accept);
        if (list != nullptr)
            return list;
    }
}

// Moves by one position and does not look further: a record that is not accepted gives null,
// though the order has already moved.
recordinfo *StepOnce(TABLEOBJECT *table, const Order &order, bool forward, Accept accept)
{
    int64_t n = forward ? order.NextStep() : order.PreviousStep();
    return n == 0 ? nullptr : ReadAs(table, n, accept);
}

// The overloads pick the kind of order by pointer type. A null argument is let through and leaves
// both members null for Checks to report.
Order Of(INDEXOBJECT *index)
{
    Order order;
    order.index = index;
    return order;
}

Order Of(LISTINFO *list)
{
    Order order;
    order.list = list;
    return order;
}

// The member bodies shared by the index and the list forms.
recordinfo *FirstIn(TABLEOBJECT *table, const Order &order, Accept accept, const char *table_name,
                    const char *null_message, const char *index_name, const char *not_found)
{
    if (!Checks(table, order, table_name, null_message, index_name))
        return nullptr;
    // Count is taken inside the work, after the checks have passed, and stays fixed for this scan.
    return NotFound(table, WindowOff(table, [&] { return ScanOrder(table, order, 1, order.Count(), 1, accept); }),
                    not_found);
}

// The mirror of FirstIn. With 10 positions, where 10 and 9 are not accepted, it reads three
// records and returns the one at position 8.
recordinfo *LastIn(TABLEOBJECT *table, const Order &order, Accept accept, const char *table_name,
                   const char *null_message, const char *index_name, const char *not_found)
{
    if (!Checks(table, order, table_name, null_message, index_name))
        return nullptr;
    return NotFound(table, WindowOff(table, [&] { return ScanOrder(table, order, order.Count(), 1, -1, accept); }),
                    not_found);
}

// Reads just the first or last position, with no search past it. GetAbsRecord is used, so a
// deleted record is returned as well.
recordinfo *OneAt(TABLEOBJECT *table, const Order &order, bool last, const char *table_name,
                  const char *null_message, const char *index_name, bool window)
{
    if (!Checks(table, order, table_name, null_message, index_name))
        return nullptr;
    auto work = [&] {
        int64_t count = order.Count();
        // Keeps an empty list from reporting position 1 as out of range. The cast gives the
        // lambda's returns one type; a bare nullptr would not compile beside a recordinfo pointer.
        if (count < 1)
            return static_cast<recordinfo *>(nullptr);
        int64_t n = order.At(last ? count : 1);
        return n == 0 ? nullptr : GetAbsRecord(table, n);
    };
    return window ? WindowOff(table, work) : work();
}

recordinfo *PositionAt(TABLEOBJECT *table, const Order &order, int64_t p, Accept accept, const char *null_message,
                       bool refuse_outside)
{
    // The null names leave out the table and index header checks; only a null index or list is
    // refused here.
    if (!Checks(table, order, nullptr, null_message, nullptr))
        return nullptr;
    // With refuse_outside a bad position is turned down before the order moves. Otherwise it goes
    // to the order's own GoTo, which for a list stores a message and gives 0.
    if (refuse_outside && (p < 1 || p > order.Count()))
        return nullptr;
    return WindowOff(table, [&] {
        int64_t n = order.At(p);
        return n == 0 ? nullptr : ReadAs(table, n, accept);
    });
}

recordinfo *Later(TABLEOBJECT *table, const Order &order, bool forward, const char *null_message,
                  const char *not_found)
{
    if (!Checks(table, order, nullptr, null_message, nullptr))
        return nullptr;
    // Read before the scan, because the scan itself moves the position. With k = 3 of 5, forward
    // tries 4 and 5, backward 2 and 1. A list not yet positioned has k = 0, so forward starts at
    // its first entry.
    int64_t k = order.Position();
    recordinfo *found = WindowOff(table, [&] {
        // Explicit bounds are used here instead of Step, so the end of a list is not repeated and
        // the current entry is not tried again.
        return forward ? ScanOrder(table, order, k + 1, order.Count(), 1, Accept::Deleted)
                       : ScanOrder(table, order, k - 1, 1, -1, Accept::Deleted);
    });
    return NotFound(table, found, not_found);
}

}  // namespace

// ---------------------------------------------------------------------------
// Physical order

recordinfo *TABLEOBJECT::Bottom()
{
    if (!TableCheck(this, "Bottom(void)"))
        return nullptr;
    // Searches down from the last record, so deleted records at the end of the table are passed
    // over.
    return NotFound(this, WindowOff(this, [&] { return ScanRecords(this, RecordCount(), 1, -1, Accept::Active); }),
                    "Bottom(void) : Record not found");
}

recordinfo *TABLEOBJECT::BottomEx()
{
    if (!TableCheck(this, "BottomEx(void)"))
        return nullptr;
    // Takes the last record as it is, deleted or not, where Bottom() would search on.
    return GetAbsRecord(this, RecordCount());
}

recordinfo *TABLEOBJECT::TopDel()
{
    window_on = 1;
    return NotFound(this, ScanRecords(this, 1, RecordCount(), 1, Accept::Deleted), "TopDel(void) : Record not found");
}

recordinfo *TABLEOBJECT::BottomDel()
{
    if (!TableCheck(this, "BottomDel(void)"))
        return nullptr;
    return NotFound(this, WindowOff(this, [&] { return ScanRecords(this, RecordCount(), 1, -1, Accept::Deleted); }),
                    "BottomDel(void) : Record not found");
}

recordinfo *TABLEOBJECT::GoTop()
{
    if (!TableCheck(this, "GoTop(void)"))
        return nullptr;
    // A single read without a search: if record 1 is not accepted as active the result is null,
    // even when later records are.
    return ReadRecordFullBuffer(this, 1);
}

recordinfo *TABLEOBJECT::GoBottom()
{
    if (!TableCheck(this, "GoBottom(void)"))
        return nullptr;
    // Likewise a single read. In an empty table the number passed is 0.
    return ReadRecordFullBuffer(this, RecordCount());
}

// Places the table at its end without reading a record into the buffer.
bool TABLEOBJECT::GoDbfBottom()
{
    if (!TableCheck(this, "GoDbfBottom"))
        return false;
    GotoTableEnd(this);
    // With 10 records current_record becomes 10, so a following Next() finds nothing and
    // Previous() starts at record 9.
    current_record = RecordCount();
    return true;
}

recordinfo *TABLEOBJECT::GoTo(int64_t n)
{
    // n is not checked against the record count here; the reader decides what an outside number
    // gives.
    return WindowOff(this, [&] { return ReadRecordFullBuffer(this, n); });
}

recordinfo *TABLEOBJECT::GoToDel(int64_t n)
{
    return WindowOff(this, [&] { return GetDelRecord(this, n); });
}

recordinfo *TABLEOBJECT::Next()
{
    // At record 4 of 10 this tries 5 to 10. At the last record the range is empty and the result
    // is null without a message.
    return ScanRecords(this, current_record + 1, RecordCount(), 1, Accept::Active);
}

recordinfo *TABLEOBJECT::Previous()
{
    return ScanRecords(this, current_record - 1, 1, -1, Accept::Active);
}

recordinfo *TABLEOBJECT::NextEx()
{
    // The next physical record, deleted or not. There is no bound here, so the reader has to deal
    // with a number past the end.
    return GetAbsRecord(this, current_record + 1);
}

recordinfo *TABLEOBJECT::PreviousEx()
{
    // Taken before the mode switch, so the target does not depend on what the switch may do to
    // current_record.
    int64_t c = current_record;
    return WindowOff(this, [&] { return GetAbsRecord(this, c - 1); });
}

recordinfo *TABLEOBJECT::NextDel()
{
    // Unlike Next(), a search that finds nothing stores a message.
    return NotFound(this, ScanRecords(this, current_record + 1, RecordCount(), 1, Accept::Deleted),
                    "NextDel(void) : Record not found");
}

recordinfo *TABLEOBJECT::PreviousDel()
{
    int64_t c = current_record;
    return NotFound(this, WindowOff(this, [&] { return ScanRecords(this, c - 1, 1, -1, Accept::Deleted); }),
                    "PreviousDel(void) : Record not found");
}

// ---------------------------------------------------------------------------
// Index order

recordinfo *TABLEOBJECT::Top(INDEXOBJECT *index)
{
    // The null not_found text makes an index without active records return null silently, whereas
    // TopDel reports it.
    return FirstIn(this, Of(index), Accept::Active, "Top", "TABLEOBJECT::Top: Null pointer to index object",
                   "Top(INDEX)", nullptr);
}

recordinfo *TABLEOBJECT::Bottom(INDEXOBJECT *index)
{
    return LastIn(this, Of(index), Accept::Active, "Bottom(INDEX)",
                  "TABLEOBJECT::Bottom: Null pointer to index object", "Bottom(INDEX)", nullptr);
}

recordinfo *TABLEOBJECT::TopEx(INDEXOBJECT *index)
{
    // Returns the record of the first key whatever its deletion state; Top would move on to the
    // first active one.
    return OneAt(this, Of(index), false, "TopEx(INDEX)", "TopEx(INDEX): Null pointer to index object",
                 "TopEx(INDEX)", true);
}

recordinfo *TABLEOBJECT::BottomEx(INDEXOBJECT *index)
{
    return OneAt(this, Of(index), true, "BottomEx(INDEX)", "BottomEx: Null pointer to index object",
                 "BottomEx(INDEX)", false);
}

recordinfo *TABLEOBJECT::TopDel(INDEXOBJECT *index)
{
    return FirstIn(this, Of(index), Accept::Deleted, "TopDel(INDEX)", "TopDel: Null pointer to index object",
                   "TopDel(INDEX)", "TopDel(INDEX) : Record not found");
}

recordinfo *TABLEOBJECT::BottomDel(INDEXOBJECT *index)
{
    return LastIn(this, Of(index), Accept::Deleted, "BottomDel(INDEX)", "BottomDel: Null pointer to index object",
                  "BottomDel(INDEX)", "BottomDel(INDEX) : Record not found");
}

// n is a position in key order, not a record number: position 3 may lead to record 57.
recordinfo *TABLEOBJECT::GoTo(INDEXOBJECT *index, int64_t n)
{
    return PositionAt(this, Of(index), n, Accept::Active, "TABLEOBJECT::GoTo: Null pointer to index object", false);
}

recordinfo *TABLEOBJECT::GoToEx(INDEXOBJECT *index, int64_t n)
{
    // The only index form here that refuses a position outside 1 to KeyCount before moving the
    // index.
    return PositionAt(this, Of(index), n, Accept::Any, "GoToEx: Null pointer to index object", true);
}

recordinfo *TABLEOBJECT::GoToDel(INDEXOBJECT *index, int64_t n)
{
    return PositionAt(this, Of(index), n, Accept::Deleted, "GoToDel(INDEX): Null pointer to index object", false);
}

// Starts from the index's own current key, not from the table's current_record, so the two orders
// can stand at different places. A null index is refused without a message.
recordinfo *TABLEOBJECT::Next(INDEXOBJECT *index)
{
    if (index == nullptr)
        return nullptr;
    return WindowOff(this, [&] { return Step(this, Of(index), true, Accept::Active); });
}

recordinfo *TABLEOBJECT::Previous(INDEXOBJECT *index)
{
    if (index == nullptr)
        return nullptr;
    return WindowOff(this, [&] { return Step(this, Of(index), false, Accept::Active); });
}

recordinfo *TABLEOBJECT::NextEx(INDEXOBJECT *index)
{
    if (!Checks(this, Of(index), nullptr, "NextEx: Null pointer to index object", nullptr))
        return nullptr;
    // Takes exactly one step and returns the record even if it is deleted, unlike Next, which
    // skips such records.
    return WindowOff(this, [&] { return StepOnce(this, Of(index), true, Accept::Any); });
}

recordinfo *TABLEOBJECT::PreviousEx(INDEXOBJECT *index)
{
    if (!Checks(this, Of(index), nullptr, "PreviousEx: Null pointer to index object", nullptr))
        return nullptr;
    return WindowOff(this, [&] { return StepOnce(this, Of(index), false, Accept::Any); });
}

recordinfo *TABLEOBJECT::NextDel(INDEXOBJECT *index)
{
    // Scans by key position, beginning behind the current key, and reports when no deleted record
    // follows.
    return Later(this, Of(index), true, "NextDel: Null pointer to index object", "NextDel(INDEX): Record not found");
}

recordinfo *TABLEOBJECT::PreviousDel(INDEXOBJECT *index)
{
    return Later(this, Of(index), false, "PreviousDel: Null pointer to index object",
                 "PreviousDel(INDEX): Record not found");
}

// ---------------------------------------------------------------------------
// Result-list order

recordinfo *TABLEOBJECT::Top(LISTINFO *list)
{
    // The list forms use the same bodies as the index forms; the first null means that no index
    // header is checked.
    return FirstIn(this, Of(list), Accept::Active, "Top", "TABLEOBJECT::Top(LISTINFO): Null pointer to list object",
                   nullptr, nullptr);
}

recordinfo *TABLEOBJECT::Bottom(LISTINFO *list)
{
    return LastIn(this, Of(list), Accept::Active, "Bottom(LISTINFO)",
                  "TABLEOBJECT::Bottom(LISTINFO): Null pointer to list object", nullptr, nullptr);
}

recordinfo *TABLEOBJECT::TopEx(LISTINFO *list)
{
    return OneAt(this, Of(list), false, "TopEx(LISTINFO)", "TopEx: Null pointer to index object", nullptr, true);
}

recordinfo *TABLEOBJECT::BottomEx(LISTINFO *list)
{
    // The record is read without WindowOff, as in the index form, while TopEx uses it.
    return OneAt(this, Of(list), true, "BottomEx(LISTINFO)", "BottomEx(LISTINFO): Null pointer to list object",
                 nullptr, false);
}

recordinfo *TABLEOBJECT::TopDel(LISTINFO *list)
{
    return FirstIn(this, Of(list), Accept::Deleted, "TopDel(LISTINFO)", "TopDel(LISTINFO) : Null pointer to list object",
                   nullptr, "TopDel(LISTINFO) : Record not found");
}

recordinfo *TABLEOBJECT::BottomDel(LISTINFO *list)
{
    return LastIn(this, Of(list), Accept::Deleted, "BottomDel(INDEX)",
                  "BottomDel(LISTINFO): Null pointer to list object", nullptr, "BottomDel(LISTINFO) : Record not found");
}

recordinfo *TABLEOBJECT::GoTo(LISTINFO *list, int64_t n)
{
    // n counts list entries from 1. Outside the list GoTo stores its own message and the result is
    // null.
    return PositionAt(this, Of(list), n, Accept::Active, "TABLEOBJECT::GoTo(LISTINFO): Null pointer to list object",
                      false);
}

recordinfo *TABLEOBJECT::GoToEx(LISTINFO *list, int64_t n)
{
    // The range is tested first, so an outside position returns null without the message that GoTo
    // would store and without moving the list.
    return PositionAt(this, Of(list), n, Accept::Any, "GoToEx(LISTINFO): Null pointer to list object", true);
}

recordinfo *TABLEOBJECT::GoToDel(LISTINFO *list, int64_t n)
{
    return PositionAt(this, Of(list), n, Accept::Deleted, "GoToDel(LISTINFO): Null pointer to list object", false);
}

recordinfo *TABLEOBJECT::Next(LISTINFO *list)
{
    if (list == nullptr)
        return nullptr;
    // At the last entry the list offers that entry once more, so an active last record is returned
    // again instead of null. A loop over the list has to watch the list position for its end.
    return WindowOff(this, [&] { return Step(this, Of(list), true, Accept::Active); });
}

recordinfo *TABLEOBJECT::Previous(LISTINFO *list)
{
    if (list == nullptr)
        return nullptr;
    return WindowOff(this, [&] { return Step(this, Of(list), false, Accept::Active); });
}

recordinfo *TABLEOBJECT::NextEx(LISTINFO *list)
{
    if (!Checks(this, Of(list), nullptr, "NextEx: Null pointer to index object", nullptr))
        return nullptr;
    // One step without a search. At the end this reads the last entry again, since the list does
    // not move past it.
    return WindowOff(this, [&] { return StepOnce(this, Of(list), true, Accept::Any); });
}

recordinfo *TABLEOBJECT::PreviousEx(LISTINFO *list)
{
    if (!Checks(this, Of(list), nullptr, "PreviousEx: Null pointer to list object", nullptr))
        return nullptr;
    return WindowOff(this, [&] { return StepOnce(this, Of(list), false, Accept::Any); });
}

recordinfo *TABLEOBJECT::NextDel(LISTINFO *list)
{
    return Later(this, Of(list), true, "NextDel(LISTINFO): Null pointer to list object",
                 "NextDel(INDEX): Record not found");
}

recordinfo *TABLEOBJECT::PreviousDel(LISTINFO *list)
{
    // From position 1, or from a list not yet positioned, the range is empty, so the result is
    // null with the message.
    return Later(this, Of(list), false, "PreviousDel(LISTINFO): Null pointer to list object",
                 "PreviousDel(LISTINFO): Record not found");
}

// ---------------------------------------------------------------------------

bool RewindIndex(TABLEOBJECT *, INDEXOBJECT *index)
{
    // The header's changing fields tell whether another writer changed the
    // file since; only then are the held pages read again. The search frame
    // looks at them under the file's lock once per statement (page_cache.h);
    // key maintenance looked at them when it took the lock.
    if (index == nullptr || !GoToIndexRootInFrame(index))
        return false;
    // Cleared only once the root has been reached; after a failed rewind the remembered key stays.
    index->last_found_key[0] = '\0';
    return true;
}

bool DeleteIndexByName(TABLEOBJECT *table, const char *name)
{
    // Only an index open on this table can be deleted; for any other name no file is touched.
    INDEXOBJECT *index = FindOpenIndex(table, name);
    if (index == nullptr)
        return false;
    char file[kIndexNameSize];
    // The copy is made before closing, so the name remains usable even if it points into the index
    // object being closed.
    CopyText(file, sizeof file, name);
    // The file is closed first and removed afterwards, so no open handle of this index remains on
    // it.
    CloseIndex(table, &index);
    CwdRemoveFile(file);
    return true;
}

void RepositionAfterDelete(TABLEOBJECT *table, INDEXOBJECT *index, int64_t position)
{
    if (table == nullptr || index == nullptr)
        return;
    int64_t count = index->KeyCount();
    // If the key at position 10 of 10 was deleted, 9 remain and position 9 is used. After deleting
    // position 4 of 10, position 4 stays and now holds the key that followed.
    if (position > count)
        position = count;
    // An index left without keys ends here, and the table stays where it was.
    if (position < 1)
        return;
    // The reader has to match the records the index holds: GoTo accepts active records only, so on
    // an index of deleted records it would give null.
    switch (IdxFilter(index->header)) {
    case kFilterActive:
        table->GoTo(index, position);
        break;
    case kFilterDeleted:
        table->GoToDel(index, position);
        break;
    default:
        // Here the index may hold both kinds. The position already lies within 1 to count, so the
        // range test in GoToEx passes.
        table->GoToEx(index, position);
        break;
    }
}
