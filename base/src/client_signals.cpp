#include "base/client_signals.h"

#include <atomic>
#include <csignal>

#include "pl/signal.h"

namespace {

struct Mapping {
  int suite;
  int system;
};

// The suite's numbers are those of the run-time library it was written for;
// only the abort differs from this system's.
constexpr Mapping kSignals[] = {
    {2, SIGINT}, {4, SIGILL}, {8, SIGFPE}, {11, SIGSEGV}, {15, SIGTERM}, {22, SIGABRT},
};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

// The caller's handlers, read by the trampoline inside the signal handler.
std::atomic<ZVX_SIGHANDLER> g_handlers[kCount];
static_assert(std::atomic<ZVX_SIGHANDLER>::is_always_lock_free);

int Find(int suite) {
  for (int i = 0; i < kCount; ++i) {
    if (kSignals[i].suite == suite) return i;
  }
  return -1;
}

// Hands a system signal to the caller's handler under the suite's number.
void Trampoline(int system) {
  for (int i = 0; i < kCount; ++i) {
    if (kSignals[i].system == system) {
      ZVX_SIGHANDLER handler = g_handlers[i].load();
      if (handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR) handler(kSignals[i].suite);
      return;
    }
  }
}

// The server build, when the process has one.
std::atomic<const ZVX_SignalBuild*> g_build{nullptr};

}  // namespace

void ZVX_SetSignalBuild(const ZVX_SignalBuild* build) { g_build.store(build); }

bool ZVX_HasSignalBuild() { return g_build.load() != nullptr; }

ZVX_SIGHANDLER ZVX_Signal(int sig, ZVX_SIGHANDLER handler) {
  if (const ZVX_SignalBuild* b = g_build.load()) return b->signal(sig, handler);
  const int i = Find(sig);
  if (i < 0) return nullptr;
  if (handler == SIG_ERR) return SIG_ERR;
  const bool direct = handler == SIG_DFL || handler == SIG_IGN;
  ZVX_SIGHANDLER before = g_handlers[i].exchange(handler);
  pl::SignalHandler replaced = nullptr;
  if (!pl::set_signal_handler(kSignals[i].system, direct ? handler : Trampoline, &replaced)) {
    g_handlers[i].store(before);
    return SIG_ERR;
  }
  return replaced == Trampoline ? before : replaced;
}

int ZVX_Raise(int sig) {
  if (const ZVX_SignalBuild* b = g_build.load()) return b->raise(sig);
  const int i = Find(sig);
  if (i < 0) return 0;
  return pl::raise_signal(kSignals[i].system);
}
