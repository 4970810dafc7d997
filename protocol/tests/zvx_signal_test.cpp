// The signal emulation: per-thread tables, hold and release, default
// actions, signals between threads, the handlers, and fault records.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "pl/thread.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "trn_test_util.h"

namespace {

// Logging is per thread in the servers: every thread that logs enables it.
struct ThreadLog {
  ThreadLog() {
    EXPECT_EQ(EnableLogging(nullptr), 0u);
    EXPECT_EQ(SetLog(MASTER_LOG, 1, "\\trn.log"), 0u);
  }
  ~ThreadLog() { (void)DisableLogging(); }
};

std::atomic<int> g_handled{0};
std::atomic<int> g_lastSignal{0};
void CountingHandler(int sig) {
  ++g_handled;
  g_lastSignal = sig;
}

// Runs body on a thread of its own (with a fresh signal table) and returns
// the thread's exit code.
std::int32_t OnThread(std::function<std::int32_t()> body) {
  auto t = pl::Thread::start(std::move(body));
  EXPECT_TRUE(t);
  EXPECT_EQ(pl::wait_any({t}, 30000, false).status, pl::WaitStatus::kSignalled);
  return t->exit_code();
}

class ZvxSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVX_UseSignalEmulation();
    g_handled = 0;
    g_lastSignal = 0;
  }
  trntest::Install install_;
};

TEST_F(ZvxSignal, NumbersOutsideTheTableAreRefused) {
  struct Case {
    int sig;
    bool valid;
  };
  for (Case c : {Case{0, false}, Case{82, false}, Case{-1, false}, Case{1, true}, Case{81, true}}) {
    SCOPED_TRACE(c.sig);
    errno = 0;
    ZVX_SIGHANDLER r = ZVX_Signal(c.sig, CountingHandler);
    if (c.valid) {
      EXPECT_EQ(r, SIG_DFL);
      EXPECT_EQ(ZVX_Signal(c.sig, SIG_DFL), CountingHandler);  // the previous handler
    } else {
      EXPECT_EQ(r, SIG_ERR);
      EXPECT_EQ(errno, 22);
      ZVX_SIGSET set{};
      errno = 0;
      EXPECT_EQ(ZVX_SigAddSet(&set, c.sig), -1);
      EXPECT_EQ(errno, 22);
      EXPECT_EQ(ZVX_SigHold(c.sig), -1);
      EXPECT_EQ(ZVX_SigRelse(c.sig), -1);
      EXPECT_EQ(ZVX_Raise(c.sig), -1);
    }
  }
  errno = 0;
  EXPECT_EQ(ZVX_SigEmptySet(nullptr), -1);
  EXPECT_EQ(errno, 22);
}

TEST_F(ZvxSignal, SetsUseThreeWords) {
  ZVX_SIGSET set;
  ASSERT_EQ(ZVX_SigEmptySet(&set), 0);
  for (int sig : {1, 31, 32, 63, 64, 81}) ASSERT_EQ(ZVX_SigAddSet(&set, sig), 0);
  EXPECT_EQ(set.word[0], 0x80000002u);
  EXPECT_EQ(set.word[1], 0x80000001u);
  EXPECT_EQ(set.word[2], 0x00020001u);
  EXPECT_EQ(ZVX_SigIsMember(&set, 63), 1);
  ASSERT_EQ(ZVX_SigDelSet(&set, 63), 0);
  EXPECT_EQ(ZVX_SigIsMember(&set, 63), 0);
}

