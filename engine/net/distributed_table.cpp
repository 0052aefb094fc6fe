/*
 * Fetches tables from another server with a SELECT sent under the session's identity and gives
 * them to the query as local tables. Each opener goes through FetchTableCopy, which builds the
 * statement, then QueryRemoteTable, which sends it, then CopyIntoLocalTable, which stores the rows
 * in a local file. A record-read table takes the same path but fetches no rows: it keeps the
 * columns, the host and the table name so that its record count can be asked for afterwards. The
 * statement object is borrowed for the transfer, and its own result and status are put back before
 * the outcome is looked at.
 */
#include "net/distributed_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/socket.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "exec/result_rows.h"
#include "exec/statement_types.h"
#include "net/parallel_auth.h"
#include "net/remote_exec.h"
#include "net/wire_message.h"
#include "security/config_file.h"
#include "security/database_list.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_create.h"
#include "store/table_object.h"

namespace {

constexpr const char *kTitleDistributed = "Distributed query";
// A host that does not answer is given up after this many connect attempts.
constexpr int64_t kDistributedConnectAttempts = 50;

// The name goes into the statement sent to the other server: letters,
// digits and underscores only, so it cannot change that statement.
bool IsPlainTableName(const char *name)
{
    // The limit of 200 keeps the statement whole in FetchTableCopy's 256-byte buffer: 14
    // characters of "select * from ", 200 of name, 14 of " where rowid=0" and the semicolon make
    // 229, plus the terminator.
    if (name[0] == '\0' || std::strlen(name) > 200)
        return false;
    for (const char *p = name; *p != '\0'; ++p) {
        // The cast matters: isalnum is undefined for a negative char other than EOF, which a byte
        // above 127 can be.
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_')
            return false;
    }
    return true;
}

// What a fetch through the statement object would overwrite of the
// statement it serves.
struct SavedStatement {
    QUERYRESULT *result;
    QUERYRESULT *current;
    int64_t rows_processed;
    int32_t result_rows;
    int32_t error_code;
    char status[kStatusSize];
};

} // namespace

int QueryRemoteTable(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text, const char *text,
                     QUERYRESULT **query)
{
    *query = nullptr;
    if (obj == nullptr || host_text == nullptr || port_text == nullptr || text == nullptr || host_text[0] == '\0' ||
        port_text[0] == '\0')
        return 0;
    UserSlot *inst = obj->slot;
    // Both texts are parsed before anything is sent; an address of 0 or a port outside 1 to 65535
    // ends the call without a report.
    int64_t address = ConfigAddressValue(host_text);
    int32_t port = ConfigNumberValue(port_text);
    if (address == 0 || port <= 0 || port > 65535)
        return 0;
    if (inst->parallel_secret[0] == '\0') {
        ReportMessage(obj, nullptr, "Distributed query needs the parallel-server secret of the configuration file.",
                      kTitleDistributed, kMsgError);
        return 0;
    }

    // The other server serves the request under the session's identity as
    // the header carries it, which the trailer proves.
    WireHeader h{};
    h.command_code = STATEMENT_SELECT;
    WireSetText(h.user_name, sizeof h.user_name, obj->user_name);
    WireSetText(h.password, sizeof h.password, obj->password);
    WireSetText(h.QvgGroupName, sizeof h.QvgGroupName, obj->login_group);
    WireSetText(h.QvgUserDbName, sizeof h.QvgUserDbName, obj->user_database);
    WireSetText(h.database, sizeof h.database, obj->database_name);
    h.privilege = obj->privilege;
    h.QvgUserNo = obj->user_number;
    char trailer[kPeerTrailerSize];
    bool proved = MakePeerTrailer(inst->parallel_secret, h, text, trailer);
    // Wiped before the result is tested, so the password copy is gone on the failing path too.
    WipeSecret(h.password, sizeof h.password);
    if (!proved)
        return 0;

    QrvSocketAddress target{QRV_AF_INET, QRV_htons(static_cast<uint16_t>(port)),
                            static_cast<uint32_t>(static_cast<uint64_t>(address) & 0xFFFFFFFFu)};
    RemoteRequestOptions options;
    options.target = &target;
    // The tunable can only lower the limit: 20 gives 20 attempts, 300 gives 50, and 0 or less
    // counts as 2000 and so gives 50 as well.
    options.attempts = static_cast<int>(std::min(g_tunables.connect_attempts > 0 ? g_tunables.connect_attempts : 2000,
                                                 kDistributedConnectAttempts));
    options.trailer = trailer;
    options.plain = true;

    SavedStatement saved{obj->ResultQuery, obj->CurrentQuery, obj->RowsProcessed, obj->ResultRowCount,
                         obj->error_code, {}};
    CopyText(saved.status, sizeof saved.status, obj->status_text);
    // With the result cleared, whatever ResultQuery holds after the transfer belongs to this
    // fetch. Otherwise a failed transfer could leave the statement's own result there, and the
    // error path below would free it.
    obj->ResultQuery = nullptr;
    obj->CurrentQuery = nullptr;
    obj->status_text[0] = '\0';
    int32_t result = TransmitRemoteRequest(obj, text, STATEMENT_SELECT, options);
    QUERYRESULT *got = obj->ResultQuery;
    char remote_status[kStatusSize];
    // Taken before the restore, which overwrites status_text with the statement's own status.
    CopyText(remote_status, sizeof remote_status, obj->status_text);
    obj->ResultQuery = saved.result;
    obj->CurrentQuery = saved.current;
    obj->RowsProcessed = saved.rows_processed;
    obj->ResultRowCount = saved.result_rows;
    obj->error_code = saved.error_code;
    CopyText(obj->status_text, sizeof obj->status_text, saved.status);

    // A result can be present even when the transfer failed; it is freed here because the caller
    // gets a NULL query.
    if (result <= 0 || got == nullptr) {
        if (got != nullptr)
            FreeQueryObject(obj, &got);
        if (remote_status[0] != '\0')
            ReportMessage(obj, nullptr, remote_status, kTitleDistributed, kMsgError);
        return 0;
    }
    *query = got;
    return 1;
}

