// What the exports answer for a NULL object, result or item list, against
// what the same calls answer for an object without a current result.
#include "corvadb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

// Every answer rendered as text, so one table holds all return types.
std::string Show(int64_t v) { return std::to_string(v); }
// One decimal is kept so that a double answer reads "-2.0" and cannot pass for the integer answer
// "-2".
std::string Show(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}
// The added quotes tell an empty text, shown as two quote characters, from a null pointer, shown
// as NULL.
std::string Show(const char *v) { return v == nullptr ? "NULL" : std::string("\"").append(v).append("\""); }
// An address differs from run to run, so only null or not null is shown. The row and result calls
// in the table cast to void * to pick this overload and not the one for text.
std::string Show(const void *v) { return v == nullptr ? "NULL" : "pointer"; }

// One export with its two expected answers. The call gets the object as a parameter, so the same
// entry serves both the NULL object and the real one.
struct ObjectCase {
    const char *name;
    std::function<std::string(VELQUOR_OBJECT *)> call;
    const char *null_object;  // answer for a NULL object
    const char *no_result;    // answer for an object without a current result
};

// Target for the exports that copy text out. The entries share it because only the return values
// are compared.
char g_buffer[512];

// Counts answer 0, pointers NULL and texts "" in both columns. Many of the numeric getters tell
// the two cases apart, with -2 for no object and -1 for no result, but CopyField and MaxBytesUsed
// give 0 for no result. Narrower integers are widened with int64_t{...}, since a plain int would
// be ambiguous between the int64_t and double overloads of Show. The entries run in order on one
// object, so those after Exec see it after a failed statement.
const ObjectCase kObjectCases[] = {
    {"Count", [](VELQUOR_OBJECT *o) { return Show(Count(o)); }, "0", "0"},
    {"RowLength", [](VELQUOR_OBJECT *o) { return Show(RowLength(o)); }, "0", "0"},
    {"Next", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(Next(o))); }, "NULL", "NULL"},
    {"Prev", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(Prev(o))); }, "NULL", "NULL"},
    {"Top", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(Top(o))); }, "NULL", "NULL"},
    {"Bottom", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(Bottom(o))); }, "NULL", "NULL"},
    {"Row", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(Row(o, 1))); }, "NULL", "NULL"},
    {"Data", [](VELQUOR_OBJECT *o) { return Show(Data(o, "x")); }, "\"\"", "\"\""},
    {"DataByFno", [](VELQUOR_OBJECT *o) { return Show(DataByFno(o, 1)); }, "\"\"", "\"\""},
    {"FieldName", [](VELQUOR_OBJECT *o) { return Show(FieldName(o, 1)); }, "\"\"", "\"\""},
    {"FieldType", [](VELQUOR_OBJECT *o) { return Show(FieldType(o, "x")); }, "\"\"", "\"\""},
    {"IntData", [](VELQUOR_OBJECT *o) { return Show(IntData(o, "x")); }, "-2", "-1"},
    {"InsertRowId", [](VELQUOR_OBJECT *o) { return Show(InsertRowId(o)); }, "-2", "-1"},
    {"RowNo", [](VELQUOR_OBJECT *o) { return Show(RowNo(o)); }, "-2", "-1"},
    {"DoubleData", [](VELQUOR_OBJECT *o) { return Show(DoubleData(o, "x")); }, "-2.0", "-1.0"},
    {"CopyField", [](VELQUOR_OBJECT *o) { return Show(int64_t{CopyField(o, "x", g_buffer)}); }, "-2", "0"},
    {"FieldCount", [](VELQUOR_OBJECT *o) { return Show(int64_t{FieldCount(o)}); }, "-2", "-1"},
    {"FieldLength", [](VELQUOR_OBJECT *o) { return Show(int64_t{FieldLength(o, "x")}); }, "-2", "-1"},
    {"MaxBytesUsed", [](VELQUOR_OBJECT *o) { return Show(int64_t{MaxBytesUsed(o, "x")}); }, "-2", "0"},
    // The prefixed twins answer exactly as the plain names.
    {"ZORQ_Count", [](VELQUOR_OBJECT *o) { return Show(ZORQ_Count(o)); }, "0", "0"},
    {"ZORQ_RowLength", [](VELQUOR_OBJECT *o) { return Show(ZORQ_RowLength(o)); }, "0", "0"},
    {"ZORQ_Next", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_Next(o))); }, "NULL", "NULL"},
    {"ZORQ_Prev", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_Prev(o))); }, "NULL", "NULL"},
    {"ZORQ_Top", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_Top(o))); }, "NULL", "NULL"},
    {"ZORQ_Bottom", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_Bottom(o))); }, "NULL", "NULL"},
    {"ZORQ_Row", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_Row(o, 1))); }, "NULL", "NULL"},
    {"ZORQ_Data", [](VELQUOR_OBJECT *o) { return Show(ZORQ_Data(o, "x")); }, "\"\"", "\"\""},
    {"ZORQ_DataByFno", [](VELQUOR_OBJECT *o) { return Show(ZORQ_DataByFno(o, 1)); }, "\"\"", "\"\""},
    {"ZORQ_FieldName", [](VELQUOR_OBJECT *o) { return Show(ZORQ_FieldName(o, 1)); }, "\"\"", "\"\""},
    {"ZORQ_FieldType", [](VELQUOR_OBJECT *o) { return Show(ZORQ_FieldType(o, "x")); }, "\"\"", "\"\""},
    {"ZORQ_IntData", [](VELQUOR_OBJECT *o) { return Show(ZORQ_IntData(o, "x")); }, "-2", "-1"},
    {"ZORQ_InsertRowId", [](VELQUOR_OBJECT *o) { return Show(ZORQ_InsertRowId(o)); }, "-2", "-1"},
    {"ZORQ_RowNo", [](VELQUOR_OBJECT *o) { return Show(ZORQ_RowNo(o)); }, "-2", "-1"},
    {"ZORQ_DoubleData", [](VELQUOR_OBJECT *o) { return Show(ZORQ_DoubleData(o, "x")); }, "-2.0", "-1.0"},
    {"ZORQ_CopyField", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_CopyField(o, "x", g_buffer)}); }, "-2", "0"},
    {"ZORQ_FieldCount", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_FieldCount(o)}); }, "-2", "-1"},
    {"ZORQ_FieldLength", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_FieldLength(o, "x")}); }, "-2", "-1"},
    {"ZORQ_MaxBytesUsed", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_MaxBytesUsed(o, "x")}); }, "-2", "0"},
    // The other statement-object exports.
    {"Exec", [](VELQUOR_OBJECT *o) { return Show(int64_t{Exec(o, "help;")}); }, "0", "0"},
    {"ZORQ_Exec", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_Exec(o, "help;")}); }, "0", "0"},
    {"ZORQ_Execute", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_Execute(o, "help;"))); }, "NULL", "NULL"},
    {"ZORQ_IsSelectedIntoTable", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_IsSelectedIntoTable(o)}); }, "0", "0"},
    {"ZORQ_CurrentQueryRowCount", [](VELQUOR_OBJECT *o) { return Show(ZORQ_CurrentQueryRowCount(o)); }, "0", "0"},
    {"ZORQ_GetQueryResultObject", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_GetQueryResultObject(o))); }, "NULL", "NULL"},
    {"ZORQ_GetRunTimeQueryItems", [](VELQUOR_OBJECT *o) { return Show(static_cast<void *>(ZORQ_GetRunTimeQueryItems(o))); }, "NULL", "NULL"},
    {"ZORQ_GetRunTimeQueryCount", [](VELQUOR_OBJECT *o) { return Show(ZORQ_GetRunTimeQueryCount(o)); }, "0", "0"},
    {"ZORQ_LoadSqlScript", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_LoadSqlScript(o, "", "", 0, 0, 0, nullptr, nullptr)}); }, "0", "0"},
    {"ZORQ_ObjectNotBusy", [](VELQUOR_OBJECT *o) { return Show(int64_t{ZORQ_ObjectNotBusy(o)}); }, "0", "1"},
    {"ZORQ_GetUserLoginName", [](VELQUOR_OBJECT *o) { return Show(ZORQ_GetUserLoginName(o, g_buffer)); }, "\"\"", "\"\""},
};

