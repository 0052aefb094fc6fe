// Exported C API: instance life cycle, modes and switches.
#include "corvadb.h"

#include "api/api_common.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "exec/modes.h"
#include "exec/result_api.h"
#include "exec/startup.h"
#include "store/table_object.h"

extern "C" {

UserSlot *ZORQ_CreateVelquorInstance(void)
{
    // The instance comes back as CreateVelquorInstance made it, with nothing set here. The host
    // hands it to the other exports and ends it with ZORQ_DeleteInstance.
    return CreateVelquorInstance();
}

// A network client leaves its server first (DeleteInstance runs the network
// client's DisconnectRemoteServer): calls still waiting end, and the sessions
// it holds there are logged out rather than left to expire.
void ZORQ_DeleteInstance(UserSlot *inst)
{
    DeleteInstance(inst);
}

UserSlot *ZORQ_StartVelquor(UserSlot *inst, const char *home, const char *server_address, const char *server_port)
{
    return StartVelquor(inst, home, server_address, server_port);
}

int ZORQ_StopVelquor(UserSlot *inst)
{
    return StopVelquor(inst);
}

const char *ZORQ_GetInstanceStat(UserSlot *inst)
{
    // A null instance is answered here with an empty text rather than a null pointer, so a host
    // can print the answer untested.
    return inst == nullptr ? ApiEmptyText() : GetInstanceStat(inst);
}

void ZORQ_NoNetworkMode(UserSlot *inst)
{
    NoNetworkMode(inst);
}

void ZORQ_NetworkMode(UserSlot *inst)
{
    NetworkMode(inst);
}

int ZORQ_IsLocalClientMode(UserSlot *inst)
{
    return IsLocalClientMode(inst);
}

void ZORQ_SetServerMode(UserSlot *inst)
{
    SetServerMode(inst);
}

void ZORQ_SetClientMode(UserSlot *inst)
{
    SetClientMode(inst);
}

int ZORQ_InClientMode(UserSlot *inst)
{
    return InClientMode(inst);
}

// The master flags belong to the network server, which only reads them.
void ZORQ_SetServerMasterMode(UserSlot *inst)
{
    // These two setters can only raise a flag: they take no value, and a null instance is passed
    // over without a report.
    if (inst != nullptr)
        inst->server_master_mode = 1;
}

void ZORQ_SetMutexMasterMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->mutex_master_mode = 1;
}

void ZORQ_DisableMessage(UserSlot *inst)
{
    DisableMessage(inst);
}

void ZORQ_EnableMessage(UserSlot *inst)
{
    EnableMessage(inst);
}

void ZORQ_SetExtendedTableMode(UserSlot *inst)
{
    if (inst != nullptr)
        SetExtendedTableMode(inst);
}

void ZORQ_ClearExtendedTableMode(UserSlot *inst)
{
    if (inst != nullptr)
        ClearExtendedTableMode(inst);
}

int ZORQ_SetHomeDir(UserSlot *inst, const char *home)
{
    if (inst == nullptr)
        return 0;
    // The bound is the sizeof of the member, so home_dir has to stay an array. Turned into a
    // pointer, the same expression would give the size of the pointer and cut paths after a few
    // characters.
    CopyText(inst->home_dir, sizeof inst->home_dir, home);
    // The 1 says that there was an instance to write to. It does not tell whether the path exists.
    return 1;
}

const char *ZORQ_GetHomeDir(UserSlot *inst)
{
    // This is the instance's own buffer and not a copy: a later ZORQ_SetHomeDir changes the text
    // under the caller, and the pointer must not be used after the instance is gone.
    return inst == nullptr ? ApiEmptyText() : inst->home_dir;
}

void ZORQ_SetServerIP(UserSlot *inst, int64_t address)
{
    if (inst != nullptr)
        inst->server_address = address;
}

void ZORQ_SetServerPort(UserSlot *inst, int32_t port)
{
    if (inst != nullptr)
        inst->server_port = port;
}

int64_t ZORQ_GetServerIP(UserSlot *inst)
{
    // A null instance and a stored address of 0 give the same answer, so test the instance first
    // where the difference matters.
    return inst == nullptr ? 0 : inst->server_address;
}

int32_t ZORQ_GetServerPort(UserSlot *inst)
{
    return inst == nullptr ? 0 : inst->server_port;
}

int ZORQ_InitNetwork(UserSlot *inst)
{
    return 0;
}

UserSlot *ZORQ_InstallQryFunc(UserSlot *inst, ZORQ_QUERY_FUNCTION function)
{
    return inst == nullptr ? nullptr : InstallQryFunc(inst, function);
}

void ZORQ_InstallQueryFunction(UserSlot *inst, ZORQ_QUERY_FUNCTION function)
{
    // Without a result, a host cannot see that a null instance was passed over;
    // ZORQ_InstallQryFunc answers null in that case.
    if (inst != nullptr)
        InstallQueryFunction(inst, function);
}

UserSlot *ZORQ_InstallQryItemFunc(UserSlot *inst, ZORQ_QUERY_FUNCTION function)
{
    return inst == nullptr ? nullptr : InstallQryItemFunc(inst, function);
}

} // extern "C"
