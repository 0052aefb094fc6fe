// The data model of the DROX scripting subsystem: the records a compile claims
// from fixed-capacity pools, the pools themselves, the ScriptContext that owns
// every piece of state of one script run, and the claim and lookup functions
// over them.
//
// Every link between records is kept twice, as a 32-bit pool index (-1 =
// none) and as the record's address (null = none); both halves are written
// together. Records live in pools allocated once per compile and are never
// freed one by one, so every record here is trivially destructible.
//
// Script memory: a variable's storage is a ScriptAddr, a byte offset into the
// context's ScriptMemory block, never a host address. Offset 0 is the null
// script address. Static storage (globals, initial values, string copies) is
// taken from the bottom of the block by SYM_AllocStorage, the interpreter's
// data stack keeps the top kDataStackSlots 32-bit slots; the checked reads
// and writes at script addresses live in script_arena.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "script/script_tokens.h"

struct UserSlot;
struct VELQUOR_OBJECT;
struct PreprocessorState;

// A script address: a byte offset into ScriptMemory (0 = none).
typedef uint32_t ScriptAddr;

// ---- Capacities ----
constexpr int32_t kTypeNamePoolBytes = 4096;
constexpr int32_t kReservedACapacity = 25000;
constexpr int32_t kMacroCapacity = 1250;
constexpr int32_t kMacroTokenCapacity = 10000;
constexpr int32_t kVariableCapacity = 8000;
constexpr int32_t kTypedefCapacity = 2500;
constexpr int32_t kFunctionCapacity = 5000;
constexpr int32_t kFunctionBodyCapacity = 5000;
constexpr int32_t kBlockCapacity = 4000;
constexpr int32_t kStatementCapacity = 10000;
constexpr int32_t kExprNodeCapacity = 20000;
constexpr int32_t kStructCapacity = 4000;
constexpr int32_t kReservedCCapacity = 2500;
constexpr int32_t kEnumCapacity = 1000;
constexpr int32_t kEnumConstantCapacity = 10000;
constexpr int32_t kScopeEntryCapacity = 8000;
constexpr int32_t kInitializerCapacity = 10000;
constexpr int32_t kCastCapacity = 4000;
constexpr int32_t kNamePoolBytes = 5000000;

constexpr int32_t kMaxDimensions = 256;
constexpr int32_t kScriptTokenTextSize = 307;      // 306 characters and the zero
constexpr int32_t kBlankBufferSize = 304;    // 303 characters and the zero
constexpr int32_t kLineBufferSize = 1024;
constexpr int32_t kMessageBufferSize = 300;
constexpr int32_t kFileNameSize = 408;       // 407 characters and the zero
constexpr int32_t kDataStackSlots = 1024;
constexpr int32_t kCaptureSlots = 30;
constexpr int32_t kValueBytes = 64;

// Source store
constexpr int32_t kSourceModuleSlots = 100;
constexpr int32_t kSourceLineCapacity = 30000;
constexpr int32_t kSourceLineWidth = 300;
constexpr int32_t kSourceModuleNameSize = 256;

// Script memory: the arena every script address points into.
constexpr uint32_t kScriptMemoryBytes = 16u * 1024u * 1024u;
constexpr uint32_t kScriptMemoryReserved = 16;  // offsets below it are never handed out

// Pools of the ProgramImage, in image order.
enum ScriptPool : int32_t {
    POOL_TYPE_NAMES = 0,
    POOL_RESERVED_A,
    POOL_MACROS,
    POOL_MACRO_TOKENS,
    POOL_VARIABLES,
    POOL_TYPEDEFS,
    POOL_FUNCTIONS,
    POOL_FUNCTION_BODIES,
    POOL_BLOCKS,
    POOL_STATEMENTS,
    POOL_EXPR_NODES,
    POOL_STRUCTS,
    POOL_RESERVED_B,
    POOL_RESERVED_C,
    POOL_ENUMS,
    POOL_ENUM_CONSTANTS,
    POOL_SCOPE_ENTRIES,
    POOL_INITIALIZERS,
    POOL_CASTS,
    POOL_NAMES,
    POOL_COUNT
};

