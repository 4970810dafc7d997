// Live propagation between two nodes: booking clients on node 1 book
// meetings with an attendee on node 2, and the bench measures how fast the
// meetings are carried over and how long each takes to become readable on
// node 2; against two Radicale servers (the Debian package, a CalDAV
// server) kept in step by vdirsyncer (the Debian package), doing the same
// work with the same number of clients.
//
// kalvor: the two installations of scripts/demo-two-nodes under $TMPDIR
// (engines, lock managers, node connection daemons and kalzwsd on both
// drives). Every client keeps one session to node 1 signed on as its system
// operator, working as its own organizer, and books one-hour meetings with
// EventCreate; the attendee is a user of node 2. A poller keeps one session
// to node 2 (through node 1's section for node 2's engine) and reads the
// attendee's agenda (AttendSelect, AttendEnum) again and again; a
// meeting counts as carried when its title is first in that agenda. kalzwsd
// is tuned for latency as a user who wants that would tune it: [ZWS]
// noreqsleep = 0 (a pass that found nothing starts the next one at once;
// --noreqsleep=N sets another value).
// Radicale: two servers, A and B, each with its default multifile storage
// under $TMPDIR, no authentication, on loopback ports. A booking is the PUT
// of the organizer's copy into the organizer's calendar on A and the PUT of
// the attendee's copy into the attendee's calendar on A (what a scheduling
// server would write). vdirsyncer pairs the attendee's calendar on A with
// the same calendar on B (a config of one pair, collections = null, made
// known with "vdirsyncer discover" before the clock runs) and runs "vdirsyncer
// sync" in a loop, one run after another, as its user runs it to keep two
// servers as close as it can. The poller lists the attendee's calendar on B
// (PROPFIND, depth 1); a meeting counts as carried when its resource is
// listed there (a GET of it succeeds from then on).
//
// Figures per run: the rate (meetings carried per second, from the first
// booking to the last arrival) and the median and 99th percentile of the
// delay from a booking's acknowledgement on the first node to its arrival on
// the second. Each run has fresh users and calendars; the runs of both
// sides are interleaved (the side that goes first alternates), repeated,
// and the medians over the repetitions are compared at the end.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_propagation
//      && build-bench/bench/kal_bench_propagation [--clients=1,8] [--quick] [--help]
//      (needs apt-get install radicale vdirsyncer)
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "client/attendsel.h"
#include "client/baseaccess.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/status_text.h"
#include "http_client.h"
#include "kaltest/scratch.h"
#include "kaltest/two_nodes.h"
#include "nodeadm/admclient.h"
#include "pl/paths.h"
#include "pl/process.h"
#include "radicale.h"

