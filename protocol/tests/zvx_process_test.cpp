// The fork emulation: children are threads recorded in the forked list.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "base/log.h"
#include "pl/clock.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "trn_test_util.h"

namespace {

// Blocks until its parent closes the exchange pipe.
MV_Status BlockUntilClosed(void*, TrnDesc* exchange) {
  char c;
  std::uint32_t len = 1;
  // Ends with the end of the pipe, whatever the read reports.
  (void)TrnDescRead(exchange, &c, &len, 0, 0);
  // Becomes the exit code of the child, which the tests read back as 0 after an orderly end.
  return 0;
}

MV_Status ReturnAtOnce(void*, TrnDesc*) { return 0; }

// The parent procedure has no user argument, so it leaves what it saw in these globals.
std::atomic<std::int32_t> g_parentSawId{0};
std::atomic<bool> g_parentSawExchange{false};
MV_Status RecordParent(std::int32_t* childId, TrnDesc** exchange) {
  g_parentSawId = *childId;
  g_parentSawExchange = *exchange != nullptr;
  return 0;
}

// Destroying the subsystem reports 0 only when no child is running, so the destructor first waits
// until ZVX_Wait returns -1. A test must therefore close the pipe of each blocked child before its
// scope ends, or this loop does not finish.
struct ForkSubsystem {
  ForkSubsystem() { EXPECT_EQ(ZVX_CreateForkSubsystem(), 0u); }
  ~ForkSubsystem() {
    while (ZVX_Wait(nullptr) != -1) {
    }
    EXPECT_EQ(ZVX_DestroyForkSubsystem(), 0u);
  }
};

// Plain values without a destructor: copies share the descriptor, and the test has to destroy it
// once, by hand.
struct Child {
  std::int32_t id = -1;
  TrnDesc* exchange = nullptr;
  // Works only while the id is still in the forked list, so tests take the handle before the child
  // can end and be cleaned up.
  ZVX_ThreadHandle Handle() const {
    ZVX_ThreadHandle h;
    EXPECT_EQ(ZVX_ConvertIdToHandle(&h, static_cast<std::uint32_t>(id)), 0u);
    return h;
  }
};

Child Fork(ZVX_ChildProc proc, ZVX_ParentProc parent = nullptr) {
  Child c;
  EXPECT_EQ(ZVX_Fork(proc, parent, &c.id, &c.exchange), 0u);
  return c;
}

// The limit of 30 seconds turns a stuck child into a failure instead of a hang. The ASSERT leaves
// only this helper; the calling test goes on.
void WaitEnded(const ZVX_ThreadHandle& h) {
  ASSERT_EQ(pl::wait_any({h}, 30000, false).status, pl::WaitStatus::kSignalled);
}

TEST(ZvxFork, WithoutSubsystemFailsAndStartsNothing) {
  trntest::Install install;
  std::int32_t id = 7;
  // An impossible pointer, like the id 7 above, shows that a failed fork resets both outputs.
  TrnDesc* exchange = reinterpret_cast<TrnDesc*>(1);
  EXPECT_EQ(ZVX_Fork(ReturnAtOnce, nullptr, &id, &exchange), ZVX_FORK_INVALID);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(exchange, nullptr);
  EXPECT_TRUE(install.Logged("ZVX_Fork: forking subsystem is not initialyzed"));
  // Created only now, so that the next call gets past the subsystem check and fails on the missing
  // child function.
  ForkSubsystem fs;
  EXPECT_EQ(ZVX_Fork(nullptr, nullptr, &id, &exchange), ZVX_FORK_INVALID);
  EXPECT_TRUE(install.Logged("ZVX_Fork: invalid child function pointer"));
  std::uint32_t* ids = nullptr;
  std::uint32_t count = 9;
  EXPECT_EQ(ZVX_GetForkedListById(&ids, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(ZvxFork, ParentProcedureSeesTheChildAndItsPipe) {
  trntest::Install install;
  ForkSubsystem fs;
  Child c = Fork(BlockUntilClosed, RecordParent);
  // Read straight after the fork, so the parent procedure must have run before ZVX_Fork returned.
  EXPECT_EQ(g_parentSawId.load(), c.id);
  EXPECT_TRUE(g_parentSawExchange.load());
  EXPECT_TRUE(ZVX_IsMainThread());
  ZVX_ThreadHandle h = c.Handle();
  // Closing the parent's end ends the child's read, and with it the child.
  EXPECT_EQ(TrnDescDestroy(&c.exchange), 0u);
  WaitEnded(h);
  std::int32_t code = 99;
  EXPECT_EQ(ZVX_GetExitCode(h, &code), 0u);
  EXPECT_EQ(code, 0);
}

// The table starts with 100 places and grows before it is full: 99 children leave it at 100, the
// 100th brings it to 200.
TEST(ZvxFork, TheHundredthChildGrowsTheTable) {
  trntest::Install install;
  ForkSubsystem fs;
  EXPECT_EQ(ZVX_ForkedListCapacity(), 100u);
  std::vector<Child> children;
  for (int i = 0; i < 99; ++i) children.push_back(Fork(BlockUntilClosed));
  EXPECT_EQ(ZVX_ForkedListCapacity(), 100u);
  children.push_back(Fork(BlockUntilClosed));
  EXPECT_EQ(ZVX_ForkedListCapacity(), 200u);
  std::uint32_t* ids = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(ZVX_GetForkedListById(&ids, &count), 0u);
  EXPECT_EQ(count, 100u);
  // The caller owns the returned array of ids.
  delete[] ids;
  // All but the last child end first; the wait then has only the last one
  // to see end (a wait looks at running children only, so it must be
  // waiting before that child's pipe closes: the pipe closes a second later).
  for (std::size_t i = 0; i + 1 < children.size(); ++i) {
    const ZVX_ThreadHandle h = children[i].Handle();
    EXPECT_EQ(TrnDescDestroy(&children[i].exchange), 0u);
    WaitEnded(h);
  }
  // Taken before the closer thread starts, while this child is certainly still in the list.
  const ZVX_ThreadHandle last = children.back().Handle();
  std::thread closer([&] {
    pl::sleep_ms(1000);
    EXPECT_EQ(TrnDescDestroy(&children.back().exchange), 0u);
  });
  // 1 reports that a child ended, -1 that none is left running.
  EXPECT_EQ(ZVX_Wait(nullptr), 1);
  closer.join();
  WaitEnded(last);
  EXPECT_EQ(ZVX_Wait(nullptr), -1) << "no child is left to wait for";
  ASSERT_EQ(ZVX_GetForkedListById(&ids, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(ZvxFork, EndedChildIsFoundUntilTheNextCleanUp) {
  trntest::Install install;
  ForkSubsystem fs;
  EXPECT_EQ(ZVX_Wait(nullptr), -1);  // no children: at once
  Child c = Fork(ReturnAtOnce);
  ZVX_ThreadHandle h = c.Handle();
  WaitEnded(h);
  ZVX_ThreadHandle again;
  // An ended child keeps its entry, so its id still converts; asking for the list below is what
  // removes it.
  EXPECT_EQ(ZVX_ConvertIdToHandle(&again, static_cast<std::uint32_t>(c.id)), 0u);
  EXPECT_EQ(again, h);
  std::uint32_t* ids = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(ZVX_GetForkedListById(&ids, &count), 0u);  // cleans up
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ZVX_ConvertIdToHandle(&again, static_cast<std::uint32_t>(c.id)), ZVX_FORK_THREAD_FAIL);
  EXPECT_FALSE(ZVX_IsAlive(static_cast<std::uint32_t>(c.id)));
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(TrnDescDestroy(&c.exchange), 0u);
}

TEST(ZvxFork, ExitCodesOfRunningAndTerminatedChildren) {
  trntest::Install install;
  ForkSubsystem fs;
  Child c = Fork(BlockUntilClosed);
  ZVX_ThreadHandle h = c.Handle();
  std::int32_t code = 0;
  EXPECT_EQ(ZVX_GetExitCode(h, &code), 0u);
  EXPECT_EQ(code, ZVX_EXIT_RUNNING);
  EXPECT_TRUE(ZVX_IsAlive(static_cast<std::uint32_t>(c.id)));
  // Ends the child although its pipe is still open; the descriptor remains the test's to destroy.
  EXPECT_EQ(ZVX_Terminate(h), 0u);
  WaitEnded(h);
  EXPECT_EQ(ZVX_GetExitCode(h, &code), 0u);
  EXPECT_EQ(code, ZVX_EXIT_TERMINATED);
  // A null handle is refused and also overwrites the code left from the call before with 0.
  EXPECT_EQ(ZVX_GetExitCode(nullptr, &code), ZVX_FORK_THREAD_FAIL);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TrnDescDestroy(&c.exchange), 0u);
}

// Does without the ForkSubsystem fixture, whose destructor would wait for the blocked child and
// expect status 0.
TEST(ZvxFork, DestroyingTheSubsystemTerminatesRunningChildren) {
  trntest::Install install;
  ASSERT_EQ(ZVX_CreateForkSubsystem(), 0u);
  Child c = Fork(BlockUntilClosed);
  ZVX_ThreadHandle h = c.Handle();
  EXPECT_EQ(ZVX_DestroyForkSubsystem(), ZVX_FORK_STILL_ACTIVE);
  // The subsystem is gone in spite of the status returned, so it is not destroyed again. The
  // handle taken earlier still gives the exit code.
  EXPECT_FALSE(ZVX_ForkSubsystemExists());
  WaitEnded(h);
  std::int32_t code = 0;
  EXPECT_EQ(ZVX_GetExitCode(h, &code), 0u);
  EXPECT_EQ(code, ZVX_EXIT_TERMINATED);
  EXPECT_TRUE(install.Logged("ZVX_DestroyForkSubsystem: some thread are still active"));
  EXPECT_EQ(TrnDescDestroy(&c.exchange), 0u);
}

}  // namespace
