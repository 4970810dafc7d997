// Lock sets: the numbers SetLock refuses before asking, the table's reserved
// slots, every set taken whole by the engine, and two sessions sharing the
// node through the shared-memory lock manager: a set that runs out of time
// leaves its session holding nothing, and an abort frees a set.
#include "locksets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "caldb/events.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/transactions.h"
#include "node_fixture.h"

namespace {

using namespace kalvor;
using caldbtest::kRecordHead;
using caldbtest::Session;

class LockSetTest : public ::testing::Test {
 protected:
  void SetUp() override { caldbtest::MakeNode(inst_); }
  kaltest::ScratchInstall inst_;
  caldbtest::Logs logs_{inst_};
};

TEST_F(LockSetTest, NumbersOutsideTheTableAndReservedSlotsAskForNothing) {
  Session s("s", "alice");
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(SetLock(s.ctx(), 162), CAL_LOCKSET_OUT_OF_RANGE);
  EXPECT_EQ(SetLock(s.ctx(), -1), CAL_LOCKSET_OUT_OF_RANGE);
  EXPECT_TRUE(logs_.Empty());
  EXPECT_EQ(SetLock(s.ctx(), 36), CAL_LOCKSET_NOT_SET);
  EXPECT_EQ(logs_.Read("locks.log"), kRecordHead + "SetLock: lock #36 is not set\n");
  EXPECT_EQ(logs_.Read("dbv.log"), "");
}

TEST_F(LockSetTest, EverySetOfTheTableIsGrantedWholeByTheEngine) {
  const std::set<std::int32_t> reserved{36, 46, 47, 48, 49, 50, 113, 145, 151, 161};
  Session s("s", "alice");
  ASSERT_EQ(s.Open(), 0);
  for (std::int32_t n = 0; n < kLockSetCount; ++n) {
    EXPECT_EQ(LockSetItems(n).empty(), reserved.count(n) == 1) << n;
    if (reserved.count(n) == 1) continue;
    ASSERT_EQ(db_TrBegin(s.ctx(), "LockSetTest"), 0u);
    EXPECT_EQ(SetLock(s.ctx(), n), 0u) << n << logs_.Read("dbv.log");
    ASSERT_EQ(db_TrAbort(s.ctx()), 0);
  }
  EXPECT_TRUE(LockSetItems(kLockSetCount).empty());
  // Slot 8 in its order, as the event creation takes it.
  const LOCK_REQUEST expected8[] = {{ITEMREC, 'r'},     {SECURITYREC, 'r'},      {REMOTENODEREC, 'r'},
                                    {STREAMREC, 'w'},   {EVENTREC, 'w'},         {NEXTEVENTREC, 'w'},
                                    {INSTANCEREC, 'w'}, {ATTENDEEREC, 'w'},      {TIMESTAMPREC, 'w'},
                                    {EVENTBIN, 'w'},    {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                    {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
  const auto items = LockSetItems(8);
  ASSERT_EQ(items.size(), std::size(expected8));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].item, expected8[i].item) << i;
    EXPECT_EQ(items[i].kind, expected8[i].kind) << i;
  }
  EXPECT_TRUE(logs_.Empty());
}

TEST_F(LockSetTest, AWriteSetOutsideATransactionIsRefused) {
  Session s("s", "alice");
  ASSERT_EQ(s.Open(), 0);
  EXPECT_EQ(SetLock(s.ctx(), 8), CAL_LOCKSET_REFUSED);
  EXPECT_EQ(logs_.Read("dbv.log"), kRecordHead + "db_ORVIA ERROR -31 -> SetLock: d_lock\n");
  EXPECT_EQ(logs_.Read("locks.log"), kRecordHead + "MORVISK ERRCODE Ox13D40 -> SetLock: db_ORVIA error\n");
  // Nothing of the set is held: the same session may still read.
  EXPECT_EQ(SetLock(s.ctx(), 7), 0u);
  EXPECT_EQ(db_FreeAll(s.ctx()), 0u);
}

// Runs `body` on a thread of its own (a task belongs to its thread) and
// steps it through phases set by the test.
class Worker {
 public:
  template <typename F>
  explicit Worker(F body) : thread_([this, body] { body(*this); }) {}
  ~Worker() { thread_.join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  void Reach(int phase) {
    phase_ = phase;
    phase_.notify_all();
  }
  void WaitFor(int phase) {
    for (int p = phase_; p < phase; p = phase_) phase_.wait(p);
  }

 private:
  std::atomic<int> phase_{0};
  std::thread thread_;
};

TEST_F(LockSetTest, ASetThatTimesOutLeavesItsSessionHoldingNothing) {
  // The holder writes the request records (set 70) until told to abort.
  std::atomic<MV_Status> holderLocked{1}, thirdLocked{1};
  Worker holder([&](Worker& w) {
    Session s("s", "holder");
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(db_TrBegin(s.ctx(), "RequestWrite"), 0u);
    holderLocked = SetLock(s.ctx(), 70);
    w.Reach(1);
    w.WaitFor(2);
    (void)db_TrAbort(s.ctx());  // (void): the abort of a transaction that changed nothing
    w.Reach(3);
  });
  holder.WaitFor(1);
  ASSERT_EQ(holderLocked, 0u);

  // The waiter asks for set 69: the request records, which the holder has,
  // with the node records, the request counter and its bin, which are free.
  Session waiter("s", "waiter");
  ASSERT_EQ(waiter.Open(), 0);
  ASSERT_EQ(d_timeout(1, waiter.task()), 0);
  ASSERT_EQ(db_TrBegin(waiter.ctx(), "RequestCreate"), 0u);
  EXPECT_EQ(SetLock(waiter.ctx(), 69), CAL_LOCKSET_REFUSED);
  EXPECT_EQ(logs_.Read("dbv.log"), kRecordHead + "db_ORVIA ERROR 5 -> SetLock: d_lock\n");
  EXPECT_EQ(logs_.Read("locks.log"), kRecordHead + "MORVISK ERRCODE Ox13D40 -> SetLock: db_ORVIA error\n");

  // While the waiter is still in its transaction, a third session writes
  // everything of set 69 the holder does not have, without waiting.
  {
    Worker third([&](Worker& w) {
      Session s("s", "third");
      ASSERT_EQ(s.Open(), 0);
      ASSERT_EQ(d_timeout(0, s.task()), 0);
      ASSERT_EQ(db_TrBegin(s.ctx(), "Third"), 0u);
      const LOCK_REQUEST items[] = {{REMOTENODEREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
      thirdLocked = d_lock(3, items, s.task(), 0);
      (void)db_TrAbort(s.ctx());  // (void): nothing was changed
      w.Reach(1);
    });
    third.WaitFor(1);
  }
  EXPECT_EQ(thirdLocked, 0u);

  // Once the holder aborts, set 69 is granted whole.
  holder.Reach(2);
  holder.WaitFor(3);
  EXPECT_EQ(SetLock(waiter.ctx(), 69), 0u);
  EXPECT_EQ(db_TrAbort(waiter.ctx()), 0);
}

TEST_F(LockSetTest, AnAbortFreesEveryLockOfTheSet) {
  std::atomic<MV_Status> locked{1};
  Worker first([&](Worker& w) {
    Session s("s", "first");
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(db_TrBegin(s.ctx(), "EventCreate"), 0u);
    locked = SetLock(s.ctx(), 8);
    (void)db_TrAbort(s.ctx());  // (void): nothing was changed
    w.Reach(1);
    w.WaitFor(2);  // still logged in
  });
  first.WaitFor(1);
  ASSERT_EQ(locked, 0u);
  Session second("s", "second");
  ASSERT_EQ(second.Open(), 0);
  ASSERT_EQ(d_timeout(0, second.task()), 0);
  ASSERT_EQ(db_TrBegin(second.ctx(), "EventCreate"), 0u);
  EXPECT_EQ(SetLock(second.ctx(), 8), 0u);
  EXPECT_EQ(db_TrAbort(second.ctx()), 0);
  first.Reach(2);
}

// A session on a thread of its own (a task belongs to its thread) that runs
// the operations it is given one at a time and tells when each has ended.
class OpRunner {
 public:
  using Op = std::function<void(SessionContext&)>;
  explicit OpRunner(const char* user) : user_(user), thread_([this] { Run(); }) {}
  ~OpRunner() {
    Post(nullptr);
    thread_.join();
  }
  OpRunner(const OpRunner&) = delete;
  OpRunner& operator=(const OpRunner&) = delete;

  void Post(Op op) {
    std::lock_guard lk(mu_);
    op_ = std::move(op);
    posted_ = true;
    done_ = false;
    cv_.notify_all();
  }
  // Waits for the posted operation to end, at most `bound`.
  bool Ended(std::chrono::seconds bound) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return done_; });
  }
  DB_STATUS opened() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
    return opened_;
  }
  std::uint32_t lateLockRequests() {
    std::lock_guard lk(mu_);
    return late_;
  }

