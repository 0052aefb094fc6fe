// The engine instance (`UserSlot`): the root record shared by every statement
// object of one host, and the process-wide state the instances share.
#pragma once
#include <cstdint>
#include <cstdio>

struct VeshHeap;
struct QrvMutex;
typedef QrvMutex *QRV_HANDLE;
struct VELQUOR_OBJECT;
struct QUERYRESULT;
struct TABLEOBJECT;
struct TransactionInfo;
struct SysVarEntry;

// Result callbacks: take the statement object; a result below 1 ends the rows.
typedef int (*QueryRowCallback)(VELQUOR_OBJECT *obj);
typedef int (*QueryItemCallback)(VELQUOR_OBJECT *obj);
// Output line callback of the SQL script runner (the row printer writes
// through it too), and its idle callback, called while a run waits.
struct UserSlot;
typedef void (*ScriptOutputCallback)(UserSlot *inst, const char *text);
typedef void (*ScriptIdleCallback)(VELQUOR_OBJECT *obj);

constexpr int kNameSize = 256;      // name texts: 255 characters and a terminator
constexpr int kPasswordSize = 300;  // password slots
constexpr int kStatusSize = 256;    // status texts
constexpr int kLargeBufferSize = 0x50000;

// Temporary result-table names handed out and returned for reuse.
struct TempNameNode {
    char name[kNameSize];
    TempNameNode *next;
    TempNameNode *prev;
};

// Process-wide settings, set once per process by InitEngineTunables.
struct EngineTunables {
    int64_t retry_pause_ms;            // 10
    int32_t connect_queue_pool_switch; // 1
    int32_t connect_queue_pool_size;   // 1000
    int64_t user_capacity;             // 100000000
    uint8_t idle_switch;               // 1
    int64_t lock_table_retries;        // 5 (-1 waits for ever)
    int32_t group_scan_limit;          // 4
    int64_t eval_stack_size;           // 128
    int32_t decimals;                  // 12
    int64_t journal_capacity;          // 2000
    int64_t vlr_enabled;               // 0
    int64_t record_length_allowance;   // 68
    int64_t connect_attempts;          // 2000
    int64_t user_name_limit;           // 32
    int64_t password_limit;            // 32
    int64_t sort_page;                 // 0x20000
    int64_t pages_read_at_once;        // 8
    int64_t statement_lock_retries;    // 1 (-1 retries for ever)
    int64_t retry_spin;                // 5
    int64_t parallel_server_slots;     // 5
    char version_text[128];            // "1.1"
    char empty_text[1];                // ""
};

extern EngineTunables g_tunables;

struct UserSlot {
    // Heap and work lists
    VeshHeap *heap;
    TempNameNode *temp_names_used;
    TempNameNode *temp_names_free;
    UserSlot *display_owner;

    // Mode and switch flags
    uint8_t CursorMode;
    uint8_t monitor_on;
    uint8_t personal_mode;
    int32_t send_timeout;      // seconds, 1
    int32_t receive_timeout;   // seconds, 1
    uint8_t reply_protocol_switch;
    uint8_t distributed_mode;
    void *kept_remote_call;
    uint8_t display_on;
    uint8_t messages_disabled;  // 1 on a new instance
    uint8_t logging_flag;
    uint8_t local_mode;
    uint8_t server_mode;
    int32_t message_code;
    char status_text[kStatusSize];
    int32_t temp_name_counter;
    QueryRowCallback row_callback;
    QueryItemCallback item_callback;
    SysVarEntry *sysvartable;
    uint8_t monitor_destination;   // 0 screen, 1 log file
    TABLEOBJECT *open_tables;
    uint8_t storage_messages;
    char *display_buffer;          // kLargeBufferSize bytes, from the C heap

    // Configuration texts
    char current_database[kNameSize];
    char server_name[kNameSize];
    char monitor_words[2][kNameSize];
    char spare_names[4][kNameSize];
    char spare_passwords[4][kPasswordSize];

    // Last-login identity, copied into every new statement object
    char last_user[kNameSize];
    char last_password[kPasswordSize];
    char last_group[kNameSize];
    char last_spare_name[kNameSize];
    char last_spare_password[kPasswordSize];
    char last_database[kNameSize];       // "default"
    char last_database_dir[kNameSize];
    char home_dir[kNameSize];
    char last_privilege;
    int32_t last_user_number;
    char last_login_group[32];
    char last_user_database[kNameSize];
    uint8_t lock_resources_mark;
    char start_dir[260];
    char dir_before_change[kNameSize];
    char dir_after_change[kNameSize];

