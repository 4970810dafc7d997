// One user's agenda out of a node and into another user, as the agenda
// programs do it, against Radicale (the Debian package, a CalDAV server)
// doing the same with one calendar file:
//   export: kalcpoutu writes the user's agenda of N events (default 10^4)
//           into a new export file; Radicale answers a GET of the user's
//           calendar collection with the whole calendar as one iCalendar
//           file.
//   import: kalcpinu -add makes a new user from that export file and creates
//           its N events; Radicale takes a PUT of the calendar file onto a
//           new collection, which it stores as one calendar of N events.
// Each run is the program (or the request) as a person starts it, timed from
// its start to its end: the process start, the connection, the sign-on and
// the closing are in the figures, as Radicale's connection and request
// parsing are in its. The summary gives events per second each way and how
// many times Radicale's rate ours is.
//
// The same events on both sides: each one hour, with a title, a one-line
// comment (DESCRIPTION) and a second attendee, one event per hour from 08:00
// over as many days as it takes. kalengd's are booked through the client
// library before the clock runs (the user as organizer, working as itself
// through the system operator's session); Radicale's calendar is uploaded
// whole before the clock runs.
//
// kalengd: a fresh node in a scratch installation with its lock manager; the
// programs reach it through the [UTL] section of its "kalvor.ini" over
// loopback TCP (--pipe: the engine's local pipe), signing on as the system
// operator with -pwfile. Radicale: /usr/bin/radicale with its default
// multifile storage (it syncs as shipped), no authentication, owner-only
// rights, on a loopback port; each request on a new connection.
//
// Both keep their files under $TMPDIR (else /tmp), which must be a disk for
// the import figures to mean anything; the bench prints the path, its file
// system and the load average. Repetitions of the four cases are run in a
// shuffled order (Google Benchmark's random interleaving); medians are
// compared. Never a test: it runs for minutes.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_agenda
//      && build-bench/bench/kal_bench_agenda [--quick] [--help]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_programs.h"
#include "base/crc16.h"
#include "base/mv_list.h"
#include "bench_env.h"
#include "radicale.h"
#include "bench_report.h"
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

constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";
constexpr const char* kSysopPassword = "agenda-bench-1";
constexpr int kYear = 2027;  // the first event: Monday 4 January 2027, 08:00
constexpr int kMonth = 1;
constexpr int kDay = 4;
constexpr int kFirstHour = 8;
constexpr int kPerDay = 10;

struct Setup {
  int events = 10000;
  bool pipe = false;
  std::string scratch;        // the bench's own files (export files, logs)
  std::string password_file;  // the system operator's password, for -pwfile
  std::string export_file;    // the export made before the clock runs
  std::string calendar;       // Radicale's calendar file, as its GET gave it
  std::uint16_t radicale_port = 0;
  int runs = 0;       // numbers the files and users of the timed runs
  int last_copy = 0;  // the run of the last user kalcpinu made
};
Setup g;

// Engine time (minutes from 1 January 1991) of event k's start.
std::uint32_t EventStart(int k) {
  const std::int64_t day = DaysFromCivil(kYear, kMonth, kDay) - DaysFromCivil(1991, 1, 1) + k / kPerDay;
  return static_cast<std::uint32_t>(day * 1440 + (kFirstHour + k % kPerDay) * 60);
}

// The iCalendar UTC text of an engine time.
std::string IcalTime(std::uint32_t minutes) {
  const std::int64_t z = DaysFromCivil(1991, 1, 1) + minutes / 1440 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lldT%02u%02u00Z", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), minutes % 1440 / 60, minutes % 60);
  return text;
}

std::string Title(int k) { return "meeting " + std::to_string(k); }
std::string Comment(int k) { return "Agenda item " + std::to_string(k) + ": the figures of the quarter."; }

// Counts the occurrences of needle in text.
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// ---------------------------------------------------------------- programs

// The program's run as a benchmark iteration: its time, or the error with
// what it printed.
bool TimedProgram(benchmark::State& state, const char* program, const std::vector<std::string>& args) {
  const std::string log = g.scratch + "/run-" + std::to_string(g.runs) + ".log";
  double seconds = 0;
  const int code = RunProgram(program, args, log, &seconds);
  if (code != 0) {
    std::fprintf(stderr, "agenda_bench: %s ended with %d:\n%s", program, code, kaltest::ReadFile(log).c_str());
    state.SkipWithError("the program failed");
    return false;
  }
  state.SetIterationTime(seconds);
  return true;
}

