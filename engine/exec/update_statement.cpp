// UPDATE table [ROWID clause] SET [(] field = expression {, field = expression} [)] [WHERE condition];
// UPDATE table [ROWID clause] SET [(] ALL = expression [)] [WHERE condition];
//
// The new values of a record are computed from the record as it was read,
// checked by the field rules, the record's formulas are computed again, and
// the record is written back in place (its keys follow in the open indexes).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/trim.h"
#include "core/statement.h"
#include "exec/dml_visit.h"
#include "exec/field_rules.h"
#include "exec/query_result.h"
#include "exec/select_body.h"
#include "exec/statement_handlers.h"
#include "sql/expr_support.h"
#include "sql/formula.h"
#include "sql/lexer.h"
#include "sql/postfix_link.h"
#include "sql/select_compiler.h"
#include "sql/select_eval.h"
#include "sql/select_item.h"
#include "sql/select_token.h"
#include "sql/tokens.h"
#include "store/field_list.h"
#include "store/record_append.h"
#include "store/record_list.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

// Decimals of an expression's number before the field's own rules apply.
constexpr int kUpdateDecimals = 12;

enum SourceKind { kNoSource = 0, kCopyField = 13, kExpression = 14, kStringConstant = 15, kNumberConstant = 16 };

struct Assignment {
    std::string field;   // empty for ALL
    SELECTITEM *item;
};

struct Target {
    recordinfo *field;
    SELECTITEM *item;
    int source;
    recordinfo *copy_from;   // kCopyField
    std::string constant;    // kStringConstant, kNumberConstant
    // The record's new value, kept from record to record so that a change
    // of many records allocates nothing per record.
    std::string value;
    bool assigned = false;
    bool computed_number = false;
};

struct UpdateState {
    std::vector<Assignment> assignments;
    std::vector<Target> targets;
    std::vector<char> text;  // a value too long for ChangeRecord's own room
};

UpdateState &State(DmlStatement &s) { return *static_cast<UpdateState *>(s.state); }

bool IsAssign(VELQUOR_OBJECT *obj) { return obj->locals.Token == ASSIGN || obj->locals.Token == EQ; }

int Fail(VELQUOR_OBJECT *obj, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    return 0;
}

// One "= expression" after the target, into a new item of the query.
SELECTITEM *ParseAssignedExpression(DmlStatement &s, const char *alias)
{
    VELQUOR_OBJECT *obj = s.obj;
    SELECTITEM *item = NewSelectItem(obj, &s.query->SelectItems);
    if (item == nullptr) {
        Fail(obj, "Not enough memory!!");
        return nullptr;
    }
    CopyText(item->Alias, sizeof item->Alias, alias);
    obj->current_select_item = item;
    GetSelectItemToken(obj);
    if (!IsAssign(obj)) {
        Fail(obj, "'=' Expected.");
        return nullptr;
    }
    GetSelectItemToken(obj);
    if (!SelectItemExpression(obj, s.query, item))
        return nullptr;
    return item;
}

int ParseSet(DmlStatement &s)
{
    VELQUOR_OBJECT *obj = s.obj;
    UpdateState &u = State(s);
    u.assignments.clear();
    u.targets.clear();
    if (obj->locals.Token != SET && QRV_StrICmp(obj->locals.TokenText, "set") != 0)
        return Fail(obj, "Missing keyword: 'SET'");
    TOKENCODE token = GetSelectItemToken(obj);
    bool parenthesis = token == LPAREN;
    if (parenthesis)
        token = GetSelectItemToken(obj);
    if (token == ALL || (token == IDENTIFIER && QRV_StrICmp(obj->locals.TokenText, "all") == 0)) {
        SELECTITEM *item = ParseAssignedExpression(s, "");
        if (item == nullptr)
            return 0;
        u.assignments.push_back({"", item});
    } else {
        for (;;) {
            if (token != IDENTIFIER)
                return Fail(obj, "Field name expected.");
            char name[kSelectAliasLimit + 1];
            CopyText(name, sizeof name, obj->locals.TokenText);
            SELECTITEM *item = ParseAssignedExpression(s, name);
            if (item == nullptr)
                return 0;
            u.assignments.push_back({name, item});
            if (obj->locals.Token != COMMA)
                break;
            token = GetSelectItemToken(obj);
        }
    }
    if (parenthesis) {
        if (obj->locals.Token != RPAREN)
            return Fail(obj, "')' Expected");
        GetSqlToken(obj);
    }
    return CheckSelectItems(obj, s.query);
}

// The source of a target field, from the first node of its compiled value.
int SourceOf(DmlStatement &s, Target &target)
{
    POSTFIXLINK *first = target.item->Link;
    if (first == nullptr)
        return 1;
    bool alone = first->next == nullptr;
    switch (first->kind) {
    case USERFUNC:
        return Fail(s.obj, "User defined functions are not allowed in this version.");
    case IDENTIFIER:
        target.copy_from = alone ? (first->field != nullptr ? first->field : findfield(s.table->records, first->fieldName))
                                 : nullptr;
        target.source = target.copy_from != nullptr ? kCopyField : kExpression;
        return 1;
    case NUMBER:
        target.source = alone ? kNumberConstant : kExpression;
        target.constant = first->text != nullptr ? first->text : first->literalText;
        return 1;
    case STRING:
    case NUMBER_STRING:
        target.source = kStringConstant;
        target.constant = first->text != nullptr ? first->text : "";
        return 1;
    case NULL_:
        target.source = alone ? kStringConstant : kExpression;
        target.constant.clear();
        return 1;
    default:
        // Any other expression (functions, record numbers, arithmetic that
        // starts elsewhere) is computed: a value left unchanged would be a
        // statement reported done that did nothing.
        target.source = kExpression;
        return 1;
    }
}

