/*
 * Compiles, evaluates and frees an index's FOR condition, with a NULL link standing for no
 * condition.
 */
#include "index/index_for.h"

#include "index/for_condition.h"
#include "sql/postfix_link.h"
#include "store/table_object.h"

bool CompileIndexFor(TABLEOBJECT *table, const char *text, POSTFIXLINK **link)
{
    if (link == nullptr)
        return false;
    *link = nullptr;
    const char *p = text;
    // Only spaces count as blank; the compiler still gets the whole text, leading spaces included.
    while (p != nullptr && *p == ' ')
        ++p;
    if (p == nullptr || *p == '\0')
        return true;
    if (table == nullptr)
        return false;
    *link = CreatePostfixLink(table->owner, table->records, text);
    return *link != nullptr;
}

int EvaluateIndexFor(TABLEOBJECT *table, POSTFIXLINK *link)
{
    // Without a condition each record belongs to the index.
    if (link == nullptr)
        return 1;
    return EvalpostLink(table != nullptr ? table->owner : nullptr, link, kEvaluateMode);
}

void ReleaseIndexFor(POSTFIXLINK **link)
{
    if (link != nullptr)
        FreePostfixLink(link);
}
