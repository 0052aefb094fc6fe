// Stand-ins for the expression parser, statement parser and interpreter until
// they are built: each replacement removes its stand-in from this file.
#include "script/script_compiler.h"

int EXPR_Parse(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head)
{
    return 0;
}

int EXPR_ParseConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, StatementNode *stmt, FunctionRecord *fn)
{
    return EXPR_Parse(ctx, fn, stmt, head);
}

int PROC_ParseStatement(ScriptContext *ctx, FunctionRecord *fn)
{
    return 0;
}

int RUN_Evaluate(ScriptContext *ctx, ExprNode *first, ExprNode *result)
{
    return -1;
}

int RUN_Main(ScriptContext *ctx, int32_t run_mode, ProgramImage *image)
{
    return 0;
}
