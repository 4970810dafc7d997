// Old entries removed from a node: kalrmold against the same deletion as one
// SQLite statement over the same rows, in entries removed per second.
//
// The node: N events (default 10^5) booked for U local users (default 10),
// one attendee each (the user), ten a day from 08:00; half of each user's
// events lie on days well before the cut-off (today less 30 days, kalrmold's
// -n 30) and half well after it, with three empty days either side so that a
// run that passes midnight removes the same events. The events are booked
// through the client library by several sessions at once (one per thread,
// the system operator working as each user in turn) before any clock runs.
//
// kalrmold: the program as an operator starts it with -event (the node has
// no tasks, and the attendances are what SQLite deletes too), -y (no
// question), "-n 30", the node id and -pwfile, over loopback TCP through the
// [UTL] section of the installation's "kalvor.ini"; timed from its start to
// its end, so the process start, the sign-on and the item selection are in
// the figure. It removes every attendance before the cut-off one request
// (one transaction) each, as it must. The engine runs as shipped: every
// commit is synced.
//
// SQLite: a table attendance (item, event, instance, start) with the primary
// key (event, instance, item) and an index by start, holding one row for each
// of the node's attendances (the same ids and engine times); WAL mode,
// synchronous=FULL. The timed run is what a program of its users would do:
// open the database, BEGIN IMMEDIATE, "DELETE FROM attendance WHERE start < ?",
// COMMIT, close (which checkpoints the WAL).
//
// Each repetition starts both from the state after the fill: the node's
// database files are copied back with the engine and its lock manager
// stopped (then started again), the SQLite file likewise; the copies are
// synced before the clock runs. The two run one after the other in each
// repetition, ours first in the odd ones and SQLite first in the even ones.
// The removed counts are checked against the N/2 expected on both sides.
// Medians of the rates are compared: the ratio is ours over SQLite's (above 1
// ours is faster).
//
// The files live under the directory given (default $TMPDIR, else /tmp),
// which must be a disk for the figures to mean anything; the bench prints its
// file system and the load average. Never a test: the full run takes minutes.
//
// Run: cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAL_BUILD_BENCH=ON &&
//      ninja -C build-bench kal_bench_rmold && nice build-bench/bench/kal_bench_rmold [--events=N] [DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_programs.h"
#include "base/crc16.h"
#include "base/mv_list.h"
#include "bench_env.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/passwords.h"
#include "client/signon.h"
#include "engine_install.h"
#include "pl/net.h"
#include "pl/process.h"

extern char** environ;

namespace {

using kalbench::DaysFromCivil;
using kalbench::RunProgram;

namespace fs = std::filesystem;

constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kSysopPassword = "rmold-bench-1";
constexpr int kDays = 30;  // kalrmold's -n
constexpr int kPerDay = 10;
constexpr int kFirstHour = 8;
constexpr int kGapDays = 3;  // empty days either side of the cut-off

struct Options {
  int events = 100000;
  int users = 10;
  int threads = 4;
  int repetitions = 5;
  std::string dir;
  std::string kalrmold = KALRMOLD_PATH;
};

// One attendance of the node, as the SQLite side stores it.
struct Row {
  std::uint16_t item;
  std::uint32_t event;
  std::uint16_t instance;
  std::uint32_t start;
};

// The engine's day number (days from 1 January 1991) of today, by the local
// clock as kalrmold reads it.
std::int64_t Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - DaysFromCivil(1991, 1, 1);
}

// Engine time of a user's event k of per_user: the first half on the days
// before cutoff_day - kGapDays going back, the second from cutoff_day +
// kGapDays on.
std::uint32_t EventStart(std::int64_t cutoff_day, int k, int per_user) {
  const int half = per_user / 2;
  const std::int64_t day = k < half ? cutoff_day - kGapDays - 1 - k / kPerDay
                                    : cutoff_day + kGapDays + (k - half) / kPerDay;
  return static_cast<std::uint32_t>(day * 1440 + (kFirstHour + k % kPerDay) * 60);
}

bool Failed(const char* what, MV_Status st) {
  std::fprintf(stderr, "rmold_bench: %s: status %u\n", what, st);
  return false;
}

