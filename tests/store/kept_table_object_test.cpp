// A table object whose last close keeps its file is kept whole for its
// statement object's next opening of the table, and lives through the
// release of the statement's memory. That opening takes it without reading
// the file only while nothing but the object's own writes moved the file,
// and then shows what those writes left: record 1 included, whose copy
// serves only while nothing but the object's own writes elsewhere in the
// file changed it. A writer killed inside a change leaves nothing to be
// taken on trust.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store/table_lock.h"
#include "enum_poke.h"
#include "store_fixture.h"

namespace {

class KeptTableObjectStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
        WriteTable("k.dbf");
    }

    // A new table file of the name (NAME C 10, records rec1 to rec3), the one
    // the openings open from now on.
    void WriteTable(const std::string &name)
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}};
        for (int i = 1; i <= 3; ++i)
            spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i)}));
        path_ = Write(name, BuildTableFile(spec));
    }

    // The opening of a statement, and whether it took a kept object.
    TABLEOBJECT *Open(bool *reused)
    {
        uint64_t before = KeptTableReuses();
        TABLEOBJECT *t = OpenDf(obj, path_.c_str());
        *reused = KeptTableReuses() != before;
        return t;
    }

    // The statement's end: the table closed as a changing statement closes
    // it (its file kept), then the statement's memory released.
    void EndStatement(TABLEOBJECT *t)
    {
        t->keep_file = 1;
        ASSERT_TRUE(CloseDf(t));
        ReleaseObjectMemory(obj);
    }

    std::string path_;
};

