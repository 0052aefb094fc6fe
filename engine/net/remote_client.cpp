// The network client: each statement goes to the server on a connection of
// its own, and the replies become the statement's status, error code and
// result rows as a local run would have left them.
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ai/ai_detect.h"
#include "core/hooks.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "statements/router.h"
#include "exec/statement_types.h"
#include "net/net_socket.h"
#include "net/remote_exec.h"
#include "net/session_tokens.h"
#include "net/wire_link.h"
#include "security/admission.h"
#include "security/config_file.h"
#include "security/network_hooks.h"
#include "statements/access/connect_statements.h"
#include "store/record_list.h"
#include "store/table_file.h"

namespace {

constexpr int kConnectRetryMs = 10;
// A logout sent on the way out (DISCONNECT from a database on another host,
// the deletion of a client instance) tries this often only and waits this
// long for its answer: a server that is gone or silent must not hold up the
// way back.
constexpr int kClosingConnectAttempts = 5;
constexpr int32_t kClosingReadTimeoutMs = 5000;
// A server that says nothing for this long is taken as gone.
constexpr int32_t kClientReadTimeoutMs = 600000;

// The i-th word of the text (from 0) into out (64 bytes), upper-cased
// unless raw.
void NthWord(const char *text, int n, char *out, bool raw = false)
{
    out[0] = '\0';
    const char *p = text;
    for (int i = 0; i <= n; ++i) {
        while (*p != '\0' && !std::isalpha(static_cast<unsigned char>(*p)))
            ++p;
        size_t k = 0;
        while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') {
            if (i == n && k < 63)
                out[k++] = raw ? *p : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
            ++p;
        }
        if (i == n)
            out[k] = '\0';
    }
}

struct CodeEntry {
    const char *first;
    const char *second;  // NULL: any
    int32_t code;
};

const CodeEntry kCodes[] = {
    {"SELECT", nullptr, 1}, {"UPDATE", nullptr, 2}, {"RECOVER", "TABLE", 3}, {"RECOVER", "VIEW", 18},
    {"DROP", "TABLE", 4}, {"DROP", "VIEW", 5}, {"DROP", "INDEX", 19}, {"DROP", "USER", 36},
    {"CREATE", "TABLE", 6}, {"CREATE", "VIEW", 7}, {"CREATE", "INDEX", 8}, {"CREATE", "DATABASE", 20},
    {"CREATE", "SUPERUSER", 43}, {"ALTER", nullptr, 9}, {"INSERT", nullptr, 10}, {"DELETE", "FROM", 11},
    {"DELETE", "TABLE", 12}, {"DELETE", "VIEW", 13}, {"DELETE", "INDEX", 14}, {"UNDELETE", nullptr, 15},
    {"REINDEX", nullptr, 16}, {"COMMIT", nullptr, 21}, {"ROLLBACK", nullptr, 22}, {"INCLUDE", nullptr, 23},
    {"PACK", nullptr, 24}, {"CONNECT", nullptr, 25}, {"GRANT", nullptr, 27}, {"REVOKE", nullptr, 28},
    {"EXPAND", nullptr, 29}, {"LOCK", "TABLE", 30}, {"UNLOCK", "TABLE", 31}, {"LOCK", "DATABASE", 38},
    {"UNLOCK", "DATABASE", 39}, {"LOGIN", nullptr, 32}, {"LOGOUT", nullptr, 33}, {"ADD", nullptr, 35},
    {"CHANGE", nullptr, 37}, {"DESCRIBE", nullptr, 40}, {"DESC", nullptr, 40}, {"SHOW", nullptr, 41},
    {"SET", nullptr, 42}, {"LIST", nullptr, 44}, {"ZAP", nullptr, 45}, {"HELP", nullptr, 69},
    {"USE", nullptr, 76}, {"RUN", nullptr, 78}, {"UPLOAD", nullptr, 46}, {"WRITESTORAGE", nullptr, 46},
    {"DOWNLOAD", nullptr, 47}, {"READSTORAGE", nullptr, 51}, {"OPEN", nullptr, 65}, {"DISCONNECT", nullptr, 26},
    // The cursor statements run on the server as they run locally.
    {"CREATE", "CURSOR", 63}, {"DELETE", "CURSOR", 64}, {"GET", nullptr, 52}, {"CLOSE", "CURSOR", 68},
};

