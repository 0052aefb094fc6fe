
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "core/platform/files.h"
#include "core/platform/paths.h"
#include "exec/result_api.h"
#include "exec/result_table.h"
#include "exec_fixture.h"

namespace {

using ResultRowsTest = ExecTest;

// Two columns 0x14000 characters wide together: four rows fill a chunk.
const std::vector<ColumnSpec> kWideColumns = {{"a", 'C', 0x14000 - 4}, {"b", 'C', 4}};


// The form of a temporary name: qrv_PPPPPPPP_XXXXXXXX_XXXXXXXX_NNNNNNNN.<ext>
// with upper-case hexadecimal words (the process id first) and a decimal
// counter; the counter, or "".
std::string TempNameCounter(const std::string &name, const std::string &ext)
{
    auto all = [&](size_t at, size_t n, const char *set) {
        return at + n <= name.size() && name.find_first_not_of(set, at) >= at + n;
    };
    const char *hex = "0123456789ABCDEF";
    if (name.size() != 40 + ext.size() || name.rfind("qrv_", 0) != 0 || !all(4, 8, hex) || name[12] != '_' ||
        !all(13, 8, hex) || name[21] != '_' || !all(22, 8, hex) || name[30] != '_' ||
        !all(31, 8, "0123456789") || name.substr(39) != "." + ext)
        return "";
    return name.substr(31, 8);
}

TEST_F(ResultRowsTest, RowGeometryFollowsTheItems)
{
    QUERYRESULT *q = MakeQuery(kWideColumns);
    EXPECT_EQ(q->RowWidth, 0x14000);
    EXPECT_EQ(q->RowsPerChunk, 4);
    EXPECT_EQ(q->ChunkBytes, 4 * (0x14000 + 1));

    QUERYRESULT *array = MakeQuery({{"line", 'T', 512}});
    EXPECT_EQ(array->RowsPerChunk, 0x50000 / 512);

    // A row wider than a chunk gets a chunk of its own.
    QUERYRESULT *huge = MakeQuery({{"x", 'T', 0x50001}});
    EXPECT_EQ(huge->RowsPerChunk, 1);
    EXPECT_EQ(AddRow(huge, {"big"}), 1);
    EXPECT_EQ(AddRow(huge, {"bigger"}), 1);
    ASSERT_NE(LoadChunkRow(huge, 2), nullptr);
    EXPECT_EQ(Value(huge->RecList), "bigger");
}

TEST_F(ResultRowsTest, ChunksStartSmallAndDoubleUpToAFullChunk)
{
    // A one-row result (every INSERT's) takes a small block, not a full chunk.
    QUERYRESULT *narrow = MakeQuery({{"a", 'C', 10}});
    ASSERT_EQ(AddRow(narrow, {"one"}), 1);
    ASSERT_NE(narrow->FirstChunk, nullptr);
    EXPECT_EQ(narrow->FirstChunk->RowsCap, kFirstRowChunkBytes / 11);
    EXPECT_LT(narrow->FirstChunk->RowsCap, narrow->RowsPerChunk);

    // Four rows fill a full chunk of these: 1, 2, then 4 rows a chunk.
    QUERYRESULT *q = MakeQuery(kWideColumns);
    for (int i = 1; i <= 12; ++i)
        ASSERT_EQ(AddRow(q, {"row" + std::to_string(i), std::to_string(i)}), 1);
    struct Expected {
        int64_t first, last, cap;
    };
    const Expected expected[] = {{1, 1, 1}, {2, 3, 2}, {4, 7, 4}, {8, 11, 4}, {12, 12, 4}};
    ROWCHUNK *chunk = q->FirstChunk;
    for (const Expected &e : expected) {
        ASSERT_NE(chunk, nullptr) << e.first;
        EXPECT_EQ(chunk->FirstRowNo, e.first);
        EXPECT_EQ(chunk->LastRowNo, e.last);
        EXPECT_EQ(chunk->RowsCap, e.cap);
        EXPECT_EQ(FindRowChunk(q, e.last), chunk);
        chunk = chunk->NextChunk;
    }
    EXPECT_EQ(chunk, nullptr);
    EXPECT_EQ(q->ChunkCount, 5);
    EXPECT_EQ(q->ChunkBytesHeld, 15 * (0x14000 + 1));

    for (int n : {4, 5, 1, 12, 3, 8}) {
        ASSERT_EQ(LoadChunkRow(q, n), q->RecList) << n;
        EXPECT_EQ(Value(q->RecList), "row" + std::to_string(n));
        EXPECT_EQ(Value(q->RecList->next), std::to_string(n));
        EXPECT_EQ(q->CurrentRow, n);
    }

    // Truncating gives the emptied chunks back and keeps the count of bytes.
    ASSERT_EQ(TruncateRows(q, 5), 1);
    EXPECT_EQ(q->ChunkCount, 3);
    EXPECT_EQ(q->ChunkBytesHeld, 7 * (0x14000 + 1));
    ASSERT_EQ(AddRow(q, {"again", "6"}), 1);
    ASSERT_NE(LoadChunkRow(q, 6), nullptr);
    EXPECT_EQ(Value(q->RecList), "again");
}

TEST_F(ResultRowsTest, LoadingOutsideTheRowsChangesNothing)
{
    QUERYRESULT *q = MakeQuery({{"a", 'C', 3}});
    ASSERT_EQ(AddRow(q, {"x"}), 1);
    ASSERT_EQ(AddRow(q, {"y"}), 1);
    ASSERT_NE(LoadChunkRow(q, 1), nullptr);
    for (int64_t n : {int64_t{0}, int64_t{3}, int64_t{-1}}) {
        EXPECT_EQ(LoadChunkRow(q, n), nullptr) << n;
        EXPECT_EQ(q->CurrentRow, 1);
    }
    q->DumpMode = 1;
    EXPECT_EQ(LoadChunkRow(q, 2), nullptr);
    EXPECT_EQ(q->CurrentRow, 1);
    q->DumpMode = 0;
    EXPECT_EQ(LoadChunkRow(NullResultObject, 1), nullptr);
    EXPECT_EQ(AddResultRow(NullResultObject), 0);
}

TEST_F(ResultRowsTest, RowStateMarksTheLoadedItems)
{
    QUERYRESULT *q = MakeQuery({{"a", 'C', 3}, {"b", 'C', 3}});
    q->RowState = 'd';
    ASSERT_EQ(AddRow(q, {"x", "y"}), 1);
    q->RowState = 'r';
    ASSERT_EQ(AddRow(q, {"x", "y"}), 1);
    ASSERT_NE(LoadChunkRow(q, 1), nullptr);
    EXPECT_EQ(q->RecList->deleted, 1);
    EXPECT_EQ(q->RecList->next->deleted, 1);
    EXPECT_EQ(q->RecList->removed, 0);
    ASSERT_NE(LoadChunkRow(q, 2), nullptr);
    EXPECT_EQ(q->RecList->removed, 1);
    EXPECT_EQ(q->RecList->deleted, 1);  // set, never cleared, by loading
}

TEST_F(ResultRowsTest, CopySwapMarkAndCompact)
{
    QUERYRESULT *q = MakeQuery(kWideColumns);
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(AddRow(q, {std::string("r").append(std::to_string(i))}), 1);

    EXPECT_EQ(CopyRow(q, 3, 3), 1);
    EXPECT_EQ(SwapRows(q, 1, 6), 0);
    EXPECT_EQ(CopyRow(q, 0, 1), 0);
    EXPECT_EQ(SwapRows(NullResultObject, 1, 1), 0);
    EXPECT_EQ(MarkRowDeleted(q, 6), 0);

    ASSERT_EQ(SwapRows(q, 1, 5), 1);  // across the chunk seam
    ASSERT_NE(LoadChunkRow(q, 1), nullptr);
    EXPECT_EQ(Value(q->RecList), "r5");
    ASSERT_EQ(SwapRows(q, 1, 5), 1);

    ASSERT_EQ(MarkRowDeleted(q, 2), 1);
    ASSERT_EQ(MarkRowDeleted(q, 4), 1);
    ASSERT_EQ(CompactRows(q), 1);
    ASSERT_EQ(q->RowCount, 3);
    std::vector<std::string> kept;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_NE(LoadChunkRow(q, n), nullptr);
        kept.push_back(Value(q->RecList));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"r1", "r3", "r5"}));

    // The chunk compaction emptied is gone; the next row takes the place
    // after the kept ones.
    EXPECT_EQ(q->ChunkCount, 2);
    EXPECT_EQ(q->LastChunk->LastRowNo, 3);
    ASSERT_EQ(AddRow(q, {"r6"}), 1);
    ASSERT_NE(LoadChunkRow(q, 4), nullptr);
    EXPECT_EQ(Value(q->RecList), "r6");
}