 private:
  void Run() {
    Session s("s", user_);
    const DB_STATUS opened = s.Open();
    // Long enough that a deadlock shows as an operation that does not end
    // within the test's bound, short enough that the threads still end.
    if (opened == 0) {
      EXPECT_EQ(d_timeout(90, s.task()), 0);
    }
    {
      std::lock_guard lk(mu_);
      opened_ = opened;
      ready_ = true;
      cv_.notify_all();
    }
    for (;;) {
      Op op;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return posted_; });
        posted_ = false;
        op = std::move(op_);
      }
      if (!op) return;
      if (opened == 0) op(s.ctx());
      std::lock_guard lk(mu_);
      late_ = s.ctx().lateLockRequests;
      done_ = true;
      cv_.notify_all();
    }
  }

  const char* user_;
  std::mutex mu_;
  std::condition_variable cv_;
  Op op_;
  bool posted_ = false, done_ = false, ready_ = false;
  DB_STATUS opened_ = 0;
  std::uint32_t late_ = 0;
  std::thread thread_;  // last: started once everything above exists
};

TEST_F(LockSetTest, PairsOfOperationsRunTogetherNeverWaitForEachOtherForEver) {
  const XItemId sysop{1, caldbtest::kNode}, streamop{3, caldbtest::kNode};
  std::uint32_t stored = 0;
  {
    Session s("s", "setup");
    ASSERT_EQ(s.Open(), 0);
    const std::vector<std::byte> data(3000, std::byte{7});
    ASSERT_EQ(LockStreamCreate(s.ctx(), streamop, sysop, 0, data, 0, &stored), 0u);
  }
  std::vector<std::int32_t> sets;
  for (std::int32_t n = 0; n < kLockSetCount; ++n)
    if (!LockSetItems(n).empty()) sets.push_back(n);
  // The operations that take locks by name, and any lock set in a
  // transaction of its own.
  struct Named {
    const char* name;
    OpRunner::Op op;
  };
  const std::vector<Named> named = {
      {"residue delete",
       [=](SessionContext& c) {
         c.actingItem = c.signedOnItem = sysop;
         (void)db_EventResidueDeleteById(c, 0, 4711, caldbtest::kNode);
       }},
      {"stream upload",
       [=](SessionContext& c) {
         const std::vector<std::byte> piece(700, std::byte{1});
         std::uint32_t id = 0;
         if (LockStreamCreate(c, streamop, sysop, 0, piece, 700, &id) != 0) return;
         (void)LockStreamAppend(c, sysop, piece, 0, id);
         (void)LockStreamDelete(c, sysop, id);
       }},
      {"stream download",
       [=](SessionContext& c) {
         std::vector<std::byte> buf(1000);
         std::uint32_t read = 0, left = 0;
         (void)LockStreamGet(c, sysop, stored, 0, buf, &read, &left);
       }},
  };
  OpRunner a("a"), b("b");
  ASSERT_EQ(a.opened(), 0);
  ASSERT_EQ(b.opened(), 0);
  std::mt19937 rng(20251215);
  const auto pick = [&](std::string* label) -> OpRunner::Op {
    const std::size_t k = rng() % (named.size() + 2);
    if (k < named.size()) {
      *label = named[k].name;
      return named[k].op;
    }
    const std::int32_t n = sets[rng() % sets.size()];
    *label = "lock set " + std::to_string(n);
    return [n](SessionContext& c) {
      if (db_TrBegin(c, "Pair") != 0) return;
      (void)SetLock(c, n);
      (void)db_TrAbort(c);  // (void): nothing was changed
    };
  };
  for (int round = 0; round < 60; ++round) {
    std::string first, second;
    OpRunner::Op opA = pick(&first), opB = pick(&second);
    SCOPED_TRACE(first + " with " + second);
    for (int rep = 0; rep < 4; ++rep) {
      a.Post(opA);
      b.Post(opB);
      const bool endedA = a.Ended(std::chrono::seconds(30)), endedB = b.Ended(std::chrono::seconds(30));
      ASSERT_TRUE(endedA && endedB) << "an operation still waits: the two wait for each other";
    }
  }
  EXPECT_EQ(a.lateLockRequests(), 0u);
  EXPECT_EQ(b.lateLockRequests(), 0u);
}

}  // namespace
