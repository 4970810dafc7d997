// Shared mode: the messages a task sends to its lock manager (bytes worked
// out by hand), how it reads the replies (refusals, busy, recovery asked
// for, replies it cannot read), the checks of the lock calls, the time-out,
// and several tasks on threads of one program sharing the bank through an
// in-process manager: a waiter times out holding nothing, a reader sees what
// another user committed, and transfers never lose money.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared_fixture.h"
#include "fake_lockmgr.h"
#include "rdbtest/engine_twin.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"

namespace {

using banktest::kAccountsSet;
using sharedtest::kAccount;
using sharedtest::kBalance;
using sharedtest::kEntriesSet;
using sharedtest::kEntry;
using sharedtest::kMeta;
using sharedtest::ReadBalance;
using sharedtest::SharedTask;
using sharedtest::Transfer;

// Bytes written as in the hand-made fixtures: hex pairs, and quoted text.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    banktest::Create(inst_);
    fakelm::InstallScripted(t_.get(), &script_);
    ASSERT_EQ(t_.Open(), 0);
    script_.sent.clear();
  }
  void TearDown() override {
    (void)d_close(&t_);
    fakelm::CurrentScript() = nullptr;
  }
  std::vector<int> Types() const {
    std::vector<int> v;
    for (const auto& m : script_.sent) v.push_back(m.type);
    return v;
  }
  LockDescriptor& AccountLock() { return t_.get()->context->record_locks[2]; }

  kaltest::ScratchInstall inst_;
  fakelm::Script script_;
  SharedTask t_{"alice"};
};

