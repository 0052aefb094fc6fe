#include "statements/access/connect_statements.h"

#include "core/hooks.h"
#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"
#include "exec/transactions.h"
#include "security/admission.h"
#include "security/database_home.h"
#include "security/database_list.h"
#include "security/lock_table.h"
#include "security/login.h"
#include "security/network_hooks.h"
#include "security/password_hash.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "statements/statement_words.h"
#include "store/record_list.h"

namespace {

constexpr size_t kDatabaseNameSize = 65;  // the name keeps 64 characters
constexpr size_t kConnectHostSize = 65;   // CONNECT keeps 64 of the host word

struct ConnectTarget {
    char name[kDatabaseNameSize];
    bool has_host;
    char host[kNameSize];
};

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// name [@host] ;  after the first word. The '@' must touch both the name and
// the host word.
bool ReadConnectTarget(VELQUOR_OBJECT *obj, ConnectTarget *target, size_t host_size)
{
    target->has_host = false;
    target->host[0] = '\0';
    if (GetSqlToken(obj) != IDENTIFIER) {
        ReportMessage(obj, nullptr, "Database name expected", kTitleSql, kMsgError);
        return false;
    }
    CopyText(target->name, sizeof target->name, obj->locals.TokenText);
    if (GetSqlToken(obj) == ATSIGN) {
        if (obj->locals.LeadingBlanks[0] != '\0') {
            ReportMessage(obj, nullptr, "blank space before '@'", kTitleSql, kMsgInfo);
            return false;
        }
        if (IsBlankOrTab(*obj->locals.TokenPos)) {
            ReportMessage(obj, nullptr, "blank space after '@'", kTitleSql, kMsgInfo);
            return false;
        }
        ReadRawWord(obj);
        CopyText(target->host, host_size, obj->locals.TokenText);
        target->has_host = true;
        GetSqlToken(obj);
    }
    return ExpectToken(obj, EndOfStatementSet, nullptr, nullptr) != 0;
}

// A database on another host is entered by the network client, which turns
// this instance into a client of that host's server.
int ConnectRemoteDatabase(VELQUOR_OBJECT *obj, const char *database, const char *ip, const char *port, bool use)
{
    if (g_security_network_hooks.connect_remote_database.load(std::memory_order_acquire) == nullptr)
        return StatementNotAvailable(obj, "CONNECT to a remote database");
    return CallHook(g_security_network_hooks.connect_remote_database, obj, database, ip, port, use ? 1 : 0);
}

// Steps 2 to 5 of CONNECT and USE; `use` writes the host names into the
// instance's current host.
int ConnectTo(VELQUOR_OBJECT *obj, const ConnectTarget &target, bool use)
{
    UserSlot *inst = obj->slot;
    if (target.has_host) {
        if (use)
            CopyText(inst->current_host, sizeof inst->current_host, target.host);
        char host[kNameSize] = "";
        char ip[kNameSize] = "";
        char port[kNameSize] = "";
        if (FindDatabaseHost(obj, target.name, host, ip, port, nullptr) == 0) {
            ReportFormatted(obj, kTitleSql, kMsgError, "Database %s not found in the host table", target.name);
            return 0;
        }
        if (use)
            CopyText(inst->current_host, sizeof inst->current_host, host);
        // Only a row without a host name, on an instance without a server
        // name, designates this instance.
        if (QRV_StrICmp(host, inst->server_name) != 0 || !IsBlankString(host))
            return ConnectRemoteDatabase(obj, target.name, ip, port, use);
    }
    char dropped = '\0';
    if (FindDatabaseEntry(obj, target.name, nullptr, nullptr, &dropped, nullptr) == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database %s not found", target.name);
        return 0;
    }
    if (dropped == 'y' || dropped == 'Y') {
        ReportFormatted(obj, kTitleSql, kMsgError, "Database %s has been dropped. Could not connect to the database.",
                        target.name);
        return 0;
    }
    return ConnectLocalDatabase(obj, target.name);
}

} // namespace

int ConnectStatement(VELQUOR_OBJECT *obj)
{
    if (!StartStatement(obj, CONNECT))
        return 0;
    ConnectTarget target;
    if (!ReadConnectTarget(obj, &target, kConnectHostSize))
        return 0;
    return ConnectTo(obj, target, false);
}

int UseStatement(VELQUOR_OBJECT *obj)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != USE) {
        ReportFormatted(obj, kTitleStore, kMsgError, "Invalid command: %s", obj->locals.TokenText);
        return 0;
    }
    ConnectTarget target;
    if (!ReadConnectTarget(obj, &target, sizeof target.host))
        return 0;
    return ConnectTo(obj, target, true);
}

int DisconnectStatement(VELQUOR_OBJECT *obj)
{
    InitCharClass();
    SetTokenInput(obj, obj->StatementText);
    GetStatementToken(obj);
    if (QRV_StrICmp(obj->locals.TokenText, "disconnect") != 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    return DisconnectSession(obj);
}

int EndLocalSession(VELQUOR_OBJECT *obj)
{
    CommitTransactions(obj);
    // Another session of the user with a transaction under way keeps the
    // user's statement rows: they hold its changed records against others.
    const bool shared = OtherSessionsPending(obj);
    if (!shared)
        DeleteStatementLocks(obj);
    if (!IsSuperUser(obj))
        DeleteUserLocks(obj, !shared);
    CopyText(obj->previous_user, sizeof obj->previous_user, obj->user_name);
    CopyText(obj->previous_password, sizeof obj->previous_password, obj->password);
    // The whole identity goes, not only the name and password: a privilege
    // letter left behind would still open the statements that test it.
    ForgetSessionIdentity(obj);
    return 1;
}

void ReportDisconnected(VELQUOR_OBJECT *obj)
{
    ReportMessage(obj, nullptr, "Disconnected. Current database is 'default'!", kTitleSql, kMsgError);
}

int DisconnectSession(VELQUOR_OBJECT *obj)
{
    EndLocalSession(obj);
    CopyText(obj->database_name, sizeof obj->database_name, "default");
    ReportDisconnected(obj);
    return 1;
}

int ReconnectSession(VELQUOR_OBJECT *obj, const char *user, const char *password)
{
    char wanted_user[kNameSize];
    char kept_user[kNameSize];
    CopyText(wanted_user, sizeof wanted_user, user);
    CopyText(kept_user, sizeof kept_user, obj->previous_user);
    const char *wu = TrimInPlace(wanted_user);
    const char *ku = TrimInPlace(kept_user);
    // Nothing kept is nothing to go back to. The password is the one typed,
    // proved against the stored value DISCONNECT kept; the identity then
    // comes from the user's row in the database the session is in, as a
    // LOGIN would install it.
    bool match = ku[0] != '\0' && password != nullptr && QRV_StrICmp(wu, ku) == 0 &&
                 VerifyPassword(password, obj->previous_password) == 1 && LoginUser(obj, ku, password) == 1;
    if (!match) {
        ReportMessage(obj, nullptr, "Connect failed !!!!", kTitleSql, kMsgError);
        return 0;
    }
    return 1;
}