TEST_F(ResultRowsTest, TemporaryNamesAreNeverHandedOutTwice)
{
    char a[kNameSize];
    char b[kNameSize];
    ASSERT_EQ(GetTempTableName(obj_, a), 1);
    ASSERT_EQ(GetTempTableName(obj_, b), 1);
    EXPECT_EQ(TempNameCounter(a, "svr"), "00000000") << a;
    EXPECT_EQ(TempNameCounter(b, "svr"), "00000001") << b;

    // Another object of the same instance takes the next number.
    VELQUOR_OBJECT *other = NewVelquorObject(inst_);
    char c[kNameSize];
    ASSERT_EQ(GetTempTableName(other, c), 1);
    EXPECT_NE(std::string(c).substr(22, 8), std::string(a).substr(22, 8));
    EXPECT_EQ(std::string(c).substr(31), "00000002.svr");
    FreeVelquorObject(other);

    // A forked process has the same addresses and counter: its next name
    // must still differ from the one this process makes next.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char mine[kNameSize] = "";
        GetTempTableName(obj_, mine);
        ssize_t written = write(fds[1], mine, std::strlen(mine));
        _exit(written > 0 ? 0 : 1);
    }
    close(fds[1]);
    char theirs[kNameSize] = "";
    ssize_t got = 0;
    for (ssize_t n; (n = read(fds[0], theirs + got, sizeof theirs - 1 - static_cast<size_t>(got))) > 0;)
        got += n;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char d[kNameSize];
    ASSERT_EQ(GetTempTableName(obj_, d), 1);
    EXPECT_EQ(TempNameCounter(theirs, "svr"), TempNameCounter(d, "svr"));
    EXPECT_NE(std::string(theirs), std::string(d));
}