// Lets a unique_ptr give the instance back through the library, also when an ASSERT leaves the
// test early.
struct InstanceDeleter {
    void operator()(UserSlot *inst) const { ZORQ_DeleteInstance(inst); }
};
// The same for statement objects, which go back through FreeObject and not through delete.
struct ObjectDeleter {
    void operator()(VELQUOR_OBJECT *obj) const { FreeObject(obj); }
};

TEST(NullValuesTest, NullObjectAgainstNoResult)
{
    // The instance is declared before the object, so at the end of the test the object is freed
    // first, while its instance still exists.
    std::unique_ptr<UserSlot, InstanceDeleter> inst(ZORQ_CreateVelquorInstance());
    ASSERT_NE(inst, nullptr);
    ZORQ_NoNetworkMode(inst.get());
    // An instance that was never started: every statement fails, so the
    // object never has a current result.
    std::unique_ptr<VELQUOR_OBJECT, ObjectDeleter> obj(NewObject(inst.get()));
    ASSERT_NE(obj, nullptr);
    // Each entry is called twice, and the failure text names the export and the case, since the
    // line number would be the same for all entries.
    for (const ObjectCase &c : kObjectCases) {
        EXPECT_EQ(c.call(nullptr), c.null_object) << c.name << " with a NULL object";
        EXPECT_EQ(c.call(obj.get()), c.no_result) << c.name << " without a result";
    }
    // After the failed statement the status tells why.
    EXPECT_STREQ(Status(obj.get()), "SQL engine has not been started yet.");
    // Without an object there is no place to keep a reason, so the status is the empty text.
    EXPECT_STREQ(Status(nullptr), "");
}

