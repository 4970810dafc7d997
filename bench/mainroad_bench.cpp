// The calendar's main road under load, against kalengd and against Radicale
// (the Debian package, a CalDAV server) on the same machine, doing the same
// work with the same number of clients:
//   each client books meetings for its users (default 12 per client): each
//   user books E one-hour meetings (default 100) with one attendee, the next
//   user; then every user reads the agenda of one week R times (default 50).
// A booking leaves the meeting in the organizer's calendar and its copy in
// the attendee's: kalengd writes the attendee's copy itself; Radicale, which
// schedules nothing, is sent it as a second PUT into the attendee's calendar
// (what a scheduling server would write). So the week read returns the same
// events on both: the user's 28 meetings in that week and the 28 that the
// previous user booked with it (56 with the defaults; the summary shows the
// count of each server and says so when they differ).
// There is a row for each number of clients (--clients, default 1 and 8):
// one client shows each server's own cost of a request, eight how it takes
// concurrent clients.
//
// kalengd: a fresh node in a scratch installation with its lock manager
// (kallckd, shared mode); each client keeps one session (identify, base
// open) and signs on as each of its users in turn; meetings with request
// 265, the agenda with 269 (the user's attendances over the week), 270 pages
// (events, instances and attendees) to the end flag and 272 (the set
// deleted). The users are allocated by SYSOP (260) before the clock runs and
// given a password (286): TCP takes no item without one. SYSOP gives itself
// its password once, through the engine's local pipe, where the engine's own
// user signs on as an item without a password.
// Radicale: /usr/bin/radicale with its default multifile storage (it syncs
// as shipped) in a scratch directory, no authentication (the name of a Basic
// header is taken as the user, any password), owner-only rights, on a
// loopback port; a plain HTTP/1.1 client: MKCALENDAR per user before the
// clock runs, a PUT of an iCalendar VEVENT per copy, one REPORT
// calendar-query with a time range for a week read. A connection is kept
// while the server keeps it.
//
// Both keep their files under $TMPDIR (else /tmp), which must be a disk; the
// bench prints the path and its file system, and the load average.
//
// The engine runs with the configuration's default page caches unless
// --db-pages / --db-indexpages set the [DB] values of its ini.
//
// --engine=PATH runs another kalengd build (its kallckd from the same build
// tree), and --engine-b=PATH runs a second build against it in Radicale's
// place, so that an engine change is measured before and after in one run.
//
// Each repetition uses fresh users on every server; the server that goes
// first moves on from one repetition to the next. The medians of the
// repetitions and their ratios are printed at the end. --help lists the
// flags; --quick is a short run.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_mainroad
//      && build-bench/bench/kal_bench_mainroad [--clients=1,8] [--quick] [--help]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_programs.h"
#include "bench_env.h"
#include "http_client.h"
#include "radicale.h"
#include "engine_install.h"
#include "kaltest/ports.h"
#include "kaltest/scratch.h"
#include "pl/net.h"
#include "pl/process.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_items.h"

