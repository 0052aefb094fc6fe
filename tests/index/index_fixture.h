// Shared by the index-store tests: the record-store fixture (instance,
// statement object, captured messages, temporary home) with the thread
// directory on the home and the session user's dump directory made, plus
// builders of tables and indexes and readers of index file bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../store/store_fixture.h"
#include "core/platform/paths.h"
#include "index/index_build.h"
#include "index/index_file.h"
#include "index/index_object.h"
#include "index/page_cache.h"
#include "instance_helpers.h"
#include "store/field_list.h"
#include "store/open_table.h"

// Little-endian fields of file bytes, read independently of the engine.
inline uint64_t Le(const std::string &bytes, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return v;
}

inline void PutLe(std::string &bytes, size_t at, int width, uint64_t v)
{
    for (int i = 0; i < width; ++i) {
        bytes.at(at + static_cast<size_t>(i)) = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

// An index file's bytes with its change count (the header's first eight
// bytes, which a build starts from a number of its own) and the time its
// keys were kept current through left out: the layout a build or the same
// key work makes is the same every time.
inline std::string Layout(std::string bytes)
{
    if (bytes.size() >= 8)
        bytes.replace(0, 8, 8, '\0');
    const size_t kept = static_cast<size_t>(kIhKeptCurrentCheck);
    const size_t kept_end = static_cast<size_t>(kIhKeptCurrentThrough) + 8;
    if (bytes.size() >= kept_end)
        bytes.replace(kept, kept_end - kept, kept_end - kept, '\0');
    return bytes;
}

class IndexTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Streams that earlier tests left with the process belong to homes
        // that are gone; they must not count against this test's.
        ForgetKeptIndexFiles();
        CwdChangeDir(home.path().c_str());
        CopyText(obj->user_name, sizeof obj->user_name, "tester");
        obj->privilege = 'O';
        home.mkdir("user/tester/dump");
    }
    void TearDown() override
    {
        for (TABLEOBJECT *t : tables)
            CloseDf(t);
        StoreTest::TearDown();
    }

    // A table of the given fields and records (blank-padded values), opened.
    TABLEOBJECT *MakeTable(const std::string &name, const std::vector<FieldSpec> &fields,
                           const std::vector<std::vector<std::string>> &rows, const std::string &deleted = "")
    {
        TableSpec spec;
        spec.fields = fields;
        for (size_t i = 0; i < rows.size(); ++i) {
            char state = i < deleted.size() && deleted[i] == '*' ? '*' : ' ';
            spec.records.push_back(Image(spec, state, rows[i]));
        }
        home.write(name, BuildTableFile(spec));
        TABLEOBJECT *table = OpenDf(obj, name.c_str());
        if (table != nullptr)
            tables.push_back(table);
        return table;
    }

    // One text field NAME of the width, holding the values in order.
    TABLEOBJECT *MakeNames(const std::vector<std::string> &values, int32_t width = 10)
    {
        std::vector<std::vector<std::string>> rows;
        for (const std::string &v : values)
            rows.push_back({v});
        return MakeTable("people.dbf", {{"NAME", 'C', width}}, rows);
    }

    // Builds an index over the named fields (joined by '+' in key order).
    int64_t Build(TABLEOBJECT *table, const std::vector<std::string> &fields, const std::string &file,
                  int filter = 1, int unique = 0, int64_t first = 1, int64_t last = -1)
    {
        for (const std::string &f : fields)
            SelectKeyField(table->fields, f.c_str());
        KEYINFO *keys = CreateKeyList(table->fields);
        if (last < 0)
            last = table->RecordCount();
        int64_t n = CreateIndex(table, &keys, first, last, file.c_str(), nullptr, filter, unique, nullptr, 0);
        EXPECT_EQ(keys, nullptr);
        return n;
    }

    std::string Bytes(const std::string &file) const { return home.read(file); }

    // The table and its index opened by an object of their own, as another
    // session of the same user (or, after a fork, another process) opens
    // them; NULL when either fails. The user is the test's: an object of no
    // user is the engine's own work, whose files go to the system user's
    // directories.
    TABLEOBJECT *OpenAsAnotherSession(const char *table_file, const char *index_file)
    {
        VELQUOR_OBJECT *other = NewVelquorObject(inst);
        if (other != nullptr) {
            CopyText(other->user_name, sizeof other->user_name, obj->user_name);
            other->privilege = obj->privilege;
        }
        TABLEOBJECT *t = other != nullptr ? OpenDf(other, table_file) : nullptr;
        return t != nullptr && OpenIndex(t, index_file) != nullptr ? t : nullptr;
    }

    // The key text of a node entry of a file image, up to its NUL.
    static std::string KeyAt(const std::string &bytes, int64_t node, int64_t entry_length, int64_t i)
    {
        size_t at = static_cast<size_t>(node + 72 + i * entry_length);
        return std::string(bytes.c_str() + at);
    }
    static int64_t PointerAt(const std::string &bytes, int64_t node, int64_t entry_length, int64_t key_length,
                             int64_t i)
    {
        return static_cast<int64_t>(Le(bytes, static_cast<size_t>(node + 72 + i * entry_length + key_length), 8));
    }

    std::vector<TABLEOBJECT *> tables;

private:
    ThreadDirGuard dir_guard_;
};