// A host may write into the text it is given. The bytes behind the empty answer must therefore be
// writable, and a write must not show up in the next answer.
TEST(NullValuesTest, EmptyTextForNullStaysEmpty)
{
    char *text = const_cast<char *>(Data(nullptr, "x"));
    // This overwrites the terminator of the empty text. If the library handed out the same bytes
    // again without resetting them, the next call would return text that starts with x.
    text[0] = 'x';
    EXPECT_STREQ(Data(nullptr, "x"), "");
    EXPECT_STREQ(ZORQ_Status(nullptr), "");
}

// The calls on results, rows and items have other null answers than those on statement objects:
// numbers are 0 and not -2, and texts are null pointers and not "". For example, FieldName(NULL,
// 1) gives "", but ZORQ_GetFieldName(NULL, 1) gives NULL. A host that tests for one form would
// miss the other.
TEST(NullValuesTest, NullResultsAndItems)
{
    EXPECT_EQ(ZORQ_GetQueryCount(nullptr), 0);
    EXPECT_EQ(ZORQ_GetQueryRowLength(nullptr), 0);
    EXPECT_EQ(ZORQ_GetNextRow(nullptr), nullptr);
    EXPECT_EQ(ZORQ_GetPrevRow(nullptr), nullptr);
    EXPECT_EQ(ZORQ_GetTopRow(nullptr), nullptr);
    EXPECT_EQ(ZORQ_GetBottomRow(nullptr), nullptr);
    EXPECT_EQ(ZORQ_GetRow(nullptr, 1), nullptr);
    EXPECT_EQ(ZORQ_GetFieldData(nullptr, "x"), nullptr);
    EXPECT_EQ(ZORQ_GetCharField(nullptr, "x"), nullptr);
    EXPECT_EQ(ZORQ_GetNumField(nullptr, "x"), 0);
    EXPECT_EQ(ZORQ_GetDoubleField(nullptr, "x"), 0.0);
    EXPECT_EQ(ZORQ_CopyFieldData(nullptr, "x", g_buffer), 0);
    EXPECT_EQ(ZORQ_GetFieldDataByFieldNumber(nullptr, 1), nullptr);
    EXPECT_EQ(ZORQ_GetFieldName(nullptr, 1), nullptr);
    EXPECT_EQ(ZORQ_GetFieldCount(nullptr), 0);
    EXPECT_EQ(ZORQ_GetFieldType(nullptr, "x"), nullptr);
    EXPECT_EQ(ZORQ_GetFieldLength(nullptr, "x"), 0);
    EXPECT_EQ(ZORQ_GetInsertRowId(nullptr), 0);
    EXPECT_EQ(ZORQ_Free(nullptr), 0);
    EXPECT_EQ(ZORQ_GetQueryResultCount(nullptr), 0);
    EXPECT_EQ(ZORQ_GetQueryItems(nullptr), nullptr);
    EXPECT_EQ(ZORQ_GetCursorRow(nullptr, 1), nullptr);
    EXPECT_EQ(ZORQ_GetCursorRowFromServer(nullptr, 1), nullptr);
    EXPECT_EQ(ZORQ_GetQueryItemsCount(nullptr), 0);
    EXPECT_EQ(ZORQ_GetItemString(nullptr, "x"), nullptr);
    EXPECT_EQ(ZORQ_GetItemInt(nullptr, "x"), 0);
    EXPECT_EQ(ZORQ_GetItemNo(nullptr, "x"), 0);
    EXPECT_EQ(ZORQ_CopyItemString(nullptr, "x", g_buffer), 0);
}