namespace {

using kalbench::DaysFromCivil;

struct Workload {
  int users_per_client = 12;
  int events = 100;
  int reads = 50;
  int repetitions = 3;
  int db_pages = 0;  // 0: the configuration's default
  int db_indexpages = 0;
  bool kalengd = true;
  bool radicale = true;
};

constexpr int kDays = 25;   // the events of a user lie on this many days
constexpr int kPerDay = 4;  // from 09:00, one an hour
constexpr int kFirstHour = 9;
constexpr int kYear = 2027;  // Monday 4 January 2027
constexpr int kMonth = 1;
constexpr int kMonday = 4;

// Minutes from 1 January 1991, 00:00, of the first Monday.
std::uint32_t MondayMinutes() {
  return static_cast<std::uint32_t>((DaysFromCivil(kYear, kMonth, kMonday) - DaysFromCivil(1991, 1, 1)) * 1440);
}

// The start of event k of a user, in minutes from the first Monday.
std::uint32_t EventOffset(int k) {
  const int day = (k / kPerDay) % kDays;
  return static_cast<std::uint32_t>(day * 1440 + (kFirstHour + k % kPerDay) * 60);
}

// The events of a user that lie in the first week.
int EventsInWeek(int events) {
  int n = 0;
  for (int k = 0; k < events; ++k) n += EventOffset(k) < 7 * 1440 ? 1 : 0;
  return n;
}

bool Fail(const char* what, std::uint32_t st, std::uint32_t status) {
  std::fprintf(stderr, "mainroad_bench: %s: transport %u, status %u\n", what, st, status);
  return false;
}

// ---------------------------------------------------------------- kalengd

MV_Status Call(TrHandle trh, std::uint32_t code, std::span<const TrPutItem> in, std::span<const TrGetItem> out) {
  TrHeader req{code, 0, 0};
  if (MV_Status st = PutTrRequestVarg(trh, &req, in); st != 0) return st;
  TrHeader resp;
  return GetTrResponseVarg(trh, &resp, out);
}

// The password SYSOP and every user of the bench are given.
constexpr const char* kUserPassword = "mainroad";

class KalSession {
 public:
  explicit KalSession(std::uint16_t port) : trh_(kalbench::OpenSession(port)) {}
  // Through the engine's local pipe, as the engine's own user.
  struct Pipe {};
  explicit KalSession(Pipe) : pipe_(true) {
    TrSysClientParams p;
    std::string self;
    if (!pl::host_name(self)) return;
    std::strncpy(p.hostName, self.c_str(), sizeof p.hostName - 1);
    p.serviceName = "kaleng";
    p.socketFile = "/users/kalvor/tmp/kaleng.sck";
    p.params.send_timeout = 30;
    p.params.recv_timeout = 30;
    p.params.min_blocksiz = 1024;
    p.params.max_blocksiz = 32768;
    p.params.def_blocksiz = 16384;
    p.sockOpts.maxbuf = 32767;
    p.sockOpts.minbuf = 512;
    if (TrSysClientOpen(&trh_, &p, KalStructTableGet) != 0) trh_ = TR_NULL;
  }
  ~KalSession() {
    if (trh_ == TR_NULL) return;
    if (pipe_) {
      (void)TrSysClientClose(&trh_);
    } else {
      kalbench::CloseSession(&trh_);
    }
  }
  KalSession(const KalSession&) = delete;
  KalSession& operator=(const KalSession&) = delete;

  // Identify and base open; node_ is the node opened.
  bool Open() {
    if (trh_ == TR_NULL) return Fail("connect", 1, 0);
    const std::uint32_t m0 = 0, m1 = 1;
    MV_Status status = 1;
    const TrPutItem ident[] = {TrPutStruct<I_U32>(&m0), TrPutString("kal_bench_mainroad"),
                               TrPutString("1.0"),      TrPutString("A.01.01"),
                               TrPutString(""),         TrPutEnd()};
    const TrGetItem statusOnly[] = {TrGetStruct<I_ERRCODE>(&status), TrGetEnd()};
    if (MV_Status st = Call(trh_, 472, ident, statusOnly); st != 0 || status != 0)
      return Fail("identify", st, status);
    KalU16 node{0};
    const KalU32 openMode{m1};
    const TrPutItem open[] = {TrPutStruct(I_MODE, &openMode), TrPutStruct(I_NODEID, &node), TrPutEnd()};
    const TrGetItem opened[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_NODEID, &node), TrGetEnd()};
    if (MV_Status st = Call(trh_, 256, open, opened); st != 0 || status != 0) return Fail("base open", st, status);
    node_ = node.value;
    return true;
  }

  // Sign-on as an item with its password (plain text, no check value).
  bool SignOn(std::uint16_t item, const char* password) {
    const KalXItemId who{item, node_};
    const KalU32 flags{0};
    MV_Status status = 1;
    const TrPutItem in[] = {TrPutStruct(I_XITEMID, &who), TrPutString(password), TrPutStruct(I_MODE, &flags),
                            TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetEnd()};
    if (MV_Status st = Call(trh_, 258, in, out); st != 0 || status != 0) return Fail("sign-on", st, status);
    return true;
  }