TEST_F(ScriptedTest, OpenLockCommitFreeAndCloseSendTheseBytes) {
  // Opened again to see message 1: two files, mode 's', the names, padding
  // to 4 + 26 rounded up above.
  ASSERT_EQ(d_close(&t_), 0);
  script_.sent.clear();
  ASSERT_EQ(t_.Open(), 0);
  ASSERT_EQ(Types(), (std::vector<int>{1}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x02, 0x00, 0x73, 0x00}) +
                                      std::string("\\db\\bank.dat\0\\db\\bank.key\0", 26) + Bytes({0x00, 0x00}));
  EXPECT_EQ(t_.get()->context->lm_file_ids[0], 5);
  EXPECT_EQ(t_.get()->context->lm_file_ids[1], 9);

  // A read lock on the account type: its data file and its key file.
  script_.sent.clear();
  const LOCK_REQUEST read_account[] = {{static_cast<std::uint32_t>(kAccount), 'r'}};
  ASSERT_EQ(d_lock(1, read_account, &t_, 0), 0);
  ASSERT_EQ(Types(), (std::vector<int>{3}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x72, 0x00, 0x09, 0x00, 0x72, 0x00}));
  std::int32_t balance = 0;
  ASSERT_EQ(banktest::FindAccount(&t_, 1), 0);
  ASSERT_EQ(d_crread(kBalance, &balance, &t_, 0), 0);
  EXPECT_EQ(balance, banktest::kStart);

  // In a transaction: the write lock on the account type upgrades both
  // files; a second read lock on the sets' data file asks for nothing more.
  script_.sent.clear();
  ASSERT_EQ(d_trbegin("t1", &t_), 0);
  const LOCK_REQUEST write_account[] = {{static_cast<std::uint32_t>(kAccount), 'w'},
                                        {static_cast<std::uint32_t>(kAccountsSet), 'r'}};
  ASSERT_EQ(d_lock(2, write_account, &t_, 0), 0);
  ASSERT_EQ(Types(), (std::vector<int>{3}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x77, 0x00, 0x09, 0x00, 0x77, 0x00}));
  ASSERT_EQ(banktest::FindAccount(&t_, 1), 0);
  ASSERT_EQ(banktest::AddToField(&t_, kBalance, 5), 0);

  // The commit names its log (48 bytes), says it is done, and frees both
  // files: nothing was kept.
  script_.sent.clear();
  ASSERT_EQ(d_trend(&t_), 0);
  ASSERT_EQ(Types(), (std::vector<int>{5, 6, 4}));
  std::string log(48, '\0');
  const std::string name = "\\db\\alice.log";
  log.replace(0, name.size(), name);
  EXPECT_EQ(script_.sent[0].body, log);
  EXPECT_EQ(script_.sent[1].body.size(), 1u);
  EXPECT_EQ(script_.sent[2].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x09, 0x00}));
  EXPECT_EQ(AccountLock().state, 'f');
  EXPECT_EQ(t_.get()->context->lock_words[0].held, 0);

  // Kept over the commit: the write lock comes back as a read lock by one
  // downgrade and nothing is freed; d_recfree frees it afterwards.
  script_.sent.clear();
  ASSERT_EQ(d_trbegin("t2", &t_), 0);
  const LOCK_REQUEST keep[] = {{static_cast<std::uint32_t>(kAccount), 'k'}};
  ASSERT_EQ(d_lock(1, write_account, &t_, 0), 0);
  ASSERT_EQ(d_lock(1, keep, &t_, 0), 0);
  ASSERT_EQ(d_trend(&t_), 0);
  ASSERT_EQ(Types(), (std::vector<int>{3, 5, 6, 3}));
  EXPECT_EQ(script_.sent[3].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x72, 0x00, 0x09, 0x00, 0x72, 0x00}));
  EXPECT_EQ(AccountLock().state, 'r');
  EXPECT_EQ(t_.get()->context->set_locks[0].state, 'f') << "the set's read lock was not kept";
  ASSERT_EQ(banktest::FindAccount(&t_, 1), 0);
  ASSERT_EQ(d_crread(kBalance, &balance, &t_, 0), 0);
  EXPECT_EQ(balance, banktest::kStart + 5);
  script_.sent.clear();
  ASSERT_EQ(d_recfree(kAccount, &t_, 0), 0);
  ASSERT_EQ(Types(), (std::vector<int>{4}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x09, 0x00}));
  EXPECT_EQ(banktest::FindAccount(&t_, 1), DBE_UNLOCKED) << "nothing is read without a lock";

  // Time-out, user status, and close.
  script_.sent.clear();
  script_.replies = {fakelm::ReplyBody(0, "", 3)};
  ASSERT_EQ(d_timeout(10, &t_), 0);
  std::int32_t status = 0;
  ASSERT_EQ(d_userstatus("bob", &status, &t_), 0);
  EXPECT_EQ(status, 3);
  ASSERT_EQ(d_lock(1, read_account, &t_, 0), 0);
  ASSERT_EQ(d_close(&t_), 0);
  ASSERT_EQ(Types(), (std::vector<int>{7, 16, 3, 4, 2}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x0a, 0x00}));
  EXPECT_EQ(script_.sent[1].body, Bytes({0x04, 0x00, 0x00, 0x00}) + std::string("bob") + std::string(13, '\0'));
  EXPECT_EQ(script_.sent[3].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x09, 0x00}));
  EXPECT_EQ(script_.sent[4].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x09, 0x00}));
}

