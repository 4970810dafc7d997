// The forked list and forking: a child "process" is a pl::Thread joined to
// its parent by a private exchange pipe (a message-mode socket pair, made
// before the thread starts, so no rendezvous can fail half-way).
#include "protocol/zvx_process.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "protocol/zvx_signal.h"
#include "protocol/zvx_wait.h"

namespace {

struct Entry {
  std::uint32_t id;
  ZVX_ThreadHandle thread;
};

struct ForkedList {
  std::mutex lock;  // guards everything below but forkMutex
  bool exists = false;
  std::uint32_t capacity = 0;
  std::vector<Entry> table;
  std::uint32_t mainId = 0;
  ZVX_ThreadHandle mainThread;
  // Held for the whole of one fork, from the growth of the table to the
  // recording of the new child. Taken before lock, never while waiting.
  std::mutex forkMutex;
};

// Lives as long as the process: children may still run while it exits.
ForkedList& List() {
  static ForkedList* list = new ForkedList;
  return *list;
}

constexpr std::uint32_t kInitialCapacity = 100;
constexpr std::int64_t kWaitSliceMs = 2500;
constexpr std::int64_t kWaitLimitMs = 120000;

thread_local std::int32_t t_socketUsers = 0;

// Drops every ended child; the caller holds the lock.
void CleanupLocked(ForkedList& l) {
  // An ended entry is overwritten by the last one and i stays put, so the entry moved in is tested
  // next. With A ended, B running, C ended: C takes A's place, is dropped in turn, and B is left
  // at index 0. The order of children is not kept.
  for (std::size_t i = 0; i < l.table.size();) {
    if (l.table[i].thread->ended()) {
      l.table[i] = std::move(l.table.back());
      l.table.pop_back();
    } else {
      ++i;
    }
  }
}

void Log(MV_Status st, const char* text) { WriteErrLog(TRN_PIPE_LOG, st, text); }

// The child thread's body. It owns its end of the exchange pipe.
std::int32_t ZVX_Fork_thread(ZVX_ChildProc child, TrnDesc* exchange) {
  // Covers the ways out that skip the explicit destroy below: the catch branch, and an exception
  // not derived from std::exception, which passes on out of this function.
  struct Owner {
    TrnDesc* desc;
    ~Owner() { (void)TrnDescDestroy(&desc); }  // logs its own failure
  } owner{exchange};
  (void)ZVX_InitializeProcess();  // always 0
  // The alternate stack set up at installation serves only the installing thread, so each child
  // sets up its own.
  ZVX_UseFaultStack();
  try {
    // The procedure's failure is logged there; the exit code is the clean-up's.
    static_cast<void>(ZVX_Fork_pcall([&] { return child(nullptr, exchange); }));
  } catch (const std::exception&) {
    // Anything but a thread end that left the child procedure.
    return ZVX_EXIT_HANDLED;
  }
  MV_Status st = TrnDescDestroy(&owner.desc);
  if (st != 0) Log(st, "ZVX_Fork_thread: can't destroy the exchange descriptor");
  return static_cast<std::int32_t>(st);
}

}  // namespace

MV_Status ZVX_InitializeProcess() {
  ++t_socketUsers;
  return 0;
}

// The count is per thread and stops at 0, so a call without an earlier ZVX_InitializeProcess on
// the same thread changes nothing.
MV_Status ZVX_DestroyProcess() {
  if (t_socketUsers > 0) --t_socketUsers;
  return 0;
}

// The calling thread becomes the main thread that ZVX_IsMainThread tests for. A second call while
// the subsystem exists succeeds and leaves the main thread and the table as they are.
MV_Status ZVX_CreateForkSubsystem() {
  ForkedList& l = List();
  std::lock_guard lk(l.lock);
  if (l.exists) return 0;
  ZVX_ThreadHandle self = pl::current_thread();
  if (!self) {
    Log(ZVX_FORK_NO_MEMORY, "ZVX_CreateForkSubsystem: DuplicateHandle");
    return ZVX_FORK_NO_MEMORY;
  }
  l.mainId = pl::current_thread_id();
  l.mainThread = std::move(self);
  l.table.clear();
  l.table.reserve(kInitialCapacity);
  l.capacity = kInitialCapacity;
  l.exists = true;
  return 0;
}

bool ZVX_ForkSubsystemExists() {
  ForkedList& l = List();
  std::lock_guard lk(l.lock);
  return l.exists;
}

std::uint32_t ZVX_ForkedListCapacity() {
  ForkedList& l = List();
  std::lock_guard lk(l.lock);
  return l.capacity;
}