  // The signed-on operator gives the item the password.
  bool GivePassWord(std::uint16_t item, const char* password) {
    const KalU32 mode{0};
    const KalXItemId who{item, node_};
    MV_Status status = 1;
    const TrPutItem in[] = {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, &who), TrPutString(""),
                            TrPutString(password), TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetEnd()};
    if (MV_Status st = Call(trh_, 286, in, out); st != 0 || status != 0) return Fail("password", st, status);
    return true;
  }

  bool AllocateUser(std::uint16_t* item) {
    const std::uint16_t type = 2;
    KalXItemId id{};
    MV_Status status = 1;
    const TrPutItem in[] = {TrPutStruct<I_U16>(&type), TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XITEMID, &id), TrGetEnd()};
    if (MV_Status st = Call(trh_, 260, in, out); st != 0 || status != 0) return Fail("item allocate", st, status);
    *item = id.itemId;
    return true;
  }

  // One one-hour event of the signed-on user with the two attendees.
  bool CreateEvent(std::uint16_t owner, std::uint16_t other, std::uint32_t start, int k) {
    KalEvent ev{};
    ev.b54 = 1;
    std::snprintf(ev.title, sizeof ev.title, "meeting %d", k);
    const KalU32 mode{0};
    const std::uint16_t passed = 0;
    const std::uint32_t attendees = 2, none = 0;
    const KalXItemId a{owner, node_}, b{other, node_};
    const std::uint16_t instances = 1;
    const KalTriple32 occurrence{{start, 60, 0}};
    const TrPutItem in[] = {TrPutStruct(I_MODE, &mode),
                            TrPutStruct<I_U16>(&passed),
                            TrPutStruct(I_EVENT, &ev),
                            TrPutStruct<I_U32>(&attendees),
                            TrPutStruct(I_XITEMID, &a),
                            TrPutStruct(I_XITEMID, &b),
                            TrPutStruct<I_U16>(&instances),
                            TrPutStruct(316, &occurrence),
                            TrPutStruct<I_U32>(&none),
                            TrPutStruct<I_U32>(&none),
                            TrPutEnd()};
    MV_Status status = 1;
    KalXId created{};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(I_XEVENTID, &created), TrGetEnd()};
    if (MV_Status st = Call(trh_, 265, in, out); st != 0 || status != 0) return Fail("event create", st, status);
    return true;
  }

  // The user's attendances over [start, end]: select, every page, delete
  // the set. *events counts the events read.
  bool Agenda(std::uint16_t item, std::uint32_t start, std::uint32_t end, std::uint32_t* events) {
    const KalU32 mode{0};
    const std::uint32_t zero = 0, one = 1;
    const KalXItemId who{item, node_};
    MV_Status status = 1;
    std::uint32_t set = 0, count = 0;
    {
      const TrPutItem in[] = {TrPutStruct(I_MODE, &mode), TrPutStruct(289, &zero),      TrPutStruct(289, &zero),
                              TrPutStruct(289, &zero),    TrPutStruct(I_TIME, &start),  TrPutStruct(I_TIME, &end),
                              TrPutStruct<I_U32>(&one),   TrPutStruct(I_XITEMID, &who), TrPutEnd()};
      const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetStruct(264, &set), TrGetStruct<I_U32>(&count),
                               TrGetEnd()};
      if (MV_Status st = Call(trh_, 269, in, out); st != 0 || status != 0)
        return Fail("agenda select", st, status);
    }
    *events = 0;
    for (std::uint32_t kind = 1;; kind = 2) {
      std::uint8_t end_flag = 0;
      if (!Page(kind, set, events, &end_flag)) return false;
      if (end_flag != 0) break;
    }
    const TrPutItem in[] = {TrPutStruct(I_MODE, &mode), TrPutStruct(264, &set), TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetEnd()};
    if (MV_Status st = Call(trh_, 272, in, out); st != 0 || status != 0) return Fail("set delete", st, status);
    return true;
  }

 private:
  // One page of 270 with events, instances and attendees.
  bool Page(std::uint32_t kind, std::uint32_t set, std::uint32_t* events, std::uint8_t* end_flag) {
    const KalU32 mode{0};
    const std::uint8_t yes = 1;
    const std::uint32_t maximum = 200;
    const TrPutItem in[] = {TrPutStruct(262, &kind),      TrPutStruct(I_MODE, &mode),
                            TrPutStruct(264, &set),       TrPutStruct<I_U8>(&yes),
                            TrPutStruct<I_U8>(&yes),      TrPutStruct<I_U8>(&yes),
                            TrPutStruct<I_U32>(&maximum), TrPutEnd()};
    TrHeader req{270, 0, 0};
    MV_Status st = PutTrRequestVarg(trh_, &req, std::span<const TrPutItem>(in));
    TrHeader resp;
    if (st == 0) st = GetTrResponse(trh_, &resp);
    MV_Status status = 1;
    std::uint32_t needed = 0;
    if (st == 0) st = GetTrDataFVarg(trh_, TrGetStruct<I_ERRCODE>(&status), TrGetStruct<I_U32>(&needed));
    if (st != 0 || status != 0) return Fail("agenda page", st, status);
    struct Part {
      std::uint32_t structid;
      void* host;
    };
    KalEvent ev;
    KalInstance in_;
    KalEventAttend att;
    const Part parts[] = {{I_EVENT, &ev}, {I_INSTANCE, &in_}, {I_EVENTATTEND, &att}};
    for (const Part& p : parts) {
      std::uint32_t n = 0;
      if ((st = GetTrDataFVarg(trh_, TrGetStruct<I_U32>(&n))) != 0) return Fail("agenda page count", st, 0);
      if (p.structid == I_EVENT) *events += n;
      for (std::uint32_t i = 0; i < n; ++i) {
        if ((st = GetTrDataF(trh_, p.structid, p.host)) != 0) return Fail("agenda page record", st, 0);
      }
    }
    if ((st = GetTrDataFVarg(trh_, TrGetStruct<I_U8>(end_flag))) != 0) return Fail("agenda page end", st, 0);
    return true;
  }

  TrHandle trh_ = TR_NULL;
  bool pipe_ = false;
  std::uint16_t node_ = 0;
};