    // Switches
    uint8_t spare_switch1;        // 0
    uint8_t modify_lock_switch;   // 1
    uint8_t spare_switch3;        // 1
    uint8_t spare_switch4_byte;   // 1
    int32_t statement_lock_retry_counter;

    // Server configuration
    char server_address_text[kNameSize];
    char server_port_text[kNameSize];
    char parallel_port_text[kNameSize];
    char mutex_port_text[kNameSize];
    // The secret parallel servers prove to their master (and it to them);
    // empty: no registration is possible. Never shown or logged.
    char parallel_secret[kPasswordSize];
    // The address the master's parallel-server socket listens on; empty:
    // 127.0.0.1 only.
    char parallel_listen_text[kNameSize];
    char further_server_text[kNameSize];
    int64_t parallel_port;
    int64_t mutex_port;
    int32_t server_port;
    int64_t server_address;   // IPv4
    char superuser_name[kNameSize];
    char superuser_password[kPasswordSize];
    char database_root[kNameSize];
    uint8_t started;
    uint8_t index_path_switch;
    int32_t ListKind;
    uint8_t compression;
    uint8_t encryption;
    uint8_t refuse_statements;
    uint8_t server_master_mode;
    uint8_t mutex_master_mode;
    int32_t agent_kind;
    uint8_t DebugMode;
    // Set: every SELECT visits every record of its tables (no index, no
    // keyed join): the rows the access paths must give, for comparison.
    uint8_t plain_scans;
    uint8_t date_mode;            // 1 US order, 4 English order
    uint8_t spare_switch4;        // 0
    uint8_t spare_switch5;        // 1
    uint8_t request_in_progress;
    uint8_t system_table_switch;  // SET lets system tables be listed
    char current_host[kNameSize];
    // While a CONNECT or USE of a database on another host has turned this
    // local instance into a network client: set, with the server address (as
    // the dotted text gives it, first part lowest) and port it had before,
    // which DISCONNECT gives back.
    uint8_t remote_database;
    int64_t address_before_remote;
    int32_t port_before_remote;

    // Server request state
    VELQUOR_OBJECT *request_object;
    int32_t client_socket;        // -1
    int32_t accepted_socket;      // -1
    int32_t listening_socket;     // 0 when none
    char server_dir_name[32];     // "local" once started in-process
    int32_t stop_flag;            // 1
    uint8_t comm_debug;
    uint8_t mem_debug;

    uint8_t extended_table_mode;  // 1
    uint8_t lock_trace;
    uint8_t catalog_table_guard;
    QRV_HANDLE engine_mutex;
    FILE *engine_log;
    int32_t console_flag;
    int32_t socket_mode;
    int32_t listen_state;
    int32_t accept_state;         // -1
    int64_t display_queue_state;  // -1
    void *display_queue;
    void *display_window;
    int32_t display_queue_id;
    void *connect_queue_pool;
    uint8_t record_lock_switch;
    int32_t record_lock_word;     // 1
    uint8_t index_change_mark;
    VELQUOR_OBJECT *objects;
    int32_t log_file_size;        // 1
    TransactionInfo *transactions;
    char user_log_path[kNameSize];
    FILE *user_log;
    ScriptOutputCallback script_output;
    // The SQL script runner's state (one run per instance at a time). The
    // three flags are written by other threads while a run waits: they are
    // read and written only through atomic references.
    ScriptIdleCallback script_idle;
    FILE *script_output_file;
    uint8_t script_pause;
    uint8_t script_quit;
    uint8_t script_single_step;
    // QuitSqlScript's calls so far: a script a statement runs (RUN COMMAND
    // SCRIPT) ends on one made while it runs, and leaves the flags above,
    // which are the host's run's, as it found them.
    uint32_t script_quit_calls;
    // Steps (loop passes and function calls) one DROX run may take before it
    // is stopped with a run-time error; the configuration file may set it.
    int64_t drox_step_limit;
    // Seconds one statement a network client asked for may run on the server
    // before it is cancelled; 0 for no limit. The configuration file may set
    // it.
    int32_t statement_time_limit;
    // Seconds a network session's pending changes may stay untouched by its
    // requests before the server rolls them back; 0 for ever. The
    // configuration file may set it.
    int32_t idle_transaction_limit;

    UserSlot *next;
    UserSlot *prev;
};

// The DROX step limit of a new instance: far beyond any honest script, but
// an endless loop ends.
constexpr int64_t kDefaultDroxStepLimit = 1000000000;
// A served statement's time limit of a new instance, in seconds: an hour,
// far beyond an honest query, yet no statement runs for ever.
constexpr int32_t kDefaultStatementTimeLimit = 3600;
// How long a new instance's server lets a session's pending changes, and the
// locks that hold other users out with them, wait for their COMMIT: ten
// minutes.
constexpr int32_t kDefaultIdleTransactionLimit = 600;

