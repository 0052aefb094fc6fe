// What the network tests compare: the outcome of one statement (type code,
// status, columns and rows), and an instance started in local mode on a home
// of its own.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/router.h"
#include "exec/startup.h"
#include "store/table_object.h"
#include "temp_home.h"

namespace {

// What a statement left behind, in a form two runs can be compared by.
struct Outcome {
    int32_t type;
    std::string status;
    std::vector<std::string> columns;  // name, type letter, width, decimals
    std::vector<std::string> rows;

    bool operator==(const Outcome &o) const
    {
        return type == o.type && status == o.status && columns == o.columns && rows == o.rows;
    }
};

inline std::ostream &operator<<(std::ostream &out, const Outcome &o)
{
    out << "type " << o.type << " status '" << o.status << "' columns";
    for (const std::string &c : o.columns)
        out << " [" << c << "]";
    out << " rows";
    for (const std::string &r : o.rows)
        out << " [" << r << "]";
    return out;
}

inline Outcome RunStatement(VELQUOR_OBJECT *obj, const char *text)
{
    Outcome o;
    QUERYRESULT *result = Execute(obj, text);
    o.type = obj->LastStatementType;
    o.status = obj->status_text;
    if (result == nullptr || IsEmptyResult(result))
        return o;
    for (recordinfo *item = result->RecList; item != nullptr; item = item->next)
        o.columns.push_back(std::string(item->name) + " " + item->type + " " + std::to_string(item->width) + " " +
                            std::to_string(item->decimals));
    for (int64_t n = 1; n <= result->RowCount; ++n) {
        QUERYITEMSLIST *row = LoadChunkRow(result, n);
        std::string line;
        for (recordinfo *item = row; item != nullptr; item = item->next)
            line += std::string(item->value != nullptr ? item->value : "") + "|";
        o.rows.push_back(line);
    }
    return o;
}

// An instance started in local mode on its own home with a db directory.
struct StartedInstance {
    TempHome home;
    UserSlot *inst = nullptr;
    StartedInstance()
    {
        home.mkdir("db");
        CwdChangeDir(home.path().c_str());
        inst = CreateVelquorInstance();
        inst->local_mode = 1;
        if (StartVelquor(inst, home.path().c_str(), nullptr, nullptr) != inst)
            ADD_FAILURE() << inst->status_text;
    }
    ~StartedInstance() { DeleteInstance(inst); }
};

} // namespace