// ---------------------------------------------------------------- Radicale

using kalbench::Http;

std::string IcalTime(std::uint32_t minutes_from_monday) {
  const std::int64_t days = DaysFromCivil(kYear, kMonth, kMonday) + minutes_from_monday / 1440;
  // civil from days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  const std::uint32_t minute = minutes_from_monday % 1440;
  char text[32];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lldT%02u%02u00Z", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), minute / 60, minute % 60);
  return text;
}

class RadicaleUser {
 public:
  RadicaleUser(Http* http, std::string name) : http_(http), name_(std::move(name)) {}

  bool MakeCalendar() {
    int status = 0;
    std::string body;
    if (!http_->Send("MKCALENDAR", "/" + name_ + "/cal/", name_, {}, "", &status, &body) || status != 201)
      return Fail("MKCALENDAR", 0, static_cast<std::uint32_t>(status));
    return true;
  }

  bool CreateEvent(const std::string& other, std::uint32_t offset, int k) {
    const std::string uid = name_ + "-" + std::to_string(k);
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//kalvor//mainroad bench//EN\r\n"
        "BEGIN:VEVENT\r\nUID:" +
        uid + "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:" + IcalTime(offset) +
        "\r\nDTEND:" + IcalTime(offset + 60) + "\r\nSUMMARY:meeting " + std::to_string(k) +
        "\r\nORGANIZER:mailto:" + name_ +
        "@example.com\r\n"
        "ATTENDEE;PARTSTAT=ACCEPTED:mailto:" +
        name_ +
        "@example.com\r\n"
        "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:" +
        other +
        "@example.com\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // The organizer's copy, then the attendee's copy in the attendee's own
    // calendar, which a scheduling server writes for it (as kalengd does).
    const std::string* const owners[] = {&name_, &other};
    for (const std::string* owner : owners) {
      int status = 0;
      std::string body;
      if (!http_->Send("PUT", "/" + *owner + "/cal/" + uid + ".ics", *owner, {"Content-Type: text/calendar"}, ics,
                       &status, &body) ||
          status != 201)
        return Fail("PUT", 0, static_cast<std::uint32_t>(status));
    }
    return true;
  }

