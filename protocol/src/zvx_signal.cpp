// Signals between the threads of a server: per-thread tables, delivery in
// the target's alertable waits, and the handlers of daemons, servers and
// clients.
#include "protocol/zvx_signal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "base/log.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/zvx_process.h"
#include "zvx_signal_internal.h"

namespace {

// A longer daemon name is left out of the log prefix altogether, not cut.
constexpr std::size_t kNameMax = 35;

struct SignalEntry {
  ZVX_SIGHANDLER handler;
  ZVX_SIGSET set;
  std::uint32_t flags;
  int hold;  // 0 not held, 1 held, 2 held and arrived
};

enum : int { kNotHeld = 0, kHeld = 1, kArrived = 2 };

// The thread's process environment; every thread starts with it zeroed.
struct ThreadSignals {
  // Indexed by the signal number itself, so slot 0 stays unused. A zeroed entry has a null
  // handler, which is SIG_DFL, and is not held.
  SignalEntry table[ZVX_NSIG];
  ZVX_SIGSET blocked;
  ZVX_CloseProc daemonClose;
  std::int32_t daemonKind;
  char daemonName[256];
  bool hasDaemonName;
  MV_ListHandle connections;
  ZVX_CloseProc serverHook;
  ZVX_CloseProc clientHook;
};
// No lock guards this state because a thread touches only its own copy. A signal for another
// thread must therefore run in that thread, which remote_raised arranges with a queued call.
thread_local ThreadSignals t_sig{};

// The stop action's event, made when the thread stops.
thread_local std::shared_ptr<pl::Event> t_continue;

bool Valid(int sig) { return sig >= 1 && sig < ZVX_NSIG; }
bool Unstoppable(int sig) { return sig == ZVX_SIGKILL || sig == ZVX_SIGKILL2 || sig == ZVX_SIGCONT; }

// Signal 65, for example, is bit 1 of word 2. These three helpers do not check the number, so
// callers test it with Valid first.
bool IsMember(const ZVX_SIGSET& set, int sig) { return (set.word[sig / 32] >> (sig % 32)) & 1u; }
void Add(ZVX_SIGSET& set, int sig) { set.word[sig / 32] |= 1u << (sig % 32); }
void Remove(ZVX_SIGSET& set, int sig) { set.word[sig / 32] &= ~(1u << (sig % 32)); }

int Invalid() {
  errno = EINVAL;
  return -1;
}

enum class Action { kEnd, kEnd3, kIgnore, kStop, kContinue };

// Consulted only when the handler is SIG_DFL. ZVX_SIGKILL and ZVX_SIGKILL2 never get this far, as
// ZVX_EmulatedRaise ends the thread before it asks.
Action DefaultAction(int sig) {
  switch (sig) {
    case 22: return Action::kEnd3;
    case 65:
    case 66:
    case 67:
    case 70:
    case 72:
    case 73:
    case 79:
    case 81: return Action::kIgnore;
    case 75:
    case 77:
    case 78: return Action::kStop;
    case 76: return Action::kContinue;
    default: return Action::kEnd;
  }
}

// Ends the calling thread as the default action does: the exit code is the
// error number of the moment.
[[noreturn]] void EndThread(std::int32_t code) { throw pl::ThreadEnd{code & 0xFFFF}; }

int StopThread() {
  if (!t_continue) {
    t_continue = pl::create_event(false, false);
    if (!t_continue) return -1;
  }
  const pl::Handle cont = t_continue;
  for (;;) {
    // The wait has to be alertable: the continuing signal arrives as a queued call that runs
    // inside this wait and sets the event from this same thread. Each such call ends the wait as
    // interrupted, so the loop waits again until the event is set.
    pl::WaitResult r = pl::wait_any({cont}, pl::kInfinite, true);
    if (r.status == pl::WaitStatus::kSignalled) return 0;
    if (r.status != pl::WaitStatus::kInterrupted) return -1;
  }
}

int ContinueThread() {
  // A thread that has never stopped has no event, and continuing it does nothing.
  if (t_continue) t_continue->set();
  return 0;
}

// Restores the blocked set when a delivery ends, also by a thread end.
struct BlockedDuringDelivery {
  // The whole set is saved, not one bit, so a change that a handler makes with ZVX_SigProcMask is
  // undone when the delivery ends.
  ZVX_SIGSET old;
  explicit BlockedDuringDelivery(int sig) : old(t_sig.blocked) { Add(t_sig.blocked, sig); }
  ~BlockedDuringDelivery() { t_sig.blocked = old; }
};

const ZVX_SignalBuild kEmulation = {ZVX_EmulatedSignal, ZVX_EmulatedRaise};

const char* UnexpectedName(int sig) {
  switch (sig) {
    case ZVX_SIGILL: return "SIGILL";
    case ZVX_SIGFPE: return "SIGFPE";
    case ZVX_SIGSEGV: return "SIGSEGV";
    case ZVX_SIGIOT: return "SIGIOT";
    case ZVX_SIGEMT: return "SIGEMT";
    case ZVX_SIGBUS: return "SIGBUS";
    case ZVX_SIGSYS: return "SIGSYS";
    default: return "SIGNAL";
  }
}

void LogSignal(MV_Status st, const std::string& prefix, const char* text) {
  std::string line = prefix + text;
  WriteErrLog(ZVX_SIGNAL_LOG, st, line.c_str());
}

void LogReceived(const std::string& prefix, int sig) {
  if (sig == ZVX_SIGTERM) {
    LogSignal(ZVX_SIGNAL_ORDERLY, prefix, "received SIGTERM");
  } else {
    std::string text = std::string("received unexpected ") + UnexpectedName(sig);
    LogSignal(ZVX_SIGNAL_UNEXPECTED, prefix, text.c_str());
  }
}

// With the role "daemon: ", a daemon named abc gives "abc daemon: ", while a missing name or one
// of 36 characters gives just "daemon: ".
std::string Prefix(const char* role) {
  std::string p;
  if (t_sig.hasDaemonName && std::strlen(t_sig.daemonName) <= kNameMax) {
    p = t_sig.daemonName;
    p += ' ';
  }
  return p + role;
}

// Steps 1 and 2 shared by the three handlers: SIGUSR1 is a SIGTERM, 64 ends
// the thread at once, and no second SIGTERM is taken.
int Converted(int sig, const char* who) {
  if (sig == ZVX_SIGUSR1) {
    WriteErrLogFormat(ZVX_SIGNAL_LOG, "%s: converting SIGUSR1 to SIGTERM", who);
    sig = ZVX_SIGTERM;
  }
  if (sig == ZVX_SIGEND) throw pl::ThreadEnd{0};
  // While a SIGTERM is being delivered the blocked set already refuses a second one. Ignoring it
  // matters when another signal, such as SIGUSR1, led here, and it stays in force during the
  // clean-up after the handler.
  ZVX_EmulatedSignal(ZVX_SIGTERM, SIG_IGN);
  return sig;
}

[[noreturn]] void EndAfterHandler(int sig) {
  // The entry is changed before the throw, so a SIGIOT raised while the stack unwinds is ignored
  // and starts no handler.
  if (sig != ZVX_SIGTERM) ZVX_EmulatedSignal(ZVX_SIGIOT, SIG_IGN);
  throw pl::ThreadEnd{0};
}

}  // namespace

