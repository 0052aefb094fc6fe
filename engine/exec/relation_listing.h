// LIST PRIMARY RELATION t and LIST FOREIGN RELATION t: the tables a table is
// related to, inferred from the catalog by field name and type letter (not
// from the relation rows). PRIMARY lists, for each field of t, the other
// tables with a primary-key field of that name and type; FOREIGN lists, for
// each primary-key field of t, the other tables with a field of that name and
// type. A listing result of nine text columns.
#pragma once

struct VELQUOR_OBJECT;

// The listing statement type, or 0 after a report.
int ListPrimaryRelation(VELQUOR_OBJECT *obj, const char *name);
int ListForeignRelation(VELQUOR_OBJECT *obj, const char *name);
