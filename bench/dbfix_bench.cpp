// kaldbfix on a node of 10^5 events against SQLite on the same events: a
// check (kaldbfix -c) against "PRAGMA integrity_check", and a fix (kaldbfix
// -f, which ends with the key rebuild) against "PRAGMA integrity_check" then
// "VACUUM". Each run is a program of its own, started and waited for as an
// operator's shell would: kaldbfix itself, and for SQLite this bench started
// again in its peer mode, so both start from an empty process. The figures
// are the wall time of the run and its peak resident memory: the child's
// ru_maxrss as wait4 gives it, which takes in the key rebuild program that
// kaldbfix -f starts (RUSAGE_CHILDREN would give the largest run so far).
//
// The node is made once through the calendar layer: two users, 10^5 events
// of one of them, each with one instance both attend. SQLite holds the same
// events as its users would: tables of events, instances and attendees with
// their keys as indexes, in the default rollback journal with
// synchronous=FULL. A node with a service of the suite running on the
// machine makes kaldbfix refuse; such a run is tried again a little later.
//
// Every case runs 5 times with the runs of all cases shuffled together
// (bench_report.h); the closing table gives the medians and the ratios.
// Files live under $TMPDIR, which must be a disk; the path and its file
// system are printed. --help lists the flags; --quick is one repetition.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON &&
//      ninja -C build-bench kal_bench_dbfix && build-bench/bench/kal_bench_dbfix
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/ntsys.h"
#include "bench_env.h"
#include "bench_report.h"
#include "dbfix/driver.h"
#include "dbfixtest/large_node.h"
#include "kaltest/scratch.h"
#include "pl/registry.h"

extern char** environ;

namespace {

constexpr int kEvents = 100000;
constexpr int kRefusedTries = 30;
constexpr int kRefusedWaitMs = 2000;
constexpr const char* kPeerFlag = "--sqlite-peer";

// What one child run took.
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peak_kb = 0;
  int exit = -1;
};

ChildRun Spawn(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ChildRun r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.ok = r.exit == 0;
  return r;
}

// The node, the SQLite file and this program's path, made once in main.
struct Setup {
  dbfixtest::LargeNode* node = nullptr;
  std::string sqlite_file;
  std::string self;
};
Setup g_setup;

// Runs kept by case name: seconds and peak kilobytes.
std::map<std::string, std::vector<ChildRun>>& Runs() {
  static std::map<std::string, std::vector<ChildRun>> runs;
  return runs;
}
int g_refused = 0;

// kaldbfix in a mode; a refusal (a service of the suite runs on the
// machine: another program's engine) is waited out.
ChildRun Kaldbfix(const std::vector<std::string>& args) {
  const std::string log = g_setup.node->install().drive() + "/users/kalvor/log/dbfix.log";
  for (int i = 0; i < kRefusedTries; ++i) {
    std::filesystem::remove(log);
    const ChildRun r = Spawn(KAL_DBFIX_PROGRAM, args);
    // A refused run writes no log.
    if (r.exit != dbfix::kExitStopped || std::filesystem::exists(log)) return r;
    ++g_refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRefusedWaitMs));
  }
  return ChildRun{};
}

void Keep(benchmark::State& state, const std::string& name, const ChildRun& r) {
  if (!r.ok) {
    const std::string why = "the run failed (exit " + std::to_string(r.exit) + ")";
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetIterationTime(r.seconds);
  state.counters["peak_MB"] = static_cast<double>(r.peak_kb) / 1024;
  Runs()[name].push_back(r);
}

void BM_KaldbfixCheck(benchmark::State& state) {
  for (auto _ : state) Keep(state, "KaldbfixCheck", Kaldbfix({"kaldbfix", "-c", "-p", "-r", "-n", "7"}));
}

void BM_KaldbfixFix(benchmark::State& state) {
  for (auto _ : state) Keep(state, "KaldbfixFix", Kaldbfix({"kaldbfix", "-f", "-y", "-p", "-r", "-n", "7"}));
}

void BM_SqliteCheck(benchmark::State& state) {
  for (auto _ : state)
    Keep(state, "SqliteCheck", Spawn(g_setup.self, {"peer", kPeerFlag, "check", g_setup.sqlite_file}));
}

void BM_SqliteFix(benchmark::State& state) {
  for (auto _ : state)
    Keep(state, "SqliteFix", Spawn(g_setup.self, {"peer", kPeerFlag, "fix", g_setup.sqlite_file}));
}

BENCHMARK(BM_KaldbfixCheck)->Name("KaldbfixCheck")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SqliteCheck)->Name("SqliteCheck")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_KaldbfixFix)->Name("KaldbfixFix")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SqliteFix)->Name("SqliteFix")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// ---- SQLite

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", sql, error != nullptr ? error : "?");
  sqlite3_free(error);
  return false;
}

