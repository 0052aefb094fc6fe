#include "exec/startup.h"

#include "core/platform/change_page.h"

#include "catalog/system_tables.h"
#include "core/engine_log.h"
#include "core/instance.h"
#include "core/platform/file_lock.h"
#include "core/platform/paths.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/engine_hooks.h"
#include "security/database_home.h"

namespace {

constexpr int kStartWaitMs = 30000;

// Ends a start that failed: the temporary object's last message stays readable
// in the instance once the object is gone.
UserSlot *FailStart(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    if (obj->status_text[0] != '\0')
        SetInstanceMessage(inst, obj->error_code, obj->status_text);
    FreeVelquorObject(obj);
    return nullptr;
}

// Reports a failed step of the start followed by the reason the step left
// in the status text (which file, and why), so that the instance's status
// text says both once the start has failed.
void ReportStepFailure(VELQUOR_OBJECT *obj, const char *failure)
{
    char reason[kStatusSize];
    CopyText(reason, sizeof reason, obj->status_text);
    ReportFormatted(obj, kTitleSql, kMsgError, "%s%s", failure, reason);
}

UserSlot *FinishStart(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    inst->started = 1;
    FreeVelquorObject(obj);
    return inst;
}

UserSlot *StartClient(VELQUOR_OBJECT *obj, const char *home, const char *address, const char *port)
{
    UserSlot *inst = obj->slot;
    if (!GotoDatabaseHome(obj, home, address, port))
        return FailStart(obj);
    if (inst->started) {
        FreeVelquorObject(obj);
        return inst;
    }
    QRV_LoadSystemFiles(obj);
    return FinishStart(obj);
}

UserSlot *StartLocalHeld(VELQUOR_OBJECT *obj);

UserSlot *StartLocal(VELQUOR_OBJECT *obj, const char *home, const char *address, const char *port)
{
    UserSlot *inst = obj->slot;
    if (!GotoDatabaseHome(obj, home, address, port))
        return FailStart(obj);

    CopyText(inst->home_dir, sizeof inst->home_dir, obj->home_dir);
    char root[kNameSize];
    if (!JoinPath(root, sizeof root, obj->home_dir, "db")) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't find database root directory '%s/db'", obj->home_dir);
        return FailStart(obj);
    }
    CopyText(obj->database_root, sizeof obj->database_root, root);
    CopyText(inst->database_root, sizeof inst->database_root, root);

    if (QRV_ChangeDir(obj, root) != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't find database root directory '%s'", root);
        return FailStart(obj);
    }
    // Before the first file of the home is written: every change this
    // process makes there raises the home's change counters. Other processes
    // trust what they keep on the page's word, so a process that cannot count
    // its changes must not make any.
    if (!QRV_AttachChangePage(root)) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Can't map the change page of database root directory '%s'", root);
        return FailStart(obj);
    }
    // A home's first start makes the database list, the databases' system
    // tables and directories; two starts at once (two shells on a new home)
    // must not both make them, nor one read what the other half made.
    int hold = QRV_HoldDirectory(root, kStartWaitMs);
    if (hold < 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database root directory '%s' is busy: another start did not finish",
                        root);
        return FailStart(obj);
    }
    UserSlot *started = StartLocalHeld(obj);
    QRV_ReleaseDirectory(hold);
    return started;
}

UserSlot *StartLocalHeld(VELQUOR_OBJECT *obj)
{
    UserSlot *inst = obj->slot;
    if (!VerifyDatabaseList(obj)) {
        ReportStepFailure(obj, "VerifyDatabaseList failed!! ");
        return FailStart(obj);
    }
    if (!GoToDatabaseDir(obj)) {
        ReportStepFailure(obj, "GoToDatabaseDir failed!! ");
        return FailStart(obj);
    }
    {
        InstanceRecordHold hold;
        CopyText(inst->last_database_dir, sizeof inst->last_database_dir, obj->database_dir);
    }
    if (inst->started) {
        FreeVelquorObject(obj);
        return inst;
    }
    if (!VerifySystemTables(obj)) {
        ReportStepFailure(obj, "VerifySystemTables failed!! ");
        return FailStart(obj);
    }

    char text[kPasswordSize];
    CopyText(text, kNameSize, obj->superuser_name);
    CopyText(inst->superuser_name, sizeof inst->superuser_name, TrimInPlace(text));
    CopyText(text, sizeof text, obj->superuser_password);
    CopyText(inst->superuser_password, sizeof inst->superuser_password, TrimInPlace(text));
    WipeSecret(text, sizeof text);

    QRV_LoadSystemFiles(obj);
    if (!EnsureMarkerFile(obj))
        return FailStart(obj);
    return FinishStart(obj);
}

} // namespace

UserSlot *CreateVelquorInstance()
{
    InstallEngineHooks();
    return CreateInstanceRecord();
}

UserSlot *StartVelquor(UserSlot *inst, const char *home, const char *address, const char *port)
{
    if (inst == nullptr)
        return nullptr;
    // The instance's status text says why the last start failed: a host that
    // reads it after this start must not find an earlier start's failure.
    SetInstanceMessage(inst, 0, "");
    VELQUOR_OBJECT *obj = NewVelquorObject(inst);
    if (obj == nullptr) {
        ReportInstanceMessage(inst, nullptr, "Cannot allocate initial object", "", kMsgError);
        return nullptr;
    }
    CopyText(inst->server_dir_name, sizeof inst->server_dir_name, "local");
    CopyText(inst->last_database, sizeof inst->last_database, "default");
    CwdGetDir(inst->start_dir, kNameSize);

    if (!inst->local_mode && !inst->server_mode)
        return StartClient(obj, home, address, port);
    return StartLocal(obj, home, address, port);
}

int StopVelquor(UserSlot *inst)
{
    if (inst != nullptr)
        inst->started = 0;
    return 1;
}
