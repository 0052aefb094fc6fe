// The FROM-list side of the field-scoped rights rules. FROM-list entries are
// built by the query parser, which does not exist yet: until it does no
// entry is ever found, so table-limited SELECT and UPDATE rows take no effect
// (rows with a blank tablename still refuse). The FROM-list module replaces
// this file.
#include "security/rights.h"

FROMLISTENTRY *FindFromEntry(FROMLISTENTRY *list, const char *table)
{
    (void)list;
    (void)table;
    return nullptr;
}

const char *FromEntryTablePath(FROMLISTENTRY *entry)
{
    (void)entry;
    return "";
}

int CompareFieldTable(const char *field_table_path, FROMLISTENTRY *entry)
{
    (void)field_table_path;
    (void)entry;
    return 1;
}