// A lock manager whose login reply offers message 17 hears the end of a
// commit and everything the commit lets go of in that one message, and a
// freed lock in one message too.
TEST_F(ScriptedTest, WithAManagerThatTakesReleasesACommitEndsInOneMessage) {
  t_.get()->context->lm_release = true;  // as such a login reply sets it
  const LOCK_REQUEST write_account[] = {{static_cast<std::uint32_t>(kAccount), 'w'},
                                        {static_cast<std::uint32_t>(kAccountsSet), 'r'}};
  ASSERT_EQ(d_trbegin("t1", &t_), 0);
  ASSERT_EQ(d_lock(2, write_account, &t_, 0), 0);
  ASSERT_EQ(banktest::FindAccount(&t_, 1), 0);
  ASSERT_EQ(banktest::AddToField(&t_, kBalance, 5), 0);
  script_.sent.clear();
  ASSERT_EQ(d_trend(&t_), 0);
  ASSERT_EQ(Types(), (std::vector<int>{5, 17}));
  // Flags (1: the commit is over), two files, each freed.
  EXPECT_EQ(script_.sent[1].body, Bytes({0x01, 0x00, 0x02, 0x00, 0x05, 0x00, 0x66, 0x00, 0x09, 0x00, 0x66, 0x00}));
  EXPECT_EQ(AccountLock().state, 'f');
  EXPECT_EQ(t_.get()->context->lock_words[0].held, 0);

  // Kept over the commit: both files stay read-locked in the same message.
  ASSERT_EQ(d_trbegin("t2", &t_), 0);
  const LOCK_REQUEST keep[] = {{static_cast<std::uint32_t>(kAccount), 'k'}};
  ASSERT_EQ(d_lock(1, write_account, &t_, 0), 0);
  ASSERT_EQ(d_lock(1, keep, &t_, 0), 0);
  script_.sent.clear();
  ASSERT_EQ(d_trend(&t_), 0);
  ASSERT_EQ(Types(), (std::vector<int>{5, 17}));
  EXPECT_EQ(script_.sent[1].body, Bytes({0x01, 0x00, 0x02, 0x00, 0x05, 0x00, 0x72, 0x00, 0x09, 0x00, 0x72, 0x00}));
  EXPECT_EQ(AccountLock().state, 'r');
  std::int32_t balance = 0;
  ASSERT_EQ(banktest::FindAccount(&t_, 1), 0);
  ASSERT_EQ(d_crread(kBalance, &balance, &t_, 0), 0);
  EXPECT_EQ(balance, banktest::kStart + 5);

  // Outside a commit no end is due.
  script_.sent.clear();
  ASSERT_EQ(d_recfree(kAccount, &t_, 0), 0);
  ASSERT_EQ(Types(), (std::vector<int>{17}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x00, 0x00, 0x02, 0x00, 0x05, 0x00, 0x66, 0x00, 0x09, 0x00, 0x66, 0x00}));
  EXPECT_EQ(AccountLock().state, 'f');
}

TEST_F(ScriptedTest, RepliesToALockRequest) {
  struct Case {
    const char* what;
    int timeout;  // 0: not set
    std::vector<std::string> replies;
    std::vector<int> sent;
    DB_STATUS status;
  };
  const Case cases[] = {
      {"granted", 0, {fakelm::ReplyBody(0)}, {3}, 0},
      {"not granted in time", 0, {fakelm::ReplyBody(-3)}, {3}, DB_NOT_GRANTED},
      {"refused", 0, {fakelm::ReplyBody(-2)}, {3}, DB_NOT_GRANTED},
      {"busy twice", 0, {fakelm::ReplyBody(-4), fakelm::ReplyBody(-4), fakelm::ReplyBody(0)}, {3, 3, 3}, 0},
      {"a reply it cannot read", 0, {fakelm::ReplyBody(7)}, {3}, DBE_LOCKMGR_SYNC},
      {"recover a listed log first",
       0,
       {fakelm::ReplyBody(-5, "\\db\\gone.log"), fakelm::ReplyBody(0)},
       {3, 8, 3},
       0},
      {"positive time-out runs out", 10, {fakelm::ReplyBody(-3)}, {7, 3}, DB_NOT_GRANTED},
      {"a time-out beyond 16 bits stays positive", 40000, {fakelm::ReplyBody(-3)}, {7, 3}, DB_NOT_GRANTED},
      {"no time-out: asked again",
       -1,
       {fakelm::ReplyBody(-3), fakelm::ReplyBody(-3), fakelm::ReplyBody(0)},
       {7, 3, 3, 3},
       0},
      {"no time-out, refused", -1, {fakelm::ReplyBody(-2)}, {7, 3}, DB_NOT_GRANTED},
  };
  const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kAccount), 'r'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_.sent.clear();
    script_.replies = c.replies;
    if (c.timeout != 0) {
      ASSERT_EQ(d_timeout(c.timeout, &t_), 0);
    }
    EXPECT_EQ(d_lock(1, items, &t_, 0), c.status);
    EXPECT_EQ(Types(), c.sent);
    const bool granted = c.status == 0;
    EXPECT_EQ(AccountLock().state, granted ? 'r' : 'f') << "a request is granted whole or not at all";
    EXPECT_EQ(t_.get()->context->lock_words[1].held, granted ? 1 : 0);
    if (c.timeout != 0) {
      const int sent = std::clamp(c.timeout, -32767, 32767);
      EXPECT_EQ(script_.sent[0].body, Bytes({sent & 0xff, (sent >> 8) & 0xff}));
      EXPECT_EQ(t_.get()->context->lock_timeout, c.timeout);
    }
    if (granted) {
      script_.replies.clear();
      ASSERT_EQ(d_freeall(&t_), 0);
    }
  }
}

