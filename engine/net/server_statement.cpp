#include "net/server_statement.h"

#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "net/net_socket.h"
#include "security/admission.h"
#include "security/config_file.h"
#include "sql/lexer.h"
#include "sql/tokens.h"

namespace {

// Address and port texts longer than this are refused.
constexpr size_t kServerTextLimit = 19;

void Refuse(VELQUOR_OBJECT *obj, const char *text)
{
    ReportMessage(obj, nullptr, text, kTitleSql, kMsgError);
}

// The next token's text into out (kServerTextLimit + 1 bytes); a longer one
// is refused with the message.
bool ReadServerText(VELQUOR_OBJECT *obj, char *out, const char *too_long)
{
    GetSqlToken(obj);
    if (std::strlen(obj->locals.TokenText) > kServerTextLimit) {
        Refuse(obj, too_long);
        return false;
    }
    CopyText(out, kServerTextLimit + 1, obj->locals.TokenText);
    return true;
}

} // namespace

int ServerStatement(VELQUOR_OBJECT *obj)
{
    if (!CheckStatementAllowed(obj))
        return 0;
    SetTokenInput(obj, obj->StatementText);
    if (GetStatementToken(obj) != SERVER) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Unexpected command: %s", obj->locals.TokenText);
        return 0;
    }
    char address[kServerTextLimit + 1];
    if (!ReadServerText(obj, address, "Server address too long."))
        return 0;
    if (GetSqlToken(obj) != COMMA) {
        Refuse(obj, "Missing ','");
        return 0;
    }
    char port_text[kServerTextLimit + 1];
    if (!ReadServerText(obj, port_text, "Server port too long."))
        return 0;
    GetSqlToken(obj);
    if (!ExpectToken(obj, EndOfStatementSet, nullptr, nullptr))
        return 0;
    // A text that is no dotted address, or no port, would leave the client
    // pointing nowhere while the change was reported as made.
    int64_t value = ConfigAddressValue(address);
    int32_t port = ConfigNumberValue(port_text);
    if (value == 0) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid server address '%s'", address);
        return 0;
    }
    if (port <= 0 || port > 65535) {
        ReportFormatted(obj, kTitleSql, kMsgError, "Invalid server port '%s'", port_text);
        return 0;
    }
    UserSlot *inst = obj->slot;
    CopyText(inst->server_address_text, sizeof inst->server_address_text, address);
    CopyText(inst->server_port_text, sizeof inst->server_port_text, port_text);
    QRV_SetServerAddress(inst, value, port);
    ReportMessage(obj, nullptr, "Target server has been changed.", kTitleSql, kMsgInfo);
    return 1;
}
