// What a crash at each named point of a write leaves behind: after the next
// open the collection holds the state before or after the write, whole, the
// log is empty and the next transaction id is past the one the log held.
#include <csignal>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "ai/vector_store_internal.h"
#include "core/byte_order.h"
#include "vector_fixture.h"

namespace {

constexpr uint32_t kDim = 300;  // three records to a page

class CrashTest : public VectorStoreTest {
protected:
    // A collection holding ids 1..4.
    void Seed()
    {
        // Three records fit a page, so ids 1 to 3 fill the first data page and id 4 starts the
        // second. The handle is closed at the end because an open one would lock the child out.
        ASSERT_EQ(zvec_collection_create_simple("v", kDim, 1), 0);
        ZVEC_Collection *c = nullptr;
        ASSERT_EQ(zvec_collection_open("v", &c), 0);
        for (uint64_t id = 1; id <= 4; ++id)
            ASSERT_EQ(InsertId(c, id, kDim), 0);
        zvec_collection_close(c);
    }

    // The transaction id the log holds, 0 for an empty log.
    uint64_t LoggedTransaction()
    {
        std::string log = Bytes("v.zvec.vwal");
        // The id is 8 little-endian bytes at offset 16, so a log shorter than 24 bytes holds none.
        // Callers must read it before the next open, which empties the log.
        return log.size() >= 24 ? LoadLE64(reinterpret_cast<const uint8_t *>(log.data()) + 16) : 0;
    }
};

TEST_F(CrashTest, EveryLogStageLeavesTheOldOrTheNewStateWhole)
{
    // Of the three stages, after_commit alone leads to the new state; the other two must give back
    // ids 1 to 4 as they were.
    struct Case {
        const char *stage;
        bool multi;  // a transaction of several pages, or one insert on its own
        bool new_state;
    } cases[] = {
        {"after_prepare", false, false}, {"after_data", false, false}, {"after_commit", false, true},
        {"after_prepare", true, false},  {"after_data", true, false},  {"after_commit", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.multi ? " in a transaction" : " alone"));
        Seed();
        std::string before = Bytes("v.zvec");
        int code = RunChild([&] {
            ZVEC_Collection *col = nullptr;
            if (zvec_collection_open("v", &col) != 0)
                return 1;
            // Set after the open, so the stage is reached by the write under test. Codes 2 and 3
            // mean the write came back, with or without success, and fail the exit check in the
            // parent.
            setenv("ZVEC_WAL_CRASH_STAGE", c.stage, 1);
            if (!c.multi)
                return InsertId(col, 5, kDim) == 0 ? 2 : 3;
            zvec_collection_begin(col);
            // Two places are free on the second page, so seven records need new pages as well, and
            // the delete of id 2 changes the first page.
            for (uint64_t id = 5; id <= 11; ++id)
                InsertId(col, id, kDim);
            zvec_delete(col, 2);
            return zvec_collection_commit(col) == 0 ? 2 : 3;
        });
        ASSERT_EQ(code, ZVEC_WAL_CRASH_EXIT);
        uint64_t logged = LoggedTransaction();
        EXPECT_GT(logged, 0u);
        ZVEC_Collection *col = nullptr;
        ASSERT_EQ(zvec_collection_open("v", &col), 0) << zvec_last_error();
        // Recovery cleared the log, but its id must not be given out again: the next one has to be
        // greater, not equal.
        EXPECT_GT(zvec_file_next_transaction_id(col->file), logged);
        EXPECT_EQ(Bytes("v.zvec.vwal"), "");
        uint64_t last = c.multi ? 11 : 5;
        for (uint64_t id = 1; id <= last; ++id) {
            // In the new state the ids up to last are there, save id 2 when the transaction
            // deleted it; in the old state just 1 to 4. HoldsWhole must also be false for the
            // absent ones.
            bool present = c.new_state ? !(c.multi && id == 2) : id <= 4;
            EXPECT_EQ(HoldsWhole(col, id, kDim), present) << "id " << id;
        }
        EXPECT_EQ(Count(col), c.new_state ? (c.multi ? 10u : 5u) : 4u);
        if (!c.new_state) {
            EXPECT_EQ(Bytes("v.zvec").size(), before.size());
        }
        zvec_collection_close(col);
        ASSERT_EQ(zvec_collection_drop("v"), 0);
    }
}

TEST_F(CrashTest, CatalogStagesLeaveNoHalfMadeCollection)
{
    struct Case {
        const char *stage;
        bool drop;
        bool exists_after;
    } cases[] = {
        {"create_before_commit", false, false},
        {"create_after_commit", false, true},
        {"drop_before_commit", true, true},
        {"drop_after_commit", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stage);
        if (c.drop) {
            Seed();
        }
        int code = RunChild([&] {
            setenv("ZVEC_CATALOG_CRASH_STAGE", c.stage, 1);
            int32_t rc = c.drop ? zvec_collection_drop("v") : zvec_collection_create_simple("v", kDim, 1);
            return rc == 0 ? 2 : 3;
        });
        ASSERT_EQ(code, ZVEC_CATALOG_CRASH_EXIT);
        ZVEC_Collection *col = nullptr;
        int32_t rc = zvec_collection_open("v", &col);
        if (c.exists_after) {
            ASSERT_EQ(rc, 0) << zvec_last_error();
            // An interrupted drop keeps the four seeded records; a create that got past its commit
            // leaves an empty collection.
            EXPECT_EQ(Count(col), c.drop ? 4u : 0u);
            if (c.drop) {
                EXPECT_TRUE(HoldsWhole(col, 4, kDim));
            }
            zvec_collection_close(col);
            ASSERT_EQ(zvec_collection_drop("v"), 0);
        } else {
            EXPECT_EQ(rc, ZVEC_ERR_NOT_FOUND);
            // Leftovers of the crash go with the next create of the name.
            ASSERT_EQ(zvec_collection_create_simple("v", kDim, 1), 0) << zvec_last_error();
            EXPECT_FALSE(home.exists("v.zvec.vnew"));
            EXPECT_FALSE(home.exists("v.zvec.vdrop"));
            ASSERT_EQ(zvec_collection_drop("v"), 0);
        }
    }
}