TEST_F(ScriptedTest, LockCallsCheckTheirItemsAndChangeNothingOnAFailure) {
  ASSERT_EQ(d_trbegin("checks", &t_), 0);
  const LOCK_REQUEST held[] = {{static_cast<std::uint32_t>(kEntry), 'w'}};
  ASSERT_EQ(d_lock(1, held, &t_, 0), 0);
  ASSERT_EQ(d_trabort(&t_), 0);
  script_.sent.clear();
  struct Case {
    const char* what;
    bool in_transaction;
    std::vector<LOCK_REQUEST> items;
    DB_STATUS status;
  };
  const auto item = [](std::int32_t n, char kind) { return LOCK_REQUEST{static_cast<std::uint32_t>(n), kind}; };
  const Case cases[] = {
      {"a set out of range after a good item", false, {item(kAccount, 'r'), item(20002, 'r')}, DBE_BAD_SET},
      {"a record type out of range", false, {item(10004, 'r')}, DBE_BAD_RECORD},
      {"a number below 10000", false, {item(9999, 'r')}, DBE_BAD_NUMBER},
      {"a key out of range", false, {item(30002, 'r')}, DBE_BAD_FIELD},
      {"write outside a transaction", false, {item(kAccount, 'w')}, DBE_OUTSIDE_TRANSACTION},
      {"keep outside a transaction", false, {item(kAccount, 'k')}, DBE_OUTSIDE_TRANSACTION},
      {"keep of a lock not held", true, {item(kAccount, 'k')}, DBE_UNLOCKED},
      {"read twice in one request", false, {item(kAccount, 'r'), item(kAccount, 'r')}, DBE_ALREADY_LOCKED},
      {"read over a write lock", false, {item(kEntry, 'r')}, DBE_ALREADY_LOCKED},
      {"an unknown kind", false, {item(kAccount, 'q')}, DBE_BAD_LOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.in_transaction) {
      ASSERT_EQ(d_trbegin("checks", &t_), 0);
    }
    EXPECT_EQ(d_lock(static_cast<std::int32_t>(c.items.size()), c.items.data(), &t_, 0), c.status);
    EXPECT_EQ(AccountLock().state, 'f');
    EXPECT_EQ(t_.get()->context->record_locks[3].state, 'w') << "the entry's lock outlives the abort";
    if (c.in_transaction) {
      ASSERT_EQ(d_trabort(&t_), 0);
    }
  }
  EXPECT_TRUE(script_.sent.empty()) << "nothing reaches the lock manager";

  ASSERT_EQ(d_trbegin("checks", &t_), 0);
  EXPECT_EQ(d_recfree(kEntry, &t_, 0), DBE_FREE_IN_TRANSACTION);
  EXPECT_EQ(d_setfree(kEntriesSet, &t_, 0), DBE_FREE_IN_TRANSACTION);
  EXPECT_EQ(d_freeall(&t_), DBE_FREE_IN_TRANSACTION);
  ASSERT_EQ(d_trabort(&t_), 0);
  EXPECT_EQ(d_setfree(kEntriesSet, &t_, 0), DBE_UNLOCKED);
  EXPECT_EQ(d_recfree(kMeta + 5, &t_, 0), DBE_BAD_RECORD);
  EXPECT_TRUE(script_.sent.empty());
  ASSERT_EQ(d_recfree(kEntry, &t_, 0), 0);
  ASSERT_EQ(Types(), (std::vector<int>{4}));
  EXPECT_EQ(script_.sent[0].body, Bytes({0x02, 0x00, 0x05, 0x00, 0x09, 0x00}))
      << "its data file and its key's file";
}

