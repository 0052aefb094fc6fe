// The statement object (`VELQUOR_OBJECT`): the session of the C API. Every
// handler of every subsystem receives it first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/instance.h"
#include "core/platform/change_page.h"
#include "core/platform/paths.h"
#include "core/lexer_state.h"

struct SELECTITEM;
struct INDEXOBJECT;
struct ClientMessage;

constexpr int32_t kStatementTextSize = 0x50000;
constexpr int32_t kNetworkMessageSize = 328560;
constexpr int32_t kNetworkHeaderSize = 880;

// The last admission of a statement object that its statements may stand on
// without reading the files again (security/admission.cpp): what it was
// granted for, the files whose bytes granted it and their change marks
// (marks[0] == 0: nothing kept).
struct KeptAdmission {
    uint64_t marks[4];
    char files[4][kNameSize * 3];
    // Where the marks are read (found in dir, the thread directory of the
    // check that kept them).
    QRV_MarkPlace places[4];
    char dir[kThreadDirSize];
    char user_name[kNameSize];
    char password[kPasswordSize];
    char login_group[32];
    char user_database[kNameSize];
    char database_dir[kNameSize];
    char database_root[kNameSize];
};

// The six switches a server request carries. While own is set they hold for
// the statement object's statements in place of the instance's, so that a
// request that wants them otherwise, or SETs them, need not change them for
// every other request the instance serves meanwhile.
struct StatementSwitches {
    uint8_t own;
    uint8_t debug;
    uint8_t mem_debug;
    uint8_t comm_trace;
    uint8_t compression;
    uint8_t encryption;
    uint8_t cursor_mode;
};

struct VELQUOR_OBJECT {
    UserSlot *slot;  // the owning instance

    // Dot-command interpreter state
    int64_t dot_count;
    double dot_sum, dot_average, dot_minimum, dot_maximum;
    TABLEOBJECT *dot_table;
    void *dot_index;
    void *dot_list;

    // Parser work texts
    char work_text1[256];
    char work_text2[256];
    char work_text3[256];
    char DateDigits[16];
    char DateText[320];

    char StatementText[kStatementTextSize];
    int32_t StatementLength;
    QUERYRESULT *CurrentQuery;

    LEXLOCALS locals;

    int32_t error_code;
    int32_t insert_count1, insert_count2;
    char insert_text[16];
    char work_message[kLargeBufferSize];
    int32_t message_length;
    char message[kLargeBufferSize];  // handlers format their report here

    // Scan state
    int64_t scan_word1, scan_word2, scan_word3;
    uint8_t select_flag;
    uint8_t CancelRequested;

    // Text-import buffers
    int64_t import_word;
    char import_line[kLargeBufferSize];
    char import_name1[256];
    char import_name2[256];

    int64_t index_build_state[5];

    // Bulk buffers
    char reader_buffer[kLargeBufferSize];
    char sort_entry_buffer[0x20000];
    char index_build_buffer[0x20000];
    char group_by_buffer[0x20000];
    char record_read_buffer[kLargeBufferSize];
    char record_swap_buffer[kLargeBufferSize];

    int64_t RowsProcessed;
    int32_t ResultRowCount;
    QUERYRESULT *QueryChain;
    char storage_buffer[kLargeBufferSize];
    char storage_small_buffer[0x10000];
    int64_t window_state[3];
    // Buffered reader: the table whose records reader_buffer holds, and their range.
    TABLEOBJECT *buffered_owner;
    int64_t buffered_first;
    int64_t buffered_last;
    ClientMessage *request_message;
    int32_t server_word1, server_reply_word;

    // Session identity, copied from the instance's last login at creation
    char user_name[kNameSize];
    char password[kPasswordSize];
    char group_name[kNameSize];
    char spare_name[kNameSize];
    char spare_password[kPasswordSize];
    char database_name[kNameSize];
    char database_dir[kNameSize];
    char privilege;  // 'S', 'A', 'M' or 'O'
    int32_t user_number;
    char login_group[32];
    char home_dir[kNameSize];
    char user_database[kNameSize];
    char spare_names[4][kNameSize];
    char spare_passwords[4][kPasswordSize];
    char previous_user[kNameSize];
    char previous_password[kPasswordSize];
    char superuser_name[kNameSize];
    char superuser_password[kPasswordSize];
    char database_root[kNameSize];
    // Which of the user's sessions the object runs for: 0 the instance's
    // own; on a server, the number of the login token of the request, so
    // that two clients of one user keep a transaction each.
    uint64_t session_tag;

    QUERYRESULT *ResultQuery;  // what the last Exec returned
    int32_t busy;
    char status_text[kStatusSize];
    int32_t LastStatementType;
    VELQUOR_OBJECT *self;
    VELQUOR_OBJECT *next;
    VELQUOR_OBJECT *prev;
    char *network_message;  // kNetworkMessageSize bytes
    int32_t reply_word1;
    uint8_t reply_byte1, reply_byte2;
    int32_t reply_word2;
    uint8_t reply_flag;

    int32_t printed_rows;
    char current_table[kNameSize];
    TABLEOBJECT *current_table_object;  // last table entered in (or found in) the open-table list
    int32_t LastInsertRecNo;
    int32_t LastAutoIncValue;
    SELECTITEM *current_select_item;

    VeshHeap *heap;
    // Indexes its statements closed, kept in its heap for its next openings
    // of them (the index layer's; let go when the object goes).
    INDEXOBJECT *kept_indexes;
    KeptAdmission kept_admission;
    StatementSwitches switches;
};

