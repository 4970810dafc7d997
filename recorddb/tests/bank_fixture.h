// A small bank for the tests that kill a committing writer or open the
// database against one. Accounts have a unique id and are listed in the
// system record's set; each owns the entries booked on it, keyed by their
// account's id; a meta record counts the committed transactions. Every
// transaction keeps three rules that a half-applied one would break:
//   an account's balance is its base plus the amounts of its entries;
//   the balances add up to kAccounts * kStart;
//   the meta record counts exactly the transactions committed.
// Key pages of five entries and a small cache make trees reshape and pages
// spill all the time.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dio.h"
#include "engine_fixture.h"
#include "keytree_check.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "task.h"

namespace banktest {

constexpr std::int32_t kMeta = 10001, kAccount = 10002, kEntry = 10003;
constexpr std::int32_t kCommits = 1000, kNextId = 1001;
constexpr std::int32_t kId = 2000, kBase = 2001, kBalance = 2002;
constexpr std::int32_t kAccountId = 3000, kAmount = 3001;
constexpr std::int32_t kAccountsSet = 20000, kEntriesSet = 20001;
constexpr std::int32_t kAccountsIndex = 0, kEntriesIndex = 1;  // set table indexes
constexpr std::int32_t kKeyFile = 1;
constexpr std::int32_t kAccounts = 6, kStart = 1000;

inline const char* kSchema =
    "page 512\n"
    "file data bank.dat page 128\n"
    "file key bank.key page 80 slots 5\n"
    "record sysrec system in bank.dat\n"
    "record meta in bank.dat\n"
    "  field commits long\n"
    "  field next_id long\n"
    "record account in bank.dat\n"
    "  field id long unique key in bank.key\n"
    "  field base long\n"
    "  field balance long\n"
    "record entry in bank.dat\n"
    "  field account_id long duplicate key in bank.key\n"
    "  field amount long\n"
    "set accounts owner sysrec order last\n"
    "  member account\n"
    "set entries owner account order last\n"
    "  member entry\n";

// How a task opens the bank: the mode, an open-file limit (0: the default)
// and options switched on.
struct Settings {
  const char* mode;
  std::int32_t max_files;
  std::uint32_t options;
};

// A task keeping its activity file and log beside the database.
class BankTask : public rdbtest::Task {
 public:
  explicit BankTask(const Settings& s) : mode_(s.mode) {
    EXPECT_EQ(d_dbtaf("\\db\\", get()), 0);
    EXPECT_EQ(d_dblog("\\db\\", get()), 0);
    EXPECT_EQ(d_setpages(6, 3, get()), 0);
    if (s.max_files > 0) {
      EXPECT_EQ(d_setfiles(s.max_files, get()), 0);
    }
    if (s.options != 0) {
      EXPECT_EQ(d_on_opt(s.options, get()), 0);
    }
    if (mode_ != "o") {
      EXPECT_EQ(d_lockcomm(LMC_INTERNAL, get()), 0);
      EXPECT_EQ(d_dbuserid("banker", get()), 0);
    }
  }
  DB_STATUS Open() { return d_open("\\db\\bank", mode_.c_str(), get()); }

