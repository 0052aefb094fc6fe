// A table object whose last close keeps its file is kept whole for its
// statement object's next opening of the table, and lives through the
// release of the statement's memory. That opening takes it without reading
// the file only while nothing but the object's own writes moved the file,
// and then shows what those writes left: record 1 included, whose copy
// serves only while nothing at all changed the file. A writer killed inside
// a change leaves nothing to be taken on trust.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/platform/change_page.h"
#include "core/platform/files.h"
#include "core/statement.h"
#include "store/open_table.h"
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

} // namespace