// The socket of each statement object's remote call while it runs, so that a
// cancel from another thread can shut it down; the call itself closes it,
// after taking it out of here, so a cancel never reaches a number that was
// closed and handed out again.
std::mutex g_calls_mutex;
std::unordered_map<const VELQUOR_OBJECT *, int32_t> g_calls;

// Enters the call's socket: false when a cancel is already asked for.
bool BeginRemoteCall(VELQUOR_OBJECT *obj, int32_t s)
{
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    if (__atomic_load_n(&obj->CancelRequested, __ATOMIC_ACQUIRE) != 0)
        return false;
    g_calls[obj] = s;
    return true;
}

void EndRemoteCall(VELQUOR_OBJECT *obj, int32_t s)
{
    {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        g_calls.erase(obj);
    }
    QRV_CloseSocket(obj->slot, s);
}

// The remote command code of the statement, or 0 after reporting it. EXPORT,
// IMPORT, CLOSE and RECOGNIZE are refused here, before the server runs
// something whose outcome this client could not take back.
int32_t ClassifyRemoteCommand(VELQUOR_OBJECT *obj, const char *text)
{
    if (ai_is_ai_statement(text))
        return STATEMENT_AI;
    char first[64];
    char second[64];
    NthWord(text, 0, first);
    NthWord(text, 1, second);
    for (const CodeEntry &e : kCodes) {
        if (std::strcmp(e.first, first) == 0 && (e.second == nullptr || std::strcmp(e.second, second) == 0))
            return e.code;
    }
    if (std::strcmp(first, "EXPORT") == 0 || std::strcmp(first, "IMPORT") == 0 || std::strcmp(first, "CLOSE") == 0 ||
        std::strcmp(first, "RECOGNIZE") == 0) {
        ReportMessage(obj, nullptr, "Command not recognized", "", kMsgError);
        return 0;
    }
    bool two_words = std::strcmp(first, "CREATE") == 0 || std::strcmp(first, "DELETE") == 0 ||
                     std::strcmp(first, "DROP") == 0 || std::strcmp(first, "RECOVER") == 0 ||
                     std::strcmp(first, "LOCK") == 0 || std::strcmp(first, "UNLOCK") == 0;
    char word[64];
    NthWord(text, two_words ? 1 : 0, word, true);
    char message[160];
    std::snprintf(message, sizeof message, "Invalid SQL command: %s", word);
    ReportMessage(obj, nullptr, message, "QUORVANE RDBMS", kMsgError);
    return 0;
}

bool IsLocalOnlyStatement(const char *text)
{
    char first[64];
    char second[64];
    NthWord(text, 0, first);
    NthWord(text, 1, second);
    return std::strcmp(first, "SERVER") == 0 || (std::strcmp(first, "RUN") == 0 && std::strcmp(second, "STORED") != 0);
}

bool ReturnsRows(int32_t code)
{
    switch (code) {
    case 1: case 10: case 40: case 44: case 46: case 47: case 51: case 52: case 65: case 69: case 79: case 84:
        return true;
    default:
        return false;
    }
}

// What a local run reports when the per-row callback refuses a row.
const char *RefusedRowMessage(int32_t code)
{
    return code == STATEMENT_INSERT ? "Retrieve in function insert return 0." : "Retrieve function return 0.";
}

void Fail(VELQUOR_OBJECT *obj, const char *text)
{
    CopyText(obj->status_text, sizeof obj->status_text, text);
}

