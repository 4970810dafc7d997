// Request statistics of a session and their report.
#include "stats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/ntsys.h"
#include "pl/paths.h"
#include "pl/thread.h"
#include "requests/engine.h"

namespace {

// Keeps a session's request statistics from StatsCreate to StatsDestroy and appends them to a log
// as a text report. StatsCallBegin books a request's count and received bytes and notes the clock;
// StatsCallEnd books the bytes sent and the differences against that clock, so the two must run as
// a pair, in that order, one request at a time. StatsSignOnSet prepares the identity line that
// StatsReportWrite prints later. The state sits in one SessionStats record, which owns the entry
// array indexed by request code less kStatsFirstCode.
struct Clock {
  std::uint32_t ms = 0;
  std::uint64_t user = 0, kernel = 0;
};

// A negative clock reading becomes 0, and others are cut to 32 bits. Differences are taken in
// unsigned 32-bit arithmetic, so they stay right when the counter wraps: a start of 4294967290 and
// an end of 10 give 16 ms.
Clock Now() {
  NtSysTimes t{};
  const std::int64_t ms = nt_sys_times(&t);
  Clock c;
  c.ms = ms < 0 ? 0 : static_cast<std::uint32_t>(ms);
  c.user = t.user_time;
  c.kernel = t.kernel_time;
  return c;
}

// Ordered by reserved item id, starting at 1: StatsSignOnSet looks up id - 1, so id 3 gives
// STREAMOP. A further name needs the id range there widened too.
const char* const kReservedNames[] = {"SYSOP", "ZWSOP", "STREAMOP", "FOREIGNOP", "SYNCHOP", "HOLIDAYOP"};

// Rounds down, and gives 0 for an empty whole instead of dividing by zero. Shares may thus add up
// to less than 100: 1 and 2 out of 3 give 33 and 66.
std::uint32_t Percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0 : static_cast<std::uint32_t>(part * 100 / whole);
}

const std::string kDashes(130, '-');

}  // namespace

void StatsCreate(SessionStats** stats, const char* logPath, bool summary, bool details) {
  *stats = nullptr;
  // Neither allocation throws. The caller's pointer was nulled first and is set only at the end,
  // so it never shows a half-built record.
  auto* s = new (std::nothrow) SessionStats;
  if (s == nullptr) return;
  s->entries = new (std::nothrow) SessionStatsEntry[kStatsEntries];
  if (s->entries == nullptr) {
    delete s;
    return;
  }
  std::snprintf(s->logPath, sizeof s->logPath, "%s", logPath);
  s->summary = summary;
  s->details = details;
  const Clock c = Now();
  s->sessionStart = c.ms;
  s->sessionUser = c.user;
  s->sessionKernel = c.kernel;
  *stats = s;
}

void StatsDestroy(SessionStats** stats) {
  // Also fits a session whose StatsCreate failed, and a second call, since the pointer is nulled
  // after the delete.
  if (stats == nullptr || *stats == nullptr) return;
  delete[](*stats)->entries;
  delete *stats;
  *stats = nullptr;
}

// Needs a record: unlike StatsSignOnSet and StatsReportWrite, it does not test s for null.
void StatsCallBegin(SessionStats* s, TrHandle trh) {
  const std::uint32_t code = trh->trcode;
  // Kept even for a code outside the table, so that StatsCallEnd skips the same request instead of
  // booking it on the one before.
  s->currentCode = code;
  if (code < kStatsFirstCode || code > kStatsLastCode) return;
  SessionStatsEntry& e = s->entries[code - kStatsFirstCode];
  const std::uint32_t bytes = trh->datsiz + TR_HEADER_SIZE;
  ++e.count;
  e.bytesReceived += bytes;
  s->bytesReceived += bytes;
  ++s->calls;
  const Clock c = Now();
  s->requestStart = c.ms;
  s->requestUser = c.user;
  s->requestKernel = c.kernel;
}

void StatsCallEnd(SessionStats* s, TrHandle trh) {
  // The code comes from the begin call and not from trh, so that both halves of a request land in
  // one entry whatever trh carries by now.
  const std::uint32_t code = s->currentCode;
  if (code < kStatsFirstCode || code > kStatsLastCode) return;
  SessionStatsEntry& e = s->entries[code - kStatsFirstCode];
  const std::uint32_t bytes = trh->datsiz + TR_HEADER_SIZE;
  e.bytesSent += bytes;
  s->bytesSent += bytes;
  const Clock c = Now();
  const std::uint32_t ms = c.ms - s->requestStart;
  e.elapsedMs += ms;
  if (ms > e.worstMs) e.worstMs = ms;
  const std::uint64_t user = c.user - s->requestUser, kernel = c.kernel - s->requestKernel;
  e.userTime += user;
  e.kernelTime += kernel;
  if (user > e.worstUser) e.worstUser = user;
  if (kernel > e.worstKernel) e.worstKernel = kernel;
}

