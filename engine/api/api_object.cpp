// Exported C API: statement objects and the results read through them.
#include "corvadb.h"

#include <cstring>

#include "api/api_common.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/result_access.h"
#include "exec/result_api.h"
#include "statements/router.h"
#include "net/remote_exec.h"

const char *ApiEmptyText()
{
    // A static array outlives the call and, unlike a string literal, may be written to, which the
    // reset below depends on. All threads share it, so it must never carry a real answer.
    static char empty[8];
    // Clearing the first byte is enough to make the text empty. If a host wrote abc into it, b and
    // c stay behind the terminator and the next reader still sees length 0.
    empty[0] = '\0';
    return empty;
}

extern "C" {

// ---- Statement objects ----

VELQUOR_OBJECT *NewObject(UserSlot *inst)
{
    return inst == nullptr ? nullptr : NewVelquorObject(inst);
}

VELQUOR_OBJECT *ZORQ_NewObject(UserSlot *inst)
{
    // Both names lead to the same creation, so an object made by either can be released by
    // FreeObject or ZORQ_FreeObject.
    return NewObject(inst);
}

void FreeObject(VELQUOR_OBJECT *obj)
{
    // Null is ignored, as with free. The host's own variable is passed by value and keeps the old
    // address, so the host must drop it.
    if (obj != nullptr)
        FreeVelquorObject(obj);
}

void ZORQ_FreeObject(VELQUOR_OBJECT *obj)
{
    FreeObject(obj);
}

int32_t Exec(VELQUOR_OBJECT *obj, const char *statement)
{
    // Only the object is tested. The statement goes on as given, null included, whereas
    // ZORQ_Execute replaces a null statement first.
    return obj == nullptr ? 0 : ExecStatement(obj, statement);
}

int32_t ZORQ_Exec(VELQUOR_OBJECT *obj, const char *statement)
{
    return Exec(obj, statement);
}

QUERYRESULT *ZORQ_Execute(VELQUOR_OBJECT *obj, const char *statement)
{
    if (obj == nullptr)
        return nullptr;
    // Execute thus receives a valid pointer even when the host passed null.
    return Execute(obj, statement != nullptr ? statement : "");
}

int ZORQ_ObjectNotBusy(VELQUOR_OBJECT *obj)
{
    // A null object gets the same 0 as an object that is busy, so a host that polls until the
    // answer is nonzero would never leave its loop with a null object.
    return obj == nullptr ? 0 : ObjectNotBusy(obj);
}

// The flag stops a scan; a call waiting for a server needs its socket shut.
int ZORQ_CancelObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    // The flag goes up before the socket is shut, so a thread woken out of its wait for the server
    // finds the cancel already set.
    CancelObject(obj);
    // The result is that of the remote part alone. It does not tell whether a local scan was
    // stopped.
    return CancelRemoteCall(obj);
}

int ZORQ_SetOwnerAccess(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : SetOwnerAccess(obj);
}

int32_t ZORQ_GetSqlError(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : GetSqlError(obj);
}

char ZORQ_GetUserPrivilege(VELQUOR_OBJECT *obj)
{
    // This 0 is the null character and not the digit '0', so printed as text it shows nothing.
    return obj == nullptr ? 0 : GetUserPrivilege(obj);
}

char *ZORQ_GetUserLoginName(VELQUOR_OBJECT *obj, char *buffer)
{
    // The buffer is tested before the object because the branch for a null object writes into it.
    // No size is passed, so the caller must provide enough room.
    if (buffer == nullptr)
        return nullptr;
    if (obj == nullptr) {
        // Even without an object the buffer ends up as a valid empty string, so the host never
        // reads what was in it before.
        buffer[0] = '\0';
        return buffer;
    }
    return GetUserLoginName(obj, buffer);
}

