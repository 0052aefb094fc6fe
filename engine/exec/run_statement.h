// RUN DROX file and RUN COMMAND SCRIPT file: programs and SQL scripts started
// by a statement. (The statement itself is RunStatement,
// exec/statement_handlers.h.)
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Runs the SQL script in the named file on the statement object it is given:
// a second object of the RUN statement's instance holding the RUN session's
// identity, since the RUN statement's own object is busy. Its result is
// RUN's. The script runner installs itself here; until it does, RUN COMMAND
// SCRIPT is refused.
typedef int (*CommandScriptRunner)(VELQUOR_OBJECT *script_obj, const char *file_name);
void SetCommandScriptRunner(CommandScriptRunner runner);

// Compiles and runs the DROX program of the named script file for the
// statement object; nonzero on success. The script layer installs itself here;
// until it does, RUN DROX is refused.
typedef int32_t (*DroxRunner)(VELQUOR_OBJECT *obj, const char *file_name);
void SetDroxRunner(DroxRunner runner);