TEST_F(ZvxSignal, ProcMaskNeverBlocksKillOrContinue) {
  OnThread([] {
    ZVX_SIGSET set{}, old{};
    for (int sig : {56, 74, 76, 15}) ZVX_SigAddSet(&set, sig);
    EXPECT_EQ(ZVX_SigProcMask(ZVX_SIG_BLOCK, &set, &old), 0);
    EXPECT_EQ(old.word[0] | old.word[1] | old.word[2], 0u);
    for (int sig : {56, 74, 76}) EXPECT_EQ(ZVX_SigIsMember(&set, sig), 0) << sig;  // the caller's set
    ZVX_SIGSET now{};
    ZVX_SigProcMask(ZVX_SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(ZVX_SigIsMember(&now, 15), 1);
    for (int sig : {56, 74, 76}) EXPECT_EQ(ZVX_SigIsMember(&now, sig), 0) << sig;
    // A blocked signal is refused and nothing is delivered.
    ZVX_Signal(15, CountingHandler);
    EXPECT_EQ(ZVX_Raise(15), -1);
    EXPECT_EQ(g_handled.load(), 0);
    errno = 0;
    EXPECT_EQ(ZVX_SigProcMask(3, &set, nullptr), -1);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(ZVX_SigProcMask(ZVX_SIG_UNBLOCK, &set, nullptr), 0);
    EXPECT_EQ(ZVX_Raise(15), 0);
    EXPECT_EQ(g_handled.load(), 1);
    return 0;
  });
}

TEST_F(ZvxSignal, HeldSignalsAreDeliveredWhenReleased) {
  OnThread([] {
    ZVX_Signal(15, CountingHandler);
    for (int sig : {56, 74, 76}) {
      EXPECT_EQ(ZVX_SigHold(sig), -1) << sig;
      EXPECT_EQ(ZVX_SigRelse(sig), -1) << sig;
    }
    EXPECT_EQ(ZVX_SigHold(15), 0);
    EXPECT_EQ(ZVX_SigHold(15), -1);  // already held
    EXPECT_EQ(ZVX_Raise(15), 0);
    EXPECT_EQ(ZVX_Raise(15), 0);  // arrived once, counted once
    EXPECT_EQ(g_handled.load(), 0);
    EXPECT_EQ(ZVX_SigRelse(15), 0);
    EXPECT_EQ(g_handled.load(), 1);
    // Released without arrival: 0, and the hold is over.
    EXPECT_EQ(ZVX_SigHold(15), 0);
    EXPECT_EQ(ZVX_SigRelse(15), 0);
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(ZVX_Raise(15), 0);
    EXPECT_EQ(g_handled.load(), 2);
    return 0;
  });
}

TEST_F(ZvxSignal, DefaultActions) {
  struct Case {
    int sig;
    bool handler;  // a counting handler installed first
    std::int32_t exitCode;
    int handled;
  };
  constexpr std::int32_t kGoesOn = 77;
  const Case cases[] = {
      {2, false, 0, 0},         // ends the thread (code: the error number, here 0)
      {15, false, 0, 0},        //
      {33, false, 0, 0},        // any number without a row ends it
      {22, false, 3, 0},        // abort: exit code 3
      {65, false, kGoesOn, 0},  // ignored
      {81, false, kGoesOn, 0},  //
      {15, true, kGoesOn, 1},   // a handler takes it
      {56, true, 0, 0},         // kill: never caught
      {74, true, 0, 0},         //
      {76, false, kGoesOn, 0},  // continue without a stopped thread: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    g_handled = 0;
    std::int32_t code = OnThread([c] {
      if (c.handler) ZVX_Signal(c.sig, CountingHandler);
      errno = 0;
      EXPECT_EQ(ZVX_Raise(c.sig), 0);
      return kGoesOn;
    });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(g_handled.load(), c.handled);
  }
  // The end takes the error number of the moment as exit code.
  EXPECT_EQ(OnThread([] {
              errno = 4;
              ZVX_Raise(2);
              return kGoesOn;
            }),
            4);
}

TEST_F(ZvxSignal, KillWithoutChildrenFailsQuietly) {
  ASSERT_EQ(ZVX_CreateForkSubsystem(), 0u);
  EXPECT_EQ(ZVX_Kill(0, ZVX_SIGTERM), -1);
  EXPECT_EQ(install_.Log(), "");
  errno = 0;
  EXPECT_EQ(ZVX_Kill(999999, ZVX_SIGTERM), -1);  // no such thread
  EXPECT_EQ(errno, 3);
  EXPECT_FALSE(ZVX_IsAlive(999999));
  EXPECT_TRUE(ZVX_IsAlive(pl::current_thread_id()));
  EXPECT_EQ(ZVX_DestroyForkSubsystem(), 0u);
}

// A child that stops itself and goes on only once signal 76 reaches it.
std::atomic<int> g_stage{0};
MV_Status StopThenGoOn(void*, TrnDesc*) {
  g_stage = 1;
  int r = ZVX_Raise(ZVX_SIGSTOP);
  g_stage = r == 0 ? 2 : 3;
  return 0;
}

TEST_F(ZvxSignal, StoppedThreadWaitsForContinue) {
  ASSERT_EQ(ZVX_CreateForkSubsystem(), 0u);
  g_stage = 0;
  std::int32_t id = -1;
  TrnDesc* exchange = nullptr;
  ASSERT_EQ(ZVX_Fork(StopThenGoOn, nullptr, &id, &exchange), 0u);
  ZVX_ThreadHandle h;
  ASSERT_EQ(ZVX_ConvertIdToHandle(&h, static_cast<std::uint32_t>(id)), 0u);
  while (g_stage.load() == 0) pl::yield_now();
  // Other signals do not wake it: 65 is ignored and it stays stopped.
  EXPECT_EQ(ZVX_Kill(static_cast<std::uint32_t>(id), 65), 0);
  EXPECT_TRUE(ZVX_IsAlive(static_cast<std::uint32_t>(id)));
  EXPECT_EQ(ZVX_Kill(static_cast<std::uint32_t>(id), ZVX_SIGCONT), 0);
  // The child may end before a ZVX_Wait could start (and then ZVX_Wait finds
  // none left), so its end is awaited on its handle.
  ASSERT_EQ(pl::wait_any({h}, 30000, false).status, pl::WaitStatus::kSignalled);
  EXPECT_EQ(g_stage.load(), 2);
  EXPECT_EQ(ZVX_Wait(nullptr), -1);  // ended: none left
  EXPECT_EQ(TrnDescDestroy(&exchange), 0u);
  EXPECT_EQ(ZVX_DestroyForkSubsystem(), 0u);
}

// A session: the server handlers installed, a close hook, and a read of its
// connection that blocks until a signal ends it.
TrnDesc* g_sessionConnection = nullptr;
std::atomic<int> g_hookCalls{0};
std::atomic<int> g_readReturned{0};
std::atomic<bool> g_sessionReady{false};
MV_Status SessionClose() {
  ++g_hookCalls;
  return 0;
}
MV_Status Session(void*, TrnDesc*) {
  ThreadLog log;
  ZVX_Signal(ZVX_SIGPIPE, SIG_IGN);
  for (int sig : ZVX_HANDLED_SIGNALS) ZVX_Signal(sig, server_sighandler);
  ZVX_ServerSignalHook(SessionClose);
  g_sessionReady = true;
  char buf[8];
  std::uint32_t len = sizeof buf;
  (void)TrnDescRead(g_sessionConnection, buf, &len, 0, 0);  // only a signal ends it
  ++g_readReturned;
  return 0;
}

class ZvxSessionSignal : public ZvxSignal, public ::testing::WithParamInterface<bool> {};

TEST_P(ZvxSessionSignal, SigtermEndsASessionBlockedInARead) {
  const bool pipe = GetParam();
  TrnDesc *served = nullptr, *client = nullptr;
  if (pipe) trntest::PipePair("zvx-session", &served, &client);
  else trntest::TcpPair(&served, &client);
  g_sessionConnection = served;
  g_hookCalls = 0;
  g_readReturned = 0;
  g_sessionReady = false;
  ASSERT_EQ(ZVX_CreateForkSubsystem(), 0u);
  std::int32_t id = -1;
  TrnDesc* exchange = nullptr;
  ASSERT_EQ(ZVX_Fork(Session, nullptr, &id, &exchange), 0u);
  ZVX_ThreadHandle h;
  ASSERT_EQ(ZVX_ConvertIdToHandle(&h, static_cast<std::uint32_t>(id)), 0u);
  // Its handlers are in place; the signal is taken in its next wait, the read.
  while (!g_sessionReady.load()) pl::yield_now();
  EXPECT_EQ(ZVX_Kill(static_cast<std::uint32_t>(id), ZVX_SIGTERM), 0);
  // Awaited on its handle: it may end before a ZVX_Wait could start.
  ASSERT_EQ(pl::wait_any({h}, 30000, false).status, pl::WaitStatus::kSignalled);
  EXPECT_EQ(ZVX_Wait(nullptr), -1);  // ended: none left
  std::int32_t code = -1;
  EXPECT_EQ(ZVX_GetExitCode(h, &code), 0u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(g_hookCalls.load(), 1);
  EXPECT_EQ(g_readReturned.load(), 0);  // the blocked read never returned
  const std::string log = install_.Log();
  const auto received = log.find("MORVISK ERRCODE Ox11201 -> server: received SIGTERM\n");
  const auto down = log.find("MORVISK ERRCODE Ox11201 -> server: going down\n");
  EXPECT_NE(received, std::string::npos) << log;
  EXPECT_NE(down, std::string::npos) << log;
  EXPECT_LT(received, down);
  EXPECT_EQ(TrnDescDestroy(&exchange), 0u);
  EXPECT_EQ(TrnDescDestroy(&served), 0u);
  EXPECT_EQ(TrnDescDestroy(&client), 0u);
  EXPECT_EQ(ZVX_DestroyForkSubsystem(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PipeAndSocket, ZvxSessionSignal, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Pipe" : "Socket"; });

// A concurrent daemon: it owns the fork subsystem, has one session, and is
// stopped by SIGUSR1 while it waits.
std::atomic<int> g_daemonClosed{0};
MV_Status DaemonClose() {
  ++g_daemonClosed;
  return 0;
}

TEST_F(ZvxSignal, SigusrStopsADaemonAndItsSessions) {
  TrnDesc *served = nullptr, *client = nullptr;
  trntest::PipePair("zvx-daemon", &served, &client);
  g_sessionConnection = served;
  g_hookCalls = 0;
  g_daemonClosed = 0;
  g_sessionReady = false;
  std::atomic<std::uint32_t> daemonId{0};
  auto daemon = pl::Thread::start([&] {
    return ZVX_ProtectedCall([&] {
      ThreadLog log;
      EXPECT_EQ(ZVX_CreateForkSubsystem(), 0u);
      daemon_sigaction(DaemonClose, ZVX_DAEMON_CONCURRENT, "kaltestd", nullptr);
      for (int sig : ZVX_HANDLED_SIGNALS) ZVX_Signal(sig, daemon_sighandler);
      std::int32_t id = -1;
      struct Owned {
        TrnDesc* desc = nullptr;
        ~Owned() { (void)TrnDescDestroy(&desc); }
      } exchange;
      EXPECT_EQ(ZVX_Fork(Session, nullptr, &id, &exchange.desc), 0u);
      daemonId = pl::current_thread_id();
      auto never = pl::create_event(true, false);
      for (;;) pl::wait_any({never}, pl::kInfinite, true);
      return MV_Status{0};
    });
  });
  ASSERT_TRUE(daemon);
  while (daemonId.load() == 0 || !g_sessionReady.load()) pl::yield_now();
  EXPECT_EQ(ZVX_Kill(daemonId.load(), ZVX_SIGUSR1), 0);
  ASSERT_EQ(pl::wait_any({daemon}, 60000, false).status, pl::WaitStatus::kSignalled);
  EXPECT_EQ(daemon->exit_code(), 0);
  EXPECT_EQ(g_hookCalls.load(), 1);
  EXPECT_EQ(g_daemonClosed.load(), 1);
  EXPECT_FALSE(ZVX_ForkSubsystemExists());
  const std::string log = install_.Log();
  std::size_t at = 0;
  for (const char* line :
       {"daemon_sighandler: converting SIGUSR1 to SIGTERM\n", "Ox11201 -> kaltestd daemon: received SIGTERM\n",
        "Ox11201 -> kaltestd daemon: servers sent SIGTERM\n", "Ox11201 -> kaltestd daemon: servers stopped\n",
        "Ox11201 -> kaltestd daemon: going down\n"}) {
    std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_NE(log.find("Ox11201 -> server: received SIGTERM\n"), std::string::npos);
  EXPECT_EQ(TrnDescDestroy(&served), 0u);
  EXPECT_EQ(TrnDescDestroy(&client), 0u);
}

TEST(ZvxFilter, ExceptionCodes) {
  struct Case {
    std::uint32_t code;
    const char* name;
    int signal;
    int result;
  };
  const Case cases[] = {
      {0x80000001, "EXCEPTION_GUARD_PAGE", 0, -1},
      {0x80000002, "SIGEMT", 54, 1},
      {0x80000003, "SIGTRAP", 0, 0},
      {0x80000004, "SIGTRAP", 0, 0},
      {0xC0000005, "SIGSEGV", 11, 1},
      {0xC0000006, "SIGSEGV", 11, 1},
      {0xC00000FD, "SIGSEGV", 11, 1},
      {0xC0000008, "EXCEPTION_INVALID_HANDLE", 0, -1},
      {0xC000001D, "SIGILL", 4, 1},
      {0xC0000096, "SIGILL", 4, 1},
      {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION", 0, 1},
      {0xC0000026, "EXCEPTION_INVALID_DISPOSITION", 0, -1},
      {0xC000008C, "SIGBUS", 57, 1},
      {0xC000008D, "SIGFPE", 8, 1},
      {0xC0000095, "SIGFPE", 8, 1},
      {0xC0000097, "Unhandled Exception", 0, 1},
      {0xE06D7363, "Unhandled Exception", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ZVX_ExceptionRow row = ZVX_ExceptionFilterRow(c.code);
    EXPECT_STREQ(row.name, c.name);
    EXPECT_EQ(row.signal, c.signal);
    EXPECT_EQ(row.result, c.result);
  }
}

TEST(ZvxFilter, FaultsOfThisSystem) {
  struct Case {
    int sig;
    int code;
    std::uint32_t exception;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, 0xC0000005}, {SIGBUS, BUS_ADRALN, 0x80000002},
      {SIGBUS, BUS_ADRERR, 0xC0000006},   {SIGILL, ILL_ILLOPC, 0xC000001D},   {SIGILL, ILL_PRVOPC, 0xC0000096},
      {SIGFPE, FPE_INTDIV, 0xC0000094},   {SIGFPE, FPE_INTOVF, 0xC0000095},   {SIGFPE, FPE_FLTDIV, 0xC000008E},
      {SIGFPE, FPE_FLTSUB, 0xC000008C},
  };
  for (const Case& c : cases) EXPECT_EQ(ZVX_ExceptionCodeOfFault(c.sig, c.code), c.exception) << c.sig;
}

// An address no mapping ever covers, read from memory so no compiler can
// see the fault coming.
volatile std::uintptr_t g_badAddress = 8;

TEST_F(ZvxSignal, FaultIsLoggedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string logFile = install_.drive() + "/fault.log";
  EXPECT_EXIT(
      {
        ZVX_InstallFaultHandlers(logFile.c_str());
        daemon_sigaction(DaemonClose, ZVX_DAEMON_CONCURRENT, "kaltestd", nullptr);
        ZVX_Signal(ZVX_SIGSEGV, server_sighandler);
        *reinterpret_cast<volatile int*>(g_badAddress) = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string log = kaltest::ReadFile(logFile);
  EXPECT_NE(log.find("\nZVX_ProtectedCallFilter: SIGSEGV [exception: 0xc0000005]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nMORVISK ERRCODE Ox11203 -> kaltestd server: received unexpected SIGSEGV\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.rfind("-------------------------------------------------------------------------------\nDATE = ",
                      0),
            0u);
}

}  // namespace
