// Collections: the checks of create, the counters the open repairs, the
// transaction that takes the definition along, drop, and the lock between
// handles.
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "vector_fixture.h"

namespace {

using CollectionTest = VectorStoreTest;

// The rows run in order against one store, so a row may rest on an earlier one: ok4096 is created
// first and refused with -5 when its name comes back in the last row. The numeric limits are
// tested from both sides: dim 4096 passes and 4097 fails, metric 3 passes and 4 fails, a chunk of
// 8192 passes and 8193 fails.
TEST_F(CollectionTest, CreateChecksItsArgumentsInOrder)
{
    struct Case {
        const char *name;
        uint32_t dim, metric;
        const char *table, *key, *fields, *provider;
        uint32_t chunk, overlap;
        int32_t code;
        const char *message;
    } cases[] = {
        {"", 4, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, -6, "zvec_collection_create: bad collection name"},
        {"../x", 4, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, -6, "zvec_collection_create: bad collection name"},
        {"a/b", 4, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, -6, "zvec_collection_create: bad collection name"},
        {"d0", 0, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, -6, "zvec_collection_create: dim must be between 1 and 4096"},
        {"d1", 4097, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, -6, "zvec_collection_create: dim must be between 1 and 4096"},
        {"m", 4, 4, nullptr, nullptr, nullptr, nullptr, 0, 0, -6, "zvec_collection_create: unknown metric"},
        {"r", 4, 1, "t", nullptr, nullptr, nullptr, 0, 0, -6,
         "zvec_collection_create_related: source table and key must be specified together"},
        {"r2", 4, 1, "t", "", nullptr, nullptr, 0, 0, -6,
         "zvec_collection_create_related: invalid or overlong relationship field"},
        {"p", 4, 1, nullptr, nullptr, nullptr, "prov", 10, 10, -6,
         "zvec_collection_create: invalid provider or chunking configuration"},
        {"p2", 4, 1, nullptr, nullptr, nullptr, "prov", 8193, 0, -6,
         "zvec_collection_create: invalid provider or chunking configuration"},
        {"c", 4, 1, nullptr, nullptr, nullptr, nullptr, 0, 5, -6,
         "zvec_collection_create: chunking requires a provider configuration"},
        {"ok4096", 4096, 2, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, ""},
        {"okp", 4, 3, "t", "k", "a,b", "prov", 8192, 8191, 0, ""},
        {"ok4096", 4, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, -5, "zvec_collection_create: collection already exists"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zvec_collection_create(c.name, c.dim, c.metric, c.table, c.key, c.fields, c.provider, c.chunk,
                                         c.overlap),
                  c.code);
        // The text is compared on success as well. The first ok4096 row follows a refused one and
        // expects an empty message, so a successful create must clear what the last failure left.
        EXPECT_STREQ(zvec_last_error(), c.message);
    }
    EXPECT_FALSE(home.exists("../x.zvec"));
    // okp has the optional arguments set, so its stored definition shows whether they survive the
    // trip through the file. Its overlap of 8191 is the largest that stays below the chunk of
    // 8192; the row with 10 and 10 was refused.
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("okp", &c), 0);
    ZVEC_CollectionDef def;
    ASSERT_EQ(zvec_collection_get_definition(c, &def), 0);
    EXPECT_STREQ(def.name, "okp");
    EXPECT_EQ(def.dimension, 4u);
    EXPECT_EQ(def.metric, 3u);
    EXPECT_EQ(def.next_record_id, 1u);
    EXPECT_STREQ(def.source_table, "t");
    EXPECT_STREQ(def.source_text_fields, "a,b");
    EXPECT_EQ(def.binding_flags, 1u);
    EXPECT_STREQ(def.provider_name, "prov");
    EXPECT_EQ(def.chunk_overlap, 8191u);
    EXPECT_EQ(def.provider_flag, 1u);
    zvec_collection_close(c);
    EXPECT_FALSE(home.exists("okp.zvec.vnew"));
    zvec_reset();
    EXPECT_EQ(zvec_collection_create_simple("x", 4, 1), ZVEC_ERR_NOT_INITIALISED);
    EXPECT_EQ(zvec_collection_open("okp", &c), ZVEC_ERR_NOT_INITIALISED);
}

