// The network client: each statement goes to the server on a connection of
// its own, and the replies become the statement's status, error code and
// result rows as a local run would have left them.
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/router.h"
#include "exec/statement_types.h"
#include "net/net_socket.h"
#include "net/remote_exec.h"
#include "net/session_tokens.h"
#include "net/wire_link.h"
#include "store/record_list.h"
#include "store/table_file.h"

namespace {

constexpr int kConnectAttempts = 2000;
constexpr int kConnectRetryMs = 10;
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
    {"USE", nullptr, 76}, {"RUN", nullptr, 78},
};

// The remote command code of the statement, or 0 after reporting it. EXPORT,
// IMPORT, CLOSE and RECOGNIZE are refused here, before the server runs
// something whose outcome this client could not take back.
int32_t ClassifyRemoteCommand(VELQUOR_OBJECT *obj, const char *text)
{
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
    case 1: case 10: case 40: case 44: case 46: case 47: case 51: case 65: case 69: case 79: case 84:
        return true;
    default:
        return false;
    }
}

void Fail(VELQUOR_OBJECT *obj, const char *text)
{
    CopyText(obj->status_text, sizeof obj->status_text, text);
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
    int connected = -1;
    int attempts = options.attempts > 0 ? options.attempts : kConnectAttempts;
    for (int i = 0; i < attempts && connected != 0; ++i) {
        connected = options.target != nullptr ? QRV_ConnectToAddress(s, options.target) : QRV_ConnectToServer(inst, s);
        if (connected != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryMs));
    }
    if (connected != 0) {
        int32_t error = QRV_GetSocketError(inst);
        QRV_CloseSocket(inst, s);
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
    WireSetText(h.user_name, sizeof h.user_name, obj->user_name);
    WireSetText(h.password, sizeof h.password, obj->password);  // the session token
    WireSetText(h.QvgGroupName, sizeof h.QvgGroupName, obj->login_group);
    WireSetText(h.QvgUserDbName, sizeof h.QvgUserDbName, obj->user_database);
    WireSetText(h.database, sizeof h.database, obj->database_name);
    h.privilege = obj->privilege;
    h.QvgUserNo = obj->user_number;
    h.cursor_mode = options.plain ? 0 : inst->CursorMode;
    h.debug = inst->DebugMode;
    h.comm_trace = inst->comm_debug;
    // A trailer travels behind the text's NUL, which ends the statement.
    std::string data(text);
    if (options.trailer != nullptr)
        data.append(1, '\0').append(options.trailer);
    h.data_length = static_cast<int32_t>(data.size());
    int32_t n = EncodeWireMessage(h, data.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n < 0 || SendWireMessage(&link, buffer.data(), n, kClientReadTimeoutMs) != WireStatus::kOk) {
        ReportMessage(obj, nullptr, "Send communication error", "", kMsgError);
        QRV_CloseSocket(inst, s);
        return 0;
    }

    QUERYRESULT *query = nullptr;
    bool first_reply = true;
    int32_t outcome = 0;
    for (;;) {
        WireHeader reply;
        int32_t length = 0;
        if (ReceiveWireMessage(&link, buffer.data(), static_cast<int32_t>(buffer.size()), kClientReadTimeoutMs, &reply,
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
            outcome = reply.command_code;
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
            } else if (code == STATEMENT_CONNECT || code == STATEMENT_USE) {
                if (reply.database[0] != '\0')
                    CopyText(obj->database_name, sizeof obj->database_name, reply.database);
                if (reply.user_name[0] == '\0')
                    ResetSessionIdentity(obj);
            }
            if (query != nullptr) {
                obj->ResultQuery = query;
                obj->CurrentQuery = query;
                obj->RowsProcessed = query->RowCount;
                obj->ResultRowCount = static_cast<int32_t>(std::min<int64_t>(query->RowCount, INT32_MAX));
            }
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
            query = NewQueryObject(obj);
            if (query == nullptr) {
                Fail(obj, "Not enough memory for the client program");
                break;
            }
            query->QueryKind = QUERY_KIND_LISTING;
            for (int32_t i = 0; i < reply.column_count; ++i) {
                const WireColumn &c = columns[static_cast<size_t>(i)];
                recordinfo *item = AddItemToRecordList(obj, &query->RecList, kExtendedNameLimit, c.name, c.type,
                                                       c.width, c.decimals, static_cast<char>(c.attributes[0]),
                                                       static_cast<char>(c.attributes[1]),
                                                       static_cast<char>(c.attributes[2]), c.attributes[3], 0);
                if (item == nullptr)
                    break;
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
            query->RowFunc = options.plain ? nullptr : inst->row_callback;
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
            FreeQueryObject(obj, &query);
            Fail(obj, "Retrieve function failure for the client program");
            break;
        }
        if (!AddResultRow(query)) {
            obj->error_code = 0;
            FreeQueryObject(obj, &query);
            Fail(obj, "Can't add rows to the query object for the client program");
            break;
        }
    }
    QRV_CloseSocket(inst, s);
    return outcome;
}

} // namespace

int32_t TransmitRemoteRequest(VELQUOR_OBJECT *obj, const char *text, int32_t code, const RemoteRequestOptions &options)
{
    return TransmitRemoteMsg(obj, text, code, options);
}

int32_t RemoteExec(VELQUOR_OBJECT *obj, const char *text)
{
    UserSlot *inst = obj->slot;
    if (!inst->started) {
        ReportMessage(obj, nullptr, "SQL engine has not been started yet.", "QUORVANE RDBMS", kMsgError);
        return 0;
    }
    if (IsLocalOnlyStatement(text))
        return ExecLocalSql(obj, text);
    int32_t code = ClassifyRemoteCommand(obj, text);
    if (code == 0)
        return 0;
    if (inst->server_port == 0)
        return 0;
    // The old identity ends on the server before a new LOGIN. CONNECT and
    // USE need no such step: the server ends a session that leaves its
    // database as a local run would, and says so in the reply.
    if (code == STATEMENT_LOGIN && obj->user_name[0] != '\0') {
        if (TransmitRemoteMsg(obj, "logout;", STATEMENT_LOGOUT) < 1)
            return 0;
    }
    return TransmitRemoteMsg(obj, text, code);
}