// ---- StorageFlags ----
constexpr uint16_t kStorageConst = 1;
constexpr uint16_t kStorageVolatile = 2;
constexpr uint16_t kStorageStatic = 4;
constexpr uint16_t kStorageRegister = 8;
constexpr uint16_t kStorageUnsigned = 16;
constexpr uint16_t kStorageShort = 32;
constexpr uint16_t kStorageExtern = 64;
constexpr uint16_t kStorageAuto = 128;
constexpr uint16_t kStorageDollar = 256;
constexpr uint16_t kStoragePlain = 4096;

// Access sections of members.
constexpr int32_t kAccessPrivate = 6;
constexpr int32_t kAccessPublic = 7;
constexpr int32_t kAccessProtected = 8;

// Owner kinds of a ScopeRecord.
constexpr uint8_t kOwnerNone = 0;
constexpr uint8_t kOwnerStruct = 1;
constexpr uint8_t kOwnerFunctionParams = 2;
constexpr uint8_t kOwnerVariable = 3;
constexpr uint8_t kOwnerBody = 4;
constexpr uint8_t kOwnerBlock = 5;

// ScopeEntry kinds.
constexpr int32_t kEntryVariable = 1;
constexpr int32_t kEntryTypedef = 2;
constexpr int32_t kEntryStruct = 3;
constexpr int32_t kEntryEnum = 4;

// StatementNode kinds.
enum StatementKind : uint16_t {
    STMT_EXPRESSION = 0,
    STMT_RETURN = 1,
    STMT_GOTO = 2,
    STMT_IF = 3,
    STMT_BLOCK = 4,
    STMT_WHILE = 6,
    STMT_DO = 7,
    STMT_FOR = 8,
    STMT_SWITCH = 9,
    STMT_CASE = 10,
    STMT_DEFAULT = 11,
    STMT_BREAK = 12,
    STMT_CONTINUE = 13,
    // A local array's initial values, kept in its compile-time storage,
    // copied into its frame place each time the statement runs (the
    // expression is one node naming the array).
    STMT_INITIALISE = 14,
};

// Completion marks on StatementNode::Control.
constexpr int32_t kMarkNone = 0;
constexpr int32_t kMarkBreak = 1;
constexpr int32_t kMarkReturn = 3;
constexpr int32_t kMarkContinue = 4;

// TypedefRecord target kinds.
constexpr int32_t kTypedefBasic = 1;
constexpr int32_t kTypedefStruct = 2;
constexpr int32_t kTypedefClass = 3;
constexpr int32_t kTypedefUnion = 4;
constexpr int32_t kTypedefTypedef = 5;
constexpr int32_t kTypedefEnum = 6;
constexpr int32_t kTypedefFunction = 7;

// InitializerRecord kinds.
constexpr int16_t kInitExpression = 0;
constexpr int16_t kInitNested = 6;

// LookupResult kinds.
constexpr int32_t kFoundNothing = 0;
constexpr int32_t kFoundVariable = 1;
constexpr int32_t kFoundFunction = 2;
constexpr int32_t kFoundTypedef = 3;
constexpr int32_t kFoundEnum = 4;
constexpr int32_t kFoundStruct = 5;
constexpr int32_t kFoundEnumConstant = 6;

// ExprNode value kinds the compiler sets.
constexpr int32_t kValueCast = 5;
constexpr int32_t kValueMember = 6;
constexpr int32_t kValueCall = 7;
constexpr int32_t kValueArguments = 9;

// VariableRecord::Flags bits.
constexpr uint8_t kVarFunctionPointer = 2;
// A parameter declared as an array: its slot holds the address of the
// caller's array, as in C, and its elements are found through it.
constexpr uint8_t kVarArrayParameter = 4;

struct VariableRecord;
struct FunctionRecord;
struct FunctionBody;
struct BlockRecord;
struct StatementNode;
struct ExprNode;
struct StructRecord;
struct TypedefRecord;
struct EnumRecord;
struct EnumConstant;
struct ScopeEntry;
struct InitializerRecord;
struct CastRecord;
struct MacroRecord;
struct MacroToken;
struct BuiltinEntry;  // the built-in function table (printf)

// A link to a pooled record: index and address, written together.
template <class T>
struct RecordLink {
    int32_t Index;  // -1 = none
    T *At;          // null = none
};

