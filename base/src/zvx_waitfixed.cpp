#include "base/zvx_waitfixed.h"

#include <mutex>
#include <new>
#include <vector>

#include "base/log.h"
#include "pl/clock.h"

namespace {

// Guards the claim of a cycle. Process-local on purpose: a lock every user of
// the machine could hold would let any of them stall every waiter.
std::mutex g_claimLock;

// One group thread: waits for a cycle to start, then for its group, claims the
// cycle when one of its handles fired first, and reports the end of its cycle.
std::int32_t ZVX_WaitFixedGroupThread(ZVX_WAIT_FIXED_STRUCT* group) {
  // Own references, so nothing here depends on the caller's array later.
  const std::vector<pl::Handle> startPair{group->hExitEvent, group->hStartSem};
  const std::vector<pl::Handle> resetPair{group->hExitEvent, group->hResetSem};
  std::vector<pl::Handle> waitList;
  waitList.reserve(group->count + 2);
  waitList.push_back(group->hExitEvent);
  waitList.push_back(group->hAbortEvent);
  waitList.insert(waitList.end(), group->handles, group->handles + group->count);
  constexpr std::size_t kFirstHandle = 2;

  for (;;) {
    pl::yield_now();
    pl::WaitResult r = pl::wait_any(startPair, pl::kInfinite, false);
    if (r.status == pl::WaitStatus::kSignalled && r.index == 0) return 0;
    if (r.status == pl::WaitStatus::kSignalled) {
      do {
        r = pl::wait_any(waitList, pl::kInfinite, false);
      } while (r.status == pl::WaitStatus::kAbandoned && r.index >= kFirstHandle);
      if (r.status == pl::WaitStatus::kSignalled && r.index == 0) return 0;
    }
    // A handle that fired claims the cycle; so does a failed wait, with no
    // index, so that the caller reports the failure instead of waiting on.
    const bool fired = r.status == pl::WaitStatus::kSignalled && r.index >= kFirstHandle;
    if (fired || r.status == pl::WaitStatus::kFailed) {
      std::lock_guard lk(g_claimLock);
      if (*group->signalled == 0) {
        *group->signalled = 1;
        *group->resultIndex = fired ? static_cast<std::int32_t>(group->firstIndex + (r.index - kFirstHandle)) : -1;
      }
    }
    group->hAbortEvent->set();
    (void)group->hEndSem->release(1);  // cannot overflow: one release per finished cycle
    r = pl::wait_any(resetPair, pl::kInfinite, false);
    if (r.status == pl::WaitStatus::kSignalled && r.index == 0) return 0;
    if (r.status == pl::WaitStatus::kFailed) return -1;
  }
}

// Waits for every group thread to end (exit event already set).
bool WaitForGroupThreads(ZVX_WAIT_FIXED_HDL* w) {
  for (std::int32_t i = 0; i < w->threadCount; ++i) {
    if (pl::wait_any({w->threads[i]}, pl::kInfinite, false).status != pl::WaitStatus::kSignalled) {
      return false;
    }
  }
  return true;
}

// Cuts a cycle short: every group leaves its wait and reports its end, and
// the units still missing are collected (not alertably).
bool CutShort(ZVX_WAIT_FIXED_HDL* w, std::int32_t collected) {
  w->hAbortEvent->set();
  for (std::int32_t i = collected; i < w->threadCount; ++i) {
    if (pl::wait_any({w->hEndSem}, pl::kInfinite, false).status != pl::WaitStatus::kSignalled) {
      return false;
    }
  }
  return true;
}

[[nodiscard]] MV_Status Fail(MV_Status status, const char* text) {
  return MV_LogFailure(ZVX_WAIT_LOG, status, text);
}

// Runs one cycle. Returns 0 with *claimed and the claimed index (-1 when a
// group's wait failed), or a status; every cycle, finished or cut short,
// leaves the group threads back in step, waiting for the next one.
[[nodiscard]] MV_Status RunCycle(ZVX_WAIT_FIXED_HDL* w, const pl::Handle& extra, bool alertable, bool* claimed,
                                 std::int32_t* index) {
  {
    std::lock_guard lk(g_claimLock);
    w->signalled = 0;
    w->resultIndex = -1;
  }
  w->hAbortEvent->reset();
  w->hExitEvent->reset();
  if (!w->hStartSem->release(w->threadCount)) {
    return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForFixedObjectsEx: ReleaseSemaphore(hStartSem)");
  }

  // A handler that ends the calling thread inside the wait leaves through
  // here as well; the cycle is then cut short so the waiter stays usable.
  struct OpenCycle {
    ZVX_WAIT_FIXED_HDL* w;
    std::int32_t collected = 0;
    bool open = true;
    ~OpenCycle() {
      if (open && CutShort(w, collected))
        (void)w->hResetSem->release(w->threadCount);  // bounded by the group size
    }
  } cycle{w};

  std::vector<pl::Handle> ends{w->hEndSem};
  if (extra) ends.push_back(extra);
  MV_Status status = 0;
  while (cycle.collected < w->threadCount) {
    pl::WaitResult r = pl::wait_any(ends, pl::kInfinite, alertable);
    if (r.status == pl::WaitStatus::kInterrupted) continue;
    if (r.status == pl::WaitStatus::kSignalled && r.index == 0) {
      ++cycle.collected;
      continue;
    }
    if (r.status == pl::WaitStatus::kFailed) {
      status = Fail(ZVX_WAIT_FAILED, "ZVX_WaitForFixedObjectsEx: WaitForMultipleObjectsEx(hEndSem)");
    } else {
      status = ZVX_WAIT_ABANDONED;  // the extra handle, not logged
    }
    cycle.open = false;
    if (!CutShort(w, cycle.collected)) {
      return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForFixedObjectsEx: WaitForMultipleObjectsEx(hEndSem)");
    }
    break;
  }
  cycle.open = false;

  {
    std::lock_guard lk(g_claimLock);
    *claimed = w->signalled != 0;
    *index = w->resultIndex;
  }
  if (!w->hResetSem->release(w->threadCount)) {
    return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForFixedObjectsEx: ReleaseSemaphore(hResetSem)");
  }
  pl::yield_now();
  return status;
}

}  // namespace