TEST_F(KeptTableObjectStoreTest, EachOpeningShowsTheFileAsItIsNow)
{
    // What happens before each statement, whether its opening takes the
    // kept object, and what it finds as record 1 (state, name).
    struct Step {
        const char *what;
        void (*before)(const std::string &path, int64_t record_one);
        bool own_delete;  // the statement marks record 1 deleted itself
        bool reused;
        char state;
        const char *name;
    };
    auto nothing = [](const std::string &, int64_t) {};
    auto other_mark = [](const std::string &path, int64_t record_one) {
        // Another descriptor recalls record 1 and renames it.
        FILE *f = QRV_OpenDataFile(path.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(QRV_WriteAt(f, record_one, " other", 6), 6);
        QRV_CloseFile(f);
    };
    auto killed_writer = [](const std::string &path, int64_t) {
        // A process dies inside a change of the file: the slot stays
        // changing, and nothing is vouched for on it from then on.
        pid_t child = fork();
        if (child == 0) {
            QRV_ChangeBegun(path.c_str());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
    };
    const std::vector<Step> steps = {
        {"first opening", nothing, false, false, ' ', "rec1 "},
        {"nothing changed", nothing, true, true, ' ', "rec1 "},
        {"own delete of record 1", nothing, false, true, '*', "rec1 "},
        {"nothing changed after it", nothing, false, true, '*', "rec1 "},
        {"another descriptor's write", other_mark, false, false, ' ', "other"},
        {"nothing changed after that", nothing, false, true, ' ', "other"},
        {"a writer killed inside a change", killed_writer, false, false, ' ', "other"},
        {"nothing changed after the kill", nothing, false, false, ' ', "other"},
    };
    int64_t record_one = -1;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.before(path_, record_one);
        bool reused = false;
        TABLEOBJECT *t = Open(&reused);
        ASSERT_NE(t, nullptr);
        record_one = t->RecordOffset(1);
        EXPECT_EQ(reused, step.reused);
        EXPECT_EQ(t->RecordCount(), 3);
        EXPECT_EQ(t->current_record, 1);
        EXPECT_EQ(t->record_buffer[0], step.state);
        ASSERT_NE(t->records, nullptr);
        EXPECT_EQ(std::string(t->records->value, 5), step.name);
        if (step.own_delete) {
            ASSERT_EQ(DeleteRecord(t), 1);
        }
        EndStatement(t);
    }
}

TEST_F(KeptTableObjectStoreTest, RecordOneIsTheFilesAfterEveryKindOfWrite)
{
    // A statement appends (the kept object's copy of record 1 is carried
    // past that write and the header's), the next one makes the case's own
    // change, then someone else may write, and the opening after that must
    // find record 1 as the file holds it.
    struct Case {
        const char *what;
        void (*own)(TABLEOBJECT *t);
        void (*outside)(const std::string &path, int64_t record_one);
        int64_t count;
        char state;
        const char *name;
    };
    auto none = [](TABLEOBJECT *) {};
    auto nobody = [](const std::string &, int64_t) {};
    const std::vector<Case> cases = {
        {"nothing more", none, nobody, 4, ' ', "rec1 "},
        {"another own append", [](TABLEOBJECT *t) { ASSERT_EQ(AddRecordNoTranslation(t, "rec5      "), 1); },
         nobody, 5, ' ', "rec1 "},
        {"own update of a field of record 1",
         [](TABLEOBJECT *t) { ASSERT_EQ(UpdateRecordField(t, "NAME", "upd"), 1); }, nobody, 4, ' ', "upd  "},
        {"own rewrite of record 1",
         [](TABLEOBJECT *t) {
             std::memcpy(t->record_buffer + 1, "rw        ", 10);
             ASSERT_EQ(RewriteRecordBuffer(t), 1);
         },
         nobody, 4, ' ', "rw   "},
        {"own save of record 1",
         [](TABLEOBJECT *t) {
             std::memcpy(t->record_buffer + 1, "sv        ", 10);
             ASSERT_EQ(SaveRecordString(t, t->record_buffer), 1);
         },
         nobody, 4, ' ', "sv   "},
        {"own delete of record 1", [](TABLEOBJECT *t) { ASSERT_EQ(DeleteRecord(t), 1); }, nobody, 4, '*', "rec1 "},
        {"own update of record 2",
         [](TABLEOBJECT *t) {
             ASSERT_NE(t->GoToEx(2), nullptr);
             ASSERT_EQ(UpdateRecordField(t, "NAME", "two"), 1);
         },
         nobody, 4, ' ', "rec1 "},
        {"another descriptor's write of record 1", none,
         [](const std::string &path, int64_t record_one) {
             FILE *f = QRV_OpenDataFile(path.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
             ASSERT_NE(f, nullptr);
             ASSERT_EQ(QRV_WriteAt(f, record_one, " other", 6), 6);
             QRV_CloseFile(f);
         },
         4, ' ', "other"},
        {"another process's write of record 1", none,
         [](const std::string &path, int64_t record_one) {
             pid_t child = fork();
             if (child == 0) {
                 FILE *f = QRV_OpenDataFile(path.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
                 _exit(f != nullptr && QRV_WriteAt(f, record_one, "*child", 6) == 6 ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         4, '*', "child"},
    };
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteTable("r" + std::to_string(++made) + ".dbf");
        bool reused = false;
        TABLEOBJECT *t = Open(&reused);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(AddRecordNoTranslation(t, "rec4      "), 1);
        EndStatement(t);
        t = Open(&reused);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(reused);
        ASSERT_EQ(std::string(t->records->value, 5), "rec1 ");
        const int64_t record_one = t->RecordOffset(1);
        c.own(t);
        EndStatement(t);
        c.outside(path_, record_one);
        // The opening after the change, and the one after that, which takes
        // the copy the first made.
        for (int k = 0; k < 2; ++k) {
            t = Open(&reused);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->RecordCount(), c.count);
            EXPECT_EQ(t->current_record, 1);
            EXPECT_EQ(t->record_buffer[0], c.state) << k;
            ASSERT_NE(t->records, nullptr);
            EXPECT_EQ(std::string(t->records->value, 5), c.name) << k;
            EndStatement(t);
        }
    }
}

TEST_F(KeptTableObjectStoreTest, OnlyAHeaderBehindByItsOwnAppendsAloneStaysUnwrittenAtTheClose)
{
    // A statement appends a record through an object whose header may lag
    // (as a transaction's INSERTs do), then leaves the header image as it is
    // or changes one more of its bytes. A header behind the disk's by the
    // count alone goes unwritten with the kept object; one that differs in
    // any other byte reaches the file at the close. Every opening after it,
    // kept or fresh, counts the appended record.
    struct Case {
        const char *what;
        bool may_lag;
        bool other_byte;  // the day of the header image changed as well
        int64_t on_disk;  // the record count the file's header holds after the close
    };
    const std::vector<Case> cases = {
        {"a header that may lag, behind by the count alone", true, false, 3},
        {"a header that may lag, with another byte changed", true, true, 4},
        {"a header that may not lag", false, false, 4},
        {"a header that may not lag, with another byte changed", false, true, 4},
    };
    auto disk_count = [this]() {
        FILE *f = QRV_OpenDataFile(path_.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
        uint8_t head[kPlainHeaderSize] = {};
        const bool read = f != nullptr && QRV_ReadAt(f, 0, head, sizeof head) == static_cast<int>(sizeof head);
        QRV_CloseFile(f);
        return read ? HeaderRecordCount(head) : int64_t{-1};
    };
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteTable("lag" + std::to_string(++made) + ".dbf");
        bool reused = false;
        TABLEOBJECT *t = Open(&reused);
        ASSERT_NE(t, nullptr);
        EndStatement(t);
        t = Open(&reused);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(reused);
        t->header_may_lag = c.may_lag ? 1 : 0;
        ASSERT_EQ(AddRecordNoTranslation(t, "rec4      "), 1);
        if (c.other_byte)
            t->header[kHdrDay] = static_cast<uint8_t>(t->stored_header[kHdrDay] % 28 + 1);
        EndStatement(t);
        EXPECT_EQ(disk_count(), c.on_disk);
        for (int k = 0; k < 2; ++k) {
            t = Open(&reused);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->RecordCount(), 4) << k;
            EndStatement(t);
        }
        VELQUOR_OBJECT *other = NewVelquorObject(inst);
        ASSERT_NE(other, nullptr);
        TABLEOBJECT *fresh = OpenDf(other, path_.c_str());
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->RecordCount(), 4);
        EXPECT_TRUE(CloseDf(fresh));
        FreeVelquorObject(other);
    }
}

TEST_F(KeptTableObjectStoreTest, AReopenedKeptObjectsMemoryIsKeptAgainOrGoneAfterItsStatement)
{
    // A kept object taken up again by a statement is, at that statement's
    // end, kept again, freed by its close, or (its close failed) left to go
    // with the statement's memory: never left behind in the heap.
    enum class End { KeptAgain, Closed, CloseFails };
    struct Case {
        const char *what;
        End end;
        bool held_after;  // the object's blocks are still in the heap after the statement
    };
    const std::vector<Case> cases = {
        {"kept again", End::KeptAgain, true},
        {"closed without being kept", End::Closed, false},
        {"a close whose header write fails", End::CloseFails, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool reused = false;
        TABLEOBJECT *t = Open(&reused);
        ASSERT_NE(t, nullptr);
        EndStatement(t);
        t = Open(&reused);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(reused);
        const std::vector<const void *> blocks = {t, t->fields, t->records, t->records->value, t->record_buffer};
        switch (c.end) {
        case End::KeptAgain:
            EndStatement(t);
            break;
        case End::Closed:
            t->keep_file = 0;
            ASSERT_TRUE(CloseDf(t));
            ReleaseObjectMemory(obj);
            break;
        case End::CloseFails: {
            // The header goes through a stream that cannot write.
            FILE *own = t->file;
            FILE *read_only = std::fopen(path_.c_str(), "rb");
            ASSERT_NE(read_only, nullptr);
            t->file = read_only;
            t->header[kHdrDay] = static_cast<uint8_t>(t->stored_header[kHdrDay] % 28 + 1);
            t->dirty = 1;
            EXPECT_FALSE(CloseDf(t));
            std::fclose(read_only);
            t->file = nullptr;
            QRV_CloseFile(own);
            ReleaseTableHold(t);
            ReleaseObjectMemory(obj);
            break;
        }
        }
        for (size_t k = 0; k < blocks.size(); ++k)
            EXPECT_EQ(VeshHoldsBlock(obj->heap, blocks[k]), c.held_after) << "block " << k;
        // The next statement finds the file whole, kept object or not.
        t = Open(&reused);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(reused, c.held_after);
        EXPECT_EQ(t->RecordCount(), 3);
        ASSERT_NE(t->records, nullptr);
        EXPECT_EQ(std::string(t->records->value, 5), "rec1 ");
        EndStatement(t);
    }
}

// The fields and record nodes of a kept object's opening are, byte for byte
// (links, owners and buffers aside), what a fresh opening of the file
// decodes: whatever the last statement did to its lists, and whatever
// changed the descriptors since, by this object's own write or another
// process's.
class KeptListsTest : public KeptTableObjectStoreTest {
protected:
    void ExpectListsOfAFreshOpening(TABLEOBJECT *t)
    {
        VELQUOR_OBJECT *other = NewVelquorObject(inst);
        ASSERT_NE(other, nullptr);
        TABLEOBJECT *fresh = OpenDf(other, path_.c_str());
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(t->field_count, fresh->field_count);
        EXPECT_EQ(t->storage_flag, fresh->storage_flag);
        EXPECT_EQ(t->filesystem_flag, fresh->filesystem_flag);
        EXPECT_EQ(t->allowance, fresh->allowance);
        const FIELDINFO *f = t->fields;
        const FIELDINFO *g = fresh->fields;
        constexpr size_t kOwner = offsetof(FIELDINFO, owner);
        constexpr size_t kAfterOwner = kOwner + sizeof(VELQUOR_OBJECT *);
        for (int k = 0; f != nullptr && g != nullptr; f = f->next, g = g->next, ++k) {
            SCOPED_TRACE("field " + std::to_string(k));
            const auto *a = reinterpret_cast<const uint8_t *>(f);
            const auto *b = reinterpret_cast<const uint8_t *>(g);
            EXPECT_EQ(std::memcmp(a, b, kOwner), 0);
            EXPECT_EQ(std::memcmp(a + kAfterOwner, b + kAfterOwner, offsetof(FIELDINFO, data) - kAfterOwner), 0);
            EXPECT_EQ(f->data - t->record_buffer, g->data - fresh->record_buffer);
        }
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(g, nullptr);
        const recordinfo *n = t->records;
        const recordinfo *m = fresh->records;
        constexpr size_t kTable = offsetof(recordinfo, table);
        constexpr size_t kAfterTable = kTable + sizeof(TABLEOBJECT *);
        for (int k = 0; n != nullptr && m != nullptr; n = n->next, m = m->next, ++k) {
            SCOPED_TRACE("node " + std::to_string(k));
            const auto *a = reinterpret_cast<const uint8_t *>(n);
            const auto *b = reinterpret_cast<const uint8_t *>(m);
            EXPECT_EQ(std::memcmp(a, b, kTable), 0);
            EXPECT_EQ(std::memcmp(a + kAfterTable, b + kAfterTable, offsetof(recordinfo, owner) - kAfterTable), 0);
            EXPECT_EQ(n->table, t);
            EXPECT_EQ(n->source, m->source);
        }
        EXPECT_EQ(n, nullptr);
        EXPECT_EQ(m, nullptr);
        EXPECT_TRUE(CloseDf(fresh));
        FreeVelquorObject(other);
    }
};

// Another process writes `bytes` over the file from `offset` on.
void ChildWrites(const std::string &path, int64_t offset, const std::string &bytes)
{
    pid_t child = fork();
    if (child == 0) {
        FILE *f = QRV_OpenDataFile(path.c_str(), QRV_O_BINARY | QRV_O_RDWR, QRV_S_IWRITE);
        bool ok = f != nullptr && QRV_WriteAt(f, offset, bytes.data(), static_cast<int64_t>(bytes.size())) ==
                                      static_cast<int64_t>(bytes.size());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Another process writes 9 as the first field's longest value.
void ChildWritesLongerLongest(const std::string &path, const TableSpec &spec)
{
    const bool extended = spec.type == kExtendedTableType;
    std::string longest = extended ? std::string("\x09\0\0\0", 4) : std::string("\x09\0", 2);
    ChildWrites(path, HeaderSizeOf(spec.type) + (extended ? kXdLongest : kPdLongest), longest);
}

TEST_F(KeptListsTest, KeptListsAreWhatAFreshOpeningDecodes)
{
    struct Case {
        const char *what;
        void (*own)(TABLEOBJECT *t);  // in the statement before
        // after it, with the table's spec
        void (*outside)(const std::string &path, const TableSpec &spec);
        bool reused;       // the opening after takes the kept object
        int32_t longest;   // the first field's longest value then
        int64_t fields;    // and the number of fields
    };
    auto none = [](TABLEOBJECT *) {};
    auto nobody = [](const std::string &, const TableSpec &) {};
    const std::vector<Case> cases = {
        {"nothing", none, nobody, true, 0, 2},
        {"the statement scribbles on its lists",
         [](TABLEOBJECT *t) {
             t->fields->longest_value = 77;
             std::memcpy(t->fields->name, "XY", 3);
             PokeEnumByte(t->fields->enum_values, 100, 'x');
             t->fields->next->selection = 3;
             t->records->deleted = 1;
             t->records->record_number = 9;
             std::memcpy(t->records->qualifier, "zz", 3);
             PokeEnumByte(t->records->enum_values, 5, 'q');
             t->records->next->longest_value = 4;
         },
         nobody, true, 0, 2},
        {"its own write of a longer longest value",
         [](TABLEOBJECT *t) {
             t->fields->longest_value = 6;
             t->dirty = 1;
         },
         nobody, true, 6, 2},
        {"another process's write of a longer longest value", none, ChildWritesLongerLongest, false, 9, 2},
        {"another process rewrites the table with a field more",
         none,
         [](const std::string &path, const TableSpec &spec) {
             TableSpec wider = spec;
             wider.fields.push_back({"EXTRA", 'C', 3});
             wider.records.clear();
             for (int i = 1; i <= 3; ++i)
                 wider.records.push_back(Image(wider, ' ', {"alt" + std::to_string(i), "n", "e"}));
             ChildWrites(path, 0, BuildTableFile(wider));
         },
         false, 0, 3},
    };
    int made = 0;
    for (uint8_t type : {kPlainTableType, kExtendedTableType}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type == kExtendedTableType ? " (extended)" : " (plain)"));
            TableSpec spec;
            spec.type = type;
            spec.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}};
            for (int i = 1; i <= 3; ++i)
                spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i), "4"}));
            path_ = Write("l" + std::to_string(++made) + ".dbf", BuildTableFile(spec));
            // The second opening takes the kept object and decodes its
            // lists; the third takes those.
            bool reused = false;
            for (int k = 0; k < 3; ++k) {
                TABLEOBJECT *t = Open(&reused);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(reused, k > 0);
                if (k == 2)
                    c.own(t);
                EndStatement(t);
            }
            c.outside(path_, spec);
            // The opening after the change, and the one after that.
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(k);
                TABLEOBJECT *t = Open(&reused);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(reused, k > 0 || c.reused);
                EXPECT_EQ(t->fields->longest_value, c.longest);
                EXPECT_EQ(t->field_count, c.fields);
                ExpectListsOfAFreshOpening(t);
                EndStatement(t);
            }
        }
    }
}

