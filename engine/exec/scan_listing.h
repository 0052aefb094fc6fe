// A listing of every field of one table followed by one computed column, for
// the statements that scan a table record by record and keep the records a
// measure of their own accepts (RECOGNIZE with its match percentage, VECTOR
// with its distance). The statement reads its own WHERE items, whose
// comparisons go to the query's WHERE link, between Begin and Start.
//
// Every message is the statement's word, ": " and the text. Every failure
// has reported and released the statement's current query (with the result
// table it owns) before it returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sql/tokens.h"

struct QUERYRESULT;
struct TABLEOBJECT;
struct VELQUOR_OBJECT;
struct recordinfo;

struct TableScanListing {
    VELQUOR_OBJECT *obj;
    const char *statement;  // the word before each message: "VECTOR"
    const char *column;     // the computed column: "DISTANCE"
    QUERYRESULT *query;
    TABLEOBJECT *table;     // the scanned table, the query's FROM table
    TABLEOBJECT *dump;      // the result table, owned by the query
    recordinfo *list;       // the free-standing list the result table was made from
    bool keep_rows;
    int64_t records;        // the table's record count when the scan began
    int64_t next;           // the record number read next
};

// Reads the statement again from its first word, which must be word; false
// after reporting "Unexpected command: <token>".
bool RestartStatement(VELQUOR_OBJECT *obj, TOKENCODE word);
// The next plain word must be word (any case); false after reporting
// "<statement>: missing <word>".
bool ExpectPlainWord(VELQUOR_OBJECT *obj, const char *statement, const char *word);
// RestartStatement, then "field FROM table WHERE" (the words in any case)
// with the two names cut to 255 characters into field and table_name
// (kNameSize bytes each). false after a report.
bool ReadTableScanHead(VELQUOR_OBJECT *obj, TOKENCODE word, const char *statement, char *field,
                       char *table_name);
// Clears the SQL error, makes a new listing query the statement's current
// one and opens "table/<name>" into its FROM list. A name that could leave
// the table directory is a table that is not found. false after a report.
bool BeginTableScanListing(TableScanListing *scan, VELQUOR_OBJECT *obj, const char *statement,
                           const char *table_name, const char *column);
// Reports "<statement>: <message>" (none for NULL), releases the query and
// the list; 0, the handlers' failure.
int FailTableScanListing(TableScanListing *scan, const char *message);
// The scanned table's field of that name, of one of the types (letters);
// NULL after "<statement>: field '<name>' not found" or "... is not a storage
// type" (the query is released).
recordinfo *FindScanField(TableScanListing *scan, const char *name, const char *types);
// The WHERE items of a scan, joined by AND: "<text word> = 'text'",
// "<number word> = number" (the words in any case; a later item replaces an
// earlier one) or a comparison of the SQL WHERE language, added to the
// query's WHERE link (from the second on with an AND node after it). Any
// token other than AND after an item ends them; the rest is not read.
struct ScanTerms {
    const char *text_word;       // "query"
    const char *text_refusal;    // when no quoted text follows: "query=... must be ..."
    const char *number_word;     // "maxdistance"
    const char *number_refusal;  // when no number follows
    char *text;                  // text_size bytes; a longer text is refused
    size_t text_size;
    bool has_text;
    double number;               // keeps the caller's default when absent
};
// From the first token after WHERE on; false after "<statement>: expected
// '=' after <word>", a refusal, "<statement>: <text word>=... is longer than
// <n> characters" or a comparison's own report (the query is released).
bool ReadScanTerms(TableScanListing *scan, ScanTerms *terms);
// After the WHERE items: the result paths, the instance's row callback, the
// result table of the table's fields and the computed column (type, width,
// decimals), the instance's item callback and the row geometry.
bool StartTableScanListing(TableScanListing *scan, char type, int32_t width, int32_t decimals);
// The next record that can be read, is neither deleted nor removed and
// passes the WHERE link, as the table's current record; NULL after the last.
recordinfo *NextScanRecord(TableScanListing *scan);
// The current record with the computed value as the next row: kept for the
// host as listing statements keep theirs, handed to the row callback, and
// appended to the result table. false after a report.
bool AddScanRow(TableScanListing *scan, const char *value);
// The row counts of the query and the statement and the status text
// "<n> Records retrieved"; a server has sent the rows and drops the query. 1.
int FinishTableScanListing(TableScanListing *scan);