// The head of a list of records of one kind, linked through their Next fields.
template <class T>
struct ListHeader {
    int32_t FirstIndex;  // -1 when empty
    T *First;
    T *Last;
};

struct ScopeRecord {
    ListHeader<VariableRecord> Variables;
    ListHeader<FunctionRecord> Functions;
    ListHeader<StructRecord> Structs;
    ListHeader<EnumRecord> Enums;
    ListHeader<ScopeEntry> Order;
    ListHeader<TypedefRecord> Typedefs;
    uint8_t OwnerKind;  // kOwner...
    int32_t OwnerIndex;
    void *Owner;        // the owning record (kind by OwnerKind)
};

struct ScopeEntry {
    int32_t Kind;  // kEntry...
    int32_t RecordIndex;
    void *Record;
    int32_t NextIndex;
    ScopeEntry *Next;
};

struct InitializerList {
    int32_t Count;
    int32_t FirstIndex;
    InitializerRecord *First;
    InitializerRecord *Last;
};

struct InitializerRecord {
    int16_t Kind;  // kInitExpression or kInitNested
    int32_t Index;
    ExprNode *Expression;  // first node of the element's postfix list
    InitializerList Nested;
    int32_t NextIndex;
    InitializerRecord *Next;
};

struct VariableRecord {
    int32_t Index;
    int32_t NameOffset;          // in the NamePool
    const char *TypeName;        // in the TypeNamePool
    uint16_t TypeNameOffset;
    const char *Name;            // in the NamePool
    uint16_t Storage;            // StorageFlags
    int32_t PointerLevel;
    int32_t FrameOffset;         // set at run time
    uint8_t OnFrame;             // set at run time
    int32_t FunctionPointerLevel;
    int32_t Access;              // member's access section, 0 otherwise
    uint8_t TypeToken;           // ScriptToken of the type
    uint8_t Flags;               // kVarFunctionPointer, kVarArrayParameter
    int32_t ParameterCount;      // a function-pointer variable's own parameters
    ScriptAddr Address;          // the variable's storage
    int32_t MemberOffset;
    int32_t StorageSize;         // bytes of the storage at Address
    InitializerList Initializers;
    RecordLink<TypedefRecord> Typedef;
    RecordLink<StructRecord> Struct;
    StructRecord *OwnerClass;
    RecordLink<EnumRecord> Enum;
    uint16_t DimensionCount;
    uint8_t OpenSize;            // a dimension was written []
    int32_t Dimensions[kMaxDimensions];
    ScopeRecord Scope;           // owner kind 3: a function pointer's parameters
    int32_t Member;              // not 0 for a data member of a struct body
    int32_t NextIndex;
    VariableRecord *Next;
};

struct TypeDesc {
    int32_t TypeClass;  // 1 basic, 2 struct/class/union, 3 typedef name, 4 enum, 0 other
    uint16_t TypeToken;
    uint16_t PointerLevel;
    const char *TypeName;
    uint16_t TypeNameOffset;
    RecordLink<TypedefRecord> Typedef;
    RecordLink<StructRecord> Struct;
    RecordLink<EnumRecord> Enum;
};

// A class that names a function as its friend (heap chain).
struct FriendClassEntry {
    StructRecord *Class;
    FriendClassEntry *Next;
};

struct FunctionRecord {
    int32_t Index;
    int32_t NameOffset;
    const char *Name;
    uint8_t IsMain;
    uint8_t Superseded;
    uint8_t Constructor;
    uint8_t Destructor;
    uint8_t PureVirtual;
    int32_t ParameterCount;
    uint8_t Operator;
    uint8_t Keyword;             // TK_function or TK_subroutine when declared so
    int32_t Access;
    TypeDesc Return;
    ScopeRecord Parameters;      // owner kind 2
    ScopeRecord Parameters2;     // out-of-class definitions
    RecordLink<StructRecord> OwnerClass;
    FriendClassEntry *Friends;
    int32_t Inline;
    int32_t Virtual;
    FunctionRecord *FirstOverload;
    FunctionRecord *PrevOverload;
    FunctionRecord *NextOverload;
    int32_t Overloaded;
    RecordLink<FunctionBody> Body;
    int32_t NextIndex;
    FunctionRecord *Next;
    FunctionRecord *Override;
};

