/*
 * Checks that pl::control_pending() sees queued calls and terminate requests without acting on
 * them, which is left to a wait.
 */
#include <gtest/gtest.h>

#include "pl/thread.h"
#include "pl/wait.h"

namespace {

TEST(ControlPending, SeesQueuedCallsUntilAWaitRunsThem) {
  EXPECT_FALSE(pl::control_pending());
  int ran = 0;
  ASSERT_TRUE(pl::queue_apc(pl::current_thread(), [&] { ++ran; }));
  EXPECT_TRUE(pl::control_pending());
  EXPECT_EQ(ran, 0);  // looking runs nothing
  // Being alertable, even an empty wait with time-out 0 runs the call and reports kInterrupted,
  // not a time-out.
  EXPECT_EQ(pl::wait_any({}, 0, true).status, pl::WaitStatus::kInterrupted);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(pl::control_pending());
}

TEST(ControlPending, SeesATerminateRequest) {
  std::shared_ptr<pl::Thread> t = pl::Thread::start([] {
    while (!pl::control_pending()) pl::yield_now();
    return 5;  // ends on its own: the request was seen without a wait
  });
  ASSERT_TRUE(t);
  t->terminate();
  ASSERT_EQ(pl::wait_any({t}, 10000, false).status, pl::WaitStatus::kSignalled);
  // A wait acting on the request would have given -2.
  EXPECT_EQ(t->exit_code(), 5);
}

}  // namespace