// Flags and actions on a NULL instance answer 0, the calls that return an object or instance
// answer NULL, and the texts are empty. Stopping is the exception.
TEST(NullValuesTest, NullInstances)
{
    EXPECT_EQ(NewObject(nullptr), nullptr);
    EXPECT_EQ(ZORQ_NewObject(nullptr), nullptr);
    // Nothing to compare here; the call passes by returning. The same holds for the three calls at
    // the end of this test.
    FreeObject(nullptr);
    EXPECT_EQ(ZORQ_StartVelquor(nullptr, "/", "", ""), nullptr);
    // Stopping no instance answers 1, the same value c_host.c expects from stopping a running one.
    EXPECT_EQ(ZORQ_StopVelquor(nullptr), 1);
    EXPECT_STREQ(ZORQ_GetInstanceStat(nullptr), "");
    EXPECT_STREQ(ZORQ_GetHomeDir(nullptr), "");
    EXPECT_EQ(ZORQ_IsLocalClientMode(nullptr), 0);
    EXPECT_EQ(ZORQ_InClientMode(nullptr), 0);
    EXPECT_EQ(ZORQ_ServerDisplayOn(nullptr), 0);
    EXPECT_EQ(ZORQ_DisplayMessage(nullptr, "x"), 0);
    EXPECT_EQ(ZORQ_CancelObject(nullptr), 0);
    EXPECT_EQ(ZORQ_SetOwnerAccess(nullptr), 0);
    ZORQ_NoNetworkMode(nullptr);
    ZORQ_SetServerMode(nullptr);
    ZORQ_DeleteInstance(nullptr);
}

TEST(ApiTest, InstanceSwitchesAndServerFlags)
{
    std::unique_ptr<UserSlot, InstanceDeleter> inst(ZORQ_CreateVelquorInstance());
    UserSlot *i = inst.get();
    // A new instance is in client mode before any switch has been called.
    EXPECT_EQ(ZORQ_InClientMode(i), 1);
    ZORQ_NoNetworkMode(i);
    EXPECT_EQ(ZORQ_IsLocalClientMode(i), 1);
    // Undoes ZORQ_NoNetworkMode, so the local flag has to go from 1 back to 0.
    ZORQ_NetworkMode(i);
    EXPECT_EQ(ZORQ_IsLocalClientMode(i), 0);
    // A new instance has the server stop flag set.
    EXPECT_EQ(ZORQ_ServerStopped(i), 1);
    // No ZORQ_StartVelquor has run on this instance, so the server switches have to work without a
    // started engine. Each switch answers 1, and the matching query is asked right after it.
    EXPECT_EQ(ZORQ_StartServer(i), 1);
    EXPECT_EQ(ZORQ_ServerStarted(i), 1);
    EXPECT_EQ(ZORQ_StopServer(i), 1);
    EXPECT_EQ(ZORQ_ServerStopped(i), 1);
    // The test never creates this directory; the setter has to take the text as it is and the
    // getter has to give it back unchanged.
    EXPECT_EQ(ZORQ_SetHomeDir(i, "/srv/zorq"), 1);
    EXPECT_STREQ(ZORQ_GetHomeDir(i), "/srv/zorq");
    // The getters must return the very numbers that were set, with no change of byte order visible
    // to the caller.
    ZORQ_SetServerIP(i, 0x0100007F);
    ZORQ_SetServerPort(i, 5432);
    EXPECT_EQ(ZORQ_GetServerIP(i), 0x0100007F);
    EXPECT_EQ(ZORQ_GetServerPort(i), 5432);
    // These three calls answer 0 on a live instance too, so a 0 from them does not point to a NULL
    // instance.
    EXPECT_EQ(ZORQ_InitNetwork(i), 0);
    EXPECT_EQ(ZORQ_StartQuorvaneNetworkAgent(i, "local"), 0);
    EXPECT_EQ(ZORQ_CloseServerWindow(i), 0);
}

