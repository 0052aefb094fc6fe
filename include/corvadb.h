/*
 * corvadb: the C interface of the engine library libcorvadb.so.
 *
 * A host creates an instance, chooses its mode, starts it on a home
 * directory (which must hold a directory "db"), makes statement objects,
 * executes statement texts on them and reads the rows through the object:
 *
 *     UserSlot *inst = ZORQ_CreateVelquorInstance();
 *     ZORQ_NoNetworkMode(inst);
 *     if (ZORQ_StartVelquor(inst, "/srv/zorq", "", "") != NULL) {
 *         VELQUOR_OBJECT *obj = NewObject(inst);
 *         ZORQ_SetOwnerAccess(obj);
 *         if (Exec(obj, "help;") > 0)
 *             while (Next(obj) != NULL)
 *                 puts(DataByFno(obj, 1));
 *         FreeObject(obj);
 *         ZORQ_StopVelquor(inst);
 *     }
 *     ZORQ_DeleteInstance(inst);
 *
 * Every function has the C calling convention; the statement-object result
 * functions exist twice, under a plain name (Count, Next, Data ...) and with
 * the prefix ZORQ_. The library binds its own names to its own definitions,
 * so a host's functions of the same plain names do not interfere.
 *
 * NULL arguments. The statement-object result functions answer a NULL object
 * with 0, -2, -2.0, NULL or the empty text as noted; with an object that has
 * no current result they answer 0, -1, -1.0, NULL or the empty text. The
 * result-object functions marked so answer a NULL result with 0, 0.0 or
 * NULL. Every other function that takes an object or an instance answers a
 * NULL one with 0, NULL or the empty text (setters do nothing).
 *
 * Texts returned by the library belong to it: do not change or free them.
 * Buffers handed in must be as large as noted; where nothing is noted the
 * buffer must hold the text's whole width (a field's width plus one byte).
 */
#ifndef CORVADB_H
#define CORVADB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque records of the engine. */
typedef struct UserSlot UserSlot;             /* an engine instance */
typedef struct VELQUOR_OBJECT VELQUOR_OBJECT; /* a statement object (a session) */
typedef struct QUERYRESULT QUERYRESULT;       /* the result of a listing statement */
typedef struct recordinfo QUERYITEMSLIST;     /* the items (columns) of the current row */
typedef struct DisplaySlot DisplaySlot;       /* the display window's queue */

/* Buffer sizes the copying functions need. */
#define ZORQ_NAME_BUFFER_SIZE 256     /* user names (ZORQ_GetUserLoginName, ZORQ_GetLastLoginName) */
#define ZORQ_PASSWORD_BUFFER_SIZE 300 /* passwords (ZORQ_GetPwd, ZORQ_GetLastPwd) */
#define ZORQ_DATE_BUFFER_SIZE 11      /* date texts, stored dates (9) included */
#define ZORQ_TIME_BUFFER_SIZE 12      /* time texts, stored times (9) included */

/* Called for every result row (per-row) or once per query with its columns
 * (per-query), with the statement object; a result below 1 stops the rows and
 * fails the statement. */
typedef int (*ZORQ_QUERY_FUNCTION)(VELQUOR_OBJECT *obj);
/* Runs one command typed into the shell window (prompt removed). */
typedef int (*ZORQ_SHELL_EXEC_FUNCTION)(const char *command);
/* Receives each statement, table line and status text of an SQL script. */
typedef void (*ZORQ_SCRIPT_OUTPUT_FUNCTION)(UserSlot *inst, const char *text);
/* Called while an SQL script waits and after each of its statements. */
typedef void (*ZORQ_SCRIPT_IDLE_FUNCTION)(VELQUOR_OBJECT *obj);
/* Receives the text of each background command that runs. */
typedef void (*ZORQ_BACKGROUND_FUNCTION)(const char *command);

