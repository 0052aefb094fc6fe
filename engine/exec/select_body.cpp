// The SELECT front end and parser. The clauses read here are the select list
// (through the select-item compiler), the FROM list of local tables, the
// WHERE condition, GROUP BY with HAVING, ORDER BY and DISTINCT; the executor (exec/select_exec.h) runs the result.
#include "exec/select_body.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "catalog/systable_rows.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/system_table_code.h"
#include "exec/query_result.h"
#include "exec/query_parts.h"
#include "exec/select_exec.h"
#include "exec/select_into.h"
#include "exec/select_sort.h"
#include "exec/select_join.h"
#include "exec/select_view.h"
#include "security/rights.h"
#include "sql/condition_eval.h"
#include "sql/from_list.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/select_compiler.h"
#include "sql/select_eval.h"
#include "sql/select_item.h"
#include "sql/select_token.h"
#include "sql/tokens.h"
#include "sql/where_compiler.h"
#include "store/open_table.h"

namespace {

FROMLISTENTRY *VirtualTable(VELQUOR_OBJECT *obj, QUERYRESULT *query);

constexpr TOKENCODE kFromSet[] = {FROM, NOTOKEN};

const char *Text(VELQUOR_OBJECT *obj)
{
    return obj->locals.TokenText;
}

bool IsWord(VELQUOR_OBJECT *obj, const char *word)
{
    return QRV_StrICmp(Text(obj), word) == 0;
}

bool IsOneOf(VELQUOR_OBJECT *obj, const char *const *words)
{
    for (; *words != nullptr; ++words)
        if (IsWord(obj, *words))
            return true;
    return false;
}

// The words that end a FROM list.
const char *const kFromStopWords[] = {"where", "group", "union", "intersect", "minus", "order", "into", nullptr};
const char *const kJoinWords[] = {"inner", "full", "left", "right", nullptr};

// A parenthesised SELECT of the FROM list, the left parenthesis current: run
// at once, its rows become the table of a new entry. The token after the
// right parenthesis is read.
FROMLISTENTRY *VirtualTable(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    GetSelectItemToken(obj);
    if (!IsWord(obj, "select")) {
        ReportMessage(obj, nullptr, "Missing SELECT statement after '(' in from table statement", kTitleSql, 0);
        return nullptr;
    }
    // Each level parses and runs its select on the thread's stack: a level
    // of parentheses like any other, bounded with them.
    ExpressionNesting nesting(obj);
    if (!nesting.ok())
        return nullptr;
    // After a failure the query stays in the statement's chain and goes with it.
    QUERYRESULT *inner = NewQueryObject(obj);
    if (inner == nullptr) {
        ReportMessage(obj, nullptr, "Virtual Table could not be created. Lack of memory.", kTitleSql, kMsgError);
        return nullptr;
    }
    inner->IsVirtualTable = 1;
    inner->PrepareOnly = query->PrepareOnly;
    GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr) || !ParseSelect(obj, &inner, 1))
        return nullptr;
    if (obj->locals.Token != RPAREN) {
        ReportMessage(obj, nullptr, "Missing ) in from statement", kTitleSql, 0);
        return nullptr;
    }
    FROMLISTENTRY *entry = AddVirtualTable(obj, query, inner);
    if (entry != nullptr)
        GetSelectItemToken(obj);
    return entry;
}