// ---------------------------------------------------------------- Radicale

// One HTTP/1.1 request on a connection of its own to the loopback port; the
// answer's status code and body. The server closes the connection after it.
bool Http(const std::string& method, const std::string& path, const std::string& user,
          const std::string& content_type, const std::string& body, int* status, std::string* answer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(g.radicale_port);
  // Any password: Radicale is run without authentication, the name is the user.
  static const char* const kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string credentials = user + ":x";
  std::string basic;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(credentials[i]) << 16;
    if (i + 1 < credentials.size()) v |= static_cast<unsigned char>(credentials[i + 1]) << 8;
    if (i + 2 < credentials.size()) v |= static_cast<unsigned char>(credentials[i + 2]);
    basic += kB64[(v >> 18) & 63];
    basic += kB64[(v >> 12) & 63];
    basic += i + 1 < credentials.size() ? kB64[(v >> 6) & 63] : '=';
    basic += i + 2 < credentials.size() ? kB64[v & 63] : '=';
  }
  std::string req = method + " " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Basic " + basic +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
  req += "\r\n" + body;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  for (std::size_t done = 0; ok && done < req.size();) {
    const ssize_t n = ::send(fd, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    ok = n > 0;
    done += ok ? static_cast<std::size_t>(n) : 0;
  }
  std::string in;
  std::vector<char> chunk(1 << 20);
  for (ssize_t n; ok && (n = ::recv(fd, chunk.data(), chunk.size(), 0)) != 0;) {
    if (n < 0) ok = false;
    else in.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head = in.find("\r\n\r\n");
  if (!ok || head == std::string::npos || in.compare(0, 5, "HTTP/") != 0) return false;
  *status = std::atoi(in.c_str() + in.find(' ') + 1);
  std::string text = in.substr(head + 4);
  std::string lower = in.substr(0, head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("\ntransfer-encoding: chunked") != std::string::npos) {
    answer->clear();
    for (std::size_t at = 0;;) {
      const std::size_t eol = text.find("\r\n", at);
      if (eol == std::string::npos) return false;
      const std::size_t size = std::strtoul(text.c_str() + at, nullptr, 16);
      if (size == 0) break;
      answer->append(text, eol + 2, size);
      at = eol + 2 + size + 2;
    }
  } else {
    *answer = std::move(text);
  }
  return true;
}

// The calendar of N events as one iCalendar file: what Radicale is given
// before the clock runs.
std::string Calendar(int events) {
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//kalvor//agenda bench//EN\r\n";
  for (int k = 0; k < events; ++k) {
    const std::uint32_t start = EventStart(k);
    ics += "BEGIN:VEVENT\r\nUID:agenda-bench-" + std::to_string(k) +
           "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:" + IcalTime(start) + "\r\nDTEND:" + IcalTime(start + 60) +
           "\r\nSUMMARY:" + Title(k) + "\r\nDESCRIPTION:" + Comment(k) +
           "\r\nORGANIZER:mailto:export@example.com\r\n"
           "ATTENDEE;PARTSTAT=ACCEPTED:mailto:export@example.com\r\n"
           "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:other@example.com\r\nEND:VEVENT\r\n";
  }
  return ics + "END:VCALENDAR\r\n";
}

// Starts Radicale on a free port with its storage under dir; its pid, or -1.
std::int32_t StartRadicale(const std::string& dir) {
  return kalbench::StartRadicale(dir, "max_content_length = 1000000000\n", &g.radicale_port, [](std::uint16_t) {
    int status = 0;
    std::string body;
    return Http("OPTIONS", "/", "probe", "", "", &status, &body);
  });
}

// ---------------------------------------------------------------- kalengd

bool Failed(const char* what, MV_Status st) {
  std::fprintf(stderr, "agenda_bench: %s: status %u\n", what, st);
  return false;
}

// A user item named surname, given name; its id.
bool MakeUser(BaseAccess* ba, const char* surname, const char* given, XItemId* id) {
  KalItem item{};
  if (MV_Status st = ItemAllocate(ba, 2, id)) return Failed("item allocate", st);
  if (MV_Status st = ItemGetById(ba, id, &item)) return Failed("item read", st);
  std::snprintf(item.x400Name.surname, sizeof item.x400Name.surname, "%s", surname);
  std::snprintf(item.x400Name.givenName, sizeof item.x400Name.givenName, "%s", given);
  if (MV_Status st = ItemUpdateById(ba, &item)) return Failed("item update", st);
  return true;
}

// Through the engine's local pipe as the engine's own user: the system
// operator gets its password, a user "Export, Bench" its N events, each with
// the second user "Other, Bench" as attendee.
bool Fill(int events) {
  std::string self;
  if (!pl::host_name(self)) return Failed("host name", 1);
  BaseAccess* ba = nullptr;
  std::uint16_t node = 0;
  if (MV_Status st = SchedBaseOpenExt(&ba, A_01_02, &node, kIni, "FILL", self.c_str())) return Failed("open", st);
  const XItemId sysop{KAL_SYSOP_ITEM, node};
  bool ok = true;
  // An identified client may work as a user who has not refused it.
  MV_Status st = ClientIdentifyToServer(ba, 0, "kal_bench_agenda", "1.0", nullptr);
  if (st == 0) st = SchedBaseOpenForItem(ba, &sysop, "", PassWordCheckValue("") | KAL_SIGNON_SCRAMBLED);
  if (st == 0) st = ItemPassWordChange(ba, 0, &sysop, "", kSysopPassword);
  if (st != 0) ok = Failed("the system operator's password", st);
  XItemId user{}, other{};
  ok = ok && MakeUser(ba, "Export", "Bench", &user) && MakeUser(ba, "Other", "Bench", &other);
  if (ok && (st = WorkAsDesignate(ba, 0, &user)) != 0) ok = Failed("work as the user", st);
  MV_ListHandle who = nullptr, times = nullptr;
  if (ok && (ItemListCreate(&who) != 0 || MV_ListAddTo(who, &user, nullptr) != 0 ||
             MV_ListAddTo(who, &other, nullptr) != 0))
    ok = Failed("attendee list", 1);
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; ok && k < events; ++k) {
    KalEvent ev;
    EventRecordInit(&ev);
    std::snprintf(ev.title, sizeof ev.title, "%s", Title(k).c_str());
    const KalTriple32 when{{EventStart(k), 60, 0}};
    XEventId id{};
    if (MV_ListCreate(&times, sizeof when, 0, MV_LIST_NODATA, nullptr, nullptr) != 0 ||
        MV_ListAddTo(times, &when, nullptr) != 0) {
      ok = Failed("time list", 1);
    } else if ((st = EventCreate(ba, 0, 0, &ev, who, times, Comment(k).c_str(), nullptr, &id, nullptr)) != 0) {
      ok = Failed("event create", st);
    }
    (void)MV_ListDestroy(&times);
  }
  if (ok)
    std::printf("filled: %d events booked through the client library in %.1f s\n", events,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  (void)MV_ListDestroy(&who);
  (void)SchedBaseClose(&ba);
  return ok;
}

// ---------------------------------------------------------------- cases

void BM_ExportKalcpoutu(benchmark::State& state) {
  for (auto _ : state) {
    const std::string file = g.scratch + "/export-" + std::to_string(++g.runs) + ".kal";
    if (!TimedProgram(state, KALCPOUTU_PATH, {"S=Export/G=Bench", "-f", file, "-pwfile", g.password_file, "1"}))
      break;
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove(file, ec);  // the files are large and many
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * g.events);
}

void BM_ExportRadicale(benchmark::State& state) {
  for (auto _ : state) {
    int status = 0;
    std::string body;
    const auto t0 = std::chrono::steady_clock::now();
    const bool sent = Http("GET", "/export/cal/", "export", "", "", &status, &body);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!sent || status != 200 || Count(body, "BEGIN:VEVENT") != static_cast<std::size_t>(g.events)) {
      std::fprintf(stderr, "agenda_bench: GET answered %d with %zu events\n", status, Count(body, "BEGIN:VEVENT"));
      state.SkipWithError("GET failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * g.events);
}

void BM_ImportKalcpinu(benchmark::State& state) {
  for (auto _ : state) {
    g.last_copy = ++g.runs;
    const std::string name = "S=Copy" + std::to_string(g.last_copy) + "/G=Bench";
    if (!TimedProgram(state, KALCPINU_PATH,
                      {"-add", "-f", g.export_file, "-xn", name, "-pwfile", g.password_file, "1"}))
      break;
  }
  state.SetItemsProcessed(state.iterations() * g.events);
}

void BM_ImportRadicale(benchmark::State& state) {
  for (auto _ : state) {
    const std::string user = "copy" + std::to_string(++g.runs);
    int status = 0;
    std::string body;
    const auto t0 = std::chrono::steady_clock::now();
    const bool sent = Http("PUT", "/" + user + "/cal/", user, "text/calendar", g.calendar, &status, &body);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!sent || status != 201) {
      std::fprintf(stderr, "agenda_bench: PUT of the calendar answered %d: %s\n", status, body.c_str());
      state.SkipWithError("PUT failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * g.events);
}

// The export file's records, and the user's events it names.
int ExportRecords(const std::string& file) { return static_cast<int>(Count(kaltest::ReadFile(file), "\nO \n")); }

constexpr const char* kUsage =
    "kal_bench_agenda: one user's agenda exported and imported by kalcpoutu and kalcpinu against\n"
    "kalengd, and by a GET and a PUT of the whole calendar against Radicale; events per second each\n"
    "way, medians of interleaved repetitions (5 unless --benchmark_repetitions=N).\n"
    "\n"
    "  --events=N   events of the user (default 10000)\n"
    "  --pipe       the programs reach kalengd over its local pipe (default: loopback TCP, as Radicale)\n"
    "  --quick      a short run: 1000 events, one repetition\n"
    "  --help       this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp): both servers sync as shipped, so that must be a disk for the\n"
    "import figures to mean anything. Radicale is /usr/bin/radicale (apt-get install radicale).\n";

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  g.pipe = kalbench::TakeFlag(&argc, argv, "--pipe");
  if (quick) g.events = 1000;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--events=", 9) == 0) {
      g.events = std::atoi(argv[i] + 9);
      if (g.events < 1) {
        std::fprintf(stderr, "agenda_bench: --events=%s is no number of events\n", argv[i] + 9);
        return 2;
      }
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  argv[argc] = nullptr;
  for (const char* program : {KALCPOUTU_PATH, KALCPINU_PATH, "/usr/bin/radicale"}) {
    if (::access(program, X_OK) != 0) {
      std::fprintf(stderr, "agenda_bench: %s is no program%s\n", program,
                   std::strcmp(program, "/usr/bin/radicale") == 0 ? " (apt-get install radicale)" : "");
      return 1;
    }
  }

  const std::string base = kalbench::ScratchBase();
  std::printf("agenda: %s; load average %s at the start\n", kalbench::StorageNote(base).c_str(),
              kalbench::LoadAverage().c_str());
  kalbench::EngineInstall engine;
  if (!engine.Start() || !kalbench::AwaitServer(engine.port())) {
    std::fprintf(stderr, "agenda_bench: kalengd did not start\n");
    return 1;
  }
  const std::string drive = engine.root() + "/drive";
  // The programs' section, as an installation has it; FILL is the bench's
  // own, which the host name given sends over the local pipe.
  {
    std::ofstream ini(drive + kIni, std::ios::app);
    ini << "[UTL]\nhost = 127.0.0.1\n"
        << (g.pipe ? "" : "so_force_af_inet = TRUE\n") << "[FILL]\ntr_timeout = 60\n";
  }
  g.scratch = engine.root() + "/bench";
  std::filesystem::create_directories(g.scratch);
  g.password_file = g.scratch + "/sysop-password";
  kaltest::WriteFile(g.password_file, std::string(kSysopPassword) + "\n");
  std::filesystem::permissions(g.password_file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!Fill(g.events)) return 1;

  // The export the imports read, checked once.
  g.export_file = g.scratch + "/source.kal";
  double seconds = 0;
  const std::string log = g.scratch + "/source.log";
  if (RunProgram(KALCPOUTU_PATH, {"S=Export/G=Bench", "-f", g.export_file, "-pwfile", g.password_file, "1"}, log,
                 &seconds) != 0 ||
      ExportRecords(g.export_file) != g.events) {
    std::fprintf(stderr, "agenda_bench: the first export failed or holds %d of %d events:\n%s",
                 ExportRecords(g.export_file), g.events, kaltest::ReadFile(log).c_str());
    return 1;
  }

  kaltest::ScratchDir radicale_dir;
  const std::int32_t radicale = StartRadicale(radicale_dir.str());
  if (radicale < 0) {
    std::fprintf(stderr, "agenda_bench: Radicale did not start (apt-get install radicale)\n");
    return 1;
  }
  int status = 0;
  std::string body;
  if (!Http("PUT", "/export/cal/", "export", "text/calendar", Calendar(g.events), &status, &body) ||
      status != 201 || !Http("GET", "/export/cal/", "export", "", "", &status, &g.calendar) || status != 200 ||
      Count(g.calendar, "BEGIN:VEVENT") != static_cast<std::size_t>(g.events)) {
    std::fprintf(stderr, "agenda_bench: Radicale's calendar of %d events could not be made (%d)\n", g.events,
                 status);
    ::kill(radicale, SIGTERM);
    (void)pl::wait_process(radicale, 20000, nullptr);
    return 1;
  }
  std::printf(
      "one user of %d events; kalcpoutu/kalcpinu over %s with the export file on the same file system;\n"
      "Radicale over loopback HTTP (%zu bytes of calendar, %zu of export file)\n",
      g.events, g.pipe ? "the local pipe" : "loopback TCP", g.calendar.size(),
      static_cast<std::size_t>(std::filesystem::file_size(g.export_file)));
  std::fflush(stdout);

  std::vector<char*> args = kalbench::with_default_flags(argc, argv, quick);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  using Case = void (*)(benchmark::State&);
  for (const auto& [name, fn] : {std::pair<const char*, Case>{"BM_ExportKalcpoutu", BM_ExportKalcpoutu},
                                 {"BM_ExportRadicale", BM_ExportRadicale},
                                 {"BM_ImportKalcpinu", BM_ImportKalcpinu},
                                 {"BM_ImportRadicale", BM_ImportRadicale}})
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  kalbench::RatioReporter reporter(1e9);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ::kill(radicale, SIGTERM);
  (void)pl::wait_process(radicale, 20000, nullptr);

  // The last import, read back: every event arrived.
  const std::string check = g.scratch + "/check.kal";
  const int records = g.last_copy == 0 ? g.events
                      : RunProgram(KALCPOUTU_PATH,
                                   {"S=Copy" + std::to_string(g.last_copy) + "/G=Bench", "-f", check, "-pwfile",
                                    g.password_file, "1"},
                                   log, &seconds) == 0
                          ? ExportRecords(check)
                          : -1;

  auto rate = [](double ns_per_event) { return ns_per_event > 0 ? 1e9 / ns_per_event : 0; };
  const double out_ours = rate(reporter.median("ExportKalcpoutu"));
  const double out_peer = rate(reporter.median("ExportRadicale"));
  const double in_ours = rate(reporter.median("ImportKalcpinu"));
  const double in_peer = rate(reporter.median("ImportRadicale"));
  std::printf("\nmedian events per second; load average %s at the end\n", kalbench::LoadAverage().c_str());
  std::printf("  %-8s %22s %14s %9s\n", "way", "kalcpoutu / kalcpinu", "Radicale", "ratio");
  for (const auto& [way, ours, peer] : {std::tuple{"export", out_ours, out_peer}, {"import", in_ours, in_peer}}) {
    char ratio[16] = "-";
    if (ours > 0 && peer > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", ours / peer);
    std::printf("  %-8s %22.0f %14.0f %9s\n", way, ours, peer, ratio);
  }
  std::printf("(ratio: our rate over Radicale's; above 1 ours is faster)\n");
  if (records != g.events) {
    std::printf("the last import holds %d of %d events when exported again: not like for like\n", records,
                g.events);
    return 1;
  }
  return 0;
}