/* ---- Instance life cycle, modes and switches ---- */
UserSlot *ZORQ_CreateVelquorInstance(void);
void ZORQ_DeleteInstance(UserSlot *inst);
/* The instance when started, else NULL (the reason is ZORQ_GetInstanceStat's). */
UserSlot *ZORQ_StartVelquor(UserSlot *inst, const char *home, const char *server_address, const char *server_port);
int ZORQ_StopVelquor(UserSlot *inst);
const char *ZORQ_GetInstanceStat(UserSlot *inst);
void ZORQ_NoNetworkMode(UserSlot *inst);   /* local mode: statements run in this process */
void ZORQ_NetworkMode(UserSlot *inst);     /* network client: statements go to a server */
int ZORQ_IsLocalClientMode(UserSlot *inst);
void ZORQ_SetServerMode(UserSlot *inst);
void ZORQ_SetClientMode(UserSlot *inst);
int ZORQ_InClientMode(UserSlot *inst);
void ZORQ_SetServerMasterMode(UserSlot *inst);
void ZORQ_SetMutexMasterMode(UserSlot *inst);
void ZORQ_DisableMessage(UserSlot *inst);
void ZORQ_EnableMessage(UserSlot *inst);
void ZORQ_SetExtendedTableMode(UserSlot *inst);
void ZORQ_ClearExtendedTableMode(UserSlot *inst);
int ZORQ_SetHomeDir(UserSlot *inst, const char *home);
const char *ZORQ_GetHomeDir(UserSlot *inst);
void ZORQ_SetServerIP(UserSlot *inst, int64_t address);
void ZORQ_SetServerPort(UserSlot *inst, int32_t port);
int64_t ZORQ_GetServerIP(UserSlot *inst);
int32_t ZORQ_GetServerPort(UserSlot *inst);
int ZORQ_InitNetwork(UserSlot *inst);
UserSlot *ZORQ_InstallQryFunc(UserSlot *inst, ZORQ_QUERY_FUNCTION function);
void ZORQ_InstallQueryFunction(UserSlot *inst, ZORQ_QUERY_FUNCTION function);
UserSlot *ZORQ_InstallQryItemFunc(UserSlot *inst, ZORQ_QUERY_FUNCTION function);

/* ---- Statement objects ---- */
VELQUOR_OBJECT *NewObject(UserSlot *inst);
VELQUOR_OBJECT *ZORQ_NewObject(UserSlot *inst);
void FreeObject(VELQUOR_OBJECT *obj);
void ZORQ_FreeObject(VELQUOR_OBJECT *obj);
/* The statement type of the statement (0: it failed; Status tells why). */
int32_t Exec(VELQUOR_OBJECT *obj, const char *statement);
int32_t ZORQ_Exec(VELQUOR_OBJECT *obj, const char *statement);
/* The statement's result, the empty result, or NULL for a failure. */
QUERYRESULT *ZORQ_Execute(VELQUOR_OBJECT *obj, const char *statement);
int ZORQ_ObjectNotBusy(VELQUOR_OBJECT *obj);
int ZORQ_CancelObject(VELQUOR_OBJECT *obj);
/* Installs the built-in superuser identity in the session. */
int ZORQ_SetOwnerAccess(VELQUOR_OBJECT *obj);
int32_t ZORQ_GetSqlError(VELQUOR_OBJECT *obj);
char ZORQ_GetUserPrivilege(VELQUOR_OBJECT *obj);
char *ZORQ_GetUserLoginName(VELQUOR_OBJECT *obj, char *buffer); /* ZORQ_NAME_BUFFER_SIZE */
char *ZORQ_GetPwd(VELQUOR_OBJECT *obj, char *buffer);           /* ZORQ_PASSWORD_BUFFER_SIZE */
int ZORQ_GetLastLoggersPrivilege(UserSlot *inst);
char *ZORQ_GetLastLoginName(UserSlot *inst, char *buffer);      /* ZORQ_NAME_BUFFER_SIZE */
char *ZORQ_GetLastPwd(UserSlot *inst, char *buffer);            /* ZORQ_PASSWORD_BUFFER_SIZE */
int ZORQ_IsSelectedIntoTable(VELQUOR_OBJECT *obj);
int64_t ZORQ_CurrentQueryRowCount(VELQUOR_OBJECT *obj);