// One table of the FROM list, the name current: checked against systable and
// the user's rights and opened into a new entry. The next token is read.
FROMLISTENTRY *FromTable(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (obj->locals.Token == LPAREN)
        return VirtualTable(obj, query);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table name expected. Found '%s' ", Text(obj));
        return nullptr;
    }
    char name[kFromNameSize];
    bool fits = std::strlen(Text(obj)) < sizeof name;
    CopyText(name, sizeof name, Text(obj));
    GetSelectItemToken(obj);
    if (obj->locals.Token == ATSIGN) {
        if (obj->locals.LeadingBlanks[0] != '\0') {
            ReportMessage(obj, nullptr, "blank space before '@'", kTitleSql, kMsgInfo);
            return nullptr;
        }
        ReadRawWord(obj);
        if (obj->locals.LeadingBlanks[0] != '\0') {
            ReportMessage(obj, nullptr, "blank space after '@'", kTitleSql, kMsgInfo);
            return nullptr;
        }
        char host[kFromNameSize];
        CopyText(host, sizeof host, Text(obj));
        GetSelectItemToken(obj);
        // The table lives on another server: its catalog row and the rights
        // on it are that server's to check when it is fetched.
        return AddFromTable(obj, &query->FromList, name, host, 1);
    }

    // The name becomes a file name (under table/ unless it names a system
    // table): nothing in it may lead anywhere else, and a cut name would be
    // another table. The system-table test reads only the file-name part, so
    // the rule holds for both forms.
    char path[kFromNameSize + 8];
    fits = fits && IsSafeTableName(name);
    if (fits && GetSystemTableCode(obj, name) != 0) {
        CopyText(path, sizeof path, name);
    } else {
        constexpr char kTableDir[] = "table/";
        size_t length = std::strlen(name);
        fits = fits && sizeof kTableDir + length <= sizeof path;
        if (fits) {
            std::memcpy(path, kTableDir, sizeof kTableDir - 1);
            std::memcpy(path + sizeof kTableDir - 1, name, length + 1);
        }
    }
    // path is made only for a name that fits.
    const char *file_name = fits ? ExtractFileName(path) : name;
    SysTableEntry entry;
    if (!fits || GetSysTableEntry(obj, path, &entry) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has no entry in the database", file_name);
        return nullptr;
    }
    if (IsSysTableEntryDropped(&entry)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' has been dropped from the database", file_name);
        return nullptr;
    }
    if (!CheckTableRights(obj, kSelectRightsCode, &entry)) {
        ReportMessage(obj, nullptr, "Authorization failure.", "", kMsgError);
        return nullptr;
    }
    FROMLISTENTRY *added = AddFromTable(obj, &query->FromList, path, "", 0);
    // A view gives its columns at once: the items, the conditions and the
    // clauses after it are checked against them.
    if (added != nullptr && added->viewMark == kFromView && !ExecCreateView(obj, query, added))
        return nullptr;
    return added;
}

// The alias after a table, the word current: checked for duplicates and kept.
bool TakeAlias(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry)
{
    if (IsDuplicateAlias(obj, query->FromList, Text(obj)))
        return false;
    char alias[kSelectAliasLimit + 1];
    CopyText(alias, sizeof alias, Text(obj));
    CopyText(entry->alias, sizeof entry->alias, alias);
    GetSelectItemToken(obj);
    return true;
}

// INNER JOIN, LEFT / RIGHT / FULL OUTER JOIN with the partner table, its
// alias and the ON condition, the join word current.
int ParseJoinClause(VELQUOR_OBJECT *obj, QUERYRESULT *query);

// The query whose WHERE is being compiled on this thread: a sub-select met
// there belongs to it, and its correlated column references look for their
// tables in its FROM list (and on outwards).
thread_local QUERYRESULT *t_enclosing = nullptr;

class EnclosingQuery {
public:
    explicit EnclosingQuery(QUERYRESULT *query) : saved_(t_enclosing) { t_enclosing = query; }
    ~EnclosingQuery() { t_enclosing = saved_; }
    EnclosingQuery(const EnclosingQuery &) = delete;
    EnclosingQuery &operator=(const EnclosingQuery &) = delete;

private:
    QUERYRESULT *saved_;
};