[[nodiscard]] MV_Status ZVX_CreateWaitForFixedObjectsHdl(ZVX_WAIT_FIXED_HDL** waiter, std::uint32_t count,
                                                         const pl::Handle* handles) {
  if (waiter != nullptr) *waiter = nullptr;
  if (waiter == nullptr || handles == nullptr) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: invalid arguments");
  }
  if (count == 0 || count > ZVX_WAIT_FIXED_MAX) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: invalid number of handles");
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    // A group thread could not wait on it, and its waits would never end.
    if (!handles[i]) {
      return Fail(ZVX_WAIT_NO_DUPLICATE, "ZVX_CreateWaitForFixedObjectsHdl: DuplicateHandle");
    }
  }
  const std::uint32_t groups = count / ZVX_WAIT_FIXED_GROUP + (count % ZVX_WAIT_FIXED_GROUP != 0 ? 1 : 0);

  std::unique_ptr<ZVX_WAIT_FIXED_HDL> w(new (std::nothrow) ZVX_WAIT_FIXED_HDL);
  if (!w) return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: calloc(ZVX_WAIT_FIXED_HDL)");
  w->count = count;
  constexpr std::int32_t kMaxUnits = ZVX_WAIT_FIXED_MAX_GROUPS;
  if (!(w->hStartSem = pl::create_semaphore(0, kMaxUnits))) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: CreateSemaphore(hStartSem)");
  }
  if (!(w->hEndSem = pl::create_semaphore(0, kMaxUnits))) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: CreateSemaphore(hEndSem)");
  }
  if (!(w->hAbortEvent = pl::create_event(true, false))) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: CreateEvent(hAbortEvent)");
  }
  if (!(w->hResetSem = pl::create_semaphore(0, kMaxUnits))) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: CreateSemaphore(hResetSem)");
  }
  if (!(w->hExitEvent = pl::create_event(true, false))) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: CreateEvent(hExitEvent)");
  }
  w->groups.reset(new (std::nothrow) ZVX_WAIT_FIXED_STRUCT[groups]);
  if (!w->groups) {
    return Fail(ZVX_WAIT_CANT_CREATE, "ZVX_CreateWaitForFixedObjectsHdl: calloc(ZVX_WAIT_FIXED_STRUCT)");
  }

  for (std::uint32_t g = 0; g < groups; ++g) {
    ZVX_WAIT_FIXED_STRUCT* rec = &w->groups[g];
    rec->firstIndex = g * ZVX_WAIT_FIXED_GROUP;
    rec->count = g + 1 < groups ? ZVX_WAIT_FIXED_GROUP : count - rec->firstIndex;
    rec->handles = handles + rec->firstIndex;
    rec->hAbortEvent = w->hAbortEvent;
    rec->hStartSem = w->hStartSem;
    rec->hExitEvent = w->hExitEvent;
    rec->hEndSem = w->hEndSem;
    rec->hResetSem = w->hResetSem;
    rec->signalled = &w->signalled;
    rec->resultIndex = &w->resultIndex;
    std::shared_ptr<pl::Thread> t = pl::Thread::start([rec] { return ZVX_WaitFixedGroupThread(rec); });
    if (!t) {
      w->hExitEvent->set();
      WaitForGroupThreads(w.get());
      return Fail(ZVX_WAIT_NO_THREAD, "ZVX_WaitForMultipleObjectsEx: CreateThread");
    }
    pl::yield_now();
    w->threads[w->threadCount++] = std::move(t);
  }
  pl::sleep_ms(10);
  *waiter = w.release();
  return 0;
}

[[nodiscard]] MV_Status ZVX_WaitForFixedObjectsEx(std::int32_t* index, ZVX_WAIT_FIXED_HDL* waiter,
                                                  const pl::Handle& extra, bool alertable) {
  if (index != nullptr) *index = -1;
  if (waiter == nullptr || index == nullptr) {
    return Fail(ZVX_WAIT_INVALID, "ZVX_WaitForFixedObjectsEx: Invalid handle");
  }
  // A cycle can end without a claim when a late group thread of the previous
  // cycle sets the abort event after this one began; such a cycle reports
  // nothing, so run another rather than answer with a stale or missing index.
  for (;;) {
    bool claimed = false;
    std::int32_t result = -1;
    MV_Status status = RunCycle(waiter, extra, alertable, &claimed, &result);
    if (status != 0) return status;
    if (!claimed) continue;
    if (result < 0) {
      return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForFixedObjectsEx: WaitForMultipleObjectsEx");
    }
    *index = result;
    return 0;
  }
}

[[nodiscard]] MV_Status ZVX_DestroyWaitForFixedObjects(ZVX_WAIT_FIXED_HDL** waiter) {
  if (waiter == nullptr || *waiter == nullptr) return 0;
  ZVX_WAIT_FIXED_HDL* w = *waiter;
  w->hExitEvent->set();
  if (!WaitForGroupThreads(w)) {
    return Fail(ZVX_WAIT_CANT_DESTROY, "ZVX_DestroyWaitForFixedObjects: WaitForMultipleObjects");
  }
  delete w;
  *waiter = nullptr;
  return 0;
}
