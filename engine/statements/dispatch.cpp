// The dispatcher: the first word of a statement (and for some statements the
// second or third) chooses exactly one handler. It reads only as far as that
// choice needs; checking the rest of the statement is the handler's work.
#include <atomic>
#include <cstring>
#include <iterator>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/statement_types.h"
#include "exec/transactions.h"
#include "index/key_upkeep.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/dispatch.h"
#include "statements/router.h"
#include "store/record_append.h"

namespace {

// The two AI hooks work as a pair: ChooseDispatchRow asks the detector about the raw text, and
// DispatchSqlStatement calls the executor when the answer is yes. Both start as null, and a null
// detector means the test is skipped and the text goes straight to the lexer.
std::atomic<AiStatementDetector> g_ai_detect{nullptr};
std::atomic<AiStatementExecutor> g_ai_execute{nullptr};

// The slot of a handler a higher layer installs, until it does.
template <const char *Statement>
int NotInstalled(VELQUOR_OBJECT *obj)
{
    // A handler receives obj alone, so the statement's name travels as the template argument and
    // each name gets a function of its own. The 0 returned here becomes STATEMENT_FAILED in
    // RunHandler.
    return StatementNotAvailable(obj, Statement);
}
// The names are arrays with static storage because a string literal cannot be a template argument:
// NotInstalled<"SERVER"> would not compile.
constexpr char kServer[] = "SERVER";
constexpr char kVinsert[] = "VINSERT";
constexpr char kVector[] = "VECTOR";
constexpr char kBiometric[] = "BIOMETRIC";
constexpr char kRecognize[] = "RECOGNIZE";

const StatementHandler kBuiltInHandlers[H_COUNT] = {
    SelectStatement, UpdateStatement, InsertStatement, DeleteStatement, UndeleteStatement,
    CommitStatement, RollbackStatement, DescribeStatement, ShowStatement, SetStatement,
    ListStatement, ZapStatement, GetCursorStatement, OpenCursorStatement, CloseCursorStatement,
    DeleteCursorStatement, NotInstalled<kServer>, RunStatement, LockGroupStatement, UnlockGroupStatement,
    RecoverTableStatement, RecoverViewStatement, RecoverIndexStatement, DropTableStatement,
    DropViewStatement, DropIndexStatement, DropTriggerStatement, CreateTableStatement,
    CreateViewStatement, CreateIndexStatement, CreateCursorStatement, CreateTriggerStatement,
    AlterTableStatement, DeleteTableStatement, DeleteViewStatement, DeleteIndexStatement,
    ReindexStatement, IncludeStatement, PackStatement, WriteStorageStatement, UploadStatement,
    DownloadStatement, ExportStatement, ImportStatement, ReadStorageData,
    RecoverDatabaseStatement, RecoverHostStatement, DropGroupStatement, DropUserStatement,
    DropDatabaseStatement, DropBackgroundCommandStatement, CreateDatabaseStatement,
    CreateSuperuserStatement, DeleteHostStatement, DeleteBackgroundCommandStatement,
    DeleteDatabaseStatement, ConnectStatement, DisconnectStatement, GrantStatement,
    RevokeStatement, ExpandStatement, LockTableStatement, LockDatabaseStatement,
    LockTopLevelStatement, UnlockTableStatement, UnlockDatabaseStatement, UnlockTopLevelStatement,
    LoginStatement, LogoutStatement, RemoteStatement, AddUserStatement, AddGroupStatement,
    AddDatabaseStatement, AddHostStatement, AddBackgroundCommandStatement, ChangeStatement,
    UseStatement,
    NotInstalled<kVinsert>, NotInstalled<kVector>,
    NotInstalled<kBiometric>, NotInstalled<kRecognize>,
    HelpStatement,
};

// Filled by the layers above when the program starts.
std::atomic<StatementHandler> g_installed[H_COUNT] = {};
// Overrides from SetStatementHandler, null where there is none. These are plain pointers, unlike
// g_installed, so a slot must not be changed while another thread may be dispatching.
StatementHandler g_handlers[H_COUNT] = {};

// Three layers are tried in order: the override, the handler installed by a higher layer, then the
// built-in one. The id is used as an index unchecked; the public functions test its range first,
// and RunHandler takes it from the dispatch table.
StatementHandler HandlerOf(HandlerId id)
{
    if (g_handlers[id] != nullptr)
        return g_handlers[id];
    // The acquire pairs with the release in InstallStatementHandler, so whatever the installing
    // thread wrote before storing the handler is visible to the thread that calls it.
    StatementHandler installed = g_installed[id].load(std::memory_order_acquire);
    return installed != nullptr ? installed : kBuiltInHandlers[id];
}

// How a row of the dispatch table matches after its first word.
enum class Next { None, Code, Word };

// One way to recognise a statement. The handler and the type are separate because they do not map
// one to one: UPLOAD has its own handler but reports STATEMENT_WRITESTORAGE, while H_BIO serves
// two different types.
struct DispatchRow {
    TOKENCODE first;
    Next kind;
    // NOTOKEN in rows of the other two kinds, where it is not looked at.
    TOKENCODE second_code;     // Next::Code
    const char *second_word;   // Next::Word, compared without regard to case
    const char *third_word;    // a further word that must follow, or NULL
    HandlerId handler;
    // What the dispatcher returns and stores in StatementType on success; StatementTypeYieldsRows
    // later judges by it whether the host may get rows.
    int32_t type;
};

// Rows with the same first word must stand together, because ChooseDispatchRow stops at the first
// row with another word and would not reach a stray one further down. Within a group the first
// match wins. A word with a Next::None row must have that single row, since the kind of the
// group's first row decides whether a second word is read.
constexpr DispatchRow kDispatchTable[] = {
    {SELECT, Next::None, NOTOKEN, nullptr, nullptr, H_SELECT, STATEMENT_SELECT},
    {UPDATE, Next::None, NOTOKEN, nullptr, nullptr, H_UPDATE, STATEMENT_UPDATE},
    {RECOVER, Next::Code, TABLE, nullptr, nullptr, H_RECOVER_TABLE, STATEMENT_RECOVER_TABLE},
    {RECOVER, Next::Code, VIEW, nullptr, nullptr, H_RECOVER_VIEW, STATEMENT_RECOVER_VIEW},
    {RECOVER, Next::Code, INDEX, nullptr, nullptr, H_RECOVER_INDEX, STATEMENT_RECOVER_INDEX},
    {RECOVER, Next::Word, NOTOKEN, "database", nullptr, H_RECOVER_DATABASE, STATEMENT_RECOVER_DATABASE},
    {RECOVER, Next::Word, NOTOKEN, "host", nullptr, H_RECOVER_HOST, STATEMENT_RECOVER_HOST},
    {DROP, Next::Code, TABLE, nullptr, nullptr, H_DROP_TABLE, STATEMENT_DROP_TABLE},
    {DROP, Next::Code, VIEW, nullptr, nullptr, H_DROP_VIEW, STATEMENT_DROP_VIEW},
    {DROP, Next::Code, INDEX, nullptr, nullptr, H_DROP_INDEX, STATEMENT_DROP_INDEX},
    {DROP, Next::Code, GROUP, nullptr, nullptr, H_DROP_GROUP, STATEMENT_DROP_GROUP},
    {DROP, Next::Code, USER, nullptr, nullptr, H_DROP_USER, STATEMENT_DROP_USER},
    {DROP, Next::Code, DATABASE, nullptr, nullptr, H_DROP_DATABASE, STATEMENT_DROP_DATABASE},
    {DROP, Next::Word, NOTOKEN, "background", nullptr, H_DROP_BACKGROUND, STATEMENT_DROP_BACKGROUND},
    {DROP, Next::Word, NOTOKEN, "trigger", nullptr, H_DROP_TRIGGER, STATEMENT_DROP_TRIGGER},
    {CREATE, Next::Code, TABLE, nullptr, nullptr, H_CREATE_TABLE, STATEMENT_CREATE_TABLE},
    {CREATE, Next::Code, VIEW, nullptr, nullptr, H_CREATE_VIEW, STATEMENT_CREATE_VIEW},
    {CREATE, Next::Code, INDEX, nullptr, nullptr, H_CREATE_INDEX, STATEMENT_CREATE_INDEX},
    {CREATE, Next::Word, NOTOKEN, "unique", nullptr, H_CREATE_INDEX, STATEMENT_CREATE_INDEX},
    {CREATE, Next::Word, NOTOKEN, "distinct", nullptr, H_CREATE_INDEX, STATEMENT_CREATE_INDEX},
    {CREATE, Next::Code, DATABASE, nullptr, nullptr, H_CREATE_DATABASE, STATEMENT_CREATE_DATABASE},
    {CREATE, Next::Code, SUPERUSER, nullptr, nullptr, H_CREATE_SUPERUSER, STATEMENT_CREATE_SUPERUSER},
    {CREATE, Next::Code, BIOMETRIC, nullptr, nullptr, H_BIO, STATEMENT_BIOMETRIC},
    {CREATE, Next::Word, NOTOKEN, "cursor", nullptr, H_CREATE_CURSOR, STATEMENT_CREATE_CURSOR},
    {CREATE, Next::Word, NOTOKEN, "trigger", nullptr, H_CREATE_TRIGGER, STATEMENT_CREATE_TRIGGER},
    {ALTER, Next::None, NOTOKEN, nullptr, nullptr, H_ALTER_TABLE, STATEMENT_ALTER_TABLE},
    {INSERT, Next::None, NOTOKEN, nullptr, nullptr, H_INSERT, STATEMENT_INSERT},
    {VINSERT, Next::None, NOTOKEN, nullptr, nullptr, H_VINSERT, STATEMENT_INSERT},
    {DELETE, Next::Code, FROM, nullptr, nullptr, H_DELETE, STATEMENT_DELETE_FROM},
    {DELETE, Next::Code, TABLE, nullptr, nullptr, H_DELETE_TABLE, STATEMENT_DELETE_TABLE},
    {DELETE, Next::Code, VIEW, nullptr, nullptr, H_DELETE_VIEW, STATEMENT_DELETE_VIEW},
    {DELETE, Next::Code, INDEX, nullptr, nullptr, H_DELETE_INDEX, STATEMENT_DELETE_INDEX},
    {DELETE, Next::Word, NOTOKEN, "host", nullptr, H_DELETE_HOST, STATEMENT_DELETE_HOST},
    {DELETE, Next::Word, NOTOKEN, "cursor", nullptr, H_DELETE_CURSOR, STATEMENT_DELETE_CURSOR},
    {DELETE, Next::Word, NOTOKEN, "background", nullptr, H_DELETE_BACKGROUND, STATEMENT_DELETE_BACKGROUND},
    {DELETE, Next::Word, NOTOKEN, "database", nullptr, H_DELETE_DATABASE, STATEMENT_DELETE_DATABASE},
    {UNDELETE, Next::None, NOTOKEN, nullptr, nullptr, H_UNDELETE, STATEMENT_UNDELETE},
    {REINDEX, Next::None, NOTOKEN, nullptr, nullptr, H_REINDEX, STATEMENT_REINDEX},
    {COMMIT, Next::None, NOTOKEN, nullptr, nullptr, H_COMMIT, STATEMENT_COMMIT},
    {ROLLBACK, Next::None, NOTOKEN, nullptr, nullptr, H_ROLLBACK, STATEMENT_ROLLBACK},
    {INCLUDE, Next::None, NOTOKEN, nullptr, nullptr, H_INCLUDE, STATEMENT_INCLUDE},
    {PACK, Next::None, NOTOKEN, nullptr, nullptr, H_PACK, STATEMENT_PACK},
    {CONNECT, Next::None, NOTOKEN, nullptr, nullptr, H_CONNECT, STATEMENT_CONNECT},
    {DISCONNECT, Next::None, NOTOKEN, nullptr, nullptr, H_DISCONNECT, STATEMENT_DISCONNECT},
    {GRANT, Next::None, NOTOKEN, nullptr, nullptr, H_GRANT, STATEMENT_GRANT},
    {REVOKE, Next::None, NOTOKEN, nullptr, nullptr, H_REVOKE, STATEMENT_REVOKE},
    {EXPAND, Next::None, NOTOKEN, nullptr, nullptr, H_EXPAND, STATEMENT_EXPAND},
    {LOCK, Next::Code, TABLE, nullptr, nullptr, H_LOCK_TABLE, STATEMENT_LOCK_TABLE},
    {LOCK, Next::Code, DATABASE, nullptr, nullptr, H_LOCK_DATABASE, STATEMENT_LOCK_DATABASE},
    {LOCK, Next::Code, GROUP, nullptr, nullptr, H_LOCK_GROUP, STATEMENT_LOCK_GROUP},
    {LOCK, Next::Word, NOTOKEN, "top", "level", H_LOCK_TOP_LEVEL, STATEMENT_LOCK_TOP_LEVEL},
    {UNLOCK, Next::Code, TABLE, nullptr, nullptr, H_UNLOCK_TABLE, STATEMENT_UNLOCK_TABLE},
    {UNLOCK, Next::Code, DATABASE, nullptr, nullptr, H_UNLOCK_DATABASE, STATEMENT_UNLOCK_DATABASE},
    {UNLOCK, Next::Code, GROUP, nullptr, nullptr, H_UNLOCK_GROUP, STATEMENT_UNLOCK_GROUP},
    {UNLOCK, Next::Word, NOTOKEN, "top", "level", H_UNLOCK_TOP_LEVEL, STATEMENT_UNLOCK_TOP_LEVEL},
    {LOGIN, Next::None, NOTOKEN, nullptr, nullptr, H_LOGIN, STATEMENT_LOGIN},
    {LOGOUT, Next::None, NOTOKEN, nullptr, nullptr, H_LOGOUT, STATEMENT_LOGOUT},
    {REMOTE, Next::None, NOTOKEN, nullptr, nullptr, H_REMOTE, STATEMENT_REMOTE},
    {ADD, Next::Code, USER, nullptr, nullptr, H_ADD_USER, STATEMENT_ADD_USER},
    {ADD, Next::Code, GROUP, nullptr, nullptr, H_ADD_GROUP, STATEMENT_ADD_GROUP},
    {ADD, Next::Code, DATABASE, nullptr, nullptr, H_ADD_DATABASE, STATEMENT_ADD_DATABASE},
    {ADD, Next::Word, NOTOKEN, "host", nullptr, H_ADD_HOST, STATEMENT_ADD_HOST},
    {ADD, Next::Word, NOTOKEN, "background", nullptr, H_ADD_BACKGROUND, STATEMENT_ADD_BACKGROUND},
    {change, Next::None, NOTOKEN, nullptr, nullptr, H_CHANGE, STATEMENT_CHANGE},
    {DESCRIBE, Next::None, NOTOKEN, nullptr, nullptr, H_DESCRIBE, STATEMENT_DESCRIBE},
    {DESC, Next::None, NOTOKEN, nullptr, nullptr, H_DESCRIBE, STATEMENT_DESCRIBE},
    {SHOW, Next::None, NOTOKEN, nullptr, nullptr, H_SHOW, STATEMENT_SHOW},
    {SET, Next::None, NOTOKEN, nullptr, nullptr, H_SET, STATEMENT_SET},
    {LIST, Next::None, NOTOKEN, nullptr, nullptr, H_LIST, STATEMENT_LIST},
    {ZAP, Next::None, NOTOKEN, nullptr, nullptr, H_ZAP, STATEMENT_ZAP},
    {WRITESTORAGE, Next::None, NOTOKEN, nullptr, nullptr, H_WRITESTORAGE, STATEMENT_WRITESTORAGE},
    {UPLOAD, Next::None, NOTOKEN, nullptr, nullptr, H_UPLOAD, STATEMENT_WRITESTORAGE},
    {DOWNLOAD, Next::None, NOTOKEN, nullptr, nullptr, H_DOWNLOAD, STATEMENT_DOWNLOAD},
    {EXPORT, Next::None, NOTOKEN, nullptr, nullptr, H_EXPORT, STATEMENT_EXPORT},
    {IMPORT, Next::None, NOTOKEN, nullptr, nullptr, H_IMPORT, STATEMENT_IMPORT},
    {READSTORAGE, Next::None, NOTOKEN, nullptr, nullptr, H_READSTORAGE, STATEMENT_READSTORAGE},
    {GET, Next::None, NOTOKEN, nullptr, nullptr, H_GET_CURSOR, STATEMENT_GET_CURSOR},
    {OPEN, Next::Word, NOTOKEN, "cursor", nullptr, H_OPEN_CURSOR, STATEMENT_OPEN_CURSOR},
    {CLOSE, Next::Word, NOTOKEN, "cursor", nullptr, H_CLOSE_CURSOR, STATEMENT_CLOSE_CURSOR},
    {help, Next::None, NOTOKEN, nullptr, nullptr, H_HELP, STATEMENT_HELP},
    {USE, Next::None, NOTOKEN, nullptr, nullptr, H_USE, STATEMENT_USE},
    {SERVER, Next::None, NOTOKEN, nullptr, nullptr, H_SERVER, STATEMENT_SERVER},
    {RUN, Next::None, NOTOKEN, nullptr, nullptr, H_RUN, STATEMENT_RUN},
    {RECOGNIZE, Next::None, NOTOKEN, nullptr, nullptr, H_RECOGNIZE, STATEMENT_RECOGNIZE},
    {VECTOR, Next::None, NOTOKEN, nullptr, nullptr, H_VECTOR, STATEMENT_VECTOR},
    {BIOMETRIC, Next::None, NOTOKEN, nullptr, nullptr, H_BIO, STATEMENT_BIOMETRIC},
    {BIOMETRIC_VERIFY, Next::None, NOTOKEN, nullptr, nullptr, H_BIO, STATEMENT_BIOMETRIC_VERIFY},
};

// TokenText is the last word the lexer read, so the message names the word that failed and not the
// whole statement: for DROP followed by an unknown word it shows that second word.
int32_t Unrecognized(VELQUOR_OBJECT *obj)
{
    ReportFormatted(obj, kTitleSql, kMsgError, "Unrecognized  command: %s", obj->locals.TokenText);
    return STATEMENT_FAILED;
}

// The code comes as a parameter and not from the lexer because the caller may have replaced it
// with DATABASE. Word rows ignore the code and compare the text, so they also match words for
// which the lexer has no token code of their own.
bool SecondWordMatches(VELQUOR_OBJECT *obj, const DispatchRow &row, TOKENCODE code)
{
    if (row.kind == Next::Code)
        return code == row.second_code;
    return QRV_StrICmp(obj->locals.TokenText, row.second_word) == 0;
}

// Wraps the handler in the work that belongs to a whole statement. The handler's non-zero result
// means just success; the caller gets the type from the row instead.
int32_t RunHandler(VELQUOR_OBJECT *obj, const DispatchRow &row)
{
    // The journals of a session whose process died are written back before
    // any statement goes on: its half-done statement and its transaction
    // are undone whole.
    RecoverGoneSessions(obj);
    // Opens the bracket that EndStatementKeyWork closes below. Nothing may return between the two,
    // or the key changes held back for the end of the statement would be left pending.
    BeginStatementKeyWork();
    int done = HandlerOf(row.handler)(obj);
    // Key changes leave index pages, appends table headers, to the end of
    // the statement.
    EndStatementKeyWork(obj);
    // This and the key work above come before the test of the result, so they run for a failed
    // handler too: it may have changed keys or appended records before it gave up.
    FlushTableHeaders(obj);
    if (done == 0)
        return STATEMENT_FAILED;
    // Set on success alone; after a failure StatementType still holds the value it had before, so
    // callers must go by the returned code.
    obj->locals.StatementType = row.type;
    return row.type;
}

} // namespace