struct FunctionBody {
    ScopeRecord Locals;  // owner kind 4
    ListHeader<StatementNode> Statements;
    int32_t FunctionIndex;
    FunctionRecord *Function;
};

struct BlockRecord {
    int32_t Index;
    ScopeRecord Locals;  // owner kind 5
    ListHeader<StatementNode> Statements;
    RecordLink<StatementNode> Parent;
    int32_t Line;
    RecordLink<FunctionRecord> Function;
    int32_t NextIndex;
    BlockRecord *Next;
};

struct StatementNode {
    int32_t Index;
    uint16_t Kind;  // StatementKind
    RecordLink<ExprNode> Expression;
    ListHeader<StatementNode> Children;
    ListHeader<BlockRecord> Blocks;
    RecordLink<BlockRecord> OwnerBlock;
    RecordLink<StatementNode> Parent;
    RecordLink<FunctionRecord> Function;
    int32_t Line;
    int32_t NextIndex;
    int32_t Control;  // completion mark, kMark...
    StatementNode *Next;
};

// One element of a postfix expression list; the interpreter uses the same
// layout for its operands and results (the fields after Line).
struct ExprNode {
    int32_t Token;      // ScriptToken, or 0 for a node that only carries a value kind
    int32_t ValueKind;  // kValue... or the parser's own kinds
    int32_t Aux;        // sizeof: the operand's type token
    const char *Name;
    int32_t NameOffset;
    int32_t Index;
    // Literal value block: type, size (1, 2 or 4 for numbers) and bytes.
    int32_t ValueType;
    int32_t ValueSize;
    uint8_t Value[kValueBytes];
    RecordLink<CastRecord> Cast;
    RecordLink<VariableRecord> Variable;
    RecordLink<FunctionRecord> Function;
    RecordLink<ExprNode> Arguments;  // on FUNCTION_ARGUMENT: first node of the first argument
    ExprNode *NextArgument;          // on an argument's first node
    RecordLink<ExprNode> NextNode;
    RecordLink<ExprNode> PrevNode;
    int32_t AttachedIndex;
    void *Attached;                  // a call's callee, sizeof's data
    int32_t AttachedLength;          // bytes of an attached data block
    RecordLink<ExprNode> Subscript;  // first subscript's list
    ExprNode *NextSubscript;         // on a subscript list's first node
    int32_t Line;
    // Operand fields of the evaluator.
    int32_t DerefCount;
    uint8_t PointerFlag;
    uint8_t ArrayFlag;
    uint8_t RefMode;    // 1 address, 2 value, 3 pointer
    int32_t IndexCount;
    int32_t Counter2;
    ScriptAddr Address;  // storage of a reference
    int32_t Indirect;
    int32_t LevelTotal;
    ExprNode *Source;
    ExprNode *Result;    // on a head node: its own evaluation's result
};

struct CastRecord {
    int32_t Index;
    int32_t Kind;        // 1 basic type, 2 function pointer
    uint16_t TypeToken;
    ScopeRecord Parameters;
};

// A base class of a struct/class (heap chain).
struct BaseClassEntry {
    int32_t Mode;
    StructRecord *Base;
    BaseClassEntry *Next;
};

struct StructRecord {
    int32_t Index;
    int32_t NameOffset;
    const char *Name;
    int32_t Size;
    int32_t Access;
    uint16_t KindToken;  // TK_union, TK_struct, TK_class
    BaseClassEntry *Bases;
    ScopeRecord Members;  // owner kind 1
    RecordLink<BlockRecord> Block;
    RecordLink<FunctionRecord> Function;
    int32_t NextIndex;
    StructRecord *Next;
    RecordLink<StructRecord> Enclosing;
    int32_t InlineCount;
    int32_t FriendCount;
    int32_t VirtualCount;
    int32_t ConstructorDeclared;
    int32_t DestructorDeclared;
    int32_t ForwardDeclared;
};