namespace {

using Clock = std::chrono::steady_clock;
using kaltest::TwoNodes;

struct Workload {
  std::vector<int> clients{1, 8};
  int events = 40;  // per client and run
  int repetitions = 3;
  int noreqsleep = 0;
  bool kalvor = true;
  bool radicale = true;
};

// What one run gave; ok false with why when it could not be measured.
struct Outcome {
  bool ok = false;
  std::string why;
  double rate = 0;  // meetings carried per second
  double median_ms = 0;
  double p99_ms = 0;
};

// The meetings of a run lie from Monday 4 January 2027, a quarter of an hour
// apart (engine times: minutes from 1 January 1991).
constexpr std::uint32_t kFirstMonday = 13152 * 1440;  // days from 1991-01-01 to 2027-01-04
constexpr std::uint32_t kSpacing = 15;
// Attendances a page of the agenda holds.
constexpr std::uint32_t kAgendaPage = 100;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Books every meeting (book(client, k) on each client's thread) while the
// calling thread polls the second side (poll(mark) calls mark(index) for
// each meeting it finds there) until all have arrived or the time is up.
Outcome Measure(int clients, int per_client, const std::function<bool(int, int)>& book,
                const std::function<bool(const std::function<void(int)>&)>& poll) {
  const int total = clients * per_client;
  std::vector<Clock::time_point> acked(total), seen(total);
  std::vector<bool> arrived(total, false);
  std::atomic<bool> failed{false};
  std::atomic<int> done_clients{0};
  std::latch go(clients + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < clients; ++t) {
    pool.emplace_back([&, t] {
      go.arrive_and_wait();
      for (int k = 0; k < per_client && !failed; ++k) {
        if (!book(t, k)) {
          failed = true;
          break;
        }
        acked[t * per_client + k] = Clock::now();
      }
      ++done_clients;
    });
  }
  go.arrive_and_wait();
  const Clock::time_point start = Clock::now();
  int count = 0;
  Outcome out;
  Clock::time_point last_booking{};
  bool all_booked = false;
  for (;;) {
    const bool polled = poll([&](int i) {
      if (i < 0 || i >= total || arrived[i]) return;
      arrived[i] = true;
      seen[i] = Clock::now();
      ++count;
    });
    if (!polled) {
      out.why = "a read on the second side failed";
      break;
    }
    if (!all_booked && done_clients == clients) {
      all_booked = true;
      last_booking = Clock::now();
    }
    if (failed) {
      out.why = "a booking failed";
      break;
    }
    if (count == total) break;
    // Everything has had time enough to arrive: 30 seconds after the last
    // booking and a tenth of a second more for each meeting.
    if (all_booked &&
        Clock::now() - last_booking > std::chrono::seconds(30) + total * std::chrono::milliseconds(100)) {
      out.why = std::to_string(count) + " of " + std::to_string(total) + " meetings arrived";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  failed = failed || count != total;
  for (std::thread& t : pool) t.join();
  if (count != total) return out;
  std::vector<double> delays;
  Clock::time_point last = start;
  for (int i = 0; i < total; ++i) {
    // A poll that catches a meeting before its booking's answer has reached
    // the client counts it as carried at once.
    delays.push_back(std::max(0.0, Millis(seen[i] - acked[i])));
    last = std::max(last, seen[i]);
  }
  std::sort(delays.begin(), delays.end());
  out.ok = true;
  out.rate = total / std::chrono::duration<double>(last - start).count();
  out.median_ms = delays[delays.size() / 2];
  out.p99_ms = delays[std::min(delays.size() - 1, static_cast<std::size_t>(delays.size() * 0.99))];
  return out;
}

// The number after the last '-' of text, or -1.
int IndexIn(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) != 0) return -1;
  const char* digits = text.c_str() + prefix.size();
  if (*digits < '0' || *digits > '9') return -1;
  return std::atoi(digits);
}

// ---------------------------------------------------------------- kalvor

constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";
// Node 1's section for node 2's engine (scripts/demo-two-nodes).
constexpr const char* kNode2Section = "127.0.0.1,kaleng,2";

class KalvorSide {
 public:
  explicit KalvorSide(TwoNodes* nodes) : nodes_(nodes) {}

  static bool Check(MV_Status st, const char* step) {
    if (st == 0) return true;
    std::fprintf(stderr, "propagation bench: kalvor: %s: %s\n", step, KalStatusText(st).c_str());
    return false;
  }

  BaseAccess* OpenNode1() const {
    BaseAccess* ba = nullptr;
    if (!Check(ansi_NodeOpen("127.0.0.1", "1", nodes_->Password(TwoNodes::kA, "sysop").c_str(), &ba),
               "session on node 1")) {
      (void)ansi_NodeClose(&ba);
      return nullptr;
    }
    return ba;
  }

  BaseAccess* OpenNode2() const {
    BaseAccess* ba = nullptr;
    std::uint16_t node = 2;
    const KalXItemId sysop{KAL_SYSOP_ITEM, 2};
    if (!Check(SchedBaseOpenExt(&ba, A_01_02, &node, kIni, kNode2Section, "127.0.0.1"), "session on node 2") ||
        !Check(SchedBaseOpenForItem(ba, &sysop, nodes_->Password(TwoNodes::kB, "sysop").c_str(), 0),
               "sign-on on node 2")) {
      (void)SchedBaseClose(&ba);
      return nullptr;
    }
    return ba;
  }

  // A new user of the session's node named surname.
  static bool NewUser(BaseAccess* ba, const std::string& surname, XItemId* id) {
    KalItem item{};
    if (!Check(ItemAllocate(ba, KAL_ITEM_USER, id), "item allocate") ||
        !Check(ItemGetById(ba, id, &item), "item read"))
      return false;
    std::snprintf(item.x400Name.surname, sizeof item.x400Name.surname, "%s", surname.c_str());
    std::snprintf(item.x400Name.givenName, sizeof item.x400Name.givenName, "Bench");
    return Check(ItemUpdateById(ba, &item), "item write");
  }

  static bool KnownOnNode1(BaseAccess* ba, const XItemId& item) {
    std::uint32_t request = 0;
    if (!Check(RemoteNodeItemsReq(ba, 0, item.nodeId, &request), "asking for node 2's users")) return false;
    KalItem known{};
    for (int i = 0; i < 1200; ++i) {
      if (ItemGetById(ba, &item, &known) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "propagation bench: kalvor: node 2's user did not arrive on node 1 in a minute\n");
    return false;
  }

  Outcome Run(int run, int clients, int per_client) {
    Outcome failed;
    failed.why = "could not be set up";
    BaseAccess* admin1 = OpenNode1();
    BaseAccess* poller = OpenNode2();
    std::vector<BaseAccess*> sessions;
    const auto close_all = [&] {
      (void)ansi_NodeClose(&admin1);
      (void)SchedBaseClose(&poller);
      for (BaseAccess*& ba : sessions) (void)ansi_NodeClose(&ba);
    };
    XItemId attendee{};
    std::vector<XItemId> organizers(clients);
    bool ready = admin1 != nullptr && poller != nullptr &&
                 NewUser(poller, "Attendee " + std::to_string(run), &attendee);
    // Node 1 learns of node 2's new user as a user would have it learn:
    // by asking for node 2's users, which kalzwsd brings.
    ready = ready && KnownOnNode1(admin1, attendee);
    for (int t = 0; ready && t < clients; ++t) {
      ready = NewUser(admin1, "Organizer " + std::to_string(run) + "-" + std::to_string(t), &organizers[t]);
      sessions.push_back(ready ? OpenNode1() : nullptr);
      ready = ready && sessions.back() != nullptr &&
              Check(WorkAsDesignate(sessions.back(), 0, &organizers[t]), "work as the organizer");
    }
    if (!ready) {
      close_all();
      return failed;
    }
    const std::string prefix = "meeting " + std::to_string(run) + "-";
    const auto book = [&](int t, int k) {
      const int index = t * per_client + k;
      KalEvent ev;
      EventRecordInit(&ev);
      std::snprintf(ev.title, sizeof ev.title, "%s%d", prefix.c_str(), index);
      const KalTriple32 when{{kFirstMonday + static_cast<std::uint32_t>(index) * kSpacing, 60, 0}};
      MV_ListHandle who = nullptr, times = nullptr;
      bool ok = Check(ItemListCreate(&who), "list") && Check(MV_ListAddTo(who, &organizers[t], nullptr), "list") &&
                Check(MV_ListAddTo(who, &attendee, nullptr), "list") &&
                Check(MV_ListCreate(&times, sizeof when, 0, MV_LIST_NODATA, nullptr, nullptr), "list") &&
                Check(MV_ListAddTo(times, &when, nullptr), "list");
      XEventId id{};
      ok = ok && Check(EventCreate(sessions[t], 0, 0, &ev, who, times, nullptr, nullptr, &id, nullptr), "booking");
      (void)MV_ListDestroy(&who);
      (void)MV_ListDestroy(&times);
      return ok;
    };
    const std::uint32_t to = kFirstMonday + static_cast<std::uint32_t>(clients * per_client) * kSpacing + 60;
    std::uint32_t listed = 0;
    MV_ListHandle who = nullptr;
    if (!Check(ItemListCreate(&who), "list") || !Check(MV_ListAddTo(who, &attendee, nullptr), "list")) {
      (void)MV_ListDestroy(&who);
      close_all();
      return failed;
    }
    // The attendee's agenda on node 2: its attendances over the run's days.
    const auto poll = [&](const std::function<void(int)>& mark) {
      std::uint32_t set = 0, count = 0;
      if (!Check(AttendSelect(poller, 0, 0, 0, 0, kFirstMonday, to, who, &set, &count), "agenda on node 2"))
        return false;
      bool ok = true;
      // Only a longer agenda is read through: nothing is taken away meanwhile.
      if (count != listed) {
        listed = count;
        MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
        std::uint8_t end = 0;
        for (std::uint32_t step = KAL_ENUM_FIRST; ok && end == 0; step = KAL_ENUM_NEXT)
          ok = Check(AttendEnum(poller, step, 0, set, kAgendaPage, &events, &instances, &attendances, &end),
                     "agenda page on node 2");
        XEventId id{};
        KalEvent ev{};
        for (MV_Status st = MV_ListGetFirst(events, &id, &ev); ok && st == 0;
             st = MV_ListGetNext(events, &id, &ev))
          mark(IndexIn(ev.title, prefix));
        for (MV_ListHandle* l : {&events, &instances, &attendances}) (void)MV_ListDestroy(l);
      }
      return Check(SetDeleteById(poller, 0, set), "set delete on node 2") && ok;
    };
    Outcome out = Measure(clients, per_client, book, poll);
    (void)MV_ListDestroy(&who);
    close_all();
    return out;
  }

 private:
  TwoNodes* nodes_;
};

// ---------------------------------------------------------------- Radicale

using kalbench::Http;

bool Answers(std::uint16_t port) {
  Http probe(port);
  int status = 0;
  std::string body;
  return probe.Send("OPTIONS", "/", "probe", {}, "", &status, &body);
}

bool Refused(const char* what, int status) {
  std::fprintf(stderr, "propagation bench: radicale: %s answered %d\n", what, status);
  return false;
}

std::string IcalTime(std::uint32_t engine_minutes) {
  // Engine minutes from 1991-01-01 to a UTC text; 1991-01-01 is 7670 days
  // after 1970-01-01.
  const std::time_t t = (static_cast<std::time_t>(engine_minutes) + 7670LL * 1440) * 60;
  std::tm tm{};
  (void)gmtime_r(&t, &tm);
  char text[32];
  (void)std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

class RadicaleSide {
 public:
  explicit RadicaleSide(std::string dir) : dir_(std::move(dir)) {}
  ~RadicaleSide() {
    for (const std::int32_t pid : {pid_a_, pid_b_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      (void)pl::wait_process(pid, 10000, nullptr);
    }
  }
  RadicaleSide(const RadicaleSide&) = delete;
  RadicaleSide& operator=(const RadicaleSide&) = delete;

  bool Start() {
    pid_a_ = kalbench::StartRadicale(dir_ + "/a", "max_connections = 64\n", &port_a_, Answers);
    pid_b_ = kalbench::StartRadicale(dir_ + "/b", "max_connections = 64\n", &port_b_, Answers);
    return pid_a_ > 0 && pid_b_ > 0;
  }

  Outcome Run(int run, int clients, int per_client) {
    Outcome failed;
    failed.why = "could not be set up";
    const std::string attendee = "att" + std::to_string(run);
    Http a(port_a_), b(port_b_);
    bool ready = MakeCalendar(&a, attendee) && MakeCalendar(&b, attendee);
    for (int t = 0; ready && t < clients; ++t) ready = MakeCalendar(&a, Organizer(run, t));
    const std::string run_dir = dir_ + "/vdirsyncer-" + std::to_string(run);
    std::filesystem::create_directories(run_dir);
    const std::string config = run_dir + "/config";
    const std::string storage = "type = \"caldav\"\nusername = \"" + attendee + "\"\npassword = \"x\"\n";
    kaltest::WriteFile(config, "[general]\nstatus_path = \"" + run_dir +
                                   "/status/\"\n\n"
                                   "[pair attendee]\na = \"on_a\"\nb = \"on_b\"\ncollections = null\n"
                                   "conflict_resolution = \"a wins\"\n\n"
                                   "[storage on_a]\n" +
                                   storage + "url = \"http://127.0.0.1:" + std::to_string(port_a_) + "/" +
                                   attendee + "/cal/\"\n\n[storage on_b]\n" + storage +
                                   "url = \"http://127.0.0.1:" + std::to_string(port_b_) + "/" + attendee +
                                   "/cal/\"\n");
    ready = ready && Vdirsyncer(config, "discover") == 0;
    if (!ready) return failed;

    std::atomic<bool> stop{false};
    std::atomic<int> sync_failures{0};
    std::thread syncing([&] {
      while (!stop) {
        if (Vdirsyncer(config, "sync") != 0) ++sync_failures;
      }
    });
    std::vector<std::unique_ptr<Http>> clients_http;
    for (int t = 0; t < clients; ++t) clients_http.push_back(std::make_unique<Http>(port_a_));
    const std::string prefix = "m" + std::to_string(run) + "-";
    const auto book = [&](int t, int k) {
      const int index = t * per_client + k;
      const std::string uid = prefix + std::to_string(index);
      const std::uint32_t start = kFirstMonday + static_cast<std::uint32_t>(index) * kSpacing;
      const std::string organizer = Organizer(run, t);
      const std::string ics =
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//kalvor//propagation bench//EN\r\n"
          "BEGIN:VEVENT\r\nUID:" +
          uid + "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:" + IcalTime(start) +
          "\r\nDTEND:" + IcalTime(start + 60) + "\r\nSUMMARY:meeting " + uid +
          "\r\nORGANIZER:mailto:" + organizer + "@example.com\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:" + organizer +
          "@example.com\r\nATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:" + attendee +
          "@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      for (const std::string* owner : {&organizer, &attendee}) {
        int status = 0;
        std::string body;
        if (!clients_http[t]->Send("PUT", "/" + *owner + "/cal/" + uid + ".ics", *owner,
                                   {"Content-Type: text/calendar"}, ics, &status, &body) ||
            status != 201)
          return Refused("PUT", status);
      }
      return true;
    };
    const std::string listed_prefix = "/" + attendee + "/cal/" + prefix;
    const auto poll = [&](const std::function<void(int)>& mark) {
      int status = 0;
      std::string body;
      if (!b.Send("PROPFIND", "/" + attendee + "/cal/", attendee,
                  {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>",
                  &status, &body) ||
          status != 207)
        return Refused("PROPFIND", status);
      for (std::size_t at = 0; (at = body.find(listed_prefix, at)) != std::string::npos; ++at)
        mark(IndexIn(body.substr(at, listed_prefix.size() + 12), listed_prefix));
      return true;
    };
    Outcome out = Measure(clients, per_client, book, poll);
    stop = true;
    syncing.join();
    if (out.ok && sync_failures > 0) {
      out.ok = false;
      out.why = std::to_string(sync_failures.load()) + " vdirsyncer runs failed";
    }
    return out;
  }

 private:
  static std::string Organizer(int run, int t) { return "org" + std::to_string(run) + "c" + std::to_string(t); }

  static bool MakeCalendar(Http* http, const std::string& user) {
    int status = 0;
    std::string body;
    if (!http->Send("MKCALENDAR", "/" + user + "/cal/", user, {}, "", &status, &body) || status != 201)
      return Refused("MKCALENDAR", status);
    return true;
  }

  // Runs vdirsyncer with the config and the command; its exit code.
  static int Vdirsyncer(const std::string& config, const char* command) {
    pl::SpawnOptions quiet;
    quiet.detach_stdio = true;
    const std::int32_t pid = pl::spawn("/usr/bin/vdirsyncer", {"vdirsyncer", "-c", config, command}, quiet);
    if (pid <= 0) return -1;
    int code = -1;
    if (pl::wait_process(pid, -1, &code) != pl::ProcessWait::kExited) return -1;
    return code;
  }

  std::string dir_;
  std::int32_t pid_a_ = -1, pid_b_ = -1;
  std::uint16_t port_a_ = 0, port_b_ = 0;
};

// ---------------------------------------------------------------- main

bool ParseInt(const char* arg, const char* name, int low, int* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  char* end = nullptr;
  const long v = std::strtol(arg + n, &end, 10);
  if (end == arg + n || *end != '\0' || v < low || v > 100000) {
    std::fprintf(stderr, "propagation bench: %s takes a number from %d\n", name, low);
    std::exit(2);
  }
  *value = static_cast<int>(v);
  return true;
}

constexpr const char* kUsage =
    "kal_bench_propagation: meetings booked on node 1 with an attendee on node 2, carried to node 2\n"
    "by kalzwsd, against two Radicale servers kept in step by vdirsyncer; the rate of meetings\n"
    "carried and the median and 99th percentile of the delay from a booking's answer to its\n"
    "arrival, with 1 and 8 booking clients. Needs apt-get install radicale vdirsyncer.\n"
    "\n"
    "  --clients=N[,N...]   booking clients of a row (default 1,8)\n"
    "  --events=N           meetings each client books in a run (default 40)\n"
    "  --repetitions=N      runs of each case (default 3)\n"
    "  --noreqsleep=N       kalzwsd's [ZWS] noreqsleep, seconds (default 0)\n"
    "  --only=kalvor|radicale  one side alone\n"
    "  --quick              a short run: 10 meetings a client, one repetition\n"
    "  --help               this text\n";

struct Medians {
  std::vector<double> rate, median, p99;
  std::string why;
};

double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Row(const char* what, double ours, double peer, const char* unit, bool higher_is_better) {
  char a[32] = "no run", b[32] = "no run", ratio[32] = "-";
  if (ours > 0) std::snprintf(a, sizeof a, "%.1f %s", ours, unit);
  if (peer > 0) std::snprintf(b, sizeof b, "%.1f %s", peer, unit);
  if (ours > 0 && peer > 0) {
    const double better = higher_is_better ? ours / peer : peer / ours;
    std::snprintf(ratio, sizeof ratio, "%.1fx%s", better, better >= 10 ? "" : " (goal 10x)");
  }
  std::printf("  %-22s %16s %16s %18s\n", what, a, b, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  if (kalbench::AnswerHelp(argc, argv, kUsage)) return 0;
  Workload w;
  const bool quick = kalbench::TakeFlag(&argc, argv, "--quick");
  if (quick) {
    w.events = 10;
    w.repetitions = 1;
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (ParseInt(arg, "--events=", 1, &w.events) || ParseInt(arg, "--repetitions=", 1, &w.repetitions) ||
        ParseInt(arg, "--noreqsleep=", 0, &w.noreqsleep))
      continue;
    if (std::strncmp(arg, "--clients=", 10) == 0) {
      w.clients.clear();
      for (const char* p = arg + 10; *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 64 || (*end != ',' && *end != '\0')) {
          std::fprintf(stderr, "propagation bench: --clients takes numbers from 1 to 64, comma-separated\n");
          return 2;
        }
        w.clients.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (std::strcmp(arg, "--only=kalvor") == 0) {
      w.radicale = false;
    } else if (std::strcmp(arg, "--only=radicale") == 0) {
      w.kalvor = false;
    } else {
      std::fprintf(stderr, "propagation bench: unknown argument %s\n%s", arg, kUsage);
      return 2;
    }
  }
  std::printf("propagation bench: load average %s at the start; %s\n", kalbench::LoadAverage().c_str(),
              kalbench::StorageNote(kalbench::ScratchBase()).c_str());

  std::unique_ptr<TwoNodes> nodes;
  std::unique_ptr<KalvorSide> kalvor;
  if (w.kalvor) {
    nodes = std::make_unique<TwoNodes>(KAL_SOURCE_DIR, KAL_BUILD_DIR, TwoNodes::kWithZwsd,
                                       static_cast<unsigned>(w.noreqsleep));
    if (!nodes->up()) {
      std::fprintf(stderr, "propagation bench: the two nodes did not come up:\n%s", nodes->output().c_str());
      return 1;
    }
    const TwoNodes::Node& a = nodes->node(TwoNodes::kA);
    ::setenv("KALVOR_REGISTRY", a.registry.c_str(), 1);
    pl::set_drive_root(a.drive);
    kalvor = std::make_unique<KalvorSide>(nodes.get());
  }
  kaltest::ScratchDir radicale_dir;
  std::unique_ptr<RadicaleSide> radicale;
  if (w.radicale) {
    radicale = std::make_unique<RadicaleSide>(radicale_dir.str());
    if (!radicale->Start()) {
      std::fprintf(stderr, "propagation bench: Radicale did not start (apt-get install radicale vdirsyncer)\n");
      return 1;
    }
  }

  std::vector<Medians> ours(w.clients.size()), peer(w.clients.size());
  int run = 0;
  for (int rep = 0; rep < w.repetitions; ++rep) {
    for (std::size_t c = 0; c < w.clients.size(); ++c) {
      const int clients = w.clients[c];
      for (int side = 0; side < 2; ++side) {
        const bool kal_turn = (side + rep + static_cast<int>(c)) % 2 == 0;
        if (kal_turn ? !w.kalvor : !w.radicale) continue;
        ++run;
        const Outcome o = kal_turn ? kalvor->Run(run, clients, w.events) : radicale->Run(run, clients, w.events);
        Medians& m = kal_turn ? ours[c] : peer[c];
        std::printf("%-8s %d client%s, %d meetings: ", kal_turn ? "kalvor" : "radicale", clients,
                    clients == 1 ? " " : "s", clients * w.events);
        if (!o.ok) {
          std::printf("no figures: %s\n", o.why.c_str());
          m.why = o.why;
          continue;
        }
        std::printf("%8.1f meetings/s, delay median %8.1f ms, p99 %8.1f ms\n", o.rate, o.median_ms, o.p99_ms);
        std::fflush(stdout);
        m.rate.push_back(o.rate);
        m.median.push_back(o.median_ms);
        m.p99.push_back(o.p99_ms);
      }
    }
  }

  std::printf("\nmedians over %d repetition%s; kalzwsd with noreqsleep = %d; load average %s at the end:\n",
              w.repetitions, w.repetitions == 1 ? "" : "s", w.noreqsleep, kalbench::LoadAverage().c_str());
  std::printf("  %-22s %16s %16s %18s\n", "case", "kalvor", "radicale", "kalvor better by");
  for (std::size_t c = 0; c < w.clients.size(); ++c) {
    const std::string n = std::to_string(w.clients[c]) + (w.clients[c] == 1 ? " client" : " clients");
    Row((n + ", rate").c_str(), MedianOf(ours[c].rate), MedianOf(peer[c].rate), "/s", true);
    Row((n + ", median").c_str(), MedianOf(ours[c].median), MedianOf(peer[c].median), "ms", false);
    Row((n + ", p99").c_str(), MedianOf(ours[c].p99), MedianOf(peer[c].p99), "ms", false);
  }
  std::printf(
      "(rate: meetings carried per second; delay: from a booking's answer on the first node or server\n"
      "to the meeting readable on the second)\n");
  return 0;
}
