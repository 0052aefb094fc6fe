// The table hold of an opening beside a PACK of another process, in a home
// with a change page. An opening takes its hold straight while nobody waits
// to rewrite the table; once a PACK waits for the table, later openings
// queue behind it, so a stream of them cannot keep it out, and it runs as
// soon as the openings that came first are closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../index/index_fixture.h"
#include "child_process.h"
#include "core/platform/change_page.h"
#include "core/platform/file_lock.h"
#include "core/platform/hold_waiters.h"
#include "core/platform/process.h"
#include "store/open_table.h"
#include "store/record_append.h"
#include "store/table_lock.h"
#include "store/table_restructure.h"

namespace {

class TableHoldTest : public IndexTest {
protected:
    // emp.dbf: three names, the second one deleted.
    void WriteEmployees()
    {
        TableSpec spec;
        spec.fields = {{"NAME", 'C', 6}};
        for (const char *name : {"a", "b", "c"})
            spec.records.push_back(Image(spec, name[0] == 'b' ? '*' : ' ', {name}));
        home.write("emp.dbf", BuildTableFile(spec));
    }
};

TEST_F(TableHoldTest, OpeningsAfterAWaitingPackQueueBehindItAndThePackRuns)
{
    ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
    WriteEmployees();

    const uint64_t direct = QRV_DirectSharedHolds();
    TABLEOBJECT *first = OpenDf(obj, "emp.dbf");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QRV_DirectSharedHolds(), direct + 1) << "nobody waits: the opening passes no turnstile";
    std::atomic<uint64_t> *cells = QRV_DescriptorWaitCells(fileno(first->file));
    ASSERT_NE(cells, nullptr);

    UserSlot *instance = inst;
    ChildProcess pack = StartChild([instance](int, int reports) {
        SetTableLockWait(600000);
        VELQUOR_OBJECT *own = NewVelquorObject(instance);
        TABLEOBJECT *t = own != nullptr ? OpenDf(own, "emp.dbf") : nullptr;
        ReportToParent(reports, t != nullptr && PackTable(t) == 1 && CloseDf(t));
    });
    ASSERT_GT(pack.pid, 0);
    while (!QRV_HoldWaitAnnounced(cells))
        QRV_Sleep(1);

    // Openings from here on pass the turnstile, and are refused once the
    // PACK holds it (they would otherwise keep sharing the table past it).
    ChildProcess late = StartChild([instance](int, int reports) {
        SetTableLockWait(0);
        VELQUOR_OBJECT *own = NewVelquorObject(instance);
        const uint64_t before = QRV_DirectSharedHolds();
        TABLEOBJECT *t = nullptr;
        while (own != nullptr && QRV_DirectSharedHolds() == before && (t = OpenDf(own, "emp.dbf")) != nullptr)
            CloseDf(t);
        ReportToParent(reports, own != nullptr && t == nullptr && QRV_DirectSharedHolds() == before);
    });
    ASSERT_GT(late.pid, 0);
    EXPECT_EQ(late.Report(), 'y') << "an opening went past a waiting PACK";
    late.Wait();

    EXPECT_TRUE(CloseDf(first));
    EXPECT_EQ(pack.Report(), 'y');
    EXPECT_EQ(pack.Wait(), 0);

    TABLEOBJECT *packed = OpenDf(obj, "emp.dbf");
    ASSERT_NE(packed, nullptr);
    tables.push_back(packed);
    EXPECT_EQ(GetRecordCount(packed), 2);
}

// A process that ran a statement on a table keeps the table's file shared
// while it sits idle, so that its next statement takes it at no cost; a
// PACK of another process gets the table all the same, and the idle
// process's next statement sees the packed table.
TEST_F(TableHoldTest, AnIdleProcessThatKeepsTheTableSharedDoesNotHoldUpAPack)
{
    ASSERT_TRUE(QRV_AttachChangePage(home.path().c_str()));
    WriteEmployees();

    // Two statements: the second finds the file still held from the first.
    const uint64_t kept = QRV_KeptSharedHolds();
    for (int statement = 0; statement < 2; ++statement) {
        TABLEOBJECT *t = OpenDf(obj, "emp.dbf");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(GetRecordCount(t), 3);
        t->keep_file = 1;
        ASSERT_TRUE(CloseDf(t));
        ReleaseObjectMemory(obj);
    }
    ASSERT_EQ(QRV_KeptSharedHolds(), kept + 1) << "the table's file was not kept shared between statements";

    UserSlot *instance = inst;
    ChildProcess pack = StartChild([instance](int, int reports) {
        SetTableLockWait(5000);
        VELQUOR_OBJECT *own = NewVelquorObject(instance);
        TABLEOBJECT *t = own != nullptr ? OpenDf(own, "emp.dbf") : nullptr;
        ReportToParent(reports, t != nullptr && PackTable(t) == 1 && CloseDf(t));
    });
    ASSERT_GT(pack.pid, 0);
    EXPECT_EQ(pack.Report(), 'y') << "an idle process kept a PACK out";
    EXPECT_EQ(pack.Wait(), 0);

    TABLEOBJECT *packed = OpenDf(obj, "emp.dbf");
    ASSERT_NE(packed, nullptr);
    tables.push_back(packed);
    EXPECT_EQ(GetRecordCount(packed), 2);
}

} // namespace
