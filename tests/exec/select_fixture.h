// A logged-in instance whose tables are made through the record store, and
// SELECT texts run against them with their rows read back trimmed.
// SampleTablesFixture adds three small tables: emp, dept and empty.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../security/login_fixture.h"
#include "catalog/systable_rows.h"
#include "exec/query_result.h"
#include "exec/result_api.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/table_create.h"

using Rows = std::vector<std::vector<std::string>>;

// The values of a row's items, trimmed on both sides.
inline std::vector<std::string> TrimmedValues(const recordinfo *items)
{
    std::vector<std::string> values;
    for (const recordinfo *item = items; item != nullptr; item = item->next) {
        std::string text = item->value;
        text.erase(0, text.find_first_not_of(' '));
        text.erase(text.find_last_not_of(' ') + 1);
        values.push_back(text);
    }
    return values;
}

struct Field {
    const char *name;
    char type;
    int32_t width;
    int32_t decimals;
};

class SelectFixture : public LoginTest {
protected:
    static constexpr int32_t kTypeSelect = 1;

    // A further statement object of the instance, logged in.
    VELQUOR_OBJECT *Session(const std::string &login = "quorvane,tolvibe")
    {
        VELQUOR_OBJECT *o = NewObject();
        EXPECT_EQ(Exec(o, "login " + login + ";"), 32) << Status(o);
        return o;
    }

    // A session of its own with a transaction of its own: a statement object
    // of a second instance on the same home, logged in. *inst is the
    // instance, for the caller to delete.
    VELQUOR_OBJECT *OtherInstanceSession(UserSlot **inst, const std::string &login = "quorvane,tolvibe")
    {
        *inst = CreateVelquorInstance();
        EXPECT_NE(*inst, nullptr);
        if (*inst == nullptr)
            return nullptr;
        NoNetworkMode(*inst);
        EXPECT_EQ(StartVelquor(*inst, home_.path().c_str(), nullptr, nullptr), *inst) << (*inst)->status_text;
        VELQUOR_OBJECT *o = NewVelquorObject(*inst);
        EXPECT_NE(o, nullptr);
        if (o != nullptr) {
            EXPECT_NE(Exec(o, "login " + login + ";"), 0) << Status(o);
        }
        return o;
    }

    // Runs the statements in a child process through session o; true when
    // every one of them succeeded there.
    bool InChild(VELQUOR_OBJECT *o, const std::vector<std::string> &texts)
    {
        pid_t child = fork();
        if (child == 0) {
            int failed = 0;
            for (const std::string &text : texts) {
                if (Exec(o, text) == 0) {
                    std::fprintf(stderr, "%s: %s\n", text.c_str(), Status(o).c_str());
                    failed = 1;
                    break;
                }
            }
            _exit(failed);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // table/<name> with its fields, its records (fixed-width texts) and its
    // systable row.
    void MakeTable(const std::string &name, const std::vector<Field> &fields, const std::vector<std::string> &records)
    {
        Enter(obj_);
        std::string path = "table/" + name;
        TABLEOBJECT *t = CreateTableNew(obj_, path.c_str());
        ASSERT_NE(t, nullptr);
        for (const Field &f : fields)
            ASSERT_NE(InsertFieldToNewTable(t, f.name, f.width, f.type, f.decimals, 'n', 0, 0, 0), nullptr);
        ASSERT_TRUE(WriteAllFields(t, 1));
        for (const std::string &r : records)
            ASSERT_EQ(AddRecordNoTranslation(t, r.c_str()), 1) << r;
        CloseDf(t);
        ASSERT_TRUE(AddSysTableRow(obj_, path.c_str()));
    }

    // Every record of table/<name> with its state byte, in file order.
    std::vector<std::string> Images(const std::string &name)
    {
        std::vector<std::string> images;
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return images;
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            EXPECT_NE(t->GoToEx(n), nullptr) << n;
            images.emplace_back(t->record_buffer, static_cast<size_t>(t->RecordLength()));
        }
        CloseDf(t);
        return images;
    }

    void DeleteRecordOf(const std::string &name, int64_t n)
    {
        Enter(obj_);
        TABLEOBJECT *t = OpenTable(obj_, ("table/" + name).c_str());
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->GoToEx(n), nullptr);
        ASSERT_EQ(DeleteRecord(t), 1);
        CloseDf(t);
    }

    // Every row of the current result, values trimmed on both sides.
    Rows Result() { return ResultOf(obj_); }

    // The same of another statement object's current result.
    Rows ResultOf(VELQUOR_OBJECT *o)
    {
        Rows rows;
        QUERYRESULT *q = o->CurrentQuery;
        if (q == nullptr)
            return rows;
        for (int64_t n = 1; n <= q->RowCount; ++n) {
            QUERYITEMSLIST *items = GetQueryRow(q, n);
            EXPECT_NE(items, nullptr);
            if (items == nullptr)
                break;
            rows.push_back(TrimmedValues(items));
        }
        return rows;
    }

    Rows Select(const std::string &text)
    {
        Rows plain;
        if (against_plain_scans_)
            plain = PlainScanRows(text);
        EXPECT_EQ(Exec(text), kTypeSelect) << text << ": " << Status();
        Rows rows = Result();
        if (against_plain_scans_) {
            EXPECT_EQ(rows, plain) << text << ": the planned run and the plain scans in written order differ";
        }
        return rows;
    }

    // The rows of the query with the instance's plain_scans switch on: every
    // table scanned whole, in the order the FROM list is written.
    Rows PlainScanRows(const std::string &text)
    {
        obj_->slot->plain_scans = 1;
        const int32_t type = Exec(text);
        obj_->slot->plain_scans = 0;
        EXPECT_EQ(type, kTypeSelect) << text << " (plain scans): " << Status();
        return Result();
    }

    // Set by the differential tests: each query that Select runs is run with
    // plain scans first, and both runs must give the same rows in the same
    // order, whatever join order and access the engine picked.
    bool against_plain_scans_ = false;

    // t (id of id_type, who char(4)) with ids 1 to count, who 'w<id>',
    // committed through SQL.
    void MakeWhoTable(const std::string &id_type, int count)
    {
        ASSERT_NE(Exec("create table t (id " + id_type + ", who char(4));"), 0) << Status();
        for (int i = 1; i <= count; ++i)
            ASSERT_NE(Exec("insert into t values (" + std::to_string(i) + ", 'w" + std::to_string(i) + "');"), 0)
                << Status();
        ASSERT_NE(Exec("commit;"), 0) << Status();
    }

    // The status text of a failing statement.
    std::string Failure(const std::string &text)
    {
        EXPECT_EQ(Exec(text), 0) << text;
        EXPECT_EQ(obj_->CurrentQuery, nullptr) << text;
        return Status();
    }
};

class SampleTablesFixture : public SelectFixture {
protected:
    void SetUp() override
    {
        SelectFixture::SetUp();
        ASSERT_EQ(Exec("login quorvane,tolvibe;"), 32) << Status();
        // emp: name, age, dept number; dept: number, name.
        MakeTable("emp", {{"NAME", 'c', 8, 0}, {"AGE", 'n', 3, 0}, {"DNO", 'n', 2, 0}},
                  {"ann      31 1", "bob      45 2", "cy       27 1", "dora     52 3"});
        MakeTable("dept", {{"DNO", 'n', 2, 0}, {"DNAME", 'c', 6, 0}}, {" 1sales ", " 2stock "});
        MakeTable("empty", {{"X", 'n', 4, 1}}, {});
    }
    void TearDown() override
    {
        inst_->row_callback = nullptr;
        SelectFixture::TearDown();
    }
};