void StatsSignOnSet(SessionStats* s, const kalvor::ItemRec& item) {
  if (s == nullptr) return;
  s->signedOn = item.xItemId;
  const std::uint16_t id = item.xItemId.itemId;
  if (id >= 1 && id <= 6) {
    s->itemKind = 0;
    std::snprintf(s->identityLine, sizeof s->identityLine, "RESERVED USER: \"%s\"\n", kReservedNames[id - 1]);
  } else if (id < 256) {
    s->itemKind = 0;
    // An item id and node id that are both 0 leave the identity line as it was; the other unnamed
    // ids below 256 are shown as NA.
    if (id != 0 || item.xItemId.nodeId != 0)
      std::snprintf(s->identityLine, sizeof s->identityLine, "RESERVED USER: \"NA\"\n");
  } else if (item.itemType == 1) {
    s->itemKind = 1;
    // The precisions bound how much of each field is read, so a field filled to its full width
    // needs no terminator.
    std::snprintf(s->identityLine, sizeof s->identityLine, "RESOURCE: \"%.32s,%.11s\"\n", item.g_478.resourceName,
                  item.g_478.resourceNumber);
  } else {
    s->itemKind = 2;
    const kalvor::X400Name& n = item.x400Name;
    const kalvor::X400Address& a = item.x400Address;
    std::snprintf(s->identityLine, sizeof s->identityLine, "USER: \"%.40s,%.16s\", \"%.32s,%.32s,%.32s,%.32s\"\n",
                  n.surname, n.givenName, a.ou1, a.ou2, a.ou3, a.ou4);
  }
}

void StatsReportWrite(SessionStats* s, const SessionContext& ctx) {
  if (s == nullptr || s->logPath[0] == 0) return;
  std::FILE* f = std::fopen(pl::native_path(s->logPath).c_str(), "a");
  if (f == nullptr) return;
  const Clock now = Now();
  const std::uint32_t secs = (now.ms - s->sessionStart) / 1000;
  const std::uint64_t user = now.user - s->sessionUser, kernel = now.kernel - s->sessionKernel;
  const std::uint64_t cpu = user + kernel;
  const std::uint64_t netTotal = std::uint64_t{s->bytesSent} + s->bytesReceived;
  if (s->summary) {
    const std::time_t t = std::time(nullptr);
    char date[32] = {};
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr) (void)std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
    std::fprintf(f, "%s\nDATE: %s\nPID: %u\n", kDashes.c_str(), date, ctx.sessionId);
    NtSysUtsname u{};
    // After a failed call the report shows empty names rather than whatever was left in u.
    if (nt_sys_uname(&u) != 1) u = NtSysUtsname{};
    std::fprintf(f, "SYSTEM: \"%s\", \"%s\", \"%s\", \"%s\"\n", u.sysname, u.version, u.release, u.machine);
    std::fprintf(f, "SERVER: \"%s\"\n", kEngineVersion);
    const ClientIdentity* ci = KalEngineSession().clientIdentity;
    std::fprintf(f, "CLIENT: \"%s\", \"%s\"\n", ci != nullptr && ci->name[0] ? ci->name : "NA",
                 ci != nullptr && ci->version[0] ? ci->version : "NA");
    std::fprintf(f, "NODEID: %u\n", ctx.nodeId);
    std::fputs(s->identityLine, f);
    // Integer division splits secs: 7384 seconds give 2, 3 and 4, printed as 02:03:04. Processor
    // times count 100-nanosecond units, hence 1e7 to the second.
    std::fprintf(f,
                 "SESSION: %2.2u:%2.2u:%2.2u (hh:mm:ss)\nCPU: %.3f seconds, %.3f(usr) + %.3f(sys)\n"
                 "NETWORK: %" PRIu64 " bytes, %u(snd) + %u(rcv)\nCALLS: %u\n",
                 secs / 3600, secs / 60 % 60, secs % 60, static_cast<double>(cpu) / 1e7,
                 static_cast<double>(user) / 1e7, static_cast<double>(kernel) / 1e7, netTotal, s->bytesSent,
                 s->bytesReceived, s->calls);
    std::fflush(f);
  }
  if (s->details) {
    std::fprintf(f, "%s\n", kDashes.c_str());
    std::fputs(
        "FUNCTION                      CALL CALL    TIME    TIME       CPU    CPU  CPU  CPU     CPU       CPU"
        "         NET  NET  NET  NET\n",
        f);
    std::fputs(
        "NAME                           NUM    %     (W)     (A)       (T)    (%) (%U) (%S)     (W)       (A)"
        "         (T)  (%) (%S) (%R)\n",
        f);
    std::fprintf(f, "%s\n", kDashes.c_str());
    for (std::uint32_t i = 0; i < kStatsEntries; ++i) {
      const SessionStatsEntry& e = s->entries[i];
      // Unused codes get no row; past this point the count is at least 1 and can divide the
      // averages.
      if (e.count == 0) continue;
      char name[50];
      StatsTrCodeNameGet(kStatsFirstCode + i, name, sizeof name);
      const std::uint64_t ecpu = e.userTime + e.kernelTime;
      const std::uint64_t enet = std::uint64_t{e.bytesReceived} + e.bytesSent;
      // The (W) column of processor time adds the worst user and the worst kernel time, which may
      // come from different requests, so it is an upper bound for a single one. (U) and (S) are
      // shares of this code's own processor time, while (%) is its share of the session's.
      std::fprintf(f,
                   "%-28s  %4u  %3u  %6.3f  %6.3f  %10.5f  %3u  %3u  %3u  %8.5f  %8.5f  %8" PRIu64
                   "  %3u  %3u  %3u  \n",
                   name, e.count, s->calls == 0 ? 0u : e.count * 100 / s->calls, e.worstMs / 1000.0,
                   e.elapsedMs / (1000.0 * e.count), static_cast<double>(ecpu) / 1e7, Percent(ecpu, cpu),
                   Percent(e.userTime, ecpu), Percent(e.kernelTime, ecpu),
                   static_cast<double>(e.worstUser + e.worstKernel) / 1e7,
                   static_cast<double>(ecpu) / (1e7 * e.count), enet, Percent(enet, netTotal),
                   Percent(e.bytesSent, enet), Percent(e.bytesReceived, enet));
      std::fflush(f);
    }
  }
  std::fclose(f);
}
