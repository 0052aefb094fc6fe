// The statements that register databases and hosts in the database home:
// CREATE, INCLUDE, ADD, DROP, RECOVER and DELETE DATABASE, ADD, DELETE and
// RECOVER HOST. Only a superuser runs them. DROP and DELETE leave the
// database's files where they are; only a CREATE that fails half way takes its
// own new directory away again.
#pragma once

#include "statements/dispatch.h"  // the handlers the dispatcher calls

struct VELQUOR_OBJECT;

// INCLUDE DATABASE name [ ( 'ip' , 'port' ) ] ;  The INCLUDE statement calls it
// once it has run the admission check and read INCLUDE and the word database;
// the lexer goes on from there. Registers a database directory that already
// exists (its marker file temp/quorvane.tmp must be there). 1 or 0.
int IncludeDatabaseStatement(VELQUOR_OBJECT *obj);

// Removes the directory of that name in the session's database home with
// everything below it. Names that would leave the database home are refused.
// 1 when the directory is gone, else 0.
int RemoveDatabaseTree(VELQUOR_OBJECT *obj, const char *name);
