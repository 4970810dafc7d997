// Processes sharing the bank in mode "s" over each in-process lock manager
// (the shared file and the shared memory) and through a running kallckd over
// the named pipe and over NetBIOS: a waiter goes on when the holder
// of a write lock commits; a waiter with a 10-second time-out is not granted
// and holds nothing afterwards; a holder killed outside a commit loses its
// locks; a holder killed after its commit point hands the recovery of its
// log to the next user. Then workers of several processes and threads move
// money while workers are killed at random: the total never changes, every
// key matches its record, and no dead user keeps a lock.
// KALVOR_SHARED_SECONDS bounds the random run (a few seconds by default).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/ntsys.h"
#include "context.h"
#include "crashpoint.h"
#include "fileio.h"
#include "pagestore.h"
#include "pl/clock.h"
#include "pl/ipc.h"
#include "pl/net.h"
#include "pl/netbios.h"
#include "pl/registry.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "shared_fixture.h"

extern char** environ;

namespace {

using sharedtest::Item;
using sharedtest::kAccount;
using sharedtest::kBalance;
using sharedtest::kMeta;
using sharedtest::SharedTask;

// A child process running `body` with a pipe each way; its exit code is
// what the body returns.
struct Child {
  pid_t pid = -1;
  int to = -1;    // parent writes
  int from = -1;  // parent reads

