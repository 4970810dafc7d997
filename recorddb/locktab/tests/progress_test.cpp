// Which waiting users a change wakes: the ones it may let go on, and nobody
// for a request that only joins a queue.
#include "bench.h"
#include "locktab/progress.h"

namespace locktab::testing {
namespace {

using Users = std::vector<std::uint16_t>;

// The users a step (run by `self`) wakes, as the host would compute them.
template <class F>
Users woken_by(Bench& b, std::uint16_t self, F step) {
  Progress p;
  p.note(b.t);
  step();
  // The two 7s are there to be lost: if woken appended to the list instead of replacing it, even
  // the steps that expect nobody would fail.
  Users out{7, 7};  // cleared first
  p.woken(b.t, self, out);
  return out;
}

TEST(Progress, WakesOnlyTheUsersAChangeMayLetGoOn) {
  Bench b;
  const auto w = b.login("W"), r1 = b.login("R1"), r2 = b.login("R2"), x = b.login("X");
  // All four open both files: f[0] is the one they contend for, f[1] the one nobody queues on.
  const auto f = b.open_all({w, r1, r2, x}, 2);
  b.timeout(r1, -1);
  b.timeout(r2, -1);
  b.timeout(x, -1);
  ASSERT_EQ(b.lock(w, {{f[0], 'w'}}), 0);
  EXPECT_EQ(woken_by(b, r1,
                     [&] {
                       EXPECT_EQ(b.lock(r1, {{f[0], 'r'}}), kReplyWait);
                     }),
            Users{})
      << "joining a queue helps nobody";
  EXPECT_EQ(woken_by(b, r2, [&] { EXPECT_EQ(b.lock(r2, {{f[0], 'r'}}), kReplyWait); }), Users{});
  EXPECT_EQ(woken_by(b, x,
                     [&] {
                       EXPECT_EQ(b.lock(x, {{f[1], 'w'}}), 0);
                     }),
            Users{})
      << "a grant on another file helps nobody";
  // The queue is r1, then r2. Both want to read, yet only r1 is woken here; r2's turn comes from
  // r1's poll in the next step.
  EXPECT_EQ(woken_by(b, w, [&] { b.free(w, {f[0]}); }), Users{r1}) << "a freed file wakes the head of its queue";
  EXPECT_EQ(woken_by(b, r1, [&] { EXPECT_EQ(b.poll(r1, 0), 0); }), Users{r2})
      << "a pass of r1 that granted r2 too wakes r2";
  EXPECT_EQ(woken_by(b, r2, [&] { EXPECT_EQ(b.poll(r2, 0), 0); }), Users{}) << "r2 only takes note";
  EXPECT_EQ(woken_by(b, x, [&] { b.free(x, {f[1]}); }), Users{}) << "nobody waits for that file";
  // The roles turn round: r1 and r2 now hold f[0] as readers, w queues to write, and x queues
  // behind w.
  EXPECT_EQ(woken_by(b, w, [&] { EXPECT_EQ(b.lock(w, {{f[0], 'w'}}), kReplyWait); }), Users{});
  EXPECT_EQ(woken_by(b, x, [&] { EXPECT_EQ(b.lock(x, {{f[0], 'w'}}), kReplyWait); }), Users{});
  EXPECT_EQ(woken_by(b, r1, [&] { b.free(r1, {f[0]}); }), Users{}) << "r2 still reads: the writer sleeps on";
  EXPECT_EQ(woken_by(b, r2, [&] { b.free(r2, {f[0]}); }), Users{w})
      << "the last reader leaving wakes the writer at the head, not the one behind it";
  // w has not polled since it was woken, so it still waits. x waits too, but it runs this step as
  // self and is left out.
  EXPECT_EQ(woken_by(b, x, [&] { b.login("Y"); }), Users{w}) << "a user coming wakes every waiter";
}

}  // namespace
}  // namespace locktab::testing
