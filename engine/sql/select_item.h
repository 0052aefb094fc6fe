// Select items: one record per item of a select list (also per value of an
// INSERT), holding the item's compiled link, its alias and the result of its
// last evaluation. The select-list parser makes them, the select-item
// compiler fills their links, the evaluators write their results, and the
// executor turns them into output columns. The chain belongs to its query,
// which releases it with FreeSelectItemChain.
#pragma once
#include <cstdint>
#include <type_traits>

struct VELQUOR_OBJECT;
struct POSTFIXLINK;

constexpr int kSelectAliasLimit = 218;          // longest alias kept
constexpr int kSelectResultTextSize = 65008;    // a DATETOCHAR result

struct SELECTITEM {
    SELECTITEM *Next;
    SELECTITEM *Prev;
    // Head of the compiled expression; NULL only when compiling failed. The
    // head node's selectItem points back here, through which the evaluator
    // writes the result into the item.
    POSTFIXLINK *Link;
    // Token code of the last result: NUMBER, STRING, CHARTODATE, or an
    // aggregate's code after an accumulating pass; 0 when cleared.
    int64_t ResultKind;
    double ResultValue;
    // Set to 0 for every item when a query starts; the executor counts
    // aggregate rows only while the first item's counter is below 2.
    int64_t RowCounter;
    char Alias[kSelectAliasLimit + 1];
    char ResultText[kSelectResultTextSize];
    VELQUOR_OBJECT *Owner;
};
static_assert(std::is_trivially_destructible_v<SELECTITEM>, "lives in the engine heap");

// A cleared item (its result text empty) from the statement object's heap,
// appended at the end of the chain *list when list is given; NULL when the
// heap is exhausted. from, when given, is a member of the chain (the item
// appended last) the end is looked for from, so that a list built item by
// item is not walked again from its head for each.
SELECTITEM *NewSelectItem(VELQUOR_OBJECT *obj, SELECTITEM **list, SELECTITEM *from = nullptr);
// Frees the item's link (FreeExpressionLink), then the item; *item := NULL.
// The item must already be unlinked from any chain (or be its only member).
void FreeSelectItem(SELECTITEM **item);
// Frees every item of the chain from *list on; *list := NULL.
void FreeSelectItemChain(SELECTITEM **list);