TEST_F(ScriptedTest, AnAbortForgetsItsChangesAndKeepsItsLocks) {
  ASSERT_EQ(d_trbegin("abort", &t_), 0);
  const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kAccount), 'w'}};
  ASSERT_EQ(d_lock(1, items, &t_, 0), 0);
  ASSERT_EQ(banktest::FindAccount(&t_, 2), 0);
  ASSERT_EQ(banktest::AddToField(&t_, kBalance, 77), 0);
  ASSERT_EQ(d_trabort(&t_), 0);
  for (const PageSlot& s : t_.get()->context->cache->data.ring) {
    EXPECT_FALSE(s.changed && s.owner == t_.get()->context) << "page " << s.page << " of file " << s.file;
  }
  std::int32_t balance = 0;
  ASSERT_EQ(banktest::FindAccount(&t_, 2), 0);
  ASSERT_EQ(d_crread(kBalance, &balance, &t_, 0), 0);
  EXPECT_EQ(balance, banktest::kStart);
}

TEST_F(ScriptedTest, ChangesUnderAnExclusiveLockReachTheFilesWhenItIsFreed) {
  const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kAccount), 'x'}};
  ASSERT_EQ(d_lock(1, items, &t_, 0), 0);
  EXPECT_EQ(script_.sent.back().body, Bytes({0x02, 0x00, 0x05, 0x00, 0x78, 0x00, 0x09, 0x00, 0x78, 0x00}));
  ASSERT_EQ(banktest::FindAccount(&t_, 3), 0);
  ASSERT_EQ(banktest::AddToField(&t_, kBalance, 7), 0) << "no transaction needed";
  script_.sent.clear();
  ASSERT_EQ(d_recfree(kAccount, &t_, 0), 0);
  ASSERT_EQ(Types(), (std::vector<int>{4}));
  EXPECT_EQ(ReadBalance(&t_, 3), banktest::kStart + 7) << "written before the lock was given up";
}

TEST_F(ScriptedTest, ATransactionLaysOutLogAreasOnlyForFilesItMayChange) {
  TASK_CONTEXT& ctx = *t_.get()->context;
  const auto areas = [&ctx] {
    std::vector<std::int32_t> v;
    for (std::int32_t f = 0; f < ctx.tables.file_count(); ++f) v.push_back(ctx.log_files[f].area);
    return v;
  };
  // Unlocked at the begin: no area (and no page zero read) until a write
  // lock makes the files changeable.
  ASSERT_EQ(d_trbegin("later", &t_), 0);
  EXPECT_EQ(areas(), (std::vector<std::int32_t>{0, 0}));
  const LOCK_REQUEST write[] = {{static_cast<std::uint32_t>(kAccount), 'w'}};
  ASSERT_EQ(d_lock(1, write, &t_, 0), 0);
  for (const std::int32_t a : areas()) EXPECT_NE(a, 0);
  ASSERT_EQ(banktest::FindAccount(&t_, 2), 0);
  ASSERT_EQ(banktest::AddToField(&t_, kBalance, 5), 0);
  ASSERT_EQ(d_trend(&t_), 0);
  EXPECT_EQ(ReadBalance(&t_, 2), banktest::kStart + 5);

  // Locked exclusively before the begin: laid out at once.
  const LOCK_REQUEST exclusive[] = {{static_cast<std::uint32_t>(kAccount), 'x'}};
  ASSERT_EQ(d_lock(1, exclusive, &t_, 0), 0);
  ASSERT_EQ(d_trbegin("at once", &t_), 0);
  for (const std::int32_t a : areas()) EXPECT_NE(a, 0);
  ASSERT_EQ(banktest::FindAccount(&t_, 3), 0);
  ASSERT_EQ(banktest::AddToField(&t_, kBalance, 9), 0);
  ASSERT_EQ(d_trend(&t_), 0);
  ASSERT_EQ(d_recfree(kAccount, &t_, 0), 0);
  EXPECT_EQ(ReadBalance(&t_, 3), banktest::kStart + 9);
}

