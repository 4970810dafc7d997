/*
 * Checks how waits choose, consume and report: the lowest signalled index is the answer, and only
 * that object gives up its signal, unit or ownership. Most tests build fresh objects, put them in
 * a known state and probe them through look, a wait with a zero timeout that returns at once but
 * still takes what it reports. Cases that need a second thread wait for that thread to end before
 * they read its results, since the threads work on the test's locals by reference. Thread ordering
 * comes from events and thread handles, not sleeps.
 */
#include "pl/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "pl/error.h"
#include "pl/thread.h"

namespace {

using pl::WaitStatus;

pl::WaitResult look(std::span<const pl::Handle> objects) { return pl::wait_any(objects, 0, false); }
// Takes braced lists such as look({m}); a vector goes to the span overload.
pl::WaitResult look(std::initializer_list<pl::Handle> objects) { return pl::wait_any(objects, 0, false); }

// Owns both ends. A test that closes one early must set the member to -1, or the destructor closes
// the same number again, which may by then belong to another descriptor.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      rd = fds[0];
      wr = fds[1];
    }
  }
  ~Pipe() {
    if (rd >= 0) ::close(rd);
    if (wr >= 0) ::close(wr);
  }
};

// One object of each kind; signal(i) makes object i signalled.
struct Mixed {
  Pipe pipe;
  std::shared_ptr<pl::Event> auto_event = pl::create_event(false, false);
  std::shared_ptr<pl::Semaphore> sem = pl::create_semaphore(0, 5);
  std::shared_ptr<pl::Timer> timer = pl::create_timer(true);
  std::shared_ptr<pl::Event> manual_event = pl::create_event(true, false);
  // Must stay the last member: members initialise in declaration order, and this list copies the
  // handles and reads pipe.rd. The descriptor sits between in-process objects so that the index
  // order is tested across both sorts.
  std::vector<pl::Handle> objects{auto_event, pl::watch_fd(pipe.rd, pl::kReadable), sem, timer, manual_event};

  void signal(std::size_t i) {
    switch (i) {
      case 0: auto_event->set(); break;
      case 1: ASSERT_EQ(::write(pipe.wr, "x", 1), 1); break;
      case 2: ASSERT_TRUE(sem->release(1)); break;
      case 3:
        // The timer is manual-reset, so the wait below sees it fire without using up the signal
        // that the test is about to look for.
        ASSERT_TRUE(timer->set(0));
        // Let it fire before looking.
        ASSERT_EQ(pl::wait_any({timer}, pl::kInfinite, false).status, WaitStatus::kSignalled);
        break;
      case 4: manual_event->set(); break;
    }
  }
};

TEST(WaitAny, LowestSignalledIndexWins) {
  struct Case {
    std::vector<std::size_t> signalled;
    std::size_t expected;
  };
  // In {4, 1} the higher index is signalled first and 1 is still expected: position in the list
  // decides, not the order of signalling.
  const Case cases[] = {
      {{4}, 4}, {{3, 4}, 3}, {{2, 4}, 2}, {{1, 3}, 1}, {{0, 1, 2, 3, 4}, 0}, {{4, 1}, 1},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because signals left over from one case would change the answer of
    // the next.
    Mixed m;
    for (std::size_t i : c.signalled) m.signal(i);
    pl::WaitResult r = pl::wait_any(m.objects, pl::kInfinite, false);
    EXPECT_EQ(r.status, WaitStatus::kSignalled);
    EXPECT_EQ(r.index, c.expected) << "first signalled " << c.signalled.front();
  }
}

TEST(WaitAny, NothingSignalledTimesOut) {
  Mixed m;
  EXPECT_EQ(look(m.objects).status, WaitStatus::kTimeout);
  EXPECT_EQ(pl::wait_any(m.objects, 30, false).status, WaitStatus::kTimeout);
  EXPECT_EQ(pl::wait_any(m.objects, 30, true).status, WaitStatus::kTimeout);
}

// Only the reported object is taken: an auto-reset event and a semaphore
// unit are consumed when they are the answer, and not when a lower index is.
TEST(WaitAny, TakesOnlyTheReportedObject) {
  auto a = pl::create_event(false, true);
  auto s = pl::create_semaphore(2, 2);
  auto m = pl::create_event(true, true);
  const std::vector<pl::Handle> all{a, s, m};
  // The auto-reset event answers once, the semaphore's two units answer twice, then the
  // manual-reset event answers for as long as it stays set.
  const std::size_t expected[] = {0, 1, 1, 2, 2};
  for (std::size_t want : expected) {
    pl::WaitResult r = look(all);
    ASSERT_EQ(r.status, WaitStatus::kSignalled);
    EXPECT_EQ(r.index, want);
  }
  // With the manual event reset nothing is left, which shows that the earlier waits really used up
  // the event and both units.
  m->reset();
  EXPECT_EQ(look(all).status, WaitStatus::kTimeout);
}