// A session over the engine's local pipe, signed on as the system operator
// with the empty password a new node has.
bool OpenAsSysop(BaseAccess** ba, std::uint16_t* node) {
  std::string self;
  if (!pl::host_name(self)) return Failed("host name", 1);
  *node = 0;
  if (MV_Status st = SchedBaseOpenExt(ba, A_01_02, node, kIni, "FILL", self.c_str())) return Failed("open", st);
  const XItemId sysop{KAL_SYSOP_ITEM, *node};
  MV_Status st = ClientIdentifyToServer(*ba, 0, "kal_bench_rmold", "1.0", nullptr);
  if (st == 0) st = SchedBaseOpenForItem(*ba, &sysop, "", PassWordCheckValue("") | KAL_SIGNON_SCRAMBLED);
  if (st != 0) {
    (void)SchedBaseClose(ba);
    return Failed("sign-on of the system operator", st);
  }
  return true;
}

bool MakeUser(BaseAccess* ba, int u, XItemId* id) {
  KalItem item{};
  if (MV_Status st = ItemAllocate(ba, 2, id)) return Failed("item allocate", st);
  if (MV_Status st = ItemGetById(ba, id, &item)) return Failed("item read", st);
  std::snprintf(item.x400Name.surname, sizeof item.x400Name.surname, "Rmold");
  std::snprintf(item.x400Name.givenName, sizeof item.x400Name.givenName, "User%03d", u);
  if (MV_Status st = ItemUpdateById(ba, &item)) return Failed("item update", st);
  return true;
}

// Books the events of the users given, each with the user as its one
// attendee; their rows are added to rows.
bool BookEvents(const std::vector<XItemId>& users, int per_user, std::int64_t cutoff_day, std::vector<Row>* rows) {
  BaseAccess* ba = nullptr;
  std::uint16_t node = 0;
  if (!OpenAsSysop(&ba, &node)) return false;
  bool ok = true;
  for (const XItemId& user : users) {
    MV_Status st = WorkAsDesignate(ba, 0, &user);
    if (st != 0) {
      ok = Failed("work as the user", st);
      break;
    }
    MV_ListHandle who = nullptr;
    if (ItemListCreate(&who) != 0 || MV_ListAddTo(who, &user, nullptr) != 0) {
      ok = Failed("attendee list", 1);
      (void)MV_ListDestroy(&who);
      break;
    }
    for (int k = 0; ok && k < per_user; ++k) {
      KalEvent ev;
      EventRecordInit(&ev);
      std::snprintf(ev.title, sizeof ev.title, "review %d", k);
      const std::uint32_t start = EventStart(cutoff_day, k, per_user);
      const KalTriple32 when{{start, 60, 0}};
      MV_ListHandle times = nullptr;
      XEventId id{};
      if (MV_ListCreate(&times, sizeof when, 0, MV_LIST_NODATA, nullptr, nullptr) != 0 ||
          MV_ListAddTo(times, &when, nullptr) != 0) {
        ok = Failed("time list", 1);
      } else if ((st = EventCreate(ba, 0, 0, &ev, who, times, nullptr, nullptr, &id, nullptr)) != 0) {
        ok = Failed("event create", st);
      } else {
        // A single occurrence is the event's first instance.
        rows->push_back({user.itemId, id.id, 1, start});
      }
      (void)MV_ListDestroy(&times);
    }
    (void)MV_ListDestroy(&who);
    if (!ok) break;
  }
  (void)SchedBaseClose(&ba);
  return ok;
}

