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
#include <string>

#include "base/log.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "protocol/tr.h"
#include "host/kal_session.h"
#include "server/trsys.h"

struct KALOPTS;
struct KALPARMS;
struct KalrncHandle;
struct SessionStats;

// What a client says of itself with its identification request: four texts.
struct ClientIdentity {
  char name[64]{};
  char version[64]{};
  char kalapiVersion[64]{};
  char other[256]{};
};

// A session thread's state: the calendar layer's context, which the protocol
// handle's application pointer points at, and what only the request layer
// and the wire know of the session.
struct EngineSession {
  SessionContext ctx;
  const char* serverHostName = nullptr;      // the server machine's name, given by the frame
  int* descriptorSlot = nullptr;             // the connection's descriptor in the protocol handle
  KalrncHandle* remoteAccess = nullptr;      // the session's remote-node access handle
  SessionStats* stats = nullptr;             // the statistics report; null when statistics are off
  ClientIdentity* clientIdentity = nullptr;  // owned; null until the client identifies itself
};

// Gives the session the client's identity, which it owns from now on (null:
// forgets the one it had), and the session context the texts and the fact
// that the calendar layer reads.
void ClientIdentityReplace(EngineSession& s, ClientIdentity* id);

// Log ids. The session's and the activity lines' are the ones the frame and
// the logging module already give those lines.
enum : std::uint32_t {
  ENG_SESSION_LOG = KAL_ENGINE_LOG,  // the session loop and start-up
  ENG_ACTIVITY_LOG = ACTIVITY_LOG,   // STARTUP / SHUTDOWN lines
  ENG_HANDLER_LOG = 308,             // request handlers
};

inline constexpr const char* kEngineVersion = "A.02.58";
inline constexpr const char* kDatabaseVersion = "A.02.50";

// The procedures the service frame runs for the engine (structure table left
// null: the frame's own).
TrSysProcs KalEngineProcs();

// The session body, called by the frame in the session thread.
[[nodiscard]] MV_Status KalTrEngine(TrHandle trh, const char* hostName, std::uint32_t hostAddr,
                                    std::uint32_t clientAddr, void* startArg);
// Serves the request whose header was just read: 0, TR_ABORTED,
// ENG_END_SESSION_SIGNON, ENG_END_SESSION_BASEOPEN, ENG_END_SESSION_KILL, or
// the failure that ends the session.
[[nodiscard]] MV_Status TrExecute(TrHandle trh);
[[nodiscard]] MV_Status AppOpen(TrHandle trh, const char* hostName, std::uint32_t hostAddr,
                                std::uint32_t clientAddr, void* startArg);
void AppClose(TrHandle trh);
void ProcessClose();

// The calling session thread's session, and its context.
EngineSession& KalEngineSession();
SessionContext& KalSessionContext();
// The session's client address as dotted text (the server's when the frame
// gave none), for the log lines that name the caller.
std::string ClientAddressDotted(const SessionContext& ctx);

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