// The select list, the first item token current.
int ParseSelectItems(VELQUOR_OBJECT *obj, QUERYRESULT *query, bool countItems)
{
    SELECTITEM *item = nullptr;
    for (;;) {
        item = NewSelectItem(obj, &query->SelectItems, item);
        if (item == nullptr) {
            ReportMessage(obj, nullptr, "ParseSelect: out of memory.", kTitleSql, kMsgError);
            return 0;
        }
        if (countItems)
            ++query->ItemCount;
        if (!SelectItemExpression(obj, query, item))
            return 0;
        bool bracketed = obj->locals.Token == LBRACKET;
        if (bracketed || (obj->locals.Token == IDENTIFIER && !IsWord(obj, "from"))) {
            // item alias, item AS alias, or item [alias]
            if (bracketed) {
                GetSelectItemToken(obj);
                if (obj->locals.Token != IDENTIFIER) {
                    ReportMessage(obj, nullptr, "Missing field alias name", kTitleSql, kMsgError);
                    return 0;
                }
            } else if (IsWord(obj, "as")) {
                GetSelectItemToken(obj);
            }
            CopyText(item->Alias, sizeof item->Alias, Text(obj));
            GetSelectItemToken(obj);
            if (bracketed) {
                if (obj->locals.Token != RBRACKET) {
                    ReportMessage(obj, nullptr, "Missing ']'", kTitleSql, kMsgError);
                    return 0;
                }
                GetSelectItemToken(obj);
            }
            int64_t head = item->Link != nullptr ? item->Link->kind : 0;
            if (head == IDENTIFIER_DOT_STAR || head == STRING_DOT_STAR || head == STARFIELD) {
                ReportMessage(obj, nullptr, "Alias not allowed in '*'.", kTitleSql, kMsgError);
                return 0;
            }
        }
        if (obj->locals.Token != COMMA)
            return 1;
        GetSelectItemToken(obj);
    }
}

bool IsSortColumnToken(TOKENCODE token)
{
    return token == IDENTIFIER || token == IDENTIFIER_DOT_IDENTIFIER || token == STRING_DOT_IDENTIFIER;
}

// The word BY after GROUP or ORDER (current), then the clause object made.
bool ClauseAfterBy(VELQUOR_OBJECT *obj, bool (*make)(VELQUOR_OBJECT *, QUERYRESULT *), QUERYRESULT *query)
{
    GetSelectItemToken(obj);
    if (!IsWord(obj, "by")) {
        ReportMessage(obj, nullptr, "Missing Keyword: 'BY'.", kTitleSql, kMsgError);
        return false;
    }
    if (!make(obj, query)) {
        ReportMessage(obj, nullptr, "ParseSelect: out of memory.", kTitleSql, kMsgError);
        return false;
    }
    return true;
}

bool MakeGroupBy(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    return CreateGroupByClause(obj, query) != nullptr;
}

bool MakeOrderBy(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    return CreateOrderByClause(obj, query) != nullptr;
}

// GROUP, the word current: BY and the columns, then HAVING and its condition.
int ParseGroupByClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (!ClauseAfterBy(obj, MakeGroupBy, query))
        return 0;
    const char *const stops[] = {"having", "order", "into", nullptr};
    do {
        GetSelectItemToken(obj);
        if (!IsSortColumnToken(obj->locals.Token) || IsOneOf(obj, stops))
            break;
        if (!AddGroupByItem(obj, query, obj->locals.Token, Text(obj)))
            return 0;
        GetSelectItemToken(obj);
    } while (obj->locals.Token == COMMA);
    if (query->GroupBy->GroupItems == nullptr) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid group by item: '%s'", Text(obj));
        return 0;
    }
    if (!IsWord(obj, "having"))
        return 1;
    EnclosingQuery enclosing(query);
    if (!ParseHavingClause(obj, &query->GroupBy->Having))
        return 0;
    if (query->GroupBy->Having != nullptr)
        query->GroupBy->Having->query = query;
    return 1;
}