// Makes the users, books their events from several sessions at once, then
// gives the system operator its password (for kalrmold's -pwfile).
bool Fill(const Options& o, std::int64_t cutoff_day, std::vector<Row>* rows) {
  BaseAccess* ba = nullptr;
  std::uint16_t node = 0;
  if (!OpenAsSysop(&ba, &node)) return false;
  std::vector<XItemId> users(static_cast<std::size_t>(o.users));
  bool ok = true;
  for (int u = 0; ok && u < o.users; ++u) ok = MakeUser(ba, u + 1, &users[static_cast<std::size_t>(u)]);
  const int per_user = o.events / o.users;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::vector<Row>> per_thread(static_cast<std::size_t>(o.threads));
  std::atomic<bool> all_ok{ok};
  if (ok) {
    std::vector<std::thread> workers;
    for (int t = 0; t < o.threads; ++t) {
      std::vector<XItemId> mine;
      for (int u = t; u < o.users; u += o.threads) mine.push_back(users[static_cast<std::size_t>(u)]);
      workers.emplace_back([&, t, mine] {
        if (!BookEvents(mine, per_user, cutoff_day, &per_thread[static_cast<std::size_t>(t)])) all_ok = false;
      });
    }
    for (std::thread& w : workers) w.join();
  }
  ok = all_ok;
  for (const std::vector<Row>& part : per_thread) rows->insert(rows->end(), part.begin(), part.end());
  if (ok) {
    std::printf("filled: %zu events for %d users booked by %d sessions in %.1f s\n", rows->size(), o.users,
                o.threads, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    const XItemId sysop{KAL_SYSOP_ITEM, node};
    if (MV_Status st = ItemPassWordChange(ba, 0, &sysop, "", kSysopPassword))
      ok = Failed("the system operator's password", st);
  }
  (void)SchedBaseClose(&ba);
  return ok;
}

// ---------------------------------------------------------------- SQLite

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "rmold_bench: SQLite: %s: %s\n", sql, error != nullptr ? error : "?");
  sqlite3_free(error);
  return false;
}

// The peer's database with the node's rows, its WAL checkpointed away.
bool PeerCreate(const std::string& file, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA journal_mode=WAL") &&
            Exec(db, "PRAGMA synchronous=FULL") &&
            Exec(db,
                 "CREATE TABLE attendance (item INTEGER NOT NULL, event INTEGER NOT NULL, "
                 "instance INTEGER NOT NULL, start INTEGER NOT NULL, PRIMARY KEY (event, instance, item))") &&
            Exec(db, "CREATE INDEX attendance_start ON attendance (start)") && Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db, "INSERT INTO attendance VALUES (?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (std::size_t i = 0; ok && i < rows.size(); ++i) {
    sqlite3_bind_int64(insert, 1, rows[i].item);
    sqlite3_bind_int64(insert, 2, rows[i].event);
    sqlite3_bind_int64(insert, 3, rows[i].instance);
    sqlite3_bind_int64(insert, 4, rows[i].start);
    ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
  }
  sqlite3_finalize(insert);
  ok = ok && Exec(db, "COMMIT") && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (db != nullptr) sqlite3_close(db);
  if (!ok) std::fprintf(stderr, "rmold_bench: the SQLite database could not be filled\n");
  return ok;
}

// The timed run: open, delete before the cut-off in a transaction, close.
// The rows removed, or -1.
long long PeerDelete(const std::string& file, std::uint32_t cutoff, double* seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  long long removed = -1;
  sqlite3_stmt* del = nullptr;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK && Exec(db, "PRAGMA journal_mode=WAL") &&
      Exec(db, "PRAGMA synchronous=FULL") && Exec(db, "BEGIN IMMEDIATE") &&
      sqlite3_prepare_v2(db, "DELETE FROM attendance WHERE start < ?", -1, &del, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(del, 1, cutoff);
    if (sqlite3_step(del) == SQLITE_DONE) removed = sqlite3_changes(db);
    sqlite3_finalize(del);
    if (removed < 0 || !Exec(db, "COMMIT")) removed = -1;
  }
  const bool closed = sqlite3_close(db) == SQLITE_OK;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return closed ? removed : -1;
}

// ---------------------------------------------------------------- files

// Replaces to by a copy of from and puts the copy on the disk, so that the
// timed run does not pay for writing it.
bool Restore(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  if (ec) return false;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "rmold_bench: copy %s: %s\n", from.c_str(), ec.message().c_str());
    return false;
  }
  ::sync();
  return true;
}

// Runs start with standard output and error sent to the file log, so that
// the messages of the engine and the lock manager it starts go there and not
// between the bench's lines; what start answered.
template <class Start>
bool Quietly(const std::string& log, Start start) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int out = ::dup(1);
  const int err = ::dup(2);
  if (fd < 0 || out < 0 || err < 0) return start();
  (void)::dup2(fd, 1);
  (void)::dup2(fd, 2);
  const bool ok = start();
  (void)::dup2(out, 1);
  (void)::dup2(err, 2);
  ::close(out);
  ::close(err);
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------- kalrmold