TEST_F(ResultRowsTest, ResultPathsLieInTheUsersDumpDirectory)
{
    Start();
    QRV_MakeDir("user");
    QRV_MakeDir("user/system");
    QRV_MakeDir("user/ann");

    obj_->privilege = 'S';
    QUERYRESULT *q = MakeQuery({{"a", 'C', 4}});
    ASSERT_EQ(SetResultTablePaths(obj_, q), 1);
    const std::string dir = "user/system/dump/local/";
    std::string result = q->ResultPath;
    ASSERT_EQ(result.rfind(dir, 0), 0u) << result;
    EXPECT_NE(TempNameCounter(result.substr(dir.size()), "svr"), "") << result;
    std::string group = q->ResultPath;
    group.replace(group.size() - 3, 3, "gbo");
    EXPECT_EQ(std::string(q->GroupPath), group);
    EXPECT_TRUE(QRV_IsDirectory("user/system/dump/local"));

    obj_->privilege = 'O';
    std::snprintf(obj_->user_name, sizeof obj_->user_name, "ann");
    QUERYRESULT *into = MakeQuery({{"a", 'C', 4}});
    into->IsInto = 1;
    std::snprintf(into->IntoName, sizeof into->IntoName, "table/copy");
    ASSERT_EQ(SetResultTablePaths(obj_, into), 1);
    EXPECT_STREQ(into->ResultPath, "table/copy");
    EXPECT_EQ(std::string(into->GroupPath).rfind("user/ann/dump/local/qrv_", 0), 0u);

    QUERYRESULT *view = MakeQuery({{"a", 'C', 4}});
    view->QueryKind = QUERY_KIND_VIEW;
    ASSERT_EQ(SetResultTablePaths(obj_, view), 1);
    EXPECT_EQ(std::string(view->ResultPath).rfind("qrv_", 0), 0u);

    char sort[kNameSize];
    ASSERT_EQ(MakeDumpFilePath(obj_, sort, sizeof sort, "srt"), 1);
    std::string sorted = sort;
    EXPECT_EQ(sorted.rfind("user/ann/dump/local/", 0), 0u) << sort;
    EXPECT_NE(TempNameCounter(sorted.substr(20), "srt"), "") << sort;

    // A user without a directory gets no paths.
    std::snprintf(obj_->user_name, sizeof obj_->user_name, "nobody");
    EXPECT_EQ(SetResultTablePaths(obj_, MakeQuery({{"a", 'C', 4}})), 0);
}

