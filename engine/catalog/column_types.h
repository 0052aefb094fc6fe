// Column definitions of the schema statements: the type words with their
// sizes, and the field clauses (key, NOT NULL, AUTO_INCREMENT, DEFAULT or
// FORMULA, INTERNATIONAL LANGUAGE). Each look-ahead reader puts the lexer
// back when its word is absent, so a missing clause costs nothing; every
// reader reads with GetPlainToken. Refusals are reported with the title
// "QUORVANE RDBMS" unless noted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sql/tokens.h"

struct VELQUOR_OBJECT;
struct FIELDINFO;

// Reports text (error box), or format with the current token's column, or
// format with a name (cut to 255 characters).
void ReportSchemaError(VELQUOR_OBJECT *obj, const char *text);
void ReportSchemaErrorAt(VELQUOR_OBJECT *obj, const char *format);
void ReportSchemaErrorNamed(VELQUOR_OBJECT *obj, const char *format, const char *name);

// The current token is the plain word (without regard to case).
bool IsPlainWord(VELQUOR_OBJECT *obj, const char *word);

// A lexer position to go back to.
struct LexMark {
    const char *pos;
    TOKENCODE token;
};
LexMark MarkLexer(VELQUOR_OBJECT *obj);
void RestoreLexer(VELQUOR_OBJECT *obj, LexMark m);
// Reads the next word; true when it is the given one, else the lexer is put back.
bool NextPlainWordIs(VELQUOR_OBJECT *obj, const char *word);

// PRIMARY KEY / FOREIGN KEY / KEY [UNIQUE]: 'p', 'f', 'k', or 0 when absent
// (also after "Missing word 'key' in the field definition", which is not fatal).
char ParseKeyClause(VELQUOR_OBJECT *obj, uint8_t *unique);
// NOT NULL: 'y', or 'n' when absent.
char ParseNotNullClause(VELQUOR_OBJECT *obj);
// AUTO_INCREMENT | AUTO INCREMENT [INITIAL n]: 1 (flag 'y' when present, 0
// when absent), or 0 after a report.
int ParseAutoIncrementClause(VELQUOR_OBJECT *obj, int64_t *initial, char *flag);

// How a plain DEFAULT value is checked.
enum class DefaultCheck { None, Number, Date, Time };
// DEFAULT value | FORMULA value: out receives the value, or "=" and the value
// for a formula (a value starting with "=" is a formula too and is not
// checked here). Number values longer than bound are refused. 1 (also when
// absent, out empty), or 0 after a report.
int ParseDefaultClause(VELQUOR_OBJECT *obj, DefaultCheck check, size_t bound, char *out, size_t out_size);
// INTERNATIONAL LANGUAGE: 1 with the flag 'y' or 'n', or 0 after a report.
int ParseInternationalClause(VELQUOR_OBJECT *obj, char *flag);

// REFERENCE table [ON DELETE ...] [ON UPDATE ...]: table receives the
// referenced table's name and flags 1 OR the action bits (16 ON DELETE
// CASCADE, 32 ON DELETE NO ACTION, 64 ON UPDATE CASCADE, 128 ON UPDATE NO
// ACTION). 1 (also when absent: table empty, flags 0), or 0 after a report.
// Nothing is checked or written here: the caller checks the referenced table
// and writes the relation rows once its own table exists.
int ParseReferenceClause(VELQUOR_OBJECT *obj, char *table, size_t size, uint8_t *flags);

// One column definition whose type word is the current token: reads its size
// and clauses, then the token after the definition, and adds (or redefines)
// the field in the list. *storage_field is set for a storage field, and
// *filesystem_field for a dir, subdir or file field. The field, or NULL after
// a report.
FIELDINFO *ParseColumnDefinition(VELQUOR_OBJECT *obj, FIELDINFO **fields, const char *name, bool *storage_field,
                                 bool *filesystem_field);
