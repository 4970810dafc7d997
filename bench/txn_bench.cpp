// Durable transactions of the record database engine against SQLite in WAL
// mode with synchronous=FULL, on the same work: one owner record and ten
// member records, each with a unique key, the members connected to the owner
// (an indexed owner column in SQLite). Two shapes: one such unit per
// committed transaction, and a bulk load of many units in one transaction.
// Both engines get a 2 MiB page cache; the engine's bulk load is also run
// with its default 17-page cache, where most pages spill to the log. The
// bulk clock of each runs until the load is in its database files: the
// engine's commit writes its data and key files, so SQLite's clock takes in
// the checkpoint that moves the load from its log into the database (PRAGMA
// wal_checkpoint(FULL)).
//
// Concurrent writers: 1, 2, 4 and 8 threads committing one unit per
// transaction into ONE database on both sides: each SQLite thread its own
// connection (WAL lets one writer in at a time; the others wait on its
// lock), each engine thread its own task and user opening the database in
// shared mode ("s") through the shared-file lock manager (--lmc=shm: the
// shared-memory one; --lmc=kallckd: the lock manager service as kalengd runs
// it), locking the owner and member records and the set for each
// transaction. Reported per commit of all threads together.
//
// Every case runs 5 times (--benchmark_repetitions=N to change), the runs of
// all cases shuffled together so that a change of the machine's load hits
// both engines alike. The files live under $TMPDIR (or /tmp), which must be
// a disk: on a memory file system syncs cost nothing; the path and its file
// system are printed. Prints the ratios (engine / SQLite) of the median time
// per unit at the end. --help lists the flags; --quick is a short run.
//
// --commits=N or --sqlite-commits=N: only N single-writer commits of one
// engine and nothing else, to count their system calls, e.g.
//   strace -f -c -e trace=fsync,fdatasync kal_bench_txn --commits=100
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_report.h"
#include "lockd_service.h"
#include "kaltest/scratch.h"
#include "pl/bytes.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/schema.h"
#include "recorddb/transactions.h"

