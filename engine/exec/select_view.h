// Views: table files that hold one stored SELECT text, and their use as FROM
// items. A view named in a FROM list is expanded as soon as its entry is
// read: the stored SELECT is parsed and run, and its rows, stored as records
// of the view query's result table, take the place of the view file. So the
// columns of the enclosing query are checked against the view's columns, and
// the lexer goes back to the enclosing statement's text afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct FROMLISTENTRY;
struct TABLEOBJECT;

// Room of the view file's one field, statement.
constexpr int32_t kViewTextWidth = 4000;

// Creates the view file at path: one text field statement holding text, the
// header's view byte set. 1, or 0 after "View creation error." or "Can't add
// to view " (the half-made file is removed).
int CreateViewTable(VELQUOR_OBJECT *obj, const char *path, const char *text);

// The stored SELECT text of an open view file (trailing blanks dropped);
// empty when the file holds none.
std::string ReadViewDefinition(TABLEOBJECT *table);

// Parses a SELECT that may stand in parentheses and must end with ';': the
// lexer stands before its first word (SELECT or '('). Makes the query (kind
// as given; chained to obj) in *query. missingSelect is the message for a
// text that starts with neither. 1, or 0 after a report; a partly built
// query stays in *query for the caller to free.
int ParseViewSelect(VELQUOR_OBJECT *obj, QUERYRESULT **query, int64_t kind, const char *missingSelect);

// Parses and runs the view of a FROM entry (viewMark 1, its table the view
// file); the entry's table becomes the view query's result table, which the
// entry owns through viewQuery. Entries that are no view, or already
// expanded, are left alone. The lexer is put back where it stood. 1, or 0
// after a report.
int ExecCreateView(VELQUOR_OBJECT *obj, QUERYRESULT *query, FROMLISTENTRY *entry);
// ExecCreateView for every entry of the query's FROM list; 0 at the first failure.
int ExpandViews(VELQUOR_OBJECT *obj, QUERYRESULT *query);

// The columns of an open view file for DESCRIBE: its stored SELECT parsed
// and its output columns made (no row is read), then an empty table of those
// columns in the dump directory as the query's Result. NULL after a report.
// ReleaseViewColumns removes the table and frees the query.
QUERYRESULT *ViewColumnsQuery(VELQUOR_OBJECT *obj, const std::string &definition);
void ReleaseViewColumns(VELQUOR_OBJECT *obj, QUERYRESULT **query);

// Makes every row of an executed query a record of its result table, so that
// the table can be read as a FROM table or kept as a file; the memory rows
// are released. 1, or 0 after a report.
int StoreRowsInResultTable(VELQUOR_OBJECT *obj, QUERYRESULT *query);

// The lexer's whole state, put back when the saver goes out of scope: for
// parsers that read another text in the middle of a statement.
class LexerStateSaver {
public:
    explicit LexerStateSaver(VELQUOR_OBJECT *obj);
    ~LexerStateSaver();
    LexerStateSaver(const LexerStateSaver &) = delete;
    LexerStateSaver &operator=(const LexerStateSaver &) = delete;

private:
    VELQUOR_OBJECT *obj_;
    const char *start_;
    const char *pos_;
    int32_t token_;
    char cur_char_;
    std::string text_;
    std::string blanks_;
    std::string func_name_;
    std::string parts_[3];
};