namespace zvxsig {

ZVX_SIGHANDLER HandlerOf(int sig) noexcept { return Valid(sig) ? t_sig.table[sig].handler : nullptr; }
// The pointer leads into the thread's own storage: it is good only while that thread lives, and
// the next daemon_sigaction may overwrite the text.
const char* DaemonName() noexcept { return t_sig.hasDaemonName ? t_sig.daemonName : nullptr; }

}  // namespace zvxsig

void ZVX_UseSignalEmulation() { ZVX_SetSignalBuild(&kEmulation); }

// Replaces only the handler, set and flags; a hold or a block on the signal stays. The handler
// also stays installed after a delivery. One stored for ZVX_SIGKILL is kept but never called by
// ZVX_EmulatedRaise.
ZVX_SIGHANDLER ZVX_EmulatedSignal(int sig, ZVX_SIGHANDLER handler) {
  if (!Valid(sig)) {
    errno = EINVAL;
    return SIG_ERR;
  }
  SignalEntry& e = t_sig.table[sig];
  ZVX_SIGHANDLER previous = e.handler;
  e.handler = handler;
  e.set = ZVX_SIGSET{};
  e.flags = 0;
  return previous;
}

// Delivers in the calling thread before it returns, and may leave by pl::ThreadEnd instead of
// returning. A blocked signal is refused with -1 and not remembered; a held one is remembered and
// reported as 0.
int ZVX_EmulatedRaise(int sig) {
  if (!Valid(sig)) return Invalid();
  SignalEntry& e = t_sig.table[sig];
  const bool blocked = IsMember(t_sig.blocked, sig);
  if (e.hold != kNotHeld) {
    if (blocked) return -1;
    // Arrivals are not counted: three raises during a hold lead to one delivery at the release.
    e.hold = kArrived;
    return 0;
  }
  if (blocked) return -1;
  BlockedDuringDelivery during(sig);
  // Tested before the handler, so neither SIG_IGN nor a handler of the thread's own can prevent
  // the end.
  if (sig == ZVX_SIGKILL || sig == ZVX_SIGKILL2) EndThread(errno);
  if (e.handler == SIG_IGN) return 0;
  if (e.handler != SIG_DFL) {
    e.handler(sig);
    return 0;
  }
  switch (DefaultAction(sig)) {
    case Action::kIgnore: return 0;
    case Action::kEnd: EndThread(errno);
    case Action::kEnd3: throw pl::ThreadEnd{ZVX_EXIT_HANDLED};
    // The stop lasts inside this delivery, so the same stop signal is refused with -1 until the
    // thread continues.
    case Action::kStop: return StopThread();
    case Action::kContinue: return ContinueThread();
  }
  return -1;
}

