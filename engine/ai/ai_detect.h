// The AI statements' entry: the dispatcher offers every raw statement text
// here before it reads a word.
#pragma once

struct VELQUOR_OBJECT;

// True when the text is an AI statement.
int ai_is_ai_statement(const char *text);
// Runs the AI statement of the statement object's text; non-zero on success.
int ai_execute_statement(VELQUOR_OBJECT *obj);
