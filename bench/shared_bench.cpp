// Several processes on one database: W writer processes each committing
// small durable transactions (one new keyed record per transaction) and W
// reader processes each looking records up by key while the writers work,
// for W = 1, 2, 4 and 8. The record engine opens the database in mode "s"
// through its shared-file lock manager (--lmc=shm selects the shared-memory
// one, --lmc=kallckd the lock manager service as kalengd runs it); the peer is SQLite in WAL mode with
// synchronous=FULL, with the same processes and the same work (a lookup reads the record, the row). Each size is
// repeated (--reps, 3) for --seconds (2) each, engine and SQLite taking turns at going first; the summary gives
// the median commits and lookups per second of both and the ratios engine / SQLite of each.
//
// The files live under $TMPDIR (or /tmp), which must be a disk for the
// durable case to mean anything; the path and its file system are printed.
// --help lists the flags; --quick is a short run.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_env.h"
#include "lockd_service.h"
#include "kaltest/scratch.h"
#include "pl/bytes.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "recorddb/schema.h"
#include "recorddb/transactions.h"

namespace {

constexpr const char* kSchema =
    "page 1024\n"
    "file data bench.dat\n"
    "file key bench.key\n"
    "record sysrec system in bench.dat\n"
    "record item in bench.dat\n"
    "  field id long unique key in bench.key\n"
    "  field value long\n"
    "  field name char[16]\n";
constexpr std::int32_t kItem = 10001, kId = 1000;
constexpr std::int32_t kPreloaded = 1000;  // the keys the readers look up

// The engine's lock manager: LMC_GENERAL (shared file), LMC_INTERNAL
// (shared memory) or LMC_NETBIOS (kallckd, as kalengd runs).
std::int32_t g_lmc = LMC_GENERAL;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

using Clock = std::chrono::steady_clock;

// Forks `procs` workers; each gets its index and the moment to stop, waits
// for the start, and reports one count. Returns the sum of the counts per
// second of each kind (writers first, then readers), or -1 on a failure.
struct Counts {
  double writes = -1, reads = -1;
};

Counts RunProcesses(int writers, int readers, double seconds,
                    const std::function<long(bool, int, Clock::time_point)>& body) {
  int start[2], report[2];
  if (::pipe(start) != 0 || ::pipe(report) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < writers + readers; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::close(report[0]);
      char go = 0;
      if (::read(start[0], &go, 1) != 1) ::_exit(1);
      const auto stop =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      const bool writer = i < writers;
      const long n = body(writer, writer ? i : i - writers, stop);
      const std::array<long, 2> msg{writer ? 1L : 0L, n};
      (void)!::write(report[1], msg.data(), sizeof msg);
      ::_exit(n >= 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  ::close(start[0]);
  ::close(report[1]);
  // One start byte for each worker.
  const std::string go(pids.size(), 'g');
  (void)!::write(start[1], go.data(), go.size());
  ::close(start[1]);
  Counts c{0, 0};
  std::array<long, 2> msg{};
  bool failed = false;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (::read(report[0], msg.data(), sizeof msg) != sizeof msg || msg[1] < 0) {
      failed = true;
      continue;
    }
    (msg[0] ? c.writes : c.reads) += static_cast<double>(msg[1]) / seconds;
  }
  ::close(report[0]);
  for (pid_t p : pids) {
    int st = 0;
    ::waitpid(p, &st, 0);
    failed = failed || !WIFEXITED(st) || WEXITSTATUS(st) != 0;
  }
  return failed ? Counts{} : c;
}

// ---------------------------------------------------------------- engine

class EngineDb {
 public:
  EngineDb() {
    std::vector<std::byte> bytes;
    std::string error;
    if (!db_compile_schema(kSchema, "bench", bytes, error)) {
      error_ = "schema: " + error;
      return;
    }
    kaltest::WriteFile(inst_.drive() + "/db/bench.dbd",
                       std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    TASK_HANDLE t{};
    DB_STATUS st = dt_opentask(&t);
    if (st == 0) st = setup(&t, "loader");
    if (st == 0) st = d_open("\\db\\bench", "o", &t);
    if (st == 0) st = d_initialize(&t, 0);
    if (st == 0) st = d_trbegin("load", &t);
    for (std::int32_t id = 1; id <= kPreloaded && st == 0; ++id) st = insert(&t, id);
    if (st == 0) st = d_trend(&t);
    if (st != 0) error_ = "load: status " + std::to_string(st);
    (void)d_close(&t);  // the load's status is the one that counts
    (void)dt_closetask(&t);
    if (error_.empty() && g_lmc == LMC_NETBIOS && !lockd_.Start(inst_.drive(), "\\db\\bench"))
      error_ = "kallckd did not start";
  }
  const std::string& error() const { return error_; }

  static DB_STATUS setup(TASK_HANDLE* t, const std::string& user) {
    DB_STATUS st = d_dblog("\\db\\", t);
    if (st == 0) st = d_dbtaf("\\db\\", t);
    if (st == 0) st = d_setpages(256, 16, t);
    if (st == 0 && g_lmc == LMC_NETBIOS) return kalbench::LockService::Use(user, t);
    if (st == 0) st = d_lockcomm(g_lmc, t);
    if (st == 0) st = d_dbuserid(user.c_str(), t);
    return st;
  }
  static DB_STATUS insert(TASK_HANDLE* t, std::int32_t id) {
    std::array<std::byte, 24> rec{};
    pl::put_le32(rec.data(), static_cast<std::uint32_t>(id));
    pl::put_le32(rec.data() + 4, static_cast<std::uint32_t>(id));
    std::memcpy(rec.data() + 8, "item", 4);
    return d_fillnew(kItem, rec.data(), t, 0);
  }

  // One worker: writers insert new keys of their own range, readers look
  // preloaded keys up. Returns the count, -1 on a failure.
  static long Work(bool writer, int index, Clock::time_point stop) {
    TASK_HANDLE t{};
    const std::string user = (writer ? "bw" : "br") + std::to_string(index);
    DB_STATUS st = dt_opentask(&t);
    if (st == 0) st = setup(&t, user);
    if (st == 0) st = d_open("\\db\\bench", "s", &t);
    if (st == 0) st = d_timeout(-1, &t);
    long n = 0;
    std::mt19937 rng(static_cast<unsigned>(index));
    const LOCK_REQUEST write_lock[] = {{static_cast<std::uint32_t>(kItem), 'w'}};
    const LOCK_REQUEST read_lock[] = {{static_cast<std::uint32_t>(kItem), 'r'}};
    while (st == 0 && Clock::now() < stop) {
      if (writer) {
        st = d_trbegin("w", &t);
        if (st == 0) st = d_lock(1, write_lock, &t, 0);
        if (st == 0) st = insert(&t, (index + 1) * 10000000 + static_cast<std::int32_t>(n));
        if (st == 0) st = d_trend(&t);
      } else {
        const auto id = static_cast<std::int32_t>(1 + rng() % kPreloaded);
        std::array<std::byte, 24> rec{};
        st = d_lock(1, read_lock, &t, 0);
        if (st == 0) st = d_keyfind(kId, &id, &t, 0);
        if (st == 0) st = d_recread(rec.data(), &t, 0);
        if (st == 0) st = d_recfree(kItem, &t, 0);
      }
      if (st == 0) ++n;
    }
    if (st != 0) std::fprintf(stderr, "engine %s: status %d\n", user.c_str(), static_cast<int>(st));
    (void)d_close(&t);  // the work's status is the one that counts
    (void)dt_closetask(&t);
    return st == 0 ? n : -1;
  }

 private:
  kaltest::ScratchInstall inst_;
  kalbench::LockService lockd_;  // stopped before its installation goes
  std::string error_;
};

// ---------------------------------------------------------------- SQLite

class SqliteDb {
 public:
  SqliteDb() : path_(dir_ / "bench.db") {
    sqlite3* db = open(path_);
    if (db == nullptr) {
      error_ = "open";
      return;
    }
    bool ok = exec(db, "CREATE TABLE item(id INTEGER NOT NULL UNIQUE, value INTEGER, name TEXT)") &&
              exec(db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO item VALUES(?, ?, 'item')", -1, &ins, nullptr) == SQLITE_OK;
    for (int id = 1; id <= kPreloaded && ok; ++id) {
      sqlite3_bind_int(ins, 1, id);
      sqlite3_bind_int(ins, 2, id);
      ok = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    if (!ok) error_ = "load";
  }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  static sqlite3* open(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, 60000);
    if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=FULL")) {
      sqlite3_close(db);
      return nullptr;
    }
    return db;
  }
  static bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  static long Work(const std::string& path, bool writer, int index, Clock::time_point stop) {
    sqlite3* db = open(path);
    if (db == nullptr) return -1;
    sqlite3_stmt* s = nullptr;
    const char* sql = writer ? "INSERT INTO item VALUES(?, ?, 'item')"
                             : "SELECT value, name FROM item WHERE id = ?";
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return -1;
    }
    long n = 0;
    bool ok = true;
    std::mt19937 rng(static_cast<unsigned>(index));
    while (ok && Clock::now() < stop) {
      if (writer) {
        ok = exec(db, "BEGIN IMMEDIATE");
        sqlite3_bind_int(s, 1, (index + 1) * 10000000 + static_cast<int>(n));
        sqlite3_bind_int(s, 2, static_cast<int>(n));
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        ok = ok && exec(db, "COMMIT");
      } else {
        sqlite3_bind_int(s, 1, static_cast<int>(1 + rng() % kPreloaded));
        ok = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_reset(s);
      }
      if (ok) ++n;
    }
    if (!ok) std::fprintf(stderr, "sqlite %s%d: %s\n", writer ? "writer" : "reader", index, sqlite3_errmsg(db));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok ? n : -1;
  }

 private:
  kaltest::ScratchDir dir_;
  std::string path_;
  std::string error_;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr const char* kUsage =
    "kal_bench_shared: W writer and W reader processes on one database, the record engine in shared mode\n"
    "against SQLite (WAL, synchronous=FULL), for W = 1, 2, 4 and 8.\n"
    "\n"
    "  --reps=N       repetitions of each size (default 3; KALVOR_BENCH_REPS)\n"
    "  --seconds=N    seconds of each run (default 2; KALVOR_BENCH_SECONDS)\n"
    "  --lmc=file|shm|kallckd  the engine's lock manager: shared file (default), shared memory, or the\n"
    "                 kallckd service over NetBIOS as kalengd runs it\n"
    "  --quick        a short run: one repetition of 1 s\n"
    "  --help         this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp), which must be a disk.\n";

bool IntFlag(const char* arg, const char* name, int* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  *value = std::max(1, std::atoi(arg + n));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = EnvInt("KALVOR_BENCH_REPS", 3);
  int whole_seconds = EnvInt("KALVOR_BENCH_SECONDS", 2);
  g_lmc = EnvInt("KALVOR_BENCH_LMC", LMC_GENERAL);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (IntFlag(a, "--reps=", &reps) || IntFlag(a, "--seconds=", &whole_seconds)) continue;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(a, "--quick") == 0) {
      reps = 1;
      whole_seconds = 1;
    } else if (std::strcmp(a, "--lmc=file") == 0) {
      g_lmc = LMC_GENERAL;
    } else if (std::strcmp(a, "--lmc=shm") == 0) {
      g_lmc = LMC_INTERNAL;
    } else if (std::strcmp(a, "--lmc=kallckd") == 0) {
      g_lmc = LMC_NETBIOS;
    } else {
      std::fprintf(stderr, "shared_bench: unknown argument %s (--help lists them)\n", a);
      return 2;
    }
  }
  const double seconds = whole_seconds;
  std::printf("shared-mode bench: %s lock manager, %d repetitions of %.0f s, %s; load average %s at the start\n",
              g_lmc == LMC_GENERAL    ? "shared-file"
              : g_lmc == LMC_INTERNAL ? "shared-memory"
                                      : "kallckd (NetBIOS)",
              reps, seconds, kalbench::StorageNote(kalbench::ScratchBase()).c_str(),
              kalbench::LoadAverage().c_str());
  struct Row {
    int w;
    double ew, sw, er, sr;
  };
  std::vector<Row> rows;
  for (const int w : {1, 2, 4, 8}) {
    std::vector<double> ew, sw, er, sr;
    for (int r = 0; r < reps; ++r) {
      Counts ec, sc;
      // The engine goes first in even repetitions, SQLite in odd ones.
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (r % 2 == 0)) {
          EngineDb e;
          if (!e.error().empty()) {
            std::fprintf(stderr, "engine: %s\n", e.error().c_str());
            return 1;
          }
          ec = RunProcesses(w, w, seconds, [](bool writer, int i, Clock::time_point stop) {
            return EngineDb::Work(writer, i, stop);
          });
        } else {
          SqliteDb s;
          if (!s.error().empty()) {
            std::fprintf(stderr, "sqlite: %s\n", s.error().c_str());
            return 1;
          }
          const std::string path = s.path();
          sc = RunProcesses(w, w, seconds, [&path](bool writer, int i, Clock::time_point stop) {
            return SqliteDb::Work(path, writer, i, stop);
          });
        }
      }
      if (ec.writes < 0 || sc.writes < 0) {
        std::fprintf(stderr, "a run failed at %d writers\n", w);
        return 1;
      }
      std::printf("  %dw+%dr repetition %d: engine %.0f c/s %.0f r/s, SQLite %.0f c/s %.0f r/s\n", w, w, r,
                  ec.writes, ec.reads, sc.writes, sc.reads);
      std::fflush(stdout);
      ew.push_back(ec.writes);
      er.push_back(ec.reads);
      sw.push_back(sc.writes);
      sr.push_back(sc.reads);
    }
    rows.push_back({w, Median(ew), Median(sw), Median(er), Median(sr)});
  }
  std::printf("\nmedians; load average %s at the end\n", kalbench::LoadAverage().c_str());
  std::printf("%-8s %12s %12s %12s %12s %13s %13s\n", "procs", "engine c/s", "SQLite c/s", "engine r/s",
              "SQLite r/s", "commit ratio", "lookup ratio");
  for (const Row& r : rows) {
    std::printf("%dw+%dr %14.0f %12.0f %12.0f %12.0f %13.3f %13.3f\n", r.w, r.w, r.ew, r.sw, r.er, r.sr,
                r.sw > 0 ? r.ew / r.sw : 0, r.sr > 0 ? r.er / r.sr : 0);
  }
  std::printf(
      "\nc/s: commits per second of the writers together; r/s: lookups per second of the readers together while\n"
      "the writers work. ratios: the engine's rate over SQLite's (WAL, synchronous=FULL); above 1 the engine is "
      "faster\n");
  return 0;
}