int ZVX_SigEmptySet(ZVX_SIGSET* set) {
  if (set == nullptr) return Invalid();
  *set = ZVX_SIGSET{};
  return 0;
}

int ZVX_SigAddSet(ZVX_SIGSET* set, int sig) {
  if (set == nullptr || !Valid(sig)) return Invalid();
  Add(*set, sig);
  return 0;
}

int ZVX_SigDelSet(ZVX_SIGSET* set, int sig) {
  if (set == nullptr || !Valid(sig)) return Invalid();
  Remove(*set, sig);
  return 0;
}

int ZVX_SigIsMember(const ZVX_SIGSET* set, int sig) {
  if (set == nullptr || !Valid(sig)) return Invalid();
  return IsMember(*set, sig) ? 1 : 0;
}

int ZVX_SigProcMask(int how, ZVX_SIGSET* set, ZVX_SIGSET* oldSet) {
  // Written before any check, so a null set simply queries the blocked set, whatever how says.
  if (oldSet != nullptr) *oldSet = t_sig.blocked;
  if (set == nullptr) return 0;
  if (how != ZVX_SIG_BLOCK && how != ZVX_SIG_UNBLOCK && how != ZVX_SIG_SETMASK) return Invalid();
  // This changes the caller's own set: the three signals are gone from it after the call.
  for (int sig : {ZVX_SIGKILL, ZVX_SIGKILL2, ZVX_SIGCONT}) Remove(*set, sig);
  // Three words of 32 bits have room for signals 1 to 81. Unblocking delivers nothing, since
  // signals raised while blocked were refused, not queued.
  for (int w = 0; w < 3; ++w) {
    if (how == ZVX_SIG_BLOCK) t_sig.blocked.word[w] |= set->word[w];
    else if (how == ZVX_SIG_UNBLOCK) t_sig.blocked.word[w] &= ~set->word[w];
    else t_sig.blocked.word[w] = set->word[w];
  }
  return 0;
}

int ZVX_SigHold(int sig) {
  if (!Valid(sig)) return Invalid();
  // A second hold fails with -1, so holds do not nest and one release ends them. Unlike a bad
  // number, this failure leaves errno alone.
  if (Unstoppable(sig) || t_sig.table[sig].hold != kNotHeld) return -1;
  t_sig.table[sig].hold = kHeld;
  return 0;
}

