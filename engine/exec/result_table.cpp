// The result table's operations on top of the record store.
#include "exec/result_table.h"

#include <cstring>

#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_transfer.h"
#include "store/table_create.h"
#include "store/table_object.h"
#include "store/table_restructure.h"

bool ResultTableStoreAvailable()
{
    return true;
}

TABLEOBJECT *CreateResultTable(VELQUOR_OBJECT *obj, recordinfo *items, const char *path)
{
    if (items == nullptr || path == nullptr)
        return nullptr;
    return CreateTableFromQueryRecordList(items, path);
}

int AppendItemsToResultTable(TABLEOBJECT *table, recordinfo *items)
{
    if (table == nullptr || !CopyQueryItemValues(items, table->records))
        return 0;
    return AddCurrentRecord(table);
}

int AppendCurrentResultRecord(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : AddCurrentRecord(table);
}

int AppendRowImageToResultTable(TABLEOBJECT *table, const char *row, int64_t width)
{
    // A stored row is the state byte followed by exactly one record's fields.
    if (table == nullptr || row == nullptr || width != table->RecordLength() - 1)
        return 0;
    return AddRecordNoTranslation(table, row + 1);
}

bool BeginResultTableBatch(TABLEOBJECT *table)
{
    return table != nullptr && LockTableWrite(table);
}

bool EndResultTableBatch(TABLEOBJECT *table)
{
    return table != nullptr && UnlockTableWrite(table);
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
    return CopyRecordListData(record, items) ? 1 : 0;
}

int64_t ResultTableRecordCount(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : table->RecordCount();
}

int PackResultTable(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : PackTable(table);
}

int CopyResultRecord(TABLEOBJECT *table, int64_t from, int64_t to)
{
    return table == nullptr ? 0 : CopyRecordOver(table, from, to);
}

int SwapResultRecords(TABLEOBJECT *table, int64_t a, int64_t b)
{
    return table == nullptr ? 0 : SwapRecords(table, a, b);
}

int CloseResultTableFile(TABLEOBJECT *table)
{
    return table == nullptr ? 0 : (CloseDf(table) ? 1 : 0);
}

int CloseAndRemoveResultTable(TABLEOBJECT *table)
{
    if (table == nullptr)
        return 0;
    // The name may be relative to the thread directory of the statement that
    // made the table, while the release can come from another thread (a host
    // freeing its objects) or after a handler moved the thread elsewhere. The
    // directory resolved when the table was made names the file from anywhere.
    char path[sizeof table->file_name];
    if (table->file_name[0] != '/' && table->directory[0] != '\0' &&
        JoinPath(path, sizeof path, table->directory, PathFileName(table->file_name)))
        CopyText(table->file_name, sizeof table->file_name, path);
    return CloseAndRemoveTable(table);
}