MV_Status ZVX_CreateChildProcess(ZVX_ChildProc child, std::int32_t* childId, TrnDesc** exchange) {
  ForkedList& l = List();
  *childId = -1;
  *exchange = nullptr;
  std::lock_guard fork(l.forkMutex);
  {
    std::lock_guard lk(l.lock);
    if (!l.exists) {
      Log(ZVX_FORK_INVALID, "ZVX_Fork: forking subsystem is not initialyzed");
      return ZVX_FORK_INVALID;
    }
    // Makes room before the child starts, so recording it later needs no reallocation. With
    // capacity 100 the step comes at 99 entries and doubles it to 200.
    if (l.table.size() + 1 >= l.capacity) {
      l.table.reserve(l.capacity * 2);
      l.capacity *= 2;
    }
  }
  TrnDesc* parentEnd = nullptr;
  TrnDesc* childEnd = nullptr;
  MV_Status st = TrnDescExchangePair(&parentEnd, &childEnd);
  if (st != 0) {
    Log(st, "ZVX_CreateChildProcess: can't create listener pipe");
    return st;
  }
  // Once the thread has started it owns childEnd, and this side must not touch it again. If the
  // start fails, both ends are still owned here and are destroyed below.
  ZVX_ThreadHandle thread = pl::Thread::start([child, childEnd] { return ZVX_Fork_thread(child, childEnd); });
  if (!thread) {
    (void)TrnDescDestroy(&parentEnd);  // the thread's failure is the one reported
    (void)TrnDescDestroy(&childEnd);
    Log(ZVX_FORK_THREAD_FAIL, "ZVX_CreateChildProcess: child thread creation fail");
    return ZVX_FORK_THREAD_FAIL;
  }
  pl::yield_now();
  // Read before the handle is moved into the table, since thread can't be used after that.
  const std::uint32_t id = thread->id();
  {
    std::lock_guard lk(l.lock);
    // The child may already have ended by now; its entry then stays until the next CleanupLocked.
    l.table.push_back(Entry{id, std::move(thread)});
  }
  *childId = static_cast<std::int32_t>(id);
  *exchange = parentEnd;
  return 0;
}

// Runs the parent procedure on the calling thread once the child has been started and recorded. If
// that procedure fails, only the parent's end of the exchange is destroyed: the child is not
// terminated here and childId keeps its id.
MV_Status ZVX_Fork(ZVX_ChildProc child, ZVX_ParentProc parent, std::int32_t* childId, TrnDesc** exchange) {
  *childId = -1;
  *exchange = nullptr;
  if (child == nullptr) {
    Log(ZVX_FORK_INVALID, "ZVX_Fork: invalid child function pointer");
    return ZVX_FORK_INVALID;
  }
  {
    ForkedList& l = List();
    std::lock_guard lk(l.lock);
    if (!l.exists) {
      Log(ZVX_FORK_INVALID, "ZVX_Fork: forking subsystem is not initialyzed");
      return ZVX_FORK_INVALID;
    }
    // Ended children go first, so they don't count toward growth: 99 entries with 30 ended shrink
    // to 69, and the table isn't doubled.
    CleanupLocked(l);
  }
  MV_Status st = ZVX_CreateChildProcess(child, childId, exchange);
  if (st != 0) {
    Log(st, "ZVX_Fork: ZVX_CreateChildProcess");
    return st;
  }
  if (parent != nullptr) {
    st = ZVX_Fork_pcall([&] { return parent(childId, exchange); });
    if (st != 0) {
      (void)TrnDescDestroy(exchange);  // the parent procedure's failure is the one reported
      Log(st, "ZVX_Fork: parent call failure");
      return st;
    }
  }
  return 0;
}

// Shared by both sides of a fork. In a child, the ZVX_DestroyProcess call matches the
// ZVX_InitializeProcess made at the top of ZVX_Fork_thread.
MV_Status ZVX_Fork_pcall(const std::function<MV_Status()>& body) {
  MV_Status st = ZVX_ProtectedCall(body);
  (void)ZVX_DestroyProcess();  // always 0
  if (st != 0) Log(st, "ZVX_Fork_pcall: the called function return an error");
  return st;
}

MV_Status ZVX_Terminate(const ZVX_ThreadHandle& thread) {
  if (!thread) {
    Log(ZVX_FORK_THREAD_FAIL, "ZVX_Terminate: TerminateThread");
    return ZVX_FORK_THREAD_FAIL;
  }
  thread->terminate();
  return 0;
}

// An empty handle also sets exitCode to 0, so only the returned status tells that case from a
// child that ended with 0.
MV_Status ZVX_GetExitCode(const ZVX_ThreadHandle& thread, std::int32_t* exitCode) {
  if (!thread) {
    *exitCode = 0;
    Log(ZVX_FORK_THREAD_FAIL, "ZVX_GetExitCode: can't find the exitcode");
    return ZVX_FORK_THREAD_FAIL;
  }
  *exitCode = thread->exit_code();
  return 0;
}

namespace {

// A copy of one field of every running child, allocated for the caller.
template <typename T, typename Field>
void CopyRunning(T** out, std::uint32_t* count, Field field) {
  *out = nullptr;
  *count = 0;
  // With no subsystem or no running child the outputs stay null and 0, which the callers report as
  // success. The copy is made under the lock, so it is a snapshot: a child in it may end at once.
  ForkedList& l = List();
  std::lock_guard lk(l.lock);
  if (!l.exists) return;
  CleanupLocked(l);
  if (l.table.empty()) return;
  *out = new T[l.table.size()];
  for (std::size_t i = 0; i < l.table.size(); ++i) (*out)[i] = field(l.table[i]);
  *count = static_cast<std::uint32_t>(l.table.size());
}

}  // namespace