// The options of a logout sent on the way out.
RemoteRequestOptions ClosingOptions()
{
    RemoteRequestOptions options;
    options.attempts = kClosingConnectAttempts;
    options.read_timeout_ms = kClosingReadTimeoutMs;
    return options;
}

// One request: the text as command code, then its replies. The returned
// code on success, 0 on failure.
int32_t TransmitRemoteMsg(VELQUOR_OBJECT *obj, const char *text, int32_t code,
                          const RemoteRequestOptions &options = RemoteRequestOptions{})
{
    UserSlot *inst = obj->slot;
    int32_t s = QRV_CreateClientSocket(inst);
    if (s <= 0)
        return 0;
    if (!BeginRemoteCall(obj, s)) {
        QRV_CloseSocket(inst, s);
        ReportMessage(obj, nullptr, "Receive communication error", "", kMsgError);
        return 0;
    }
    int64_t attempts = options.attempts > 0 ? options.attempts : g_tunables.connect_attempts;
    int32_t read_timeout_ms = options.read_timeout_ms > 0 ? options.read_timeout_ms : kClientReadTimeoutMs;
    int connected = -1;
    for (int64_t i = 0; i < attempts && connected != 0; ++i) {
        if (__atomic_load_n(&obj->CancelRequested, __ATOMIC_ACQUIRE) != 0)
            break;
        connected = options.target != nullptr ? QRV_ConnectToAddress(s, options.target) : QRV_ConnectToServer(inst, s);
        if (connected != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
    if (connected != 0) {
        int32_t error = QRV_GetSocketError(inst);
        EndRemoteCall(obj, s);
        char message[80];
        std::snprintf(message, sizeof message, "connect() generated error %d", error);
        ReportMessage(obj, nullptr, message, "QUORVANE RDBMS", kMsgError);
        return 0;
    }
    WireLink link;
    InitWireLink(&link, WireProtocol::kB, s, inst, false);
    std::vector<uint8_t> buffer(kWireBufferSize);

    WireHeader h{};
    h.sender_kind = kWireFromClient;
    WireSetText(h.sender_name, sizeof h.sender_name, "client");
    h.command_code = code;
    h.data_length = static_cast<int32_t>(std::strlen(text));
    h.last = 1;
    h.PacketNo = 1;
    h.sender_sequence = 1;
    if (!options.anonymous) {
        WireSetText(h.user_name, sizeof h.user_name, obj->user_name);
        WireSetText(h.password, sizeof h.password, obj->password);  // the session token
        WireSetText(h.QvgGroupName, sizeof h.QvgGroupName, obj->login_group);
        WireSetText(h.QvgUserDbName, sizeof h.QvgUserDbName, obj->user_database);
        WireSetText(h.database, sizeof h.database, obj->database_name);
        h.privilege = obj->privilege;
        h.QvgUserNo = obj->user_number;
    }
    h.cursor_mode = options.plain ? 0 : inst->CursorMode;
    h.debug = inst->DebugMode;
    h.comm_trace = inst->comm_debug;
    // A trailer travels behind the text's NUL, which ends the statement.
    std::string data(text);
    if (options.trailer != nullptr)
        data.append(1, '\0').append(options.trailer);
    h.data_length = static_cast<int32_t>(data.size());
    int32_t n = EncodeWireMessage(h, data.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n < 0 || SendWireMessage(&link, buffer.data(), n, read_timeout_ms) != WireStatus::kOk) {
        ReportMessage(obj, nullptr, "Send communication error", "", kMsgError);
        EndRemoteCall(obj, s);
        return 0;
    }

    QUERYRESULT *query = nullptr;
    bool first_reply = true;
    int32_t outcome = 0;
    for (;;) {
        WireHeader reply;
        int32_t length = 0;
        if (ReceiveWireMessage(&link, buffer.data(), static_cast<int32_t>(buffer.size()), read_timeout_ms, &reply,
                               &length) != WireStatus::kOk) {
            if (first_reply)
                ReportMessage(obj, nullptr, "Receive communication error", "", kMsgError);
            else
                Fail(obj, "Communication error for the client program");
            if (query != nullptr)
                FreeQueryObject(obj, &query);
            break;
        }
        first_reply = false;
        const uint8_t *data = buffer.data() + kWireHeaderSize;
        if (reply.last == 1) {
            obj->error_code = reply.error_code;
            size_t status_length = std::min<size_t>(static_cast<size_t>(reply.data_length), sizeof obj->status_text - 1);
            std::memcpy(obj->status_text, data, status_length);
            obj->status_text[status_length] = '\0';
            if (reply.ReturnCode == 0) {
                if (query != nullptr)
                    FreeQueryObject(obj, &query);
                if (code == STATEMENT_LOGIN)
                    ResetSessionIdentity(obj);
                break;
            }
            // The statement's type as the server's dispatcher gave it, which
            // for OPEN is not the code the request went with.
            outcome = reply.ReturnCode;
            if (code == STATEMENT_LOGIN) {
                CopyText(obj->user_name, sizeof obj->user_name, reply.user_name);
                CopyText(obj->password, sizeof obj->password, reply.password);
                CopyText(obj->login_group, sizeof obj->login_group, reply.QvgGroupName);
                CopyText(obj->user_database, sizeof obj->user_database, reply.QvgUserDbName);
                if (reply.database[0] != '\0')
                    CopyText(obj->database_name, sizeof obj->database_name, reply.database);
                obj->privilege = reply.privilege;
                obj->user_number = reply.QvgUserNo;
            } else if (code == STATEMENT_LOGOUT) {
                ResetSessionIdentity(obj);
            } else if (code == STATEMENT_DISCONNECT) {
                ResetSessionIdentity(obj);
                CopyText(obj->database_name, sizeof obj->database_name, "default");
            } else if (code == STATEMENT_CONNECT || code == STATEMENT_USE) {
                if (reply.database[0] != '\0')
                    CopyText(obj->database_name, sizeof obj->database_name, reply.database);
                if (reply.user_name[0] == '\0')
                    ResetSessionIdentity(obj);
            }
            // The server holds a request's switches for that request only: a
            // SET (or a USE) changes the cursor mode and debug switch this
            // instance sends from now on.
            if (!options.plain && ((code >= STATEMENT_DISCONNECT && code <= STATEMENT_UNLOCK_TABLE) ||
                                   code == STATEMENT_SET || code == STATEMENT_USE)) {
                inst->CursorMode = reply.cursor_mode;
                inst->DebugMode = reply.debug;
            }
            // As in a local run, a result without rows is not kept; in cursor
            // mode its rows stay on the server. A plain request keeps it: its
            // caller reads the columns of an empty table from it.
            if (query != nullptr && query->RowCount == 0 && h.cursor_mode == 0 && !options.plain)
                FreeQueryObject(obj, &query);
            if (query != nullptr) {
                obj->ResultQuery = query;
                obj->CurrentQuery = query;
                obj->RowsProcessed = query->RowCount;
                obj->ResultRowCount = static_cast<int32_t>(std::min<int64_t>(query->RowCount, INT32_MAX));
            }
            // In cursor mode the rows stayed on the server: the session counts
            // them, while the local result holds only the rows that came.
            if (h.cursor_mode != 0 && reply.row_count > 0)
                obj->ResultRowCount = static_cast<int32_t>(std::min<int64_t>(reply.row_count, INT32_MAX));
            break;
        }
        if (!ReturnsRows(code)) {
            Fail(obj, "Communication error for the client program");
            break;
        }
        if (reply.PacketNo == 1 && query == nullptr) {
            std::vector<WireColumn> columns(kWireMaxColumns);
            if (DecodeWireColumns(reply, data, columns.data(), kWireMaxColumns) != WireStatus::kOk) {
                Fail(obj, "Communication error for the client program");
                break;
            }
            // The result is the statement's current one from here, so that
            // the callbacks read its columns and each row as it comes.
            query = BeginListingQuery(obj);
            if (query == nullptr) {
                Fail(obj, "Not enough memory for the client program");
                break;
            }
            for (int32_t i = 0; i < reply.column_count; ++i) {
                const WireColumn &c = columns[static_cast<size_t>(i)];
                // A result may hold two columns of one name, where adding a
                // name the list holds would redefine that column: each comes
                // in under a name of its own and then takes the one it has.
                char unique[16];
                std::snprintf(unique, sizeof unique, "\x01%d", i);
                if (AddItemToRecordList(obj, &query->RecList, kExtendedNameLimit, unique, c.type, c.width,
                                        c.decimals, static_cast<char>(c.attributes[0]),
                                        static_cast<char>(c.attributes[1]), static_cast<char>(c.attributes[2]),
                                        c.attributes[3], 0) == nullptr)
                    break;
                recordinfo *item = query->RecList;
                while (item->next != nullptr)
                    item = item->next;
                CopyText(item->name, sizeof item->name, c.name);
                item->type = c.type;  // computed columns keep their lower-case letter
                item->output_width = c.output_length;
            }
            if (query->RecList == nullptr) {
                FreeQueryObject(obj, &query);
                Fail(obj, "NULL RecList for the client program");
                break;
            }
            SetRowGeometry(query);
            if (inst->item_callback != nullptr && !options.plain)
                inst->item_callback(obj);
            query->RowFunc = options.plain ? nullptr : HostRowCallback(inst);
            continue;
        }
        if (query == nullptr || reply.PacketNo == 1 ||
            (data[0] != kWireRowOrdinary && data[0] != kWireRowDeleted && data[0] != kWireRowRemoved) ||
            reply.data_length != GetRecordListWidth(query->RecList) + 1) {
            if (query != nullptr)
                FreeQueryObject(obj, &query);
            Fail(obj, "Communication error for the client program");
            break;
        }
        // UnpackRemoteRow: each item's width of bytes at its place.
        int32_t offset = 1;
        for (recordinfo *item = query->RecList; item != nullptr; item = item->next) {
            if (item->value != nullptr) {
                std::memcpy(item->value, data + offset, static_cast<size_t>(item->width));
                item->value[item->width] = '\0';
            }
            item->deleted = data[0] == 'd';
            item->removed = data[0] == 'r';
            offset += item->width;
        }
        query->RowState = static_cast<char>(data[0]);
        ++query->RowCount;
        ++obj->RowsProcessed;
        if (query->RowFunc != nullptr && query->RowFunc(obj) < 1) {
            // A refusal stops the retrieval as in a local run: the statement
            // fails, and the closed connection ends the server's production.
            FreeQueryObject(obj, &query);
            obj->RowsProcessed = 0;
            ReportMessage(obj, nullptr, RefusedRowMessage(code), kTitleSql, kMsgError);
            break;
        }
        if (!AddResultRow(query)) {
            obj->error_code = 0;
            FreeQueryObject(obj, &query);
            Fail(obj, "Can't add rows to the query object for the client program");
            break;
        }
    }
    EndRemoteCall(obj, s);
    return outcome;
}

// Codes 46 and 47 name files for this client to move; moving files is not
// part of the client, so the statement ends as failed once the server is done.
int32_t FinishFileTransfer(VELQUOR_OBJECT *obj, int32_t result)
{
    if (result < 1)
        return 0;
    ReportMessage(obj, nullptr, "File transfer is not available to the client program", kTitleSql, kMsgError);
    return 0;
}

// The attached address in the form AttachRemoteServer takes: the socket
// layer keeps it turned to host order.
int64_t AttachedAddressValue(const UserSlot *inst)
{
    uint64_t kept = static_cast<uint64_t>(inst->server_address);
    return static_cast<int64_t>((kept & ~uint64_t{0xFFFFFFFFu}) | QRV_htonl(static_cast<uint32_t>(kept)));
}

bool IsLoggedOn(const VELQUOR_OBJECT *obj)
{
    return obj->user_name[0] != '\0';
}

// True when the CONNECT or USE text names a database other than the
// session's: the word after the first, up to a blank, '@' or ';'.
bool LeavesSessionDatabase(const VELQUOR_OBJECT *obj, const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        ++p;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    char name[kNameSize];
    size_t n = 0;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '@' && *p != ';' &&
           n + 1 < sizeof name)
        name[n++] = *p++;
    name[n] = '\0';
    return QRV_StrICmp(name, obj->database_name) != 0;
}

// Leaves the database on another host: the session's token is given back to
// that server (its answer changes nothing here), the instance is local again
// at the address it had, and the session is in "default" with no login.
// The local DISCONNECT then runs on the statement text, for its checks and
// its message.
int32_t LeaveRemoteDatabase(VELQUOR_OBJECT *obj, const char *text)
{
    UserSlot *inst = obj->slot;
    if (IsLoggedOn(obj) && obj->password[0] != '\0') {
        TransmitRemoteMsg(obj, "disconnect;", STATEMENT_DISCONNECT, ClosingOptions());
        obj->status_text[0] = '\0';
        obj->error_code = 0;
    }
    inst->remote_database = 0;
    AttachRemoteServer(inst, inst->address_before_remote, inst->port_before_remote);
    inst->local_mode = 1;
    // A server's identity, and its token, mean nothing to this instance.
    ResetSessionIdentity(obj);
    CopyText(obj->database_name, sizeof obj->database_name, "default");
    return ExecLocalSql(obj, text);
}

int32_t ConnectToRemoteDatabase(VELQUOR_OBJECT *obj, const char *database, const char *ip, const char *port_text,
                                int use)
{
    UserSlot *inst = obj->slot;
    // A server hands its clients' statements to no other server: the client
    // gets a failure reply instead of a server that turned client.
    if (inst->server_mode) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database %s is on another host and is not served here",
                        database);
        return 0;
    }
    int64_t address = ParseIpAddress(obj, ip);
    int32_t port = ConfigNumberValue(port_text);
    if (address == 0 || port <= 0 || port > 65535) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database %s: host table address '%s' port '%s' is not valid",
                        database, ip, port_text);
        return 0;
    }
    // The name came through the lexer as one identifier; the server gets it
    // in a statement of its own, so it must stay one word there too.
    for (const char *p = database; *p != '\0'; ++p) {
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') {
            ReportMessage(obj, nullptr, "Database name expected", kTitleSql, kMsgError);
            return 0;
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s %s;", use ? "use" : "connect", database);

    // The login of this instance ends here, as a connect that leaves the
    // database does; the other host's server knows the session not at all.
    EndLocalSession(obj);
    // Only a local instance gets here (a client sends CONNECT to its server):
    // what it is attached to now is what DISCONNECT gives back.
    inst->address_before_remote = AttachedAddressValue(inst);
    inst->port_before_remote = inst->server_port;
    AttachRemoteServer(inst, address, port);
    RemoteRequestOptions options;
    options.anonymous = true;
    int32_t result = TransmitRemoteMsg(obj, text, use ? STATEMENT_USE : STATEMENT_CONNECT, options);
    if (result < 1) {
        AttachRemoteServer(inst, inst->address_before_remote, inst->port_before_remote);
        return 0;
    }
    // From here on every statement of the instance goes to that server.
    inst->local_mode = 0;
    inst->remote_database = 1;
    return result;
}

} // namespace