  // The calendar's events over the week: *events counts them.
  bool Agenda(std::uint32_t* events) {
    const std::string query =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<C:calendar-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
        "<D:prop><D:getetag/><C:calendar-data/></D:prop>"
        "<C:filter><C:comp-filter name=\"VCALENDAR\"><C:comp-filter name=\"VEVENT\">"
        "<C:time-range start=\"" +
        IcalTime(0) + "\" end=\"" + IcalTime(7 * 1440) +
        "\"/>"
        "</C:comp-filter></C:comp-filter></C:filter></C:calendar-query>";
    int status = 0;
    std::string body;
    if (!http_->Send("REPORT", "/" + name_ + "/cal/", name_,
                     {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, query, &status, &body) ||
        status != 207)
      return Fail("REPORT", 0, static_cast<std::uint32_t>(status));
    std::uint32_t n = 0;
    for (std::size_t at = 0; (at = body.find("BEGIN:VEVENT", at)) != std::string::npos; ++at) ++n;
    *events = n;
    return true;
  }

 private:
  Http* http_;
  std::string name_;
};

// Starts Radicale on a free port with its storage under dir; its pid, or
// -1. The server answers once started.
std::int32_t StartRadicale(const std::string& dir, std::uint16_t* port) {
  return kalbench::StartRadicale(dir, "max_connections = 64\n", port, [](std::uint16_t at) {
    Http probe(at);
    int status = 0;
    std::string body;
    return probe.Send("OPTIONS", "/", "probe", {}, "", &status, &body);
  });
}

// ---------------------------------------------------------------- runs

// Runs body(thread, user index) for every user, the users spread over the
// threads, all threads starting together; the seconds it took, or a
// negative value when a call failed.
double Timed(int users, int threads, const std::function<bool(int, int)>& body) {
  std::atomic<bool> ok{true};
  std::latch start(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int u = t; u < users && ok; u += threads) {
        if (!body(t, u)) ok = false;
      }
    });
  }
  start.arrive_and_wait();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::thread& th : pool) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return ok ? s : -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The figures of one server at one number of clients.
struct Figures {
  std::vector<double> bookings_per_s;
  std::vector<double> reads_per_s;
  std::uint32_t week_events = 0;  // the fewest events a week read gave
  bool uneven = false;            // some reads gave more
};

// One server under test: a kalengd installation or Radicale.
struct Server {
  std::string name;
  bool radicale = false;
  std::uint16_t port = 0;
  std::map<int, Figures> rows;  // by the number of clients
};

// The two timed phases of one repetition: create(thread, user) books all
// meetings of a user, read(thread, user, n, &events) is the user's n-th
// agenda read.
bool Phases(const Workload& w, int clients, const std::string& server, int rep,
            const std::function<bool(int, int)>& create,
            const std::function<bool(int, int, int, std::uint32_t*)>& read, Figures* f) {
  const int users = clients * w.users_per_client;
  const double created = Timed(users, clients, create);
  if (created < 0) return false;
  // Every read is checked: the fewest and the most events any read gave.
  std::atomic<std::uint32_t> fewest{UINT32_MAX}, most{0};
  const double read_s = Timed(users, clients, [&](int t, int u) {
    for (int r = 0; r < w.reads; ++r) {
      std::uint32_t n = 0;
      if (!read(t, u, r, &n)) return false;
      for (std::uint32_t v = fewest; n < v && !fewest.compare_exchange_weak(v, n);) {
      }
      for (std::uint32_t v = most; n > v && !most.compare_exchange_weak(v, n);) {
      }
    }
    return true;
  });
  if (read_s < 0) return false;
  f->bookings_per_s.push_back(users * w.events / created);
  f->reads_per_s.push_back(users * w.reads / read_s);
  f->week_events = fewest;
  f->uneven = f->uneven || fewest != most;
  std::printf("  %d client%s, repetition %d, %-10s %8.0f bookings/s  %8.0f week reads/s  (%u events a week%s)\n",
              clients, clients == 1 ? " " : "s", rep, server.c_str(), f->bookings_per_s.back(),
              f->reads_per_s.back(), f->week_events, fewest != most ? " or more" : "");
  std::fflush(stdout);
  return true;
}