int ZVX_SigRelse(int sig) {
  if (!Valid(sig)) return Invalid();
  if (Unstoppable(sig)) return -1;
  const int was = t_sig.table[sig].hold;
  // The hold must be cleared before the raise, which would otherwise only record the signal as
  // arrived again.
  t_sig.table[sig].hold = kNotHeld;
  return was == kArrived ? ZVX_EmulatedRaise(sig) : 0;
}

// For the calling thread the result is that of the delivery itself. For another thread 0 means
// only that the call was queued; the signal takes effect in the target's next alertable wait.
int remote_raised(std::uint32_t threadId, int sig) {
  if (threadId == pl::current_thread_id()) {
    if (sig == 0) return 0;
    int r = ZVX_EmulatedRaise(sig);
    if (r != 0) WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_FAIL, "remote_raised: ZVX_Raise");
    return r;
  }
  ZVX_ThreadHandle target;
  if (ZVX_ConvertIdToHandle(&target, threadId) != 0) {
    WriteErrLog(TRN_PIPE_LOG, ZVX_FORK_THREAD_FAIL, "remote_raised: ZVX_ConvertIdToHandle");
    errno = ESRCH;
    return -1;
  }
  // Signal 0 only asks whether the thread lives; queuing it would interrupt
  // the target's wait for nothing.
  const bool queued = sig == 0 ? !target->ended() : pl::queue_apc(target, [sig] { remote_raised_handler(sig); });
  if (!queued) {
    WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_FAIL, "remote_raised: QueueUserAPC");
    // Set after the log call, which could change errno; ZVX_IsAlive depends on finding ESRCH here.
    errno = ESRCH;
    return -1;
  }
  return 0;
}

void remote_raised_handler(int sig) {
  if (sig == 0) return;
  // Runs in the target thread. If the signal ends it, ZVX_ProtectedCall cleans up and the
  // exception travels on through the wait. A refusal, for example of a blocked signal, is only
  // logged here, as the sender already has its 0.
  MV_Status st = ZVX_ProtectedCall([sig] { return ZVX_EmulatedRaise(sig) == 0 ? MV_Status{0} : ZVX_SIGNAL_FAIL; });
  if (st != 0) WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_FAIL, "remote_raised_handler: ZVX_Raise");
}

// Thread id 0 addresses the threads listed by ZVX_GetForkedListById. With an empty list the result
// is -1, which the callers that wait for children rely on.
int ZVX_Kill(std::uint32_t threadId, int sig) {
  if (threadId != 0) {
    if (remote_raised(threadId, sig) != 0) {
      const int e = errno;
      WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_FAIL, "ZVX_Kill: remote_raised(2)");
      errno = e;
      return -1;
    }
    return 0;
  }
  std::uint32_t* ids = nullptr;
  std::uint32_t count = 0;
  if (ZVX_GetForkedListById(&ids, &count) != 0) return -1;
  int result = count == 0 ? -1 : 0;
  // Goes from the last entry to the first, for a count of 3 the indexes 2, 1, 0. The first failure
  // stops it, so entries with lower indexes then get no signal.
  for (std::uint32_t i = count; i-- > 0;) {
    if (remote_raised(ids[i], sig) != 0) {
      WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_FAIL, "ZVX_Kill: remote_raised(1)");
      result = -1;
      break;
    }
  }
  delete[] ids;
  return result;
}

bool ZVX_IsAlive(std::uint32_t threadId) {
  // Cleared first so that an ESRCH left by an earlier call is not taken for a dead thread. A
  // failure with another error counts as alive.
  errno = 0;
  return !(ZVX_Kill(threadId, 0) != 0 && errno == ESRCH);
}

void daemon_sigaction(ZVX_CloseProc close, std::int32_t kind, const char* name, MV_ListHandle connections) {
  // A null close means run the stored procedure; the other arguments are then ignored and the
  // stored values stay.
  if (close == nullptr) {
    if (t_sig.daemonClose != nullptr) t_sig.daemonClose();
    return;
  }
  t_sig.daemonClose = close;
  t_sig.daemonKind = kind;
  t_sig.hasDaemonName = name != nullptr;
  if (name != nullptr) {
    std::strncpy(t_sig.daemonName, name, sizeof t_sig.daemonName - 1);
    t_sig.daemonName[sizeof t_sig.daemonName - 1] = '\0';
  }
  t_sig.connections = connections;
}

