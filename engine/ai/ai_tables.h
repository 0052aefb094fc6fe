// CREATE AI TABLE, DROP AI TABLE and INSERT VECTOR: an AI table is one vector
// collection in the session's table directory, named after it.
#pragma once

struct VELQUOR_OBJECT;

int ai_create_table(VELQUOR_OBJECT *obj, const char *text);
int ai_drop_table(VELQUOR_OBJECT *obj, const char *text);
int ai_insert_vector(VELQUOR_OBJECT *obj, const char *text);