// The events kalrmold says it removed: the first "N deleted" of each user's
// line of its table.
long long RemovedEvents(const std::string& output) {
  long long sum = 0;
  std::size_t line = 0;
  while (line < output.size()) {
    std::size_t end = output.find('\n', line);
    if (end == std::string::npos) end = output.size();
    const std::string text = output.substr(line, end - line);
    const std::size_t at = text.find(" deleted");
    if (at != std::string::npos) {
      std::size_t from = at;
      while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1])) != 0) --from;
      if (from < at) sum += std::atoll(text.c_str() + from);
    }
    line = end + 1;
  }
  return sum;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr const char* kUsage =
    "kal_bench_rmold [options] [DIR]: kalrmold -event -y -n 30 over a node of N events against one SQLite\n"
    "statement deleting the same rows; attendances removed per second, repetitions interleaved, the\n"
    "medians' ratio (ours over SQLite's).\n"
    "\n"
    "  DIR              where the node and the SQLite file live (default $TMPDIR, else /tmp); a disk\n"
    "  --events=N       events of the node (default 100000), half before the cut-off\n"
    "  --users=N        local users they are spread over (default 10)\n"
    "  --threads=N      sessions booking them at once (default 4)\n"
    "  --repetitions=N  runs of each side (default 5)\n"
    "  --quick          --events=2000 --repetitions=2\n"
    "  --kalrmold=PATH  the program (default the built one)\n"
    "  --help           this text\n";