TEST_F(ResultRowsTest, AChunkThatCannotBeHadFailsCleanlyWithoutAResultTable)
{
    if (ResultTableStoreAvailable())
        GTEST_SKIP() << "result tables can be created: covered by the move to the table";
    QUERYRESULT *q = MakeQuery({{"a", 'C', 4}});
    ForceRowChunkFailures(1);
    EXPECT_EQ(AddRow(q, {"x"}), 0);
    EXPECT_EQ(Status(), "Can't create dump table");
    EXPECT_EQ(q->DumpMode, 1);
    ForceRowChunkFailures(0);
}

TEST_F(ResultRowsTest, AChunkThatCannotBeHadMovesEveryRowToTheResultTable)
{
    if (!ResultTableStoreAvailable())
        GTEST_SKIP() << "the record store cannot create result tables yet";
    Start();
    QRV_MakeDir("user");
    QRV_MakeDir("user/system");
    obj_->privilege = 'S';
    // 250 rows fill a full chunk; the chunk after the one that holds row
    // 1,000 cannot be had.
    QUERYRESULT *q = MakeQuery({{"id", 'N', 10}, {"text", 'T', 1300}});  // a char field stops at 255
    ASSERT_EQ(q->RowsPerChunk, 250);
    ASSERT_EQ(SetResultTablePaths(obj_, q), 1);
    int filled = 0;
    while (filled < 1000 || q->LastChunk->RowsUsed < q->LastChunk->RowsCap) {
        ++filled;
        ASSERT_EQ(AddRow(q, {std::to_string(filled), "text of row " + std::to_string(filled)}), 1);
    }
    const int failed = filled + 1;
    ForceRowChunkFailures(1);
    ASSERT_EQ(AddRow(q, {std::to_string(failed), "text of row " + std::to_string(failed)}), 1) << Status();
    ForceRowChunkFailures(0);
    EXPECT_EQ(q->DumpMode, 1);
    EXPECT_EQ(q->FirstChunk, nullptr);
    ASSERT_NE(q->Result, nullptr);
    EXPECT_EQ(ResultTableRecordCount(q->Result), failed);
    ASSERT_EQ(AddRow(q, {std::to_string(failed + 1), "text of row " + std::to_string(failed + 1)}), 1);
    for (int n : {1, 500, filled, failed, failed + 1}) {
        ASSERT_NE(GetRow(q, n), nullptr) << n;
        EXPECT_EQ(GetItemInt(q->RecList, "id"), n);
        EXPECT_EQ(Value(q->RecList->next), "text of row " + std::to_string(n));
    }
    std::string path = q->ResultPath;
    FreeQueryObject(obj_, &q);
    EXPECT_FALSE(QRV_FileExists(path.c_str()));
}

