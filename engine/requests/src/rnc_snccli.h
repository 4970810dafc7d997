// The engine's wire client of the node connection daemon: one call per
// daemon request (2304 to 2311), each on the connection SNCCLI_Connect opens
// to the daemon over its local pipe (or TCP when the settings force it).
//
// Ownership: SNCCLI_Connect allocates the handle, SNCCLI_Disconnect frees it;
// a lent connection's protocol handle and descriptor belong to the caller
// until SNCCLI_Free takes them; the statistics list belongs to the caller,
// who frees it with SNC_StatsListDestroy. Every call blocks on the daemon,
// bounded by the connection's time-outs. A handle belongs to one thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/snc_wire.h"
#include "protocol/tr_handle.h"
#include "protocol/tr_struct.h"

inline constexpr std::size_t SNCCLI_SECTION_MAX = 32;
inline constexpr std::size_t SNCCLI_HOST_SIZE = 65;

// The daemon client handle: the protocol handle of the daemon connection and
// the settings it was opened with.
struct SnccliHandle {
  TrHandle trh = TR_NULL;
  std::string iniFile;  // empty: none
  std::string section;  // empty: none
  char host[SNCCLI_HOST_SIZE] = {};
  std::string service;
  std::string socketFile;
};

// One element of the statistics list (its id is the record's 32-bit index
// from 0): the record, and the lists of its waiting requests and lent
// connections (SncPair ids, no data; null when empty).
struct SncStatsListElement {
  SncStatsRecord stats;
  MV_ListHandle queued = nullptr;
  MV_ListHandle granted = nullptr;
};

[[nodiscard]] MV_Status SNCCLI_Connect(SnccliHandle** handle, std::uint32_t code, std::uint32_t word,
                                       const char* iniFile, const char* section, const char* service,
                                       const char* socketFile, std::uint32_t port, TrStructTableFn structTable);
// Frees the handle whatever the daemon answers; *handle becomes null.
[[nodiscard]] MV_Status SNCCLI_Disconnect(SnccliHandle** handle, std::uint32_t code, std::uint32_t word);
// With status 0 *remote is the lent connection, opened as MASTER without a
// handshake on the received descriptor with the received parameters.
[[nodiscard]] MV_Status SNCCLI_Request(SnccliHandle* handle, std::uint32_t code, std::uint32_t mode,
                                       const char* host, const char* serviceText, const char* version,
                                       std::uint32_t* position, std::uint32_t* requestId,
                                       std::uint32_t* connectionId, TrHandle* remote, TrStructTableFn structTable);
[[nodiscard]] MV_Status SNCCLI_CheckRequest(SnccliHandle* handle, std::uint32_t code, std::uint32_t word,
                                            std::uint32_t requestId, std::uint32_t* position,
                                            std::uint32_t* connectionId, TrHandle* remote,
                                            TrStructTableFn structTable);
[[nodiscard]] MV_Status SNCCLI_CancelRequest(SnccliHandle* handle, std::uint32_t code, std::uint32_t word,
                                             std::uint32_t requestId);
// Sends 2309, then destroys the lent connection's descriptor and protocol
// handle without any exchange with the remote engine; *remote becomes null.
[[nodiscard]] MV_Status SNCCLI_Free(SnccliHandle* handle, std::uint32_t code, std::uint32_t broken,
                                    std::uint32_t connectionId, TrHandle* remote);
[[nodiscard]] MV_Status SNCCLI_Configure(SnccliHandle* handle, std::uint32_t code, std::uint32_t operation,
                                         const char* host, const char* serviceText, std::uint32_t count,
                                         std::uint32_t wait);
[[nodiscard]] MV_Status SNCCLI_StatsGet(SnccliHandle* handle, std::uint32_t code, std::uint32_t selector,
                                        std::uint32_t* first, std::uint32_t* second, MV_ListHandle* list);
// Destroys each element's two lists, then the list; *list becomes null.
[[nodiscard]] MV_Status SNC_StatsListDestroy(MV_ListHandle* list);