bool NumberOption(const char* arg, const char* name, int* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  char* end = nullptr;
  const long v = std::strtol(arg + n, &end, 10);
  if (end == arg + n || *end != '\0' || v < 1 || v > 10000000) {
    std::fprintf(stderr, "rmold_bench: %s%s is no count\n", name, arg + n);
    std::exit(2);
  }
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(a, "--quick") == 0) {
      o.events = 2000;
      o.repetitions = 2;
    } else if (NumberOption(a, "--events=", &o.events) || NumberOption(a, "--users=", &o.users) ||
               NumberOption(a, "--threads=", &o.threads) || NumberOption(a, "--repetitions=", &o.repetitions)) {
    } else if (std::strncmp(a, "--kalrmold=", 11) == 0) {
      o.kalrmold = a + 11;
    } else if (a[0] != '-' && o.dir.empty()) {
      o.dir = a;
    } else {
      std::fprintf(stderr, "rmold_bench: unknown argument %s\n%s", a, kUsage);
      return 2;
    }
  }
  if (o.events % (2 * o.users) != 0) {
    std::fprintf(stderr, "rmold_bench: --events=%d is no multiple of twice the %d users\n", o.events, o.users);
    return 2;
  }
  if (!o.dir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(o.dir, ec)) {
      std::fprintf(stderr, "rmold_bench: %s is no directory\n", o.dir.c_str());
      return 2;
    }
    // The scratch installation and every file of the bench go there.
    ::setenv("TMPDIR", fs::absolute(o.dir).c_str(), 1);
  }
  // Without the program the fill and SQLite's side still run (and say so).
  const bool have_ours = !o.kalrmold.empty() && ::access(o.kalrmold.c_str(), X_OK) == 0;
  if (!have_ours) std::fprintf(stderr, "rmold_bench: kalrmold is not built (--kalrmold=PATH): SQLite only\n");

  const std::string base = kalbench::ScratchBase();
  std::printf("rmold: %s; load average %s at the start\n", kalbench::StorageNote(base).c_str(),
              kalbench::LoadAverage().c_str());
  kalbench::EngineInstall engine;
  const std::string engine_log = engine.root() + "/engine.log";
  if (!Quietly(engine_log, [&] { return engine.Start(); }) || !kalbench::AwaitServer(engine.port())) {
    std::fprintf(stderr, "rmold_bench: kalengd did not start:\n%s", kaltest::ReadFile(engine_log).c_str());
    return 1;
  }
  const std::string drive = engine.root() + "/drive";
  // kalrmold's section, as an installation has it; FILL is the bench's own,
  // which the host name given sends over the local pipe.
  {
    std::ofstream ini(drive + kIni, std::ios::app);
    ini << "[UTL]\nhost = 127.0.0.1\nso_force_af_inet = TRUE\n[FILL]\ntr_timeout = 60\n";
  }
  const std::string scratch = engine.root() + "/bench";
  fs::create_directories(scratch);
  const std::string password_file = scratch + "/sysop-password";
  kaltest::WriteFile(password_file, std::string(kSysopPassword) + "\n");
  fs::permissions(password_file, fs::perms::owner_read | fs::perms::owner_write);

  const std::int64_t cutoff_day = Today() - kDays;
  const auto cutoff = static_cast<std::uint32_t>(cutoff_day * 1440);
  std::vector<Row> rows;
  if (!Fill(o, cutoff_day, &rows)) return 1;
  const long long expected = static_cast<long long>(
      std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.start < cutoff; }));

  // The states each repetition starts from.
  engine.Stop();
  const fs::path db = drive + "/users/kalvor/db";
  const fs::path db_copy = scratch + "/db-filled";
  const std::string peer = scratch + "/peer.db";
  const std::string peer_copy = scratch + "/peer-filled.db";
  if (!Restore(db, db_copy) || !PeerCreate(peer_copy, rows)) return 1;
  std::printf(
      "%zu attendances of %d users, %lld before the cut-off (day %lld, %d days before today);\n"
      "kalrmold over loopback TCP, SQLite in process; %d repetitions, the order alternating\n",
      rows.size(), o.users, expected, static_cast<long long>(cutoff_day), kDays, o.repetitions);
  std::fflush(stdout);

  std::vector<double> ours, theirs;
  bool like_for_like = true;
  for (int rep = 0; rep < o.repetitions; ++rep) {
    for (int side = 0; side < 2; ++side) {
      const bool kalrmold = (side == 0) == (rep % 2 == 0);
      if (kalrmold && !have_ours) continue;
      double seconds = 0;
      long long removed = -1;
      if (kalrmold) {
        if (!Restore(db_copy, db) || !Quietly(engine_log, [&] { return engine.Resume(); }) ||
            !kalbench::AwaitServer(engine.port())) {
          std::fprintf(stderr, "rmold_bench: the node could not be put back and started:\n%s",
                       kaltest::ReadFile(engine_log).c_str());
          return 1;
        }
        const std::string log = scratch + "/kalrmold-" + std::to_string(rep) + ".log";
        const int code = RunProgram(o.kalrmold,
                                    {"-event", "-y", "-n", std::to_string(kDays), "-pwfile", password_file, "1"},
                                    log, &seconds);
        const std::string output = kaltest::ReadFile(log);
        engine.Stop();
        if (code != 0) {
          std::fprintf(stderr, "rmold_bench: kalrmold ended with %d:\n%s", code, output.c_str());
          return 1;
        }
        removed = RemovedEvents(output);
        ours.push_back(static_cast<double>(removed) / seconds);
      } else {
        std::error_code ec;
        fs::remove(peer + "-wal", ec);
        fs::remove(peer + "-shm", ec);
        if (!Restore(peer_copy, peer)) return 1;
        removed = PeerDelete(peer, cutoff, &seconds);
        if (removed < 0) return 1;
        theirs.push_back(static_cast<double>(removed) / seconds);
      }
      std::printf("  repetition %d %-8s %8lld removed in %8.3f s: %10.0f per second\n", rep + 1,
                  kalrmold ? "kalrmold" : "SQLite", removed, seconds, static_cast<double>(removed) / seconds);
      std::fflush(stdout);
      if (removed != expected) like_for_like = false;
    }
  }

  const double a = Median(ours), b = Median(theirs);
  std::printf("\nmedian attendances removed per second; load average %s at the end\n",
              kalbench::LoadAverage().c_str());
  std::printf("  %-12s %14s %14s %9s\n", "events", "kalrmold", "SQLite", "ratio");
  std::printf("  %-12zu %14.0f %14.0f %9.3g\n", rows.size(), a, b, b > 0 ? a / b : 0.0);
  std::printf("(ratio: our rate over SQLite's; above 1 ours is faster)\n");
  if (a > 0)
    std::printf("kalrmold: %.2f ms a removal, each its own synced transaction; SQLite: one transaction for all\n",
                1e3 / a);
  if (!have_ours) return 1;
  if (!like_for_like) {
    std::printf("a run removed other than the %lld attendances before the cut-off: not like for like\n", expected);
    return 1;
  }
  return 0;
}