  void Send(char c) const { (void)!::write(to, &c, 1); }
  // One byte from the child, or 0 at end of file.
  char Receive() const {
    char c = 0;
    while (::read(from, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
  }
  bool Ready(int ms) const {
    pollfd p{from, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // End of file for the child.
  void Close() {
    if (to >= 0) ::close(to);
    to = -1;
  }
  int Wait() {
    int status = 0;
    const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    Close();
    if (from >= 0) ::close(from);
    from = -1;
    pid = -1;
    if (!ended) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void Kill() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

// In the child: reads one byte from the parent (0 at end of file), writes
// bytes to it.
struct Parent {
  int in, out;
  char Receive() const {
    char c = 0;
    while (::read(in, &c, 1) < 0 && errno == EINTR) {
    }
    return c;
  }
  void Send(const void* data, std::size_t n) const { (void)!::write(out, data, n); }
  void Send(char c) const { Send(&c, 1); }
};

Child Spawn(const std::function<int(const Parent&)>& body) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    const int code = body(Parent{down[0], up[1]});
    ::_exit(::testing::Test::HasFailure() ? 99 : code);
  }
  ::close(down[0]);
  ::close(up[1]);
  return Child{pid, down[1], up[0]};
}

std::string Name(const ::testing::TestParamInfo<std::int32_t>& info) {
  switch (info.param) {
    case LMC_GENERAL: return "shared_file";
    case LMC_INTERNAL: return "shared_memory";
    case LMC_NPIPE: return "kallckd_pipe";
    default: return "kallckd_netbios";
  }
}

bool ThroughService(std::int32_t transport) { return transport == LMC_NPIPE || transport == LMC_NETBIOS; }
// Managers that hand out the files' change counts with their grants: all but
// the shared file's.
bool GivesStamps(std::int32_t transport) { return transport != LMC_GENERAL; }

// kallckd on the test's installation (its pipe is scoped to that drive) under
// a NetBIOS name of its own, so tests in parallel never meet.
class Lockd {
 public:
  void Start(const kaltest::ScratchInstall& inst) {
    name_ = "lcks" + std::to_string(::getpid());
    ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey), 0u);
    ASSERT_EQ(pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                                    inst.drive()),
              0u);
    kaltest::WriteFile(inst.drive() + "/users/kalvor/misc/kalvor.ini", "[LCK]\nname = " + name_ + "\n");
    std::filesystem::create_directories(inst.drive() + "/users/kalvor/log");
    char* argv[] = {const_cast<char*>(KALLCKD_PATH), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, KALLCKD_PATH, nullptr, nullptr, argv, environ), 0);
    // Ready once both listeners answer.
    for (int i = 0; i < 500; ++i) {
      const int fd = pl::pipe_connect("Server3");
      if (fd >= 0) {
        (void)pl::close_socket(fd);
        pl::NetbiosAdapter a;
        std::uint8_t num = 0, lsn = 0;
        if (a.reset(1, 1) == 0 && a.add_name("probe" + std::to_string(::getpid()), &num) == 0 &&
            a.call(num, name_, 0, 0, &lsn) == 0)
          return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "kallckd did not start";
  }
  ~Lockd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

class SharedProcTest : public ::testing::TestWithParam<std::int32_t> {
 protected:
  void SetUp() override {
    banktest::Create(inst_);
    sharedtest::lock_manager_name.clear();
    if (ThroughService(GetParam())) {
      ASSERT_NO_FATAL_FAILURE(lockd_.Start(inst_));
      sharedtest::lock_manager_name = lockd_.name();
    }
    SharedTask probe("probe", GetParam());
    ASSERT_EQ(probe.Open(), 0);
    ASSERT_EQ(d_close(&probe), 0);
  }
  // The bank checked whole by an exclusive user of the same lock manager;
  // returns the commits it counts.
  std::int32_t CheckWhole() {
    SharedTask t("checker", GetParam());
    EXPECT_EQ(t.Open("x"), 0);
    return banktest::CheckBank(t.get());
  }
  kaltest::ScratchInstall inst_;
  Lockd lockd_;
};

// A holder: opens, takes the write locks of a booking in a transaction,
// moves 40 from account 2 to account 1 and says 'L'; then commits at 'C'
// (and says 'D'), aborts at anything else; closes at end of file.
int Holder(const Parent& p, std::int32_t transport) {
  SharedTask t("holder", transport);
  if (t.Open() != 0) return 10;
  if (d_trbegin("hold", &t) != 0) return 11;
  const LOCK_REQUEST items[] = {Item(kAccount, 'w'), Item(banktest::kEntry, 'w'),
                                Item(banktest::kEntriesSet, 'w')};
  if (d_lock(3, items, &t, 0) != 0) return 12;
  if (banktest::Book(&t, 2, -40) != 0 || banktest::Book(&t, 1, 40) != 0) return 13;
  p.Send('L');
  const char c = p.Receive();
  if (c == 'C') {
    if (d_trend(&t) != 0) return 14;
    p.Send('D');
  } else if (d_trabort(&t) != 0) {
    return 15;
  }
  (void)p.Receive();
  return d_close(&t) == 0 ? 0 : 16;
}

// A holder that dies by SIGKILL the moment its log is listed, so that its
// commit is only in its log.
void KillHolderAfterItsCommitPoint(std::int32_t transport) {
  Child holder = Spawn([&](const Parent& p) {
    rdb::set_crash_hook([](const char* step) {
      if (std::strcmp(step, "commit:listed") == 0) ::kill(::getpid(), SIGKILL);
    });
    return Holder(p, transport);
  });
  ASSERT_EQ(holder.Receive(), 'L');
  holder.Send('C');
  EXPECT_EQ(holder.Wait(), -SIGKILL);
}

// The waiter goes on once the holder's commit has its log written: let into
// the commit's window, it reads what was committed before while the log is
// synced, and the holder writes its pages once the waiter is out. Read again
// after the commit, it finds the change, not the page it kept.
TEST_P(SharedProcTest, AWaiterGoesOnWhenTheHolderCommits) {
  const std::int32_t transport = GetParam();
  Child holder = Spawn([&](const Parent& p) { return Holder(p, transport); });
  ASSERT_EQ(holder.Receive(), 'L');
  Child waiter = Spawn([&](const Parent& p) {
    SharedTask t("waiter", transport);
    if (t.Open() != 0 || d_timeout(-1, &t) != 0) return 10;
    p.Send('R');
    for (int read = 0; read < 2; ++read) {
      const std::int32_t balance = sharedtest::ReadBalance(&t, 1);
      p.Send(&balance, sizeof balance);
      if (read == 0 && p.Receive() != 'A') return 12;
    }
    return d_close(&t) == 0 ? 0 : 11;
  });
  ASSERT_EQ(waiter.Receive(), 'R');
  EXPECT_FALSE(waiter.Ready(500)) << "the waiter cannot read while the holder writes";
  holder.Send('C');
  ASSERT_EQ(holder.Receive(), 'D');
  std::int32_t balance = 0;
  ASSERT_EQ(::read(waiter.from, &balance, sizeof balance), static_cast<ssize_t>(sizeof balance));
  EXPECT_EQ(balance, banktest::kStart) << "what was committed before the holder's commit";
  waiter.Send('A');
  ASSERT_EQ(::read(waiter.from, &balance, sizeof balance), static_cast<ssize_t>(sizeof balance));
  EXPECT_EQ(balance, banktest::kStart + 40) << "the committed change, not a page cached before";
  EXPECT_EQ(waiter.Wait(), 0);
  holder.Close();
  EXPECT_EQ(holder.Wait(), 0);
}

// The types of the messages a task hands its transport, counted in front of
// it.
std::vector<std::uint16_t> sent_types;
DB_STATUS (*wrapped_trans)(std::uint16_t, std::byte*, std::size_t, std::byte*, std::size_t) = nullptr;

DB_STATUS CountedTrans(std::uint16_t type, std::byte* body, std::size_t size, std::byte* reply,
                       std::size_t reply_size) {
  sent_types.push_back(type);
  return wrapped_trans(type, body, size, reply, reply_size);
}

// Whatever the lock manager, a booking asks for its locks in one message and
// ends in two: its log named (no reader waits, so no commit window opens),
// then the commit's end with every lock given up or kept as a read lock. What
// the other user may take then shows that the one release did all of it.
TEST_P(SharedProcTest, ABookingCostsThreeMessagesAndItsReleaseGivesUpWhatItShould) {
  const std::int32_t transport = GetParam();
  SharedTask booker("booker", transport), other("other", transport);
  ASSERT_EQ(booker.Open(), 0);
  ASSERT_EQ(other.Open(), 0);
  ASSERT_EQ(d_timeout(0, &other), 0);
  const auto other_may_lock = [&](char kind) {
    EXPECT_EQ(d_trbegin("try", &other), 0);
    const LOCK_REQUEST one[] = {Item(kAccount, kind)};
    const DB_STATUS st = d_lock(1, one, &other, 0);
    EXPECT_EQ(d_trabort(&other), 0);
    if (st == 0) {
      EXPECT_EQ(d_freeall(&other), 0);
    }
    return st;
  };
  TASK_CONTEXT* ctx = booker.get()->context;
  wrapped_trans = ctx->ops.trans;
  ctx->ops.trans = CountedTrans;
  const auto book = [&](std::int32_t amount, bool keep) {
    sent_types.clear();
    ASSERT_EQ(d_trbegin("book", &booker), 0);
    const LOCK_REQUEST items[] = {Item(kAccount, 'w'), Item(banktest::kEntry, 'w'),
                                  Item(banktest::kEntriesSet, 'w')};
    ASSERT_EQ(d_lock(3, items, &booker, 0), 0);
    ASSERT_EQ(banktest::Book(&booker, 1, amount), 0);
    const LOCK_REQUEST kept[] = {Item(kAccount, 'k')};
    if (keep) {
      ASSERT_EQ(d_lock(1, kept, &booker, 0), 0);
    }
    ASSERT_EQ(d_trend(&booker), 0);
    EXPECT_EQ(sent_types, (std::vector<std::uint16_t>{3, 18, 17}));
  };

  book(5, false);
  EXPECT_EQ(other_may_lock('w'), 0) << "every lock given up";

  book(7, true);
  EXPECT_EQ(other_may_lock('w'), DB_NOT_GRANTED) << "the accounts kept for reading";
  EXPECT_EQ(other_may_lock('r'), 0);
  std::int32_t balance = 0;
  ASSERT_EQ(banktest::FindAccount(&booker, 1), 0) << "read under the lock kept";
  ASSERT_EQ(d_crread(kBalance, &balance, &booker, 0), 0);
  EXPECT_EQ(balance, banktest::kStart + 12);

  sent_types.clear();
  ASSERT_EQ(d_recfree(kAccount, &booker, 0), 0);
  EXPECT_EQ(sent_types, (std::vector<std::uint16_t>{17}));
  EXPECT_EQ(other_may_lock('w'), 0);
  ctx->ops.trans = wrapped_trans;
  EXPECT_EQ(d_close(&booker), 0);
  EXPECT_EQ(d_close(&other), 0);
}

// Pages a task read under a read lock serve every task of its process while
// nobody changes their files (where the lock manager hands out the files'
// change counts), and never once another
// user, in another process or this one, has committed a change.
TEST_P(SharedProcTest, RepeatedReadsTakeTheProcesssPagesUntilACommit) {
  const std::int32_t transport = GetParam();
  SharedTask reader("reader", transport), other("other", transport);
  ASSERT_EQ(reader.Open(), 0);
  ASSERT_EQ(other.Open(), 0);
  EXPECT_EQ(sharedtest::ReadBalance(&reader, 1), banktest::kStart);
  const rdb::StoreCounts before = rdb::store_counts();
  EXPECT_EQ(sharedtest::ReadBalance(&reader, 1), banktest::kStart);
  EXPECT_EQ(sharedtest::ReadBalance(&other, 1), banktest::kStart);
  const rdb::StoreCounts after = rdb::store_counts();
  EXPECT_EQ(after.keeps, before.keeps) << "no page read from its file again";
  if (GivesStamps(transport)) {
    EXPECT_GT(after.hits, before.hits);
  } else {
    EXPECT_EQ(after.hits, before.hits);
  }

  Child holder = Spawn([&](const Parent& p) { return Holder(p, transport); });
  ASSERT_EQ(holder.Receive(), 'L');
  holder.Send('C');
  ASSERT_EQ(holder.Receive(), 'D');
  EXPECT_EQ(sharedtest::ReadBalance(&reader, 1), banktest::kStart + 40) << "another process's commit";
  holder.Close();
  EXPECT_EQ(holder.Wait(), 0);

  ASSERT_EQ(d_trbegin("book", &other), 0);
  const LOCK_REQUEST items[] = {Item(kAccount, 'w'), Item(banktest::kEntry, 'w'),
                                Item(banktest::kEntriesSet, 'w')};
  ASSERT_EQ(d_lock(3, items, &other, 0), 0);
  ASSERT_EQ(banktest::Book(&other, 1, 5), 0);
  ASSERT_EQ(d_trend(&other), 0);
  EXPECT_EQ(sharedtest::ReadBalance(&reader, 1), banktest::kStart + 45) << "a commit of this process";
  EXPECT_EQ(d_close(&other), 0);
  EXPECT_EQ(d_close(&reader), 0);
}

// A task holding the bank's files exclusively changes them outside a
// transaction, in a commit and in an abort, many more pages than its cache
// holds, so that pages leave the cache changed and come back: what it reads
// is what it wrote, and a second reading of every page reads none of them
// from the files (where the lock manager stamps grants).
// Once it gives the files up, another process's commit is seen; files made
// anew under the lock are read anew.
TEST_P(SharedProcTest, PagesOfFilesHeldExclusivelyComeBackAsTheTaskLastWroteThem) {
  const std::int32_t transport = GetParam();
  SharedTask owner("owner", transport);
  ASSERT_EQ(owner.Open(), 0);
  const LOCK_REQUEST all[] = {Item(kAccount, 'x'), Item(banktest::kEntry, 'x'), Item(kMeta, 'x'),
                              Item(banktest::kEntriesSet, 'x')};
  ASSERT_EQ(d_lock(4, all, &owner, 0), 0);
  std::int32_t balance1 = banktest::kStart;
  const auto transfers = [&](int count, std::int32_t amount) {
    for (int i = 0; i < count; ++i) {
      const std::int32_t from = 1 + i % banktest::kAccounts, to = 1 + (i + 1) % banktest::kAccounts;
      ASSERT_EQ(banktest::Book(&owner, from, -amount), 0);
      ASSERT_EQ(banktest::Book(&owner, to, amount), 0);
      balance1 += (to == 1 ? amount : 0) - (from == 1 ? amount : 0);
    }
  };
  transfers(20, 3);
  ASSERT_EQ(d_trbegin("commit", &owner), 0);
  transfers(20, 5);
  ASSERT_EQ(banktest::BumpMeta(&owner, banktest::kCommits, nullptr), 0);
  ASSERT_EQ(d_trend(&owner), 0);
  const std::int32_t committed = balance1;
  ASSERT_EQ(d_trbegin("abort", &owner), 0);
  transfers(20, 7);
  ASSERT_EQ(d_trabort(&owner), 0);
  balance1 = committed;

  EXPECT_EQ(banktest::CheckBank(&owner), 1);
  const std::uint64_t reads = rdb::file_reads_at();
  EXPECT_EQ(banktest::CheckBank(&owner), 1);
  if (GivesStamps(transport)) {
    EXPECT_EQ(rdb::file_reads_at(), reads) << "every page read before comes from the cache or the store";
  }
  ASSERT_EQ(banktest::FindAccount(&owner, 1), 0);
  EXPECT_EQ(banktest::Field(&owner, kBalance), balance1);

  // Exclusive locks are given up one by one.
  for (const std::int32_t record : {kAccount, banktest::kEntry, kMeta}) {
    ASSERT_EQ(d_recfree(record, &owner, 0), 0);
  }
  ASSERT_EQ(d_setfree(banktest::kEntriesSet, &owner, 0), 0);
  Child holder = Spawn([&](const Parent& p) { return Holder(p, transport); });
  ASSERT_EQ(holder.Receive(), 'L');
  holder.Send('C');
  ASSERT_EQ(holder.Receive(), 'D');
  holder.Close();
  EXPECT_EQ(holder.Wait(), 0);
  ASSERT_EQ(d_lock(4, all, &owner, 0), 0);
  EXPECT_EQ(banktest::CheckBank(&owner), 1);
  ASSERT_EQ(banktest::FindAccount(&owner, 1), 0);
  EXPECT_EQ(banktest::Field(&owner, kBalance), balance1 + 40) << "another process's commit";
  // Made anew under the same locks: nothing of the old files comes back.
  ASSERT_EQ(d_initialize(&owner, 0), 0);
  EXPECT_EQ(banktest::FindAccount(&owner, 1), DB_NOT_FOUND);
  EXPECT_EQ(d_close(&owner), 0);
}

// Sessions on threads of one process share the pages they read: while a
// writer on another thread makes `transfer` 30 times, a reader sees every
// one acknowledged before its read lock, and whole ones only.
void ReadersOnThreadsWhileAWriterTransfers(std::int32_t transport,
                                           DB_STATUS (*transfer)(TASK_HANDLE*, std::mt19937&)) {
  constexpr int kTransfers = 30;
  std::atomic<int> acknowledged{0};
  std::atomic<bool> done{false};
  const auto read_meta = [](TASK_HANDLE* t, std::int32_t* commits, std::int32_t* total) {
    const LOCK_REQUEST items[] = {Item(kAccount, 'r'), Item(banktest::kMeta, 'r')};
    DB_STATUS st = d_lock(2, items, t, 0);
    if (st != 0) return st;
    st = d_recfrst(banktest::kMeta, t, 0);
    if (st == 0) st = d_crread(banktest::kCommits, commits, t, 0);
    *total = 0;
    for (std::int32_t id = 1; st == 0 && id <= banktest::kAccounts; ++id) {
      std::int32_t v = 0;
      st = banktest::FindAccount(t, id);
      if (st == 0) st = d_crread(kBalance, &v, t, 0);
      *total += v;
    }
    const DB_STATUS freed = d_freeall(t);
    return st != 0 ? st : freed;
  };
  std::int32_t base = 0, total = 0;
  {
    SharedTask t("first", transport);
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(read_meta(t.get(), &base, &total), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  std::vector<std::thread> readers;
  std::atomic<int> failures{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      SharedTask t(("reader" + std::to_string(r)).c_str(), transport);
      if (t.Open() != 0 || d_timeout(-1, t.get()) != 0) {
        ++failures;
        return;
      }
      std::int32_t last = base;
      while (!done.load()) {
        const int before = acknowledged.load();
        std::int32_t commits = 0, sum = 0;
        if (read_meta(t.get(), &commits, &sum) != 0 || commits < base + before || commits < last || sum != total) {
          ++failures;
          break;
        }
        last = commits;
      }
      (void)d_close(&t);
    });
  }
  {
    SharedTask w("writer", transport);
    EXPECT_EQ(w.Open(), 0);
    EXPECT_EQ(d_timeout(-1, w.get()), 0);
    std::mt19937 rng(7);
    for (int i = 0; i < kTransfers && failures.load() == 0; ++i) {
      const DB_STATUS st = transfer(w.get(), rng);
      EXPECT_EQ(st, 0);
      if (st != 0) break;
      ++acknowledged;
    }
    done = true;
    EXPECT_EQ(d_close(&w), 0);
  }
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_P(SharedProcTest, ReadersOnThreadsSeeEveryCommitAcknowledgedBeforeTheirLock) {
  ReadersOnThreadsWhileAWriterTransfers(GetParam(), sharedtest::Transfer);
}

// The same with a writer that changes the bank under exclusive locks outside
// a transaction: the pages it leaves in the process's page store are what
// the readers find.
DB_STATUS ExclusiveTransfer(TASK_HANDLE* t, std::mt19937& rng) {
  const LOCK_REQUEST all[] = {Item(kAccount, 'x'), Item(banktest::kEntry, 'x'), Item(kMeta, 'x'),
                              Item(banktest::kEntriesSet, 'x')};
  DB_STATUS st = sharedtest::TransferChanges(t, rng, d_lock(4, all, t, 0));
  for (const std::int32_t record : {kAccount, banktest::kEntry, kMeta}) {
    const DB_STATUS freed = d_recfree(record, t, 0);
    if (st == 0) st = freed;
  }
  const DB_STATUS freed = d_setfree(banktest::kEntriesSet, t, 0);
  return st != 0 ? st : freed;
}

TEST_P(SharedProcTest, ReadersOnThreadsSeeEveryChangeAnExclusiveWriterLeft) {
  ReadersOnThreadsWhileAWriterTransfers(GetParam(), ExclusiveTransfer);
}

TEST_P(SharedProcTest, AWaiterWhoseTimeOutRunsOutIsNotGrantedAndHoldsNothing) {
  const std::int32_t transport = GetParam();
  // The holder writes the account key: the key file only.
  Child holder = Spawn([&](const Parent& p) {
    SharedTask t("holder", transport);
    if (t.Open() != 0 || d_trbegin("hold", &t) != 0) return 10;
    const LOCK_REQUEST items[] = {Item(30000, 'w')};
    if (d_lock(1, items, &t, 0) != 0) return 11;
    p.Send('L');
    (void)p.Receive();
    (void)d_trabort(&t);
    return d_close(&t) == 0 ? 0 : 12;
  });
  ASSERT_EQ(holder.Receive(), 'L');
  // The waiter asks for the account type: the data file, which is free and
  // granted, and the key file, which it waits for.
  struct Result {
    DB_STATUS status;
    std::int32_t held_data, held_key;
    double seconds;
  };
  Child waiter = Spawn([&](const Parent& p) {
    SharedTask t("waiter", transport);
    // Time-outs count in whole seconds: two run out soon and are still
    // more than a rounding of the first second.
    if (t.Open() != 0 || d_timeout(2, &t) != 0) return 10;
    const LOCK_REQUEST items[] = {Item(kAccount, 'r')};
    const auto start = std::chrono::steady_clock::now();
    Result r{d_lock(1, items, &t, 0), 0, 0, 0};
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.held_data = t.get()->context->lock_words[0].held;
    r.held_key = t.get()->context->lock_words[1].held;
    p.Send(&r, sizeof r);
    (void)p.Receive();
    return d_close(&t) == 0 ? 0 : 11;
  });
  Result r{};
  ASSERT_EQ(::read(waiter.from, &r, sizeof r), static_cast<ssize_t>(sizeof r));
  EXPECT_EQ(r.status, DB_NOT_GRANTED);
  EXPECT_EQ(r.held_data, 0);
  EXPECT_EQ(r.held_key, 0);
  std::cout << "not granted after " << r.seconds << " s of a 2-second time-out\n";
  // The data file the waiter had been given is free again: a writer gets it
  // without waiting while the waiter is still logged in.
  {
    SharedTask t("third", transport);
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(d_timeout(0, &t), 0);
    ASSERT_EQ(d_trbegin("meta", &t), 0);
    const LOCK_REQUEST items[] = {Item(kMeta, 'w')};
    EXPECT_EQ(d_lock(1, items, &t, 0), 0);
    ASSERT_EQ(d_trabort(&t), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  waiter.Send('Q');
  holder.Send('Q');
  EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_P(SharedProcTest, AWaiterToldToStopIsNotGrantedAndHoldsNothing) {
  const std::int32_t transport = GetParam();
  Child holder = Spawn([&](const Parent& p) {
    SharedTask t("holder", transport);
    if (t.Open() != 0 || d_trbegin("hold", &t) != 0) return 10;
    const LOCK_REQUEST items[] = {Item(30000, 'w')};
    if (d_lock(1, items, &t, 0) != 0) return 11;
    p.Send('L');
    (void)p.Receive();
    (void)d_trabort(&t);
    return d_close(&t) == 0 ? 0 : 12;
  });
  ASSERT_EQ(holder.Receive(), 'L');
  // The waiter waits without limit, on a thread of its own that the child's
  // main thread tells to stop with a queued call, as a stop signal comes.
  struct Result {
    DB_STATUS status;
    std::int32_t held_data, held_key;
  };
  Child waiter = Spawn([&](const Parent& p) {
    Result r{1, -1, -1};
    std::shared_ptr<pl::Thread> thread = pl::Thread::start([&] {
      SharedTask t("waiter", transport);
      if (t.Open() != 0 || d_timeout(-1, &t) != 0) return 10;
      const LOCK_REQUEST items[] = {Item(kAccount, 'r')};
      r.status = d_lock(1, items, &t, 0);
      r.held_data = t.get()->context->lock_words[0].held;
      r.held_key = t.get()->context->lock_words[1].held;
      (void)pl::wait_any({}, 0, true);  // where the call that stops it runs
      (void)d_close(&t);                // after a stop: best effort
      return 0;
    });
    if (!thread) return 20;
    // Once the request has had time to queue; a call that comes sooner
    // ends the wait all the same.
    pl::sleep_ms(300);
    if (!pl::queue_apc(thread, [] {})) return 21;
    (void)pl::wait_any({thread}, pl::kInfinite, false);
    p.Send(&r, sizeof r);
    (void)p.Receive();
    return thread->exit_code();
  });
  Result r{};
  ASSERT_EQ(::read(waiter.from, &r, sizeof r), static_cast<ssize_t>(sizeof r));
  EXPECT_EQ(r.status, DB_NOT_GRANTED);
  EXPECT_EQ(r.held_data, 0);
  EXPECT_EQ(r.held_key, 0);
  // Nothing of the request stays with the lock manager: a writer of the data
  // file gets it without waiting.
  {
    SharedTask t("third", transport);
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(d_timeout(0, &t), 0);
    ASSERT_EQ(d_trbegin("meta", &t), 0);
    const LOCK_REQUEST items[] = {Item(kMeta, 'w')};
    EXPECT_EQ(d_lock(1, items, &t, 0), 0);
    ASSERT_EQ(d_trabort(&t), 0);
    ASSERT_EQ(d_close(&t), 0);
  }
  waiter.Send('Q');
  holder.Send('Q');
  EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_P(SharedProcTest, AHolderKilledOutsideACommitLosesItsLocks) {
  const std::int32_t transport = GetParam();
  Child holder = Spawn([&](const Parent& p) { return Holder(p, transport); });
  ASSERT_EQ(holder.Receive(), 'L');
  holder.Kill();
  EXPECT_EQ(holder.Wait(), -SIGKILL);
  SharedTask t("next", transport);
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_timeout(30, &t), 0);
  ASSERT_EQ(d_trbegin("after", &t), 0);
  const LOCK_REQUEST items[] = {Item(kAccount, 'w')};
  ASSERT_EQ(d_lock(1, items, &t, 0), 0);
  std::int32_t balance = 0;
  ASSERT_EQ(banktest::FindAccount(&t, 1), 0);
  ASSERT_EQ(d_crread(kBalance, &balance, &t, 0), 0);
  EXPECT_EQ(balance, banktest::kStart) << "the dead holder's change is gone";
  ASSERT_EQ(d_trend(&t), 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(CheckWhole(), 0);
}

TEST_P(SharedProcTest, AHolderKilledAfterItsCommitPointHandsItsRecoveryOn) {
  const std::int32_t transport = GetParam();
  ASSERT_NO_FATAL_FAILURE(KillHolderAfterItsCommitPoint(transport));
  SharedTask t("heir", transport);
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_timeout(30, &t), 0);
  EXPECT_EQ(sharedtest::ReadBalance(&t, 1), banktest::kStart + 40) << "the committed change, replayed";
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(CheckWhole(), 0) << "the holder's transaction does not count commits";
}

// A holder killed well after a complete commit, once another user has
// changed the same records: nothing of the holder's commit may be replayed
// over the later change, whatever its log still says.
TEST_P(SharedProcTest, AHolderKilledAfterACompleteCommitHasNothingReplayed) {
  const std::int32_t transport = GetParam();
  Child holder = Spawn([&](const Parent& p) { return Holder(p, transport); });
  ASSERT_EQ(holder.Receive(), 'L');
  holder.Send('C');
  ASSERT_EQ(holder.Receive(), 'D');
  {
    SharedTask later("later", transport);
    ASSERT_EQ(later.Open(), 0);
    ASSERT_EQ(d_timeout(30, &later), 0);
    ASSERT_EQ(d_trbegin("later", &later), 0);
    const LOCK_REQUEST items[] = {Item(kAccount, 'w'), Item(banktest::kEntry, 'w'),
                                  Item(banktest::kEntriesSet, 'w')};
    ASSERT_EQ(d_lock(3, items, &later, 0), 0);
    ASSERT_EQ(banktest::Book(&later, 2, -5), 0);
    ASSERT_EQ(banktest::Book(&later, 1, 5), 0);
    ASSERT_EQ(d_trend(&later), 0);
    ASSERT_EQ(d_close(&later), 0);
  }
  holder.Kill();
  EXPECT_EQ(holder.Wait(), -SIGKILL);
  SharedTask heir("heir", transport);
  ASSERT_EQ(heir.Open(), 0);
  ASSERT_EQ(d_timeout(30, &heir), 0);
  EXPECT_EQ(sharedtest::ReadBalance(&heir, 1), banktest::kStart + 45) << "both commits, the later one last";
  EXPECT_EQ(sharedtest::ReadBalance(&heir, 2), banktest::kStart - 45);
  ASSERT_EQ(d_close(&heir), 0);
  EXPECT_EQ(CheckWhole(), 0);
}

// A holder killed once its commit has given its locks up, its files not yet
// synced, while another user keeps the database open: nothing of its log is
// replayed over later commits, and a later user that needs its own first log
// again syncs the dead holder's files with its own and delists every log.
TEST_P(SharedProcTest, AHolderKilledAfterGivingItsLocksUpHasNothingReplayed) {
  const std::int32_t transport = GetParam();
  // Each user on a thread of its own: the tasks of a thread share one cache.
  std::promise<void> anchored, checked;
  std::thread anchor([&] {
    SharedTask t("anchor", transport);
    EXPECT_EQ(t.Open(), 0);
    anchored.set_value();
    checked.get_future().wait();
    EXPECT_EQ(sharedtest::ReadBalance(&t, 1), banktest::kStart + 65) << "every commit once, in order";
    EXPECT_EQ(sharedtest::ReadBalance(&t, 2), banktest::kStart - 65);
    EXPECT_EQ(d_close(&t), 0);
  });
  anchored.get_future().wait();
  Child holder = Spawn([&](const Parent& p) {
    rdb::set_crash_hook([](const char* step) {
      if (std::strcmp(step, "commit:ended") == 0) ::kill(::getpid(), SIGKILL);
    });
    return Holder(p, transport);
  });
  EXPECT_EQ(holder.Receive(), 'L');
  holder.Send('C');
  EXPECT_EQ(holder.Wait(), -SIGKILL);
  std::thread later([&] {
    SharedTask t("later", transport);
    ASSERT_EQ(t.Open(), 0);
    ASSERT_EQ(d_timeout(30, &t), 0);
    const LOCK_REQUEST items[] = {Item(kAccount, 'w'), Item(banktest::kEntry, 'w'),
                                  Item(banktest::kEntriesSet, 'w')};
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(d_trbegin("later", &t), 0);
      ASSERT_EQ(d_lock(3, items, &t, 0), 0);
      ASSERT_EQ(banktest::Book(&t, 2, -5), 0);
      ASSERT_EQ(banktest::Book(&t, 1, 5), 0);
      ASSERT_EQ(d_trend(&t), 0);
    }
    EXPECT_EQ(d_close(&t), 0);
  });
  later.join();
  checked.set_value();
  anchor.join();
  const std::string taf = kaltest::ReadFile(inst_.drive() + "/db/orvia.taf");
  ASSERT_GE(taf.size(), 54u);
  EXPECT_EQ(get_i16(reinterpret_cast<const std::byte*>(taf.data()) + 52), 0) << "logs left listed";
  EXPECT_EQ(CheckWhole(), 0);
}

// A user that starts again under the id of a holder killed after its commit
// point, while others keep the database open, must not write its first
// transaction over the dead holder's log: that log is the only copy of the
// committed change until somebody replays it.
TEST_P(SharedProcTest, AUserRestartedUnderADeadHoldersIdKeepsItsLog) {
  const std::int32_t transport = GetParam();
  // Another user keeps the database open throughout, so no open is a first
  // one that would recover every listed log.
  Child anchor = Spawn([&](const Parent& p) {
    SharedTask a("anchor", transport);
    if (a.Open() != 0) return 10;
    p.Send('O');
    (void)p.Receive();
    return d_close(&a) == 0 ? 0 : 11;
  });
  ASSERT_EQ(anchor.Receive(), 'O');
  ASSERT_NO_FATAL_FAILURE(KillHolderAfterItsCommitPoint(transport));
  {
    // A visit that opens and closes without asking for a lock, by a task that
    // removes its logs at close.
    SharedTask visit("holder", transport);
    ASSERT_EQ(d_on_opt(OPT_DELETELOG, &visit), 0);
    ASSERT_EQ(visit.Open(), 0);
    ASSERT_EQ(d_close(&visit), 0);
  }
  {
    SharedTask again("holder", transport);
    ASSERT_EQ(again.Open(), 0);
    ASSERT_EQ(d_timeout(30, &again), 0);
    ASSERT_EQ(d_trbegin("again", &again), 0);
    // Its first commit touches nothing the dead holder had locked, so no
    // lock request of it is answered with the dead holder's recovery first.
    const LOCK_REQUEST items[] = {Item(kMeta, 'w')};
    ASSERT_EQ(d_lock(1, items, &again, 0), 0);
    ASSERT_EQ(banktest::BumpMeta(&again, banktest::kCommits, nullptr), 0);
    ASSERT_EQ(d_trend(&again), 0);
    ASSERT_EQ(d_close(&again), 0);
    anchor.Close();
    EXPECT_EQ(anchor.Wait(), 0);
  }
  {
    SharedTask reader("reader", transport);
    ASSERT_EQ(reader.Open(), 0);
    ASSERT_EQ(d_timeout(30, &reader), 0);
    EXPECT_EQ(sharedtest::ReadBalance(&reader, 1), banktest::kStart + 40) << "the dead holder's commit is in";
    ASSERT_EQ(d_close(&reader), 0);
  }
  EXPECT_EQ(CheckWhole(), 1) << "the restarted user's commit counts";
}

// ------------------------------------------------------------ random kills

constexpr int kProcesses = 4, kThreads = 4;

// A worker process: kThreads users moving money until the parent closes its
// pipe.
int Worker(const Parent& p, std::int32_t transport, int generation) {
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> users;
  for (int i = 0; i < kThreads; ++i) {
    users.emplace_back([&, i] {
      const std::string name = "w" + std::to_string(generation) + "_" + std::to_string(i);
      SharedTask t(name.c_str(), transport);
      DB_STATUS st = t.Open();
      const char* what = "open";
      if (st == 0) {
        st = d_timeout(30, &t);
        what = "time-out";
      }
      if (st != 0) {
        std::fprintf(stderr, "worker %s: %s status %d\n", name.c_str(), what, static_cast<int>(st));
        failed = 1;
        return;
      }
      std::mt19937 rng(static_cast<unsigned>(generation * 16 + i));
      while (!stop) {
        const DB_STATUS st = sharedtest::Transfer(t.get(), rng);
        if (st != 0 && st != DB_NOT_GRANTED) {
          std::fprintf(stderr, "worker %s: status %d\n", name.c_str(), static_cast<int>(st));
          failed = 1;
          break;
        }
      }
      if (const DB_STATUS st = d_close(&t); st != 0) {
        std::fprintf(stderr, "worker %s: close status %d\n", name.c_str(), static_cast<int>(st));
        failed = 1;
      }
    });
  }
  (void)p.Receive();
  stop = true;
  for (std::thread& th : users) th.join();
  return failed.load();
}

// The total of the balances, read under a read lock by a user of the parent.
std::int64_t Total(TASK_HANDLE* t) {
  const LOCK_REQUEST items[] = {Item(kAccount, 'r')};
  EXPECT_EQ(d_lock(1, items, t, 0), 0);
  std::int64_t total = 0;
  for (std::int32_t id = 1; id <= banktest::kAccounts; ++id) {
    std::int32_t v = 0;
    EXPECT_EQ(banktest::FindAccount(t, id), 0);
    EXPECT_EQ(d_crread(kBalance, &v, t, 0), 0);
    total += v;
  }
  EXPECT_EQ(d_recfree(kAccount, t, 0), 0);
  return total;
}

TEST_P(SharedProcTest, WorkersKilledAtRandomNeverLoseMoney) {
  const std::int32_t transport = GetParam();
  const int seconds = banktest::CountFromEnv("KALVOR_SHARED_SECONDS", 4);
  std::mt19937 rng(20261214);
  int generation = 0, kills = 0;
  std::vector<Child> workers;
  for (int i = 0; i < kProcesses; ++i) {
    workers.push_back(Spawn([&, g = generation++](const Parent& p) { return Worker(p, transport, g); }));
  }
  SharedTask watcher("watcher", transport);
  ASSERT_EQ(watcher.Open(), 0);
  ASSERT_EQ(d_timeout(30, &watcher), 0);
  int checks = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // A reader sums the bank all along: let into the workers' commit windows,
  // it must still never see a transfer half made, nor one its dead committer
  // left half written. It is a process of its own: the workers spawned
  // again below are forked from this one, and a fork while a thread of ours
  // holds a mutex leaves the child locked out for good.
  Child reader = Spawn([&](const Parent& p) {
    SharedTask r("reader", transport);
    if (r.Open() != 0 || d_timeout(30, &r) != 0) return 10;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      (void)p.Receive();
      done = true;
    });
    std::int32_t sums = 0, wrong = 0;
    while (!done) {
      if (Total(r.get()) != std::int64_t{banktest::kAccounts} * banktest::kStart) ++wrong;
      ++sums;
    }
    stopper.join();
    p.Send(&sums, sizeof sums);
    p.Send(&wrong, sizeof wrong);
    return d_close(&r) == 0 ? 0 : 11;
  });
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 400));
    Child& victim = workers[rng() % workers.size()];
    victim.Kill();
    EXPECT_EQ(victim.Wait(), -SIGKILL);
    ++kills;
    victim = Spawn([&, g = generation++](const Parent& p) { return Worker(p, transport, g); });
    EXPECT_EQ(Total(watcher.get()), std::int64_t{banktest::kAccounts} * banktest::kStart)
        << "after kill " << kills;
    ++checks;
  }
  // Every child holds the pipes of those forked before it: all are closed
  // before any is waited for.
  reader.Close();
  for (Child& w : workers) w.Close();
  std::int32_t sums = 0, wrong = 0;
  EXPECT_EQ(::read(reader.from, &sums, sizeof sums), static_cast<ssize_t>(sizeof sums));
  EXPECT_EQ(::read(reader.from, &wrong, sizeof wrong), static_cast<ssize_t>(sizeof wrong));
  EXPECT_EQ(wrong, 0) << "sums that were not the bank's total, of " << sums;
  EXPECT_EQ(reader.Wait(), 0);
  for (Child& w : workers) EXPECT_EQ(w.Wait(), 0);
  // Every lock of every dead user is free: the whole bank is granted.
  ASSERT_EQ(d_trbegin("all", &watcher), 0);
  const LOCK_REQUEST all[] = {Item(kAccount, 'w'), Item(banktest::kEntry, 'w'), Item(kMeta, 'w')};
  EXPECT_EQ(d_lock(3, all, &watcher, 0), 0);
  ASSERT_EQ(d_trabort(&watcher), 0);
  ASSERT_EQ(d_close(&watcher), 0);
  const std::int32_t commits = CheckWhole();
  EXPECT_GT(commits, 0);
  std::cout << Name(::testing::TestParamInfo<std::int32_t>(transport, 0)) << ": " << kills << " kills, " << checks
            << " totals checked, " << sums << " summed by the reader, " << commits << " transfers committed\n";
}

INSTANTIATE_TEST_SUITE_P(Managers, SharedProcTest,
                         ::testing::Values(LMC_GENERAL, LMC_INTERNAL, LMC_NPIPE, LMC_NETBIOS), Name);

}  // namespace
