// The record store can open, read and close tables but cannot yet create a
// table or append to one from here: the operations that need that fail, so a
// result that has to live in its table fails cleanly with its statement.
#include "exec/result_table.h"

#include "core/reporter.h"
#include "store/open_table.h"
#include "store/table_object.h"

bool ResultTableStoreAvailable()
{
    return false;
}

TABLEOBJECT *CreateResultTable(VELQUOR_OBJECT *obj, recordinfo *items, const char *path)
{
    return nullptr;
}

int AppendItemsToResultTable(TABLEOBJECT *table, recordinfo *items)
{
    return 0;
}

int AppendCurrentResultRecord(TABLEOBJECT *table)
{
    return 0;
}

int AppendRowImageToResultTable(TABLEOBJECT *table, const char *row, int64_t width)
{
    return 0;
}

recordinfo *ReadResultRecord(TABLEOBJECT *table, int64_t n)
{
    return table == nullptr ? nullptr : table->GoToEx(n);
}

int CopyResultRecordToItems(recordinfo *record, recordinfo *items)
{
    if (record == nullptr || items == nullptr) {
        if (items != nullptr)
            StoreMessage(items->owner, kTitleStore, "CopyRecordListData: Copy from null");
        return 0;
    }
    return 0;
}

int64_t ResultTableRecordCount(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : table->RecordCount();
}

int PackResultTable(TABLEOBJECT *table)
{
    return 0;
}

int CopyResultRecord(TABLEOBJECT *table, int64_t from, int64_t to)
{
    return 0;
}

int SwapResultRecords(TABLEOBJECT *table, int64_t a, int64_t b)
{
    return 0;
}

int CloseResultTableFile(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : (CloseDf(table) ? 1 : 0);
}

int CloseAndRemoveResultTable(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : CloseAndRemoveTable(table);
}
