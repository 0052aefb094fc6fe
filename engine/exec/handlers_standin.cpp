// Statement-execution handlers not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

