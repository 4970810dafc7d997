/*
 * Tests a waiter that watches more handles than one thread takes, by splitting them into groups of
 * 62 with a thread for each group. A test creates the waiter over an EventSet, fires events and
 * expects each wait to return the index in the whole set, not in the group. The group threads live
 * from create to destroy and serve one wait after another, so several tests wait repeatedly to
 * catch threads that fall out of step. The waiter refers to the caller's handle array, which has
 * to outlive it.
 */
#include "base/zvx_waitfixed.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/log.h"
#include "kaltest/events.h"
#include "kaltest/fdlimit.h"
#include "kaltest/scratch.h"

namespace {

using kaltest::EventSet;

// Declared after the EventSet in each test, so it is destroyed first and the waiter is gone before
// the events and the array it uses. A failed create leaves hdl null, which destroy accepts with
// status 0.
struct Waiter {
  ZVX_WAIT_FIXED_HDL* hdl = nullptr;
  ~Waiter() { EXPECT_EQ(ZVX_DestroyWaitForFixedObjects(&hdl), 0u); }
};

TEST(ZvxWaitFixed, GroupsOf62) {
  if (!kaltest::EnsureFdLimit(4500)) GTEST_SKIP() << "needs 4500 descriptors and the hard limit is lower";
  struct Case {
    std::uint32_t count, threads, lastGroup;
  };
  // Counts sit on both sides of a group boundary: 125 is 62 + 62 + 1, giving three threads, a last
  // group of one and a first index of 124. 3968 is 64 full groups, the largest set accepted.
  const Case cases[] = {{1, 1, 1}, {62, 1, 62}, {63, 2, 1}, {124, 2, 62}, {125, 3, 1}, {3968, 64, 62}};
  for (const Case& c : cases) {
    EventSet set(c.count);
    Waiter w;
    ASSERT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w.hdl, c.count, set.handles.data()), 0u) << c.count;
    EXPECT_EQ(w.hdl->count, c.count);
    ASSERT_EQ(w.hdl->threadCount, static_cast<std::int32_t>(c.threads)) << c.count;
    const ZVX_WAIT_FIXED_STRUCT& last = w.hdl->groups[c.threads - 1];
    EXPECT_EQ(last.firstIndex, (c.threads - 1) * 62);
    EXPECT_EQ(last.count, c.lastGroup);
    // The group points into the caller's array instead of holding a copy.
    EXPECT_EQ(last.handles, set.handles.data() + last.firstIndex);
  }
}

TEST(ZvxWaitFixed, RefusesWhatItCannotWaitFor) {
  if (!kaltest::EnsureFdLimit(4500)) GTEST_SKIP() << "needs 4500 descriptors and the hard limit is lower";
  EventSet set(3969);
  struct Case {
    std::uint32_t count;
    const pl::Handle* handles;
    MV_Status status;
  };
  // A null inside the array gets a different status from a null array.
  std::vector<pl::Handle> withNull{set.handles[0], nullptr};
  const Case cases[] = {
      {0, set.handles.data(), ZVX_WAIT_CANT_CREATE},
      {3969, set.handles.data(), ZVX_WAIT_CANT_CREATE},
      {1, nullptr, ZVX_WAIT_CANT_CREATE},
      {2, withNull.data(), ZVX_WAIT_NO_DUPLICATE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null pointer so that the check below proves a failed create clears it. It
    // serves only as a marker value.
    ZVX_WAIT_FIXED_HDL* w = reinterpret_cast<ZVX_WAIT_FIXED_HDL*>(&set);
    EXPECT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w, c.count, c.handles), c.status) << c.count;
    EXPECT_EQ(w, nullptr);
  }
  std::int32_t index = 5;
  EXPECT_EQ(ZVX_WaitForFixedObjectsEx(&index, nullptr, nullptr, false), ZVX_WAIT_INVALID);
  EXPECT_EQ(index, -1);
  ZVX_WAIT_FIXED_HDL* none = nullptr;
  EXPECT_EQ(ZVX_DestroyWaitForFixedObjects(&none), 0u);
}

// The same group threads answer one wait after another, each with the index
// of the handle that fired, wherever in the set it sits.
TEST(ZvxWaitFixed, ReportsTheHandleThatFired) {
  EventSet set(125);
  Waiter w;
  ASSERT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w.hdl, 125, set.handles.data()), 0u);
  const auto threads = w.hdl->threads;
  // Picks the edges: 61 ends the first group, 62 starts the second and 124 is alone in the third,
  // while 70 is position 8 of the second, 62 + 8. Nothing resets the events here, so each wait has
  // to use up its own; a 70 still signalled could be reported in place of 0.
  for (std::int32_t fire : {70, 0, 124, 61, 62, 70}) {
    set.events[fire]->set();
    std::int32_t index = -1;
    ASSERT_EQ(ZVX_WaitForFixedObjectsEx(&index, w.hdl, nullptr, false), 0u);
    EXPECT_EQ(index, fire);
  }
  EXPECT_EQ(w.hdl->threads, threads);
  for (std::int32_t i = 0; i < w.hdl->threadCount; ++i) EXPECT_FALSE(w.hdl->threads[i]->ended());
}