namespace {

constexpr int kMembers = 10;

constexpr const char* kSchema =
    "page 1024\n"
    "file data bench.dat\n"
    "file key bench.key\n"
    "record sysrec system in bench.dat\n"
    "record owner in bench.dat\n"
    "  field id long unique key in bench.key\n"
    "  field name char[16]\n"
    "record member in bench.dat\n"
    "  field id long unique key in bench.key\n"
    "  field owner long\n"
    "  field name char[16]\n"
    "set members owner owner order last\n"
    "  member member\n";
constexpr std::int32_t kOwner = 10001, kMember = 10002, kMembersSet = 20000;

// The installation every engine database lives in (its drive root is
// process-wide), set up by main.
kaltest::ScratchInstall* g_install = nullptr;
std::atomic<int> g_next_dir{0};
// The lock manager of the shared writers: LMC_GENERAL (shared file),
// LMC_INTERNAL (shared memory) or LMC_NETBIOS (kallckd, as kalengd runs).
std::int32_t g_lmc = LMC_GENERAL;

// ---------------------------------------------------------------- engine

class Engine {
 public:
  // A database of its own, opened by one user ("o"), in a new directory;
  // `pages`: data pages of the cache, 0 for the engine's default.
  explicit Engine(std::int32_t pages) : dir_("db" + std::to_string(g_next_dir.fetch_add(1))), owned_(true) {
    std::vector<std::byte> bytes;
    std::string error;
    if (!db_compile_schema(kSchema, "bench", bytes, error)) {
      error_ = "schema: " + error;
      return;
    }
    kaltest::WriteFile(g_install->drive() + "/" + dir_ + "/bench.dbd",
                       std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::string here = "\\" + dir_ + "\\";
    DB_STATUS st = dt_opentask(&t_);
    if (st == 0 && pages > 0) st = d_setpages(pages, 64, &t_);
    if (st == 0) st = d_dblog(here.c_str(), &t_);
    if (st == 0) st = d_dbtaf(here.c_str(), &t_);
    if (st == 0) st = d_open((here + "bench").c_str(), "o", &t_);
    if (st == 0) st = d_initialize(&t_, 0);
    if (st != 0) error_ = "open: status " + std::to_string(st);
  }
  // One of the users of the shared database in `dir` (made by the first
  // Engine(pages) there and left), in shared mode through the lock manager
  // g_lmc names.
  Engine(std::int32_t pages, const std::string& dir, const std::string& user) : dir_(dir), owned_(false) {
    const std::string here = "\\" + dir_ + "\\";
    DB_STATUS st = dt_opentask(&t_);
    if (st == 0) st = d_setpages(pages, 64, &t_);
    if (st == 0) st = d_dblog(here.c_str(), &t_);
    if (st == 0) st = d_dbtaf(here.c_str(), &t_);
    if (st == 0 && g_lmc == LMC_NETBIOS) {
      st = kalbench::LockService::Use(user, &t_);
    } else {
      if (st == 0) st = d_lockcomm(g_lmc, &t_);
      if (st == 0) st = d_dbuserid(user.c_str(), &t_);
    }
    if (st == 0) st = d_open((here + "bench").c_str(), "s", &t_);
    if (st == 0) st = d_timeout(-1, &t_);
    if (st != 0) error_ = "shared open: status " + std::to_string(st);
    shared_ = true;
  }
  ~Engine() {
    // The benchmark's figures are taken; a close that fails here changes
    // none of them, so it is only told.
    if (DB_STATUS st = d_close(&t_)) std::fprintf(stderr, "d_close: status %d\n", st);
    if (DB_STATUS st = dt_closetask(&t_)) std::fprintf(stderr, "dt_closetask: status %d\n", st);
    if (owned_) std::filesystem::remove_all(g_install->drive() + "/" + dir_);
  }
  // Leaves the directory behind for the shared users.
  std::string keep() {
    owned_ = false;
    return dir_;
  }
  const std::string& error() const { return error_; }

  DB_STATUS unit(std::int32_t n) {
    std::array<std::byte, 20> owner{};
    pl::put_le32(owner.data(), n);
    std::memcpy(owner.data() + 4, "owner", 5);
    DB_STATUS st = d_fillnew(kOwner, owner.data(), &t_, 0);
    if (st == 0) st = d_setor(kMembersSet, &t_, 0);
    for (int m = 0; m < kMembers && st == 0; ++m) {
      std::array<std::byte, 24> member{};
      pl::put_le32(member.data(), n * 100 + m);
      pl::put_le32(member.data() + 4, n);
      std::memcpy(member.data() + 8, "member", 6);
      st = d_fillnew(kMember, member.data(), &t_, 0);
      if (st == 0) st = d_connect(kMembersSet, &t_, 0);
    }
    return st;
  }
  // In shared mode a transaction first locks what it writes, the locks
  // held to its end.
  DB_STATUS begin() {
    DB_STATUS st = d_trbegin("bench", &t_);
    static const LOCK_REQUEST kWrite[] = {{static_cast<std::uint32_t>(kOwner), 'w'},
                                          {static_cast<std::uint32_t>(kMember), 'w'},
                                          {static_cast<std::uint32_t>(kMembersSet), 'w'}};
    if (st == 0 && shared_) st = d_lock(3, kWrite, &t_, 0);
    return st;
  }
  DB_STATUS end() { return d_trend(&t_); }

 private:
  std::string dir_;
  bool owned_;
  bool shared_ = false;
  TASK_HANDLE t_{};
  std::string error_;
};

// ---------------------------------------------------------------- SQLite

class Sqlite {
 public:
  // A database of its own, or a connection to the one at `shared` (made by
  // the first connection to come).
  explicit Sqlite(const std::string& shared = {}) {
    const std::string path = shared.empty() ? dir_ / "bench.db" : shared;
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      error_ = "open";
      return;
    }
    sqlite3_busy_timeout(db_, 60000);
    static std::mutex schema;
    std::lock_guard<std::mutex> once(schema);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA cache_size=-2048");
    exec("CREATE TABLE IF NOT EXISTS owner(id INTEGER NOT NULL UNIQUE, name TEXT)");
    exec("CREATE TABLE IF NOT EXISTS member(id INTEGER NOT NULL UNIQUE, owner INTEGER NOT NULL, name TEXT)");
    exec("CREATE INDEX IF NOT EXISTS member_owner ON member(owner)");
    prepare("INSERT INTO owner(id, name) VALUES(?, 'owner')", &owner_);
    prepare("INSERT INTO member(id, owner, name) VALUES(?, ?, 'member')", &member_);
  }
  ~Sqlite() {
    sqlite3_finalize(owner_);
    sqlite3_finalize(member_);
    sqlite3_close(db_);
  }
  const std::string& error() const { return error_; }