// An id out of range is ignored without a message. Storing null brings the built-in entry back,
// and an override in g_handlers still goes before whatever is installed here.
void InstallStatementHandler(HandlerId id, StatementHandler handler)
{
    if (id >= 0 && id < H_COUNT)
        g_installed[id].store(handler, std::memory_order_release);
}

// Sets or clears the override of one slot. To undo an override, pass null and not the returned
// pointer: putting the returned one back pins it as an override, and a handler installed later
// would stay hidden behind it.
StatementHandler SetStatementHandler(HandlerId id, StatementHandler handler)
{
    if (id < 0 || id >= H_COUNT)
        return nullptr;
    // Read before the slot is written, and through HandlerOf, so the caller learns the handler
    // that was in effect even when there was no override.
    StatementHandler previous = HandlerOf(id);
    g_handlers[id] = handler;
    return previous;
}

// Gives the handler that would run now, whichever layer it comes from; null means the id is out of
// range.
StatementHandler GetStatementHandler(HandlerId id)
{
    if (id < 0 || id >= H_COUNT)
        return nullptr;
    return HandlerOf(id);
}

// Returning 0 lets a handler end with a single return of this call, which both reports and fails.
int StatementNotAvailable(VELQUOR_OBJECT *obj, const char *statement)
{
    ReportFormatted(obj, kTitleSql, kMsgError, "%s: statement not available", statement);
    return 0;
}