int32_t TransmitRemoteRequest(VELQUOR_OBJECT *obj, const char *text, int32_t code, const RemoteRequestOptions &options)
{
    return TransmitRemoteMsg(obj, text, code, options);
}

int64_t ParseIpAddress(VELQUOR_OBJECT *obj, const char *text)
{
    return ConfigAddressValue(text);
}

int AttachRemoteServer(UserSlot *inst, int64_t address, int32_t port)
{
    if (inst == nullptr)
        return 0;
    return QRV_SetServerAddress(inst, address, port);
}

int CancelRemoteCall(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    auto it = g_calls.find(obj);
    if (it != g_calls.end())
        QRV_SocketCancel(it->second);
    return 1;
}

int DisconnectRemoteServer(UserSlot *inst)
{
    if (inst == nullptr)
        return 0;
    if (inst->local_mode || inst->server_mode || inst->server_port == 0)
        return 1;
    for (VELQUOR_OBJECT *obj = inst->objects; obj != nullptr; obj = obj->next) {
        CancelRemoteCall(obj);
        if (IsLoggedOn(obj) && obj->password[0] != '\0') {
            __atomic_store_n(&obj->CancelRequested, 0, __ATOMIC_RELEASE);
            TransmitRemoteMsg(obj, "logout;", STATEMENT_LOGOUT, ClosingOptions());
        }
        ResetSessionIdentity(obj);
    }
    inst->server_port = 0;
    inst->remote_database = 0;
    return 1;
}