char *ZORQ_GetPwd(VELQUOR_OBJECT *obj, char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    // Same order as in ZORQ_GetUserLoginName: by now the buffer is known to exist and can take the
    // terminator.
    if (obj == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    return GetPwd(obj, buffer);
}

int ZORQ_GetLastLoggersPrivilege(UserSlot *inst)
{
    return GetLastLoggersPrivilege(inst);
}

char *ZORQ_GetLastLoginName(UserSlot *inst, char *buffer)
{
    // Only the buffer is tested here; the instance goes on as given. With a null buffer the callee
    // is not reached.
    return buffer == nullptr ? nullptr : GetLastLoginName(inst, buffer);
}

char *ZORQ_GetLastPwd(UserSlot *inst, char *buffer)
{
    return buffer == nullptr ? nullptr : GetLastPwd(inst, buffer);
}

int ZORQ_IsSelectedIntoTable(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : IsSelectedIntoTable(obj);
}

int64_t ZORQ_CurrentQueryRowCount(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : CurrentQueryRowCount(obj);
}

// ---- Result access through the statement object ----

int64_t Count(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : StatementCount(obj);
}

int64_t RowLength(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? 0 : StatementRowLength(obj);
}

QUERYITEMSLIST *Next(VELQUOR_OBJECT *obj)
{
    // Null doubles as the end mark of a walk, so a loop that runs while Top or Next gives a row
    // ends at once for a null object.
    return obj == nullptr ? nullptr : StatementNext(obj);
}

QUERYITEMSLIST *Prev(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? nullptr : StatementPrev(obj);
}

QUERYITEMSLIST *Top(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? nullptr : StatementTop(obj);
}

QUERYITEMSLIST *Bottom(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? nullptr : StatementBottom(obj);
}

QUERYITEMSLIST *Row(VELQUOR_OBJECT *obj, int64_t n)
{
    return obj == nullptr ? nullptr : StatementRow(obj, n);
}

const char *Data(VELQUOR_OBJECT *obj, const char *name)
{
    // The functions here that return text answer a null object with the shared empty text, while
    // ZORQ_GetFieldData answers a null result with a null pointer. Code moved from one to the
    // other needs a different test.
    return obj == nullptr ? ApiEmptyText() : StatementData(obj, name);
}

const char *DataByFno(VELQUOR_OBJECT *obj, int32_t n)
{
    return obj == nullptr ? ApiEmptyText() : StatementDataByFno(obj, n);
}

const char *FieldName(VELQUOR_OBJECT *obj, int32_t n)
{
    return obj == nullptr ? ApiEmptyText() : StatementFieldName(obj, n);
}

const char *FieldType(VELQUOR_OBJECT *obj, const char *name)
{
    return obj == nullptr ? ApiEmptyText() : StatementFieldType(obj, name);
}

const char *Status(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? ApiEmptyText() : StatementStatus(obj);
}

int64_t IntData(VELQUOR_OBJECT *obj, const char *name)
{
    // From here on the numeric answers use -2 for a null object, where Count and RowLength use 0.
    // A field may really hold -2, so the value alone does not prove that the object was missing.
    return obj == nullptr ? -2 : StatementIntData(obj, name);
}

int64_t InsertRowId(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? -2 : StatementInsertRowId(obj);
}

int64_t RowNo(VELQUOR_OBJECT *obj)
{
    return obj == nullptr ? -2 : StatementRowNo(obj);
}

double DoubleData(VELQUOR_OBJECT *obj, const char *name)
{
    // -2.0 has an exact binary form, so comparing the result with == is reliable for this value.
    return obj == nullptr ? -2.0 : StatementDoubleData(obj, name);
}

int32_t CopyField(VELQUOR_OBJECT *obj, const char *name, char *buffer)
{
    // With a null object the buffer is left untouched and not even terminated, unlike in
    // ZORQ_GetUserLoginName. Check for -2 before reading it.
    return obj == nullptr ? -2 : StatementCopyField(obj, name, buffer);
}

int32_t FieldCount(VELQUOR_OBJECT *obj)
{
    // A signed loop up to -2 runs zero times, but stored in an unsigned 32-bit variable the value
    // becomes 4294967294. Keep it signed.
    return obj == nullptr ? -2 : StatementFieldCount(obj);
}

int32_t FieldLength(VELQUOR_OBJECT *obj, const char *name)
{
    return obj == nullptr ? -2 : StatementFieldLength(obj, name);
}

int32_t MaxBytesUsed(VELQUOR_OBJECT *obj, const char *name)
{
    return obj == nullptr ? -2 : StatementMaxBytesUsed(obj, name);
}

// The prefixed names below forward to the plain ones, so each answer for a null object is defined
// once. ZORQ_IntData with a null object, for example, goes through IntData and gives -2. Change
// the plain function and both change.
int64_t ZORQ_Count(VELQUOR_OBJECT *obj) { return Count(obj); }
int64_t ZORQ_RowLength(VELQUOR_OBJECT *obj) { return RowLength(obj); }
QUERYITEMSLIST *ZORQ_Next(VELQUOR_OBJECT *obj) { return Next(obj); }
QUERYITEMSLIST *ZORQ_Prev(VELQUOR_OBJECT *obj) { return Prev(obj); }
QUERYITEMSLIST *ZORQ_Top(VELQUOR_OBJECT *obj) { return Top(obj); }
QUERYITEMSLIST *ZORQ_Bottom(VELQUOR_OBJECT *obj) { return Bottom(obj); }
QUERYITEMSLIST *ZORQ_Row(VELQUOR_OBJECT *obj, int64_t n) { return Row(obj, n); }
const char *ZORQ_Data(VELQUOR_OBJECT *obj, const char *name) { return Data(obj, name); }
const char *ZORQ_DataByFno(VELQUOR_OBJECT *obj, int32_t n) { return DataByFno(obj, n); }
const char *ZORQ_FieldName(VELQUOR_OBJECT *obj, int32_t n) { return FieldName(obj, n); }
const char *ZORQ_FieldType(VELQUOR_OBJECT *obj, const char *name) { return FieldType(obj, name); }
const char *ZORQ_Status(VELQUOR_OBJECT *obj) { return Status(obj); }
int64_t ZORQ_IntData(VELQUOR_OBJECT *obj, const char *name) { return IntData(obj, name); }
int64_t ZORQ_InsertRowId(VELQUOR_OBJECT *obj) { return InsertRowId(obj); }
int64_t ZORQ_RowNo(VELQUOR_OBJECT *obj) { return RowNo(obj); }
double ZORQ_DoubleData(VELQUOR_OBJECT *obj, const char *name) { return DoubleData(obj, name); }
int32_t ZORQ_CopyField(VELQUOR_OBJECT *obj, const char *name, char *buffer) { return CopyField(obj, name, buffer); }
int32_t ZORQ_FieldCount(VELQUOR_OBJECT *obj) { return FieldCount(obj); }
int32_t ZORQ_FieldLength(VELQUOR_OBJECT *obj, const char *name) { return FieldLength(obj, name); }
int32_t ZORQ_MaxBytesUsed(VELQUOR_OBJECT *obj, const char *name) { return MaxBytesUsed(obj, name); }

} // extern "C"