 private:
  std::string mode_;
};

inline std::string Describe(const Settings& s) {
  std::string n = std::string("mode_") + s.mode;
  if (s.max_files > 0) n += "_files" + std::to_string(s.max_files);
  if (s.options & OPT_CLOSEFILES) n += "_closefiles";
  return n;
}

inline void PrintTo(const Settings& s, std::ostream* os) { *os << Describe(s); }

inline DB_ADDRESS SystemRecord(TASK_HANDLE* t) { return t->context->dbs[0].system_record; }

// The first status of a sequence that is not 0.
#define BANK_TRY(call)            \
  do {                            \
    const DB_STATUS st_ = (call); \
    if (st_ != 0) return st_;     \
  } while (0)

// Makes `record` the owner of `set` and the current record.
[[nodiscard]] inline DB_STATUS MakeOwner(TASK_HANDLE* t, std::int32_t set, DB_ADDRESS record) {
  BANK_TRY(d_crset(&record, t, 0));
  return d_setor(set, t, 0);
}

// Adds one to the meta record's field and returns its old value in *old.
[[nodiscard]] inline DB_STATUS BumpMeta(TASK_HANDLE* t, std::int32_t field, std::int32_t* old) {
  BANK_TRY(d_recfrst(kMeta, t, 0));
  std::int32_t v = 0;
  BANK_TRY(d_crread(field, &v, t, 0));
  if (old != nullptr) *old = v;
  ++v;
  return d_crwrite(field, &v, t, 0);
}

[[nodiscard]] inline DB_STATUS FindAccount(TASK_HANDLE* t, std::int32_t id) { return d_keyfind(kId, &id, t, 0); }

[[nodiscard]] inline DB_STATUS AddToField(TASK_HANDLE* t, std::int32_t field, std::int32_t delta) {
  std::int32_t v = 0;
  BANK_TRY(d_crread(field, &v, t, 0));
  v += delta;
  return d_crwrite(field, &v, t, 0);
}

// Books `amount` on the account: a new entry in its set, its balance moved.
[[nodiscard]] inline DB_STATUS Book(TASK_HANDLE* t, std::int32_t id, std::int32_t amount) {
  BANK_TRY(FindAccount(t, id));
  BANK_TRY(d_setor(kEntriesSet, t, 0));
  BANK_TRY(AddToField(t, kBalance, amount));
  std::array<std::int32_t, 2> entry{id, amount};
  BANK_TRY(d_fillnew(kEntry, entry.data(), t, 0));
  return d_connect(kEntriesSet, t, 0);
}

// Creates the bank: kAccounts accounts holding kStart each.
inline void Create(const kaltest::ScratchInstall& inst) {
  rdbtest::WriteDictionary(inst, "/db/bank.dbd", kSchema);
  BankTask t(Settings{"o", 0, 0});
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  const std::array<std::int32_t, 2> meta{0, kAccounts + 1};
  ASSERT_EQ(d_fillnew(kMeta, meta.data(), &t, 0), 0);
  for (std::int32_t id = 1; id <= kAccounts; ++id) {
    const std::array<std::int32_t, 3> acc{id, kStart, kStart};
    ASSERT_EQ(d_fillnew(kAccount, acc.data(), &t, 0), 0);
    DB_ADDRESS a = 0;
    ASSERT_EQ(d_crget(&a, &t, 0), 0);
    ASSERT_EQ(MakeOwner(&t, kAccountsSet, SystemRecord(&t)), 0);
    ASSERT_EQ(d_crset(&a, &t, 0), 0);
    ASSERT_EQ(d_connect(kAccountsSet, &t, 0), 0);
  }
  ASSERT_EQ(d_close(&t), 0);
}

// A test of one setting on a fresh bank.
class BankTest : public ::testing::TestWithParam<Settings> {
 protected:
  void SetUp() override { Create(inst_); }
  kaltest::ScratchInstall inst_;
};

// One transaction of the writer, chosen by `rng`: a transfer between two
// accounts (most of the time), the oldest entry of an account folded into
// its base, or a new empty account.
[[nodiscard]] inline DB_STATUS Transact(TASK_HANDLE* t, std::mt19937& rng) {
  BANK_TRY(d_trbegin("bank", t));
  DB_STATUS st = [&]() -> DB_STATUS {
    std::int32_t next_id = 0;
    BANK_TRY(d_recfrst(kMeta, t, 0));
    BANK_TRY(d_crread(kNextId, &next_id, t, 0));
    const std::uint32_t op = rng() % 10;
    const auto pick = [&] {
      return static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(next_id - 1));
    };
    if (op < 7) {
      const std::int32_t from = pick(), to = pick();
      const auto amount = static_cast<std::int32_t>(1 + rng() % 50);
      BANK_TRY(Book(t, from, -amount));
      BANK_TRY(Book(t, to, amount));
    } else if (op < 9) {
      const std::int32_t id = pick();
      BANK_TRY(FindAccount(t, id));
      BANK_TRY(d_setor(kEntriesSet, t, 0));
      const DB_STATUS found = d_findfm(kEntriesSet, t, 0);
      if (found == 0) {
        std::int32_t amount = 0;
        BANK_TRY(d_crread(kAmount, &amount, t, 0));
        BANK_TRY(d_disdel(t, 0));
        BANK_TRY(FindAccount(t, id));
        BANK_TRY(AddToField(t, kBase, amount));
      } else if (found != DB_END_OF_SET) {
        return found;
      }
    } else {
      BANK_TRY(BumpMeta(t, kNextId, &next_id));
      const std::array<std::int32_t, 3> acc{next_id, 0, 0};
      BANK_TRY(d_fillnew(kAccount, acc.data(), t, 0));
      DB_ADDRESS a = 0;
      BANK_TRY(d_crget(&a, t, 0));
      BANK_TRY(MakeOwner(t, kAccountsSet, SystemRecord(t)));
      BANK_TRY(d_crset(&a, t, 0));
      BANK_TRY(d_connect(kAccountsSet, t, 0));
    }
    return BumpMeta(t, kCommits, nullptr);
  }();
  if (st != 0) {
    EXPECT_EQ(d_trabort(t), 0) << "undoing a failed transfer (" << st << ")";
    return st;
  }
  return d_trend(t);
}