struct TypedefRecord {
    int32_t Index;
    const char *Name;
    int32_t NameOffset;
    int32_t TargetKind;  // kTypedef...
    RecordLink<TypedefRecord> Typedef;
    RecordLink<StructRecord> Struct;
    RecordLink<FunctionRecord> Function;
    RecordLink<EnumRecord> Enum;
    uint16_t TypeToken;
    uint16_t DimensionCount;
    int32_t Dimensions[kMaxDimensions];
    ScopeRecord Parameters;
    int32_t NextIndex;
    TypedefRecord *Next;
};

struct EnumConstant {
    int32_t Index;
    const char *Name;
    int32_t NameOffset;
    int32_t Value;
    ExprNode *Expression;  // an explicit value's postfix list
    int32_t NextIndex;
    EnumConstant *Next;
};

struct EnumRecord {
    int32_t Index;
    const char *Name;
    int32_t NameOffset;
    ListHeader<EnumConstant> Constants;
    int32_t RunningValue;  // -1 at creation
    int32_t NextIndex;
    EnumRecord *Next;
};

struct MacroArgList {
    int32_t Count;
    MacroToken *First;
    MacroToken *Last;
};

struct MacroToken {
    int16_t Token;
    int32_t MacroName;
    int32_t TextOffset;
    const char *Text;
    MacroArgList *Arguments;
    MacroRecord *BoundCopy;
    MacroToken *Next;
};

struct MacroTokenList {
    int32_t FirstIndex;
    int32_t Count;
    MacroToken *First;
    MacroToken *Last;
};

struct MacroRecord {
    int32_t NameOffset;
    const char *Name;
    int32_t DefiningFile;
    uint8_t State;          // 1 defined, 3 undefined
    int32_t FunctionLike;
    uint8_t Flags;          // 2: a heap copy for one expansion
    MacroTokenList Body;
    MacroTokenList Parameters;
};

struct LookupResult {
    void *Found;
    uint8_t InParameters;
    int32_t Kind;  // kFound...
};

// The block of pool addresses, in image order.
struct ProgramImage {
    char *TypeNames;
    uint8_t *ReservedA;
    MacroRecord *Macros;
    MacroToken *MacroTokens;
    VariableRecord *Variables;
    TypedefRecord *Typedefs;
    FunctionRecord *Functions;
    FunctionBody *Bodies;
    BlockRecord *Blocks;
    StatementNode *Statements;
    ExprNode *ExprNodes;
    StructRecord *Structs;
    uint8_t *ReservedB;
    uint8_t *ReservedC;
    EnumRecord *Enums;
    EnumConstant *EnumConstants;
    ScopeEntry *ScopeEntries;
    InitializerRecord *Initializers;
    CastRecord *Casts;
    char *Names;
};

// A saved scan position for look-ahead.
struct LexPosition {
    char *Scan;
    int32_t Token;
    int32_t Line;
    int32_t StoreLine;
};

// ---- Source store ----
struct SourceLine {
    char *Text;          // the line's slot in the module's text buffer
    uint8_t InUse;
    uint8_t Flags[3];
    uint8_t Flag;
    uint8_t Length;
    int16_t Prev;        // slot index, -1 none
    int16_t Next;        // slot index, -1 none
};

struct SourceModule {
    char Name[kSourceModuleNameSize];
    FILE *File;
    int32_t Counter;
    char *Text;            // capacity x width bytes
    SourceLine *FirstLine;
    SourceLine *Lines;     // capacity records
    int32_t LineCount;
    int32_t InsertPos;
    int32_t Counters[2];
    uint8_t Changed;
    const void *OwnerKey;  // a slot is in use when set
};

// Script memory: the one block that script addresses point into.
struct ScriptMemory {
    uint8_t *Base;      // host block, never handed to a script
    uint32_t Capacity;  // bytes
    uint32_t Top;       // next free byte of static storage
};