TEST_F(ScriptedTest, TwoLiveUsersNeverShareOneLog) {
  // Logs are named after the first 9 characters of the user id. Each user
  // on a thread of its own, since tasks of one thread share their cache.
  const auto open_as = [this](const char* user, const std::function<void()>& while_open) {
    DB_STATUS st = 1;
    std::thread([&] {
      SharedTask t(user);
      fakelm::InstallScripted(t.get(), &script_);
      st = t.Open();
      if (st == 0) while_open();
    }).join();
    return st;
  };
  DB_STATUS second = 1;
  EXPECT_EQ(open_as("sessionuser1", [&] { second = open_as("sessionuser2", [] {}); }), 0);
  EXPECT_EQ(second, DBE_FILE_IN_USE);
  EXPECT_EQ(open_as("sessionuser2", [] {}), 0) << "free once the first user has closed";
}

TEST_F(ScriptedTest, AnOpenToldToRecoverReplaysThePendingLogs) {
  ASSERT_EQ(d_close(&t_), 0);
  script_.sent.clear();
  script_.replies = {fakelm::ReplyBody(0, "", 1)};
  ASSERT_EQ(t_.Open(), 0);
  EXPECT_EQ(Types(), (std::vector<int>{1, 8}));
}

TEST(ExclusiveLockCallsTest, SucceedAtOnceAndSendNothing) {
  kaltest::ScratchInstall inst;
  banktest::Create(inst);
  fakelm::Script script;
  banktest::BankTask t(banktest::Settings{"x", 0, 0});
  fakelm::InstallScripted(t.get(), &script);
  ASSERT_EQ(t.Open(), 0);
  script.sent.clear();
  const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kAccount), 'w'}};
  EXPECT_EQ(d_lock(1, items, &t, 0), 0);
  EXPECT_EQ(d_recfree(kAccount, &t, 0), 0);
  EXPECT_EQ(d_timeout(5, &t), 0);
  EXPECT_EQ(d_freeall(&t), 0);
  EXPECT_TRUE(script.sent.empty());
  ASSERT_EQ(d_close(&t), 0);
  fakelm::CurrentScript() = nullptr;
}

// ------------------------------------------------- several users, one program

class InprocTest : public ::testing::Test {
 protected:
  void SetUp() override { banktest::Create(inst_); }
  kaltest::ScratchInstall inst_;
};

TEST_F(InprocTest, AWaiterTimesOutHoldingNothingAndThenSeesTheCommit) {
  std::atomic<int> phase{0};
  std::int32_t seen_before = 0, seen_after = 0;
  DB_STATUS waited = 0;
  bool held_after_timeout = true;
  std::thread reader([&] {
    SharedTask t("reader");
    fakelm::InstallInproc(t.get());
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(d_timeout(1, &t), 0);
    seen_before = ReadBalance(&t, 1);  // cached now, and given up
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    // The writer holds the account type for writing: the request runs out.
    const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kAccount), 'r'}, {kMeta, 'r'}};
    waited = d_lock(2, items, &t, 0);
    held_after_timeout = fakelm::Manager::Get().Holds(t.get()->context->lm_user_slot) ||
                         t.get()->context->lock_words[0].held != 0;
    phase = 3;
    while (phase != 4) std::this_thread::yield();
    seen_after = ReadBalance(&t, 1);
    ASSERT_EQ(d_close(&t), 0);
  });
  {
    SharedTask w("writer");
    fakelm::InstallInproc(w.get());
    ASSERT_EQ(w.Open(), 0);
    while (phase != 1) std::this_thread::yield();
    ASSERT_EQ(d_trbegin("move", &w), 0);
    const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kAccount), 'w'}};
    ASSERT_EQ(d_lock(1, items, &w, 0), 0);
    ASSERT_EQ(banktest::FindAccount(&w, 1), 0);
    ASSERT_EQ(banktest::AddToField(&w, kBalance, 40), 0);
    phase = 2;
    while (phase != 3) std::this_thread::yield();
    ASSERT_EQ(d_trend(&w), 0);
    phase = 4;
    ASSERT_EQ(d_close(&w), 0);
  }
  reader.join();
  EXPECT_EQ(seen_before, banktest::kStart);
  EXPECT_EQ(waited, DB_NOT_GRANTED);
  EXPECT_FALSE(held_after_timeout);
  EXPECT_EQ(seen_after, banktest::kStart + 40) << "the page cached before is read again";
}