void InstallNetworkClientHooks()
{
    g_security_network_hooks.connect_remote_database.store(ConnectToRemoteDatabase, std::memory_order_release);
    g_security_network_hooks.attach_remote_server.store(AttachRemoteServer, std::memory_order_release);
    g_core_hooks.disconnect_remote_server.store(DisconnectRemoteServer, std::memory_order_release);
}

int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text)
{
    UserSlot *inst = obj->slot;
    if (!inst->started) {
        ReportMessage(obj, nullptr, "SQL engine has not been started yet.", "QUORVANE RDBMS", kMsgError);
        return 0;
    }
    // A cancel asked for before this statement belongs to the one before.
    __atomic_store_n(&obj->CancelRequested, 0, __ATOMIC_RELEASE);
    if (IsLocalOnlyStatement(text))
        return ExecLocalSql(obj, text);
    if (inst->remote_database) {
        char first[64];
        NthWord(text, 0, first);
        if (std::strcmp(first, "DISCONNECT") == 0)
            return LeaveRemoteDatabase(obj, text);
    }
    int32_t code = ClassifyRemoteCommand(obj, text);
    if (code == 0)
        return 0;
    if (inst->server_port == 0)
        return 0;
    // DISCONNECT of a session that holds no token ends nothing on the server
    // (which would refuse it as not logged in): it only returns to "default".
    if (code == STATEMENT_DISCONNECT && obj->password[0] == '\0') {
        ResetSessionIdentity(obj);
        CopyText(obj->database_name, sizeof obj->database_name, "default");
        ReportDisconnected(obj);
        return STATEMENT_DISCONNECT;
    }
    // The old identity ends on the server first: before a new LOGIN, and
    // before an ordinary user's CONNECT or USE of another database, which
    // ends the login (a superuser keeps its session across; a connect to the
    // database the session is in changes nothing, as in a local run).
    bool leaves = (code == STATEMENT_CONNECT || code == STATEMENT_USE) && !IsSuperUser(obj) &&
                  LeavesSessionDatabase(obj, text);
    bool logout_first = IsLoggedOn(obj) && (code == STATEMENT_LOGIN || leaves);
    if (logout_first && TransmitRemoteMsg(obj, "logout;", STATEMENT_LOGOUT) < 1)
        return 0;
    int32_t result = TransmitRemoteMsg(obj, text, code);
    if (code == STATEMENT_WRITESTORAGE || code == STATEMENT_DOWNLOAD)
        return FinishFileTransfer(obj, result);
    return result;
}