TEST(WaitAny, NullOrClosedObjectFails) {
  // The null entry fails the whole wait; the event before it is unsignalled, so no lower index
  // could answer first.
  EXPECT_EQ(look({pl::create_event(true, false), nullptr}).status, WaitStatus::kFailed);
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidHandle);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto watched = pl::watch_fd(fds[0], pl::kReadable);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(look({watched}).status, WaitStatus::kFailed);
  EXPECT_EQ(pl::last_error(), pl::kErrInvalidHandle);
}

TEST(WaitAny, DescriptorReadiness) {
  Pipe p;
  auto readable = pl::watch_fd(p.rd, pl::kReadable);
  auto writable = pl::watch_fd(p.wr, pl::kWritable);
  EXPECT_EQ(look({readable}).status, WaitStatus::kTimeout);
  // The pipe is still empty, so index 0 is passed over and the writable end at index 1 answers.
  EXPECT_EQ(look({readable, writable}).index, 1u);
  ASSERT_EQ(::write(p.wr, "x", 1), 1);
  // Readiness is not consumed by the wait.
  EXPECT_EQ(look({readable}).status, WaitStatus::kSignalled);
  EXPECT_EQ(look({readable}).status, WaitStatus::kSignalled);
  // A peer that went away also ends the wait.
  ::close(p.wr);
  p.wr = -1;
  char c;
  // Drains the one byte, so that only the closed write end can make the descriptor ready.
  ASSERT_EQ(::read(p.rd, &c, 1), 1);
  EXPECT_EQ(look({readable}).status, WaitStatus::kSignalled);
}

TEST(ReadyNow, ReportsEveryReadyObjectAndTakesNothing) {
  Pipe p;
  Pipe q;
  auto first = pl::watch_fd(p.rd, pl::kReadable);
  auto second = pl::watch_fd(q.rd, pl::kReadable);
  auto event = pl::create_event(false, true);
  // Unlike in wait_any, a null entry does not fail the call; its slot just reads false.
  const std::vector<pl::Handle> objects{first, nullptr, second, event};
  std::vector<bool> ready;
  ASSERT_TRUE(pl::ready_now(objects, &ready));
  EXPECT_EQ(ready, (std::vector<bool>{false, false, false, true}));
  ASSERT_EQ(::write(p.wr, "x", 1), 1);
  ASSERT_EQ(::write(q.wr, "y", 1), 1);
  ASSERT_TRUE(pl::ready_now(objects, &ready));
  EXPECT_EQ(ready, (std::vector<bool>{true, false, true, true}));
  // The auto-reset event was only looked at: a wait still takes it.
  EXPECT_EQ(look({event}).status, WaitStatus::kSignalled);
  // A peer that went away counts as ready too.
  ::close(q.wr);
  q.wr = -1;
  char c;
  ASSERT_EQ(::read(q.rd, &c, 1), 1);
  ASSERT_TRUE(pl::ready_now(objects, &ready));
  EXPECT_TRUE(ready[2]);
}

