#include "exec/upload_file.h"

#include "exec/statement_handlers.h"

int UploadFileStatement(VELQUOR_OBJECT *obj)
{
    return StatementNotAvailable(obj, "UPLOAD FILE");
}

int UploadProcedure(VELQUOR_OBJECT *obj)
{
    return 0;
}
