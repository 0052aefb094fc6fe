/*
 * Checks the objects a session runs statements through: their creation and linking, login
 * identity, the refusals of ExecStatement, the lifetimes of their heap blocks, and the small list
 * and buffer helpers around them. Identity flows from the instance to its objects: a login
 * recorded on the instance is what the next new object starts with. The heap tests read a block's
 * header after it was freed, which needs heaps created while the pass-through default is off, so
 * that default is switched before creation and restored afterwards. Environment variables and heap
 * defaults belong to the whole process, so tests that change them must put them back.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/text.h"
#include "core/heap.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/startup.h"
#include "store/open_table.h"
#include "instance_helpers.h"
#include "store/table_object.h"
#include "temp_home.h"
#include "child_process.h"

namespace {

// Gives each test a fresh instance that owns the objects made in it, so a test frees an object
// itself only when freeing is what it checks.
class StatementTest : public testing::Test {
protected:
    void SetUp() override
    {
        inst_.reset(CreateVelquorInstance());
        // A fatal failure in SetUp keeps the test body from running, so bodies may use inst()
        // without a null check.
        ASSERT_NE(inst_, nullptr);
    }
    UserSlot *inst() { return inst_.get(); }
    // EXPECT is used because ASSERT needs a function returning void; after a failure the test goes
    // on with a null pointer, so a caller that must not do so asserts for itself.
    VELQUOR_OBJECT *NewObject()
    {
        VELQUOR_OBJECT *obj = NewVelquorObject(inst());
        EXPECT_NE(obj, nullptr);
        return obj;
    }

    std::unique_ptr<UserSlot, InstanceDeleter> inst_;
};

// Walks the next links only, so a broken prev link does not show here and has to be checked apart.
std::vector<VELQUOR_OBJECT *> ObjectsOf(UserSlot *inst)
{
    std::vector<VELQUOR_OBJECT *> out;
    for (VELQUOR_OBJECT *p = inst->objects; p != nullptr; p = p->next)
        out.push_back(p);
    return out;
}

// Copies the names out, so the result can be compared as a vector and does not depend on the nodes
// staying alive.
std::vector<std::string> Names(NameListNode *list)
{
    std::vector<std::string> out;
    for (NameListNode *n = list; n != nullptr; n = n->next)
        out.emplace_back(n->name);
    return out;
}

TEST_F(StatementTest, NewObjectStartsEmptyWithTheInstanceIdentity)
{
    // Without an instance there is nothing to link the object into, and the call answers with
    // null.
    EXPECT_EQ(NewVelquorObject(nullptr), nullptr);
    VELQUOR_OBJECT *obj = NewObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->slot, inst());
    EXPECT_EQ(obj->self, obj);
    EXPECT_NE(obj->heap, nullptr);
    EXPECT_NE(obj->network_message, nullptr);
    EXPECT_EQ(obj->locals.DispatchMark1, -1);
    EXPECT_EQ(obj->locals.DispatchMark2, -1);
    EXPECT_EQ(obj->busy, 0);
    EXPECT_EQ(obj->ResultQuery, nullptr);
    EXPECT_STREQ(obj->user_name, "");
    EXPECT_EQ(obj->privilege, 0);
    EXPECT_STREQ(obj->database_name, "default");
    EXPECT_EQ(ObjectNotBusy(obj), 1);

    // The identity of the instance's last login is what a new object starts with.
    CopyText(inst()->home_dir, sizeof inst()->home_dir, "/some/home");
    // These fields are set after the first object was made, so only the second one can pick them
    // up.
    CopyText(inst()->last_group, sizeof inst()->last_group, "staff");
    inst()->last_user_number = 7;
    VELQUOR_OBJECT *second = NewObject();
    EXPECT_STREQ(second->home_dir, "/some/home");
    EXPECT_STREQ(second->group_name, "staff");
    EXPECT_EQ(second->user_number, 7);
}

TEST_F(StatementTest, ObjectsAreLinkedInCreationOrder)
{
    VELQUOR_OBJECT *a = NewObject();
    VELQUOR_OBJECT *b = NewObject();
    VELQUOR_OBJECT *c = NewObject();
    EXPECT_EQ(ObjectsOf(inst()), (std::vector<VELQUOR_OBJECT *>{a, b, c}));
    // Taking out the middle object has to mend both directions: a's next must lead to c, and c's
    // prev back to a.
    FreeVelquorObject(b);
    EXPECT_EQ(ObjectsOf(inst()), (std::vector<VELQUOR_OBJECT *>{a, c}));
    EXPECT_EQ(c->prev, a);
    // Here the head goes, so the instance's own list pointer must move on to c.
    FreeVelquorObject(a);
    EXPECT_EQ(ObjectsOf(inst()), (std::vector<VELQUOR_OBJECT *>{c}));
    EXPECT_EQ(c->prev, nullptr);
    FreeVelquorObject(nullptr);
    // c goes with the instance.
}

TEST_F(StatementTest, OwnerAccessInstallsTheBuiltInIdentity)
{
    // The built-in names apply only while neither variable is set, and the environment of the test
    // run could hold either.
    unsetenv("CORVADB_SYSTEM_USER");
    unsetenv("CORVADB_SYSTEM_PASSWORD");
    EXPECT_EQ(SetOwnerAccess(nullptr), 0);
    VELQUOR_OBJECT *first = NewObject();
    EXPECT_EQ(SetOwnerAccess(first), 1);
    EXPECT_STREQ(first->user_name, "system");
    EXPECT_STREQ(first->password, "plovik");
    EXPECT_EQ(first->privilege, 'S');
    EXPECT_STREQ(first->user_database, "default");
    EXPECT_STREQ(first->database_name, "default");

    // SetOwnerAccess is not called for this object: it gets the same identity because the first
    // call also recorded it as the instance's last login.
    VELQUOR_OBJECT *second = NewObject();
    EXPECT_STREQ(second->user_name, "system");
    EXPECT_STREQ(second->password, "plovik");
    EXPECT_EQ(second->privilege, 'S');
    EXPECT_EQ(GetUserPrivilege(second), 'S');
    // One buffer serves both getters, so each result must be compared before the next call
    // overwrites it.
    char buffer[kPasswordSize];
    EXPECT_STREQ(GetUserLoginName(second, buffer), "system");
    EXPECT_STREQ(GetPwd(second, buffer), "plovik");
}

TEST_F(StatementTest, OwnerAccessIdentityComesFromTheSettings)
{
    setenv("CORVADB_SYSTEM_USER", "keeper", 1);
    setenv("CORVADB_SYSTEM_PASSWORD", "s3cret", 1);
    VELQUOR_OBJECT *obj = NewObject();
    SetOwnerAccess(obj);
    EXPECT_STREQ(obj->user_name, "keeper");
    EXPECT_STREQ(obj->password, "s3cret");
    // The instance keeps a copy of the login, which is how later objects come by it.
    EXPECT_STREQ(inst()->last_user, "keeper");
    EXPECT_STREQ(inst()->last_password, "s3cret");

    // An empty setting counts as unset.
    setenv("CORVADB_SYSTEM_PASSWORD", "", 1);
    // The setting is looked up at the time of the call: the value used a moment ago no longer
    // counts once the variable is empty.
    EXPECT_STREQ(BuiltInSystemPassword(), "plovik");
    unsetenv("CORVADB_SYSTEM_USER");
    unsetenv("CORVADB_SYSTEM_PASSWORD");
    EXPECT_STREQ(BuiltInSystemUser(), "system");
}

TEST(WipeSecretTest, OverwritesEveryByte)
{
    char secret[kPasswordSize];
    // Filling with a nonzero byte first makes a byte the wipe missed show up.
    std::memset(secret, 'x', sizeof secret);
    WipeSecret(secret, sizeof secret);
    for (char c : secret)
        ASSERT_EQ(c, '\0');
}

TEST_F(StatementTest, ExecRefusesNullTextAndBusyObjects)
{
    VELQUOR_OBJECT *obj = NewObject();
    obj->slot->local_mode = 1;  // a network client would send it to a server
    // Before the start every statement is refused with its message.
    EXPECT_EQ(ExecStatement(obj, "select * from t;"), 0);
    EXPECT_STREQ(obj->status_text, "SQL engine has not been started yet.");

    // A NULL text changes nothing, the previous result and status included.
    QUERYRESULT *marker = reinterpret_cast<QUERYRESULT *>(NullResultObject);
    // The test looks at this pointer's address only, never at what it points to.
    obj->ResultQuery = marker;
    CopyText(obj->status_text, sizeof obj->status_text, "previous");
    EXPECT_EQ(ExecStatement(obj, nullptr), 0);
    EXPECT_EQ(obj->ResultQuery, marker);
    EXPECT_STREQ(obj->status_text, "previous");

    // A busy object refuses without touching anything.
    obj->busy = 1;
    // A value no earlier step set, so a refused call that still classified its text would be
    // noticed.
    obj->LastStatementType = 7;
    EXPECT_EQ(ExecStatement(obj, "select * from t;"), 0);
    EXPECT_EQ(ObjectNotBusy(obj), 0);
    EXPECT_STREQ(obj->status_text, "previous");
    EXPECT_EQ(obj->ResultQuery, marker);
    EXPECT_EQ(obj->LastStatementType, 7);
    // Both fields are put back before the fixture destroys the instance, so teardown meets neither
    // a busy object nor a result that no statement produced.
    obj->busy = 0;
    obj->ResultQuery = nullptr;
}

TEST_F(StatementTest, ExecWritesTheStatementToTheUserLog)
{
    TempHome home;
    VELQUOR_OBJECT *obj = NewObject();
    inst()->user_log = std::fopen(home.sub("user.log").c_str(), "w+");
    ASSERT_NE(inst()->user_log, nullptr);
    ExecStatement(obj, "first;");
    // The log is open for both calls and only the flag differs, so the first statement must leave
    // no line. The engine is not started, which shows that a refused statement is logged all the
    // same.
    inst()->logging_flag = 1;
    ExecStatement(obj, "second;");
    // The log is still open here, so the line is found only if it was flushed as it was written.
    EXPECT_EQ(home.read("user.log"), "second;\n");
}

TEST_F(StatementTest, ExecOnAStartedEngineRefusesUnknownStatements)
{
    ThreadDirGuard dir;
    TempHome home;
    home.mkdir("db");
    inst()->local_mode = 1;
    ASSERT_EQ(StartVelquor(inst(), home.path().c_str(), nullptr, nullptr), inst());
    VELQUOR_OBJECT *obj = NewObject();
    // A leftover error code, to show that a new statement resets it even when it is then refused.
    obj->error_code = 5;
    // The leading blanks are skipped to find the command word, and the message names that word
    // alone, while StatementText keeps the text exactly as given.
    EXPECT_EQ(ExecStatement(obj, "  frobnicate x;"), 0);
    EXPECT_STREQ(obj->status_text, "Unrecognized  command: frobnicate");
    EXPECT_EQ(obj->error_code, 0);
    EXPECT_EQ(obj->ResultQuery, nullptr);
    EXPECT_STREQ(obj->StatementText, "  frobnicate x;");
    EXPECT_EQ(inst()->storage_messages, 1);
}

// Per-statement blocks go before the next statement; blocks tagged 1 stay.
TEST_F(StatementTest, PerStatementBlocksAreFreedByTheNextExec)
{
    // Pool mode, so the freed block's header can still be read.
    bool pass_through = VeshPassThroughDefault();
    VeshSetPassThroughDefault(false);
    VELQUOR_OBJECT *obj = NewObject();
    // A heap takes its mode when it is created, so the default can go back at once while the
    // object's heap stays in pool mode.
    VeshSetPassThroughDefault(pass_through);

    void *statement_block = QRV_ObjectMalloc(obj, 1, 100);
    void *kept_block = QRV_ObjectMallocTagged(obj, 1, 100, 1);
    void *third = QRV_ObjectMalloc(obj, 0, 40);
    ASSERT_NE(statement_block, nullptr);
    ASSERT_NE(kept_block, nullptr);
    ASSERT_NE(third, nullptr);
    std::memset(kept_block, 'k', 100);

    // The engine is not started, so this statement is refused, yet the blocks of the one before
    // must still be freed.
    ExecStatement(obj, "anything;");
    EXPECT_NE(VeshBlockOf(statement_block)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(VeshBlockOf(kept_block)->state, VESH_BLOCK_IN_USE);
    // The last of the 100 bytes is still the one written, so releasing the neighbours did not
    // spill into the kept block.
    EXPECT_EQ(static_cast<char *>(kept_block)[99], 'k');

    // ReleaseObjectMemory frees the same way without a statement.
    void *again = QRV_ObjectMalloc(obj, 1, 64);
    ASSERT_NE(again, nullptr);
    ReleaseObjectMemory(obj);
    EXPECT_NE(VeshBlockOf(again)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(VeshBlockOf(kept_block)->state, VESH_BLOCK_IN_USE);
}

// Blocks had together are the object's statement blocks, each as one had
// alone; a batch the heap cannot serve whole leaves none of it in use.
TEST_F(StatementTest, BlocksHadTogetherAreAllOrNoneAndGoWithTheStatement)
{
    bool pass_through = VeshPassThroughDefault();
    VeshSetPassThroughDefault(false);
    VELQUOR_OBJECT *obj = NewObject();
    VeshSetPassThroughDefault(pass_through);

    void *blocks[4] = {};
    // The return value counts the blocks obtained, so success means exactly the number asked for,
    // here four of 1700 bytes.
    ASSERT_EQ(QRV_ObjectMallocEach(obj, 1700, 4, blocks), 4u);
    for (void *b : blocks) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(VeshBlockOf(b)->state, VESH_BLOCK_IN_USE);
        // The owner tag and the statement lifetime are what later let a release pick out these
        // blocks.
        EXPECT_EQ(VeshBlockOf(b)->owner, VeshOwnerTag(obj));
        EXPECT_EQ(VeshBlockOf(b)->lifetime, VESH_LIFETIME_STATEMENT);
        std::memset(b, 'x', 1700);
    }
    ReleaseObjectMemory(obj);
    for (void *b : blocks)
        EXPECT_NE(VeshBlockOf(b)->state, VESH_BLOCK_IN_USE);

    // A size no heap gives: none had, none left in use.
    void *huge[3] = {};
    // Each block would take 2 to the power 40 bytes, one tebibyte, so the very first one cannot be
    // served.
    EXPECT_EQ(QRV_ObjectMallocEach(obj, size_t{1} << 40, 3, huge), 0u);
    // ReleaseObjectMemory has already given back the earlier blocks, so anything still in an
    // allocated list would come from the refused batch. Each heap in the chain is looked at, since
    // a large request may add one.
    for (const VeshHeap *pool = obj->heap; pool != nullptr; pool = pool->nextheap)
        EXPECT_EQ(pool->allocated_pool, nullptr);
}

TEST_F(StatementTest, InstanceBlocksOfAnObjectAreReleasedByLifetime)
{
    bool pass_through = VeshPassThroughDefault();
    VeshSetPassThroughDefault(false);
    // The fixture's instance was created before the default was switched, so a second one is
    // needed whose own heap is in pool mode.
    std::unique_ptr<UserSlot, InstanceDeleter> own(CreateVelquorInstance());
    VeshSetPassThroughDefault(pass_through);
    ASSERT_NE(own, nullptr);
    VELQUOR_OBJECT *obj = NewVelquorObject(own.get());
    ASSERT_NE(obj, nullptr);
    // These blocks lie in the instance's heap and not in the object's; the tag alone ties them to
    // the object. The last argument of the calls below is the lifetime: 0, 1 or 2.
    uint64_t tag = VeshOwnerTag(obj);
    void *statement_block = VeshFsCalloc(own->heap, 32, tag, 0);
    void *kept = VeshFsCalloc(own->heap, 32, tag, 1);
    void *reserved = VeshFsCalloc(own->heap, 32, tag, 2);
    // This block does not carry the object's tag, so neither release may touch it.
    void *instance_own = QRV_InstanceMalloc(own.get(), 1, 32);

    // Frees only the object's blocks of lifetime 0; those of lifetime 1 and 2 have to outlast it.
    ReleaseObjectTempBlocks(obj);
    EXPECT_NE(VeshBlockOf(statement_block)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(VeshBlockOf(kept)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(VeshBlockOf(reserved)->state, VESH_BLOCK_IN_USE);

    // Takes what the first release left, lifetimes 1 and 2 alike, but still only blocks with this
    // object's tag.
    ReleaseObjectInstanceBlocks(obj);
    EXPECT_NE(VeshBlockOf(kept)->state, VESH_BLOCK_IN_USE);
    EXPECT_NE(VeshBlockOf(reserved)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(VeshBlockOf(instance_own)->state, VESH_BLOCK_IN_USE);
    EXPECT_EQ(QRV_InstanceFree(own.get(), instance_own), 1);
}

// Threads allocating and freeing at once, two in one session's heap, one in
// another session's and one in the instance heap: every block keeps what its
// thread wrote and the heaps stay whole.
TEST_F(StatementTest, HeapsStayWholeUnderThreadsAllocatingAtOnce)
{
    bool pass_through = VeshPassThroughDefault();
    VeshSetPassThroughDefault(false);
    std::unique_ptr<UserSlot, InstanceDeleter> own(CreateVelquorInstance());
    ASSERT_NE(own, nullptr);
    VELQUOR_OBJECT *first = NewVelquorObject(own.get());
    VELQUOR_OBJECT *second = NewVelquorObject(own.get());
    VeshSetPassThroughDefault(pass_through);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    struct Lane {
        VELQUOR_OBJECT *obj; // nullptr: the instance heap
        char mark;
    };
    const Lane lanes[] = {{first, 'a'}, {first, 'b'}, {second, 'c'}, {nullptr, 'd'}};
    UserSlot *slot = own.get();
    // Each thread writes only its own element and the main thread reads them after the joins, so
    // the counters need no lock.
    std::vector<int> damaged(std::size(lanes), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(lanes); ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const Lane lane = lanes[t];
            std::vector<std::pair<char *, size_t>> live;
            for (int i = 0; i < 3000; ++i) {
                // Sizes run from 16 to 415 and differ between lanes: with i = 1 and t = 2 the sum
                // is 37 + 22 = 59, so 75 bytes.
                size_t n = 16 + static_cast<size_t>((i * 37 + static_cast<int>(t) * 11) % 400);
                void *block = lane.obj != nullptr ? QRV_ObjectMalloc(lane.obj, i % 2, n)
                                                  : QRV_InstanceMalloc(slot, i % 2, n);
                if (block == nullptr) {
                    ++damaged[t];
                    continue;
                }
                std::memset(block, lane.mark, n);
                live.emplace_back(static_cast<char *>(block), n);
                // Every third round frees one block, so of 3000 allocations 1000 are given back
                // here and 2000 stay live for the final sweep, keeping the heap growing while it
                // is being reused.
                if (i % 3 != 0)
                    continue;
                // Free an older block after checking it was left alone.
                auto [old, size] = live[live.size() / 2];
                // The pointer and size were copied out of the vector first, so they remain valid
                // after the erase.
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
                // Each byte that differs adds one, so a block another lane wrote into is counted
                // by its own lane, whose mark is unique.
                for (size_t k = 0; k < size; ++k)
                    damaged[t] += old[k] != lane.mark;
                int freed = lane.obj != nullptr ? QRV_ObjectFree(lane.obj, old) : QRV_InstanceFree(slot, old);
                // A free that answers 0 did not recognise the block, which counts as damage too.
                damaged[t] += freed == 0;
            }
            for (auto [block, size] : live) {
                for (size_t k = 0; k < size; ++k)
                    damaged[t] += block[k] != lane.mark;
                damaged[t] += (lane.obj != nullptr ? QRV_ObjectFree(lane.obj, block) : QRV_InstanceFree(slot, block)) == 0;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (size_t t = 0; t < std::size(lanes); ++t)
        EXPECT_EQ(damaged[t], 0) << "lane " << lanes[t].mark;
    // Debug mode is on for the three heap checks only and then returns to what it was, as other
    // tests share the setting.
    bool debug = VeshDebugMode();
    VeshSetDebugMode(true);
    EXPECT_EQ(VeshCheckHeap(first->heap), 1) << VeshLastCheckMessage();
    EXPECT_EQ(VeshCheckHeap(second->heap), 1) << VeshLastCheckMessage();
    EXPECT_EQ(VeshCheckHeap(own->heap), 1) << VeshLastCheckMessage();
    VeshSetDebugMode(debug);
}

TEST_F(StatementTest, CancelAndStatusOperations)
{
    EXPECT_EQ(CancelObject(nullptr), 0);
    VELQUOR_OBJECT *obj = NewObject();
    EXPECT_EQ(CancelObject(obj), 1);
    EXPECT_EQ(obj->CancelRequested, 1);
    EXPECT_EQ(obj->reply_flag, 1);

    // The fields are given nonzero values so that clearing them shows; reply_flag needs none, as
    // CancelObject has just set it to 1.
    CopyText(obj->status_text, sizeof obj->status_text, "old");
    obj->LastStatementType = 3;
    obj->reply_word1 = 4;
    obj->reply_word2 = 5;
    obj->reply_byte1 = 1;
    EXPECT_EQ(ClearStatementStatus(obj), obj);
    EXPECT_STREQ(obj->status_text, "");
    EXPECT_EQ(obj->LastStatementType, 0);
    EXPECT_EQ(obj->reply_word1, 0);
    EXPECT_EQ(obj->reply_word2, 0);
    EXPECT_EQ(obj->reply_byte1, 0);
    EXPECT_EQ(obj->reply_flag, 0);

    // The data length sits little-endian at offset 136 of the message header.
    obj->network_message[136] = 0x10;
    obj->network_message[137] = 0x01;
    // The bytes 0x10 and 0x01 make 0x0110, which is 272, and the size adds a fixed 880 to that,
    // giving 1152.
    EXPECT_EQ(GetClientMsgSize(obj->network_message), 0x110 + 880);

    EXPECT_EQ(SetSessionDatabase(obj, "sales"), 1);
    EXPECT_STREQ(GetSessionDatabase(obj), "sales");
    char buffer[kPasswordSize];
    CopyText(obj->user_name, sizeof obj->user_name, "ann");
    CopyText(obj->password, sizeof obj->password, "pw");
    EXPECT_STREQ(CopySessionUser(obj, buffer), "ann");
    EXPECT_STREQ(CopySessionPassword(obj, buffer), "pw");
}

TEST_F(StatementTest, NameLists)
{
    VELQUOR_OBJECT *obj = NewObject();
    NameListNode *list = nullptr;
    // The address of the head is passed because the first name added has to change it from null.
    ASSERT_NE(AddToNameList(obj, &list, "a"), nullptr);
    ASSERT_NE(AddToNameList(obj, &list, "b"), nullptr);
    NameListNode *c = AddToNameList(obj, &list, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->owner, obj);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));

    char out[64];
    EXPECT_EQ(JoinNameList(out, sizeof out, list, 1, ", "), 1);
    EXPECT_STREQ(out, "a, b, c");
    std::memset(out, 'x', sizeof out);
    // With 0 the separator is not used: each name is followed by its own null byte instead. The
    // buffer was filled with x first, so the nulls found must come from this call.
    EXPECT_EQ(JoinNameList(out, sizeof out, list, 0, ", "), 1);
    EXPECT_EQ(std::memcmp(out, "a\0b\0c\0", 6), 0);
    // Names that do not fit are refused, never written past the buffer.
    char small[6];
    // The whole text needs 8 bytes with its terminator and only 6 are there. The result stops
    // after the last name that fits, as "a, b" takes 5, and the 0 reports the loss.
    EXPECT_EQ(JoinNameList(small, sizeof small, list, 1, ", "), 0);
    EXPECT_STREQ(small, "a, b");
    // Three names of one character with a null each take exactly 6 bytes, so this just fits; the 5
    // bytes of the next buffer are one too few.
    EXPECT_EQ(JoinNameList(small, sizeof small, list, 0, ", "), 1);
    char tiny[5];
    EXPECT_EQ(JoinNameList(tiny, sizeof tiny, list, 0, ", "), 0);

    // Lookups compare trimmed and without regard to case, and trim both texts.
    NameListNode *names = nullptr;
    AddToNameList(obj, &names, "Other");
    NameListNode *found_node = AddToNameList(obj, &names, " Name  ");
    // Has to be a writable array, since the lookup trims the wanted text in place.
    char wanted[] = "  name ";
    EXPECT_EQ(FindInNameList(names, wanted), found_node);
    EXPECT_STREQ(wanted, "name");
    EXPECT_STREQ(found_node->name, "Name");
    char missing[] = "none";
    EXPECT_EQ(FindInNameList(names, missing), nullptr);

    // Takes the address of the head so that it can reset it to null, leaving no pointer to freed
    // nodes.
    FreeNameList(&list);
    EXPECT_EQ(list, nullptr);
    FreeNameList(&names);
    EXPECT_EQ(names, nullptr);

    // Unpacking: a count of 0 adds nothing; 3 adds the three names in order.
    NameListNode *unpacked = nullptr;
    EXPECT_EQ(UnpackNameList(obj, &unpacked, "a\0b\0c\0", 0), 1);
    EXPECT_EQ(unpacked, nullptr);
    // The packed form is the one JoinNameList writes when given 0. The count, not the text,
    // decides how many names are read.
    EXPECT_EQ(UnpackNameList(obj, &unpacked, "a\0b\0c\0", 3), 1);
    EXPECT_EQ(Names(unpacked), (std::vector<std::string>{"a", "b", "c"}));
    FreeNameList(&unpacked);

    // A name longer than a node's room keeps its first 519 characters.
    std::string long_name(600, 'n');
    NameListNode *one = nullptr;
    NameListNode *node = AddToNameList(obj, &one, long_name.c_str());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::strlen(node->name), 519u);
    FreeNameList(&one);
}

TEST(ListNodeTest, AppendAndFree)
{
    ListNode *list = nullptr;
    int a = 1;
    int b = 2;
    // A null item is refused and adds no node, which is why the next one added becomes the head.
    EXPECT_EQ(AddListNode(&list, nullptr), nullptr);
    ListNode *first = AddListNode(&list, &a);
    ListNode *second = AddListNode(&list, &b);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(list, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->prev, first);
    // The items are local variables, so freeing the list must release the nodes alone.
    FreeListNodes(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(SameFiveWordsTest, ComparesAllFive)
{
    const int32_t a[5] = {1, 2, 3, 4, 5};
    const int32_t b[5] = {1, 2, 3, 4, 5};
    // Differs in the last word only, which a comparison that stopped early would miss.
    const int32_t c[5] = {1, 2, 3, 4, 6};
    EXPECT_EQ(SameFiveWords(a, b), 1);
    EXPECT_EQ(SameFiveWords(a, c), 0);
}

TEST_F(StatementTest, GrowBufferKeepsTheTextWhole)
{
    VELQUOR_OBJECT *obj = NewObject();
    int32_t capacity = 4;
    char *buffer = static_cast<char *>(ObjectAlloc(obj, 4));
    ASSERT_NE(buffer, nullptr);
    // "abc" and its terminator fill the 4 bytes exactly, so the capacity stays as it is.
    buffer = CopyIntoGrowBuffer(obj, buffer, &capacity, "abc");
    EXPECT_EQ(capacity, 4);
    EXPECT_STREQ(buffer, "abc");
    // The text has 13 characters and needs 14 bytes with the terminator, and the capacity becomes
    // just that. Growing may move the buffer, so the returned pointer must replace the old one.
    buffer = CopyIntoGrowBuffer(obj, buffer, &capacity, "a longer text");
    EXPECT_EQ(capacity, 14);
    EXPECT_STREQ(buffer, "a longer text");
    // A null buffer gives null, and a missing capacity gives the buffer back.
    EXPECT_EQ(CopyIntoGrowBuffer(obj, nullptr, &capacity, "x"), nullptr);
    EXPECT_EQ(CopyIntoGrowBuffer(obj, buffer, nullptr, "x"), buffer);
}

TEST_F(StatementTest, DisplayOpenTablesListsTheFileNames)
{
    VELQUOR_OBJECT *obj = NewObject();
    CapturingSink sink;
    inst()->display_on = 1;
    // With no table open this still writes one line, the empty one expected first below.
    DisplayOpenTables(obj);
    // Zeroed memory leaves the links null, which is what ends the walk at the second table.
    auto *first = static_cast<TABLEOBJECT *>(std::calloc(1, sizeof(TABLEOBJECT)));
    auto *second = static_cast<TABLEOBJECT *>(std::calloc(1, sizeof(TABLEOBJECT)));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CopyText(first->file_name, sizeof first->file_name, "table/emp");
    CopyText(second->file_name, sizeof second->file_name, "table/dept");
    first->next = second;
    second->prev = first;
    inst()->open_tables = first;
    DisplayOpenTables(obj);
    // The list is detached before its nodes are freed, so the instance is not left pointing at
    // freed memory when it is destroyed.
    inst()->open_tables = nullptr;
    std::free(first);
    std::free(second);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"", "table/emp;table/dept;"}));
}

} // namespace

// A child forked while another thread allocates from the instance's heaps
// allocates and frees from them itself, never waiting on the heap lock the
// other thread held at the fork.
TEST_F(StatementTest, AChildForkedBesideAnAllocatingThreadAllocates)
{
    SKIP_FORK_BESIDE_ALLOCATING_THREAD_WHEN_SANITIZED();
    // Two objects of one instance: the other thread works on the first, each child on the second.
    VELQUOR_OBJECT *busy = NewObject();
    VELQUOR_OBJECT *mine = NewObject();
    auto allocate = [&] {
        void *block = QRV_ObjectMalloc(busy, 1, 64);
        QRV_ObjectFree(busy, block);
    };
    // A forked child has only the thread that called fork, so a lock held by the other thread at
    // that moment would never be released there. The child succeeds only if both the allocation
    // and the free work.
    const ForkedChildren seen = ForkChildrenBesideBusyThread(allocate, 200, 5000, [&](int) {
        void *block = QRV_ObjectMalloc(mine, 1, 64);
        return block != nullptr && QRV_ObjectFree(mine, block) != 0;
    });
    EXPECT_EQ(seen.hung, 0) << "children that never ended";
    EXPECT_EQ(seen.failed, 0);
}
