// The calendar's main road under load, against kalengd and against Radicale
// (the Debian package, a CalDAV server) on the same machine, the same work
// and the same number of client threads:
//   U users (default 100); each creates E one-hour events (default 100) with
//   two attendees, itself and the next user, then reads the agenda of one
//   week R times (default 100).
// The events of a user lie on 25 days from a Monday, four a day from 09:00;
// the week read is the first one (28 of the user's events; with kalengd the
// agenda also holds the 28 meetings the previous user made with it).
//
// kalengd: a fresh node in a scratch installation; each client thread keeps
// one session (identify, base open) and signs on as each of its users in
// turn; events with request 265, the agenda with 269 (the user's attendances
// over the week), 270 pages (events, instances and attendees) to the end
// flag and 272 (the set deleted). The users are allocated by SYSOP (260)
// before the clock runs.
// Radicale: /usr/bin/radicale with its default multifile storage in the same
// scratch directory (under TMPDIR: /tmp is on a disk, TMPDIR=/dev/shm puts
// both on a tmpfs), no authentication (the name of a Basic header is taken
// as the user, any password), owner-only rights, on a loopback port; a plain
// HTTP/1.1 client: MKCALENDAR per user before the clock runs, one PUT of an
// iCalendar VEVENT per event, one REPORT calendar-query with a time range for
// an agenda read. A connection is kept while the server keeps it.
//
// The engine runs with the configuration's default page caches (8 data and
// 4 index pages per session) unless --db-pages / --db-indexpages set the
// [DB] values of its ini, as a site with memory to spare would.
//
// Each repetition uses fresh users on both servers; the server that goes
// first alternates from one repetition to the next. The medians of the
// repetitions and their ratios are printed at the end.
//
// Run: cmake -S . -B build-bench -G Ninja -DKAL_BUILD_BENCH=ON && ninja -C build-bench kal_bench_mainroad
//      && build-bench/bench/kal_bench_mainroad [--users=N] [--events=N] [--reads=N] [--threads=N]
//         [--repetitions=N] [--only=kalengd|radicale] [--db-pages=N] [--db-indexpages=N]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_install.h"
#include "kaltest/ports.h"
#include "kaltest/scratch.h"
#include "pl/process.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_items.h"

namespace {

struct Workload {
  int users = 100;
  int events = 100;
  int reads = 100;
  int threads = 8;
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

// Days from 1 January 1970 (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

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

class KalSession {
 public:
  explicit KalSession(std::uint16_t port) : trh_(kalbench::OpenSession(port)) {}
  ~KalSession() {
    if (trh_ != TR_NULL) kalbench::CloseSession(&trh_);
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

  // Sign-on as an item without a password (plain text, no check value).
  bool SignOn(std::uint16_t item) {
    const KalXItemId who{item, node_};
    const KalU32 flags{0};
    MV_Status status = 1;
    const TrPutItem in[] = {TrPutStruct(I_XITEMID, &who), TrPutString(""), TrPutStruct(I_MODE, &flags),
                            TrPutEnd()};
    const TrGetItem out[] = {TrGetStruct<I_ERRCODE>(&status), TrGetEnd()};
    if (MV_Status st = Call(trh_, 258, in, out); st != 0 || status != 0) return Fail("sign-on", st, status);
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

  TrHandle trh_;
  std::uint16_t node_ = 0;
};

// ---------------------------------------------------------------- Radicale

// One HTTP/1.1 connection to a loopback port; reconnects when the server
// has closed it.
class Http {
 public:
  explicit Http(std::uint16_t port) : port_(port) {}
  ~Http() { Drop(); }
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Sends the request; *status is the answer's status code and *body its body.
  bool Send(const std::string& method, const std::string& path, const std::string& user,
            const std::vector<std::string>& headers, const std::string& body, int* status, std::string* answer) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                      Base64(user + ":x") + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& h : headers) req += h + "\r\n";
    req += "\r\n" + body;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Connect()) return false;
      if (WriteAll(req) && ReadAnswer(status, answer)) return true;
      Drop();  // a kept connection the server closed meanwhile: once more on a new one
    }
    return false;
  }

