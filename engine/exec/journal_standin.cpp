// Until the journals are built, a data-changing statement gets an empty
// journal object and its journal step succeeds without keeping anything:
// ROLLBACK cannot undo such changes yet. The journal module replaces this
// file.
#include "core/object_heap.h"
#include "exec/transactions.h"

TransactionInfo *OpenTransactionInfo(VELQUOR_OBJECT *obj, const char *table, int64_t systable_row,
                                     int register_table)
{
    (void)table, (void)systable_row, (void)register_table;
    return static_cast<TransactionInfo *>(QRV_ObjectMalloc(obj, 1, sizeof(TransactionInfo)));
}

int FreeTransactionInfo(VELQUOR_OBJECT *obj, TransactionInfo *info)
{
    QRV_ObjectFree(obj, info);
    return 1;
}

int JournalRecord(VELQUOR_OBJECT *obj, TransactionInfo *info, int64_t recno, char rectype, const char *image)
{
    (void)obj, (void)info, (void)recno, (void)rectype, (void)image;
    return 1;
}