// A child inserts single vectors and transactions of several, telling the
// parent what it is about to do and what was acknowledged; it is killed at a
// random point. Every acknowledged vector must be there, whole; of the write
// in flight, all or nothing.
TEST_F(CrashTest, KilledWriterLosesNothingAcknowledged)
{
    ASSERT_EQ(zvec_collection_create_simple("v", kDim, 1), 0);
    std::mt19937 rng(20261213);
    std::set<uint64_t> acknowledged;
    uint64_t next_id = 1;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        uint64_t first = next_id;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            ZVEC_Collection *c = nullptr;
            if (zvec_collection_open("v", &c) != 0)
                _exit(1);
            std::mt19937 crng(round);
            uint64_t id = first;
            for (;;) {
                // Half the time a single vector, otherwise a transaction of 2 to 6. The range is
                // announced before the write and acknowledged after it, so a child killed between
                // commit and 'A' leaves a finished write still in flight, which the parent must
                // accept.
                uint64_t n = crng() % 2 == 0 ? 1 : 2 + crng() % 5;
                // 'I' first last: in flight; 'A' first last: acknowledged.
                uint64_t msg[3] = {'I', id, id + n - 1};
                if (write(fds[1], msg, sizeof msg) != sizeof msg)
                    _exit(1);
                if (n > 1)
                    zvec_collection_begin(c);
                for (uint64_t k = 0; k < n; ++k)
                    if (InsertId(c, id + k, kDim) != 0)
                        _exit(2);
                if (n > 1 && zvec_collection_commit(c) != 0)
                    _exit(3);
                msg[0] = 'A';
                if (write(fds[1], msg, sizeof msg) != sizeof msg)
                    _exit(1);
                id += n;
            }
        }
        // The parent drops its copy of the write end, or the read loop after the kill would never
        // see the end of the pipe and would hang.
        close(fds[1]);
        ASSERT_GT(pid, 0);
        uint64_t in_flight_first = 0, in_flight_last = 0;
        // 'I' 7 9 followed by 'A' 7 9 adds 7, 8 and 9 to the acknowledged ids and leaves nothing
        // in flight; a lone 'I' leaves 7 to 9 open.
        auto take = [&](const uint64_t *msg) {
            if (msg[0] == 'A') {
                for (uint64_t id = msg[1]; id <= msg[2]; ++id)
                    acknowledged.insert(id);
                in_flight_first = in_flight_last = 0;
            } else {
                in_flight_first = msg[1];
                in_flight_last = msg[2];
            }
        };
        uint64_t msg[3];
        // Between 2 and 41 messages; the first two are an 'I' and its 'A', so a round acknowledges
        // at least one vector.
        int messages = 2 + static_cast<int>(rng() % 40);
        for (int m = 0; m < messages; ++m) {
            ASSERT_EQ(read(fds[0], msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
            take(msg);
        }
        usleep(rng() % 3000);
        kill(pid, SIGKILL);
        // What the child said after the last message read is still news.
        while (read(fds[0], msg, sizeof msg) == static_cast<ssize_t>(sizeof msg))
            take(msg);
        close(fds[0]);
        int status = 0;
        // The child must be gone before the open, as its lock would otherwise still stand.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

        ZVEC_Collection *c = nullptr;
        ASSERT_EQ(zvec_collection_open("v", &c), 0) << zvec_last_error();
        for (uint64_t id : acknowledged)
            ASSERT_TRUE(HoldsWhole(c, id, kDim)) << "acknowledged id " << id;
        uint64_t live = acknowledged.size();
        if (in_flight_first != 0) {
            // The first id decides for the whole range. If it is there the others must be too, and
            // the range joins the acknowledged ids that later rounds check again.
            bool first_there = HoldsWhole(c, in_flight_first, kDim);
            for (uint64_t id = in_flight_first; id <= in_flight_last; ++id)
                EXPECT_EQ(HoldsWhole(c, id, kDim), first_there) << "in-flight id " << id;
            if (first_there) {
                for (uint64_t id = in_flight_first; id <= in_flight_last; ++id)
                    acknowledged.insert(id);
                live = acknowledged.size();
            }
        }
        EXPECT_EQ(Count(c), live);
        next_id = acknowledged.empty() ? 1 : *acknowledged.rbegin() + 1;
        ZVEC_CollectionDef def;
        zvec_collection_get_definition(c, &def);
        // A lost write must not use up ids: with 9 the highest survivor and 10 to 12 lost, the
        // next id is 10 again.
        EXPECT_EQ(def.next_record_id, next_id);
        zvec_collection_close(c);
    }
}

} // namespace