// Where the statement object's statements find a switch (and a SET puts
// it): its own copy while it has one, else the instance's.
template <uint8_t StatementSwitches::*Own, uint8_t UserSlot::*Instance>
inline uint8_t *StatementSwitch(VELQUOR_OBJECT *obj)
{
    return obj->switches.own ? &(obj->switches.*Own) : &(obj->slot->*Instance);
}
inline uint8_t *DebugSwitch(VELQUOR_OBJECT *obj)
{
    return StatementSwitch<&StatementSwitches::debug, &UserSlot::DebugMode>(obj);
}
inline uint8_t *CursorModeSwitch(VELQUOR_OBJECT *obj)
{
    return StatementSwitch<&StatementSwitches::cursor_mode, &UserSlot::CursorMode>(obj);
}
inline uint8_t *MemDebugSwitch(VELQUOR_OBJECT *obj)
{
    return StatementSwitch<&StatementSwitches::mem_debug, &UserSlot::mem_debug>(obj);
}
inline uint8_t *CommTraceSwitch(VELQUOR_OBJECT *obj)
{
    return StatementSwitch<&StatementSwitches::comm_trace, &UserSlot::comm_debug>(obj);
}
inline uint8_t *CompressionSwitch(VELQUOR_OBJECT *obj)
{
    return StatementSwitch<&StatementSwitches::compression, &UserSlot::compression>(obj);
}
inline uint8_t *EncryptionSwitch(VELQUOR_OBJECT *obj)
{
    return StatementSwitch<&StatementSwitches::encryption, &UserSlot::encryption>(obj);
}
inline bool StatementDebugMode(const VELQUOR_OBJECT *obj)
{
    return (obj->switches.own ? obj->switches.debug : obj->slot->DebugMode) != 0;
}
inline bool StatementCursorMode(const VELQUOR_OBJECT *obj)
{
    return (obj->switches.own ? obj->switches.cursor_mode : obj->slot->CursorMode) != 0;
}

// A name kept by the statement parsers (column, table and user names).
struct NameListNode {
    char name[520];
    NameListNode *next;
    VELQUOR_OBJECT *owner;
};

// Node of a list built by AddListNode (C heap).
struct ListNode {
    void *value;
    ListNode *next;
    ListNode *prev;
};

VELQUOR_OBJECT *NewVelquorObject(UserSlot *inst);
void FreeVelquorObject(VELQUOR_OBJECT *obj);
int32_t ExecStatement(VELQUOR_OBJECT *obj, const char *text);  // the object's Exec
int ObjectNotBusy(VELQUOR_OBJECT *obj);
VELQUOR_OBJECT *ClearStatementStatus(VELQUOR_OBJECT *obj);
int32_t GetClientMsgSize(const char *network_message);
int LinkObject(VELQUOR_OBJECT *obj);
int UnlinkObject(VELQUOR_OBJECT *obj);
void ReleaseObjectMemory(VELQUOR_OBJECT *obj);
// Frees the object's own heap whole, under the heap lock.
void FreeObjectHeap(VELQUOR_OBJECT *obj);
void ReleaseObjectInstanceBlocks(VELQUOR_OBJECT *obj);
void ReleaseObjectTempBlocks(VELQUOR_OBJECT *obj);
int CancelObject(VELQUOR_OBJECT *obj);
// Cancels every statement object of the instance (what runs on them stops as
// after CancelObject): a server that is told to stop uses it so that no
// running statement, an endless script among them, holds it. The number of
// objects; 0 for NULL.
int CancelInstanceObjects(UserSlot *inst);
int SetOwnerAccess(VELQUOR_OBJECT *obj);
char GetUserPrivilege(VELQUOR_OBJECT *obj);
// The buffers of the identity copies hold kNameSize (user) or kPasswordSize
// (password) bytes.
char *GetUserLoginName(VELQUOR_OBJECT *obj, char *buffer);
char *GetPwd(VELQUOR_OBJECT *obj, char *buffer);
char *GetSessionDatabase(VELQUOR_OBJECT *obj);
int SetSessionDatabase(VELQUOR_OBJECT *obj, const char *text);
char *CopySessionPassword(VELQUOR_OBJECT *obj, char *buffer);
char *CopySessionUser(VELQUOR_OBJECT *obj, char *buffer);

NameListNode *AddToNameList(VELQUOR_OBJECT *obj, NameListNode **list, const char *name);
void FreeNameList(NameListNode **list);
NameListNode *FindInNameList(NameListNode *list, char *name);
// out holds out_size bytes; 0 (with what fitted) when the names do not fit.
int JoinNameList(char *out, size_t out_size, NameListNode *list, int join, const char *separator);
int UnpackNameList(VELQUOR_OBJECT *obj, NameListNode **list, const char *packed, int count);
ListNode *AddListNode(ListNode **list, void *value);
void FreeListNodes(ListNode **list);
int OpenPrimaryKeyIndexes(VELQUOR_OBJECT *obj, TABLEOBJECT *table);
int CheckRestructuredTable(TABLEOBJECT *table);
int SameFiveWords(const int32_t *a, const int32_t *b);

// The built-in identity SetOwnerAccess installs: the environment
// variables CORVADB_SYSTEM_USER and CORVADB_SYSTEM_PASSWORD when set and not
// empty, else "system" and "plovik".
const char *BuiltInSystemUser();
const char *BuiltInSystemPassword();

// Overwrites a secret with zeros in a way the compiler cannot drop.
void WipeSecret(void *secret, size_t size);
