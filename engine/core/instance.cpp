/*
 * Creates, links and destroys engine instances and holds the handles and tunables they share
 * across the process. A creation first fills the shared state one thread at a time, then allocates
 * a zeroed record with its own heap and display buffer and puts it on the list at
 * g_first_instance. Deletion must keep an order: work that needs the statement objects or the
 * instance heap comes first, the heap and the record go last. The remaining functions read host
 * callbacks, some of which a scope on the calling thread can replace, flip switches, and wrap
 * mutex calls with an optional trace.
 */
#include "core/instance.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/chain.h"
#include "core/display.h"
#include "core/heap.h"
#include "core/help_topics.h"
#include "core/hooks.h"
#include "core/object_heap.h"
#include "core/platform/fork_guard.h"
#include "core/platform/mutex.h"
#include "core/platform/path_watch.h"
#include "core/platform/text.h"
#include "core/statement.h"

EngineTunables g_tunables;
UserSlot *g_first_instance = nullptr;
// Made under "globalinit" by the first creation that manages it. It stays NULL after a failure,
// and QRV_WaitForMutex lets a NULL mutex through as acquired.
QRV_HANDLE g_registry_mutex = nullptr;

namespace {

bool g_tunables_set = false;
bool g_display_set_up = false;
QRV_HANDLE g_globalinit = nullptr;
QRV_HANDLE g_spare_mutex = nullptr;
QRV_HANDLE g_circular_q = nullptr;
QRV_HANDLE g_dump_file = nullptr;

// Decides which creation makes "globalinit"; everything after that is
// serialised by "globalinit" itself.
std::mutex g_globalinit_setup;
// Creations and deletions on several threads must not tear the list.
std::mutex g_instance_list_lock;

void CreationDiagnostic(const char *text)
{
    // Copied before getenv and fprintf run, since either may change errno.
    int err = errno;
    if (std::getenv("ZORQ_DIAG_INSTANCE") == nullptr)
        return;
    std::fprintf(stderr, "CreateVelquorInstance: %s (GetLastError=%lu)\n", text,
                 static_cast<unsigned long>(err));
}

// Frees one temporary-name list in the instance heap.
void FreeTempNameList(UserSlot *inst, TempNameNode **list)
{
    TempNameNode *node = *list;
    while (node != nullptr) {
        // The link is read while the node still exists; after the free it is gone with the node.
        TempNameNode *next = node->next;
        QRV_InstanceFree(inst, node);
        node = next;
    }
    *list = nullptr;
}

// The password fields are part of the record itself, so this has to run before the record's memory
// is given back.
void WipeInstanceSecrets(UserSlot *inst)
{
    WipeSecret(inst->last_password, sizeof inst->last_password);
    WipeSecret(inst->last_spare_password, sizeof inst->last_spare_password);
    WipeSecret(inst->superuser_password, sizeof inst->superuser_password);
    WipeSecret(inst->spare_passwords, sizeof inst->spare_passwords);
}

} // namespace

void InitEngineTunables()
{
    // The values are set once per process, so a later creation does not undo a tunable changed in
    // between. The flag is a plain bool: CreateInstanceRecord makes this call while it holds
    // "globalinit".
    if (g_tunables_set)
        return;
    g_tunables_set = true;
    EngineTunables &t = g_tunables;
    t.retry_pause_ms = 10;
    t.connect_queue_pool_switch = 1;
    t.connect_queue_pool_size = 1000;
    t.user_capacity = 100000000;
    t.idle_switch = 1;
    t.lock_table_retries = 5;
    t.group_scan_limit = 4;
    t.eval_stack_size = 128;
    t.decimals = 12;
    t.journal_capacity = 2000;
    t.vlr_enabled = 0;
    t.record_length_allowance = 68;
    t.connect_attempts = 2000;
    t.user_name_limit = 32;
    t.password_limit = 32;
    t.sort_page = 0x20000;
    t.pages_read_at_once = 8;
    t.statement_lock_retries = 1;
    t.retry_spin = 5;
    t.parallel_server_slots = 5;
    CopyText(t.version_text, sizeof t.version_text, "1.1");
    t.empty_text[0] = '\0';
}

