/*
 * Computes LEN, DATETOCHAR and CHARTODATE for the evaluators and leaves the result in the function
 * node, which is reached through the parent of the first argument. A column argument is first
 * bound through BoundColumnField, then its type letter is tested, and only then is its text read.
 * LEN calls EvalDateToCharFunc itself when its argument is a DATETOCHAR node, so the inner text is
 * ready before it is measured.
 */
#include "sql/scalar_functions.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "sql/date_text.h"
#include "sql/expr_support.h"
#include "sql/from_list.h"
#include "sql/postfix_link.h"
#include "sql/tokens.h"
#include "store/table_object.h"

namespace {

int Refuse(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgInfo);
    return -1;
}

bool IsColumn(const POSTFIXLINK *node)
{
    return node->kind == IDENTIFIER || node->kind == IDENTIFIER_DOT_IDENTIFIER ||
           node->kind == STRING_DOT_IDENTIFIER;
}

bool IsDateLetter(char type)
{
    return type == 'D' || type == 'd';
}

const char *DateToCharRefusal()
{
    return "EvalDateToCharFunc: Argument must be a character string.";
}

}  // namespace

int EvalLengthFunc(VELQUOR_OBJECT *obj, POSTFIXLINK *args, FROMLISTENTRY *from, int mode, QUERYRESULT *query)
{
    if (args == nullptr || args->parent == nullptr)
        return -1;
    POSTFIXLINK *len = args->parent;
    if (IsColumn(args)) {
        recordinfo *field = BoundColumnField(obj, args, from, mode, query);
        if (field == nullptr)
            return -1;
        // strchr also finds the terminating zero of its list, so an unset type letter has to be
        // refused first.
        if (field->type == '\0' || std::strchr("CLSTVclstv", field->type) == nullptr)
            return Refuse(obj, "EvalLengthFunc: Argument must be a char/varchar/text data type.");
        if (mode == 0)
            len->value = static_cast<double>(TrimmedSpan(field->value).length);
        return 1;
    }
    switch (args->kind) {
    case STRING:
        if (mode == 0)
            len->value = static_cast<double>(args->text != nullptr ? std::strlen(args->text) : 0);
        break;
    case NULL_:
        if (mode == 0)
            len->value = 0;
        break;
    case DATETOCHAR:
        // The inner function writes its text into its own node, which is args here, and does so in
        // the check pass too. A formatted date of 20240131 gives the length 8.
        if (EvalDateToCharFunc(obj, args->args, from, mode, query) != 1)
            return 0;
        if (mode == 0)
            len->value = static_cast<double>(std::strlen(args->resultText));
        break;
    default:
        break;  // a number-looking text is not measured: the node keeps its value
    }
    return 1;
}

int EvalDateToCharFunc(VELQUOR_OBJECT *obj, POSTFIXLINK *args, FROMLISTENTRY *from, int mode, QUERYRESULT *query)
{
    if (args == nullptr || args->parent == nullptr)
        return -1;
    if (!IsColumn(args))
        return Refuse(obj, DateToCharRefusal());
    recordinfo *field = BoundColumnField(obj, args, from, mode, query);
    if (field == nullptr)
        return -1;
    if (!IsDateLetter(field->type))
        return Refuse(obj, DateToCharRefusal());
    // The format is the second argument; without one, or without its text, an empty format goes to
    // FormatDateText.
    const char *format = args->next != nullptr && args->next->text != nullptr ? args->next->text : "";
    POSTFIXLINK *node = args->parent;
    CopyText(node->resultText, sizeof node->resultText, FormatDateText(obj, field->value, format));
    return 1;
}

int EvalCharToDateFunc(VELQUOR_OBJECT *obj, POSTFIXLINK *args, FROMLISTENTRY *from, int mode, QUERYRESULT *query)
{
    if (args == nullptr || args->parent == nullptr)
        return -1;
    const char *text;
    if (args->kind == STRING) {
        text = args->text;
    } else if (args->kind == IDENTIFIER) {
        recordinfo *field = BoundColumnField(obj, args, from, mode, query);
        if (field == nullptr)
            return -1;
        if (!IsDateLetter(field->type))
            return Refuse(obj, DateToCharRefusal());
        text = field->value;
    } else {
        return Refuse(obj, DateToCharRefusal());
    }
    // The check pass ends after the type test; the text is parsed in the computing pass alone.
    if (mode != 0)
        return 1;
    POSTFIXLINK *node = args->parent;
    int64_t date = ParseDateText(obj, text);
    node->value = static_cast<double>(date);
    // ParseDateText leaves the eight digits in obj->DateDigits, from where they are copied at
    // once. A date number of 0 leaves resultText as it was.
    if (date != 0)
        CopyText(node->resultText, sizeof node->resultText, obj->DateDigits);
    return 1;
}