bool RunKalengd(const Workload& w, int clients, const Server& server, int rep, Figures* f) {
  const int count = clients * w.users_per_client;
  // SYSOP allocates this repetition's users and gives them their password.
  std::vector<std::uint16_t> users(static_cast<std::size_t>(count));
  {
    KalSession admin(server.port);
    if (!admin.Open() || !admin.SignOn(1, kUserPassword)) return false;
    for (std::uint16_t& u : users) {
      if (!admin.AllocateUser(&u) || !admin.GivePassWord(u, kUserPassword)) return false;
    }
  }
  std::vector<std::unique_ptr<KalSession>> sessions;
  for (int t = 0; t < clients; ++t) {
    sessions.push_back(std::make_unique<KalSession>(server.port));
    if (!sessions.back()->Open()) return false;
  }
  const std::uint32_t monday = MondayMinutes();
  auto user = [&](int u) { return users[static_cast<std::size_t>(u % count)]; };
  return Phases(
      w, clients, server.name, rep,
      [&](int t, int u) {
        KalSession& s = *sessions[static_cast<std::size_t>(t)];
        if (!s.SignOn(user(u), kUserPassword)) return false;
        for (int k = 0; k < w.events; ++k) {
          if (!s.CreateEvent(user(u), user(u + 1), monday + EventOffset(k), k)) return false;
        }
        return true;
      },
      [&](int t, int u, int r, std::uint32_t* n) {
        KalSession& s = *sessions[static_cast<std::size_t>(t)];
        return (r != 0 || s.SignOn(user(u), kUserPassword)) && s.Agenda(user(u), monday, monday + 7 * 1440 - 1, n);
      },
      f);
}

bool RunRadicale(const Workload& w, int clients, const Server& server, int rep, Figures* f) {
  const int count = clients * w.users_per_client;
  auto name = [&](int u) {
    std::string n = "c";
    n += std::to_string(clients);
    n += 'r';
    n += std::to_string(rep);
    n += 'u';
    n += std::to_string(u % count);
    return n;
  };
  {
    Http http(server.port);
    for (int u = 0; u < count; ++u) {
      if (!RadicaleUser(&http, name(u)).MakeCalendar()) return false;
    }
  }
  std::vector<std::unique_ptr<Http>> conns;
  for (int t = 0; t < clients; ++t) conns.push_back(std::make_unique<Http>(server.port));
  return Phases(
      w, clients, server.name, rep,
      [&](int t, int u) {
        RadicaleUser user(conns[static_cast<std::size_t>(t)].get(), name(u));
        for (int k = 0; k < w.events; ++k) {
          if (!user.CreateEvent(name(u + 1), EventOffset(k), k)) return false;
        }
        return true;
      },
      [&](int t, int u, int, std::uint32_t* n) {
        return RadicaleUser(conns[static_cast<std::size_t>(t)].get(), name(u)).Agenda(n);
      },
      f);
}

bool Flag(const char* arg, const char* name, int* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  *value = std::max(1, std::atoi(arg + n));
  return true;
}

bool Flag(const char* arg, const char* name, std::string* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  *value = arg + n;
  return true;
}

// "1,8" as numbers of at least 1; false on anything else.
bool ClientList(const std::string& text, std::vector<int>* out) {
  out->clear();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
    const int n = std::atoi(item.c_str());
    if (n < 1 || n > 512) return false;
    out->push_back(n);
    at = comma + 1;
  }
  return !out->empty();
}

// The lock manager of the build a kalengd comes from, where that build
// tree has one beside it; else the built one.
std::string LockManagerOf(const std::string& engine) {
  const std::filesystem::path beside =
      std::filesystem::path(engine).parent_path() / ".." / ".." / "recorddb" / "lockd" / "kallckd";
  std::error_code ec;
  if (engine != KAL_ENGINE_PROGRAM && std::filesystem::is_regular_file(beside, ec))
    return std::filesystem::weakly_canonical(beside, ec).string();
  return KALLCKD_PATH;
}

constexpr const char* kUsage =
    "kal_bench_mainroad: the main road (booking meetings, reading a week) against kalengd and Radicale\n"
    "doing the same work; rows for each number of clients, medians of interleaved repetitions.\n"
    "\n"
    "  --clients=LIST           numbers of client threads, one row each (default 1,8)\n"
    "  --users-per-client=N     users each client books and reads for (default 12)\n"
    "  --events=N               meetings each user books (default 100; 28 fall in the week read)\n"
    "  --reads=N                week reads of each user (default 50)\n"
    "  --repetitions=N          repetitions of every row on every server (default 3)\n"
    "  --quick                  a short run: 2 users per client, 28 meetings, 3 reads, 1 repetition,\n"
    "                           1 and 2 clients unless --clients is given\n"
    "  --only=kalengd|radicale  one server only\n"
    "  --engine=PATH            the kalengd to run (default the built one); its lock manager is the\n"
    "                           kallckd of the same build tree when there is one, else the built one\n"
    "  --lockd=PATH             the lock manager to run with --engine\n"
    "  --engine-b=PATH          a second kalengd (another build) run against the first in place of\n"
    "                           Radicale, interleaved; the ratio printed is B / A\n"
    "  --lockd-b=PATH           the lock manager of --engine-b (default as for --engine)\n"
    "  --db-pages=N, --db-indexpages=N   the engines' [DB] page caches (default: the configuration's)\n"
    "  --help                   this text\n"
    "\n"
    "Files live under $TMPDIR (else /tmp): both servers sync as shipped, so that must be a disk for the\n"
    "booking figures to mean anything. Radicale is /usr/bin/radicale (apt-get install radicale).\n";

}  // namespace

