// Per-session request statistics: counts, bytes, elapsed and processor time
// per request code, and the report appended to the statistics log when the
// client closes the session. A session's record is its thread's own.
#pragma once

#include <cstdint>

#include "caldb/context.h"
#include "protocol/tr.h"
#include "schema/records.h"

inline constexpr std::uint32_t kStatsFirstCode = 256;
inline constexpr std::uint32_t kStatsLastCode = 487;
inline constexpr std::uint32_t kStatsEntries = kStatsLastCode - kStatsFirstCode + 1;

struct SessionStatsEntry {
  std::uint32_t count = 0;
  std::uint32_t bytesReceived = 0;
  std::uint32_t bytesSent = 0;
  std::uint32_t elapsedMs = 0;
  std::uint32_t worstMs = 0;
  std::uint64_t userTime = 0;  // 100-nanosecond units
  std::uint64_t kernelTime = 0;
  std::uint64_t worstUser = 0;
  std::uint64_t worstKernel = 0;
};
static_assert(sizeof(SessionStatsEntry) == 56);

struct SessionStats {
  kalvor::XItemId signedOn{};
  std::uint16_t itemKind = 0;   // 0 reserved or none, 1 resource, 2 user
  char identityLine[400] = {};  // the report's identity line, empty before a sign-on
  char logPath[260] = {};
  bool details = false;
  bool summary = false;
  std::uint32_t calls = 0;
  std::uint32_t bytesReceived = 0;
  std::uint32_t bytesSent = 0;
  std::uint32_t sessionStart = 0;
  std::uint32_t requestStart = 0;
  std::uint64_t sessionUser = 0, sessionKernel = 0;
  std::uint64_t requestUser = 0, requestKernel = 0;
  std::uint32_t currentCode = 0;
  SessionStatsEntry* entries = nullptr;
};

// A failing allocation leaves *stats null: the session runs without statistics.
void StatsCreate(SessionStats** stats, const char* logPath, bool summary, bool details);
void StatsDestroy(SessionStats** stats);
void StatsCallBegin(SessionStats* stats, TrHandle trh);
void StatsCallEnd(SessionStats* stats, TrHandle trh);
void StatsSignOnSet(SessionStats* stats, const kalvor::ItemRec& item);
// Appends the report; nothing when the log cannot be opened.
void StatsReportWrite(SessionStats* stats, const SessionContext& ctx);