/* ---- Result access through the statement object (NULL object: value in brackets) ---- */
int64_t Count(VELQUOR_OBJECT *obj);                                 /* [0] */
int64_t RowLength(VELQUOR_OBJECT *obj);                             /* [0] */
QUERYITEMSLIST *Next(VELQUOR_OBJECT *obj);                          /* [NULL] */
QUERYITEMSLIST *Prev(VELQUOR_OBJECT *obj);                          /* [NULL] */
QUERYITEMSLIST *Top(VELQUOR_OBJECT *obj);                           /* [NULL] */
QUERYITEMSLIST *Bottom(VELQUOR_OBJECT *obj);                        /* [NULL] */
QUERYITEMSLIST *Row(VELQUOR_OBJECT *obj, int64_t n);                /* [NULL] */
const char *Data(VELQUOR_OBJECT *obj, const char *name);            /* [""] */
const char *DataByFno(VELQUOR_OBJECT *obj, int32_t n);              /* [""] */
const char *FieldName(VELQUOR_OBJECT *obj, int32_t n);              /* [""] */
const char *FieldType(VELQUOR_OBJECT *obj, const char *name);       /* [""] */
const char *Status(VELQUOR_OBJECT *obj);                            /* [""] */
int64_t IntData(VELQUOR_OBJECT *obj, const char *name);             /* [-2] */
int64_t InsertRowId(VELQUOR_OBJECT *obj);                           /* [-2] */
int64_t RowNo(VELQUOR_OBJECT *obj);                                 /* [-2] */
double DoubleData(VELQUOR_OBJECT *obj, const char *name);           /* [-2.0] */
int32_t CopyField(VELQUOR_OBJECT *obj, const char *name, char *buffer); /* [-2] */
int32_t FieldCount(VELQUOR_OBJECT *obj);                            /* [-2] */
int32_t FieldLength(VELQUOR_OBJECT *obj, const char *name);         /* [-2] */
int32_t MaxBytesUsed(VELQUOR_OBJECT *obj, const char *name);        /* [-2] */