// Head of the process-wide list of instances, in creation order.
extern UserSlot *g_first_instance;
extern QRV_HANDLE g_registry_mutex;

// The creation of an instance without the layers above core: hosts call
// CreateVelquorInstance (exec/startup.h), which wires those layers in first.
UserSlot *CreateInstanceRecord();
void InitEngineTunables();
UserSlot *AllocUserSlot();
void DeleteInstance(UserSlot *inst);
void FreeUserSlot(UserSlot *inst);
void ReleaseInstanceHook(UserSlot *inst);
int InstanceTeardownHook(UserSlot *inst);
// A scope that says something of its thread alone while it lives, nested
// scopes counted: each Tag names one such thing.
template <class Tag>
class ThreadScopeCount {
public:
    ThreadScopeCount() { ++depth_; }
    ~ThreadScopeCount() { --depth_; }
    ThreadScopeCount(const ThreadScopeCount &) = delete;
    ThreadScopeCount &operator=(const ThreadScopeCount &) = delete;
    static bool Active() { return depth_ > 0; }
    static int Depth() { return depth_; }

private:
    static inline thread_local int depth_ = 0;
};

uint8_t IsExtendedTableMode(VELQUOR_OBJECT *obj);
// Whether the tables obj makes now are extended: the instance's mode, or
// extended while this thread makes a table that must be one (a journal holds
// whole records). The scope says so for its thread alone: switching the
// instance's mode instead would make other threads' tables extended meanwhile.
bool MakesExtendedTables(const VELQUOR_OBJECT *obj);
using MakingExtendedTables = ThreadScopeCount<struct MakingExtendedTablesTag>;
UserSlot *ClearSpareSwitch4(VELQUOR_OBJECT *obj);
int SetSpareSwitch1(UserSlot *inst);
int ClearSpareSwitch1(UserSlot *inst);
int EnableModifyLock(UserSlot *inst);
int DisableModifyLock(UserSlot *inst);
int SetSpareSwitch3(UserSlot *inst);
int ClearSpareSwitch3(UserSlot *inst);
int SetSpareSwitch5(UserSlot *inst);
int ClearSpareSwitch5(UserSlot *inst);

// The host's result callbacks of the instance, as a statement of the calling
// thread sees them: none while the thread runs a statement whose rows are no
// result of the host's (a WithheldHostCallbacks scope). The scope is the
// thread's alone: clearing the instance's callbacks instead would take them
// from every other thread's statements meanwhile.
QueryRowCallback HostRowCallback(const UserSlot *inst);
QueryItemCallback HostItemCallback(const UserSlot *inst);
using WithheldHostCallbacks = ThreadScopeCount<struct WithheldHostCallbacksTag>;

// A script that a statement runs (RUN COMMAND SCRIPT) prints its rows and its
// lines through callbacks of its own thread, set by a ThreadScriptOutput
// scope: the instance's are the host's, for its own script and for every
// other thread's statements meanwhile. HostRowCallback gives the scope's row
// printer on its thread; ScriptOutputOf gives the output a printed line goes
// to.
ScriptOutputCallback ScriptOutputOf(const UserSlot *inst);
class ThreadScriptOutput {
public:
    ThreadScriptOutput(QueryRowCallback row, ScriptOutputCallback output);
    ~ThreadScriptOutput();
    ThreadScriptOutput(const ThreadScriptOutput &) = delete;
    ThreadScriptOutput &operator=(const ThreadScriptOutput &) = delete;

private:
    bool outer_set_;
    QueryRowCallback outer_row_;
    ScriptOutputCallback outer_output_;
};

// The instance's texts that the statements of every thread write and a new
// statement object reads (the last login, the directories of the last change
// of directory) are written and read under this hold, one step at a time:
// a reading takes a whole login, never one user's name with another's
// privilege or password. Nothing that takes another lock runs under it.
class InstanceRecordHold {
public:
    InstanceRecordHold();
    ~InstanceRecordHold();
    InstanceRecordHold(const InstanceRecordHold &) = delete;
    InstanceRecordHold &operator=(const InstanceRecordHold &) = delete;
};

// Traced waits and releases of the engine's mutexes: they write a display
// line while the instance's lock trace is on.
int QRV_WaitForMutex(UserSlot *inst, QRV_HANDLE mutex);
int QRV_ReleaseMutex(UserSlot *inst, QRV_HANDLE mutex);
