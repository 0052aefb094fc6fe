// DELETE FROM table [ROWID clause] [WHERE condition];
// UNDELETE FROM table [ROWID clause] [WHERE condition];
//
// DELETE marks records deleted (they keep their slot until the table is
// packed) and runs the cascade to the rows that refer to each; UNDELETE takes
// the mark away again. Both go through the shared visit of dml_visit.h.
#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "core/reporter.h"
#include "exec/dml_visit.h"
#include "exec/field_rules.h"
#include "exec/statement_handlers.h"
#include "store/record_change.h"
#include "store/table_file.h"
#include "store/table_object.h"

namespace {

std::vector<RelationRow> &Relations(DmlStatement &s) { return *static_cast<std::vector<RelationRow> *>(s.state); }

// The table's relations are read once for the statement.
int ReadRelations(DmlStatement &s)
{
    if (!ReadTableRelations(s.obj, ExtractFileName(s.path), &Relations(s)))
        return 0;
    s.hold_table = Relations(s).empty();
    return 1;
}

// UNDELETE changes nothing but the target; a target with foreign-key fields
// reads their primary tables for each record it recalls, so it is not held
// for the whole visit then.
int HoldTarget(DmlStatement &s)
{
    s.hold_table = true;
    for (const recordinfo *f = s.table->records; f != nullptr; f = f->next)
        if (f->keytype == 'f' || f->keytype == 'F' || f->foreign_key_flags != 0)
            s.hold_table = false;
    return 1;
}

int DeleteOne(DmlStatement &s, int64_t n)
{
    if (!DeleteCurrentRecord(s.table))
        return 0;
    if (Relations(s).empty())
        return 1;
    // Rows that refer to the record go with it, with or without a WHERE
    // condition: a DELETE of every record must not leave them dangling. The
    // keys' upkeep may have moved the table to where an index stood: the
    // values are the deleted record's own.
    if (s.table->GoToEx(n) == nullptr) {
        ReportMessage(s.obj, nullptr, "Can't read the record again.", kTitleSql, kMsgError);
        return 0;
    }
    return CascadeDeleteForeignRows(s.obj, s.table, Relations(s), 0);
}

int UndeleteOne(DmlStatement &s, int64_t n)
{
    // A live record is counted but left alone: recalling it would lower
    // the header's deleted count and enter its keys in the indexes again.
    if (s.table->record_buffer[0] != kRecordDeleted)
        return 1;
    for (recordinfo *f = s.table->records; f != nullptr; f = f->next) {
        std::string value = f->value != nullptr ? f->value : "";
        value.erase(value.find_last_not_of(' ') + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A key given to another record since this one was deleted stays
        // that record's: the deleted one cannot come back with it.
        if ((f->keytype == 'p' || f->keytype == 'P') && PrimaryKeyValueRefused(s.obj, s.table, f, value.c_str(), n))
            return 0;
        // Nor does it come back without the primary record its foreign key
        // names: one deleted since would leave it referring to nothing.
        if (!CheckForeignKeyValue(s.obj, s.table, f, value.c_str()))
            return 0;
    }
    return RecallRecord(s.table) != 0 ? 1 : 0;
}

}  // namespace

int DeleteStatement(VELQUOR_OBJECT *obj)
{
    std::vector<RelationRow> relations;
    const DmlSteps steps{nullptr, ReadRelations, DeleteOne, nullptr};
    return RunDmlStatement(obj, DmlKind::Delete, steps, &relations);
}

int UndeleteStatement(VELQUOR_OBJECT *obj)
{
    const DmlSteps steps{nullptr, HoldTarget, UndeleteOne, nullptr};
    return RunDmlStatement(obj, DmlKind::Undelete, steps, nullptr);
}