int64_t ZORQ_Count(VELQUOR_OBJECT *obj);
int64_t ZORQ_RowLength(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_Next(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_Prev(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_Top(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_Bottom(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_Row(VELQUOR_OBJECT *obj, int64_t n);
const char *ZORQ_Data(VELQUOR_OBJECT *obj, const char *name);
const char *ZORQ_DataByFno(VELQUOR_OBJECT *obj, int32_t n);
const char *ZORQ_FieldName(VELQUOR_OBJECT *obj, int32_t n);
const char *ZORQ_FieldType(VELQUOR_OBJECT *obj, const char *name);
const char *ZORQ_Status(VELQUOR_OBJECT *obj);
int64_t ZORQ_IntData(VELQUOR_OBJECT *obj, const char *name);
int64_t ZORQ_InsertRowId(VELQUOR_OBJECT *obj);
int64_t ZORQ_RowNo(VELQUOR_OBJECT *obj);
double ZORQ_DoubleData(VELQUOR_OBJECT *obj, const char *name);
int32_t ZORQ_CopyField(VELQUOR_OBJECT *obj, const char *name, char *buffer);
int32_t ZORQ_FieldCount(VELQUOR_OBJECT *obj);
int32_t ZORQ_FieldLength(VELQUOR_OBJECT *obj, const char *name);
int32_t ZORQ_MaxBytesUsed(VELQUOR_OBJECT *obj, const char *name);

/* ---- Result objects (these answer a NULL result with 0, 0.0 or NULL) ---- */
int64_t ZORQ_GetQueryCount(QUERYRESULT *result);
int64_t ZORQ_GetQueryRowLength(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetNextRow(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetPrevRow(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetTopRow(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetBottomRow(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetRow(QUERYRESULT *result, int64_t n);
const char *ZORQ_GetFieldData(QUERYRESULT *result, const char *name);
const char *ZORQ_GetCharField(QUERYRESULT *result, const char *name);
int64_t ZORQ_GetNumField(QUERYRESULT *result, const char *name);
double ZORQ_GetDoubleField(QUERYRESULT *result, const char *name);
int ZORQ_CopyFieldData(QUERYRESULT *result, const char *name, char *buffer);
const char *ZORQ_GetFieldDataByFieldNumber(QUERYRESULT *result, int32_t n);
const char *ZORQ_GetFieldName(QUERYRESULT *result, int32_t n);
int32_t ZORQ_GetFieldCount(QUERYRESULT *result);
const char *ZORQ_GetFieldType(QUERYRESULT *result, const char *name);
int32_t ZORQ_GetFieldLength(QUERYRESULT *result, const char *name);
int64_t ZORQ_GetInsertRowId(QUERYRESULT *result);
int ZORQ_Free(QUERYRESULT *result);

/* ---- Further result functions ---- */
QUERYRESULT *ZORQ_GetQueryResultObject(VELQUOR_OBJECT *obj);
int64_t ZORQ_GetQueryResultCount(QUERYRESULT *result);
int64_t ZORQ_GetQueryResultRowLength(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetQueryResultItems(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetQueryResultRow(QUERYRESULT *result, int64_t n);
QUERYITEMSLIST *ZORQ_GetQueryRow(QUERYRESULT *result, int64_t n);
QUERYITEMSLIST *ZORQ_GetQueryItems(QUERYRESULT *result);
QUERYITEMSLIST *ZORQ_GetCursorItems(QUERYRESULT *result);
int32_t ZORQ_GetQueryItemsCount(QUERYITEMSLIST *items);
int ZORQ_MoveRow(QUERYRESULT *result, int64_t from, int64_t to);
int ZORQ_SwapRow(QUERYRESULT *result, int64_t a, int64_t b);
void ZORQ_FreeQueryResultObject(VELQUOR_OBJECT *obj, QUERYRESULT *result);
void ZORQ_FreeCurrentQueryResultObject(VELQUOR_OBJECT *obj);
void ZORQ_FreeAllQueryObjects(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_GetRunTimeQueryItems(VELQUOR_OBJECT *obj);
int64_t ZORQ_GetRunTimeQueryCount(VELQUOR_OBJECT *obj);
int64_t ZORQ_GetRunTimeQueryRowLength(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_GetCursorRow(QUERYRESULT *result, int64_t n);
const char *ZORQ_GetZorqFieldType(QUERYITEMSLIST *items, const char *name);

/* ---- Items of a row (by name, or by number from 1) ---- */
int ZORQ_CopyItemString(QUERYITEMSLIST *items, const char *name, char *buffer);
int ZORQ_CopyItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n, char *buffer);
int ZORQ_GetItem(QUERYITEMSLIST *items, const char *name, void *buffer);
int ZORQ_GetItemByFieldNo(QUERYITEMSLIST *items, int32_t n, void *buffer);
const char *ZORQ_GetItemString(QUERYITEMSLIST *items, const char *name);
const char *ZORQ_GetItemStringByFieldNo(QUERYITEMSLIST *items, int32_t n);
int64_t ZORQ_GetItemInt(QUERYITEMSLIST *items, const char *name);
int64_t ZORQ_GetItemIntByFieldNo(QUERYITEMSLIST *items, int32_t n);
double ZORQ_GetItemDouble(QUERYITEMSLIST *items, const char *name);
double ZORQ_GetItemDoubleByFieldNo(QUERYITEMSLIST *items, int32_t n);
const char *ZORQ_GetItemNameByFieldNo(QUERYITEMSLIST *items, int32_t n);
int ZORQ_GetItemType(QUERYITEMSLIST *items, const char *name);
int ZORQ_GetItemTypeByFieldNo(QUERYITEMSLIST *items, int32_t n);
int32_t ZORQ_GetItemLength(QUERYITEMSLIST *items, const char *name);
int32_t ZORQ_GetItemLengthByFieldNo(QUERYITEMSLIST *items, int32_t n);
int32_t ZORQ_GetItemDecPos(QUERYITEMSLIST *items, const char *name);
int32_t ZORQ_GetItemDecPosByFieldNo(QUERYITEMSLIST *items, int32_t n);
int32_t ZORQ_GetItemNo(QUERYITEMSLIST *items, const char *name);

/* ---- Server, network and cursors ---- */
int ZORQ_StartQuorvaneNetworkAgent(UserSlot *inst, const char *server_name);
int ZORQ_StartQuorvaneNetworkAgentConnectQ(UserSlot *inst, const char *server_name);
int ZORQ_StartServer(UserSlot *inst);
int ZORQ_StopServer(UserSlot *inst);
int ZORQ_ServerStarted(UserSlot *inst);
int ZORQ_ServerStopped(UserSlot *inst);
int ZORQ_SendDeleteCursorMessageToServer(VELQUOR_OBJECT *obj);
QUERYITEMSLIST *ZORQ_GetCursorRowFromServer(QUERYRESULT *result, int64_t n);

/* ---- Display window and shell window ----
 * A window is the host's handle; the host forwards the window's messages
 * (with the message numbers of the system the display was first written
 * for) to ZORQ_ProcessServerDisplayWindowMessage. */
int ZORQ_DisplayMessage(UserSlot *inst, const char *text);
int ZORQ_ServerDisplayOn(UserSlot *inst);
int ZORQ_ServerDisplayOff(UserSlot *inst);
int ZORQ_CloseServerWindow(UserSlot *inst);
int ZORQ_CreateServerDisplayWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second);
int ZORQ_CreateShellWindow(UserSlot *inst, void *window, uint32_t message, uint32_t first, uint32_t second);
int ZORQ_ProcessServerDisplayWindowMessage(void *window, uint32_t message, uint32_t first, uint32_t second);
int ZORQ_SetShellExecFunction(UserSlot *inst, ZORQ_SHELL_EXEC_FUNCTION function);
DisplaySlot *ZORQ_SetShellMode(UserSlot *inst);
int ZORQ_SetShellPrompt(UserSlot *inst, const char *prompt); /* at most 31 characters */
int ZORQ_ShowShellPrompt(UserSlot *inst);

/* ---- SQL scripts, DROX scripts and background jobs ---- */
int ZORQ_LoadSqlScript(VELQUOR_OBJECT *obj, const char *script_file, const char *output_file, int32_t stop_on_failure,
                       int32_t no_output_file, int32_t no_callback, ZORQ_SCRIPT_OUTPUT_FUNCTION output,
                       ZORQ_SCRIPT_IDLE_FUNCTION idle);
void ZORQ_StartSqlScript(UserSlot *inst);
void ZORQ_StopSqlScript(UserSlot *inst);
void ZORQ_QuitSqlScript(UserSlot *inst);
void ZORQ_EnableSingleStepSqlScript(UserSlot *inst);
void ZORQ_DisableSingleStepSqlScript(UserSlot *inst);
int ZORQ_RunSrcFile(VELQUOR_OBJECT *obj, const char *file_name);
int ZORQ_ExecBackgroundJob(VELQUOR_OBJECT *obj, ZORQ_BACKGROUND_FUNCTION function);

/* ---- Text, date and time ---- */
char *ZORQ_AllTrim(char *text); /* trailing blanks cut in place; points past leading blanks */
char *ZORQ_Ltrim(char *text);   /* points past leading blanks */
char *ZORQ_Rtrim(char *text);   /* trailing blanks cut in place */
const char *ZORQ_ExtractFileName(const char *path);
/* buffer holds 2 * strlen(text) + 1 bytes */
char *ZORQ_EscapeSingleQuote(const char *text, char *buffer);
int ZORQ_ThisYear(void);
int ZORQ_ThisMonth(void);
int ZORQ_ThisDay(void);
int ZORQ_ThisWeek(void);
int ZORQ_ThisCentury(void);
char *ZORQ_GetSystemDate(char *buffer);        /* ZORQ_DATE_BUFFER_SIZE */
char *ZORQ_GetSystemDateUS(char *buffer);      /* ZORQ_DATE_BUFFER_SIZE */
char *ZORQ_GetSystemDateEnglish(char *buffer); /* ZORQ_DATE_BUFFER_SIZE */
char *ZORQ_GetSystemTime(char *buffer);        /* ZORQ_TIME_BUFFER_SIZE */
char *ZORQ_CharToDateUS(const char *text, char *buffer);      /* ZORQ_DATE_BUFFER_SIZE */
char *ZORQ_CharToDateEnglish(const char *text, char *buffer); /* ZORQ_DATE_BUFFER_SIZE */
char *ZORQ_CharToTime(const char *text, char *buffer);        /* ZORQ_TIME_BUFFER_SIZE */
char *ZORQ_TimeToChar(const char *text, char *buffer);        /* ZORQ_TIME_BUFFER_SIZE */
/* The dates are checked and rewritten in place as yyyymmdd: each holds 9 bytes. */
int32_t ZORQ_DayDiff(char *date1, char *date2);
int32_t ZORQ_MinuteDiff(const char *time1, const char *time2);
int32_t ZORQ_AddDay(char *date, int32_t count, char *buffer); /* ZORQ_DATE_BUFFER_SIZE */
int32_t ZORQ_SubDay(char *date, int32_t count, char *buffer); /* ZORQ_DATE_BUFFER_SIZE */

/* ---- Variable-length record switches ---- */
int32_t ZorqVlrSetEnabled(int32_t flag);
int32_t ZorqVlrGetEnabled(void);
int32_t ZorqVlrFileExists(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* CORVADB_H */