namespace {

// A local table of the result's columns holding its rows; NULL when it
// could not be made or filled. The result is released either way.
TABLEOBJECT *CopyIntoLocalTable(VELQUOR_OBJECT *obj, QUERYRESULT *query, const char *host_text,
                                const char *port_text)
{
    char path[kNameSize];
    TABLEOBJECT *table = nullptr;
    if (MakeDumpFilePath(obj, path, sizeof path, "svr"))
        table = CreateTableFromQueryRecordList(query->RecList, path);
    bool copied = table != nullptr;
    // Rows are numbered from 1. A result without rows skips the loop and still counts as copied,
    // which is how a columns-only table comes about. The first row that cannot be fetched, copied
    // or appended ends the loop.
    for (int64_t n = 1; copied && n <= query->RowCount; ++n) {
        QUERYITEMSLIST *row = FetchQueryRow(query, n);
        copied = row != nullptr && CopyRecordListStrict(row, table->records) && AddCurrentRecord(table) == 1;
    }
    // The result can go only now: the table was created from its RecList and the rows were read
    // from it.
    FreeQueryObject(obj, &query);
    if (!copied) {
        // A partly filled table is removed together with its file, so a caller gets the whole
        // result or NULL.
        if (table != nullptr)
            CloseAndRemoveTable(table);
        return nullptr;
    }
    CopyText(table->remote_host, sizeof table->remote_host, host_text);
    CopyText(table->remote_port, sizeof table->remote_port, port_text);
    // Zero marks the rows as local; OpenRemoteRecordTable sets the flag afterwards for its own
    // tables.
    table->remote = 0;
    return table;
}

// The rows of the named table that the condition keeps, fetched into a
// local table; NULL on failure.
TABLEOBJECT *FetchTableCopy(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text, const char *name,
                            const char *condition)
{
    if (name == nullptr || !IsPlainTableName(name))
        return nullptr;
    char text[256];
    std::snprintf(text, sizeof text, "select * from %s%s;", name, condition);
    QUERYRESULT *query = nullptr;
    if (QueryRemoteTable(obj, host_text, port_text, text, &query) == 0)
        return nullptr;
    return CopyIntoLocalTable(obj, query, host_text, port_text);
}

} // namespace

TABLEOBJECT *OpenDistributedTable(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text,
                                  const char *name)
{
    return FetchTableCopy(obj, host_text, port_text, name, "");
}

TABLEOBJECT *OpenRemoteRecordTable(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text,
                                   const char *name)
{
    // The columns alone: no record has the number 0.
    TABLEOBJECT *table = FetchTableCopy(obj, host_text, port_text, name, " where rowid=0");
    if (table == nullptr)
        return nullptr;
    CopyText(table->remote_table, sizeof table->remote_table, name);
    // The name and the flag must be set before the count is asked for, since GetRemoteRecordCount
    // gets nothing but the table and has to learn from it which server and table to ask.
    table->remote = 1;
    if (GetRemoteRecordCount(table) < 0) {
        CloseRemoteRecordTable(table);
        return nullptr;
    }
    return table;
}

void CloseRemoteRecordTable(TABLEOBJECT *table)
{
    if (table == nullptr)
        return;
    // The local file holds the columns only: it goes as any fetched copy.
    table->remote = 0;
    // The count was the server's, while the local file has no rows.
    table->SetRecordCount(0);
    CloseAndRemoveTable(table);
}

TABLEOBJECT *OpenRemoteTable(VELQUOR_OBJECT *obj, const char *name, const char *host)
{
    char ip[kNameSize] = {};
    char port[kNameSize] = {};
    char dropped[kNameSize] = {};
    if (FindHostEntry(obj, host, ip, port, dropped) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Host '%s' not found", host);
        return nullptr;
    }
    // The trimmed texts point into ip and port, which live until this function returns; the table
    // keeps copies of its own.
    TABLEOBJECT *table = OpenDistributedTable(obj, TrimInPlace(ip), TrimInPlace(port), name);
    if (table == nullptr)
        ReportFormatted(obj, kTitleSql, kMsgError, "Cannot open distributed table '%s' from host '%s'.", name, host);
    return table;
}
