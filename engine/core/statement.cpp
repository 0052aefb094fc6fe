/*
 * Makes, runs, cancels and frees statement objects, and keeps the small linked lists that go with
 * them. NewVelquorObject builds an object from zeroed mappings, copies the instance's last login
 * into it and links it to the instance; FreeVelquorObject runs the clean-up hooks while the object
 * is still whole, then takes it apart. In between, ExecStatement hands each text to the execute
 * hook and keeps the result until the next statement. g_object_list_lock guards the instance's
 * list of objects, while InstanceRecordHold covers copies to and from its login record. Name lists
 * live in an object's heap, value lists in the C heap.
 */
#include "core/statement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/byte_order.h"
#include "core/chain.h"
#include "core/heap.h"
#include "core/hooks.h"
#include "core/object_heap.h"
#include "core/platform/fork_guard.h"
#include "core/platform/large_memory.h"
#include "core/platform/text.h"
#include "core/user_log.h"
#include "core/trim.h"

namespace {

// Statement objects of one instance may be made and freed on several threads.
// Held for the list alone: a child forked meanwhile finds it free.
std::mutex g_object_list_lock;
// The constant is there for the call that initializes it, which hands the lock to the fork guard
// at program start.
const bool g_object_list_lock_guarded = QRV_GuardAcrossFork(g_object_list_lock);

constexpr const char *kDefaultSystemUser = "system";
constexpr const char *kDefaultSystemPassword = "plovik";
constexpr size_t kNameListNameSize = sizeof(NameListNode::name);

// A variable that is set but empty counts as unset. The result may point into the environment, so
// callers should copy it before the environment changes.
const char *SettingOr(const char *variable, const char *fallback)
{
    const char *value = std::getenv(variable);
    return (value != nullptr && value[0] != '\0') ? value : fallback;
}

void CopyIdentityFromInstance(VELQUOR_OBJECT *obj, const UserSlot *inst)
{
    // Held over the whole copy, so that user, password and database come from one login:
    // SetOwnerAccess writes these fields under the same hold.
    InstanceRecordHold hold;
    CopyText(obj->user_name, sizeof obj->user_name, inst->last_user);
    CopyText(obj->password, sizeof obj->password, inst->last_password);
    CopyText(obj->group_name, sizeof obj->group_name, inst->last_group);
    CopyText(obj->spare_name, sizeof obj->spare_name, inst->last_spare_name);
    CopyText(obj->spare_password, sizeof obj->spare_password, inst->last_spare_password);
    CopyText(obj->database_name, sizeof obj->database_name, inst->last_database);
    CopyText(obj->database_dir, sizeof obj->database_dir, inst->last_database_dir);
    obj->privilege = inst->last_privilege;
    obj->user_number = inst->last_user_number;
    CopyText(obj->login_group, sizeof obj->login_group, inst->last_login_group);
    CopyText(obj->home_dir, sizeof obj->home_dir, inst->home_dir);
    CopyText(obj->user_database, sizeof obj->user_database, inst->last_user_database);
    for (int i = 0; i < 4; ++i) {
        CopyText(obj->spare_names[i], sizeof obj->spare_names[i], inst->spare_names[i]);
        CopyText(obj->spare_passwords[i], sizeof obj->spare_passwords[i], inst->spare_passwords[i]);
    }
    CopyText(obj->superuser_name, sizeof obj->superuser_name, inst->superuser_name);
    CopyText(obj->superuser_password, sizeof obj->superuser_password, inst->superuser_password);
    CopyText(obj->database_root, sizeof obj->database_root, inst->database_root);
}

void WipeObjectSecrets(VELQUOR_OBJECT *obj)
{
    WipeSecret(obj->password, sizeof obj->password);
    WipeSecret(obj->spare_password, sizeof obj->spare_password);
    // The size is that of the whole two-dimensional array, so one call covers all four entries.
    WipeSecret(obj->spare_passwords, sizeof obj->spare_passwords);
    WipeSecret(obj->previous_password, sizeof obj->previous_password);
    WipeSecret(obj->superuser_password, sizeof obj->superuser_password);
}

} // namespace

