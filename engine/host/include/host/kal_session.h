// The thread's time-zone table and its part of the hand-over to each session
// thread: the daemon fills its table at start, every session receives a copy.
//
// All state is the calling thread's. The table exchange blocks up to 5
// seconds per item.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/tr.h"
#include "server/trsys.h"

inline constexpr std::uint32_t KAL_ENGINE_LOG = 318;

inline constexpr std::uint32_t KAL_TZ_TABLE_SIZE = 256;

// The calling thread's time-zone table: 256 texts, null where unset.
const char* const* KalTimeZoneTable();
// Sets entry index of the calling thread's table (a copy of text; null clears).
void KalTimeZoneSet(std::uint32_t index, const char* text);

// Daemon side: writes the calling thread's table; session side: reads it into
// the calling thread's own table. Failures are logged; both return 0.
[[nodiscard]] MV_Status db_DeamonExchangeProc(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params);
[[nodiscard]] MV_Status db_ServerExchangeProc(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params);
