#include "sql/select_item.h"

#include <cstddef>
#include <cstring>

#include "core/object_heap.h"
#include "sql/postfix_link.h"

SELECTITEM *NewSelectItem(VELQUOR_OBJECT *obj, SELECTITEM **list, SELECTITEM *from)
{
    if (obj == nullptr)
        return nullptr;
    // The result room is most of the item and is read as text only: it is
    // cleared by its first byte, not whole, for every statement that makes
    // an item.
    auto *item = static_cast<SELECTITEM *>(QRV_ObjectMalloc(obj, 0, sizeof(SELECTITEM)));
    if (item == nullptr)
        return nullptr;
    std::memset(item, 0, offsetof(SELECTITEM, ResultText));
    item->ResultText[0] = '\0';
    item->Owner = obj;
    if (list != nullptr) {
        SELECTITEM *last = from != nullptr ? from : *list;
        while (last != nullptr && last->Next != nullptr)
            last = last->Next;
        if (last == nullptr) {
            *list = item;
        } else {
            last->Next = item;
            item->Prev = last;
        }
    }
    return item;
}

void FreeSelectItem(SELECTITEM **item)
{
    if (item == nullptr || *item == nullptr)
        return;
    SELECTITEM *doomed = *item;
    *item = nullptr;
    FreeExpressionLink(&doomed->Link);
    QRV_ObjectFree(doomed->Owner, doomed);
}

void FreeSelectItemChain(SELECTITEM **list)
{
    if (list == nullptr)
        return;
    SELECTITEM *item = *list;
    *list = nullptr;
    while (item != nullptr) {
        SELECTITEM *next = item->Next;
        FreeSelectItem(&item);
        item = next;
    }
}