void SetAiStatementHandlers(AiStatementDetector detect, AiStatementExecutor execute)
{
    // The executor is in place before a detector can hand it a statement.
    g_ai_execute.store(execute, std::memory_order_release);
    // A thread that reads the new detector with acquire also sees the executor stored before it.
    // DispatchSqlStatement relies on this when it calls the executor without testing for null.
    g_ai_detect.store(detect, std::memory_order_release);
}

namespace {

// The row the first words of the text choose; NULL when none does (the lexer
// then stands on the word that failed). *ai for a text the AI layer takes.
const DispatchRow *ChooseDispatchRow(VELQUOR_OBJECT *obj, const char *text, bool *ai)
{
    *ai = false;
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // stores a new one in between.
    AiStatementDetector ai_detect = g_ai_detect.load(std::memory_order_acquire);
    if (ai_detect != nullptr && ai_detect(text)) {
        *ai = true;
        // The lexer has not been started on this text, so TokenText still belongs to an earlier
        // one. The null row is no failure here; callers must look at *ai first.
        return nullptr;
    }

    InitCharClass();
    SetTokenInput(obj, text);
    TOKENCODE first = GetStatementToken(obj);

    // Finds the start of the group for the first word; the loop further down goes on from there.
    const DispatchRow *rows = nullptr;
    for (const DispatchRow &row : kDispatchTable) {
        if (row.first == first) {
            rows = &row;
            break;
        }
    }
    // Words that need no second one return before the lexer moves on, so SELECT is chosen after a
    // single token. An unknown first word returns null with that word still in TokenText.
    if (rows == nullptr || rows->kind == Next::None)
        return rows;

    TOKENCODE second = GetSqlToken(obj);
    // The rows for DATABASE after these three words match by token code, so the word's text is
    // turned into that code whatever the lexer returned. RECOVER and DELETE need no such step, as
    // their rows compare the text "database".
    if ((first == CREATE || first == DROP || first == ADD) && QRV_StrICmp(obj->locals.TokenText, "database") == 0)
        second = DATABASE;
    // CREATE UNIQUE INDEX shows the walk: the rows for TABLE, VIEW and INDEX fail on their codes,
    // then "unique" matches by text and gives H_CREATE_INDEX. INDEX itself is not read here. The
    // end test comes first so that a group at the end of the table does not read past it.
    for (const DispatchRow *row = rows; row < std::end(kDispatchTable) && row->first == first; ++row) {
        if (!SecondWordMatches(obj, *row, second))
            continue;
        // LOCK TOP LEVEL matches on "top" and then needs "level". A different third word ends the
        // search at once, because the lexer has moved on and TokenText no longer holds the second
        // word that the remaining rows would compare.
        if (row->third_word != nullptr) {
            GetSqlToken(obj);
            if (QRV_StrICmp(obj->locals.TokenText, row->third_word) != 0)
                return nullptr;
        }
        return row;
    }
    return nullptr;
}

} // namespace