TEST_F(CollectionTest, OpenRepairsLaggingCountersAndCutsAnUnformattedLastPage)
{
    ASSERT_EQ(zvec_collection_create_simple("v", 8, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    // Taken before the first insert, so this copy of page 0 holds a definition with no records and
    // next id 1.
    std::string page0 = Bytes("v.zvec").substr(0, ZVEC_PAGE_SIZE);
    for (uint64_t id = 1; id <= 5; ++id)
        ASSERT_EQ(InsertId(c, id, 8), 0);
    ASSERT_EQ(zvec_delete(c, 2), 0);
    // A crash before the definition was written: page 0 still says empty;
    // a page allocated and never formatted follows the data.
    std::string bytes = Bytes("v.zvec");
    zvec_collection_close(c);
    // The file is put together from the old page 0, the one data page and a page of zeros: three
    // pages, with counters that lag behind the records.
    home.write("v.zvec", page0 + bytes.substr(ZVEC_PAGE_SIZE) + std::string(ZVEC_PAGE_SIZE, '\0'));
    ASSERT_EQ(zvec_collection_open("v", &c), 0) << zvec_last_error();
    ZVEC_CollectionDef def;
    zvec_collection_get_definition(c, &def);
    // Page 0 claimed none, so both numbers must come from the data page: five inserts less one
    // delete leave 4 records, and the highest id 5 makes the next one 6.
    EXPECT_EQ(def.record_count, 4u);
    EXPECT_EQ(def.next_record_id, 6u);
    EXPECT_TRUE(HoldsWhole(c, 5, 8));
    EXPECT_EQ(zvec_get(c, 2, nullptr), ZVEC_ERR_ARGUMENT);
    zvec_collection_close(c);
    EXPECT_EQ(Bytes("v.zvec").size(), 2 * ZVEC_PAGE_SIZE);
    // The repaired definition was written at once.
    ZVEC_CollectionDef stored;
    // Decoded straight from the bytes at offset 32 of page 0, since another open would repair the
    // counters again and hide a definition that was never written.
    zvec_definition_decode(reinterpret_cast<const uint8_t *>(Bytes("v.zvec").data()) + 32, stored);
    EXPECT_EQ(stored.record_count, 4u);

    // A zero page before the last one is damage, not an unfinished append.
    bytes = Bytes("v.zvec");
    // The zero page now sits at index 1 with the data page behind it. Cutting the file there would
    // lose records, so open must refuse it.
    home.write("v.zvec", bytes.substr(0, ZVEC_PAGE_SIZE) + std::string(ZVEC_PAGE_SIZE, '\0') + bytes.substr(ZVEC_PAGE_SIZE));
    EXPECT_EQ(zvec_collection_open("v", &c), ZVEC_ERR_CORRUPT);
    EXPECT_STREQ(zvec_last_error(), "zvec recovery: corrupt data page layout");
}

TEST_F(CollectionTest, OpenReportsMissingLockedAndDamagedCollectionsApart)
{
    ZVEC_Collection *c = nullptr;
    EXPECT_EQ(zvec_collection_open("nothing", &c), ZVEC_ERR_NOT_FOUND);
    EXPECT_STREQ(zvec_last_error(), "zvec_collection_open: collection does not exist");
    EXPECT_FALSE(home.exists("nothing.zvec.vlck"));
    EXPECT_EQ(zvec_collection_open("../etc", &c), ZVEC_ERR_ARGUMENT);

    ASSERT_EQ(zvec_collection_create_simple("v", 4, 1), 0);
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    // One millisecond keeps the expected timeouts short. The setting stays for the rest of the
    // test, so an open that failed without letting go of its lock would show up as a timeout in a
    // later step.
    setenv("ZVEC_LOCK_TIMEOUT_MS", "1", 1);
    ZVEC_Collection *second = nullptr;
    EXPECT_EQ(zvec_collection_open("v", &second), ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "zvec collection lock timeout");
    // A held collection is not dropped from under its handle.
    EXPECT_EQ(zvec_collection_drop("v"), ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "zvec collection lock timeout");
    EXPECT_TRUE(home.exists("v.zvec"));
    EXPECT_TRUE(home.exists("v.zvec.vlck"));
    zvec_collection_close(c);

    home.write("v.zvec.vwal", "VWAL garbage that is no record at all, but long enough to be one");
    EXPECT_EQ(zvec_collection_open("v", &c), ZVEC_ERR_CORRUPT);
    EXPECT_STREQ(zvec_last_error(), "zvec WAL header is corrupt");

    // Damage in a data page deep in the file, and in the catalog page.
    home.write("v.zvec.vwal", "");
    // Twenty records of 900 values take a page each, which with page 0 gives the 21 pages checked
    // below.
    ASSERT_EQ(zvec_collection_create_simple("w", 900, 1), 0);
    ASSERT_EQ(zvec_collection_open("w", &c), 0);
    ASSERT_EQ(zvec_collection_begin(c), 0);
    for (uint64_t id = 1; id <= 20; ++id)
        ASSERT_EQ(InsertId(c, id, 900), 0);
    ASSERT_EQ(zvec_collection_commit(c), 0);
    zvec_collection_close(c);
    std::string pages = Bytes("w.zvec");
    ASSERT_EQ(pages.size(), 21 * ZVEC_PAGE_SIZE);
    // Page 20 is the last one: an all-zero last page is cut off at open, but a formatted one with
    // a wrong checksum must be reported, not dropped.
    for (size_t damaged : {size_t(3), size_t(11), size_t(20)}) {
        SCOPED_TRACE(damaged);
        std::string copy = pages;
        copy[damaged * ZVEC_PAGE_SIZE + 3000] ^= 0x01;
        home.write("w.zvec", copy);
        EXPECT_EQ(zvec_collection_open("w", &c), ZVEC_ERR_CORRUPT);
        EXPECT_STREQ(zvec_last_error(), "zvec_file_read_page: page checksum mismatch");
    }
    home.write("w.zvec", pages);
    ASSERT_EQ(zvec_collection_open("w", &c), 0);
    EXPECT_TRUE(HoldsWhole(c, 20, 900));
    zvec_collection_close(c);

    std::string bytes = Bytes("v.zvec");
    // Byte 40 lies in page 0 within the definition, which starts at offset 32. The garbage log was
    // emptied earlier, so the checksum is what open has to report.
    bytes[40] ^= 0x10;
    home.write("v.zvec", bytes);
    EXPECT_EQ(zvec_collection_open("v", &c), ZVEC_ERR_CORRUPT);
    EXPECT_STREQ(zvec_last_error(), "zvec_file_read_page: page checksum mismatch");
}

// Ids are given out from the definition's next_record_id, so a rollback has to restore that
// counter with the records. The steps build on each other: the collection holds id 1 alone after
// the rollbacks and ids 1 to 3 after the commit.
TEST_F(CollectionTest, RollbackRestoresDefinitionAndIdsCommitKeepsThem)
{
    ASSERT_EQ(zvec_collection_create_simple("v", 4, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    ASSERT_EQ(InsertId(c, 1, 4), 0);
    ASSERT_EQ(zvec_collection_begin(c), 0);
    ASSERT_EQ(InsertId(c, 0, 4), 0);  // takes id 2
    ASSERT_EQ(zvec_delete(c, 1), 0);
    ZVEC_Record staged = {};
    EXPECT_EQ(zvec_get(c, 2, &staged), 0);
    zvec_record_free(&staged);
    ASSERT_EQ(zvec_collection_rollback(c), 0);
    EXPECT_EQ(Count(c), 1u);
    EXPECT_TRUE(HoldsWhole(c, 1, 4));
    ZVEC_Record r = {};
    EXPECT_EQ(zvec_get(c, 2, &r), ZVEC_ERR_NOT_FOUND);
    ZVEC_CollectionDef def;
    zvec_collection_get_definition(c, &def);
    // The transaction had moved the counter to 3 by taking id 2; the rollback sets it back to 2.
    EXPECT_EQ(def.next_record_id, 2u);
    // Ids freed by the rollback are free again, and ids deleted come back.
    EXPECT_EQ(InsertId(c, 1, 4), ZVEC_ERR_EXISTS);
    // A record deleted and inserted anew in one transaction is, after the
    // rollback, the old record in its old place.
    ASSERT_EQ(zvec_collection_begin(c), 0);
    ASSERT_EQ(zvec_delete(c, 1), 0);
    // The metadata marks the new record. A length of 0 below shows that the old one, inserted
    // without any, came back.
    ASSERT_EQ(InsertId(c, 1, 4, "again"), 0);
    ASSERT_EQ(zvec_collection_rollback(c), 0);
    ZVEC_Record old = {};
    ASSERT_EQ(zvec_get(c, 1, &old), 0);
    EXPECT_EQ(old.metadata_length, 0u);
    zvec_record_free(&old);
    ASSERT_EQ(zvec_delete(c, 1), 0);
    ASSERT_EQ(InsertId(c, 1, 4), 0);

    ASSERT_EQ(zvec_collection_begin(c), 0);
    ASSERT_EQ(InsertId(c, 2, 4), 0);
    ASSERT_EQ(InsertId(c, 3, 4), 0);
    ASSERT_EQ(zvec_collection_commit(c), 0);
    // The first commit ended the transaction, so a second has nothing to work on and is an
    // argument error.
    EXPECT_EQ(zvec_collection_commit(c), ZVEC_ERR_ARGUMENT);
    zvec_collection_close(c);
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    EXPECT_EQ(Count(c), 3u);
    EXPECT_TRUE(HoldsWhole(c, 3, 4));
    // Closing inside a transaction throws it away.
    ASSERT_EQ(zvec_collection_begin(c), 0);
    ASSERT_EQ(InsertId(c, 9, 4), 0);
    zvec_collection_close(c);
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    EXPECT_EQ(Count(c), 3u);
    EXPECT_EQ(zvec_get(c, 9, &r), ZVEC_ERR_NOT_FOUND);
    zvec_collection_close(c);
}

// A transaction may stage as many pages as recovery replays, the catalog
// page its commit writes among them: the record that needs one page more is
// refused on insert, and those before it commit. Vectors of 1005 values take
// a data page each.
TEST_F(CollectionTest, TransactionPageCapRefusesTheInsertThatPassesIt)
{
    constexpr uint32_t kDim = 1005;
    // One place is kept for the catalog page: with the cap of 4096 named in the message below,
    // 4095 one-record pages fit. Ids 2 to 4096 go in and 4097 is refused.
    constexpr uint64_t kFits = ZVEC_WAL_MAX_PREPARES - 1;
    ASSERT_EQ(zvec_collection_create_simple("v", kDim, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    ASSERT_EQ(InsertId(c, 1, kDim), 0);  // page 1 already full before the transaction
    ASSERT_EQ(zvec_collection_begin(c), 0);
    for (uint64_t id = 2; id < 2 + kFits; ++id)
        ASSERT_EQ(InsertId(c, id, kDim), 0) << id;
    EXPECT_EQ(InsertId(c, 2 + kFits, kDim), ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "zvec transaction exceeds 4096 pages");
    // The refused insert must not have been counted, and the transaction stays usable: the commit
    // writes the 4095 records already staged.
    EXPECT_EQ(Count(c), 1 + kFits);
    ASSERT_EQ(zvec_collection_commit(c), 0) << zvec_last_error();
    zvec_collection_close(c);

    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    EXPECT_EQ(Count(c), 1 + kFits);
    EXPECT_TRUE(HoldsWhole(c, 1 + kFits, kDim));
    ZVEC_Record r = {};
    EXPECT_EQ(zvec_get(c, 2 + kFits, &r), ZVEC_ERR_NOT_FOUND);
    zvec_collection_close(c);

    // A full transaction's log is one that recovery replays: the next one,
    // cut off right after its commit record, is whole at the next open.
    int code = RunChild([&] {
        // The parent closed its handle beforehand, because the lock would keep the child out. The
        // codes 1 to 4 tell which step went wrong; 4 means the commit returned instead of ending
        // the process.
        ZVEC_Collection *col = nullptr;
        if (zvec_collection_open("v", &col) != 0 || zvec_collection_begin(col) != 0)
            return 1;
        for (uint64_t id = 2 + kFits; id < 2 + 2 * kFits; ++id)
            if (InsertId(col, id, kDim) != 0)
                return 2;
        if (InsertId(col, 2 + 2 * kFits, kDim) != ZVEC_ERR_FAILURE)
            return 3;
        setenv("ZVEC_WAL_CRASH_STAGE", "after_commit", 1);
        zvec_collection_commit(col);
        return 4;
    });
    ASSERT_EQ(code, ZVEC_WAL_CRASH_EXIT);
    ASSERT_EQ(zvec_collection_open("v", &c), 0) << zvec_last_error();
    EXPECT_EQ(Count(c), 1 + 2 * kFits);
    EXPECT_TRUE(HoldsWhole(c, 1 + 2 * kFits, kDim));
    zvec_collection_close(c);
}

// Drop needs a closed collection, since an open handle holds the lock. Dropping must also free the
// name: a second drop finds nothing, and a new collection under it starts empty with no old record
// showing through.
TEST_F(CollectionTest, DropRemovesTheCollectionAndItsCompanions)
{
    ASSERT_EQ(zvec_collection_create_simple("v", 4, 1), 0);
    ZVEC_Collection *c = nullptr;
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    ASSERT_EQ(InsertId(c, 1, 4), 0);
    zvec_collection_close(c);
    ASSERT_EQ(zvec_collection_drop("v"), 0);
    for (const char *f : {"v.zvec", "v.zvec.vwal", "v.zvec.vchk", "v.zvec.vlck", "v.zvec.vdrop"})
        EXPECT_FALSE(home.exists(f)) << f;
    EXPECT_EQ(zvec_collection_drop("v"), ZVEC_ERR_NOT_FOUND);
    EXPECT_STREQ(zvec_last_error(), "zvec_collection_drop: collection does not exist");
    EXPECT_EQ(zvec_collection_drop("../v"), ZVEC_ERR_ARGUMENT);
    ASSERT_EQ(zvec_collection_create_simple("v", 4, 1), 0);
    ASSERT_EQ(zvec_collection_open("v", &c), 0);
    EXPECT_EQ(Count(c), 0u);
    zvec_collection_close(c);
}

} // namespace