// Handles fired in another thread while the caller waits.
TEST(ZvxWaitFixed, WakesWhenAHandleFiresLater) {
  EventSet set(130);
  Waiter w;
  ASSERT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w.hdl, 130, set.handles.data()), 0u);
  for (std::int32_t fire : {129, 3, 100}) {
    auto setter = pl::Thread::start([&] {
      // A wait on no handles serves as a 20 ms pause, which gives the caller time to be inside its
      // wait before the event fires.
      pl::wait_any({}, 20, false);
      set.events[fire]->set();
      return 0;
    });
    ASSERT_TRUE(setter);
    std::int32_t index = -1;
    ASSERT_EQ(ZVX_WaitForFixedObjectsEx(&index, w.hdl, nullptr, true), 0u);
    EXPECT_EQ(index, fire);
    // The setter uses the loop variable and the set by reference, so it has to end before the next
    // round.
    pl::wait_any({setter}, pl::kInfinite, false);
  }
}

// The extra handle ends the wait without an index; the waiter stays usable.
TEST(ZvxWaitFixed, ExtraHandleThenAGoodWait) {
  EventSet set(100);
  Waiter w;
  ASSERT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w.hdl, 100, set.handles.data()), 0u);
  // Already signalled at creation, and used up by the first wait. The later waits pass it again
  // and must not be ended by it.
  auto extra = pl::create_event(false, true);
  std::int32_t index = 0;
  EXPECT_EQ(ZVX_WaitForFixedObjectsEx(&index, w.hdl, extra, false), ZVX_WAIT_ABANDONED);
  EXPECT_EQ(index, -1);
  for (std::int32_t fire : {5, 99, 62}) {
    set.events[fire]->set();
    ASSERT_EQ(ZVX_WaitForFixedObjectsEx(&index, w.hdl, extra, false), 0u);
    EXPECT_EQ(index, fire);
  }
}

// Queued calls for the caller run during an alertable wait, which goes on.
TEST(ZvxWaitFixed, AlertableWaitRunsQueuedCallsAndGoesOn) {
  EventSet set(70);
  Waiter w;
  ASSERT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w.hdl, 70, set.handles.data()), 0u);
  int ran = 0;
  // Event 66 is set only by the queued call. A wait that did not run the call would never end, and
  // one that returned right after it would miss the index.
  ASSERT_TRUE(pl::queue_apc(pl::current_thread(), [&] {
    ++ran;
    set.events[66]->set();
  }));
  std::int32_t index = -1;
  ASSERT_EQ(ZVX_WaitForFixedObjectsEx(&index, w.hdl, nullptr, true), 0u);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(index, 66);
}

// A handler that ends the waiting thread mid-cycle leaves the waiter in step
// for the next caller.
TEST(ZvxWaitFixed, ThreadEndedInsideAWaitLeavesTheWaiterUsable) {
  EventSet set(130);
  Waiter w;
  ASSERT_EQ(ZVX_CreateWaitForFixedObjectsHdl(&w.hdl, 130, set.handles.data()), 0u);
  auto t = pl::Thread::start([&] {
    std::int32_t index;
    (void)ZVX_WaitForFixedObjectsEx(&index, w.hdl, nullptr, true);  // the thread ends inside it
    return 0;
  });
  ASSERT_TRUE(t);
  ASSERT_TRUE(pl::queue_apc(t, [] { throw pl::ThreadEnd{3}; }));
  pl::wait_any({t}, pl::kInfinite, false);
  // The thread function returns 0, so exit code 3 shows that the thread ended inside the wait.
  EXPECT_EQ(t->exit_code(), 3);
  // Give group threads left in the cut cycle time to take what fires next.
  pl::wait_any({}, 50, false);
  // Out of step, the next wait would miss its handle: a timer bounds it.
  auto limit = pl::create_timer(true);
  ASSERT_TRUE(limit->set(10000));
  for (std::int32_t fire : {100, 7}) {
    set.events[fire]->set();
    std::int32_t index = -1;
    // The timer is passed as the extra handle: if it fires, the wait fails with a status instead
    // of hanging the test.
    ASSERT_EQ(ZVX_WaitForFixedObjectsEx(&index, w.hdl, limit, false), 0u);
    EXPECT_EQ(index, fire);
  }
}

// Provokes one failure in each call, a null waiter and a count of zero, and looks for both in the
// log. The first message is matched to its line end, the second only up to its colon, so its
// wording may change.
TEST(ZvxWaitFixed, FailuresAreLogged) {
  kaltest::ScratchInstall install;
  ASSERT_EQ(EnableLogging(nullptr), 0u);
  ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\zvx.log"), 0u);
  std::int32_t index;
  EXPECT_NE(ZVX_WaitForFixedObjectsEx(&index, nullptr, nullptr, false), 0u);
  ZVX_WAIT_FIXED_HDL* w = nullptr;
  EXPECT_NE(ZVX_CreateWaitForFixedObjectsHdl(&w, 0, nullptr), 0u);
  EXPECT_EQ(DisableLogging(), 0u);
  const std::string log = kaltest::ReadFile(install.drive() + "/zvx.log");
  EXPECT_NE(log.find("MORVISK ERRCODE Ox18003 -> ZVX_WaitForFixedObjectsEx: Invalid handle\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("MORVISK ERRCODE Ox18005 -> ZVX_CreateWaitForFixedObjectsHdl: "), std::string::npos) << log;
}

}  // namespace
