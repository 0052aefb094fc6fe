// The DROX statement parser: turns the statements of a function body into the
// tree of StatementNodes the interpreter walks (kinds and shapes in
// script_records.h), handing declarations to the declaration parsers and
// expressions to EXPR_Parse. PROC_ParseStatement is declared with the
// compiler's entries.
#pragma once
#include "script/script_compiler.h"

// Statements of a `{ }` block until `}` or the end of the file (1, the token
// not consumed); 0 when a block comment runs into the end of the file. Reads
// the token after the `{` first.
int BLOCK_ParseStatement(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block);
// The same for the body of a switch, where `case` labels are allowed.
int STMT_ParseSwitchBody(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block);
// On `return`: sets the node's kind and parses the value and the `;`. Also
// used by the member-function statement parser.
int STMT_ParseReturn(ScriptContext *ctx, FunctionRecord *fn, StatementNode *node);

// The node itself when its kind is accepted, else the search from its parent
// statement and then from the parent statement of its block.
StatementNode *FindLoopFrom(StatementNode *node);          // for, while, do
StatementNode *FindLoopOrSwitchFrom(StatementNode *node);  // and switch
StatementNode *FindSwitchFrom(StatementNode *node);
// The loop or switch a `break` or `continue` acts on: the search above started
// at the statement's parent (or its block's parent statement).
StatementNode *FindEnclosingLoop(StatementNode *node);
StatementNode *FindEnclosingSwitch(StatementNode *node);
