#include "pl/thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "pl/wait.h"

namespace {

// Waits (not alertably, without limit) for t to end and returns its code.
std::int32_t end_code(const std::shared_ptr<pl::Thread>& t) {
  pl::WaitResult r = pl::wait_any({t}, pl::kInfinite, false);
  EXPECT_EQ(r.status, pl::WaitStatus::kSignalled);
  return t->exit_code();
}

thread_local int t_marker = 0;

TEST(Thread, ExitCodeAndIdentity) {
  auto release = pl::create_event(true, false);
  std::atomic<std::uint32_t> seen_id{0};
  auto t = pl::Thread::start([&] {
    seen_id = static_cast<std::uint32_t>(::gettid());
    pl::wait_any({release}, pl::kInfinite, false);
    return 42;
  });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->ended());
  EXPECT_EQ(t->exit_code(), -1);
  EXPECT_NE(t->id(), pl::current_thread_id());
  release->set();
  EXPECT_EQ(end_code(t), 42);
  EXPECT_TRUE(t->ended());
  EXPECT_EQ(t->id(), seen_id.load());
  // A thread that has ended takes no more calls.
  EXPECT_FALSE(pl::queue_apc(t, [] {}));
}

// A queued call waits for an alertable wait, runs there on the target's own
// thread-local state, and that wait reports the interruption.
TEST(Thread, ApcRunsOnlyInAlertableWaitOnTheTarget) {
  auto ready = pl::create_event(true, false);
  auto first = pl::create_event(true, false);
  auto second = pl::create_event(true, false);
  std::atomic<bool> ran{false};
  std::atomic<int> marker_in_apc{0};
  std::atomic<std::uint32_t> id_in_apc{0};
  bool ran_before_alertable = true;
  pl::WaitResult plain{}, alertable{};
  auto t = pl::Thread::start([&] {
    t_marker = 7;
    ready->set();
    plain = pl::wait_any({first}, pl::kInfinite, false);
    ran_before_alertable = ran;
    alertable = pl::wait_any({second}, pl::kInfinite, true);
    return 0;
  });
  ASSERT_TRUE(t);
  t_marker = 1;
  pl::wait_any({ready}, pl::kInfinite, false);
  ASSERT_TRUE(pl::queue_apc(t, [&] {
    marker_in_apc = t_marker;
    id_in_apc = pl::current_thread_id();
    ran = true;
  }));
  first->set();
  EXPECT_EQ(end_code(t), 0);
  EXPECT_EQ(plain.status, pl::WaitStatus::kSignalled);
  EXPECT_FALSE(ran_before_alertable);
  EXPECT_EQ(alertable.status, pl::WaitStatus::kInterrupted);
  EXPECT_TRUE(ran);
  EXPECT_EQ(marker_in_apc, 7);
  EXPECT_EQ(id_in_apc, t->id());
  EXPECT_EQ(t_marker, 1);
}

// Calls queued to oneself run at one's own next alertable wait, in order.
TEST(Thread, ApcToSelfRunsInQueueOrder) {
  std::string order;
  auto self = pl::current_thread();
  ASSERT_TRUE(self);
  ASSERT_TRUE(pl::queue_apc(self, [&] { order += 'a'; }));
  ASSERT_TRUE(pl::queue_apc(self, [&] { order += 'b'; }));
  EXPECT_EQ(pl::wait_any({}, 0, false).status, pl::WaitStatus::kTimeout);
  EXPECT_EQ(order, "");
  EXPECT_EQ(pl::wait_any({}, pl::kInfinite, true).status, pl::WaitStatus::kInterrupted);
  EXPECT_EQ(order, "ab");
}