// Status 0 also covers an empty result, so check count. The caller frees the array with delete[].
MV_Status ZVX_GetForkedListById(std::uint32_t** ids, std::uint32_t* count) {
  CopyRunning(ids, count, [](const Entry& e) { return e.id; });
  return 0;
}

MV_Status ZVX_GetForkedListByHandle(ZVX_ThreadHandle** handles, std::uint32_t* count) {
  CopyRunning(handles, count, [](const Entry& e) { return e.thread; });
  return 0;
}

// Searches the children first, then the main thread; an unknown id leaves the handle empty. Ended
// children are found too as long as no clean-up has removed them.
MV_Status ZVX_ConvertIdToHandle(ZVX_ThreadHandle* handle, std::uint32_t childId) {
  handle->reset();
  ForkedList& l = List();
  std::lock_guard lk(l.lock);
  if (l.exists) {
    for (const Entry& e : l.table) {
      if (e.id == childId) {
        *handle = e.thread;
        return 0;
      }
    }
    if (childId == l.mainId && l.mainThread) {
      *handle = l.mainThread;
      return 0;
    }
  }
  return ZVX_FORK_THREAD_FAIL;
}

bool ZVX_IsMainThread() {
  ForkedList& l = List();
  std::lock_guard lk(l.lock);
  return l.exists && l.mainId == pl::current_thread_id();
}

// Waits until one of the children running at the start of the call ends, and returns 1 without
// saying which. No children, a time-out or a failed wait give -1. A child forked during the wait
// is not watched.
std::int32_t ZVX_Wait(void*) {
  ZVX_ThreadHandle* handles = nullptr;
  std::uint32_t count = 0;
  if (ZVX_GetForkedListByHandle(&handles, &count) != 0 || count == 0) {
    delete[] handles;
    return -1;
  }
  std::vector<pl::Handle> objects(handles, handles + count);
  delete[] handles;
  std::int32_t result = -1;
  std::uint32_t offset = 0;
  // Counts slices, not measured time: 120000 / 2500 allows at most 48 waits. The list lock is not
  // held meanwhile, so other threads can still fork.
  for (std::int64_t waited = 0; waited < kWaitLimitMs; waited += kWaitSliceMs) {
    const std::uint32_t n = std::min<std::uint32_t>(count - offset, ZVX_WAIT_MAX_HANDLES);
    std::int32_t index = -1;
    MV_Status st = ZVX_WaitForMultipleObjectsEx(&index, n, objects.data() + offset, nullptr,
                                                static_cast<std::int32_t>(kWaitSliceMs), true);
    if (st == 0) {
      result = 1;
      break;
    }
    if (st == ZVX_WAIT_TIMEOUT) {
      offset = (offset + ZVX_WAIT_MAX_HANDLES) % count;
      continue;
    }
    // An abandoned wait also returns -1, but without a log entry.
    if (st != ZVX_WAIT_ABANDONED) WriteErrLog(ZVX_SIGNAL_LOG, ZVX_PROCESS_FAIL, "ZVX_Wait: Wait fail");
    break;
  }
  return result;
}

// Terminates the children still running, then empties the list. ZVX_FORK_STILL_ACTIVE tells the
// caller that a running child was found and its termination requested; the subsystem is gone even
// then, and ZVX_CreateForkSubsystem can set it up again.
MV_Status ZVX_DestroyForkSubsystem() {
  ForkedList& l = List();
  MV_Status result = 0;
  std::uint32_t* ids = nullptr;
  std::uint32_t count = 0;
  if (ZVX_GetForkedListById(&ids, &count) != 0) {
    Log(ZVX_FORK_THREAD_FAIL, "ZVX_DestroyForkSubsystem: ZVX_GetForkedList");
    result = ZVX_FORK_THREAD_FAIL;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    ZVX_ThreadHandle h;
    // Looks each id up afresh, as a clean-up on another thread may have dropped the entry since
    // the snapshot. This call locks the list itself and std::mutex is not recursive, so the loop
    // must run without the lock.
    if (ZVX_ConvertIdToHandle(&h, ids[i]) != 0) {
      Log(ZVX_FORK_THREAD_FAIL, "ZVX_DestroyForkSubsystem: ZVX_ConvertIdToHandle");
      result = ZVX_FORK_THREAD_FAIL;
      continue;
    }
    if (!h->ended()) {
      result = ZVX_Terminate(h) == 0 ? ZVX_FORK_STILL_ACTIVE : ZVX_FORK_THREAD_FAIL;
    }
  }
  delete[] ids;
  {
    std::lock_guard lk(l.lock);
    l.table.clear();
    l.table.shrink_to_fit();
    l.capacity = 0;
    l.exists = false;
    l.mainId = 0;
    l.mainThread.reset();
  }
  if (result == ZVX_FORK_STILL_ACTIVE) Log(result, "ZVX_DestroyForkSubsystem: some thread are still active");
  return result;
}
