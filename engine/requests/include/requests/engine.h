// The calendar engine's request handling: the body of every engine session
// (KalTrEngine: open, the request loop, close), the dispatcher that maps a
// request code of 256 to 486 to its handler, and the procedures the service
// frame calls at start-up, at hand-over and at stop.
//
// Ownership: a session's state (its SessionContext, statistics, client
// identity, time-zone table) belongs to its thread and lives from AppOpen to
// ProcessClose. KalTrEngine blocks reading requests for the life of the
// session; KalDaemonStartUp opens each node database once, alone.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "protocol/tr.h"
#include "server/trsys.h"

struct KALOPTS;
struct KALPARMS;

// Log ids.
enum : std::uint32_t {
  ENG_SESSION_LOG = 318,   // the session loop and start-up
  ENG_ACTIVITY_LOG = 316,  // STARTUP / SHUTDOWN lines
  ENG_HANDLER_LOG = 308,   // request handlers
};

// The engine session's statuses (module 318).
enum : MV_Status {
  ENG_NO_NODE_LIST = 81409,
  ENG_NODE_ID_DIFFERS = 81410,
  ENG_VERSION_DIFFERS = 81411,
  ENG_NO_NODE_LEFT = 81412,
  ENG_DB_FAILURE = 81413,
  ENG_SESSION_DIR = 81414,
  ENG_DB_EXCLUSIVE = 81416,
  ENG_NO_LOCKMGR = 81417,
  ENG_DB_MISSING = 81418,
  ENG_TZ_BAD_INDEX = 81422,
  ENG_TZ_DUPLICATE_INDEX = 81423,
  ENG_TZ_NOMEM = 81424,
  ENG_TZ_MISSING_INDEX = 81425,
};

// Statuses clients see (module 306) that the handlers give themselves.
enum : MV_Status {
  ENG_STRING_TOO_LONG = 78357,
  ENG_MESSAGE_MISSING = 78412,
  ENG_VERSION_UNKNOWN = 78416,
  ENG_BAD_READER = 78417,
};

// The handlers' own (module 308): 78852 and 78853 end the session after the
// answer (sign-on and base open over their logon limits).
enum : MV_Status {
  ENG_NO_MEMORY = 78849,
  ENG_END_SESSION_SIGNON = 78852,
  ENG_END_SESSION_BASEOPEN = 78853,
  ENG_TZ_RULES_FAILED = 78855,
};

inline constexpr const char* kEngineVersion = "A.02.58";
inline constexpr const char* kDatabaseVersion = "A.02.50";

// The procedures the service frame runs for the engine (structure table left
// null: the frame's own).
TrSysProcs KalEngineProcs();

// The session body, called by the frame in the session thread.
[[nodiscard]] MV_Status KalTrEngine(TrHandle trh, const char* hostName, std::uint32_t hostAddr,
                                    std::uint32_t clientAddr, void* startArg);
// Serves the request whose header was just read: 0, TR_ABORTED, 78852,
// 78853, or the failure that ends the session.
[[nodiscard]] MV_Status TrExecute(TrHandle trh);
[[nodiscard]] MV_Status AppOpen(TrHandle trh, const char* hostName, std::uint32_t hostAddr,
                                std::uint32_t clientAddr, void* startArg);
void AppClose(TrHandle trh);
void ProcessClose();

// The calling session thread's context.
SessionContext& KalSessionContext();

// Start-up and shutdown.
[[nodiscard]] MV_Status KalDaemonStartUp(void* startArg);
[[nodiscard]] MV_Status KalDaemonClose();
[[nodiscard]] MV_Status KalServerClose();
// Fills slots 1 to 255 of the calling thread's time-zone table from the
// sections of rulesFile (their key index); the first fault ends the load.
[[nodiscard]] MV_Status tzTableLoad(const char* rulesFile);
// Checks every node of the calling thread's node list, dropping those whose
// database is missing or belongs to another node.
[[nodiscard]] MV_Status dbDaemonStartUp(const KALOPTS* opts, KALPARMS* parms);

// Request names (256 to 486), the name printed by the statistics report.
// Null outside the table.
const char* TrCodeName(std::uint32_t code);
// The name into buffer (cut to size - 1), or "unknown, TrCode = %lu".
void StatsTrCodeNameGet(std::uint32_t code, char* buffer, std::uint32_t size);