// Returns a record that is already on the instance list, or NULL. Only trouble with "globalinit",
// the record or its engine mutex ends a creation; the other shared handles may fail to be made.
UserSlot *CreateInstanceRecord()
{
    // Only picks the wording of the diagnostic below.
    bool made_here = false;
    {
        std::lock_guard<std::mutex> setup(g_globalinit_setup);
        if (g_globalinit == nullptr) {
            QRV_HANDLE made = QRV_CreateMutex(0, "globalinit");
            // g_globalinit is still NULL here, so the next creation tries again.
            if (made == nullptr) {
                CreationDiagnostic("CreateMutex(\"globalinit\") failed");
                return nullptr;
            }
            g_globalinit = made;
            made_here = true;
        }
    }
    // The setup lock is already dropped, so a thread waiting here does not keep others from
    // reading the handle.
    if (!QRV_WaitForever(g_globalinit)) {
        CreationDiagnostic(made_here ? "wait on globalinit failed" : "wait on the existing globalinit handle failed");
        return nullptr;
    }

    // Holding "globalinit". Failures here do not stop the creation.
    if (g_registry_mutex == nullptr)
        g_registry_mutex = QRV_CreateMutex(0, nullptr);
    if (g_spare_mutex == nullptr)
        g_spare_mutex = QRV_CreateMutex(0, nullptr);
    CallHook(g_core_hooks.clear_empty_result);
    InitEngineTunables();
    RegisterHelpTopics();
    // Later creations skip this block, unlike the help topics and the "DumpFile" handle, which
    // each creation goes through again.
    if (!g_display_set_up) {
        g_display_set_up = true;
        InitDisplaySlots();
        g_circular_q = QRV_CreateMutex(0, "CircularQ");
    }
    QRV_HANDLE dump_file = QRV_CreateMutex(0, "DumpFile");
    if (dump_file != nullptr) {
        // Each creation makes its own handle; only the newest is kept.
        QRV_HANDLE previous = g_dump_file;
        // The new handle is stored before the old one is closed, so the variable does not name a
        // closed handle. When no new handle could be made, the old one stays in place.
        g_dump_file = dump_file;
        if (previous != nullptr)
            QRV_CloseHandle(nullptr, previous);
    }

    if (!QRV_ReleaseMutexQuiet(g_globalinit)) {
        CreationDiagnostic("ReleaseMutex(globalinit) failed");
        return nullptr;
    }

    // Runs after "globalinit" is released; linking the record is covered by the list's own lock.
    UserSlot *inst = AllocUserSlot();
    if (inst == nullptr) {
        CreationDiagnostic("AllocUserSlot returned NULL");
        return nullptr;
    }
    // The heaps have a lock of their own (object_heap).
    inst->engine_mutex = QRV_CreateMutex(0, nullptr);
    // The record is on the list by now, so it must go through DeleteInstance, which unlinks it; a
    // bare free would leave the list pointing at dead memory.
    if (inst->engine_mutex == nullptr) {
        DeleteInstance(inst);
        return nullptr;
    }
    return inst;
}

namespace {
std::mutex g_instance_record_lock;
// Held only to copy a few names.
const bool g_instance_record_guarded = QRV_GuardAcrossFork(g_instance_record_lock);
}  // namespace

// Blocks until the record lock is free and keeps it for the object's lifetime. The lock is not
// recursive, so a thread that already has a hold must not make another.
InstanceRecordHold::InstanceRecordHold()
{
    g_instance_record_lock.lock();
}

InstanceRecordHold::~InstanceRecordHold()
{
    g_instance_record_lock.unlock();
}

UserSlot *AllocUserSlot()
{
    // Zeroed memory is the default for every field not set below, so a new field needs a line here
    // only when it must start at something else.
    UserSlot *inst = static_cast<UserSlot *>(std::calloc(1, sizeof(UserSlot)));
    if (inst == nullptr)
        return nullptr;
    // A first pool of 2 x 0x100000 = 2097152 bytes.
    inst->heap = InitVeshMemSys(2);
    inst->display_buffer = static_cast<char *>(std::calloc(1, kLargeBufferSize));
    // Both results are tested together, so either may be the one that is missing: the heap is
    // checked before its release, while free accepts NULL. The record is not on the list yet and
    // needs no unlinking.
    if (inst->heap == nullptr || inst->display_buffer == nullptr) {
        if (inst->heap != nullptr)
            FreeVeshMemSys(inst->heap);
        std::free(inst->display_buffer);
        std::free(inst);
        return nullptr;
    }

    inst->send_timeout = 1;
    inst->receive_timeout = 1;
    inst->messages_disabled = 1;
    CopyText(inst->last_database, sizeof inst->last_database, "default");
    inst->modify_lock_switch = 1;
    inst->spare_switch3 = 1;
    inst->spare_switch4_byte = 1;
    inst->date_mode = 1;
    inst->spare_switch5 = 1;
    inst->client_socket = -1;
    inst->accepted_socket = -1;
    inst->listening_socket = 0;
    inst->stop_flag = 1;
    inst->extended_table_mode = 1;
    inst->accept_state = -1;
    inst->display_queue_state = -1;
    inst->record_lock_word = 1;
    inst->log_file_size = 1;
    inst->drox_step_limit = kDefaultDroxStepLimit;
    inst->statement_time_limit = kDefaultStatementTimeLimit;
    inst->idle_transaction_limit = kDefaultIdleTransactionLimit;

    // Linked last, so that whoever walks the list under this lock finds the heap and the defaults
    // in place.
    std::lock_guard<std::mutex> lock(g_instance_list_lock);
    AppendToChain(g_first_instance, inst);
    return inst;
}

