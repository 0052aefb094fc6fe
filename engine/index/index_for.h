// The index store's road to FOR conditions: compiling an index's stored FOR
// text against its table, evaluating it on the table's current record, and
// releasing it. Kept in one place so the builds and the open share it.
#pragma once

struct TABLEOBJECT;
struct POSTFIXLINK;

// Compiles a stored FOR text against the table's current record list into
// *link. True on success (a blank text gives a NULL link); false after the
// compiler's report.
bool CompileIndexFor(TABLEOBJECT *table, const char *text, POSTFIXLINK **link);
// 1 when the table's current record meets the condition (a NULL link always
// does), 0 when it does not, negative when it cannot be evaluated.
int EvaluateIndexFor(TABLEOBJECT *table, POSTFIXLINK *link);
// Frees the link and clears *link.
void ReleaseIndexFor(POSTFIXLINK **link);
