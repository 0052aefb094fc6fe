// The output item list of a query (its RecList): one recordinfo per result
// column, in select-list order, describing the column and holding the value
// of the current row. The SELECT executor makes the columns from the select
// items; the row producers fill their values; the result API reads them.
//
// A column uses the item part of its recordinfo so:
//   item_code        the column kind (kItemKind... below)
//   item_word        the token code that classes the column: 1 a field, the
//                    function's code for a column function, LEN or
//                    DATETOCHAR, 2 an expression or number, 46 a text
//                    constant, the rowid code for a record number
//   item_value_word  1 for a column computed by a column function, LEN or
//                    DATETOCHAR
//   item_flag        1 for a hidden column of a GROUP BY query
//   item_text        the heading (alias), empty when none
//   mapped_field     GROUP BY: the result-table column holding the same value
//   source           a field column's table field; a record-number column's
//                    record node
// and node kind 12. The select item of a computed column is found through
// the item's link, whose first node records its column (outputItem).
#pragma once
#include <cstdint>

#include "exec/query_result.h"

struct SELECTITEM;
struct FROMLISTENTRY;

// Column kinds.
constexpr int32_t kItemKindField = 13;            // a table field: copied from its source
constexpr int32_t kItemKindExpression = 14;       // computed by the item's link, "%1.*f"
constexpr int32_t kItemKindTextConstant = 15;     // a text constant, set once
constexpr int32_t kItemKindNumberConstant = 16;   // a number constant alone, set once
constexpr int32_t kItemKindGroupExpression = 17;  // a column function of a GROUP BY query
constexpr int32_t kItemKindRowId = 18;            // a record number, "%ld"
constexpr int32_t kItemKindDateText = 19;         // DATETOCHAR(...): its text

// Makes one column and appends it to the list. kind 13 is made from field
// (a field of a table's record list: name, alias, width, type, decimals);
// kinds 14, 15, 16, 18 and 19 from item (a compiled and checked select item;
// the constant kinds take their text from its first node). NULL after
// "AddSqlQryField: Record node allocation error", "AddSqlQryField: Invalid
// query type" or "AddSqlQryField: Record Data allocation error" (empty
// title). from, when given, is a member of the list the end is looked for
// from (as for NewSelectItem).
recordinfo *AddSqlQryField(VELQUOR_OBJECT *obj, QUERYITEMSLIST **list, recordinfo *field, SELECTITEM *item,
                           int32_t kind, int32_t token, uint8_t aggregate, recordinfo *from = nullptr);
// A column of kind 17 for the item ("EXPRESSION", the engine's number
// precision + 20 wide, type 'n'). NULL after "AddSI: Record node allocation
// error", or without a message when the value buffer cannot be had.
recordinfo *AddSI(VELQUOR_OBJECT *obj, QUERYITEMSLIST **list, SELECTITEM *item);

// True when a table of another entry of the FROM list has a field so named.
bool IsFieldInOtherTable(FROMLISTENTRY *from, FROMLISTENTRY *entry, const char *name);

// The columns of the query's select items (checked against its FROM list),
// appended to RecList in select-list order: a plain field gives its table
// field's column (the field takes the item's alias), t.* and * every field
// of their tables (a name that two tables share is written qualified), a
// constant its constant column, a record number, DATETOCHAR and every other
// expression a computed column. A column function, LEN or record number
// alone is named by its word when the item has no alias. In a GROUP BY query
// groupColumn, when given, is tried first for expressions and column
// functions; NULL from it makes the ordinary column. 1, or 0 after a report.
typedef recordinfo *(*GroupColumnMaker)(QUERYRESULT *query, SELECTITEM *item);
int AddSelectItemColumns(VELQUOR_OBJECT *obj, QUERYRESULT *query, GroupColumnMaker groupColumn);

// The select item whose link made the column; NULL for a field column.
SELECTITEM *FindColumnItem(QUERYRESULT *query, const recordinfo *column);

// Column values, blank-filled to the column width: a computed number with
// "%1.*f" and the engine's precision (fewer decimals when the text would not
// fit, so the whole part stays whole), a whole number ("%ld" of a record
// number), a text cut at the width.
void PutColumnNumber(recordinfo *column, double value);
void PutColumnWhole(recordinfo *column, double value);
void PutColumnText(recordinfo *column, const char *text);
