// The bank of bank_fixture.h shared by several users: a task opened in mode
// "s" under its own user id, a transfer under the locks of the bank's write
// path, and a read of a balance under a read lock.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "bank_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"

namespace sharedtest {

using banktest::kAccount;
using banktest::kBalance;
using banktest::kEntriesSet;
using banktest::kEntry;
using banktest::kMeta;

// The name of the lock manager service the tasks of a test reach over
// transports 2 and 13 (empty: the engine's default).
inline std::string lock_manager_name;

// A task of the bank for user `user` over lock manager transport
// `transport`, its activity file and log beside the database.
class SharedTask : public rdbtest::Task {
 public:
  explicit SharedTask(const char* user, std::int32_t transport = LMC_INTERNAL) {
    EXPECT_EQ(d_dbtaf("\\db\\", get()), 0);
    EXPECT_EQ(d_dblog("\\db\\", get()), 0);
    EXPECT_EQ(d_setpages(6, 3, get()), 0);
    EXPECT_EQ(d_lockcomm(transport, get()), 0);
    if (!lock_manager_name.empty()) {
      EXPECT_EQ(d_lockmgr(lock_manager_name.c_str(), get()), 0);
    }
    EXPECT_EQ(d_dbuserid(user, get()), 0);
  }
  DB_STATUS Open(const char* mode = "s") { return d_open("\\db\\bank", mode, get()); }
};

inline LOCK_REQUEST Item(std::int32_t number, char kind) {
  return LOCK_REQUEST{static_cast<std::uint32_t>(number), kind};
}

// The changes of one transfer of 1 to 50 between two random accounts, after
// `locked`, the status of taking their locks: the entries and the commit count.
[[nodiscard]] inline DB_STATUS TransferChanges(TASK_HANDLE* t, std::mt19937& rng, DB_STATUS locked) {
  DB_STATUS st = locked;
  const auto from = static_cast<std::int32_t>(1 + rng() % banktest::kAccounts);
  const auto to = static_cast<std::int32_t>(1 + rng() % banktest::kAccounts);
  const auto amount = static_cast<std::int32_t>(1 + rng() % 50);
  if (st == 0) st = banktest::Book(t, from, -amount);
  if (st == 0) st = banktest::Book(t, to, amount);
  if (st == 0) st = banktest::BumpMeta(t, banktest::kCommits, nullptr);
  return st;
}

// One transfer (TransferChanges) in a transaction; on a failure the
// transaction is abandoned and the locks given back.
[[nodiscard]] inline DB_STATUS Transfer(TASK_HANDLE* t, std::mt19937& rng) {
  DB_STATUS st = d_trbegin("transfer", t);
  if (st != 0) return st;
  const LOCK_REQUEST items[] = {Item(kAccount, 'w'), Item(kEntry, 'w'), Item(kMeta, 'w'), Item(kEntriesSet, 'w')};
  st = TransferChanges(t, rng, d_lock(4, items, t, 0));
  if (st != 0) {
    (void)d_trabort(t);
    (void)d_freeall(t);
    return st;
  }
  return d_trend(t);
}

// The balance of account `id`, read under a read lock given up afterwards;
// -1 when a step fails.
inline std::int32_t ReadBalance(TASK_HANDLE* t, std::int32_t id) {
  const LOCK_REQUEST items[] = {Item(kAccount, 'r')};
  if (d_lock(1, items, t, 0) != 0) return -1;
  std::int32_t v = -1;
  if (banktest::FindAccount(t, id) != 0 || d_crread(kBalance, &v, t, 0) != 0) v = -1;
  if (d_recfree(kAccount, t, 0) != 0) return -1;
  return v;
}

}  // namespace sharedtest