TEST_F(InprocTest, UsersOnThreadsMovingMoneyNeverLoseAny) {
  constexpr int kUsers = 4, kEach = 40;
  std::atomic<int> committed{0};
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([u, &committed] {
      const std::string name = "user" + std::to_string(u);
      SharedTask t(name.c_str());
      fakelm::InstallInproc(t.get());
      ASSERT_EQ(t.Open(), 0);
      ASSERT_EQ(d_timeout(-1, &t), 0);
      std::mt19937 rng(static_cast<unsigned>(u));
      for (int i = 0; i < kEach; ++i) {
        ASSERT_EQ(Transfer(t.get(), rng), 0);
        ++committed;
      }
      ASSERT_EQ(d_close(&t), 0);
    });
  }
  for (std::thread& th : users) th.join();
  banktest::BankTask check(banktest::Settings{"o", 0, 0});
  ASSERT_EQ(check.Open(), 0);
  EXPECT_EQ(banktest::CheckBank(check.get()), committed.load());
}

// More users than the activity file takes logs, all open, commit in turn
// round after round (each turn of a user takes its other log): a commit may
// never wait for a place that only another user's next step would free, and
// once all have closed no log is left listed.
TEST_F(InprocTest, MoreOpenUsersThanLogPlacesCommitInTurn) {
  constexpr int kUsers = 12, kRounds = 3;
  std::vector<std::unique_ptr<SharedTask>> users;
  for (int u = 0; u < kUsers; ++u) {
    const std::string name = "turn" + std::to_string(u);
    users.push_back(std::make_unique<SharedTask>(name.c_str()));
    fakelm::InstallInproc(users.back()->get());
  }
  // Opened once all are set up: the cache settings go before the first open.
  for (auto& t : users) ASSERT_EQ(t->Open(), 0);
  std::mt19937 rng(41);
  for (int round = 0; round < kRounds; ++round) {
    for (int u = 0; u < kUsers; ++u)
      ASSERT_EQ(Transfer(users[u]->get(), rng), 0) << "user " << u << ", round " << round;
  }
  for (auto& t : users) ASSERT_EQ(d_close(t->get()), 0);
  users.clear();
  const std::string taf = kaltest::ReadFile(inst_.drive() + "/db/orvia.taf");
  ASSERT_GE(taf.size(), 54u);
  EXPECT_EQ(rdb::get_i16(reinterpret_cast<const std::byte*>(taf.data()) + 52), 0) << "logs left listed";
  banktest::BankTask check(banktest::Settings{"o", 0, 0});
  ASSERT_EQ(check.Open(), 0);
  EXPECT_EQ(banktest::CheckBank(check.get()), kUsers * kRounds);
}

}  // namespace

// ------------------------------------------------------ crashes in a commit

// A user of another process ends at `step` of a transfer's commit.
void CrashInATransfer(const char* step) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rdbtest::crash_at(step);
    fakelm::Script script;
    SharedTask t("crasher");
    fakelm::InstallScripted(t.get(), &script);
    std::mt19937 rng(7);
    const bool ok = t.Open() == 0 && Transfer(t.get(), rng) == 0;
    ::_exit(ok ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), rdbtest::kCrashExitCode) << step;
}

struct SharedCrash {
  const char* step;
  std::int32_t commits;  // what a later open finds
};

class SharedCrashTest : public ::testing::TestWithParam<SharedCrash> {
 protected:
  void SetUp() override { banktest::Create(inst_); }
  kaltest::ScratchInstall inst_;
};