// Also takes a record whose creation stopped halfway, hence the NULL checks on its members. The
// pointer is dead on return.
void DeleteInstance(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    inst->started = 0;
    // The nodes lie in the instance heap, so they go back before FreeUserSlot destroys it.
    FreeTempNameList(inst, &inst->temp_names_used);
    FreeTempNameList(inst, &inst->temp_names_free);
    // The call records' message buffers live in the instance heap, which
    // FreeUserSlot destroys whole; the pool block goes back here.
    if (inst->connect_queue_pool != nullptr) {
        QRV_InstanceFree(inst, inst->connect_queue_pool);
        inst->connect_queue_pool = nullptr;
    }
    if (inst->engine_log != nullptr) {
        std::fclose(inst->engine_log);
        inst->engine_log = nullptr;
    }
    if (inst->user_log != nullptr) {
        std::fclose(inst->user_log);
        inst->user_log = nullptr;
    }
    // A network client's calls end and its sessions on the server are
    // logged out while its statement objects still exist.
    CallHook(g_core_hooks.disconnect_remote_server, inst);
    InstanceTeardownHook(inst);
    ReleaseInstanceHook(inst);
    // A host that deletes its instance ends its sessions: what they have
    // pending is committed, as a LOGOUT would, not left to whoever rolls back
    // next.
    CallHook(g_core_hooks.end_instance_sessions, inst);
    // The head is read anew on each turn: the loop ends only because freeing an object takes it
    // off this chain.
    while (inst->objects != nullptr)
        FreeVelquorObject(inst->objects);
    if (inst->engine_mutex != nullptr) {
        // Let go before the handle is closed; the result is ignored, as the caller need not be
        // holding it.
        QRV_ReleaseMutexQuiet(inst->engine_mutex);
        QRV_CloseHandle(nullptr, inst->engine_mutex);
        inst->engine_mutex = nullptr;
    }
    // The files its statements kept open for their next opening go with the
    // instance: the host that deletes it expects them closed.
    CallHook(g_core_hooks.release_kept_files);
    QRV_ClosePathWatches();
    // The socket layer keeps address records by instance; a later instance
    // at the same address must not find them.
    CallHook(g_core_hooks.release_instance_sockets, inst);
    FreeUserSlot(inst);
}

void FreeUserSlot(UserSlot *inst)
{
    if (inst == nullptr)
        return;
    if (inst->heap != nullptr) {
        FreeVeshMemSys(inst->heap);
        inst->heap = nullptr;
    }
    {
        // With A, B, C on the list, removing B joins A and C; removing A makes B the head with no
        // predecessor. A record that is not on the list has no neighbours and is not the head, so
        // nothing changes.
        std::lock_guard<std::mutex> lock(g_instance_list_lock);
        if (inst->prev != nullptr)
            inst->prev->next = inst->next;
        else if (g_first_instance == inst)
            g_first_instance = inst->next;
        if (inst->next != nullptr)
            inst->next->prev = inst->prev;
        inst->next = inst->prev = nullptr;
    }
    std::free(inst->display_buffer);
    // Done after the unlinking, when the list no longer leads to the record, and just before its
    // memory is released.
    WipeInstanceSecrets(inst);
    std::free(inst);
}

void ReleaseInstanceHook(UserSlot *inst)
{
}

// DeleteInstance calls this while the statement objects still exist and ignores the result.
int InstanceTeardownHook(UserSlot *inst)
{
    return 0;
}

// Reads the instance's switch alone, and needs an object with a slot. MakesExtendedTables accepts
// NULL and also honours an active MakingExtendedTables scope.
uint8_t IsExtendedTableMode(VELQUOR_OBJECT *obj)
{
    return obj->slot->extended_table_mode;
}

namespace {
struct ThreadScript {
    // Tells an override whose callbacks are NULL, which silences the instance's own, from no
    // override at all.
    bool set = false;
    QueryRowCallback row = nullptr;
    ScriptOutputCallback output = nullptr;
};
thread_local ThreadScript t_script;
}  // namespace

