// Calls from core up into the layers above it. Core includes nothing of those
// layers; it names here what it needs of them and the layer that owns each
// function fills the slot. InstallEngineHooks (exec/engine_hooks.h), which
// CreateVelquorInstance runs before it makes an instance, fills the slots of
// exec and store once per process, so every host has them before its first
// instance exists. The network layer fills its slot when it first keeps
// sockets for an instance: only then is there anything to release.
//
// A slot is read by any thread at any time, so each is atomic. A call through
// an empty slot does nothing and answers zero (NULL, 0, false).
#pragma once
#include <atomic>
#include <type_traits>
#include <utility>

struct QUERYRESULT;
struct UserSlot;
struct VELQUOR_OBJECT;

struct CoreHooks {
    // statements: the statement road (the object's Exec runs a text through it).
    std::atomic<QUERYRESULT *(*)(VELQUOR_OBJECT *obj, const char *text)> execute{nullptr};
    // exec: gives back a result the object handed out.
    std::atomic<int (*)(VELQUOR_OBJECT *obj, QUERYRESULT *result)> release_query_result{nullptr};
    // exec: frees the queries still on the object's chain and their dump files.
    std::atomic<void (*)(VELQUOR_OBJECT *obj)> free_all_query_objects{nullptr};
    // exec: sets the process-wide empty result to zeros.
    std::atomic<void (*)()> clear_empty_result{nullptr};
    // store: closes the open tables that live in the object's heap.
    std::atomic<int (*)(VELQUOR_OBJECT *obj)> close_object_tables{nullptr};
    // ai: rolls back the object's AI transaction and drops its temporary AI
    // result tables; filled at the first AI statement of the process.
    std::atomic<void (*)(VELQUOR_OBJECT *obj)> ai_session_cleanup{nullptr};
    // exec: commits what the instance's sessions have pending, before its
    // statement objects go.
    std::atomic<void (*)(UserSlot *inst)> end_instance_sessions{nullptr};
    // store: closes the table files kept open between statements.
    std::atomic<void (*)()> release_kept_files{nullptr};
    // store: lets go of the table objects a statement object kept for its
    // next statements, before that object's heap goes.
    std::atomic<void (*)(VELQUOR_OBJECT *obj)> release_object_kept_tables{nullptr};
    // index: lets go of the index objects the statement object kept between
    // its statements (their files stay with the process), before its heap goes.
    std::atomic<void (*)(VELQUOR_OBJECT *obj)> release_kept_indexes{nullptr};
    // net: forgets the socket records kept for the instance.
    std::atomic<void (*)(UserSlot *inst)> release_instance_sockets{nullptr};
    // net: a network client leaves its server before it is deleted.
    std::atomic<int (*)(UserSlot *inst)> disconnect_remote_server{nullptr};
};

extern CoreHooks g_core_hooks;

// Calls the function in the slot with the arguments; with an empty slot
// nothing runs and the result is the zero of the function's result type.
template <typename R, typename... P, typename... A>
R CallHook(const std::atomic<R (*)(P...)> &slot, A &&...args)
{
    R (*function)(P...) = slot.load(std::memory_order_acquire);
    if constexpr (std::is_void_v<R>) {
        if (function != nullptr)
            function(std::forward<A>(args)...);
    } else {
        return function != nullptr ? function(std::forward<A>(args)...) : R{};
    }
}