TEST(Semaphore, MaximumIsEnforced) {
  EXPECT_FALSE(pl::create_semaphore(3, 2));
  EXPECT_FALSE(pl::create_semaphore(0, 0));
  auto s = pl::create_semaphore(1, 3);
  std::int32_t previous = -1;
  // 1 + 2 = 3 just reaches the maximum, and previous receives the count from before the release.
  EXPECT_TRUE(s->release(2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(s->release(1));
  EXPECT_EQ(pl::last_error(), pl::kErrTooManyPosts);
  // Exactly three takes succeed, so the refused release added nothing to the count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(look({s}).status, WaitStatus::kSignalled);
  EXPECT_EQ(look({s}).status, WaitStatus::kTimeout);
}

// Runs fn on another thread and returns what it returned.
template <typename Fn>
auto on_other_thread(Fn fn) {
  decltype(fn()) result{};
  auto t = pl::Thread::start([&] {
    result = fn();
    return 0;
  });
  EXPECT_TRUE(t);
  // The thread writes result by reference, so this wait must finish before result is read or goes
  // out of scope.
  pl::wait_any({t}, pl::kInfinite, false);
  return result;
}

TEST(Mutex, RecursiveAndOwned) {
  // Created already owned by this thread, so the look below nests and two releases are needed
  // before another thread could take it.
  auto m = pl::create_mutex(true);
  EXPECT_EQ(look({m}).status, WaitStatus::kSignalled);  // depth 2
  EXPECT_EQ(on_other_thread([&] { return look({m}).status; }), WaitStatus::kTimeout);
  EXPECT_FALSE(on_other_thread([&] { return m->release(); }));
  EXPECT_TRUE(m->release());
  EXPECT_EQ(on_other_thread([&] { return look({m}).status; }), WaitStatus::kTimeout);
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());
  EXPECT_EQ(pl::last_error(), pl::kErrNotOwner);
}

// The owner sets owned only once it holds m, and ends only after waiting is set, so the waiter
// always asks for a mutex that is held or already abandoned. Both events are manual-reset, so a
// set that comes before the matching wait is not lost.
TEST(Mutex, OwnerEndingWhileHoldingAbandonsIt) {
  auto m = pl::create_mutex(false);
  auto owned = pl::create_event(true, false);
  auto waiting = pl::create_event(true, false);
  auto owner = pl::Thread::start([&] {
    pl::wait_any({m}, pl::kInfinite, false);
    owned->set();
    pl::wait_any({waiting}, pl::kInfinite, false);
    return 0;  // ends holding m
  });
  ASSERT_TRUE(owner);
  pl::wait_any({owned}, pl::kInfinite, false);
  auto waiter = pl::Thread::start([&] {
    waiting->set();
    pl::WaitResult r = pl::wait_any({m}, pl::kInfinite, false);
    return r.status == WaitStatus::kAbandoned ? 1 : 0;
  });
  ASSERT_TRUE(waiter);
  pl::wait_any({waiter}, pl::kInfinite, false);
  EXPECT_EQ(waiter->exit_code(), 1);
  // The waiter ended holding it too: reported once more, then plain.
  EXPECT_EQ(look({m}).status, WaitStatus::kAbandoned);
  EXPECT_EQ(look({m}).status, WaitStatus::kSignalled);
  // An abandoned result grants ownership as well, so the two looks above nested to depth 2 and
  // each needs its release.
  EXPECT_TRUE(m->release());
  EXPECT_TRUE(m->release());
}

TEST(Timer, AutoAndManualReset) {
  auto once = pl::create_timer(false);
  ASSERT_TRUE(once->set(5));
  EXPECT_EQ(pl::wait_any({once}, pl::kInfinite, false).status, WaitStatus::kSignalled);
  EXPECT_EQ(look({once}).status, WaitStatus::kTimeout);

  auto manual = pl::create_timer(true);
  ASSERT_TRUE(manual->set(5));
  EXPECT_EQ(pl::wait_any({manual}, pl::kInfinite, false).status, WaitStatus::kSignalled);
  EXPECT_EQ(look({manual}).status, WaitStatus::kSignalled);
  // Setting the timer again clears the signal left by the first firing.
  ASSERT_TRUE(manual->set(60000));
  EXPECT_EQ(look({manual}).status, WaitStatus::kTimeout);
  EXPECT_TRUE(manual->cancel());

  auto periodic = pl::create_timer(false);
  ASSERT_TRUE(periodic->set(1, 1));
  // Each wait takes the signal of this auto-reset timer, so later rounds pass only if it fires
  // again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pl::wait_any({periodic}, pl::kInfinite, false).status, WaitStatus::kSignalled);
  }
}

// Two threads blocked on one auto-reset event: each set wakes exactly one.
TEST(WaitAny, AutoResetEventWakesOneWaiterPerSet) {
  auto e = pl::create_event(false, false);
  std::atomic<int> woken{0};
  auto body = [&] {
    if (pl::wait_any({e}, pl::kInfinite, false).status == WaitStatus::kSignalled) ++woken;
    return 0;
  };
  auto t1 = pl::Thread::start(body);
  auto t2 = pl::Thread::start(body);
  ASSERT_TRUE(t1 && t2);
  e->set();
  pl::WaitResult first = pl::wait_any({t1, t2}, pl::kInfinite, false);
  ASSERT_EQ(first.status, WaitStatus::kSignalled);
  // The thread whose handle did not answer should still be blocked on e; the timed wait below
  // confirms it.
  auto other = first.index == 0 ? t2 : t1;
  EXPECT_EQ(pl::wait_any({other}, 100, false).status, WaitStatus::kTimeout);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(look({e}).status, WaitStatus::kTimeout);
  e->set();
  // Joins the second thread before woken is read and before the locals it refers to are destroyed.
  pl::wait_any({other}, pl::kInfinite, false);
  EXPECT_EQ(woken, 2);
}

}  // namespace