void WipeSecret(void *secret, size_t size)
{
    // Writes through a volatile pointer must be carried out even though nothing reads the bytes
    // again, as when FreeVelquorObject unmaps the object right after.
    volatile unsigned char *p = static_cast<volatile unsigned char *>(secret);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

const char *BuiltInSystemUser()
{
    return SettingOr("CORVADB_SYSTEM_USER", kDefaultSystemUser);
}

const char *BuiltInSystemPassword()
{
    return SettingOr("CORVADB_SYSTEM_PASSWORD", kDefaultSystemPassword);
}

// Returns NULL without an instance or when one of the three allocations fails; each failure first
// gives back what was obtained before it, so no half-built object is left.
VELQUOR_OBJECT *NewVelquorObject(UserSlot *inst)
{
    if (inst == nullptr)
        return nullptr;
    // The object is megabytes of which a statement touches a few pages: from
    // the heap it would be cleared whole each time (the engine makes one for
    // every kept journal), mapped only the touched pages cost anything.
    VELQUOR_OBJECT *obj = static_cast<VELQUOR_OBJECT *>(QRV_MapZeroed(sizeof(VELQUOR_OBJECT)));
    if (obj == nullptr)
        return nullptr;
    obj->network_message = static_cast<char *>(QRV_MapZeroed(kNetworkMessageSize));
    if (obj->network_message == nullptr) {
        QRV_UnmapZeroed(obj, sizeof(VELQUOR_OBJECT));
        return nullptr;
    }
    obj->self = obj;
    obj->slot = inst;
    // The mapping starts as zeros, so only fields that begin with another value are set here.
    obj->locals.DispatchMark1 = -1;
    obj->locals.DispatchMark2 = -1;
    obj->locals.PartialEqualCount = -1;
    obj->locals.NotPartialEqualCount = -1;
    obj->heap = InitVeshMemSys(2);
    if (obj->heap == nullptr) {
        QRV_UnmapZeroed(obj->network_message, kNetworkMessageSize);
        QRV_UnmapZeroed(obj, sizeof(VELQUOR_OBJECT));
        return nullptr;
    }
    CopyIdentityFromInstance(obj, inst);
    // Linked last: from here on CancelInstanceObjects can reach the object from another thread,
    // and it must find it complete.
    LinkObject(obj);
    return obj;
}

void FreeVelquorObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return;
    // Before the heap goes: the clean-up opens the tables it drops.
    CallHook(g_core_hooks.ai_session_cleanup, obj);
    if (obj->ResultQuery != nullptr) {
        CallHook(g_core_hooks.release_query_result, obj, obj->ResultQuery);
        // Cleared so that the hooks below do not find a pointer to a released result.
        obj->ResultQuery = nullptr;
    }
    // Queries still on the chain own dump files on disk.
    CallHook(g_core_hooks.free_all_query_objects, obj);
    CallHook(g_core_hooks.close_object_tables, obj);
    CallHook(g_core_hooks.release_object_kept_tables, obj);
    CallHook(g_core_hooks.release_kept_indexes, obj);
    // The network buffer is a mapping of its own, so freeing the object's heap would not release
    // it.
    QRV_UnmapZeroed(obj->network_message, kNetworkMessageSize);
    obj->network_message = nullptr;
    FreeObjectHeap(obj);
    ReleaseObjectInstanceBlocks(obj);
    // Must come before the unmapping: a walk of the list under the lock would otherwise step into
    // memory that is gone.
    UnlinkObject(obj);
    WipeObjectSecrets(obj);
    QRV_UnmapZeroed(obj, sizeof(VELQUOR_OBJECT));
}

int32_t ExecStatement(VELQUOR_OBJECT *obj, const char *text)
{
    // A call made while the object still runs a statement is refused with 0, and the running
    // statement's result and status stay untouched.
    if (obj == nullptr || text == nullptr || obj->busy)
        return 0;
    obj->busy = 1;
    // The previous result ends here, before the new text runs, so a caller must be done with it
    // before the next call.
    if (obj->ResultQuery != nullptr) {
        CallHook(g_core_hooks.release_query_result, obj, obj->ResultQuery);
        obj->ResultQuery = nullptr;
    }
    // Only the text is emptied; error_code keeps its value until ClearSqlError or a new code.
    obj->status_text[0] = '\0';
    WriteUserLogStatement(obj->slot, text);
    obj->ResultQuery = CallHook(g_core_hooks.execute, obj, text);
    obj->busy = 0;
    // The type is not set in this function: it is whatever the object holds once the execute hook
    // has returned.
    return obj->LastStatementType;
}

int ObjectNotBusy(VELQUOR_OBJECT *obj)
{
    return obj->busy == 0 ? 1 : 0;
}

// Resets the reply fields, status text and statement type, but not error_code or RowsProcessed,
// which ClearSqlError resets.
VELQUOR_OBJECT *ClearStatementStatus(VELQUOR_OBJECT *obj)
{
    obj->reply_word1 = 0;
    obj->reply_byte1 = 0;
    obj->reply_byte2 = 0;
    obj->reply_word2 = 0;
    obj->reply_flag = 0;
    obj->status_text[0] = '\0';
    obj->LastStatementType = 0;
    return obj;
}