  bool unit(std::int32_t n) {
    sqlite3_bind_int(owner_, 1, n);
    bool ok = step(owner_);
    for (int m = 0; m < kMembers && ok; ++m) {
      sqlite3_bind_int(member_, 1, n * 100 + m);
      sqlite3_bind_int(member_, 2, n);
      ok = step(member_);
    }
    return ok;
  }
  // IMMEDIATE: a writer waits for the write lock at its begin, where the
  // busy timeout applies, rather than failing at its first insert.
  bool begin() { return exec("BEGIN IMMEDIATE"); }
  bool end() { return exec("COMMIT"); }
  // Everything in the log moved into the database file and synced.
  bool checkpoint() { return exec("PRAGMA wal_checkpoint(FULL)"); }

 private:
  bool exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (error_.empty()) error_ = std::string(sql) + ": " + (msg ? msg : "?");
    sqlite3_free(msg);
    return false;
  }
  void prepare(const char* sql, sqlite3_stmt** out) {
    if (sqlite3_prepare_v2(db_, sql, -1, out, nullptr) != SQLITE_OK && error_.empty()) error_ = sql;
  }
  static bool step(sqlite3_stmt* s) {
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return ok;
  }

  kaltest::ScratchDir dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* owner_ = nullptr;
  sqlite3_stmt* member_ = nullptr;
  std::string error_;
};

// ------------------------------------------------------------ benchmarks

constexpr std::int32_t kCachePages = 2048;  // 2 MiB of 1 KiB pages