TEST_F(KeptListsTest, ListsAreAFreshOpeningsAfterEveryMixOfClosesThatFoundThemAsDecodedOrNot)
{
    // A close that writes (and so compares the fields with the decoded
    // lists) lets the next opening copy only what it did not compare; what
    // it found speaks of that opening alone. Each statement runs on the
    // object the last one kept, and the opening after it must show the
    // lists a fresh opening decodes.
    struct Statement {
        const char *what;
        void (*run)(TABLEOBJECT *t);
        // after it, with the table's spec
        void (*outside)(const std::string &path, const TableSpec &spec);
    };
    auto nobody = [](const std::string &, const TableSpec &) {};
    auto scribble = [](TABLEOBJECT *t) {
        std::memcpy(t->fields->name, "XY", 3);
        PokeEnumByte(t->fields->enum_values, 100, 'x');
        t->fields->next->longest_value = 55;
        std::memcpy(t->fields->next->defaultvalue, "dd", 3);
        t->fields->selection = 2;
    };
    const std::vector<Statement> statements = {
        {"a close that writes the header", [](TABLEOBJECT *t) { t->dirty = 1; }, nobody},
        {"a statement that scribbles on its fields and writes nothing", scribble, nobody},
        {"a record deleted", [](TABLEOBJECT *t) { ASSERT_EQ(DeleteRecord(t), 1); }, nobody},
        {"nothing", [](TABLEOBJECT *) {}, nobody},
        {"a close that writes the header again", [](TABLEOBJECT *t) { t->dirty = 1; }, nobody},
        {"a scribble again", scribble, nobody},
        {"a write, then another process's longer longest value", [](TABLEOBJECT *t) { t->dirty = 1; },
         ChildWritesLongerLongest},
        {"a scribble after it", scribble, nobody},
        {"a longer longest value written",
         [](TABLEOBJECT *t) {
             t->fields->longest_value = 8;
             t->dirty = 1;
         },
         nobody},
        {"a scribble that the close writes",
         [](TABLEOBJECT *t) {
             t->fields->next->lastincval = 12;
             t->dirty = 1;
         },
         nobody},
        {"a last scribble", scribble, nobody},
    };
    int made = 0;
    for (uint8_t type : {kPlainTableType, kExtendedTableType}) {
        SCOPED_TRACE(type == kExtendedTableType ? "extended" : "plain");
        TableSpec spec;
        spec.type = type;
        spec.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}};
        for (int i = 1; i <= 3; ++i)
            spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i), "4"}));
        path_ = Write("m" + std::to_string(++made) + ".dbf", BuildTableFile(spec));
        bool reused = false;
        TABLEOBJECT *t = Open(&reused);
        ASSERT_NE(t, nullptr);
        EndStatement(t);
        for (const Statement &s : statements) {
            SCOPED_TRACE(s.what);
            t = Open(&reused);
            ASSERT_NE(t, nullptr);
            ExpectListsOfAFreshOpening(t);
            s.run(t);
            EndStatement(t);
            s.outside(path_, spec);
        }
        t = Open(&reused);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(reused);
        ExpectListsOfAFreshOpening(t);
        EndStatement(t);
    }
}