struct ScriptContext {
    // 1-4: run state, built-ins, run flags.
    int32_t RunState;  // 1 while main runs
    const BuiltinEntry *Builtins;
    int32_t RunAfterCompile;
    int32_t RunMode;
    // 5: statement parser state bytes (1, 0, 0).
    uint8_t StatementState[3];
    // 6: declaration parser state.
    int32_t DeclIndexA;
    int32_t DeclTable[32];
    int32_t DeclIndexB;
    // 7: pool counters and the two expression capture stacks.
    int32_t PoolLast[POOL_COUNT];  // last index per pool; the macro-token pool counts
    ExprNode *Capture[2][kCaptureSlots];
    int32_t CaptureLevel[2];
    // 8: lexer and diagnostics.
    int32_t Token;  // ScriptToken
    int32_t DefaultError;
    int32_t DefaultWarning;
    char CurChar;
    uint8_t CharClass[256];
    char TokenText[kScriptTokenTextSize];
    char *Scan;
    char Blanks[kBlankBufferSize];
    char LineBuffer[kLineBufferSize];
    uint8_t EndOfSource;
    int32_t LineNumber;
    int32_t SavedLineNumber;
    int32_t ErrorCount;
    int32_t WarningCount;
    uint8_t InComment;
    char GeneralMessage[kMessageBufferSize];
    char ErrorMessage[kMessageBufferSize];
    char WarningMessage[kMessageBufferSize];  // also the totals line
    // 9: type-name pool fill and the pools.
    int32_t TypeNameFill;
    ProgramImage Image;
    // 10: preprocessor state.
    void *MacroStack[32];
    int32_t MacroLevel;
    void *IncludeStack[100];
    int32_t IncludeDepth;
    int16_t ConditionDepth;
    int16_t FrameNumber;
    uint8_t FrameArea[400];
    // 11: names, include file, current file, file scope.
    int32_t NameFill;
    FILE *IncludeFile;
    char FileName[kFileNameSize];
    ScopeRecord FileScope;
    // 12: current source.
    SourceModule *CurrentModule;
    SourceLine *CurrentLine;
    int32_t CurrentModuleIndex;
    uint8_t SourceKind;  // 1 source store, 0 open file
    int32_t StoreLineCounter;
    // 13: expression parser (keeps no state between expressions).
    // 14: source store.
    int32_t LineCapacity;
    int32_t LineWidth;
    int32_t StoreModule;
    UserSlot *Output;  // message-output handle
    SourceModule Modules[kSourceModuleSlots];
    // 15: interpreter.
    int32_t DataStack[kDataStackSlots];
    int32_t StackIndex;   // 1023 at creation; grows downwards
    int32_t ThisObject;   // -1 at creation
    int32_t ReturnValue;
    int32_t Spare;
    int32_t FrameIndex;
    // Kept per run rather than process-wide: the name of a `$` variable being declared.
    char DollarName[kScriptTokenTextSize];
    // Script memory.
    ScriptMemory Memory;
    // The statement object of the run (for the user log); none for tests.
    VELQUOR_OBJECT *Statement;
    // Run limits. Every loop pass and every call is a step; StepsLeft counts
    // down from the run's budget, and the cancel flag (the statement object's,
    // set by another thread; none for tests) is looked at every
    // kCancelCheckSteps steps. Either one ends the run with a run-time error.
    int64_t StepsLeft;
    int64_t StepBudget;
    const uint8_t *CancelFlag;
    // Where every output line also goes when set (tests read the lines here).
    void (*LineSink)(void *cookie, const char *line);
    void *LineSinkCookie;
    // Set once the name pool or script memory has been reported full.
    uint8_t NamePoolFull;
    uint8_t MemoryFull;
    uint32_t PoolFullReported;  // one bit per ScriptPool
    // Set when the compile cannot go on (a pool is full): from then on the
    // lexer gives only END_OF_FILE and no further line is reported, so every
    // reader on the way out ends at once.
    uint8_t CompileStopped;
    // Preprocessor: macro stack entries, condition stacks, include stack.
    PreprocessorState *Pre;
    // The database's script directory: #include files and the program image
    // resolve only under it (empty: none, nothing is read from or written to disk).
    char ScriptDirectory[kFileNameSize];
    // The file name of the program image a compile-only run wrote (empty: none).
    char ImageName[kFileNameSize];
    // The class of the object ThisObject addresses: the most derived class the
    // member call knew, so that members of its bases and virtual calls resolve
    // against the whole object (null outside member calls).
    StructRecord *ThisClass;
    // The live variables that hold objects of a class, so that a virtual call
    // through a pointer runs the override of the object's class
    // (member_calls.cpp; null in a program without virtual functions).
    struct ObjectNotes *Objects;
};