TEST_F(ResultRowsTest, ExecArrayMakesAOneColumnResult)
{
    if (!ResultTableStoreAvailable())
        GTEST_SKIP() << "the record store cannot create result tables yet";
    Start();
    QRV_MakeDir("user");
    QRV_MakeDir("user/system");
    obj_->privilege = 'S';
    obj_->CurrentQuery = NewQueryObject(obj_);
    std::string longest(600, 'x');
    const char *texts[] = {"first", "  second", longest.c_str()};
    ASSERT_EQ(ExecArray(obj_, &obj_->CurrentQuery, 3, "topic", texts), 1);
    QUERYRESULT *q = obj_->CurrentQuery;
    EXPECT_EQ(Status(), "3 Records retrieved");
    EXPECT_EQ(obj_->ResultRowCount, 3);
    EXPECT_EQ(GetItemTypeByFieldNo(q->RecList, 1), 'T');
    EXPECT_EQ(GetItemLengthByFieldNo(q->RecList, 1), 512);
    EXPECT_STREQ(GetItemNameByFieldNo(q->RecList, 1), "topic");
    ASSERT_NE(GetRow(q, 2), nullptr);
    EXPECT_EQ(Value(q->RecList), "second");
    ASSERT_NE(GetRow(q, 3), nullptr);
    EXPECT_EQ(Value(q->RecList), std::string(512, 'x'));

    obj_->CurrentQuery = NewQueryObject(obj_);
    ASSERT_EQ(ExecArray(obj_, &obj_->CurrentQuery, 0, "empty", nullptr), 1);
    EXPECT_EQ(Status(), "0 Records retrieved");
    EXPECT_EQ(obj_->CurrentQuery->RowCount, 0);
}