TEST_F(KeptListsTest, AClosesDescriptorBytesAreThoseOfAFreshObjectsClose)
{
    // The same statements run on two copies of a table: through the object
    // kept from statement to statement (its close may find its fields as
    // decoded and skip the descriptors), and through a fresh object each
    // time (its close encodes every field). The files must end alike, byte
    // for byte, after every statement.
    struct Statement {
        const char *what;
        void (*run)(TABLEOBJECT *t);
    };
    const std::vector<Statement> statements = {
        {"a close with nothing to write", [](TABLEOBJECT *) {}},
        {"another one", [](TABLEOBJECT *) {}},
        {"a close with the header to write", [](TABLEOBJECT *t) { t->dirty = 1; }},
        {"a longer longest value",
         [](TABLEOBJECT *t) {
             t->fields->longest_value = 7;
             t->dirty = 1;
         }},
        {"nothing", [](TABLEOBJECT *t) { t->dirty = 1; }},
        {"a last increment value",
         [](TABLEOBJECT *t) {
             t->fields->next->lastincval = 41;
             t->dirty = 1;
         }},
        {"a record deleted", [](TABLEOBJECT *t) { ASSERT_EQ(DeleteRecord(t), 1); }},
        {"a default text",
         [](TABLEOBJECT *t) {
             std::memcpy(t->fields->defaultvalue, "dflt", 5);
             t->dirty = 1;
         }},
        {"nothing again", [](TABLEOBJECT *t) { t->dirty = 1; }},
    };
    int made = 0;
    for (uint8_t type : {kPlainTableType, kExtendedTableType}) {
        // A descriptor whose name has bytes after its end does not come back
        // from encoding as it was: the first descriptor write normalises it.
        for (bool junk : {false, true}) {
            SCOPED_TRACE(std::string(type == kExtendedTableType ? "extended" : "plain") +
                         (junk ? ", a name with bytes after its end" : ""));
            TableSpec spec;
            spec.type = type;
            spec.fields = {{"NAME", 'C', 10}, {"AGE", 'N', 3}};
            for (int i = 1; i <= 3; ++i)
                spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i), "4"}));
            std::string bytes = BuildTableFile(spec);
            if (junk)
                bytes[static_cast<size_t>(HeaderSizeOf(type) + 6)] = 'j';
            ++made;
            const std::string kept_name = "kept" + std::to_string(made) + ".dbf";
            const std::string fresh_name = "fresh" + std::to_string(made) + ".dbf";
            const std::string kept_path = Write(kept_name, bytes);
            const std::string fresh_path = Write(fresh_name, bytes);
            bool reused = false;
            for (size_t k = 0; k < statements.size(); ++k) {
                SCOPED_TRACE(statements[k].what);
                path_ = kept_path;
                TABLEOBJECT *t = Open(&reused);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(reused, k > 0);
                statements[k].run(t);
                EndStatement(t);
                path_ = fresh_path;
                t = Open(&reused);
                ASSERT_NE(t, nullptr);
                EXPECT_FALSE(reused);
                statements[k].run(t);
                ASSERT_TRUE(CloseDf(t));
                ReleaseObjectMemory(obj);
                EXPECT_EQ(home.read(kept_name), home.read(fresh_name));
            }
        }
    }
}

} // namespace
