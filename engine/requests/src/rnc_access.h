// The remote-node access handle of an engine session: which remote node a
// pending request or a lent connection belongs to, the result sets held on
// both sides for a selection that continues over several requests, the
// check that an access step is allowed in the current state, and the
// mapping of the daemon's statuses to the engine's.
//
// Ownership: the session owns its handle (KALRNC_AccessCreate at the session's
// open, KALRNC_AccessReset and KALRNC_AccessDestroy at its close); the handle
// owns its connection handle. The remote protocol handle handed out stays
// the handle's. Calls that reach the daemon or the remote engine block on
// them; the handle belongs to one session thread.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/tr_handle.h"
#include "rnc_rsc.h"

struct SessionContext;

inline constexpr std::uint32_t KALRNC_LOGID = 329;

// The version sent with every connection request.
inline constexpr char KALRNC_VERSION[] = "A.02.50";

// Access types of a remote-node request.
enum : std::uint32_t {
  KALRNC_ENUM_FIRST = 1,
  KALRNC_ENUM_NEXT = 2,
  KALRNC_ENUM_END = 3,
  KALRNC_REQUEST_NOW = 4,
  KALRNC_REQUEST_QUEUE = 5,
  KALRNC_CHECK = 6,
  KALRNC_CANCEL = 7,
  KALRNC_REQUEST_FRONT = 8,
};
// Operation classes.
enum : std::uint32_t { KALRNC_OP_CONTINUE = 2, KALRNC_OP_SELECTION = 3, KALRNC_OP_SINGLE = 4 };
// Set classes.
enum : std::int16_t { KALRNC_SET_NONE = 1, KALRNC_SET_ATTENDEES = 2 };
// Enumeration states.
enum : std::uint32_t { KALRNC_ENUM_IDLE = 1, KALRNC_ENUM_LOCAL = 2, KALRNC_ENUM_REMOTE = 3 };

struct KalrncHandle {
  std::uint16_t nodeId = 0;
  std::uint32_t localSetId = 0;
  std::uint32_t remoteSetId = 0;
  std::uint8_t remoteStart = 0;
  std::int16_t setClass = KALRNC_SET_NONE;
  std::uint32_t enumState = KALRNC_ENUM_IDLE;
  KalrscHandle* rsc = nullptr;
};

[[nodiscard]] MV_Status KALRNC_AccessCreate(KalrncHandle** handle);
[[nodiscard]] MV_Status KALRNC_AccessDestroy(KalrncHandle** handle);
// session may be null (no database open).
[[nodiscard]] MV_Status KALRNC_AccessReset(KalrncHandle* handle, SessionContext* session, bool broken);
[[nodiscard]] MV_Status KALRNC_AccessCheck(KalrncHandle* handle, std::uint32_t opClass, std::int16_t setClass,
                                           std::uint32_t accessType, std::uint16_t nodeId);
[[nodiscard]] bool KALRNC_ResourceLocked(const KalrncHandle* handle, std::uint32_t opClass,
                                         std::uint32_t accessType, std::uint16_t nodeId);
[[nodiscard]] MV_Status KALRNC_Request(KalrncHandle* handle, std::uint32_t opClass, std::uint32_t accessType,
                                       std::uint16_t nodeId, const char* host, const char* engineService,
                                       std::uint32_t* position, TrHandle* remote);
[[nodiscard]] MV_Status KALRNC_Free(KalrncHandle* handle, std::uint32_t opClass, SessionContext* session,
                                    std::uint32_t accessType, std::uint32_t keep);
[[nodiscard]] MV_Status KALRNC_Configure(KalrncHandle* handle, std::uint32_t operation, std::uint16_t nodeId,
                                         const char* host, const char* service, std::uint32_t count,
                                         std::uint32_t wait);
[[nodiscard]] MV_Status KALRNC_StatsGet(KalrncHandle* handle, std::uint32_t selector, std::uint32_t* first,
                                        std::uint32_t* second, MV_ListHandle* list);
// The engine's status for a daemon status (unchanged when it has none).
[[nodiscard]] MV_Status KALRNC_StatusMap(MV_Status daemonStatus);