TEST(ApiTest, TextHelpers)
{
    // The trim calls get writable arrays, not literals, so they are free to edit the text in
    // place. Only the returned pointer is compared, which leaves open whether the text moves
    // inside the array or the pointer moves past the blanks.
    char text[] = "  padded  ";
    EXPECT_STREQ(ZORQ_AllTrim(text), "padded");
    char left[] = "  left";
    EXPECT_STREQ(ZORQ_Ltrim(left), "left");
    char right[] = "right  ";
    EXPECT_STREQ(ZORQ_Rtrim(right), "right");
    // Both slashes count as separators, and the last one of either kind decides: what follows the
    // backslash is b/c.dbf, and what follows the slash is c.dbf.
    EXPECT_STREQ(ZORQ_ExtractFileName("a\\b/c.dbf"), "c.dbf");
    char escaped[32];
    // Each quote is doubled, so the 8 characters with 3 quotes become 11, or 12 bytes with the
    // terminator. A text made of quotes alone needs twice its length plus one.
    EXPECT_STREQ(ZORQ_EscapeSingleQuote("it's 'x'", escaped), "it''s ''x''");
    // The buffer still holds the previous result, so this passes only if an empty input also
    // yields a terminated empty text.
    EXPECT_STREQ(ZORQ_EscapeSingleQuote("", escaped), "");
}

TEST(ApiTest, VariableLengthRecordSwitches)
{
    // The switch takes no instance, so it reaches beyond this test. The old value is kept here and
    // put back once the switch has been tried; the checks between are EXPECTs, which do not return
    // early, so the restore is reached.
    int32_t before = ZorqVlrGetEnabled();
    // The setter answers the new state, and any non-zero value is stored as 1: 7 gives 1, and 0
    // gives 0.
    EXPECT_EQ(ZorqVlrSetEnabled(7), 1);
    EXPECT_EQ(ZorqVlrGetEnabled(), 1);
    EXPECT_EQ(ZorqVlrSetEnabled(0), 0);
    EXPECT_EQ(ZorqVlrGetEnabled(), 0);
    ZorqVlrSetEnabled(before);

    char path[] = "/tmp/corvadb_vlr_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the fclose below closes both.
    FILE *fp = fdopen(fd, "wb");
    // The four bytes VLR1 are enough to be recognised; nothing needs to follow them.
    std::fputs("VLR1", fp);
    std::fclose(fp);
    EXPECT_EQ(ZorqVlrFileExists(path), 1);
    // Opening with "wb" empties the file first, which leaves three bytes: a correct beginning that
    // is one byte short and must be refused.
    fp = std::fopen(path, "wb");
    std::fputs("VLR", fp);
    std::fclose(fp);
    EXPECT_EQ(ZorqVlrFileExists(path), 0);
    std::remove(path);
    // A missing file and a null path give the same 0 as a file with other contents, so the answer
    // does not tell these cases apart.
    EXPECT_EQ(ZorqVlrFileExists(path), 0);
    EXPECT_EQ(ZorqVlrFileExists(nullptr), 0);
}

} // namespace