// The body of a writer process: opens the bank, writes one byte to
// `report_fd` once open and one after every commit, and commits until
// `stop_fd` (when not -1) reads end of file; then closes. Returns the exit
// code: 0, or 10 + the step that failed (the status goes to stderr).
[[nodiscard]] inline int RunWriter(const Settings& s, std::uint32_t seed, int report_fd, int stop_fd) {
  BankTask t(s);
  std::mt19937 rng(seed);
  auto failed = [](int step, DB_STATUS st) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "writer step %d: status %d\n", step, static_cast<int>(st));
    if (n > 0) (void)!::write(2, text, static_cast<std::size_t>(n));
    return 10 + step;
  };
  if (DB_STATUS st = t.Open()) return failed(0, st);
  const char byte = 1;
  if (::write(report_fd, &byte, 1) != 1) return failed(1, 0);
  while (true) {
    if (stop_fd >= 0) {
      pollfd p{stop_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;
    }
    if (DB_STATUS st = Transact(t.get(), rng)) return failed(2, st);
    if (::write(report_fd, &byte, 1) != 1) return failed(3, 0);
  }
  if (DB_STATUS st = d_close(&t)) return failed(4, st);
  return 0;
}

// Counts the bytes a writer reports, up to end of file (the writer ended).
inline int DrainReports(int fd) {
  int n = 0;
  char buf[512];
  while (true) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      n += static_cast<int>(got);
    } else if (got == 0 || errno != EINTR) {
      return n;
    }
  }
}

