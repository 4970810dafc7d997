// The node connection daemon as seen through the engine: a remote node's
// connection data changed, the lifetime of the session's remote
// connections, and the daemon's connection statistics as a list.
//
// Ownership: the statistics list belongs to the caller, who frees it with
// SncStatsListDestroy. Blocking: each call waits for the engine, which
// waits for the daemon.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"

// Bit 31 of the statistics selector: the list is keyed by node id.
inline constexpr std::uint32_t KAL_SNC_BY_NODE = 0x80000000u;
inline constexpr std::uint32_t KAL_SNC_HOST_SIZE = 65;
// Connection lifetimes.
enum : std::uint32_t { KAL_SNC_LIFE_KEEP = 1, KAL_SNC_LIFE_ON_DEMAND = 2 };

// One element's data: the statistics record (the trailing word 0 from older
// engines), then the lists of its waiting requests and lent connections
// (KalPair32 ids, no data; null when none).
struct KalSncStatsElement {
  KalStruct317 stats;
  MV_ListHandle waiting;
  MV_ListHandle lent;
};

[[nodiscard]] MV_Status SNC_Configure(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* host,
                                      const char* service, std::uint32_t first, std::uint32_t second);
[[nodiscard]] MV_Status SNC_ConnectionLifeSet(BaseAccess* ba, std::uint32_t mode, std::uint32_t lifetime);
[[nodiscard]] MV_Status SNC_StatsGet(BaseAccess* ba, std::uint32_t selector, std::uint32_t* connects,
                                     std::uint32_t* disconnects, MV_ListHandle* list);
[[nodiscard]] MV_Status SncStatsListDestroy(MV_ListHandle* list);
bool SncStatsNodeIdGet(const char* text, std::uint16_t* node);
