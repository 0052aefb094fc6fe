// The page file on its own: checksummed pages, transactions, the log's
// recovery from what a crash leaves, the lock, and a handle that stops
// writing after a failure part-way.
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "vector_fixture.h"

namespace {

// Builds a page with a valid header and a checksum field of zero at offset 28, which the writer
// fills in. Everything past the header keeps the fill value, so tests can tell page versions apart
// by looking at byte 100.
std::string MakePage(uint64_t page_no, uint8_t fill)
{
    std::string page(ZVEC_PAGE_SIZE, static_cast<char>(fill));
    uint8_t *p = reinterpret_cast<uint8_t *>(page.data());
    StoreLE32(p, ZVEC_PAGE_MAGIC);
    StoreLE16(p + 4, 2);
    StoreLE16(p + 6, 2);
    StoreLE64(p + 8, page_no);
    StoreLE32(p + 28, 0);
    return page;
}

// The pointer is only good while the string lives. Passing U(MakePage(...)) straight into a call
// works because the temporary lasts until the end of that full expression.
const uint8_t *U(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// A log record as the writer lays it out.
std::string WalRecord(uint32_t kind, uint64_t txn, uint64_t page_no, uint64_t count, bool before,
                      const std::string &payload)
{
    std::string rec(ZVEC_WAL_RECORD_SIZE, '\0');
    uint8_t *r = reinterpret_cast<uint8_t *>(rec.data());
    std::memcpy(r, "VWAL", 4);
    StoreLE32(r + 4, 1);
    StoreLE32(r + 8, kind);
    StoreLE32(r + 12, 56);
    StoreLE64(r + 16, txn);
    StoreLE64(r + 24, page_no);
    StoreLE64(r + 32, count);
    // With the flag set, the payload is the old page image followed by the new one. A page that
    // did not exist before has no old image, so its payload is the new image alone.
    StoreLE32(r + 40, before ? 1 : 0);
    StoreLE32(r + 44, static_cast<uint32_t>(payload.size()));
    // The checksum is taken while its own field at offset 48 is still zero. For a prepare, kind 1,
    // the hash of the payload is XORed in; a commit, kind 2, has no payload to cover.
    uint32_t sum = zvec_fnv1a(r, 56);
    if (kind == 1)
        sum ^= zvec_fnv1a(payload.data(), payload.size());
    StoreLE32(r + 48, sum);
    return rec + payload;
}

class PageFileTest : public VectorStoreTest {
protected:
    // A file of the given pages, written through the page file.
    void Build(const std::string &name, const std::vector<std::string> &pages)
    {
        // Creating refuses an existing file, so a test that builds the same name again in a loop
        // has to delete it first.
        ZVEC_File *f = zvec_file_create(home.sub(name).c_str());
        ASSERT_NE(f, nullptr) << zvec_last_error();
        for (size_t i = 0; i < pages.size(); ++i)
            ASSERT_EQ(zvec_file_write_page(f, i, U(pages[i])), 0);
        zvec_file_close(f);
    }
    std::string Page(const std::string &name, uint64_t n) { return Bytes(name).substr(n * ZVEC_PAGE_SIZE, ZVEC_PAGE_SIZE); }
};

TEST_F(PageFileTest, FnvAndChecksumFollowTheFormat)
{
    EXPECT_EQ(zvec_fnv1a("abc", 3), 0x1A47E90Bu);
    // Hashing no bytes returns the FNV-1a starting value unchanged, which pins the basis
    // separately from the multiply step checked by "abc".
    EXPECT_EQ(zvec_fnv1a("", 0), 0x811C9DC5u);
    Build("f", {MakePage(0, 7)});
    std::string page = Page("f", 0);
    ASSERT_EQ(page.size(), ZVEC_PAGE_SIZE);
    EXPECT_EQ(std::string(page, 0, 4), std::string("\x43\x45\x56\x5A", 4));
    uint32_t stored = LoadLE32(U(page) + 28);
    EXPECT_NE(stored, 0u);
    // The page read back already contains its checksum, yet hashing it gives the same value. The
    // function's result must therefore not depend on what the checksum field holds.
    EXPECT_EQ(stored, zvec_page_checksum(U(page)));
    // Log and checkpoint are settled after every write.
    EXPECT_EQ(Bytes("f.vwal"), "");
    EXPECT_EQ(Bytes("f.vchk").size(), ZVEC_CHECKPOINT_SIZE);
}

TEST_F(PageFileTest, FlippedByteInADataPageIsReportedOnRead)
{
    Build("f", {MakePage(0, 1), MakePage(1, 2)});
    std::string bytes = Bytes("f");
    // Damages byte 100 of page 1 only. The open still succeeds and page 0 still reads, so
    // checksums are tested page by page on reading, not for the whole file at open.
    bytes[ZVEC_PAGE_SIZE + 100] ^= 0x01;
    home.write("f", bytes);
    ZVEC_File *f = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(f, nullptr);
    uint8_t buf[ZVEC_PAGE_SIZE];
    EXPECT_EQ(zvec_file_read_page(f, 0, buf), 0);
    EXPECT_EQ(zvec_file_read_page(f, 1, buf), ZVEC_ERR_CORRUPT);
    EXPECT_STREQ(zvec_last_error(), "zvec_file_read_page: page checksum mismatch");
    // Page 2 lies past the end of a two-page file. That is an I/O error, kept apart from the
    // corruption code.
    EXPECT_EQ(zvec_file_read_page(f, 2, buf), ZVEC_ERR_IO);
    zvec_file_close(f);
}

TEST_F(PageFileTest, PagesWithoutMagicOrWithZeroChecksumAreNotTested)
{
    std::string plain(ZVEC_PAGE_SIZE, 'x');
    std::string unsummed = MakePage(1, 3);
    // Writes the file directly, because the page file's own writer would fill in the missing
    // checksum and the zero case would never reach the reader.
    home.write("f", plain + unsummed);
    ZVEC_File *f = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(f, nullptr);
    uint8_t buf[ZVEC_PAGE_SIZE];
    EXPECT_EQ(zvec_file_read_page(f, 0, buf), 0);
    EXPECT_EQ(zvec_file_read_page(f, 1, buf), 0);
    EXPECT_EQ(std::memcmp(buf, unsummed.data(), ZVEC_PAGE_SIZE), 0);
    zvec_file_close(f);
}

TEST_F(PageFileTest, TransactionStagesUntilCommitAndRollbackLeavesTheFileAsItWas)
{
    Build("f", {MakePage(0, 1), MakePage(1, 2)});
    std::string before = Bytes("f");
    ZVEC_File *f = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(zvec_file_begin(f), 0);
    EXPECT_EQ(zvec_file_begin(f), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "zvec transaction already active");
    std::string changed = MakePage(1, 9);
    ASSERT_EQ(zvec_file_write_page(f, 1, U(changed)), 0);
    // Staging page 4 in a two-page file makes the count 5, the highest staged page plus one. Count
    // and reads inside the transaction see staged pages, while the file on disk stays byte for
    // byte the same.
    ASSERT_EQ(zvec_file_write_page(f, 4, U(MakePage(4, 5))), 0);
    uint64_t count = 0;
    ASSERT_EQ(zvec_file_page_count(f, &count), 0);
    EXPECT_EQ(count, 5u);
    uint8_t buf[ZVEC_PAGE_SIZE];
    ASSERT_EQ(zvec_file_read_page(f, 1, buf), 0);
    EXPECT_EQ(buf[100], 9);
    EXPECT_EQ(Bytes("f"), before);
    // Rollback ends the transaction, so the second call is refused, and page 1 reads as its old
    // fill of 2 again. The same handle can then begin a new transaction.
    ASSERT_EQ(zvec_file_rollback(f), 0);
    EXPECT_EQ(zvec_file_rollback(f), ZVEC_ERR_ARGUMENT);
    EXPECT_STREQ(zvec_last_error(), "zvec transaction is not active");
    EXPECT_EQ(Bytes("f"), before);
    ASSERT_EQ(zvec_file_read_page(f, 1, buf), 0);
    EXPECT_EQ(buf[100], 2);

    ASSERT_EQ(zvec_file_begin(f), 0);
    ASSERT_EQ(zvec_file_write_page(f, 1, U(changed)), 0);
    ASSERT_EQ(zvec_file_write_page(f, 2, U(MakePage(2, 6))), 0);
    ASSERT_EQ(zvec_file_commit(f), 0);
    EXPECT_FALSE(zvec_file_in_transaction(f));
    zvec_file_close(f);
    EXPECT_EQ(Page("f", 1)[100], 9);
    EXPECT_EQ(Page("f", 2)[100], 6);
    EXPECT_EQ(Bytes("f.vwal"), "");
}

TEST_F(PageFileTest, CommittedLogIsRedoneAndUncommittedLogIsUndone)
{
    std::string p0 = MakePage(0, 1), p1 = MakePage(1, 2);
    std::string n1 = MakePage(1, 8), n2 = MakePage(2, 9);
    // Stored images carry their checksums, as the writer puts them.
    for (std::string *p : {&p1, &n1, &n2})
        StoreLE32(reinterpret_cast<uint8_t *>(p->data()) + 28, zvec_page_checksum(U(*p)));
    struct Case {
        const char *name;
        bool commit;
        char expect_page1;
        uint64_t expect_pages;
    } cases[] = {{"redo", true, 8, 3}, {"undo", false, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.name, {p0, p1});
        // The crash left page 1 half rewritten and page 2 appended.
        std::string torn_p1 = n1.substr(0, 150) + p1.substr(150);
        home.write(c.name, Bytes(c.name).substr(0, ZVEC_PAGE_SIZE) + torn_p1 + n2);
        // Both records give 2 as the page count before the transaction. Page 1 existed and has
        // both images, page 2 was appended and has only the new one.
        std::string log = WalRecord(1, 41, 1, 2, true, p1 + n1) + WalRecord(1, 41, 2, 2, false, n2);
        if (c.commit)
            log += WalRecord(2, 41, 0, 0, false, "");
        home.write(std::string(c.name) + ".vwal", log);
        ZVEC_File *f = zvec_file_open(home.sub(c.name).c_str());
        ASSERT_NE(f, nullptr) << zvec_last_error();
        // The next id must be above 41 even when transaction 41 was undone, so that an id found in
        // a log is not used for a second transaction.
        EXPECT_GT(zvec_file_next_transaction_id(f), 41u);
        uint64_t count = 0;
        ASSERT_EQ(zvec_file_page_count(f, &count), 0);
        // Redo keeps the appended page, giving 3 pages. Undo has no old image for page 2 and
        // instead cuts the file back to the logged count of 2.
        EXPECT_EQ(count, c.expect_pages);
        uint8_t buf[ZVEC_PAGE_SIZE];
        EXPECT_EQ(zvec_file_read_page(f, 1, buf), 0) << zvec_last_error();
        zvec_file_close(f);
        EXPECT_EQ(Page(c.name, 1), c.commit ? n1 : p1);
        EXPECT_EQ(Bytes(std::string(c.name) + ".vwal"), "");
        std::string chk = Bytes(std::string(c.name) + ".vchk");
        ASSERT_EQ(chk.size(), ZVEC_CHECKPOINT_SIZE);
        // The checkpoint names transaction 41 in both cases, as undoing it settles it just as well
        // as redoing it. Its checksum at offset 16 covers the 16 bytes before it.
        EXPECT_EQ(LoadLE64(U(chk) + 8), 41u);
        EXPECT_EQ(LoadLE32(U(chk) + 16), zvec_fnv1a(chk.data(), 16));
    }
}

TEST_F(PageFileTest, DamagedLogsFailTheOpenWithTheirOwnMessage)
{
    std::string p0 = MakePage(0, 1);
    std::string n0 = MakePage(0, 4);
    std::string good = WalRecord(1, 5, 0, 1, true, p0 + n0);
    std::string flipped = good;
    // The flipped byte lies in the payload, behind an intact header, so only the checksum can
    // notice it.
    flipped[ZVEC_WAL_RECORD_SIZE + 300] ^= 0x40;
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string mixed = good + WalRecord(1, 6, 0, 1, true, p0 + n0);
    // The flag says there is no old image, but the payload holds two pages. The checksum was
    // computed over exactly these bytes and matches, so the refusal must come from comparing flag
    // and length.
    std::string bad_shape = WalRecord(1, 5, 0, 1, false, p0 + n0);
    struct Case {
        std::string log;
        const char *message;
    } cases[] = {
        {flipped, "zvec WAL checksum mismatch"},
        {bad_magic, "zvec WAL header is corrupt"},
        {WalRecord(2, 5, 0, 0, false, ""), "zvec WAL commit is corrupt"},
        {good + WalRecord(2, 9, 0, 0, false, ""), "zvec WAL commit is corrupt"},
        {mixed, "zvec WAL transaction mismatch"},
        {bad_shape, "zvec WAL prepare is corrupt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Build("f", {p0});
        home.write("f.vwal", c.log);
        int32_t code = 0;
        // Clears the message of the previous case, so that an open which fails without setting one
        // can't pass on a leftover text.
        zvec_set_error(nullptr);
        EXPECT_EQ(zvec_file_open_status(home.sub("f").c_str(), &code), nullptr);
        EXPECT_EQ(code, ZVEC_ERR_CORRUPT);
        EXPECT_STREQ(zvec_last_error(), c.message);
        zvec_file_delete(home.sub("f").c_str());
    }
}

// A log that simply ends too early is taken as an append the crash interrupted, and the open
// succeeds. This differs from the damaged logs above, where the bytes are complete but wrong and
// the open fails.
TEST_F(PageFileTest, TornTailIsDiscarded)
{
    std::string p0 = MakePage(0, 1);
    struct Case {
        const char *name;
        std::string log;
    } cases[] = {
        {"part of a first record", WalRecord(1, 3, 0, 1, true, p0 + p0).substr(0, 30)},
        {"a prepare without its whole payload", WalRecord(1, 3, 0, 1, true, p0 + MakePage(0, 7)).substr(0, 5000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Build("f", {p0});
        std::string before = Bytes("f");
        home.write("f.vwal", c.log);
        ZVEC_File *f = zvec_file_open(home.sub("f").c_str());
        ASSERT_NE(f, nullptr) << zvec_last_error();
        zvec_file_close(f);
        EXPECT_EQ(Bytes("f"), before);
        EXPECT_EQ(Bytes("f.vwal"), "");
        zvec_file_delete(home.sub("f").c_str());
    }
}

TEST_F(PageFileTest, LockTimeoutSettingAndASecondHandleTimingOut)
{
    struct Case {
        const char *value;
        uint32_t ms;
    } cases[] = {{"0", 30000}, {"40000", 30000}, {"", 30000}, {"12x", 30000}, {"500", 500}, {"30000", 30000}};
    // Zero, a value above 30000, empty text and trailing letters all fall back to 30000. The
    // setting is read on each call, as every round sees its new value.
    for (const Case &c : cases) {
        setenv("ZVEC_LOCK_TIMEOUT_MS", c.value, 1);
        EXPECT_EQ(zvec_lock_timeout_ms(), c.ms) << c.value;
    }
    Build("f", {MakePage(0, 1)});
    ZVEC_File *first = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(first, nullptr);
    // One millisecond keeps the expected lock failures short; with the default, each refused open
    // could wait up to 30 seconds.
    setenv("ZVEC_LOCK_TIMEOUT_MS", "1", 1);
    int32_t code = 0;
    // The same thread counts as another opener: one handle per file.
    EXPECT_EQ(zvec_file_open_status(home.sub("f").c_str(), &code), nullptr);
    EXPECT_EQ(code, ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "zvec collection lock timeout");
    // The child process exits with 0 when its open is refused, so the lock holds between processes
    // as well as between handles in one process.
    EXPECT_EQ(RunChild([&] { return zvec_file_open(home.sub("f").c_str()) == nullptr ? 0 : 1; }), 0);
    zvec_file_close(first);
    ZVEC_File *again = zvec_file_open(home.sub("f").c_str());
    EXPECT_NE(again, nullptr);
    zvec_file_close(again);
    // The lock file stays after the last close. Its presence alone does not mean that somebody
    // holds the lock.
    EXPECT_TRUE(home.exists("f.vlck"));
}

TEST_F(PageFileTest, CreateRefusesAnExistingFile)
{
    Build("f", {MakePage(0, 1)});
    EXPECT_EQ(zvec_file_create(home.sub("f").c_str()), nullptr);
    EXPECT_STREQ(zvec_last_error(), "zvec_file_create: file already exists");
    EXPECT_EQ(zvec_file_open(home.sub("missing").c_str()), nullptr);
    EXPECT_STREQ(zvec_last_error(), "zvec_file_open: file does not exist or cannot be opened");
}

TEST_F(PageFileTest, TransactionBeyondRecoveryLimitIsRefusedBeforeCommit)
{
    Build("f", {MakePage(0, 1)});
    ZVEC_File *f = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(zvec_file_begin(f), 0);
    std::string page = MakePage(0, 3);
    // Stages pages 1 up to the limit, leaving the existing page 0 alone. The same buffer serves
    // for all of them, since the write accepts a page whose header number differs from its
    // position.
    for (uint64_t i = 0; i < ZVEC_WAL_MAX_PREPARES; ++i)
        ASSERT_EQ(zvec_file_write_page(f, i + 1, U(page)), 0);
    // Rewriting a staged page is no new page.
    EXPECT_EQ(zvec_file_write_page(f, 1, U(page)), 0);
    // Refusing one page too many does not end the transaction: the commit below still stores the
    // pages staged before. With a limit of 4096 the file then has 4097 pages, counting page 0.
    EXPECT_EQ(zvec_file_write_page(f, ZVEC_WAL_MAX_PREPARES + 1, U(page)), ZVEC_ERR_FAILURE);
    EXPECT_STREQ(zvec_last_error(), "zvec transaction exceeds 4096 pages");
    ASSERT_EQ(zvec_file_commit(f), 0);
    zvec_file_close(f);
    ZVEC_File *g = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(g, nullptr);
    uint64_t count = 0;
    zvec_file_page_count(g, &count);
    EXPECT_EQ(count, ZVEC_WAL_MAX_PREPARES + 1);
    zvec_file_close(g);
}

TEST_F(PageFileTest, FailedWriteLeavesTheLogForTheNextOpen)
{
    Build("f", {MakePage(0, 1), MakePage(1, 2)});
    ZVEC_File *f = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(f, nullptr);
    // A log that cannot be written to: a directory where the log file goes is
    // not possible to open for writing, so the write fails before anything.
    ASSERT_EQ(std::remove(home.sub("f.vwal").c_str()), 0);
    home.mkdir("f.vwal");
    EXPECT_EQ(zvec_file_write_page(f, 1, U(MakePage(1, 5))), ZVEC_ERR_IO);
    EXPECT_STREQ(zvec_last_error(), "zvec_file_write_page: WAL open failed");
    // The failure came before the log or the data was touched, so the handle stays usable, and the
    // next write gets as far as the checkpoint.
    EXPECT_FALSE(zvec_file_is_broken(f));
    rmdir(home.sub("f.vwal").c_str());
    // A checkpoint that cannot be written: the data and commit are durable,
    // the log still holds them, and the handle stops writing.
    ASSERT_EQ(std::remove(home.sub("f.vchk").c_str()), 0);
    home.mkdir("f.vchk");
    EXPECT_EQ(zvec_file_write_page(f, 1, U(MakePage(1, 6))), ZVEC_ERR_IO);
    EXPECT_STREQ(zvec_last_error(), "zvec_file_write_page: checkpoint failed");
    EXPECT_TRUE(zvec_file_is_broken(f));
    std::string log = Bytes("f.vwal");
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(zvec_file_write_page(f, 1, U(MakePage(1, 7))), ZVEC_ERR_ARGUMENT);
    EXPECT_EQ(zvec_file_begin(f), ZVEC_ERR_ARGUMENT);
    // The refused write and begin must leave the log untouched, because it is what the next open
    // uses to finish the interrupted write.
    EXPECT_EQ(Bytes("f.vwal"), log);
    zvec_file_close(f);
    // Frees the checkpoint's name again, so that the open can write the file there after replaying
    // the log.
    rmdir(home.sub("f.vchk").c_str());
    ZVEC_File *g = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(g, nullptr) << zvec_last_error();
    zvec_file_close(g);
    // The fill is 6: the write with 5 never reached the log, the one with 7 was refused, and the
    // one with 6 was committed although its call returned an error.
    EXPECT_EQ(Page("f", 1)[100], 6);
    EXPECT_EQ(Bytes("f.vwal"), "");

    // The same for a transaction: its commit record is durable, the log
    // stays for the next open, and the handle neither writes nor begins.
    ZVEC_File *h = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(zvec_file_begin(h), 0);
    ASSERT_EQ(zvec_file_write_page(h, 1, U(MakePage(1, 11))), 0);
    ASSERT_EQ(zvec_file_write_page(h, 3, U(MakePage(3, 12))), 0);
    ASSERT_EQ(std::remove(home.sub("f.vchk").c_str()), 0);
    home.mkdir("f.vchk");
    EXPECT_EQ(zvec_file_commit(h), ZVEC_ERR_IO);
    EXPECT_STREQ(zvec_last_error(), "zvec transaction checkpoint failed");
    // A commit that fails at the checkpoint leaves the transaction marked as active, yet a second
    // commit is refused. Rollback is the call that still succeeds.
    EXPECT_TRUE(zvec_file_in_transaction(h));
    EXPECT_EQ(zvec_file_commit(h), ZVEC_ERR_ARGUMENT);
    // Rollback returns 0 here but does not take back the durable commit. The log remains, and the
    // next open yields fills 11 and 12 on pages 1 and 3.
    EXPECT_EQ(zvec_file_rollback(h), 0);
    EXPECT_EQ(zvec_file_write_page(h, 1, U(MakePage(1, 13))), ZVEC_ERR_ARGUMENT);
    EXPECT_FALSE(Bytes("f.vwal").empty());
    zvec_file_close(h);
    rmdir(home.sub("f.vchk").c_str());
    h = zvec_file_open(home.sub("f").c_str());
    ASSERT_NE(h, nullptr) << zvec_last_error();
    zvec_file_close(h);
    EXPECT_EQ(Page("f", 1)[100], 11);
    EXPECT_EQ(Page("f", 3)[100], 12);
    EXPECT_EQ(Bytes("f.vwal"), "");
}

} // namespace