int main(int argc, char** argv) {
  Workload w;
  bool quick = false;
  std::string clients_text, engine_a = KAL_ENGINE_PROGRAM, lockd_a, engine_b, lockd_b;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (Flag(a, "--users-per-client=", &w.users_per_client) || Flag(a, "--events=", &w.events) ||
        Flag(a, "--reads=", &w.reads) || Flag(a, "--repetitions=", &w.repetitions) ||
        Flag(a, "--db-pages=", &w.db_pages) || Flag(a, "--db-indexpages=", &w.db_indexpages) ||
        Flag(a, "--clients=", &clients_text) || Flag(a, "--engine=", &engine_a) || Flag(a, "--lockd=", &lockd_a) ||
        Flag(a, "--engine-b=", &engine_b) || Flag(a, "--lockd-b=", &lockd_b))
      continue;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(a, "--quick") == 0) {
      w.users_per_client = 2;
      w.events = 28;
      w.reads = 3;
      w.repetitions = 1;
      quick = true;
    } else if (std::strcmp(a, "--only=kalengd") == 0) {
      w.radicale = false;
    } else if (std::strcmp(a, "--only=radicale") == 0) {
      w.kalengd = false;
    } else {
      std::fprintf(stderr, "mainroad_bench: unknown argument %s (--help lists them)\n", a);
      return 2;
    }
  }
  if (clients_text.empty()) clients_text = quick ? "1,2" : "1,8";
  std::vector<int> rows;
  if (!ClientList(clients_text, &rows)) {
    std::fprintf(stderr, "mainroad_bench: --clients=%s is no list of client counts\n", clients_text.c_str());
    return 2;
  }
  std::sort(rows.begin(), rows.end());
  if (rows.front() * w.users_per_client < 2 || w.events < 28) {
    // A user's attendee is the next user, and a week holds 28 of its meetings.
    std::fprintf(stderr, "mainroad_bench: every row needs 2 users at least, and 28 meetings a user\n");
    return 2;
  }
  if (!engine_b.empty()) {
    w.radicale = false;
    w.kalengd = true;
  }
  const std::string db_section =
      w.db_pages > 0 || w.db_indexpages > 0
          ? "[DB]\n" + (w.db_pages > 0 ? "db_pages = " + std::to_string(w.db_pages) + "\n" : std::string()) +
                (w.db_indexpages > 0 ? "db_indexpages = " + std::to_string(w.db_indexpages) + "\n" : std::string())
          : std::string();

  // Each engine has an installation of its own (its own drive, registry,
  // lock manager and node); they are taken down in the reverse order.
  std::vector<Server> servers;
  std::vector<std::unique_ptr<kalbench::EngineInstall>> installs;
  auto start_engine = [&](const std::string& name, const std::string& program, const std::string& lockd) {
    // Programs are started by absolute path.
    std::error_code ec;
    const std::string engine = std::filesystem::absolute(program, ec).string();
    const std::string manager =
        std::filesystem::absolute(lockd.empty() ? LockManagerOf(engine) : lockd, ec).string();
    for (const std::string& p : {engine, manager}) {
      if (!std::filesystem::is_regular_file(p, ec) || ::access(p.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "mainroad_bench: %s is no program\n", p.c_str());
        return false;
      }
    }
    auto inst = std::make_unique<kalbench::EngineInstall>();
    inst->db_section_ = db_section;
    inst->engine_program_ = engine;
    inst->lockd_program_ = manager;
    std::printf("%s: %s with %s\n", name.c_str(), inst->engine_program_.c_str(), inst->lockd_program_.c_str());
    if (!inst->Start() || !kalbench::AwaitServer(inst->port())) {
      std::fprintf(stderr, "mainroad_bench: %s did not start\n", program.c_str());
      return false;
    }
    {
      // The pipe is this installation's while it is the newest one.
      KalSession admin(KalSession::Pipe{});
      if (!admin.Open() || !admin.SignOn(1, "") || !admin.GivePassWord(1, kUserPassword)) return false;
    }
    Server s;
    s.name = name;
    s.port = inst->port();
    servers.push_back(s);
    installs.push_back(std::move(inst));
    return true;
  };
  const std::string base = kalbench::ScratchBase();
  std::printf("main road: %s; load average %s at the start\n", kalbench::StorageNote(base).c_str(),
              kalbench::LoadAverage().c_str());
  if (w.kalengd && !start_engine(engine_b.empty() ? "kalengd" : "A", engine_a, lockd_a)) return 1;
  if (!engine_b.empty() && !start_engine("B", engine_b, lockd_b)) return 1;
  kaltest::ScratchDir radicale_dir;
  std::int32_t radicale = -1;
  if (w.radicale) {
    Server s;
    s.name = "Radicale";
    s.radicale = true;
    radicale = StartRadicale(radicale_dir.str(), &s.port);
    if (radicale < 0) {
      std::fprintf(stderr, "mainroad_bench: Radicale did not start (apt-get install radicale)\n");
      return 1;
    }
    servers.push_back(s);
  }
  std::printf(
      "%d users per client, each booking %d one-hour meetings with one attendee (whose copy lands in the\n"
      "attendee's calendar) and reading one week %d times; %d repetitions, servers interleaved\n",
      w.users_per_client, w.events, w.reads, w.repetitions);
  std::fflush(stdout);

  // Every row's repetitions take the servers in turn, the one going first
  // moving on from one repetition to the next.
  bool ok = true;
  for (const int clients : rows) {
    for (int rep = 0; rep < w.repetitions && ok; ++rep) {
      for (std::size_t turn = 0; turn < servers.size() && ok; ++turn) {
        Server& s = servers[(turn + static_cast<std::size_t>(rep)) % servers.size()];
        Figures* f = &s.rows[clients];
        ok = s.radicale ? RunRadicale(w, clients, s, rep, f) : RunKalengd(w, clients, s, rep, f);
      }
    }
  }
  if (radicale > 0) {
    ::kill(radicale, SIGTERM);
    (void)pl::wait_process(radicale, 20000, nullptr);
  }
  while (!installs.empty()) installs.pop_back();
  if (!ok) return 1;

  std::printf(
      "\nmedians of %d repetitions; load average %s at the end; a week holds %d events (the user's own\n"
      "meetings and those the previous user booked with it)\n",
      w.repetitions, kalbench::LoadAverage().c_str(), 2 * EventsInWeek(w.events));
  std::printf("  %7s  %-16s %12s %14s %12s\n", "clients", "server", "bookings/s", "week reads/s", "events/week");
  bool alike = true;
  for (const int clients : rows) {
    for (const Server& s : servers) {
      const Figures& f = s.rows.at(clients);
      std::printf("  %7d  %-16s %12.0f %14.0f %12u\n", clients, s.name.c_str(), Median(f.bookings_per_s),
                  Median(f.reads_per_s), f.week_events);
      alike = alike && !f.uneven && f.week_events == servers.front().rows.at(clients).week_events;
    }
    if (servers.size() == 2) {
      const Figures& a = servers[0].rows.at(clients);
      const Figures& b = servers[1].rows.at(clients);
      const double ab = Median(b.bookings_per_s), ar = Median(b.reads_per_s);
      // Rates: how many times the peer's; with two builds, B's over A's.
      const bool builds = !engine_b.empty();
      const std::string label = builds ? "B / A" : servers[0].name + " / " + servers[1].name;
      const double booking_ratio = builds ? ab / Median(a.bookings_per_s) : Median(a.bookings_per_s) / ab;
      const double read_ratio = builds ? ar / Median(a.reads_per_s) : Median(a.reads_per_s) / ar;
      std::printf("  %7d  %-16s %11.2fx %13.2fx\n", clients, label.c_str(), booking_ratio, read_ratio);
    }
  }
  if (!alike)
    std::printf(
        "\nthe week reads differ in their number of events (between servers or users): not like for like\n");
  std::printf("\n(ratios of rates, the first named over the second: above 1 the first is faster)\n");
  return 0;
}