// Walks one occurrence of a set from its owner: the count, first and last
// agree with the chain, every member names the owner and its neighbours
// point back. `members` receives the chain.
inline ::testing::AssertionResult WalkSet(std::int32_t set_index, DB_ADDRESS owner,
                                          std::vector<DB_ADDRESS>* members) {
  members->clear();
  std::byte* slot = nullptr;
  if (DB_STATUS st = dio_read_slot(owner, false, &slot)) return ::testing::AssertionFailure() << "owner: " << st;
  SetPointer sp;
  if (DB_STATUS st = rec_get_set_ptr(set_index, slot, &sp)) return ::testing::AssertionFailure() << "set: " << st;
  DB_ADDRESS prev = 0;
  for (DB_ADDRESS m = sp.first; m != 0;) {
    if (members->size() > 100000) return ::testing::AssertionFailure() << "set " << set_index << " does not end";
    if (DB_STATUS st = dio_read_slot(m, false, &slot)) return ::testing::AssertionFailure() << m << ": " << st;
    MemberPointer mp;
    if (DB_STATUS st = rec_get_member_ptr(set_index, slot, &mp)) return ::testing::AssertionFailure() << st;
    if (mp.owner != owner || mp.prev != prev) {
      return ::testing::AssertionFailure()
             << "member " << m << " of set " << set_index << " names owner " << mp.owner << " and previous "
             << mp.prev << ", not " << owner << " and " << prev;
    }
    members->push_back(m);
    prev = m;
    m = mp.next;
  }
  if (sp.count != static_cast<std::int32_t>(members->size()) || sp.last != prev) {
    return ::testing::AssertionFailure()
           << "set " << set_index << " of " << owner << " counts " << sp.count << " and ends at " << sp.last
           << "; its chain has " << members->size() << " ending at " << prev;
  }
  return ::testing::AssertionSuccess();
}

// Reads fields of the current record.
inline std::int32_t Field(TASK_HANDLE* t, std::int32_t field) {
  std::int32_t v = 0;
  EXPECT_EQ(d_crread(field, &v, t, 0), 0) << "field " << field;
  return v;
}

// Checks an open bank: the key file's shape and entries against the
// records, both sets both ways, every account's balance against its base and
// entries, the total, and that no entry is outside a set. Returns the
// committed transactions the meta record counts (-1 on a failure).
inline std::int32_t CheckBank(TASK_HANDLE* t) {
  EXPECT_TRUE(rdbtest::CheckKeyEntriesMatchRecords(t, kKeyFile));
  EXPECT_EQ(d_recfrst(kMeta, t, 0), 0);
  const std::int32_t commits = Field(t, kCommits);
  const std::int32_t next_id = Field(t, kNextId);
  std::vector<DB_ADDRESS> accounts;
  {
    ApiFrame frame(t, 0);
    EXPECT_TRUE(WalkSet(kAccountsIndex, SystemRecord(t), &accounts));
  }
  EXPECT_EQ(static_cast<std::int32_t>(accounts.size()), next_id - 1) << "every account listed once";
  std::int64_t total = 0;
  std::size_t entries = 0;
  std::set<std::int32_t> ids;
  for (DB_ADDRESS a : accounts) {
    EXPECT_EQ(d_crset(&a, t, 0), 0);
    const std::int32_t id = Field(t, kId), base = Field(t, kBase), balance = Field(t, kBalance);
    ids.insert(id);
    std::vector<DB_ADDRESS> chain;
    {
      ApiFrame frame(t, 0);
      EXPECT_TRUE(WalkSet(kEntriesIndex, a, &chain)) << "account " << id;
    }
    std::int64_t sum = base;
    for (DB_ADDRESS e : chain) {
      EXPECT_EQ(d_crset(&e, t, 0), 0);
      EXPECT_EQ(Field(t, kAccountId), id) << "entry " << e << " in the set of account " << id;
      sum += Field(t, kAmount);
    }
    EXPECT_EQ(sum, balance) << "account " << id;
    total += balance;
    entries += chain.size();
  }
  EXPECT_EQ(static_cast<std::int32_t>(ids.size()), next_id - 1);
  if (!ids.empty()) {
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), next_id - 1);
  }
  EXPECT_EQ(total, std::int64_t{kAccounts} * kStart) << "the money is all there";
  std::size_t live_entries = 0;
  for (DB_STATUS st = d_recfrst(kEntry, t, 0); st == 0; st = d_recnext(t, 0)) ++live_entries;
  EXPECT_EQ(live_entries, entries) << "every entry is in its account's set";
  return ::testing::Test::HasFailure() ? -1 : commits;
}

#undef BANK_TRY

// The number a test reads from the environment, or `fallback`.
inline int CountFromEnv(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

}  // namespace banktest
