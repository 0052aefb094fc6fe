// Catalog statements not built yet: each fails naming the statement.
#include "exec/statement_handlers.h"

int WriteStorageStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "WRITESTORAGE"); }
int UploadStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "UPLOAD"); }
int DownloadStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "DOWNLOAD"); }
int ExportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "EXPORT"); }
int ImportStatement(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "IMPORT"); }
int ReadStorageData(VELQUOR_OBJECT *obj) { return StatementNotAvailable(obj, "READSTORAGE"); }
