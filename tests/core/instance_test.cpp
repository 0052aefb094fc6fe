/*
 * Checks how an instance is created, linked into the process-wide list, switched and deleted, and
 * how lock traces and display lines leave it. Creation appends to the doubly linked list that
 * starts at g_first_instance and also sets up globals such as g_tunables and the registry mutex.
 * Because that state outlives a single test, a test has to delete its instances and put changed
 * globals back. The creation-order test requires an empty list when it begins, so an instance
 * leaked by an earlier test shows up there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/display.h"
#include "core/instance.h"
#include "core/platform/mutex.h"
#include "exec/query_result.h"
#include "exec/startup.h"
#include "instance_helpers.h"
#include "temp_home.h"

namespace {

std::vector<UserSlot *> ListedInstances()
{
    // The walk takes no lock, so callers must make sure that no other thread is creating or
    // deleting instances. An empty list gives an empty vector.
    std::vector<UserSlot *> out;
    for (UserSlot *p = g_first_instance; p != nullptr; p = p->next)
        out.push_back(p);
    return out;
}

// The list's back links agree with its forward links.
void ExpectConsistentLinks()
{
    // Starting from null makes the first round check that the head has no predecessor.
    UserSlot *previous = nullptr;
    for (UserSlot *p = g_first_instance; p != nullptr; p = p->next) {
        EXPECT_EQ(p->prev, previous);
        previous = p;
    }
}

TEST(InstanceTest, NewInstanceHasItsInitialValues)
{
    std::unique_ptr<UserSlot, InstanceDeleter> holder(CreateVelquorInstance());
    UserSlot *inst = holder.get();
    ASSERT_NE(inst, nullptr);

    EXPECT_NE(inst->heap, nullptr);
    EXPECT_NE(inst->engine_mutex, nullptr);
    EXPECT_NE(inst->display_buffer, nullptr);
    // A new instance is silent. The reporter tests have to clear this flag before any message
    // reaches the console, the log or a message box.
    EXPECT_EQ(inst->messages_disabled, 1);
    EXPECT_EQ(inst->stop_flag, 1);
    EXPECT_EQ(inst->started, 0);
    // With neither mode flag set the instance counts as a network client. Callers choose local or
    // server mode before they start it.
    EXPECT_EQ(inst->local_mode, 0);
    EXPECT_EQ(inst->server_mode, 0);
    EXPECT_EQ(inst->extended_table_mode, 1);
    EXPECT_EQ(inst->send_timeout, 1);
    EXPECT_EQ(inst->receive_timeout, 1);
    EXPECT_EQ(inst->date_mode, 1);
    EXPECT_EQ(inst->modify_lock_switch, 1);
    EXPECT_EQ(inst->spare_switch1, 0);
    EXPECT_EQ(inst->spare_switch3, 1);
    // The byte and spare_switch4 are separate fields and begin with opposite values.
    EXPECT_EQ(inst->spare_switch4_byte, 1);
    EXPECT_EQ(inst->spare_switch4, 0);
    EXPECT_EQ(inst->spare_switch5, 1);
    // The sockets do not share one starting value: these two begin at -1, the listening one at 0.
    // A test for -1 therefore does not fit all three.
    EXPECT_EQ(inst->client_socket, -1);
    EXPECT_EQ(inst->accepted_socket, -1);
    EXPECT_EQ(inst->listening_socket, 0);
    EXPECT_EQ(inst->accept_state, -1);
    EXPECT_EQ(inst->display_queue_state, -1);
    EXPECT_EQ(inst->record_lock_word, 1);
    EXPECT_EQ(inst->log_file_size, 1);
    EXPECT_EQ(inst->console_flag, 0);
    EXPECT_EQ(inst->storage_messages, 0);
    EXPECT_EQ(inst->engine_log, nullptr);
    EXPECT_EQ(inst->objects, nullptr);
    EXPECT_STREQ(inst->last_database, "default");
    EXPECT_STREQ(inst->last_user, "");
    EXPECT_STREQ(inst->home_dir, "");
    EXPECT_STREQ(inst->database_root, "");
    EXPECT_STREQ(inst->status_text, "");
    // These two are globals rather than fields. Creating an instance is enough to have them in
    // place.
    EXPECT_NE(g_registry_mutex, nullptr);
    EXPECT_NE(NullResultObject, nullptr);
}

TEST(InstanceTest, TunablesAreSetOnce)
{
    std::unique_ptr<UserSlot, InstanceDeleter> first(CreateVelquorInstance());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_tunables.retry_pause_ms, 10);
    EXPECT_EQ(g_tunables.connect_queue_pool_switch, 1);
    EXPECT_EQ(g_tunables.connect_queue_pool_size, 1000);
    EXPECT_EQ(g_tunables.user_capacity, 100000000);
    EXPECT_EQ(g_tunables.lock_table_retries, 5);
    EXPECT_EQ(g_tunables.group_scan_limit, 4);
    EXPECT_EQ(g_tunables.eval_stack_size, 128);
    EXPECT_EQ(g_tunables.decimals, 12);
    EXPECT_EQ(g_tunables.journal_capacity, 2000);
    EXPECT_EQ(g_tunables.record_length_allowance, 68);
    EXPECT_EQ(g_tunables.user_name_limit, 32);
    EXPECT_EQ(g_tunables.password_limit, 32);
    EXPECT_EQ(g_tunables.sort_page, 0x20000);
    EXPECT_EQ(g_tunables.pages_read_at_once, 8);
    EXPECT_EQ(g_tunables.statement_lock_retries, 1);
    EXPECT_EQ(g_tunables.retry_spin, 5);
    EXPECT_EQ(g_tunables.parallel_server_slots, 5);
    EXPECT_STREQ(g_tunables.version_text, "1.1");
    EXPECT_STREQ(g_tunables.empty_text, "");

    // The two tunables that change at run time keep their new values when a
    // later instance is created.
    int64_t attempts = g_tunables.connect_attempts;
    int64_t vlr = g_tunables.vlr_enabled;
    // If the second creation filled the tunables again, it would overwrite these two values and
    // the checks after it would fail.
    g_tunables.connect_attempts = 50;
    g_tunables.vlr_enabled = 1;
    std::unique_ptr<UserSlot, InstanceDeleter> second(CreateVelquorInstance());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_tunables.connect_attempts, 50);
    EXPECT_EQ(g_tunables.vlr_enabled, 1);
    // The tunables belong to the whole process, so the earlier values go back for whatever runs
    // next.
    g_tunables.connect_attempts = attempts;
    g_tunables.vlr_enabled = vlr;
}

TEST(InstanceTest, InstancesAreListedInCreationOrder)
{
    // The comparisons below expect exact list contents, which only works from an empty list. Raw
    // pointers are used from here on because the order of deletion is what is being tested.
    ASSERT_EQ(g_first_instance, nullptr);
    UserSlot *a = CreateVelquorInstance();
    UserSlot *b = CreateVelquorInstance();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ListedInstances(), (std::vector<UserSlot *>{a, b}));
    ExpectConsistentLinks();

    UserSlot *c = CreateVelquorInstance();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ListedInstances(), (std::vector<UserSlot *>{a, b, c}));

    // Deleting the first makes the second the first; a new one links after the last.
    DeleteInstance(a);
    EXPECT_EQ(g_first_instance, b);
    EXPECT_EQ(ListedInstances(), (std::vector<UserSlot *>{b, c}));
    ExpectConsistentLinks();
    // Created after the head was removed, so this also shows that the end of the list is still
    // found: {b, c} becomes {b, c, d}.
    UserSlot *d = CreateVelquorInstance();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ListedInstances(), (std::vector<UserSlot *>{b, c, d}));

    // A middle and a last deletion.
    DeleteInstance(c);
    // Taking c out of the middle has to join its neighbours in both directions: b->next becomes d,
    // and d->prev becomes b. The forward walk shows the first, the link check the second.
    EXPECT_EQ(ListedInstances(), (std::vector<UserSlot *>{b, d}));
    ExpectConsistentLinks();
    DeleteInstance(d);
    EXPECT_EQ(ListedInstances(), (std::vector<UserSlot *>{b}));
    DeleteInstance(b);
    EXPECT_EQ(g_first_instance, nullptr);

    // Both calls have to accept null and simply return.
    DeleteInstance(nullptr);
    FreeUserSlot(nullptr);
}

TEST(InstanceTest, ConcurrentCreationsKeepTheListWhole)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 10;
    std::vector<std::thread> threads;
    // Sized before the threads start, so the outer vector does not move while they run. Thread t
    // touches made[t] alone, which is why no lock is needed here.
    std::vector<std::vector<UserSlot *>> made(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kRounds; ++i) {
                UserSlot *inst = CreateVelquorInstance();
                if (inst != nullptr)
                    made[t].push_back(inst);
                // Rounds 1, 3, 5, 7 and 9 delete the thread's oldest remaining instance. Removals
                // from inside the list thus mix with other threads' insertions at its end.
                if (i % 2 == 1 && !made[t].empty()) {
                    DeleteInstance(made[t].front());
                    made[t].erase(made[t].begin());
                }
            }
        });
    }
    // The list is walked without a lock below, so all threads must be finished first.
    for (auto &th : threads)
        th.join();
    size_t kept = 0;
    for (auto &list : made)
        kept += list.size();
    // Ten creations less five deletions leave 5 per thread, and 6 * 10 / 2 = 30 in all. A failed
    // creation would lower the count and fail here.
    EXPECT_EQ(kept, static_cast<size_t>(kThreads * kRounds / 2));
    EXPECT_EQ(ListedInstances().size(), kept);
    ExpectConsistentLinks();
    for (auto &list : made) {
        for (UserSlot *inst : list)
            DeleteInstance(inst);
    }
    EXPECT_EQ(g_first_instance, nullptr);
}

TEST(InstanceTest, DeletionFreesObjectsAndClosesTheLog)
{
    TempHome home;
    UserSlot *inst = CreateVelquorInstance();
    ASSERT_NE(inst, nullptr);
    // Two objects, so that deletion has to free more than a single one.
    ASSERT_NE(NewVelquorObject(inst), nullptr);
    ASSERT_NE(NewVelquorObject(inst), nullptr);
    inst->engine_log = std::fopen(home.sub("client.log").c_str(), "w+");
    ASSERT_NE(inst->engine_log, nullptr);
    // Left unflushed on purpose: the text can still be in the stream's buffer, and finding it in
    // the file afterwards shows that deletion closed the stream properly.
    std::fputs("kept\n", inst->engine_log);
    inst->started = 1;
    // The sanitizer build reports the objects, the stream or the heap if any is left.
    DeleteInstance(inst);
    EXPECT_EQ(home.read("client.log"), "kept\n");
}

TEST(InstanceTest, SwitchOperations)
{
    std::unique_ptr<UserSlot, InstanceDeleter> holder(CreateVelquorInstance());
    UserSlot *inst = holder.get();
    ASSERT_NE(inst, nullptr);
    VELQUOR_OBJECT *obj = NewVelquorObject(inst);
    ASSERT_NE(obj, nullptr);

    struct Case {
        const char *name;
        int (*op)(UserSlot *);
        // A pointer to member lets one loop check a different field for each row.
        uint8_t UserSlot::*field;
        uint8_t expected;
    };
    // The order of the rows matters. The first of each pair moves the field away from its value at
    // creation and the second brings it back: spare_switch1 goes 0, 1, 0 and modify_lock_switch
    // goes 1, 0, 1. Swapped, the first call of a pair would change nothing and prove nothing.
    const Case cases[] = {
        {"SetSpareSwitch1", SetSpareSwitch1, &UserSlot::spare_switch1, 1},
        {"ClearSpareSwitch1", ClearSpareSwitch1, &UserSlot::spare_switch1, 0},
        {"DisableModifyLock", DisableModifyLock, &UserSlot::modify_lock_switch, 0},
        {"EnableModifyLock", EnableModifyLock, &UserSlot::modify_lock_switch, 1},
        {"ClearSpareSwitch3", ClearSpareSwitch3, &UserSlot::spare_switch3, 0},
        {"SetSpareSwitch3", SetSpareSwitch3, &UserSlot::spare_switch3, 1},
        {"ClearSpareSwitch5", ClearSpareSwitch5, &UserSlot::spare_switch5, 0},
        {"SetSpareSwitch5", SetSpareSwitch5, &UserSlot::spare_switch5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.op(inst), 0);
        EXPECT_EQ(inst->*c.field, c.expected);
    }

    // This switch begins at 0, so it is set by hand to make the clearing visible. Unlike the
    // operations in the table, the clearing function takes an object and returns the instance that
    // owns it.
    inst->spare_switch4 = 1;
    EXPECT_EQ(ClearSpareSwitch4(obj), inst);
    EXPECT_EQ(inst->spare_switch4, 0);
    EXPECT_EQ(IsExtendedTableMode(obj), 1);
    // The object already exists when the mode changes, so the answer must come from the instance's
    // current value and not from a copy taken when the object was made.
    inst->extended_table_mode = 0;
    EXPECT_EQ(IsExtendedTableMode(obj), 0);
    EXPECT_EQ(InstanceTeardownHook(inst), 0);
}

TEST(InstanceTest, LockTraceWritesDisplayLines)
{
    std::unique_ptr<UserSlot, InstanceDeleter> holder(CreateVelquorInstance());
    UserSlot *inst = holder.get();
    ASSERT_NE(inst, nullptr);
    CapturingSink sink;
    // The trace goes out as display lines, which are dropped while the display is off. Without
    // this the sink would stay empty even with the trace on.
    inst->display_on = 1;

    QRV_HANDLE m = QRV_CreateMutex(0, nullptr);
    ASSERT_NE(m, nullptr);
    // Without the trace nothing is shown.
    EXPECT_EQ(QRV_WaitForMutex(inst, m), 1);
    EXPECT_NE(QRV_ReleaseMutex(inst, m), 0);
    EXPECT_TRUE(sink.lines.empty());

    inst->lock_trace = 1;
    EXPECT_EQ(QRV_WaitForMutex(inst, m), 1);
    EXPECT_NE(QRV_ReleaseMutex(inst, m), 0);
    char handle[16];
    // The trace shows the low 32 bits of the handle as eight hex digits. A handle of
    // 0x7F12A0B0C0D0 appears as A0B0C0D0.
    std::snprintf(handle, sizeof handle, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m) & 0xFFFFFFFFu));
    // Fatal on a mismatch, because the next checks index both lines.
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], std::string("QRV_WaitForMutex: GOT MUTEX ") + handle);
    EXPECT_EQ(sink.lines[1], std::string("QRV_ReleaseMutex: ") + handle);

    // A NULL handle is no lock: granted, nothing shown.
    EXPECT_EQ(QRV_WaitForMutex(inst, nullptr), 1);
    EXPECT_EQ(sink.lines.size(), 2u);
    QRV_CloseHandle(nullptr, m);
}

TEST(InstanceTest, DisplayMessageFollowsTheSwitches)
{
    TempHome home;
    std::unique_ptr<UserSlot, InstanceDeleter> holder(CreateVelquorInstance());
    UserSlot *inst = holder.get();
    ASSERT_NE(inst, nullptr);

    // Display off: 1, whatever the sink.
    EXPECT_EQ(DisplayMessage(inst, "line"), 1);
    // Display on without a sink: 0.
    inst->display_on = 1;
    // The setter returns the sink it replaces, which is put back after the check.
    DisplaySink *previous = SetDisplaySink(nullptr);
    EXPECT_EQ(DisplayMessage(inst, "line"), 0);
    SetDisplaySink(previous);
    {
        // The sink lives for this block alone, so the log checks below run without it.
        CapturingSink sink;
        EXPECT_EQ(DisplayMessage(inst, "shown"), 1);
        EXPECT_EQ(sink.lines, std::vector<std::string>{"shown"});
    }

    // The user log takes every line while logging is on, display or not.
    inst->display_on = 0;
    inst->user_log = std::fopen(home.sub("user.log").c_str(), "w+");
    ASSERT_NE(inst->user_log, nullptr);
    // The log is open but logging_flag is still 0, so an open stream alone is not enough to have a
    // line written.
    DisplayMessage(inst, "not logged");
    inst->logging_flag = 1;
    DisplayMessage(inst, "logged");
    // Nothing is flushed or closed here before the file is read, so DisplayMessage itself must
    // have pushed the line out to the file.
    EXPECT_EQ(home.read("user.log"), "logged\n");

    EXPECT_EQ(ServerDisplayOn(nullptr), 0);
    EXPECT_EQ(ServerDisplayOn(inst), 1);
    EXPECT_EQ(inst->display_on, 1);
    EXPECT_EQ(ServerDisplayOff(inst), 1);
    EXPECT_EQ(inst->display_on, 0);
}

} // namespace
