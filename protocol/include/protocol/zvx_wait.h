// Waiting for the first of up to 3969 handles: up to 63 in the calling
// thread's own wait, more through short-lived waiter threads that each watch
// a group of 63 and end when one of their handles fires.
//
// Each waiter thread holds its own references to its handles, so the caller
// may drop or reuse its handles as soon as a call returns. A call blocks its
// caller until a handle fires, the abort event is set or the time-out passes;
// only the caller's own wait is alertable. When handles of several groups fire
// together, each of those groups takes its object (an auto-reset object is
// consumed) but only one is reported.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/zvx_wait_status.h"
#include "pl/wait.h"

inline constexpr std::uint32_t ZVX_WAIT_GROUP_SIZE = 63;
inline constexpr std::uint32_t ZVX_WAIT_MAX_HANDLES = ZVX_WAIT_GROUP_SIZE * ZVX_WAIT_GROUP_SIZE;

// Exit codes of a waiter thread beside the index within its group.
inline constexpr std::int32_t ZVX_WAIT_GROUP_RELEASED = 128;
inline constexpr std::int32_t ZVX_WAIT_GROUP_TIMEOUT = 258;
inline constexpr std::int32_t ZVX_WAIT_GROUP_FAILED = -1;

// One waiter thread's group, kept by the caller until the thread has ended.
struct ZVX_WAIT_GROUP {
  std::uint32_t count = 0;  // 1 to 63
  const pl::Handle* handles = nullptr;
  pl::Handle releaseEvent;
  std::int32_t timeoutMs = -1;
};

// Waits for one of count handles (1 to 3969) for at most timeoutMs
// milliseconds (negative: no limit). 0 and the caller's index of a signalled
// handle (the lowest when at most 63 are waited for directly); otherwise a
// status and index -1: ZVX_WAIT_TIMEOUT, ZVX_WAIT_ABANDONED (an abandoned
// object or the abort event), ZVX_WAIT_INVALID, ZVX_WAIT_FAILED,
// ZVX_WAIT_NO_THREAD. Queued calls interrupt an alertable wait, which then
// starts again with the full time-out.
[[nodiscard]] MV_Status ZVX_WaitForMultipleObjectsEx(std::int32_t* index, std::uint32_t count,
                                                     const pl::Handle* handles, const pl::Handle& abortEvent,
                                                     std::int32_t timeoutMs, bool alertable);

// A waiter thread's body: the index within the group of the handle that
// fired, or one of the exit codes above.
std::int32_t ZVX_WaitGroupThread(const ZVX_WAIT_GROUP* group);

// Makes handle the caller's own reference to its object; ZVX_WAIT_NO_DUPLICATE
// when there is no object.
[[nodiscard]] MV_Status ZVX_DuplicateHandle(pl::Handle* handle);
