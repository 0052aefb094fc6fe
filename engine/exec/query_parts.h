// What a query object owns besides its items and rows: the select items, the
// compiled WHERE and ON links, the GROUP BY / ORDER BY / DISTINCT clause
// objects with their work files, and the FROM list with its open tables.
// FreeQueryObject releases them through these four operations, in this order.
#pragma once

struct QUERYRESULT;

// Frees every select item of the query; SelectItems becomes NULL.
void FreeSelectItemList(QUERYRESULT *query);
// Frees the WHERE and ON links (sub-selects in them release their own
// queries); both become NULL.
void FreeQueryLinks(QUERYRESULT *query);
// Closes and deletes the clause objects' work files, then releases GroupBy,
// OrderBy and DistinctClause; all three become NULL.
void ReleaseClauseObjects(QUERYRESULT *query);
// Releases the FROM list entry by entry (lock lists, view and virtual-table
// queries, open tables); FromList becomes NULL.
void FreeFromTableList(QUERYRESULT *query);

// Lets the expression layer make, read and free the queries of sub-selects
// (sql/query_hooks.h); part of the engine's hook installation.
void InstallConditionQueryHooks();
