// Until the index store exists no table has an open index, so each call has
// nothing to carry: the record writers reach these through their upkeep flag
// already, and the index store replaces the bodies.
#include "index/key_upkeep.h"

bool AddKey(TABLEOBJECT *, INDEXOBJECT **, int64_t)
{
    return true;
}

bool DeleteKey(TABLEOBJECT *, INDEXOBJECT **, int64_t)
{
    return true;
}

bool UpdateRecordKey(TABLEOBJECT *, INDEXOBJECT **, int64_t)
{
    return true;
}

INDEXOBJECT *RebuildIndex(TABLEOBJECT *, INDEXOBJECT **index)
{
    return index != nullptr ? *index : nullptr;
}

bool AddKeyToIndexes(TABLEOBJECT *, int64_t)
{
    return true;
}

bool DeleteKeyFromIndexes(TABLEOBJECT *, int64_t)
{
    return true;
}

bool UpdateKeyInIndexes(TABLEOBJECT *, int64_t)
{
    return true;
}

bool ChangeKeyState(TABLEOBJECT *, int64_t, bool)
{
    return true;
}

bool RebuildIndexes(TABLEOBJECT *)
{
    return true;
}
