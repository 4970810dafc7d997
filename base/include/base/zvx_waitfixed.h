// A waiter for a fixed set of up to 3968 handles, made once and then asked
// any number of times "which handle fires next?". The set is split into
// groups of 62, each watched by a group thread that lives as long as the
// waiter, so a wait costs one round of semaphore signals, not a thread.
//
// The caller owns the waiter (ZVX_DestroyWaitForFixedObjects frees it) and
// keeps the handle array unchanged for its life. ZVX_WaitForFixedObjectsEx
// blocks without time limit; calls on one waiter must not overlap. When
// handles of two groups fire together, both groups take their object (an
// auto-reset object is consumed) but only the first to claim is reported.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/status.h"
#include "base/zvx_wait_status.h"
#include "pl/thread.h"
#include "pl/wait.h"

inline constexpr std::uint32_t ZVX_WAIT_FIXED_GROUP = 62;
inline constexpr std::uint32_t ZVX_WAIT_FIXED_MAX_GROUPS = 64;
inline constexpr std::uint32_t ZVX_WAIT_FIXED_MAX = ZVX_WAIT_FIXED_GROUP * ZVX_WAIT_FIXED_MAX_GROUPS;

// One group thread's share of the set and of the waiter's objects.
struct ZVX_WAIT_FIXED_STRUCT {
  std::uint32_t firstIndex = 0;
  std::uint32_t count = 0;
  const pl::Handle* handles = nullptr;
  std::shared_ptr<pl::Event> hAbortEvent;
  std::shared_ptr<pl::Semaphore> hStartSem;
  std::shared_ptr<pl::Event> hExitEvent;
  std::shared_ptr<pl::Semaphore> hEndSem;
  std::shared_ptr<pl::Semaphore> hResetSem;
  std::int32_t* signalled = nullptr;
  std::int32_t* resultIndex = nullptr;
};

struct ZVX_WAIT_FIXED_HDL {
  std::uint32_t count = 0;
  std::int32_t threadCount = 0;
  std::array<std::shared_ptr<pl::Thread>, ZVX_WAIT_FIXED_MAX_GROUPS> threads;
  std::unique_ptr<ZVX_WAIT_FIXED_STRUCT[]> groups;
  std::shared_ptr<pl::Semaphore> hStartSem;
  std::shared_ptr<pl::Event> hExitEvent;
  std::shared_ptr<pl::Semaphore> hEndSem;
  std::shared_ptr<pl::Semaphore> hResetSem;
  std::shared_ptr<pl::Event> hAbortEvent;
  // Claimed under the waiter's claim lock.
  std::int32_t signalled = 0;
  std::int32_t resultIndex = -1;
};

// Makes a waiter for count (1 to 3968) non-null handles; on failure *waiter
// is null, nothing is left behind and the failure is logged.
[[nodiscard]] MV_Status ZVX_CreateWaitForFixedObjectsHdl(ZVX_WAIT_FIXED_HDL** waiter, std::uint32_t count,
                                                         const pl::Handle* handles);

// Waits until a handle of the set fires and gives its index in the set. An
// extra handle, when given, ends the wait first with ZVX_WAIT_ABANDONED and
// index -1. With alertable set, queued calls run and the wait goes on.
[[nodiscard]] MV_Status ZVX_WaitForFixedObjectsEx(std::int32_t* index, ZVX_WAIT_FIXED_HDL* waiter,
                                                  const pl::Handle& extra, bool alertable);

// Ends the group threads and frees the waiter; a null waiter is ignored.
[[nodiscard]] MV_Status ZVX_DestroyWaitForFixedObjects(ZVX_WAIT_FIXED_HDL** waiter);