// Runs the statement already copied into StatementText. An AI text goes to its executor directly
// and so skips the session recovery, key work and header flush of RunHandler.
int32_t DispatchSqlStatement(VELQUOR_OBJECT *obj)
{
    // Status and error are cleared here as well as in RouteSqlStatement, because RunByMode and
    // ExecLocalSql can be called without passing through that function.
    ResetPartialEqualSlots(obj);
    obj->status_text[0] = '\0';
    obj->error_code = 0;

    bool ai = false;
    const DispatchRow *row = ChooseDispatchRow(obj, obj->StatementText, &ai);
    if (ai) {
        if (!g_ai_execute.load(std::memory_order_acquire)(obj))
            return STATEMENT_FAILED;
        obj->locals.StatementType = STATEMENT_AI;
        return STATEMENT_AI;
    }
    if (row == nullptr)
        return Unrecognized(obj);
    return RunHandler(obj, *row);
}

// Makes the same choice as DispatchSqlStatement but stops before any handler, so a type comes back
// even when the handler would fail: VINSERT gives STATEMENT_INSERT whether or not its layer is
// installed. StatementText stays as it is, but the lexer's input and current token are replaced.
int32_t DispatchedStatementType(VELQUOR_OBJECT *obj, const char *text)
{
    bool ai = false;
    const DispatchRow *row = ChooseDispatchRow(obj, text != nullptr ? text : "", &ai);
    return ai ? STATEMENT_AI : row != nullptr ? row->type : STATEMENT_FAILED;
}
