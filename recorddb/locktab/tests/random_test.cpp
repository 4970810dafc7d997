// Random messages from several users against the invariants the tables must
// keep whatever the order: holders and held-locks agree, a write lock has one
// holder and an open commit window one committer, each pending count matches
// its queue entries, a waiting request holds nothing it waits for, and every
// queue entry in use is linked into exactly one queue.
#include <random>

#include "bench.h"

namespace locktab::testing {
namespace {

void check_invariants(const Bench& b) {
  const LM_TABLES& t = b.t;
  ASSERT_TRUE(lm_check(t));
  std::vector<int> linked(t.queue_cap, 0);
  std::vector<int> queued(t.user_cap, 0);
  for (std::uint16_t f = 0; f < t.file_count; ++f) {
    if (get16(file_at(t, f) + LM_FILE::kName) == -1) continue;
    int holders = 0;
    for (std::uint16_t u = 0; u < t.user_count; ++u) {
      const bool h = bits::test(file_set(t, f, kHolders), u);
      ASSERT_EQ(h, b.holds(u, f)) << "user " << u << " file " << f;
      holders += h;
    }
    const char s = b.state(f);
    if (s == 'w' || s == 'x') {
      ASSERT_EQ(holders, 1) << "file " << f;
    }
    if (s == 'f') {
      ASSERT_EQ(holders, 0) << "file " << f;
    }
    if (s == static_cast<char>(kStateWindow)) {
      // One committer, the others readers let in.
      int committers = 0;
      for (std::uint16_t u = 0; u < t.user_count; ++u)
        committers += b.holds(u, f) && (get16(user_at(t, u) + LM_USER::kReserved0) & kUserCommitting) != 0;
      ASSERT_EQ(committers, 1) << "file " << f;
    }
    for (std::uint16_t q = b.queue_head(f), n = 0; q != kNone;
         q = static_cast<std::uint16_t>(get16(queue_at(t, q) + 4))) {
      ASSERT_LT(++n, t.queue_cap);
      ++linked[q];
      ++queued[b.queue_user(q)];
    }
  }
  for (std::uint16_t q = 0; q < t.queue_cap; ++q) ASSERT_EQ(linked[q], b.queue_user(q) == kNone ? 0 : 1) << q;
  for (std::uint16_t u = 0; u < t.user_count; ++u) {
    ASSERT_EQ(b.pending(u), queued[u]) << "user " << u;
    // Nothing of a waiting request is granted before the whole of it: every
    // file it asked for (a downgrade aside, answered at once) is still queued.
    if (b.pending(u) > 0) {
      ASSERT_EQ(static_cast<std::uint32_t>(b.pending(u)), bits::count(user_set(t, u, kRequestedLocks), t.file_cap))
          << "user " << u;
    }
  }
}

TEST(LockRandom, InvariantsHoldUnderRandomMessages) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Bench b;
    constexpr int kUsers = 4, kFiles = 5;
    std::vector<std::uint16_t> users;
    for (int i = 0; i < kUsers; ++i) users.push_back(b.login(("U" + std::to_string(i)).c_str()));
    const auto files = b.open_all(users, kFiles);
    std::vector<int> clock(kUsers, 0);
    const char kinds[] = {'r', 'w', 'x', 'R', 'e'};
    for (int step = 0; step < 400; ++step) {
      const int i = static_cast<int>(rng() % kUsers);
      const auto u = users[i];
      if (b.pending(u) > 0) {
        // A waiting user can only poll (time passes) until granted or given up.
        clock[i] += static_cast<int>(rng() % 4);
        (void)b.poll(u, clock[i]);
      } else if (rng() % 3 == 0) {
        std::vector<std::uint16_t> f;
        for (auto x : files)
          if (rng() % 2) f.push_back(x);
        b.free(u, f);
      } else if (rng() % 4 == 0) {
        (void)b.window(u);
      } else {
        std::vector<std::pair<std::uint16_t, char>> req;
        std::vector<bool> used(kFiles, false);
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
          const int f = static_cast<int>(rng() % kFiles);
          if (used[f]) continue;
          used[f] = true;
          req.push_back({files[f], kinds[rng() % 5]});
        }
        b.timeout(u, static_cast<std::int16_t>(rng() % 4));
        clock[i] = 0;
        (void)b.lock(u, req);
      }
      check_invariants(b);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace locktab::testing