// Whether changing a record may read other tables: a new value that reads
// one (a sub-select, a function), a changed field checked against its parent
// table, or a formula of the table (computed again with every change).
bool ReachesOtherTables(DmlStatement &s)
{
    for (const Target &t : State(s).targets) {
        if (LinkReachesOut(t.item->Link) || t.field->keytype == 'f' || t.field->keytype == 'F' ||
            t.field->foreign_key_flags != 0)
            return true;
    }
    for (const recordinfo *f = s.table->records; f != nullptr; f = f->next)
        if (f->defaultvalue[0] == '=')
            return true;
    return false;
}

int PrepareTargets(DmlStatement &s)
{
    UpdateState &u = State(s);
    recordinfo *list = s.table->records;
    for (const Assignment &a : u.assignments) {
        if (a.field.empty()) {
            SelectAllRecordFields(list);
            for (recordinfo *f = list; f != nullptr; f = f->next) {
                u.targets.push_back({f, a.item, kNoSource, nullptr, {}, {}, false, false});
                if (!SourceOf(s, u.targets.back()))
                    return 0;
            }
            continue;
        }
        recordinfo *field = findfield(list, a.field.c_str());
        if (field == nullptr) {
            ReportFormatted(s.obj, kTitleSql, kMsgError, "Field '%s' not found!!", a.field.c_str());
            return 0;
        }
        SelectFoundField(list, field, a.field.c_str());
        u.targets.push_back({field, a.item, kNoSource, nullptr, {}, {}, false, false});
        if (!SourceOf(s, u.targets.back()))
            return 0;
    }
    s.hold_table = !ReachesOtherTables(s);
    return 1;
}

bool IsNumericType(char type) { return type != '\0' && std::strchr("FNfn", type) != nullptr; }

// A number result as text: the fixed decimals, and for a field that is no
// number field without the zeros that only the format added.
std::string NumberText(const recordinfo *field, double value)
{
    char text[512];
    FormatComputedDecimal(text, sizeof text, value, IsNumericType(field->type) ? field->decimals : kUpdateDecimals);
    if (!IsNumericType(field->type)) {
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == '0')
            text[--n] = '\0';
        if (n > 0 && text[n - 1] == '.')
            text[--n] = '\0';
    }
    return text;
}

int ChangeRecord(DmlStatement &s, int64_t n)
{
    VELQUOR_OBJECT *obj = s.obj;
    UpdateState &u = State(s);
    // Every new value is computed from the record as it was read.
    for (Target &t : u.targets) {
        t.assigned = false;
        t.computed_number = false;
        switch (t.source) {
        case kCopyField:
            t.value = t.copy_from->value != nullptr ? t.copy_from->value : "";
            break;
        case kStringConstant:
            t.value = t.constant;
            break;
        case kNumberConstant:
            t.value = t.constant;
            t.computed_number = true;
            break;
        case kExpression:
            if (EvalSelectItemLink(obj, s.query, t.item->Link, s.query->FromList, kEvaluateMode, 0, 1) < 0) {
                s.query->Aborted = 1;
                return 0;
            }
            t.computed_number = t.item->ResultKind != STRING;
            if (t.computed_number)
                t.value = NumberText(t.field, t.item->ResultValue);
            else
                t.value = t.item->ResultText;
            break;
        default:
            continue;
        }
        t.assigned = true;
    }
    char room[512];
    for (Target &t : u.targets) {
        if (!t.assigned)
            continue;
        recordinfo *field = t.field;
        const size_t size = t.value.size() + 64;
        char *text = room;
        if (size > sizeof room) {
            u.text.resize(size);
            text = u.text.data();
        }
        CopyText(text, size, t.value.c_str());
        RTrim(text);
        if (!CheckFieldTypeValue(obj, field, 0, text) || !FitNumberToField(obj, field, text))
            return 0;
        // A number is never cut to fit a text field either.
        if (t.computed_number && !IsNumericType(field->type) &&
            static_cast<int64_t>(std::strlen(LTrim(text))) > field->width) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Field:'%s': Number '%s' does not fit the field width %d.",
                            field->name, LTrim(text), field->width);
            return 0;
        }
        if (!CheckFieldValueRules(obj, s.table, field, LTrim(text), n) ||
            !CheckForeignKeyValue(obj, s.table, field, LTrim(text)))
            return 0;
        t.value = text;
    }
    for (const Target &t : u.targets)
        if (t.assigned)
            SetRecordNodeValue(t.field, t.value.c_str());
    if (!RecomputeFormulas(obj, s.table->records))
        return 0;
    return SaveCurrentRecord(s.table) != 0 ? 1 : 0;
}

void FinishUpdate(DmlStatement &s)
{
    if (s.table != nullptr)
        UnselectAllRecordFields(s.table->records);
    State(s).targets.clear();
}

}  // namespace

int UpdateStatement(VELQUOR_OBJECT *obj)
{
    UpdateState state;
    const DmlSteps steps{ParseSet, PrepareTargets, ChangeRecord, FinishUpdate};
    return RunDmlStatement(obj, DmlKind::Update, steps, &state);
}