// Gives the size of header and data together: a stored length of 100 gives 100 + 880 = 980. The
// buffer must have at least 140 readable bytes, since the length fills bytes 136 to 139.
int32_t GetClientMsgSize(const char *network_message)
{
    if (network_message == nullptr)
        return 0;
    // The data length sits at offset 136 of the header, little-endian.
    uint32_t length = LoadLE32(reinterpret_cast<const uint8_t *>(network_message) + 136);
    return static_cast<int32_t>(length) + kNetworkHeaderSize;
}

int LinkObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(g_object_list_lock);
    UserSlot *inst = obj->slot;
    // The links are overwritten, so an object already on the list must not be linked again: the
    // objects after it would be lost.
    obj->next = nullptr;
    obj->prev = nullptr;
    AppendToChain(inst->objects, obj);
    return 1;
}

int UnlinkObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(g_object_list_lock);
    UserSlot *inst = obj->slot;
    // With A, B, C on the list, removing B makes A.next C and C.prev A. An object without a
    // predecessor is either the head or not on the list, and the comparison with inst->objects
    // tells which, so a second call leaves the list as it is.
    if (obj->prev != nullptr)
        obj->prev->next = obj->next;
    else if (inst->objects == obj)
        inst->objects = obj->next;
    if (obj->next != nullptr)
        obj->next->prev = obj->prev;
    obj->next = nullptr;
    obj->prev = nullptr;
    return 1;
}

// Only raises flags and returns at once; it does not wait for the statement to stop.
int CancelObject(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    // Set from another thread while the statement runs: the running code
    // reads the flag with an atomic load.
    __atomic_store_n(&obj->CancelRequested, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&obj->reply_flag, 1, __ATOMIC_RELEASE);
    // The socket of a remote call waiting for its server is the network
    // client's: ZORQ_CancelObject has it shut down there (CancelRemoteCall).
    return 1;
}

int CancelInstanceObjects(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    int cancelled = 0;
    // Held for the whole walk, so no object can be unmapped under it: FreeVelquorObject needs the
    // same lock to unlink first. CancelObject must not take this lock, because the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(g_object_list_lock);
    for (VELQUOR_OBJECT *obj = inst->objects; obj != nullptr; obj = obj->next) {
        CancelObject(obj);
        ++cancelled;
    }
    return cancelled;
}

// Gives the built-in identity to the object and, when it has an instance, to the instance's last
// login too. Objects that NewVelquorObject makes afterwards for that instance therefore start with
// it.
int SetOwnerAccess(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    const char *user = BuiltInSystemUser();
    const char *password = BuiltInSystemPassword();
    CopyText(obj->user_name, sizeof obj->user_name, user);
    CopyText(obj->password, sizeof obj->password, password);
    obj->privilege = 'S';
    CopyText(obj->user_database, sizeof obj->user_database, "default");
    CopyText(obj->database_name, sizeof obj->database_name, "default");
    UserSlot *inst = obj->slot;
    if (inst != nullptr) {
        InstanceRecordHold hold;
        CopyText(inst->last_user, sizeof inst->last_user, user);
        CopyText(inst->last_password, sizeof inst->last_password, password);
        inst->last_privilege = 'S';
        CopyText(inst->last_user_database, sizeof inst->last_user_database, "default");
        CopyText(inst->last_database, sizeof inst->last_database, "default");
    }
    return 1;
}

char GetUserPrivilege(VELQUOR_OBJECT *obj)
{
    return obj->privilege;
}

char *GetUserLoginName(VELQUOR_OBJECT *obj, char *buffer)
{
    return CopyText(buffer, kNameSize, obj->user_name);
}

char *GetPwd(VELQUOR_OBJECT *obj, char *buffer)
{
    return CopyText(buffer, kPasswordSize, obj->password);
}

// The pointer leads into the object itself: it shows later changes by SetSessionDatabase and ends
// with the object.
char *GetSessionDatabase(VELQUOR_OBJECT *obj)
{
    return obj->database_name;
}

// Changes this session alone; new objects still take the instance's last_database.
int SetSessionDatabase(VELQUOR_OBJECT *obj, const char *text)
{
    CopyText(obj->database_name, sizeof obj->database_name, text);
    return 1;
}

char *CopySessionPassword(VELQUOR_OBJECT *obj, char *buffer)
{
    return CopyText(buffer, kPasswordSize, obj->password);
}

char *CopySessionUser(VELQUOR_OBJECT *obj, char *buffer)
{
    return CopyText(buffer, kNameSize, obj->user_name);
}