// A sort gives the rows' order as their addresses and leaves the rows where
// they are: everything done to the rows afterwards sees them in that order,
// the rows it does not name dropped, whether it reads them, changes them in
// place, or changes their number (which puts them in that order in place).
TEST_F(ResultRowsTest, RowsInASortedOrderKeepItThroughEveryChange)
{
    Start();
    QRV_MakeDir("user");
    QRV_MakeDir("user/system");
    obj_->privilege = 'S';
    struct Step {
        const char *what;
        std::function<bool(QUERYRESULT *)> change;
        std::vector<std::string> rows;
    };
    const std::vector<Step> steps = {
        {"nothing", [](QUERYRESULT *) { return true; }, {"r4", "r1", "r6", "r2", "r5"}},
        {"swap across chunks", [](QUERYRESULT *q) { return SwapRows(q, 1, 5) == 1; }, {"r5", "r1", "r6", "r2", "r4"}},
        {"copy", [](QUERYRESULT *q) { return CopyRow(q, 3, 1) == 1; }, {"r6", "r1", "r6", "r2", "r5"}},
        {"mark and compact",
         [](QUERYRESULT *q) { return MarkRowDeleted(q, 2) == 1 && MarkRowDeleted(q, 5) == 1 && CompactRows(q) == 1; },
         {"r4", "r6", "r2"}},
        {"truncate", [](QUERYRESULT *q) { return TruncateRows(q, 3) == 1; }, {"r4", "r1", "r6"}},
        {"truncate, then append",
         [](QUERYRESULT *q) { return TruncateRows(q, 2) == 1 && AddRow(q, {"r7"}) == 1; },
         {"r4", "r1", "r7"}},
        {"append", [](QUERYRESULT *q) { return AddRow(q, {"r7"}) == 1; }, {"r4", "r1", "r6", "r2", "r5", "r7"}},
        {"appends that move the rows to the result table",
         [](QUERYRESULT *q) {
             // Rows 6 and 7 fill the third chunk; the fourth cannot be had.
             bool ok = AddRow(q, {"r7"}) == 1 && AddRow(q, {"r8"}) == 1;
             ForceRowChunkFailures(1);
             ok = ok && AddRow(q, {"r9"}) == 1 && q->DumpMode == 1;
             ForceRowChunkFailures(0);
             return ok;
         },
         {"r4", "r1", "r6", "r2", "r5", "r7", "r8", "r9"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Chunks of 1, 2 and 4 rows (a text column: a char field of the
        // result table stops at 255); r3 is left out of the order.
        QUERYRESULT *q = MakeQuery({{"a", 'T', 0x14000 - 4}, {"b", 'C', 4}});
        ASSERT_EQ(SetResultTablePaths(obj_, q), 1);
        for (int i = 1; i <= 6; ++i)
            ASSERT_EQ(AddRow(q, {"r" + std::to_string(i)}), 1);
        char **order = AllocRowOrder(q, 5);
        ASSERT_NE(order, nullptr);
        int64_t i = 0;
        for (int64_t n : {4, 1, 6, 2, 5})
            order[i++] = GetRowAddress(q, n);
        SetRowOrder(q, order, 5);
        ASSERT_TRUE(step.change(q)) << Status();
        ASSERT_EQ(q->RowCount, static_cast<int64_t>(step.rows.size()));
        std::vector<std::string> rows;
        for (int64_t n = 1; n <= q->RowCount; ++n) {
            ASSERT_NE(GetQueryResultRow(q, n), nullptr) << n;
            rows.push_back(Value(q->RecList));
        }
        EXPECT_EQ(rows, step.rows);
        EXPECT_EQ(GetQueryResultRow(q, q->RowCount + 1), nullptr);
        FreeQueryObject(obj_, &q);
    }
}

// The chunks of a long result past its first kRowArenaFrom bytes lie in a
// block of their own: its rows read, reorder, truncate, grow again and move
// to the result table as the rows of the first chunks do, across both.
TEST_F(ResultRowsTest, ALongResultsRowsBeyondItsFirstChunksBehaveAlike)
{
    Start();
    QRV_MakeDir("user");
    QRV_MakeDir("user/system");
    obj_->privilege = 'S';
    QUERYRESULT *q = MakeQuery({{"a", 'T', 0x14000 - 4}, {"b", 'C', 4}});
    ASSERT_EQ(SetResultTablePaths(obj_, q), 1);
    const int count = static_cast<int>(kRowArenaFrom / 0x14000) * 3 / 2;
    for (int i = 1; i <= count; ++i)
        ASSERT_EQ(AddRow(q, {"r" + std::to_string(i), std::to_string(i % 1000)}), 1);
    ASSERT_NE(q->RowArena.data, nullptr);
    auto rows = [q] {
        std::vector<std::string> seen;
        for (int64_t n = 1; n <= q->RowCount; ++n) {
            EXPECT_NE(GetQueryResultRow(q, n), nullptr) << n;
            seen.push_back(Value(q->RecList));
        }
        return seen;
    };
    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i)
        expected.push_back("r" + std::to_string(i));
    EXPECT_EQ(rows(), expected);

    // Backwards, the first row in order dropped: every row moves to another
    // row's place, from the first chunks into the block and back.
    char **order = AllocRowOrder(q, count);
    ASSERT_NE(order, nullptr);
    for (int i = 0; i < count; ++i)
        order[i] = GetRowAddress(q, count - i);
    SetRowOrder(q, order, count);
    ASSERT_EQ(MarkRowDeleted(q, 1), 1);
    ASSERT_EQ(CompactRows(q), 1);
    expected.clear();
    for (int i = count - 1; i >= 1; --i)
        expected.push_back("r" + std::to_string(i));
    EXPECT_EQ(rows(), expected);

    // Cut back to a chunk inside the block, then grown again.
    const int kept = count - count / 8;
    ASSERT_EQ(TruncateRows(q, kept), 1);
    expected.resize(static_cast<size_t>(kept));
    for (int i = 1; i <= count / 4; ++i) {
        ASSERT_EQ(AddRow(q, {"n" + std::to_string(i), "n"}), 1);
        expected.push_back("n" + std::to_string(i));
    }
    EXPECT_EQ(rows(), expected);

    // A chunk that cannot be had: every row goes to the result table and the
    // block is given back.
    ForceRowChunkFailures(1);
    for (int i = 1; q->DumpMode == 0 && i <= 8; ++i) {
        ASSERT_EQ(AddRow(q, {"m" + std::to_string(i), "m"}), 1);
        expected.push_back("m" + std::to_string(i));
    }
    ForceRowChunkFailures(0);
    ASSERT_EQ(q->DumpMode, 1);
    EXPECT_EQ(q->RowArena.data, nullptr);
    EXPECT_EQ(rows(), expected);
    FreeQueryObject(obj_, &q);
}

} // namespace