void BM_EngineCommit(benchmark::State& state) {
  Engine e(kCachePages);
  if (!e.error().empty()) return state.SkipWithError(e.error().c_str());
  std::int32_t n = 0;
  for (auto _ : state) {
    DB_STATUS st = e.begin();
    if (st == 0) st = e.unit(++n);
    if (st == 0) st = e.end();
    if (st != 0) return state.SkipWithError(("status " + std::to_string(st)).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteCommit(benchmark::State& state) {
  Sqlite s;
  if (!s.error().empty()) return state.SkipWithError(s.error().c_str());
  std::int32_t n = 0;
  for (auto _ : state) {
    if (!s.begin() || !s.unit(++n) || !s.end()) return state.SkipWithError(s.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

// One transaction of range(0) units into a new database; range(1) is the
// engine's cache in pages (0: its default).
void BM_EngineBulk(benchmark::State& state) {
  const auto units = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<Engine>(static_cast<std::int32_t>(state.range(1)));
    if (!e->error().empty()) return state.SkipWithError(e->error().c_str());
    state.ResumeTiming();
    DB_STATUS st = e->begin();
    for (std::int32_t n = 1; n <= units && st == 0; ++n) st = e->unit(n);
    if (st == 0) st = e->end();
    if (st != 0) return state.SkipWithError(("status " + std::to_string(st)).c_str());
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * units);
}

void BM_SqliteBulk(benchmark::State& state) {
  const auto units = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Sqlite>();
    if (!s->error().empty()) return state.SkipWithError(s->error().c_str());
    state.ResumeTiming();
    bool ok = s->begin();
    for (std::int32_t n = 1; n <= units && ok; ++n) ok = s->unit(n);
    if (ok) ok = s->end();
    if (ok) ok = s->checkpoint();
    if (!ok) return state.SkipWithError(s->error().c_str());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * units);
}

// The directory of the database every run of the engine's concurrent
// writers shares, as SQLite's writers share theirs (made by main).
std::string g_shared_dir;

// Units of concurrent writers are numbered apart, run after run.
std::atomic<std::int32_t> g_next_unit{1};

void BM_EngineWriters(benchmark::State& state) {
  if (g_shared_dir.empty()) return state.SkipWithError("no shared database");
  Engine e(kCachePages, g_shared_dir, "bw" + std::to_string(state.thread_index()));
  if (!e.error().empty()) return state.SkipWithError(e.error().c_str());
  for (auto _ : state) {
    DB_STATUS st = e.begin();
    if (st == 0) st = e.unit(g_next_unit.fetch_add(1));
    if (st == 0) st = e.end();
    if (st != 0) return state.SkipWithError(("status " + std::to_string(st)).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteWriters(benchmark::State& state) {
  static kaltest::ScratchDir dir;  // one database for every run
  Sqlite s(dir / "writers.db");
  if (!s.error().empty()) return state.SkipWithError(s.error().c_str());
  for (auto _ : state) {
    if (!s.begin() || !s.unit(g_next_unit.fetch_add(1)) || !s.end()) return state.SkipWithError(s.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

// The cases, each engine beside its peer; quick: short runs and a small bulk.
std::int32_t Register(bool quick) {
  const double min_time = quick ? 0.05 : 2.0;
  const std::int32_t bulk = quick ? 200 : 2000;
  benchmark::RegisterBenchmark("BM_EngineCommit", BM_EngineCommit)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(min_time)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SqliteCommit", BM_SqliteCommit)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(min_time)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_EngineBulk", BM_EngineBulk)
      ->Args({bulk, kCachePages})
      ->Args({bulk, 0})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SqliteBulk", BM_SqliteBulk)
      ->Args({bulk, 0})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (auto* fn : {BM_EngineWriters, BM_SqliteWriters}) {
    benchmark::RegisterBenchmark(fn == BM_EngineWriters ? "BM_EngineWriters" : "BM_SqliteWriters", fn)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(min_time)
        ->UseRealTime();
  }
  return bulk;
}

// Only `n` single-writer commits of one engine: 0 when all went through.
int probe_commits(bool sqlite, int n) {
  if (sqlite) {
    Sqlite s;
    for (int i = 1; i <= n; ++i) {
      if (!s.begin() || !s.unit(i) || !s.end()) return 1;
    }
    return 0;
  }
  Engine e(kCachePages);
  if (!e.error().empty()) return 1;
  for (int i = 1; i <= n; ++i) {
    DB_STATUS st = e.begin();
    if (st == 0) st = e.unit(i);
    if (st == 0) st = e.end();
    if (st != 0) return 1;
  }
  return 0;
}

}  // namespace

constexpr const char* kUsage =
    "kal_bench_txn: durable transactions of the record engine against SQLite (WAL, synchronous=FULL):\n"
    "one unit per commit, a bulk load, and 1, 2, 4 and 8 writers sharing one database.\n"
    "\n"
    "  --quick               a short run: one repetition, short cases, a bulk of 200 units\n"
    "  --lmc=file|shm|kallckd  the shared writers' lock manager: shared file (default), shared memory,\n"
    "                        or the kallckd service over NetBIOS as kalengd runs it\n"
    "  --commits=N           only N single-writer commits of the engine (to count system calls)\n"
    "  --sqlite-commits=N    only N single-writer commits of SQLite\n"
    "  --help                this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp), which must be a disk.\n";

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  if (kalbench::TakeFlag(&argc, argv, "--lmc=shm")) g_lmc = LMC_INTERNAL;
  if (kalbench::TakeFlag(&argc, argv, "--lmc=file")) g_lmc = LMC_GENERAL;
  if (kalbench::TakeFlag(&argc, argv, "--lmc=kallckd")) g_lmc = LMC_NETBIOS;
  kaltest::ScratchInstall install;
  g_install = &install;
  for (int i = 1; i < argc; ++i) {
    for (const char* flag : {"--commits=", "--sqlite-commits="}) {
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
        return probe_commits(flag[2] == 's', std::atoi(argv[i] + std::strlen(flag)));
      }
    }
  }
  std::printf("txn bench: %s; shared writers through the %s lock manager; load average %s at the start\n",
              kalbench::StorageNote(kalbench::ScratchBase()).c_str(),
              g_lmc == LMC_GENERAL    ? "shared-file"
              : g_lmc == LMC_INTERNAL ? "shared-memory"
                                      : "kallckd (NetBIOS)",
              kalbench::LoadAverage().c_str());
  {
    Engine maker(kCachePages);
    if (!maker.error().empty()) {
      std::fprintf(stderr, "txn_bench: the shared database: %s\n", maker.error().c_str());
      return 1;
    }
    g_shared_dir = maker.keep();
  }
  kalbench::LockService lockd;  // stopped before the installation goes
  if (g_lmc == LMC_NETBIOS && !lockd.Start(install.drive(), ("\\" + g_shared_dir + "\\bench").c_str())) {
    std::fprintf(stderr, "txn_bench: kallckd did not start\n");
    return 1;
  }
  std::vector<char*> args = kalbench::with_default_flags(argc, argv);
  static char one_repetition[] = "--benchmark_repetitions=1";
  if (quick) args.insert(args.end() - 1, one_repetition);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  const std::string bulk = std::to_string(Register(quick));
  kalbench::RatioReporter reporter(1e6);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nengine / SQLite (WAL, synchronous=FULL), median time per unit of 1 owner + %d members; load average %s "
      "at the end:\n",
      kMembers, kalbench::LoadAverage().c_str());
  std::printf("  %-34s %12s %12s %7s\n", "case", "engine", "SQLite", "ratio");
  const struct {
    const char* what;
    std::string engine, sqlite;
  } rows[] = {
      {"one unit per commit", "EngineCommit", "SqliteCommit"},
      {"bulk, 2 MiB caches", "EngineBulk/" + bulk + "/2048", "SqliteBulk/" + bulk + "/0"},
      {"bulk, engine's 17 pages", "EngineBulk/" + bulk + "/0", "SqliteBulk/" + bulk + "/0"},
      {"1 writer, one shared database", "EngineWriters/threads:1", "SqliteWriters/threads:1"},
      {"2 writers, one shared database", "EngineWriters/threads:2", "SqliteWriters/threads:2"},
      {"4 writers, one shared database", "EngineWriters/threads:4", "SqliteWriters/threads:4"},
      {"8 writers, one shared database", "EngineWriters/threads:8", "SqliteWriters/threads:8"},
  };
  for (const auto& r : rows) {
    const double a = reporter.median(r.engine), b = reporter.median(r.sqlite);
    // A case filtered out or failed keeps its row, so that none goes missing unseen.
    char ea[32] = "no run", sb[32] = "no run", ratio[16] = "-";
    if (a > 0) std::snprintf(ea, sizeof ea, "%.1f us", a);
    if (b > 0) std::snprintf(sb, sizeof sb, "%.1f us", b);
    if (a > 0 && b > 0) std::snprintf(ratio, sizeof ratio, "%.2f", a / b);
    std::printf("  %-34s %12s %12s %7s\n", r.what, ea, sb, ratio);
  }
  std::printf("(ratio: engine time over SQLite's; above 1 the engine is slower)\n");
  benchmark::Shutdown();
  return 0;
}
