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

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/statement.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/record_change.h"
#include "store/record_list.h"
#include "store_fixture.h"

namespace {

class KeptTableObjectStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}};
        for (int i = 1; i <= 3; ++i)
            spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i)}));
        path_ = Write("k.dbf", BuildTableFile(spec));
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
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 10}};
        for (int i = 1; i <= 3; ++i)
            spec.records.push_back(Image(spec, ' ', {"rec" + std::to_string(i)}));
        path_ = Write("r" + std::to_string(++made) + ".dbf", BuildTableFile(spec));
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

} // namespace