TEST_P(SharedCrashTest, TheSharedStepsOfACommitAreBeforeOrAfterItsPoint) {
  CrashInATransfer(GetParam().step);
  if (HasFatalFailure()) return;
  // The next user of the same lock manager; told to recover at its open.
  banktest::BankTask check(banktest::Settings{"x", 0, 0});
  ASSERT_EQ(check.Open(), 0);
  EXPECT_EQ(banktest::CheckBank(check.get()), GetParam().commits);
}

std::string StepName(const ::testing::TestParamInfo<SharedCrash>& info) {
  std::string n = info.param.step;
  for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
}

constexpr SharedCrash kSharedSteps[] = {
    {"commit:announced", 0},
    {"commit:done-told", 1},
    {"commit:released", 1},
};

INSTANTIATE_TEST_SUITE_P(Steps, SharedCrashTest, ::testing::ValuesIn(kSharedSteps), StepName);

// A task of a later user whose lock request the lock manager answers with
// "recover the dead crasher's log first"; the message types it sent.
std::vector<int> LockAfterBeingToldToRecover(SharedTask& t, fakelm::Script& script) {
  fakelm::InstallScripted(t.get(), &script);
  EXPECT_EQ(t.Open(), 0);
  script.sent.clear();
  script.replies = {fakelm::ReplyBody(-5, "\\db\\crasher.log"), fakelm::ReplyBody(0)};
  const LOCK_REQUEST items[] = {{static_cast<std::uint32_t>(kMeta), 'r'}};
  EXPECT_EQ(d_lock(1, items, &t, 0), 0);
  std::vector<int> types;
  for (const auto& m : script.sent) types.push_back(m.type);
  return types;
}

// The lock manager may name a dead user's log that a one-user or exclusive
// open has replayed and delisted already; the database has changed since.
// Replaying it again would put its old pages back over the later commits:
// only a log the activity file still lists is replayed.
TEST_F(SharedCrashTest, ALogRecoveredAndDelistedAlreadyIsNotReplayedAgain) {
  CrashInATransfer("commit:listed");
  if (HasFatalFailure()) return;
  {
    banktest::BankTask later(banktest::Settings{"x", 0, 0});
    ASSERT_EQ(later.Open(), 0);
    std::mt19937 rng(11);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(banktest::Transact(later.get(), rng), 0);
    EXPECT_EQ(banktest::CheckBank(later.get()), 6);
    ASSERT_EQ(d_close(&later), 0);
  }
  fakelm::Script script;
  SharedTask t("heir");
  const std::vector<int> types = LockAfterBeingToldToRecover(t, script);
  if (HasFailure()) return;
  EXPECT_EQ(types, (std::vector<int>{3, 8, 3})) << "told the lock manager it is recovered";
  ASSERT_EQ(d_close(&t), 0);
  fakelm::CurrentScript() = nullptr;
  banktest::BankTask check(banktest::Settings{"x", 0, 0});
  ASSERT_EQ(check.Open(), 0);
  EXPECT_EQ(banktest::CheckBank(check.get()), 6) << "the later commits are all there";
}

TEST_F(SharedCrashTest, ALogListedByADeadUserIsReplayedByTheUserToldToRecoverIt) {
  CrashInATransfer("commit:listed");
  if (HasFatalFailure()) return;

  fakelm::Script script;
  SharedTask t("heir");
  const std::vector<int> types = LockAfterBeingToldToRecover(t, script);
  if (HasFailure()) return;
  EXPECT_EQ(types, (std::vector<int>{3, 8, 3}));
  std::int32_t commits = -1;
  ASSERT_EQ(d_recfrst(kMeta, &t, 0), 0);
  ASSERT_EQ(d_crread(banktest::kCommits, &commits, &t, 0), 0);
  EXPECT_EQ(commits, 1) << "the dead user's commit is there";
  ASSERT_EQ(d_close(&t), 0);
  fakelm::CurrentScript() = nullptr;
  banktest::BankTask check(banktest::Settings{"x", 0, 0});
  ASSERT_EQ(check.Open(), 0);
  EXPECT_EQ(banktest::CheckBank(check.get()), 1);
}