 private:
  static std::string Base64(const std::string& in) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                         static_cast<unsigned char>(in[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i < in.size()) {
      unsigned v = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  bool Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // only a latency hint
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Drop();
      return false;
    }
    buffer_.clear();
    return true;
  }

  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool WriteAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // More bytes into buffer_; false at the end of the stream or on failure.
  bool Fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  static std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  }

  bool ReadAnswer(int* status, std::string* body) {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    const std::string head = Lower(buffer_.substr(0, head_end));
    buffer_.erase(0, head_end + 4);
    if (head.size() < 12 || head.compare(0, 5, "http/") != 0) return false;
    *status = std::atoi(head.c_str() + head.find(' ') + 1);
    const bool close = head.find("\nconnection: close") != std::string::npos ||
                       head.compare(0, 8, "http/1.0") == 0;
    const std::size_t cl = head.find("\ncontent-length:");
    if (head.find("\ntransfer-encoding: chunked") != std::string::npos) {
      body->clear();
      for (;;) {
        std::size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return false;
        }
        const std::size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
        while (buffer_.size() < eol + 2 + size + 2) {
          if (!Fill()) return false;
        }
        body->append(buffer_, eol + 2, size);
        buffer_.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (cl != std::string::npos) {
      const std::size_t size = std::strtoul(head.c_str() + cl + 16, nullptr, 10);
      while (buffer_.size() < size) {
        if (!Fill()) return false;
      }
      *body = buffer_.substr(0, size);
      buffer_.erase(0, size);
    } else {
      while (Fill()) {
      }
      *body = std::move(buffer_);
      buffer_.clear();
      Drop();
      return true;
    }
    if (close) Drop();
    return true;
  }

  std::uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
};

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
    int status = 0;
    std::string body;
    if (!http_->Send("PUT", "/" + name_ + "/cal/" + uid + ".ics", name_, {"Content-Type: text/calendar"}, ics,
                     &status, &body) ||
        status != 201)
      return Fail("PUT", 0, static_cast<std::uint32_t>(status));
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
  *port = kaltest::FreePort();
  std::filesystem::create_directories(dir + "/collections");
  const std::string config = dir + "/config";
  kaltest::WriteFile(config, "[server]\nhosts = 127.0.0.1:" + std::to_string(*port) +
                                 "\nmax_connections = 64\n"
                                 "[auth]\ntype = none\n"
                                 "[rights]\ntype = owner_only\n"
                                 "[storage]\nfilesystem_folder = " +
                                 dir +
                                 "/collections\n"
                                 "[web]\ntype = none\n"
                                 "[logging]\nlevel = warning\n");
  const std::int32_t pid = pl::spawn("/usr/bin/radicale", {"radicale", "--config", config}, {});
  if (pid <= 0) return -1;
  Http probe(*port);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    std::string body;
    if (probe.Send("OPTIONS", "/", "probe", {}, "", &status, &body)) return pid;
    ::usleep(20000);
  }
  ::kill(pid, SIGTERM);
  (void)pl::wait_process(pid, 10000, nullptr);
  return -1;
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

