// The database home of a session: where its databases live and how the
// instance reaches its server. The configuration file and the database list
// tables come with the database administration; this keeps what start-up needs.
#pragma once

struct VELQUOR_OBJECT;

// Stores a given home in the session's home directory and a given address and
// port in the instance's server texts (each may be NULL). false for a home too
// long for the session's home directory.
bool GotoDatabaseHome(VELQUOR_OBJECT *obj, const char *home, const char *address, const char *port);
// Makes sure the database-list tables exist in the database root.
bool VerifyDatabaseList(VELQUOR_OBJECT *obj);
// Enters the session's database directory (<database root>/default, created
// when missing) and records it in the session.
bool GoToDatabaseDir(VELQUOR_OBJECT *obj);