// ORDER, the word current: BY, the columns and one direction for them all.
int ParseOrderByClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (!ClauseAfterBy(obj, MakeOrderBy, query))
        return 0;
    query->OrderBy->Descending = 0;
    for (;;) {
        GetSelectItemToken(obj);
        if (!IsSortColumnToken(obj->locals.Token) || IsWord(obj, "into"))
            break;
        if (!AddOrderByItem(obj, query, obj->locals.Token, Text(obj)))
            return 0;
        GetSelectItemToken(obj);
        if (obj->locals.Token == COMMA)
            continue;
        if (IsWord(obj, "asc") || IsWord(obj, "ascending")) {
            GetSelectItemToken(obj);
        } else if (IsWord(obj, "desc") || IsWord(obj, "descending")) {
            query->OrderBy->Descending = 1;
            GetSelectItemToken(obj);
        }
        break;
    }
    if (query->OrderBy->OrderItems == nullptr) {
        ReportMessage(obj, nullptr, "Invalid order by item.", kTitleSql, kMsgError);
        return 0;
    }
    return 1;
}

}  // namespace

namespace {

// Join kinds as JoinType holds them.
constexpr uint8_t kJoinRight = 1;
constexpr uint8_t kJoinLeft = 2;
constexpr uint8_t kJoinFull = 3;
constexpr uint8_t kJoinInner = 4;

int MissingKeyword(VELQUOR_OBJECT *obj, const char *word)
{
    ReportFormatted(obj, kTitleSql, kMsgError, "Missing Keyword: '%s'.", word);
    return 0;
}

int ParseJoinClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    uint8_t kind = IsWord(obj, "inner") ? kJoinInner
                   : IsWord(obj, "left") ? kJoinLeft
                   : IsWord(obj, "right") ? kJoinRight
                                          : kJoinFull;
    GetSelectItemToken(obj);
    if (kind != kJoinInner) {
        if (!IsWord(obj, "outer"))
            return MissingKeyword(obj, "outer");
        GetSelectItemToken(obj);
    }
    if (!IsWord(obj, "join"))
        return MissingKeyword(obj, "join");
    query->JoinType = kind;
    GetSelectItemToken(obj);
    FROMLISTENTRY *partner = FromTable(obj, query);
    if (partner == nullptr)
        return 0;
    if (obj->locals.Token == IDENTIFIER && !IsWord(obj, "on") && !IsOneOf(obj, kJoinWords) &&
        !IsOneOf(obj, kFromStopWords) && !TakeAlias(obj, query, partner))
        return 0;
    // A join without ON would pair nothing: it is refused here rather than
    // failing the scan without a word.
    if (!IsWord(obj, "on")) {
        ReportMessage(obj, nullptr, "Missing keyword 'ON' in join statement", "", 0);
        return 0;
    }
    GetWhereToken(obj);
    EnclosingQuery enclosing(query);
    if (!WhereStatement(obj, &query->OnLink))
        return 0;
    if (query->OnLink != nullptr)
        query->OnLink->query = query;
    // The condition's reader takes a word before '(' for a function's name:
    // after a whole condition it is the next clause's keyword (WHERE
    // (...)), whose '(' is still to be read.
    if (obj->locals.Token == USERFUNC)
        obj->locals.Token = IDENTIFIER;
    return 1;
}

}  // namespace

int ParseSetOperationSelect(VELQUOR_OBJECT *obj, QUERYRESULT *first)
{
    if (first == nullptr)
        return 0;
    char word[32];
    CopyText(word, sizeof word, Text(obj));
    GetSelectItemToken(obj);
    if (!IsWord(obj, "select")) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Missing keyword SELECT after '%s'", word);
        return 0;
    }
    // After a failure the query stays in the statement's chain and goes with it.
    QUERYRESULT *second = NewQueryObject(obj);
    if (second == nullptr) {
        ReportMessage(obj, nullptr, "ParseSelect: out of memory.", kTitleSql, kMsgError);
        return 0;
    }
    second->IsSetOperand = 1;
    GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr) || !ParseSelect(obj, &second, 0))
        return 0;
    first->SetOperand = second;
    return 1;
}

int ParseFromClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (query == nullptr)
        return 0;
    GetSelectItemToken(obj);
    FROMLISTENTRY *entry = FromTable(obj, query);
    if (entry == nullptr)
        return 0;
    if (IsOneOf(obj, kFromStopWords))
        return 1;
    if (obj->locals.Token == IDENTIFIER && !IsOneOf(obj, kJoinWords) && !TakeAlias(obj, query, entry))
        return 0;
    // A join names exactly one partner and ends the FROM list.
    if (IsOneOf(obj, kJoinWords))
        return ParseJoinClause(obj, query);
    while (obj->locals.Token == COMMA) {
        TokenMark mark = MarkToken(obj);
        GetSelectItemToken(obj);
        if (query->IsSubQuery && IsWord(obj, "select")) {
            // The comma belongs to the enclosing list: put it back.
            RereadFromMark(obj, mark);
            return 1;
        }
        entry = FromTable(obj, query);
        if (entry == nullptr)
            return 0;
        if (IsOneOf(obj, kFromStopWords))
            return 1;
        if (obj->locals.Token == IDENTIFIER && !TakeAlias(obj, query, entry))
            return 0;
    }
    return 1;
}

int ParseWhereClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (query == nullptr)
        return 0;
    GetWhereToken(obj);
    // UPDATE and DELETE come here too: their sub-selects may read the record
    // being changed.
    EnclosingQuery enclosing(query);
    return WhereStatement(obj, &query->WhereLink) ? 1 : 0;
}

int CheckSelectItems(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (query == nullptr)
        return 0;
    return CheckSelectItemList(obj, query, query->SelectItems, query->FromList, query->GroupBy != nullptr);
}

namespace {

// INTO [TEMP] table: the bare table name goes to IntoName; the table is made
// from the finished rows (WriteQueryIntoTable). TEMP changes nothing.
bool ParseIntoClause(VELQUOR_OBJECT *obj, QUERYRESULT *query)
{
    if (query->IsSubQuery || query->IsInsertSubQuery) {
        ReportMessage(obj, nullptr, "Clause INTO is not allowed in subselect operation.", kTitleSql, kMsgError);
        return false;
    }
    // A cursor's name is its query's target already.
    if (query->IsCursorQuery) {
        ReportMessage(obj, nullptr, "Statement INTO is not allowed in create cursor statement", kTitleSql, kMsgError);
        return false;
    }
    GetListToken(obj);
    if (IsWord(obj, "temp"))
        GetListToken(obj);
    if (obj->locals.Token != IDENTIFIER && obj->locals.Token != STRING) {
        ReportMessage(obj, nullptr, "Table name expected", kTitleSql, kMsgError);
        return false;
    }
    // System tables are never a target: their names are taken.
    if (GetSystemTableCode(obj, obj->locals.TokenText) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Table '%s' already exists.", obj->locals.TokenText);
        return false;
    }
    // INTO makes a table: the right withdrawn from CREATE TABLE goes with it.
    if (!MayCreateTable(obj) || !CheckIntoTarget(obj, obj->locals.TokenText))
        return false;
    CopyText(query->IntoName, sizeof query->IntoName, obj->locals.TokenText);
    GetListToken(obj);
    return true;
}

}  // namespace

