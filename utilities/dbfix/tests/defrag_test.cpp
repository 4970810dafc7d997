// Compaction of a node whose instance file has two deleted slots among six:
// the last record fills the first hole, every pointer follows it, the file
// is cut, a check is clean and the record engine finds every instance by
// its key. Then the same compaction killed at random moments: the node is
// afterwards either the old one or the new one, and a check of it is clean.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "dbfix/fix.h"
#include "dbfix/stage.h"
#include "dbfixtest/damage.h"
#include "pass_run.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/testnode.h"

namespace {

using dbfixtest::DamagedNode;
using dbfixtest::Has;
using dbfixtest::PassRun;
using dbfixtest::RunAll;
using dbfixtest::RunPass;
using dbfixtest::TextOf;

constexpr int kInstanceFile = 5;

// Instances in slots 3 and 5 made to name no event; a fix deletes them (and
// their attendees), leaving live slots 1, 2, 4 and 6 and the chain 3, 5.
void MakeHoles(DamagedNode& node) {
  node.OrphanInstances();
  ASSERT_EQ(RunAll(node, true).status, dbfix::PASS_FIXED);
  ASSERT_EQ(node.Page0Word(kInstanceFile, 0), 3u);
  ASSERT_EQ(node.Page0Word(kInstanceFile, 1), 7u);
}

std::map<std::string, std::string> DataFiles(const DamagedNode& node) {
  std::map<std::string, std::string> out;
  for (const auto& [name, hash] : node.Hashes())
    if (name.ends_with(".dat")) out[name] = hash;
  return out;
}

int CountKeys(std::int32_t key) {
  TASK_HANDLE task{};
  EXPECT_EQ(dt_opentask(&task), 0);
  EXPECT_EQ(kaltest::OpenNode(&task, "/users/kalvor/db/nodes/N1", "o"), 0);
  EXPECT_EQ(d_keybuild(&task, 0), 0);
  int n = 0;
  for (DB_STATUS st = d_keyfrst(key, &task, 0); st == 0; st = d_keynext(key, &task, 0)) ++n;
  EXPECT_EQ(d_close(&task), 0);
  EXPECT_EQ(dt_closetask(&task), 0);
  return n;
}

TEST(Defragmentation, TheLastRecordFillsTheFirstHoleAndTheFileIsCut) {
  DamagedNode node;
  MakeHoles(node);
  const std::string moved = node.ReadSlot(kInstanceFile, 6, 64).substr(6);
  const PassRun r = RunPass(node, dbfix::main_dbdef, {"dbdef", "-f", "-ofs", "-pix", "5"});
  EXPECT_EQ(r.status, dbfix::PASS_FIXED) << r.out;
  EXPECT_TRUE(Has(r.out, TextOf(dbfix::FIX_DEFRAGMENTED) + " New number of records:4")) << r.out;
  EXPECT_EQ(node.Page0Word(kInstanceFile, 0), 0u);
  EXPECT_EQ(node.Page0Word(kInstanceFile, 1), 5u);
  // Slot 3 holds the record of slot 6 (its own address word aside).
  EXPECT_EQ(node.ReadSlot(kInstanceFile, 3, 64).substr(6), moved);
  EXPECT_FALSE(std::filesystem::exists(node.native_perm() + "/" + dbfix::kStageDir));
  const PassRun again = RunAll(node, false);
  EXPECT_EQ(again.status, dbfix::PASS_OK) << again.out;
  EXPECT_EQ(CountKeys(kalvor::INSTANCEREC_instanceKey), 4);
}

// Runs the compaction in a child, killed after `delay` unless it is null;
// how long the child ran.
std::chrono::microseconds ChildRun(const DamagedNode& node, std::chrono::microseconds delay) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(2);
    if (!pl::change_dir(node.perm())) ::_exit(2);
    // The pass frame blanks the options it takes: the words must be writable.
    char prog[] = "dbdef", fix[] = "-f", ofs[] = "-ofs", pix[] = "-pix", file[] = "5";
    char* argv[] = {prog, fix, ofs, pix, file, nullptr};
    const int status = dbfix::main_dbdef(5, argv);
    std::fflush(stdout);
    ::_exit(status);
  }
  if (delay.count() > 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

TEST(Defragmentation, AKilledRunLeavesTheOldNodeOrTheNewOne) {
  // A bounded number of runs here; KAL_DBFIX_CRASH_RUNS asks for more.
  const char* env = std::getenv("KAL_DBFIX_CRASH_RUNS");
  const int runs = env != nullptr ? std::atoi(env) : 4;
  std::mt19937 random(38);
  int old_seen = 0, new_seen = 0;
  // The first run is not killed: it says how long a whole run takes.
  std::chrono::microseconds whole{0};
  for (int i = 0; i <= runs; ++i) {
    DamagedNode node;
    MakeHoles(node);
    const auto before = DataFiles(node);
    // Every other kill aims at the end of the run, where the files are put in place.
    const std::int64_t t = whole.count();
    const std::int64_t from = i % 2 == 0 ? t * 85 / 100 : 1, to = i % 2 == 0 ? t * 110 / 100 : t;
    const auto delay =
        std::chrono::microseconds(i == 0 ? 0 : std::uniform_int_distribution<std::int64_t>(from, to)(random));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    const auto ran = ChildRun(node, delay);
    if (i == 0) whole = ran;
    // The next start finishes or undoes what the killed run left.
    const std::filesystem::path old = std::filesystem::current_path();
    ASSERT_TRUE(pl::change_dir(node.perm()));
    ASSERT_TRUE(dbfix::stage_recover());
    std::filesystem::current_path(old);
    const bool is_old = DataFiles(node) == before;
    if (is_old) {
      ++old_seen;
    } else {
      ++new_seen;
      EXPECT_EQ(node.Page0Word(kInstanceFile, 1), 5u);
    }
    const PassRun check = RunAll(node, false);
    EXPECT_EQ(check.status, dbfix::PASS_OK) << check.out;
  }
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
}

}  // namespace