// A handler that ends its thread unwinds it: RAII owners give back what they
// hold, so a pl mutex released that way is not abandoned.
TEST(Thread, ThreadEndFromApcEndsThreadAndUnwinds) {
  std::mutex std_lock;
  auto pl_lock = pl::create_mutex(false);
  auto ready = pl::create_event(true, false);
  std::atomic<bool> after_wait{false};
  auto t = pl::Thread::start([&] {
    std::lock_guard held(std_lock);
    if (pl::wait_any({pl_lock}, pl::kInfinite, false).status != pl::WaitStatus::kSignalled) return 1;
    struct Release {
      pl::Mutex& m;
      ~Release() { (void)m.release(); }  // the test checks ownership elsewhere
    } release{*pl_lock};
    ready->set();
    pl::wait_any({}, pl::kInfinite, true);
    after_wait = true;
    return 0;
  });
  ASSERT_TRUE(t);
  pl::wait_any({ready}, pl::kInfinite, false);
  ASSERT_TRUE(pl::queue_apc(t, [] { throw pl::ThreadEnd{7}; }));
  EXPECT_EQ(end_code(t), 7);
  EXPECT_FALSE(after_wait);
  EXPECT_TRUE(std_lock.try_lock());
  std_lock.unlock();
  EXPECT_EQ(pl::wait_any({pl_lock}, 0, false).status, pl::WaitStatus::kSignalled);
  EXPECT_TRUE(pl_lock->release());
}

TEST(Thread, ProtectedCallCatchesOnlyThreadEnd) {
  EXPECT_EQ(pl::protected_call([]() -> std::int32_t { throw pl::ThreadEnd{5}; }), 5);
  EXPECT_EQ(pl::protected_call([] { return 9; }), 9);
  EXPECT_THROW((void)pl::protected_call([]() -> std::int32_t { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(Thread, TerminateEndsAtNextWaitWithMinusTwo) {
  auto never = pl::create_event(true, false);
  auto ready = pl::create_event(true, false);
  auto t = pl::Thread::start([&] {
    ready->set();
    pl::wait_any({never}, pl::kInfinite, false);
    return 0;
  });
  ASSERT_TRUE(t);
  pl::wait_any({ready}, pl::kInfinite, false);
  t->terminate();
  EXPECT_EQ(end_code(t), -2);
}

// A suspended thread takes no object and runs no queued call until resumed,
// and terminating it still works while it is parked.
TEST(Thread, SuspendedThreadActsOnNothingUntilResumed) {
  auto sem = pl::create_semaphore(0, 10);
  std::atomic<bool> go{false};
  std::atomic<int> taken{0};
  std::atomic<bool> apc_ran{false};
  auto t = pl::Thread::start([&] {
    while (!go) pl::yield_now();
    for (;;) {
      if (pl::wait_any({sem}, pl::kInfinite, true).status == pl::WaitStatus::kSignalled) ++taken;
    }
    return 0;
  });
  ASSERT_TRUE(t);
  // Suspended before its first wait, so there is no race with the release.
  EXPECT_EQ(t->suspend(), 0u);
  EXPECT_EQ(t->suspend(), 1u);
  go = true;
  ASSERT_TRUE(sem->release(1));
  ASSERT_TRUE(pl::queue_apc(t, [&] { apc_ran = true; }));
  EXPECT_EQ(pl::wait_any({t}, 200, false).status, pl::WaitStatus::kTimeout);
  EXPECT_EQ(taken, 0);
  EXPECT_FALSE(apc_ran);
  EXPECT_EQ(t->resume(), 2u);
  EXPECT_EQ(pl::wait_any({t}, 100, false).status, pl::WaitStatus::kTimeout);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(t->resume(), 1u);
  while (taken == 0 || !apc_ran) pl::wait_any({}, 1, false);
  // Parked again, then terminated without being resumed.
  (void)t->suspend();  // the previous count is not what this test is about
  t->terminate();
  EXPECT_EQ(end_code(t), -2);
}

// Idle waiting sleeps in the kernel: the thread burns no processor time.
TEST(Thread, IdleWaitUsesNoCpu) {
  auto never = pl::create_event(false, false);
  auto cpu_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  };
  double used = -1;
  auto t = pl::Thread::start([&] {
    double before = cpu_ms();
    pl::wait_any({never}, 200, true);
    used = cpu_ms() - before;
    return 0;
  });
  ASSERT_TRUE(t);
  end_code(t);
  EXPECT_GE(used, 0);
  EXPECT_LT(used, 50);
}

// A child of fork() is its own thread, not the parent's thread that forked it.
TEST(ThreadId, AForkedChildHasItsOwnId) {
  const std::uint32_t parent = pl::current_thread_id();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(pl::current_thread_id() == static_cast<std::uint32_t>(::getpid()) ? 0 : 1);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept the id " << parent;
}

}  // namespace
