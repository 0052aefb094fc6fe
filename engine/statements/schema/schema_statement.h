// Steps shared by the schema statements that drop, recover, delete and index.
#pragma once

struct VELQUOR_OBJECT;

// Reads the next token, which must end the statement (';'); false after the
// lexer's report.
bool ExpectStatementEnd(VELQUOR_OBJECT *obj);
// The same for the token already read.
bool ExpectStatementEndHere(VELQUOR_OBJECT *obj);
// Reports a statement's success text with the engine's title.
void ReportSchemaDone(VELQUOR_OBJECT *obj, const char *text);
