/*
 * Switches an instance between server, client and local operation and sets its message and cursor
 * flags, all through fields of its UserSlot. A null instance is accepted throughout: the setters
 * do nothing and the readers give 0 or an empty text. The readers of the last login take an
 * InstanceRecordHold before they touch the record.
 */
#include "exec/modes.h"

#include "core/instance.h"
#include "core/platform/text.h"
#include "exec/result_api.h"
#include "exec/network_entries.h"

void SetServerMode(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    inst->server_mode = 1;
    InstallQryFunc(inst, g_exec_network_hooks.send_selected_data.load(std::memory_order_acquire));
    InstallQryItemFunc(inst, g_exec_network_hooks.send_select_items.load(std::memory_order_acquire));
}

void SetClientMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->server_mode = 0;
}

int InClientMode(UserSlot *inst)
{
    return inst != nullptr && inst->server_mode == 0 ? 1 : 0;
}

void NoNetworkMode(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    inst->local_mode = 1;
    inst->server_mode = 0;
}

void NetworkMode(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    inst->local_mode = 0;
    inst->server_mode = 0;
}

int IsLocalClientMode(UserSlot *inst)
{
    return inst == nullptr ? 0 : inst->local_mode;
}

void DisableMessage(UserSlot *inst)
{
    if (inst != nullptr)
        inst->messages_disabled = 1;
}

void EnableMessage(UserSlot *inst)
{
    if (inst != nullptr)
        inst->messages_disabled = 0;
}

void SetCursorMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->CursorMode = 1;
}

void ClearCursorMode(UserSlot *inst)
{
    if (inst != nullptr)
        inst->CursorMode = 0;
}

int GetLastLoggersPrivilege(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    InstanceRecordHold hold;
    // Going through unsigned char keeps values above 127 positive where char is signed: 200 comes
    // back as 200, not -56.
    return static_cast<unsigned char>(inst->last_privilege);
}

char *GetLastLoginName(UserSlot *inst, char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    InstanceRecordHold hold;
    // The buffer must have room for kNameSize bytes; the copy is finished before the hold goes out
    // of scope.
    return CopyText(buffer, kNameSize, inst != nullptr ? inst->last_user : "");
}

char *GetLastPwd(UserSlot *inst, char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    InstanceRecordHold hold;
    return CopyText(buffer, kPasswordSize, inst != nullptr ? inst->last_password : "");
}