int ParseSelect(VELQUOR_OBJECT *obj, QUERYRESULT **slot, int noEndTest)
{
    QUERYRESULT *query = slot != nullptr ? *slot : nullptr;
    if (query == nullptr)
        return 0;
    query->IntoName[0] = '\0';
    // The sub-select node of a condition lies in the link of the query whose
    // WHERE is being compiled.
    if (query->IsSubQuery && query->OwnerNode != nullptr && query->OwnerNode->query == nullptr)
        query->OwnerNode->query = t_enclosing;
    query->Distinct = 0;
    if (obj->locals.Token == UNIQUE || obj->locals.Token == DISTINCT ||
        (obj->locals.Token == IDENTIFIER && (IsWord(obj, "unique") || IsWord(obj, "distinct")))) {
        query->Distinct = 1;
        GetSelectItemToken(obj);
    }
    bool nested = query->IsSubQuery || query->IsInsertSubQuery;
    if (!ParseSelectItems(obj, query, !nested))
        return 0;

    if (obj->locals.Token == IDENTIFIER && IsWord(obj, "from"))
        obj->locals.Token = FROM;
    if (!ExpectToken(obj, kFromSet, nullptr, nullptr) || !ParseFromClause(obj, query))
        return 0;

    if (obj->locals.Token == IDENTIFIER && IsWord(obj, "where")) {
        obj->locals.Token = WHERE;
        if (!ParseWhereClause(obj, query))
            return 0;
        if (query->WhereLink != nullptr)
            query->WhereLink->query = query;
    }

    if (query->IsCursorQuery) {
        // A cursor keeps the rows as the scan finds them: GROUP BY, ORDER BY
        // and the set operations are left to the end test.
        if (IsWord(obj, "group")) {
            GetSelectItemToken(obj);
            if (!IsWord(obj, "by")) {
                ReportMessage(obj, nullptr, "Missing Keyword: 'BY'.", kTitleSql, kMsgError);
                return 0;
            }
            GetSelectItemToken(obj);
        }
    } else {
        if (IsWord(obj, "group") && !ParseGroupByClause(obj, query))
            return 0;
        if (IsWord(obj, "order") && !ParseOrderByClause(obj, query))
            return 0;
    }

    // A set operation joins exactly two SELECTs: the second one's set-operation
    // word is left to its end test.
    if (!query->IsSetOperand && !query->IsCursorQuery) {
        const char *const setWords[] = {"union", "intersect", "minus"};
        for (uint8_t op = 1; op <= 3; ++op) {
            if (!IsWord(obj, setWords[op - 1]))
                continue;
            query->SetOperation = op;
            if (!ParseSetOperationSelect(obj, query))
                return 0;
            break;
        }
    }

    // The rows of a set operation go to no table: an INTO after the second
    // SELECT is left to its end test, and one before a set-operation word
    // leaves that word to the first query's.
    if (!query->IsSetOperand && IsWord(obj, "into") && !ParseIntoClause(obj, query))
        return 0;
    query->IsInto = query->IntoName[0] != '\0' ? 1 : 0;

    if (!noEndTest && !nested && !query->IsVirtualTable && !ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    if (CheckSelectItems(obj, query) < 1)
        return 0;
    if (query->OnLink != nullptr && EvalConditionLink(obj, query, query->OnLink, query->FromList, kCheckMode) < 0)
        return 0;
    if (query->WhereLink != nullptr &&
        EvalConditionLink(obj, query, query->WhereLink, query->FromList, kCheckMode) < 0)
        return 0;
    if (query->GroupBy != nullptr && query->GroupBy->Having != nullptr &&
        EvalConditionLink(obj, query, query->GroupBy->Having, query->FromList, kCheckMode) < 0)
        return 0;
    return 1;
}

int SelectBody(VELQUOR_OBJECT *obj, QUERYRESULT **slot)
{
    QUERYRESULT *query = slot != nullptr ? *slot : nullptr;
    if (query == nullptr)
        return 0;
    if (query->SubQueryScanned)
        return 1;
    bool nested = query->IsSubQuery || query->IsInsertSubQuery;
    if (!nested)
        GetSelectItemToken(obj);
    if (!ExpectToken(obj, SelectItemStartSet, nullptr, nullptr))
        return 0;
    if (!ParseSelect(obj, slot, 0))
        return 0;
    int ran = ExecuteQuery(obj, slot);
    if (nested)
        return 1;
    if (!ran) {
        FreeQueryObject(obj, slot);
        return 0;
    }
    // Every successful SELECT sets this line: it is written without the
    // formatting machinery.
    char status[64];
    auto [end, ec] = std::to_chars(status, status + 24, static_cast<long>(obj->ResultRowCount));
    (void)ec;
    std::memcpy(end, " Records retrieved", sizeof " Records retrieved");
    SetSqlError(obj, 0, status);
    if (query->RowCount > 0)
        FreeFromTableList(query);
    else
        FreeQueryObject(obj, slot);
    return 1;
}
