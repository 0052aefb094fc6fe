// The entry points the pieces of the DROX compiler call on one another: the
// message output and diagnostics, the token sets, the lexer, the file-scope
// driver, the declaration parsers, and the expression parser, statement
// parser and evaluator that the declarations fold their constants with.
// Every function takes the ScriptContext of the run first.
#pragma once
#include <cstdint>

#include "script/script_records.h"

// ---- Message output ----
// Sends one line to the run's message output (the instance's display) and to
// the context's line sink when one is set.
int SCRIPT_WriteLine(ScriptContext *ctx, const char *text);

// ---- Diagnostics ----
// "<%s(%ld)>: Error %ld: %s"; raises the error count; answers 0.
int ERR_Report(ScriptContext *ctx, const char *file, int32_t number, int32_t line, const char *text);
// "<%s(%ld)>: Warning %d: %s"; raises the warning count; answers 0.
int ERR_Warn(ScriptContext *ctx, const char *file, int32_t number, int32_t line, const char *text);
// "Total errors:%d, Total warnings:%d "; answers 1.
int ERR_Totals(ScriptContext *ctx);
// An error of the current file at the current line, its text formatted (bounded)
// into the general message buffer. Answers 0.
int ERR_Error(ScriptContext *ctx, int32_t number, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The same as a warning.
int ERR_Warning(ScriptContext *ctx, int32_t number, const char *format, ...) __attribute__((format(printf, 3, 4)));
// "Duplicate declaration '%s'" or, for a name found among the parameters,
// "Local variable name conflicts with function parameter name '%s'".
void ERR_DuplicateDeclaration(ScriptContext *ctx, const LookupResult &found);
// Ends the compile where it stands: the lexer answers END_OF_FILE from now
// on and later diagnostics are dropped, so the error that stopped it is the
// last line before the totals.
void ERR_StopCompile(ScriptContext *ctx);
// Skips tokens until one of the sets holds the current token (missing sets are null).
int ERR_SkipTo(ScriptContext *ctx, const int32_t *set1, const int32_t *set2, const int32_t *set3);
bool TokenInSet(const ScriptContext *ctx, const int32_t *set);

// Zero-terminated token sets.
extern const int32_t kDeclarationStartSet[];
extern const int32_t kStatementStartSet[];
extern const int32_t kEndOfFileSet[];     // {END_OF_FILE}
extern const int32_t kFileResyncSet[];    // declaration starts DeclarationStartSet lacks
extern const int32_t kRightBraceSet[];    // {RSECONDBRACKET}
extern const int32_t kDeclaratorStartSet[];

// ---- Lexer ----
void LEX_InitCharClasses(ScriptContext *ctx);
void LEX_ScanToken(ScriptContext *ctx);
void LEX_GetToken(ScriptContext *ctx);
void LEX_SkipLineComment(ScriptContext *ctx);
int LEX_SkipBlockComment(ScriptContext *ctx);
int LEX_LookupKeyword(ScriptContext *ctx);
int LEX_CheckEndOfFile(ScriptContext *ctx);
void LEX_NextToken(ScriptContext *ctx);
void LEX_NextTokenNoDirective(ScriptContext *ctx);
void LEX_NextTokenInLine(ScriptContext *ctx);
void LEX_NextTokenSimpleExpand(ScriptContext *ctx);
void LEX_SavePosition(ScriptContext *ctx, LexPosition *pos);
int32_t LEX_RestorePosition(ScriptContext *ctx, const LexPosition *pos);
// Reads the next source line into the line buffer: the new line number, or 0
// at the end of the source (the end mark is then in the buffer).
int32_t LEX_ReadLine(ScriptContext *ctx);

// ---- Driver ----
void ResetCompile(ScriptContext *ctx);
int FILE_ParseDeclarations(ScriptContext *ctx);

// ---- Declarations (file scope, functions, locals, dimensions) ----
int FILE_ParseTypeDeclarations(ScriptContext *ctx, uint16_t flags, int typedef_flag);
int FILE_ParseUnsignedIntegerDeclarations(ScriptContext *ctx, uint16_t flags);
int FILE_ParseUnsignedDeclarations(ScriptContext *ctx, uint16_t flags);
int FILE_ParseShortDeclarations(ScriptContext *ctx, uint16_t flags);
int FILE_ParseVoidDeclarations(ScriptContext *ctx, uint16_t flags);
int FILE_ParseStatic(ScriptContext *ctx, uint16_t flags);
int FILE_ParseConst(ScriptContext *ctx, uint16_t flags);
int FILE_ParseVolatile(ScriptContext *ctx, uint16_t flags);
int FILE_ParseAuto(ScriptContext *ctx, uint16_t flags);
int FILE_ParseRegister(ScriptContext *ctx, uint16_t flags);
int FILE_ParseExtern(ScriptContext *ctx);
int FILE_ParseInline(ScriptContext *ctx);
int FILE_ParseTypedef(ScriptContext *ctx);
int FILE_ParseEnum(ScriptContext *ctx, ScopeRecord *scope, uint16_t flags, int typedef_flag);
int FILE_ParseTypeNameDeclaration(ScriptContext *ctx, uint16_t flags);
int FILE_ParseDollarVariable(ScriptContext *ctx);
int FILE_ParseFunctionKeyword(ScriptContext *ctx);
int FILE_ParseFunction(ScriptContext *ctx, ScopeRecord *scope, FunctionRecord *fn, int *done);
int FILE_ParseParameterList(ScriptContext *ctx, ScopeRecord *scope, ScopeRecord *params);
// The declarator `(*name)(parameters)`; made, when given, receives the variable.
int FILE_ParseFunctionPointer(ScriptContext *ctx, ScopeRecord *scope, uint16_t flags, ScopeRecord *var_scope,
                              int32_t type_token, int32_t pointer_level, int32_t kind,
                              VariableRecord **made = nullptr);
CastRecord *FILE_ParseFunctionPointerCast(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt);
int32_t TypeCodeOfTypedef(const TypedefRecord *td);
int32_t TypeCodeOfVariable(const VariableRecord *var);
int32_t TypeCodeOfFunctionType(const FunctionRecord *fn);
int32_t DECL_ReadCharConstant(ScriptContext *ctx);
int DECL_ParseDollarVariable(ScriptContext *ctx, ScopeRecord *scope, StatementNode *stmt, FunctionRecord *fn,
                             BlockRecord *block);
int DECL_ParseDimensions(ScriptContext *ctx, VariableRecord *var, TypedefRecord *td, int typedef_flag);
// The dimensions of a parameter declared as an array (current token: '[').
int DECL_ParseParameterDimensions(ScriptContext *ctx, VariableRecord *var);
int DECL_ParseInitializer(ScriptContext *ctx, VariableRecord *var, StatementNode *stmt, FunctionRecord *fn);
// The same from the token after the '='.
int DECL_ParseInitializerValue(ScriptContext *ctx, VariableRecord *var, StatementNode *stmt, FunctionRecord *fn);
// Computes a variable's initial value from its parsed initialiser elements
// into its storage: 1 when stored.
int DECL_StoreInitialValue(ScriptContext *ctx, VariableRecord *var);
// Local declarations: the statement dispatchers hand a statement's first
// token here. 1 when a declaration was consumed, 0 after an error (the
// dispatcher goes on with the current token), -1 when the token starts no
// declaration here (a name that is not a type, a prefix handed back): the
// dispatcher then takes the current token as a statement.
int PROC_ParseLocalDeclaration(ScriptContext *ctx, FunctionRecord *fn);
int BLOCK_ParseLocalDeclaration(ScriptContext *ctx, FunctionRecord *fn, BlockRecord *block);

// ---- Initial storage (10.108) ----
int EvaluateInitialisers(ScriptContext *ctx, VariableRecord *var);
int InitialStorage(ScriptContext *ctx, VariableRecord *var);

// ---- Expression parser, statement parser and evaluator ----
int EXPR_Parse(ScriptContext *ctx, FunctionRecord *fn, StatementNode *stmt, RecordLink<ExprNode> *head);
int EXPR_ParseConstant(ScriptContext *ctx, RecordLink<ExprNode> *head, StatementNode *stmt, FunctionRecord *fn);
int PROC_ParseStatement(ScriptContext *ctx, FunctionRecord *fn);
// 1 evaluated, -1 nothing left on the stack (result cleared), 0 stopped on an error.
int RUN_Evaluate(ScriptContext *ctx, ExprNode *first, ExprNode *result);
int RUN_Main(ScriptContext *ctx, int32_t run_mode, ProgramImage *image);