static_assert(std::is_trivially_destructible_v<ScriptContext>);
static_assert(std::is_trivially_destructible_v<VariableRecord>);
static_assert(std::is_trivially_destructible_v<ExprNode>);

// ---- Pools and strings ----
int SYM_AllocatePools(ScriptContext *ctx);
void SYM_FreePools(ScriptContext *ctx);
void SYM_ResetPools(ScriptContext *ctx);
// Offset of the interned text in the NamePool, or -1 when the pool is full
// (reported once as "Name pool is full.").
int32_t SYM_InternName(ScriptContext *ctx, const char *text);
int32_t SYM_InternTypeName(ScriptContext *ctx, int32_t type_token);
void SYM_InitScope(ScopeRecord *scope);
// Static script storage of the given size (zeroed when clear is set), taken
// below the data stack's room at the top of the block; 0 when the script
// memory is exhausted (reported once as "Script memory is full (at most N
// bytes).").
ScriptAddr SYM_AllocStorage(ScriptContext *ctx, uint32_t size, bool clear);
// The host bytes of a script address range, or null when the range is not
// wholly inside the script memory.
uint8_t *SYM_StorageBytes(ScriptContext *ctx, ScriptAddr addr, uint32_t size);

// ---- Declarations ----
VariableRecord *SYM_AddVariable(ScriptContext *ctx, ScopeRecord *scope, const char *name, int32_t type_token,
                                StructRecord *st, TypedefRecord *td, EnumRecord *en, int32_t pointer_level,
                                uint16_t storage, int32_t access, int32_t member);
FunctionRecord *SYM_AddFunction(ScriptContext *ctx, ScopeRecord *scope, const char *name, int32_t return_token,
                                StructRecord *st, TypedefRecord *td, EnumRecord *en, int32_t pointer_level,
                                int32_t access);
FunctionRecord *SYM_AddFunctionType(ScriptContext *ctx, TypedefRecord *td);
FunctionBody *SYM_AddFunctionBody(ScriptContext *ctx, FunctionRecord *fn);
BlockRecord *SYM_AddBlock(ScriptContext *ctx, StatementNode *stmt);
StatementNode *SYM_AddStatement(ScriptContext *ctx, FunctionRecord *fn, ListHeader<StatementNode> *list);
StatementNode *SYM_AddBlockStatement(ScriptContext *ctx, BlockRecord *block);
StatementNode *SYM_AddChildStatement(ScriptContext *ctx, StatementNode *parent);
StructRecord *SYM_AddStruct(ScriptContext *ctx, ScopeRecord *scope, const char *name, int32_t kind_token);
TypedefRecord *SYM_AddTypedef(ScriptContext *ctx, ScopeRecord *scope, const char *name);
EnumRecord *SYM_AddEnum(ScriptContext *ctx, ScopeRecord *scope, const char *name);
EnumConstant *SYM_AddEnumConstant(ScriptContext *ctx, EnumRecord *en, const char *name);
void SYM_SetEnumConstantValue(EnumConstant *constant, int32_t value);
ScopeEntry *SYM_AddScopeEntry(ScriptContext *ctx, ScopeRecord *scope, int32_t kind, int32_t index, void *record);
InitializerRecord *SYM_AddInitializer(ScriptContext *ctx, InitializerList *list);
CastRecord *SYM_NewCastRecord(ScriptContext *ctx);
// 0 (stands alone or linked as an overload), 1 (same parameters, other return
// type) or 2 (the same function again); *existing receives the earlier record.
int SYM_DeclareFunction(ScriptContext *ctx, ScopeRecord *scope, FunctionRecord *fn, FunctionRecord **existing);
void SYM_SupersedeFunction(FunctionRecord *fn);
// Whether two functions take the same parameter list (types, pointer levels, dimensions).
bool SYM_SameParameters(const FunctionRecord *a, const FunctionRecord *b);
void SYM_InitTypeDesc(ScriptContext *ctx, TypeDesc *desc, int32_t type_token, StructRecord *st, TypedefRecord *td,
                      EnumRecord *en, int32_t pointer_level);

// ---- Expression nodes (each appends to the postfix list whose head is given) ----
ExprNode *SYM_NewExprNode(ScriptContext *ctx);
ExprNode *SYM_AppendExprToken(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, int32_t token);
ExprNode *SYM_AppendExprName(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, const char *text,
                             int32_t token);
