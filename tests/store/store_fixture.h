// Shared by the record-store tests: an instance with one statement object
// whose messages are kept, a temporary home, and a builder of table files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "exec/startup.h"
#include "store/table_file.h"
#include "store/table_object.h"
#include "temp_home.h"

struct FieldSpec {
    std::string name;
    char type;
    int32_t width;
    uint8_t decimals = 0;
};

// A table file as bytes: header, descriptors, terminator, the given record
// images, and an end mark when asked. count < 0 writes the number of images.
struct TableSpec {
    uint8_t type = kPlainTableType;
    std::vector<FieldSpec> fields;
    std::vector<std::string> records;  // whole images, state byte first
    int64_t count = -1;
    bool end_mark = true;
};

inline int64_t RecordLengthOf(const TableSpec &spec)
{
    int64_t length = 1;
    for (const FieldSpec &f : spec.fields)
        length += f.width;
    return length;
}

inline std::string BuildTableFile(const TableSpec &spec)
{
    int32_t header_size = HeaderSizeOf(spec.type);
    int32_t descriptor_size = DescriptorSizeOf(spec.type);
    TableHeaderFields h{};
    h.type = spec.type;
    h.year = 126;
    h.month = 1;
    h.day = 2;
    h.record_count = spec.count >= 0 ? spec.count : static_cast<int64_t>(spec.records.size());
    h.header_length = static_cast<int32_t>(HeaderLengthFor(spec.type, static_cast<int64_t>(spec.fields.size())));
    h.record_length = static_cast<uint32_t>(RecordLengthOf(spec));
    std::string out(static_cast<size_t>(header_size), '\0');
    EncodeTableHeader(h, reinterpret_cast<uint8_t *>(out.data()));
    uint32_t offset = 1;
    for (const FieldSpec &fs : spec.fields) {
        FIELDINFO f{};
        CopyText(f.name, sizeof f.name, fs.name.c_str());
        f.type = fs.type;
        f.width = fs.width;
        f.decimals = fs.decimals;
        f.record_offset = offset;
        offset += static_cast<uint32_t>(fs.width);
        std::string d(static_cast<size_t>(descriptor_size), '\0');
        EncodeFieldDescriptor(&f, spec.type, reinterpret_cast<uint8_t *>(d.data()));
        out += d;
    }
    out += static_cast<char>(kDescriptorTerminator);
    for (const std::string &r : spec.records)
        out += r;
    if (spec.end_mark)
        out += static_cast<char>(kEndMark);
    return out;
}

// A record image: state byte, then each value blank-padded to its width.
inline std::string Image(const TableSpec &spec, char state, const std::vector<std::string> &values)
{
    std::string out(1, state);
    for (size_t i = 0; i < spec.fields.size(); ++i) {
        std::string v = i < values.size() ? values[i] : std::string();
        v.resize(static_cast<size_t>(spec.fields[i].width), ' ');
        out += v;
    }
    return out;
}

// Messages reported through the message-box sink, in order.
inline std::vector<std::string> &CapturedMessages()
{
    static std::vector<std::string> messages;
    return messages;
}

inline int CaptureMessage(const char *title, const char *message, int type)
{
    CapturedMessages().push_back(std::string(title ? title : "") + "|" + (message ? message : ""));
    return 1;
}

class StoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst = CreateVelquorInstance();
        ASSERT_NE(inst, nullptr);
        obj = NewVelquorObject(inst);
        ASSERT_NE(obj, nullptr);
        inst->storage_messages = 1;
        inst->messages_disabled = 0;
        inst->console_flag = 0;
        CapturedMessages().clear();
        SetMessageBoxSink(CaptureMessage);
    }
    void TearDown() override
    {
        SetMessageBoxSink(nullptr);
        DeleteInstance(inst);
    }

    // True when a message with this text was reported.
    bool Saw(const std::string &text) const
    {
        for (const std::string &m : CapturedMessages())
            if (m.size() >= text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0 &&
                m[m.size() - text.size() - 1] == '|')
                return true;
        return false;
    }
    // True when a message with this title and text was reported.
    bool SawTitled(const std::string &title, const std::string &text) const
    {
        for (const std::string &m : CapturedMessages())
            if (m == title + "|" + text)
                return true;
        return false;
    }

    std::string Path(const std::string &name) const { return home.sub(name); }
    std::string Write(const std::string &name, const std::string &bytes) const
    {
        home.write(name, bytes);
        return Path(name);
    }

    TempHome home;
    UserSlot *inst = nullptr;
    VELQUOR_OBJECT *obj = nullptr;
};
