// Shared by the statement-execution tests: an instance (started on a fresh
// home with "db/" when a test needs it), a statement object, and helpers that
// build query objects and rows by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/statement.h"
#include "exec/modes.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "store/table_object.h"
#include "temp_home.h"

struct ColumnSpec {
    const char *name;
    char type;
    int32_t width;
    uint8_t decimals = 0;
    const char *alias = "";
};

class ExecTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst_ = CreateVelquorInstance();
        ASSERT_NE(inst_, nullptr);
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
        inst_->storage_messages = 1;
    }
    void TearDown() override
    {
        FreeVelquorObject(obj_);
        DeleteInstance(inst_);
    }

    // Local mode on a fresh home with its database root; the object is made
    // again so that it starts from the started instance.
    void Start()
    {
        home_.mkdir("db");
        NoNetworkMode(inst_);
        ASSERT_EQ(StartVelquor(inst_, home_.path().c_str(), nullptr, nullptr), inst_);
        FreeVelquorObject(obj_);
        obj_ = NewVelquorObject(inst_);
        ASSERT_NE(obj_, nullptr);
    }

    recordinfo *NewItem(const ColumnSpec &spec)
    {
        recordinfo *item = AllocRecordinfo(obj_);
        EXPECT_NE(item, nullptr);
        std::snprintf(item->name, sizeof item->name, "%s", spec.name);
        std::snprintf(item->item_text, sizeof item->item_text, "%s", spec.alias);
        item->type = spec.type;
        item->width = spec.width;
        item->output_width = spec.width;
        item->decimals = spec.decimals;
        EXPECT_TRUE(item->AllocData());
        std::memset(item->value, ' ', static_cast<size_t>(spec.width));
        item->value[spec.width] = '\0';
        return item;
    }

    // A chained listing query whose items are the columns, in memory mode.
    QUERYRESULT *MakeQuery(const std::vector<ColumnSpec> &columns)
    {
        QUERYRESULT *query = NewQueryObject(obj_);
        EXPECT_NE(query, nullptr);
        query->QueryKind = QUERY_KIND_LISTING;
        recordinfo *last = nullptr;
        for (const ColumnSpec &spec : columns) {
            recordinfo *item = NewItem(spec);
            if (last == nullptr)
                query->RecList = item;
            else
                last->next = item, item->prev = last;
            last = item;
        }
        SetRowGeometry(query);
        return query;
    }

    static void SetValue(recordinfo *item, const std::string &text)
    {
        std::memset(item->value, ' ', static_cast<size_t>(item->width));
        std::memcpy(item->value, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(item->width)));
        item->value[item->width] = '\0';
    }

    // Puts the values into the items and appends them as the next row.
    static int AddRow(QUERYRESULT *query, const std::vector<std::string> &values)
    {
        size_t i = 0;
        for (recordinfo *item = query->RecList; item != nullptr && i < values.size(); item = item->next)
            SetValue(item, values[i++]);
        ++query->RowCount;
        return AddResultRow(query);
    }

    static std::string Value(recordinfo *item)
    {
        std::string text = item->value;
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

    std::string Status() const { return obj_->status_text; }

    TempHome home_;
    UserSlot *inst_ = nullptr;
    VELQUOR_OBJECT *obj_ = nullptr;

private:
    ThreadDirGuard dir_guard_;
};