ExprNode *SYM_AppendExprLiteral(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                                const char *text, int32_t token);
ExprNode *SYM_AppendExprVariable(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                                 VariableRecord *var, int32_t token);
ExprNode *SYM_AppendExprMember(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                               const char *text, int32_t token);
ExprNode *SYM_AppendExprCall(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                             const char *callee_name, FunctionRecord *callee);
ExprNode *SYM_AppendExprKind(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, int32_t value_kind);
// Links a compiled list (from its first node) at the end of another.
void SYM_AppendExprList(RecordLink<ExprNode> *list, ExprNode *first);
ExprNode *SYM_AppendExprCast(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list, CastRecord *cast,
                             int32_t cast_kind);
ExprNode *SYM_AppendExprArguments(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list);
ExprNode *SYM_AppendExprSizeof(ScriptContext *ctx, FunctionRecord *fn, RecordLink<ExprNode> *list,
                               int32_t value_kind, int32_t size, void *data);

// ---- Lookups (names compare exactly) ----
LookupResult SYM_FindInScope(const ScopeRecord *scope, const char *name);
LookupResult SYM_FindVariableOrFunction(const ScopeRecord *scope, const char *name);
LookupResult SYM_FindInFunction(const FunctionRecord *fn, const char *name);
VariableRecord *SYM_FindStructMember(const StructRecord *st, const char *name);
LookupResult SYM_FindName(ScriptContext *ctx, const FunctionRecord *fn, const StatementNode *stmt, const char *name);
// SYM_FindName without the owner-class step (the expression parser's form).
LookupResult SYM_FindNameNoClass(ScriptContext *ctx, const FunctionRecord *fn, const StatementNode *stmt,
                                 const char *name);
LookupResult SYM_FindLocalConflict(const FunctionRecord *fn, const BlockRecord *block, const char *name);
TypedefRecord *SYM_FindTypedef(const ScopeRecord *scope, const char *name);
TypedefRecord *SYM_FindTypedefFrom(ScriptContext *ctx, const ScopeRecord *scope, const char *name);
StructRecord *SYM_FindStruct(const ScopeRecord *scope, const char *name);
StructRecord *SYM_FindStructOutward(ScriptContext *ctx, const ScopeRecord *scope, const char *name);
EnumRecord *SYM_FindEnum(const ScopeRecord *scope, const char *name);
FunctionRecord *SYM_FindMain(const ScopeRecord *scope);
FunctionRecord *SYM_FindCallable(const ScopeRecord *scope, const char *name);
ScopeRecord *SYM_FunctionBodyScope(FunctionRecord *fn);
ListHeader<StatementNode> *SYM_FunctionStatementList(FunctionRecord *fn);
BlockRecord *SYM_StatementBlock(const StatementNode *stmt);
ScopeRecord *SYM_FindStatementScope(StatementNode *stmt);
const char *SYM_LookupName(const LookupResult &result);
bool SYM_BlocksDeclaration(const LookupResult &result);

// ---- Macro pool (preprocessor) ----
MacroRecord *SYM_AddMacro(ScriptContext *ctx, const char *name);
MacroRecord *SYM_FindMacro(ScriptContext *ctx, const char *name);
void SYM_UndefineMacro(MacroRecord *macro);
void SYM_SetMacroHasParameters(MacroRecord *macro, int32_t flag);
MacroToken *SYM_AddMacroParameter(ScriptContext *ctx, MacroRecord *macro, const char *name);
MacroToken *SYM_AddMacroBodyToken(ScriptContext *ctx, MacroRecord *macro, const char *text, int32_t token);

// ---- Type sizes (10.108) ----
int32_t TypeSize(int32_t type_token);
int32_t TypeClassOfToken(int32_t type_token);
int32_t ElementSize(const VariableRecord *var);
int32_t TotalSize(const VariableRecord *var);
int32_t StrideSize(int32_t level, const VariableRecord *var);
int32_t StorageSize(const VariableRecord *var);
int32_t StructSize(StructRecord *st);
int32_t TypedefSize(const TypedefRecord *td);
int32_t RUN_VariableSize(ScriptContext *ctx, const VariableRecord *var);
