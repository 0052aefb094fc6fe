// Tables of other servers in a FROM list (name@host): the host is looked up
// in the hosts table and the table's rows are fetched from that server into
// a local table for the query. The fetch goes to that one server on its own
// connection; the instance's own mode and server settings stay as they are.
#pragma once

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
