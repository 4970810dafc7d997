#include "protocol/zvx_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/log.h"
#include "kaltest/events.h"
#include "kaltest/fdlimit.h"
#include "kaltest/scratch.h"
#include "pl/thread.h"

namespace {

using kaltest::EventSet;

MV_Status Wait(std::int32_t* index, const EventSet& set, std::int32_t timeoutMs,
               const pl::Handle& abortEvent = nullptr) {
  return ZVX_WaitForMultipleObjectsEx(index, static_cast<std::uint32_t>(set.handles.size()), set.handles.data(),
                                      abortEvent, timeoutMs, true);
}

// Sizes on both sides of the direct wait and of the limit; the fired handles
// are reported by their index in the caller's array, the lowest winning, also
// when they sit in different waiter groups.
TEST(ZvxWait, LowestFiredIndexAcrossSizes) {
  if (!kaltest::EnsureFdLimit(4500)) GTEST_SKIP() << "needs 4500 descriptors and the hard limit is lower";
  struct Case {
    std::uint32_t count;
    std::vector<std::int32_t> fired;
    std::int32_t expected;
  };
  const Case cases[] = {
      {1, {0}, 0},
      {63, {62, 40}, 40},
      {64, {63}, 63},     // the second group holds one handle
      {200, {131}, 131},  // third group, position 5
      {200, {199, 131, 70}, 70},
      {3969, {3968}, 3968},
      {3969, {3968, 2000, 64}, 64},
  };
  for (const Case& c : cases) {
    EventSet set(c.count);
    for (std::int32_t i : c.fired) set.events[i]->set();
    std::int32_t index = -1;
    EXPECT_EQ(Wait(&index, set, -1), 0u) << c.count;
    EXPECT_EQ(index, c.expected) << c.count;
  }
}

TEST(ZvxWait, RefusesNothingAndTooMuch) {
  if (!kaltest::EnsureFdLimit(4500)) GTEST_SKIP() << "needs 4500 descriptors and the hard limit is lower";
  EventSet set(3970);
  set.events[0]->set();
  std::int32_t index = 7;
  EXPECT_EQ(Wait(&index, set, 0), ZVX_WAIT_INVALID);
  EXPECT_EQ(index, -1);
  // Refused before anything was waited for: the event is still set.
  EXPECT_EQ(pl::wait_any({set.handles[0]}, 0, false).status, pl::WaitStatus::kSignalled);
  index = 7;
  EXPECT_EQ(ZVX_WaitForMultipleObjectsEx(&index, 0, set.handles.data(), nullptr, 0, true), ZVX_WAIT_INVALID);
  EXPECT_EQ(index, -1);
}

TEST(ZvxWait, TimeOutAndAbort) {
  for (std::uint32_t count : {10u, 130u}) {
    EventSet set(count);
    std::int32_t index = 7;
    EXPECT_EQ(Wait(&index, set, 0), ZVX_WAIT_TIMEOUT) << count;
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Wait(&index, set, 20), ZVX_WAIT_TIMEOUT) << count;

    auto abortEvent = pl::create_event(true, true);
    index = 7;
    EXPECT_EQ(Wait(&index, set, -1, abortEvent), ZVX_WAIT_ABANDONED) << count;
    EXPECT_EQ(index, -1);
  }
}

// A handle fired by another thread ends a wait already under way; queued
// calls for the caller run meanwhile and the wait goes on.
TEST(ZvxWait, WakesForALaterHandleAndRunsQueuedCalls) {
  for (std::uint32_t count : {20u, 300u}) {
    EventSet set(count);
    const std::int32_t fire = static_cast<std::int32_t>(count) - 3;
    auto caller = pl::current_thread();
    int calls = 0;
    auto helper = pl::Thread::start([&] {
      if (!pl::queue_apc(caller, [&] { ++calls; })) return 1;
      pl::wait_any({}, 30, false);
      set.events[fire]->set();
      return 0;
    });
    ASSERT_TRUE(helper);
    std::int32_t index = -1;
    EXPECT_EQ(Wait(&index, set, -1), 0u);
    EXPECT_EQ(index, fire);
    EXPECT_EQ(calls, 1);
    pl::wait_any({helper}, pl::kInfinite, false);
  }
}

// A handler that ends the caller inside the wait also ends its waiter threads,
// which then hold none of the caller's objects.
TEST(ZvxWait, ThreadEndedInsideAWaitStopsItsWaiterThreads) {
  EventSet set(130);
  auto t = pl::Thread::start([&] {
    std::int32_t index;
    Wait(&index, set, -1);
    return 0;
  });
  ASSERT_TRUE(t);
  ASSERT_TRUE(pl::queue_apc(t, [] { throw pl::ThreadEnd{3}; }));
  pl::wait_any({t}, pl::kInfinite, false);
  EXPECT_EQ(t->exit_code(), 3);
  for (const auto& e : set.events) ASSERT_EQ(e.use_count(), 2);
}

// A waiter thread on its own: what it reports for its group.
TEST(ZvxWait, GroupThreadExitCodes) {
  EventSet set(3);
  auto release = pl::create_event(true, false);
  ZVX_WAIT_GROUP group{3, set.handles.data(), release, 0};
  EXPECT_EQ(ZVX_WaitGroupThread(&group), ZVX_WAIT_GROUP_TIMEOUT);
  set.events[2]->set();
  EXPECT_EQ(ZVX_WaitGroupThread(&group), 2);
  release->set();
  EXPECT_EQ(ZVX_WaitGroupThread(&group), ZVX_WAIT_GROUP_RELEASED);
  set.events[1]->set();
  EXPECT_EQ(ZVX_WaitGroupThread(&group), 1);

  std::vector<pl::Handle> withNull{set.handles[0], nullptr};
  ZVX_WAIT_GROUP broken{2, withNull.data(), release, 0};
  EXPECT_EQ(ZVX_WaitGroupThread(&broken), ZVX_WAIT_GROUP_FAILED);
  pl::Handle none;
  EXPECT_EQ(ZVX_DuplicateHandle(&none), ZVX_WAIT_NO_DUPLICATE);
}

TEST(ZvxWait, FailuresAreLogged) {
  kaltest::ScratchInstall install;
  ASSERT_EQ(EnableLogging(nullptr), 0u);
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\zvx.log"), 0u);
  std::int32_t index;
  EXPECT_NE(ZVX_WaitForMultipleObjectsEx(&index, 0, nullptr, nullptr, 0, true), 0u);
  std::vector<pl::Handle> none(3970);
  EXPECT_NE(ZVX_WaitForMultipleObjectsEx(&index, 3970, none.data(), nullptr, 0, true), 0u);
  EventSet set(2);
  Wait(&index, set, 0);  // a time-out is not logged
  EXPECT_EQ(DisableLogging(), 0u);
  const std::string log = kaltest::ReadFile(install.drive() + "/zvx.log");
  EXPECT_NE(log.find("MORVISK ERRCODE Ox18003 -> ZVX_WaitForMultipleObjectsEx: nothing to wait for\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MORVISK ERRCODE Ox18003 -> ZVX_WaitForMultipleObjectsEx: to much objects to wait for\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Ox18000"), std::string::npos) << log;
}

}  // namespace