// The same events as the node: ids from 1, one instance each, the two users
// attending it.
bool FillSqlite(const std::string& file) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db,
                 "CREATE TABLE event(id INTEGER PRIMARY KEY, node INTEGER, owner INTEGER, creator INTEGER,"
                 " created INTEGER, modifier INTEGER, modified INTEGER, access INTEGER, class INTEGER,"
                 " comment_stream INTEGER, title TEXT);"
                 "CREATE INDEX event_owner ON event(owner);"
                 "CREATE TABLE instance(event INTEGER REFERENCES event(id), instance INTEGER, start INTEGER,"
                 " duration INTEGER, attendees INTEGER, PRIMARY KEY(event, instance));"
                 "CREATE INDEX instance_start ON instance(start);"
                 "CREATE TABLE attendee(event INTEGER, instance INTEGER, item INTEGER, reply INTEGER,"
                 " reminder INTEGER, PRIMARY KEY(event, instance, item));"
                 "CREATE INDEX attendee_item ON attendee(item, event);") &&
            Exec(db, "BEGIN");
  sqlite3_stmt *ev = nullptr, *in = nullptr, *at = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db, "INSERT INTO event VALUES(?,7,256,256,?,256,?,0,0,0,?)", -1, &ev, nullptr) ==
           SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO instance VALUES(?,1,?,?,2)", -1, &in, nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db, "INSERT INTO attendee VALUES(?,1,?,0,0)", -1, &at, nullptr) == SQLITE_OK;
  for (int e = 0; ok && e < kEvents; ++e) {
    char title[32];
    std::snprintf(title, sizeof title, "Review %d", e);
    sqlite3_bind_int(ev, 1, e + 1);
    sqlite3_bind_int(ev, 2, 1000000 + e);
    sqlite3_bind_int(ev, 3, 1000000 + e);
    sqlite3_bind_text(ev, 4, title, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(in, 1, e + 1);
    sqlite3_bind_int(in, 2, 12000 + e);
    sqlite3_bind_int(in, 3, 30 + e % 90);
    ok = sqlite3_step(ev) == SQLITE_DONE && sqlite3_step(in) == SQLITE_DONE;
    for (int item : {256, 257}) {
      sqlite3_bind_int(at, 1, e + 1);
      sqlite3_bind_int(at, 2, item);
      ok = ok && sqlite3_step(at) == SQLITE_DONE;
      sqlite3_reset(at);
    }
    sqlite3_reset(ev);
    sqlite3_reset(in);
  }
  for (sqlite3_stmt* s : {ev, in, at}) sqlite3_finalize(s);
  ok = ok && Exec(db, "COMMIT");
  return sqlite3_close(db) == SQLITE_OK && ok;
}

// The peer mode: what an operator runs on the SQLite file.
int SqlitePeer(const std::string& mode, const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
  sqlite3_stmt* check = nullptr;
  bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
  sqlite3_finalize(check);
  if (ok && mode == "fix") ok = Exec(db, "VACUUM");
  return sqlite3_close(db) == SQLITE_OK && ok ? 0 : 1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MedianOf(const std::string& name, bool memory) {
  std::vector<double> v;
  for (const ChildRun& r : Runs()[name]) v.push_back(memory ? static_cast<double>(r.peak_kb) : r.seconds);
  return Median(v);
}

std::uint64_t BytesUnder(const std::string& dir) {
  std::uint64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

constexpr const char* kUsage =
    "kal_bench_dbfix: kaldbfix against SQLite on 10^5 events: a check (kaldbfix -c against\n"
    "PRAGMA integrity_check) and a fix (kaldbfix -f against integrity_check and VACUUM), each\n"
    "run as a program of its own: wall time and peak resident memory.\n"
    "\n"
    "  --quick   a short run: one repetition of each case\n"
    "  --help    this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp), which must be a disk.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kPeerFlag) == 0) return SqlitePeer(argv[2], argv[3]);
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  std::printf("dbfix bench: %s; load average %s at the start\n",
              kalbench::StorageNote(kalbench::ScratchBase()).c_str(), kalbench::LoadAverage().c_str());

  const auto made = std::chrono::steady_clock::now();
  dbfixtest::LargeNode node(kEvents);
  if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
    std::fprintf(stderr, "the node of %d events could not be made\n", kEvents);
    return 1;
  }
  node.UseKeyBuild(KAL_KEYBUILD_PROGRAM);
  // kaldbfix finds the installation through the registry, as installed.
  if (pl::reg::create_key(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey) != 0 ||
      pl::reg::write_string(pl::reg::Hive::kLocalMachine, kNtSysSuiteKey, kNtSysInstallValue,
                            node.install().drive()) != 0) {
    std::fprintf(stderr, "the registry of the scratch installation cannot be written\n");
    return 1;
  }
  g_setup.node = &node;
  g_setup.self = std::filesystem::canonical("/proc/self/exe").string();
  g_setup.sqlite_file = node.install().root() + "/events.db";
  if (!FillSqlite(g_setup.sqlite_file)) {
    std::fprintf(stderr, "the SQLite file could not be made\n");
    return 1;
  }
  std::printf("made in %.1f s: node %.1f MB (data and keys), SQLite file %.1f MB\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count(),
              static_cast<double>(BytesUnder(node.native_perm())) / 1e6,
              static_cast<double>(std::filesystem::file_size(g_setup.sqlite_file)) / 1e6);

  benchmark::ConsoleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nkaldbfix / SQLite, medians of each run as a program of 10^5 events; load average %s at the end:\n",
      kalbench::LoadAverage().c_str());
  kalbench::SummaryHeader("kaldbfix", "SQLite");
  const struct {
    const char* what;
    const char* ours;
    const char* peer;
  } rows[] = {
      {"check: wall time", "KaldbfixCheck", "SqliteCheck"},
      {"fix: wall time", "KaldbfixFix", "SqliteFix"},
  };
  for (const auto& r : rows)
    kalbench::SummaryRow(r.what, MedianOf(r.ours, false), MedianOf(r.peer, false), 1, "s");
  for (const auto& r : rows) {
    const std::string what = std::string(r.what).substr(0, std::string(r.what).find(':')) + ": peak memory";
    kalbench::SummaryRow(what, MedianOf(r.ours, true), MedianOf(r.peer, true), 1024, "MB");
  }
  std::printf("(ratio: kaldbfix's figure over SQLite's; above 1 kaldbfix takes more)\n");
  if (g_refused > 0)
    std::printf("kaldbfix refused %d time(s) while a service of the suite ran; those were retried\n", g_refused);
  benchmark::Shutdown();
  return 0;
}
