// Tables of other servers in a FROM list (name@host): the host is looked up
// in the hosts table and the table's rows are fetched from that server into
// a local table for the query. The fetch goes to that one server on its own
// connection; the instance's own mode and server settings stay as they are.
#pragma once

#include <cstdint>

struct QUERYRESULT;
struct TABLEOBJECT;
struct VELQUOR_OBJECT;

// A local table holding every row of the remote table, which keeps the host's
// address and port texts; NULL when an argument is missing or invalid, the
// server could not be asked or refused (its status reported with the title
// "Distributed query"), or the rows could not be copied.
TABLEOBJECT *OpenDistributedTable(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text,
                                  const char *name);

// The FROM list's way to a table of another host: "Host '%s' not found" or
// "Cannot open distributed table '%s' from host '%s'." and NULL on failure.
TABLEOBJECT *OpenRemoteTable(VELQUOR_OBJECT *obj, const char *name, const char *host);

// Runs a SELECT text on the server at host and port under the session's
// identity, proved with the shared secret: 1 with the result in *query
// (the caller's to free), or 0 with *query NULL after the server's status
// was reported with the title "Distributed query". The statement object's
// own result and status are left as they were.
int QueryRemoteTable(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text, const char *text,
                     QUERYRESULT **query);

// A table of another server read record by record: a local table of its
// columns with no rows, its remote flag set, its record count the number of
// the server's last live record. The record readers ask the server for each
// record they read. NULL, as OpenDistributedTable, on failure. Closed with
// CloseRemoteRecordTable.
TABLEOBJECT *OpenRemoteRecordTable(VELQUOR_OBJECT *obj, const char *host_text, const char *port_text,
                                   const char *name);
void CloseRemoteRecordTable(TABLEOBJECT *table);

// Asks a record-read table's server for the number of its last live record,
// which becomes the table's record count; -1 on failure (reported "Table
// '%s'  doest not exist in host ip'%s'").
int64_t GetRemoteRecordCount(TABLEOBJECT *table);

// The record readers' hook: record n of a record-read table copied by name
// into the table's record list; its state byte (' ', '*' or 'r'), or 0 when
// the server could not be asked (reported as above) or holds no live record
// n.
int FetchRemoteRow(TABLEOBJECT *table, int64_t n);
