#include "protocol/zvx_wait.h"

#include <memory>
#include <vector>

#include "base/log.h"
#include "pl/error.h"
#include "pl/thread.h"

namespace {

[[nodiscard]] MV_Status Fail(MV_Status status, const char* text) {
  return MV_LogFailure(ZVX_WAIT_LOG, status, text);
}

// Waits until something other than a queued call ends the wait; queued calls
// start it again with the full time-out.
pl::WaitResult WaitRestarting(const std::vector<pl::Handle>& set, std::int32_t timeoutMs, bool alertable) {
  for (;;) {
    pl::WaitResult r = pl::wait_any(set, timeoutMs < 0 ? pl::kInfinite : timeoutMs, alertable);
    if (r.status != pl::WaitStatus::kInterrupted) return r;
  }
}

// The result of a wait that ended without a signalled handle.
[[nodiscard]] MV_Status NotSignalled(pl::WaitStatus status) {
  switch (status) {
    case pl::WaitStatus::kAbandoned: return ZVX_WAIT_ABANDONED;
    case pl::WaitStatus::kTimeout: return ZVX_WAIT_TIMEOUT;
    default: return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForMultipleObjectsEx: WaitForMultipleObjectsEx fail");
  }
}

[[nodiscard]] MV_Status WaitDirect(std::int32_t* index, std::uint32_t count, const pl::Handle* handles,
                                   const pl::Handle& abortEvent, std::int32_t timeoutMs, bool alertable) {
  std::vector<pl::Handle> set(handles, handles + count);
  if (abortEvent) set.push_back(abortEvent);
  pl::WaitResult r = WaitRestarting(set, timeoutMs, alertable);
  if (r.status != pl::WaitStatus::kSignalled) return NotSignalled(r.status);
  if (r.index < count) {
    *index = static_cast<std::int32_t>(r.index);
    return 0;
  }
  return ZVX_WAIT_ABANDONED;  // the abort event
}

// Ends the waiter threads however the call is left, a thread-ending handler
// included: they hold references to the caller's objects and must not
// outlive the call.
struct WaiterThreads {
  std::shared_ptr<pl::Event> release;
  std::vector<std::shared_ptr<pl::Thread>> threads;

  void Finish() {
    release->set();
    for (const auto& t : threads) pl::wait_any({t}, pl::kInfinite, false);
  }
  ~WaiterThreads() {
    if (release) Finish();
  }
};

[[nodiscard]] MV_Status WaitInGroups(std::int32_t* index, std::uint32_t count, const pl::Handle* handles,
                                     const pl::Handle& abortEvent, std::int32_t timeoutMs, bool alertable) {
  WaiterThreads waiters;
  waiters.release = pl::create_event(true, false);
  if (!waiters.release) return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForMultipleObjectsEx: CreateEvent");

  const std::uint32_t groups = (count + ZVX_WAIT_GROUP_SIZE - 1) / ZVX_WAIT_GROUP_SIZE;
  // The waiter threads get their own copy of the handles, alive as long as
  // the last of them.
  auto own = std::make_shared<const std::vector<pl::Handle>>(handles, handles + count);
  std::vector<ZVX_WAIT_GROUP> records(groups);
  waiters.threads.reserve(groups);
  for (std::uint32_t g = 0; g < groups; ++g) {
    ZVX_WAIT_GROUP& rec = records[g];
    const std::uint32_t first = g * ZVX_WAIT_GROUP_SIZE;
    rec.count = g + 1 < groups ? ZVX_WAIT_GROUP_SIZE : count - first;
    rec.handles = own->data() + first;
    rec.releaseEvent = waiters.release;
    rec.timeoutMs = timeoutMs;
    auto t = pl::Thread::start([rec, own] { return ZVX_WaitGroupThread(&rec); });
    if (!t) return Fail(ZVX_WAIT_NO_THREAD, "ZVX_WaitForMultipleObjectsEx: CreateThread");
    waiters.threads.push_back(std::move(t));
    pl::yield_now();
  }

  std::vector<pl::Handle> set;
  set.reserve(groups + 1);
  set.push_back(abortEvent ? abortEvent : pl::Handle(waiters.release));
  set.insert(set.end(), waiters.threads.begin(), waiters.threads.end());
  const pl::WaitResult r = WaitRestarting(set, timeoutMs, alertable);
  waiters.Finish();

  const auto isIndex = [&](std::uint32_t g) {
    const std::int32_t code = waiters.threads[g]->exit_code();
    return code >= 0 && static_cast<std::uint32_t>(code) < records[g].count;
  };
  if (r.status == pl::WaitStatus::kSignalled && r.index == 0) return ZVX_WAIT_ABANDONED;  // abort
  // Every group whose handle fired reported it (its object is taken); the
  // lowest wins, and a handle that fired also wins over a time-out.
  for (std::uint32_t g = 0; g < groups; ++g) {
    if (isIndex(g)) {
      *index = static_cast<std::int32_t>(g * ZVX_WAIT_GROUP_SIZE +
                                         static_cast<std::uint32_t>(waiters.threads[g]->exit_code()));
      return 0;
    }
  }
  if (r.status != pl::WaitStatus::kSignalled) return NotSignalled(r.status);
  const std::int32_t code = waiters.threads[r.index - 1]->exit_code();
  if (code == ZVX_WAIT_GROUP_TIMEOUT) return ZVX_WAIT_TIMEOUT;
  if (code == ZVX_WAIT_GROUP_RELEASED) return ZVX_WAIT_ABANDONED;
  // A failure, or a thread ended from outside: never an index into the
  // wrong handle.
  return Fail(ZVX_WAIT_FAILED, "ZVX_WaitForMultipleObjectsEx: WaitForMultipleObjectsEx fail");
}

}  // namespace

