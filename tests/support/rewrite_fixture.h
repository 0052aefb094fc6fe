// A logged-in database with table t (id long primary key, n char(5),
// q number(3)) holding six records, and two more indexes on it: nq on (n, q)
// and qq on (q). Records are written through the record store, and every
// index is rebuilt afterwards, so each starts out as a fresh build.
//
// The checks read the table and its indexes as they are on disk: the live
// records, the field list, the live and dropped qvgindex rows, and whether
// each live index walks the live records in the order a fresh build of the
// same keys walks them.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalog/catalog_rows.h"
#include "catalog/rewrite_recovery.h"
#include "catalog_fixture.h"
#include "core/platform/files.h"
#include "core/statement.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "store/field_list.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_object.h"

class RewriteTest : public CatalogTest {
protected:
    void SetUp() override
    {
        CatalogTest::SetUp();
        ASSERT_NE(Run("login quorvane,tolvibe;"), 0) << Status();
        ASSERT_NE(Run("create table t (id long primary key, n char(5), q number(3));"), 0) << Status();
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        ASSERT_NE(t, nullptr);
        const char *rows[][3] = {{"1", "a", "3"}, {"2", "b", "2"}, {"3", "a", "3"},
                                 {"4", "c", "1"}, {"5", "b", "7"}, {"6", "d", "2"}};
        for (const auto &row : rows) {
            SetRecordField(t->records, "ID", row[0]);
            SetRecordField(t->records, "N", row[1]);
            SetRecordField(t->records, "Q", row[2]);
            ASSERT_NE(AddCurrentRecord(t), 0);
        }
        CloseDf(t);
        ASSERT_NE(Run("reindex t_ID;"), 0) << Status();
        ASSERT_NE(Run("create index nq on t (n, q);"), 0) << Status();
        ASSERT_NE(Run("create index qq on t (q);"), 0) << Status();
    }

    int32_t Run(const std::string &text) { return ExecStatement(obj(), text.c_str()); }
    bool Exists(const std::string &rel)
    {
        struct stat st;
        return ::stat((home_.path() + "/" + Db(rel)).c_str(), &st) == 0;
    }

    // Appends a record to t behind its indexes' backs.
    void AppendRecord(const char *id, const char *n, const char *q)
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        ASSERT_NE(t, nullptr);
        SetRecordField(t->records, "ID", id);
        SetRecordField(t->records, "N", n);
        SetRecordField(t->records, "Q", q);
        ASSERT_NE(AddCurrentRecord(t), 0);
        CloseDf(t);
    }

    // Entries of an index of t as it is on disk; -1 when it does not open.
    int64_t Keys(const char *index_path)
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        if (t == nullptr)
            return -1;
        t->no_rebuild = 1;
        INDEXOBJECT *index = OpenIndex(t, index_path);
        int64_t n = index == nullptr ? -1 : index->KeyCount();
        CloseDf(t);
        return n;
    }

    // Deletes records of t in place (the record numbers stay until a pack).
    void DeleteRecords(std::initializer_list<int64_t> numbers)
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        ASSERT_NE(t, nullptr);
        for (int64_t n : numbers) {
            ASSERT_NE(t->GoToEx(n), nullptr);
            ASSERT_NE(DeleteCurrentRecord(t), 0);
        }
        CloseDf(t);
    }

    // The live records in file order, each as its trimmed values joined by
    // ',', the records joined by '|'.
    std::string Rows()
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        if (t == nullptr)
            return "(no table)";
        std::string out;
        for (recordinfo *r = t->Top(); r != nullptr; r = t->Next()) {
            if (!out.empty())
                out += "|";
            out += RecordText(t);
        }
        CloseDf(t);
        return out;
    }

    // The fields as NAME:type letter:width.decimals, blank-separated.
    std::string Fields()
    {
        TABLEOBJECT *t = OpenTable(obj(), "table/t");
        if (t == nullptr)
            return "(no table)";
        std::string out;
        for (FIELDINFO *f = t->fields; f != nullptr; f = f->next)
            out += std::string(f->name) + ":" + f->type + ":" + std::to_string(f->width) + "." +
                   std::to_string(f->decimals) + " ";
        CloseDf(t);
        return out;
    }

    // qvgindex rows of t as "name:dropped" in row order.
    std::string IndexRows()
    {
        std::string out;
        for (const auto &row : CatalogIndexes())
            out += row.first + ":" + row.second + " ";
        return out;
    }

    // Every live index of t walks the live records in the order a fresh
    // build of its keys does. An empty text when they all agree, else what
    // differs.
    std::string IndexProblems()
    {
        std::string problems;
        for (const auto &row : CatalogIndexes()) {
            if (row.second == "Y" || row.second == "y")
                continue;
            std::string path = "index/" + row.first;
            TABLEOBJECT *t = OpenTable(obj(), "table/t");
            if (t == nullptr)
                return "(no table)";
            // The index as it is on disk: no rebuild on opening.
            t->no_rebuild = 1;
            INDEXOBJECT *index = OpenIndex(t, path.c_str());
            if (index == nullptr) {
                CloseDf(t);
                problems += row.first + " does not open; ";
                continue;
            }
            std::vector<std::string> keys;
            for (KEYINFO *k = index->keys; k != nullptr; k = k->next)
                keys.emplace_back(k->name);
            bool unique = IdxUnique(index->header) != 0;
            std::string walked = Walk(t, index);
            std::vector<const char *> names;
            for (const std::string &k : keys)
                names.push_back(k.c_str());
            const char *missing = nullptr;
            int64_t built = BuildIndexOnFields(t, names.data(), static_cast<int>(names.size()), "index/fresh", unique,
                                               &missing);
            INDEXOBJECT *fresh = built >= 0 ? OpenIndex(t, "index/fresh") : nullptr;
            std::string expected = fresh != nullptr ? Walk(t, fresh) : "(no fresh build)";
            CloseDf(t);
            CwdRemoveFile("index/fresh");
            if (walked != expected)
                problems += row.first + " walks " + walked + " but a fresh build walks " + expected + "; ";
        }
        return problems;
    }

private:
    std::string RecordText(TABLEOBJECT *t)
    {
        std::string text;
        for (recordinfo *f = t->records; f != nullptr; f = f->next) {
            char value[512];
            CatalogFieldTrimmed(t->records, f->name, value, sizeof value);
            if (f != t->records)
                text += ",";
            text += value;
        }
        return text;
    }

    // The records in the index's key order, each as its values.
    std::string Walk(TABLEOBJECT *t, INDEXOBJECT *index)
    {
        std::string out;
        for (recordinfo *r = t->Top(index); r != nullptr; r = t->Next(index))
            out.append("[").append(RecordText(t)).append("]");
        return out;
    }

    std::vector<std::pair<std::string, std::string>> CatalogIndexes()
    {
        std::vector<std::pair<std::string, std::string>> rows;
        bool missing = false;
        TABLEOBJECT *t = OpenExistingSystemTable(obj(), "qvgindex", &missing);
        if (t == nullptr)
            return rows;
        for (int64_t n = 1; n <= t->RecordCount(); ++n) {
            recordinfo *list = ReadCatalogRow(t, n);
            if (list == nullptr || !IsCatalogRowLive(list) || !CatalogFieldEquals(list, "tablename", "table/t", true))
                continue;
            char name[256], dropped[8];
            rows.emplace_back(CatalogFieldTrimmed(list, "indexname", name, sizeof name),
                              CatalogFieldTrimmed(list, "dropped", dropped, sizeof dropped));
        }
        CloseDf(t);
        return rows;
    }
};