QueryRowCallback HostRowCallback(const UserSlot *inst)
{
    // Withholding is tested first, so it beats the thread's override as well as the instance's
    // callback.
    if (inst == nullptr || WithheldHostCallbacks::Active())
        return nullptr;
    return t_script.set ? t_script.row : inst->row_callback;
}

ScriptOutputCallback ScriptOutputOf(const UserSlot *inst)
{
    // The override answers even when inst is NULL, and withheld host callbacks have no effect
    // here.
    if (t_script.set)
        return t_script.output;
    return inst != nullptr ? inst->script_output : nullptr;
}

ThreadScriptOutput::ThreadScriptOutput(QueryRowCallback row, ScriptOutputCallback output)
    : outer_set_(t_script.set), outer_row_(t_script.row), outer_output_(t_script.output)
{
    // Replaces the calling thread's override as a whole; the outer one was saved above. If the
    // outer scope gave row callback A and this one gives NULL, HostRowCallback returns NULL until
    // this scope ends, then A again.
    t_script = {true, row, output};
}

// Scopes must end on the thread that opened them and in reverse order, or a stale override is put
// back.
ThreadScriptOutput::~ThreadScriptOutput()
{
    t_script = {outer_set_, outer_row_, outer_output_};
}

QueryItemCallback HostItemCallback(const UserSlot *inst)
{
    // ThreadScriptOutput carries no item callback, so the instance's own is used even inside such
    // a scope.
    return inst == nullptr || WithheldHostCallbacks::Active() ? nullptr : inst->item_callback;
}

bool MakesExtendedTables(const VELQUOR_OBJECT *obj)
{
    return obj != nullptr && obj->slot != nullptr &&
           (MakingExtendedTables::Active() || obj->slot->extended_table_mode != 0);
}

UserSlot *ClearSpareSwitch4(VELQUOR_OBJECT *obj)
{
    obj->slot->spare_switch4 = 0;
    return obj->slot;
}

int SetSpareSwitch1(UserSlot *inst)
{
    inst->spare_switch1 = 1;
    return 1;
}

int ClearSpareSwitch1(UserSlot *inst)
{
    inst->spare_switch1 = 0;
    return 1;
}

int EnableModifyLock(UserSlot *inst)
{
    // Already the state of a new instance, as AllocUserSlot sets it to 1.
    inst->modify_lock_switch = 1;
    return 1;
}

int DisableModifyLock(UserSlot *inst)
{
    inst->modify_lock_switch = 0;
    return 1;
}

int SetSpareSwitch3(UserSlot *inst)
{
    inst->spare_switch3 = 1;
    return 1;
}

int ClearSpareSwitch3(UserSlot *inst)
{
    inst->spare_switch3 = 0;
    return 1;
}

int SetSpareSwitch5(UserSlot *inst)
{
    inst->spare_switch5 = 1;
    return 1;
}

int ClearSpareSwitch5(UserSlot *inst)
{
    inst->spare_switch5 = 0;
    return 1;
}

static void TraceMutex(UserSlot *inst, const char *format, QRV_HANDLE mutex)
{
    if (inst == nullptr || !inst->lock_trace)
        return;
    // The longest text, the FAILED one, takes 39 characters with its eight digits, so it fits.
    char line[64];
    // Only the low 32 bits are shown: a handle at 0x7F1200AB4C10 prints as 00AB4C10. Two handles
    // that differ only above those bits look alike in the trace.
    std::snprintf(line, sizeof line, format,
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(mutex) & 0xFFFFFFFFu));
    DisplayMessage(inst, line);
}

int QRV_WaitForMutex(UserSlot *inst, QRV_HANDLE mutex)
{
    // A mutex that was never made counts as acquired, so the caller goes on without any exclusion.
    if (mutex == nullptr)
        return 1;
    if (QRV_WaitForever(mutex)) {
        TraceMutex(inst, "QRV_WaitForMutex: GOT MUTEX %08X", mutex);
        return 1;
    }
    TraceMutex(inst, "QRV_WaitForMutex: FAILED MUTEX %08X", mutex);
    return 0;
}

int QRV_ReleaseMutex(UserSlot *inst, QRV_HANDLE mutex)
{
    // Released before tracing, so the display work does not lengthen the time the mutex is held.
    // The trace appears whatever the result was.
    int result = QRV_ReleaseMutexQuiet(mutex);
    TraceMutex(inst, "QRV_ReleaseMutex: %08X", mutex);
    return result;
}