void ZVX_ServerSignalHook(ZVX_CloseProc hook) {
  if (hook != nullptr) t_sig.serverHook = hook;
  else if (t_sig.serverHook != nullptr) t_sig.serverHook();
}

void ZVX_ClientSignalHook(ZVX_CloseProc hook) {
  if (hook != nullptr) t_sig.clientHook = hook;
  else if (t_sig.clientHook != nullptr) t_sig.clientHook();
}

void daemon_sighandler(int sig) {
  sig = Converted(sig, "daemon_sighandler");
  const std::string prefix = Prefix("daemon: ");
  LogReceived(prefix, sig);
  if (t_sig.daemonKind == ZVX_DAEMON_CONCURRENT) {
    // The result is not needed: without children this fails and the wait loop below ends at once.
    ZVX_Kill(0, ZVX_SIGTERM);
    LogSignal(ZVX_SIGNAL_ORDERLY, prefix, "servers sent SIGTERM");
    while (ZVX_Wait(nullptr) != -1) {
    }
    // ECHILD is the normal end of the loop, no child being left, so it must not remain as an
    // error.
    if (errno == ECHILD) errno = 0;
    LogSignal(ZVX_SIGNAL_ORDERLY, prefix, "servers stopped");
  }
  LogSignal(ZVX_SIGNAL_ORDERLY, prefix, "going down");
  // Runs the daemon's close procedure, after the servers have stopped in the concurrent case.
  daemon_sigaction(nullptr, 0, nullptr, nullptr);
  EndAfterHandler(sig);
}

void server_sighandler(int sig) {
  sig = Converted(sig, "server_sighandler");
  const std::string prefix = Prefix("server: ");
  LogReceived(prefix, sig);
  LogSignal(ZVX_SIGNAL_ORDERLY, prefix, "going down");
  // The session's close must not wait for locks that others hold: it ends.
  pl::mark_ending();
  ZVX_ServerSignalHook(nullptr);
  EndAfterHandler(sig);
}

void client_sighandler(int sig) {
  sig = Converted(sig, "client_sighandler");
  switch (sig) {
    case ZVX_SIGILL:
    case ZVX_SIGFPE:
    case ZVX_SIGSEGV:
    case ZVX_SIGIOT:
    case ZVX_SIGEMT:
    case ZVX_SIGBUS:
    case ZVX_SIGSYS: {
      std::string text = std::string("client: received unexpected ") + UnexpectedName(sig);
      WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_UNEXPECTED, text.c_str());
      break;
    }
    default: break;
  }
  // These two end without the shutdown line and leave the SIGIOT entry as it is; other signals go
  // on below.
  if (sig == ZVX_SIGINT || sig == ZVX_SIGTERM) {
    ZVX_ClientSignalHook(nullptr);
    throw pl::ThreadEnd{0};
  }
  WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_ORDERLY, "client: shutting down");
  ZVX_ClientSignalHook(nullptr);
  ZVX_EmulatedSignal(ZVX_SIGIOT, SIG_IGN);
  throw pl::ThreadEnd{0};
}

// Only pl::ThreadEnd is caught; other exceptions pass without clean-up. When calls are nested, the
// clean-up runs again at each level the exception passes.
MV_Status ZVX_ProtectedCall(const std::function<MV_Status()>& body) {
  try {
    return body();
  } catch (const pl::ThreadEnd&) {
    // The thread ends: it stops using sockets and, as the process's main
    // thread, takes its children down with it before it leaves.
    (void)ZVX_DestroyProcess();  // always 0
    if (ZVX_IsMainThread()) {
      // The wait depends on every child having been signalled; waiting for one that was not told
      // to end could last forever.
      if (ZVX_Kill(0, ZVX_SIGTERM) == 0) {
        while (ZVX_Wait(nullptr) != -1) {
        }
      }
      static_cast<void>(ZVX_DestroyForkSubsystem());  // logs its own failure
    }
    // Rethrown because the thread must still end; swallowing it would let the caller carry on
    // after its process state was destroyed.
    throw;
  }
}
