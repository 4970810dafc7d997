// Unix processes emulated on threads: a forked "process" is a thread of the
// one server process, linked to its parent by a private exchange pipe and
// recorded in the process-wide forked list, so the parent can signal its
// children (protocol/zvx_signal.h), wait for one to end and terminate them.
// Every thread has its own process environment (signal table, hooks, role)
// in thread-local storage, so a session thread behaves like a process of its
// own and shares nothing with the others but the forked list.
//
// Ownership: the exchange descriptor handed out by ZVX_Fork belongs to the
// caller; the child's end belongs to the child thread, which destroys it when
// its procedure returns. Id and handle arrays are the caller's (delete[]);
// the handles in them stay owned by the list. ZVX_Fork blocks until the child
// has started; ZVX_Wait blocks up to 120 seconds. Every call may be made from
// any thread; the list's lock is never held while waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/status.h"
#include "pl/thread.h"
#include "protocol/trn.h"

// Status codes of the fork subsystem (module 282, logged under the pipes' log
// id TRN_PIPE_LOG of protocol/trn.h).
enum : MV_Status {
  ZVX_FORK_NO_MEMORY = 72192,     // memory, handle or table growth
  ZVX_FORK_THREAD_FAIL = 72194,   // thread creation, termination, exit code, or an unknown id
  ZVX_FORK_INVALID = 72196,       // no child procedure, or no fork subsystem
  ZVX_FORK_STILL_ACTIVE = 72197,  // children still running at destruction
  ZVX_FORK_NO_MUTEX = 72198,
};
// The process environment's code (module 274).
enum : MV_Status { ZVX_PROCESS_FAIL = 70150 };

inline constexpr std::uint32_t ZVX_SIGNAL_LOG = 274;

// Exit codes of emulated processes.
inline constexpr std::int32_t ZVX_EXIT_HANDLED = 3;      // ended by the filter
inline constexpr std::int32_t ZVX_EXIT_TERMINATED = -2;  // ZVX_Terminate
inline constexpr std::int32_t ZVX_EXIT_RUNNING = -1;

// A child procedure runs in the child thread with the child's end of the
// exchange pipe (the first argument is not used). A parent procedure runs in
// the forking thread after the child is connected, with the caller's child
// id and exchange descriptor variables.
using ZVX_ChildProc = MV_Status (*)(void* unused, TrnDesc* exchange);
using ZVX_ParentProc = MV_Status (*)(std::int32_t* childId, TrnDesc** exchange);

// A thread of the list, as the suite's "thread handle".
using ZVX_ThreadHandle = std::shared_ptr<pl::Thread>;

// Socket start-up and clean-up of the calling thread: counted, and nothing
// more is needed on this system. Always 0.
[[nodiscard]] MV_Status ZVX_InitializeProcess();
[[nodiscard]] MV_Status ZVX_DestroyProcess();

// Creates the forked list (capacity 100) and records the calling thread as
// the main thread, unless it exists already.
[[nodiscard]] MV_Status ZVX_CreateForkSubsystem();
// Terminates children still running (72197), then frees the list.
[[nodiscard]] MV_Status ZVX_DestroyForkSubsystem();
bool ZVX_ForkSubsystemExists();

// Starts a child thread running child with its end of a new exchange pipe;
// *childId is its thread id (-1 on failure) and *exchange the parent's end
// (null on failure). 72196 without a child procedure or fork subsystem. A
// fork that fails leaves no child behind.
[[nodiscard]] MV_Status ZVX_Fork(ZVX_ChildProc child, ZVX_ParentProc parent, std::int32_t* childId,
                                 TrnDesc** exchange);
[[nodiscard]] MV_Status ZVX_CreateChildProcess(ZVX_ChildProc child, std::int32_t* childId, TrnDesc** exchange);

// Calls body under the protected-call filter (the thread-ending signals of
// protocol/zvx_signal.h pass through it to the thread's outermost frame) and
// afterwards always runs ZVX_DestroyProcess. A failing status is logged as
// "ZVX_Fork_pcall: the called function return an error".
[[nodiscard]] MV_Status ZVX_Fork_pcall(const std::function<MV_Status()>& body);

// The child thread ends with exit code -2 at its next wait. 72194 for a null
// handle or a thread that cannot be told.
[[nodiscard]] MV_Status ZVX_Terminate(const ZVX_ThreadHandle& thread);
// -1 while the thread runs; 72194 (exit code 0) for a null handle.
[[nodiscard]] MV_Status ZVX_GetExitCode(const ZVX_ThreadHandle& thread, std::int32_t* exitCode);

// Copies of the running children's ids / handles, allocated with new[] for
// the caller (null and count 0 when there is none or no list). Ended children
// are removed from the list first.
[[nodiscard]] MV_Status ZVX_GetForkedListById(std::uint32_t** ids, std::uint32_t* count);
[[nodiscard]] MV_Status ZVX_GetForkedListByHandle(ZVX_ThreadHandle** handles, std::uint32_t* count);

// The handle of a recorded child (also an ended one until the next clean-up)
// or of the main thread; 72194 when the id is neither.
[[nodiscard]] MV_Status ZVX_ConvertIdToHandle(ZVX_ThreadHandle* handle, std::uint32_t childId);
bool ZVX_IsMainThread();

// Waits until one child ends: 1 when one ended; -1 when none is left, when
// the wait was aborted, or after 120 seconds. Alertable: signals sent to the
// caller are taken while it waits.
std::int32_t ZVX_Wait(void* unused);

// Test hook: the list's current capacity (100 at creation, doubled when a
// fork finds it one short of full).
std::uint32_t ZVX_ForkedListCapacity();
