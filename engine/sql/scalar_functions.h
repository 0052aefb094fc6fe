// The built-in scalar functions LEN, DATETOCHAR and CHARTODATE, shared by
// every evaluator that meets them. Each takes the head of the function's
// argument link (whose parent is the function node), the FROM list whose
// current records supply field values, and the mode (1 check: names are
// looked up and remembered; 0 compute). The result goes into the function
// node: value for LEN and CHARTODATE, resultText for DATETOCHAR and
// CHARTODATE. Each returns 1, or -1 after a report (title "QUORVANE RDBMS").
#pragma once

struct VELQUOR_OBJECT;
struct POSTFIXLINK;
struct FROMLISTENTRY;
struct QUERYRESULT;

// LEN(field) is the length of the field's text without the blanks around
// it; LEN('text') the length as written. A field must be of a text type
// (C L S T V c l s t v). 0 when a DATETOCHAR argument fails.
//
// query: the query whose condition or item holds the function; a qualified
// column argument is then looked up in its scope (BoundColumnField).
int EvalLengthFunc(VELQUOR_OBJECT *obj, POSTFIXLINK *args, FROMLISTENTRY *from, int mode,
                   QUERYRESULT *query = nullptr);

// DATETOCHAR(datefield, 'format'): the date formatted (date_text.h), in
// every pass. The field must be of type D or d.
int EvalDateToCharFunc(VELQUOR_OBJECT *obj, POSTFIXLINK *args, FROMLISTENTRY *from, int mode,
                       QUERYRESULT *query = nullptr);

// CHARTODATE('text') or CHARTODATE(datefield): the date number of the text
// (0 when it makes no date, which is no failure), and its eight digits in
// resultText.
int EvalCharToDateFunc(VELQUOR_OBJECT *obj, POSTFIXLINK *args, FROMLISTENTRY *from, int mode,
                       QUERYRESULT *query = nullptr);