NameListNode *AddToNameList(VELQUOR_OBJECT *obj, NameListNode **list, const char *name)
{
    if (list == nullptr)
        return nullptr;
    // The node comes from the object's heap, so the list must not be used after FreeObjectHeap has
    // run for that object.
    NameListNode *node = static_cast<NameListNode *>(ObjectAlloc(obj, sizeof(NameListNode)));
    if (node == nullptr)
        return nullptr;
    // Column, table and user names are far shorter than a node's room; a
    // longer text keeps its first 519 characters.
    CopyText(node->name, sizeof node->name, name);
    // Kept so that FreeNameList can return each node to the right heap without being given the
    // object.
    node->owner = obj;
    node->next = nullptr;
    AppendToChain(*list, node);
    return node;
}

void FreeNameList(NameListNode **list)
{
    if (list == nullptr)
        return;
    NameListNode *node = *list;
    while (node != nullptr) {
        // Read before the node is freed, as its memory may not be touched afterwards.
        NameListNode *next = node->next;
        QRV_ObjectFree(node->owner, node);
        node = next;
    }
    *list = nullptr;
}

// Finds the first name that is equal without regard to case. Both the caller's text and the stored
// names it passes are trimmed in place, so name must be writable and not a literal.
NameListNode *FindInNameList(NameListNode *list, char *name)
{
    if (name == nullptr)
        return nullptr;
    TrimInPlace(name);
    for (NameListNode *node = list; node != nullptr; node = node->next) {
        TrimInPlace(node->name);
        if (QRV_StrICmp(node->name, name) == 0)
            return node;
    }
    return nullptr;
}

// With join set, the names form one string with separators between them; without it, each name
// keeps its own terminator, the layout UnpackNameList reads. An empty list gives an empty string
// and 1.
int JoinNameList(char *out, size_t out_size, NameListNode *list, int join, const char *separator)
{
    if (out == nullptr || out_size == 0)
        return 0;
    out[0] = '\0';
    if (separator == nullptr)
        separator = "";
    size_t used = 0;  // bytes written, terminators of packed names included
    for (NameListNode *node = list; node != nullptr; node = node->next) {
        size_t name_length = std::strlen(node->name);
        if (join) {
            size_t gap = (node == list) ? 0 : std::strlen(separator);
            // The 1 is the terminator. For "id" and "name" with ", " the second name needs 2 + 2 +
            // 4 + 1 = 9 bytes; with 8 the result is 0 and out still holds "id".
            if (used + gap + name_length + 1 > out_size)
                return 0;
            std::memcpy(out + used, separator, gap);
            std::memcpy(out + used + gap, node->name, name_length);
            used += gap + name_length;
            out[used] = '\0';
        } else {
            if (used + name_length + 1 > out_size)
                return 0;
            std::memcpy(out + used, node->name, name_length + 1);
            // The terminator counts as used, so the next name starts behind it: "id" and "name"
            // take 3 + 5 = 8 bytes. Nothing marks the end of the list, so the reader needs the
            // count.
            used += name_length + 1;
        }
    }
    return 1;
}

// Appends count names from consecutive terminated strings; packed must really hold that many. A
// count of 0 or less leaves the list alone and returns 1.
int UnpackNameList(VELQUOR_OBJECT *obj, NameListNode **list, const char *packed, int count)
{
    const char *name = packed;
    for (int i = 0; i < count; ++i) {
        if (name == nullptr || AddToNameList(obj, list, name) == nullptr) {
            // Frees the whole list, including names that were on it before the call.
            FreeNameList(list);
            return 0;
        }
        // Steps by the length in the packed text, not in the node, so a name that was cut does not
        // shift the next one. In "id" and "name" the offsets are 0, then 3.
        name += std::strlen(name) + 1;
    }
    return 1;
}

// Appends a node that borrows value: the list does not own it. A NULL value is refused, so NULL as
// the result means either a bad argument or no memory.
ListNode *AddListNode(ListNode **list, void *value)
{
    if (list == nullptr || value == nullptr)
        return nullptr;
    ListNode *node = static_cast<ListNode *>(std::calloc(1, sizeof(ListNode)));
    if (node == nullptr)
        return nullptr;
    node->value = value;
    AppendToChain(*list, node);
    return node;
}

// Frees the nodes only; what their values point to stays with the caller.
void FreeListNodes(ListNode **list)
{
    if (list == nullptr)
        return;
    ListNode *node = *list;
    while (node != nullptr) {
        ListNode *next = node->next;
        std::free(node);
        node = next;
    }
    *list = nullptr;
}

int OpenPrimaryKeyIndexes(VELQUOR_OBJECT *obj, TABLEOBJECT *table)
{
    return 1;
}

int CheckRestructuredTable(TABLEOBJECT *table)
{
    return 1;
}

// Both arrays must hold at least five words; the comparison ends at the first difference.
int SameFiveWords(const int32_t *a, const int32_t *b)
{
    for (int i = 0; i < 5; ++i) {
        if (a[i] != b[i])
            return 0;
    }
    return 1;
}