struct Figures {
  std::vector<double> events_per_s;
  std::vector<double> reads_per_s;
  std::uint32_t week_events = 0;  // what an agenda read gave

  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

// The two timed phases of one repetition: create(thread, user) makes all
// events of a user, read(thread, user, n, &events) is the user's n-th agenda
// read.
bool Phases(const Workload& w, const char* server, int rep, const std::function<bool(int, int)>& create,
            const std::function<bool(int, int, int, std::uint32_t*)>& read, Figures* f) {
  const double created = Timed(w.users, w.threads, create);
  if (created < 0) return false;
  std::atomic<std::uint32_t> seen{0};
  const double read_s = Timed(w.users, w.threads, [&](int t, int u) {
    for (int r = 0; r < w.reads; ++r) {
      std::uint32_t n = 0;
      if (!read(t, u, r, &n)) return false;
      seen = n;
    }
    return true;
  });
  if (read_s < 0) return false;
  f->events_per_s.push_back(w.users * w.events / created);
  f->reads_per_s.push_back(w.users * w.reads / read_s);
  f->week_events = seen;
  std::printf("  repetition %d %-9s %8.0f events/s  %8.0f agenda reads/s\n", rep, server, f->events_per_s.back(),
              f->reads_per_s.back());
  std::fflush(stdout);
  return true;
}

bool RunKalengd(const Workload& w, std::uint16_t port, int rep, Figures* f) {
  // SYSOP allocates this repetition's users.
  std::vector<std::uint16_t> users(static_cast<std::size_t>(w.users));
  {
    KalSession admin(port);
    if (!admin.Open() || !admin.SignOn(1)) return false;
    for (std::uint16_t& u : users) {
      if (!admin.AllocateUser(&u)) return false;
    }
  }
  std::vector<std::unique_ptr<KalSession>> sessions;
  for (int t = 0; t < w.threads; ++t) {
    sessions.push_back(std::make_unique<KalSession>(port));
    if (!sessions.back()->Open()) return false;
  }
  const std::uint32_t monday = MondayMinutes();
  auto user = [&](int u) { return users[static_cast<std::size_t>(u % w.users)]; };
  return Phases(
      w, "kalengd:", rep,
      [&](int t, int u) {
        KalSession& s = *sessions[static_cast<std::size_t>(t)];
        if (!s.SignOn(user(u))) return false;
        for (int k = 0; k < w.events; ++k) {
          if (!s.CreateEvent(user(u), user(u + 1), monday + EventOffset(k), k)) return false;
        }
        return true;
      },
      [&](int t, int u, int r, std::uint32_t* n) {
        KalSession& s = *sessions[static_cast<std::size_t>(t)];
        return (r != 0 || s.SignOn(user(u))) && s.Agenda(user(u), monday, monday + 7 * 1440 - 1, n);
      },
      f);
}

bool RunRadicale(const Workload& w, std::uint16_t port, int rep, Figures* f) {
  auto name = [&](int u) {
    std::string n = "r";
    n += std::to_string(rep);
    n += 'u';
    n += std::to_string(u % w.users);
    return n;
  };
  {
    Http http(port);
    for (int u = 0; u < w.users; ++u) {
      if (!RadicaleUser(&http, name(u)).MakeCalendar()) return false;
    }
  }
  std::vector<std::unique_ptr<Http>> conns;
  for (int t = 0; t < w.threads; ++t) conns.push_back(std::make_unique<Http>(port));
  return Phases(
      w, "Radicale:", rep,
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

}  // namespace

int main(int argc, char** argv) {
  Workload w;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (Flag(a, "--users=", &w.users) || Flag(a, "--events=", &w.events) || Flag(a, "--reads=", &w.reads) ||
        Flag(a, "--threads=", &w.threads) || Flag(a, "--repetitions=", &w.repetitions) ||
        Flag(a, "--db-pages=", &w.db_pages) || Flag(a, "--db-indexpages=", &w.db_indexpages))
      continue;
    if (std::strcmp(a, "--only=kalengd") == 0) w.radicale = false;
    else if (std::strcmp(a, "--only=radicale") == 0) w.kalengd = false;
    else {
      std::fprintf(stderr, "mainroad_bench: unknown argument %s\n", a);
      return 2;
    }
  }
  w.threads = std::min(w.threads, w.users);

  kalbench::EngineInstall engine;
  if (w.db_pages > 0 || w.db_indexpages > 0) {
    engine.db_section_ = "[DB]\n";
    if (w.db_pages > 0) engine.db_section_ += "db_pages = " + std::to_string(w.db_pages) + "\n";
    if (w.db_indexpages > 0) engine.db_section_ += "db_indexpages = " + std::to_string(w.db_indexpages) + "\n";
  }
  if (w.kalengd && (!engine.Start() || !kalbench::AwaitServer(engine.port()))) {
    std::fprintf(stderr, "mainroad_bench: kalengd did not start\n");
    return 1;
  }
  std::uint16_t radicale_port = 0;
  std::int32_t radicale = -1;
  if (w.radicale) {
    radicale = StartRadicale(engine.root() + "/radicale", &radicale_port);
    if (radicale < 0) {
      std::fprintf(stderr, "mainroad_bench: Radicale did not start (apt-get install radicale)\n");
      return 1;
    }
  }
  std::printf(
      "%d users, %d events each (two attendees, one hour), %d reads of a week each, %d client threads, "
      "%d repetitions; storage under %s\n",
      w.users, w.events, w.reads, w.threads, w.repetitions, engine.root().c_str());
  std::fflush(stdout);

  Figures kal, rad;
  bool ok = true;
  for (int rep = 0; rep < w.repetitions && ok; ++rep) {
    const bool kal_first = rep % 2 == 0;
    for (int turn = 0; turn < 2 && ok; ++turn) {
      if ((turn == 0) == kal_first) ok = !w.kalengd || RunKalengd(w, engine.port(), rep, &kal);
      else ok = !w.radicale || RunRadicale(w, radicale_port, rep, &rad);
    }
  }
  if (radicale > 0) {
    ::kill(radicale, SIGTERM);
    (void)pl::wait_process(radicale, 20000, nullptr);
  }
  if (!ok) return 1;

  std::printf(
      "\nmedians of %d repetitions (an agenda read gave %u events from kalengd, %u from Radicale; %d "
      "expected of the user's own):\n",
      w.repetitions, kal.week_events, rad.week_events, EventsInWeek(w.events));
  const double ke = Figures::Median(kal.events_per_s), kr = Figures::Median(kal.reads_per_s);
  const double re = Figures::Median(rad.events_per_s), rr = Figures::Median(rad.reads_per_s);
  std::printf("  %-12s %12s %16s\n", "", "events/s", "agenda reads/s");
  if (w.kalengd) std::printf("  %-12s %12.0f %16.0f\n", "kalengd", ke, kr);
  if (w.radicale) std::printf("  %-12s %12.0f %16.0f\n", "Radicale", re, rr);
  if (w.kalengd && w.radicale && re > 0 && rr > 0)
    std::printf("  %-12s %12.2f %16.2f\n", "ratio", ke / re, kr / rr);
  return 0;
}
