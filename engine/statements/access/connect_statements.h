// Moving a session between databases: CONNECT and USE enter another database
// (a name@host form goes through the host table and, unless the row names
// this instance, to the network client's remote connect, reached through
// security/network_hooks.h); DISCONNECT returns the session to
// "default" and ends its login.
#pragma once

#include "statements/dispatch.h"  // ConnectStatement, UseStatement, DisconnectStatement

struct VELQUOR_OBJECT;

// Ends the session's login where it is: commits its transactions, removes
// its statement locks (and, for a non-superuser, every lock of its user),
// keeps the user name and password as the previous identity and clears the
// whole identity (ForgetSessionIdentity). DISCONNECT, and a CONNECT that
// leaves this instance for a database on another host, run it. Always 1.
int EndLocalSession(VELQUOR_OBJECT *obj);

// The work of DISCONNECT: commits the session's transactions, removes its
// statement locks (and, for a non-superuser, every lock of its user), keeps
// the user name and password as the previous identity, clears the whole
// identity (ForgetSessionIdentity) and sets the database to "default".
// Always 1.
int DisconnectSession(VELQUOR_OBJECT *obj);

// The message DISCONNECT ends with: "Disconnected. Current database is
// 'default'!". A network client whose session holds nothing on its server
// says the same.
void ReportDisconnected(VELQUOR_OBJECT *obj);

// Logs the previous identity kept by DISCONNECT in again when the user name
// matches it (trimmed, without regard to case), the typed password verifies
// against its stored value, and that user logs in in the session's present
// database (LoginUser); 1, or 0 after "Connect failed !!!!".
int ReconnectSession(VELQUOR_OBJECT *obj, const char *user, const char *password);