[[nodiscard]] MV_Status ZVX_DuplicateHandle(pl::Handle* handle) {
  // A copy of a handle is already a reference of its own that keeps the
  // object alive; what can fail is that there is no object.
  if (handle == nullptr || !*handle) {
    pl::set_last_error(pl::kErrInvalidHandle);
    return ZVX_WAIT_NO_DUPLICATE;
  }
  return 0;
}

std::int32_t ZVX_WaitGroupThread(const ZVX_WAIT_GROUP* group) {
  std::vector<pl::Handle> set;
  set.reserve(group->count + 1);
  set.push_back(group->releaseEvent);
  set.insert(set.end(), group->handles, group->handles + group->count);
  for (pl::Handle& h : set) {
    if (ZVX_DuplicateHandle(&h) != 0) return ZVX_WAIT_GROUP_FAILED;
  }
  const std::int64_t timeout = group->timeoutMs < 0 ? pl::kInfinite : group->timeoutMs;
  for (;;) {
    pl::WaitResult r = pl::wait_any(set, timeout, false);
    switch (r.status) {
      case pl::WaitStatus::kAbandoned: continue;
      case pl::WaitStatus::kSignalled:
        if (r.index > 0) return static_cast<std::int32_t>(r.index - 1);
        // Released: a handle that fired all the same is still reported, so
        // that the caller can choose the lowest across the groups.
        r = pl::wait_any(std::span<const pl::Handle>(set).subspan(1), 0, false);
        return r.status == pl::WaitStatus::kSignalled ? static_cast<std::int32_t>(r.index)
                                                      : ZVX_WAIT_GROUP_RELEASED;
      case pl::WaitStatus::kTimeout: return ZVX_WAIT_GROUP_TIMEOUT;
      default: return ZVX_WAIT_GROUP_FAILED;
    }
  }
}

[[nodiscard]] MV_Status ZVX_WaitForMultipleObjectsEx(std::int32_t* index, std::uint32_t count,
                                                     const pl::Handle* handles, const pl::Handle& abortEvent,
                                                     std::int32_t timeoutMs, bool alertable) {
  std::int32_t ignored;
  if (index == nullptr) index = &ignored;
  *index = -1;
  if (count == 0 || handles == nullptr) {
    return Fail(ZVX_WAIT_INVALID, "ZVX_WaitForMultipleObjectsEx: nothing to wait for");
  }
  if (count > ZVX_WAIT_MAX_HANDLES) {
    return Fail(ZVX_WAIT_INVALID, "ZVX_WaitForMultipleObjectsEx: to much objects to wait for");
  }
  if (count <= ZVX_WAIT_GROUP_SIZE) {
    return WaitDirect(index, count, handles, abortEvent, timeoutMs, alertable);
  }
  return WaitInGroups(index, count, handles, abortEvent, timeoutMs, alertable);
}
