// The mail and remote-request daemon kalzwsd: its configuration, the table
// of local nodes with their engine sessions, the main loop's counting, the
// dispatcher of queued requests and the TCP handlers that ask the local
// engine to carry a change to another node.
//
// Everything runs on the daemon's one working thread: the local node array,
// the remote-node tables and the daemon state are touched only there. Every
// call to the engine blocks until the engine answers; the daemon's own
// sleeps are the only places where the stop signal is taken, so that a
// session is never closed in the middle of an exchange.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"
#include "protocol/zws_status.h"

// The daemon's lines in "zws.log".
inline constexpr std::uint32_t ZWS_LOG = 311;

// The mail system's module (its statuses are in protocol/zws_status.h).
enum : MV_Status {
  ZWS_MAIL_MODULE_BASE = 0x13C00,  // the mail system's own failures: this with the low byte free
};

// The connection request word's access types of the RNC calls that the TCP
// handlers use: the first try asks for a connection at the head of the
// daemon's waiting line.
inline constexpr std::uint32_t ZWS_ACCESS_REQUEST_FRONT = 8;

// The keys of section ZWS that the passes work with (the service frame's
// network and socket keys are read and used by TrnMain alone).
struct ZwsConfig {
  std::string host;
  bool noreqs = false;
  int loopReqMax = 50;
  int loopReqMin = 20;
  int loopMailMax = 5;
  int loopMailMin = 1;
  bool nomail = true;
  int maxmailsleep = 1800;
  bool trace = false;
  bool sncreconnect = false;
  bool sendersignon = false;
  bool designatesignon = false;
  int maxsignons = 800;
  std::string unixmailpath = "/users/kalvor/bin";
  bool unixmail = false;
  bool mapi = false;
  // The Maildir the Unix mail backend reads incoming mail from (empty: none;
  // mail reading then stays off with Unix mail).
  std::string maildir;
  int noreqsleep = 60;
  int startupsleep = 15;
  int sncbusysleep = 2;
  int snctries = 10;
  int warninggap = 43200;
  // The password text the warnings to the system operator are posted with.
  std::string sysopmailpassword = "pelmar";
  // The daemon's section (from the command line, "ZWS" by default).
  std::string section = "ZWS";
};

// Reads the daemon keys in their order; a read that fails for another reason
// than a missing section or key stops the reading and gives its status, with
// *failedStep the recorded text. Zero loop counts are taken as 1.
[[nodiscard]] MV_Status ZwsReadDaemonKeys(const char* ini, ZwsConfig* cfg, std::string* failedStep);

// One remote node of a local node's table: its record and the time of the
// last warning sent about it (0: none).
struct ZwsRemoteEntry {
  KalRemoteNode record{};
  std::uint32_t warnTime = 0;
};
using ZwsRemoteTable = std::map<std::uint16_t, ZwsRemoteEntry>;

// One local node: the propagation operator's password (as the engine gives
// it, never logged), the node's remote-node table and the daemon's session
// on it. The password is cleared when the entry goes; the session is the
// caller's to close (CloseLocalNodeConnections).
struct ZwsLocalNode {
  ZwsLocalNode() = default;
  ZwsLocalNode(const ZwsLocalNode&) = delete;
  ZwsLocalNode& operator=(const ZwsLocalNode&) = delete;
  ~ZwsLocalNode();
  std::array<char, 16> password{};
  std::uint16_t nodeId = 0;
  ZwsRemoteTable remoteNodes;
  BaseAccess* session = nullptr;
};
using ZwsLocalNodes = std::vector<std::unique_ptr<ZwsLocalNode>>;

// --- The loop's counting (pure) --------------------------------------------------

// A loop count and whether the last round found work.
struct ZwsLoopCount {
  int value = 0;
  bool lastProcessed = false;
};
// A round that found work: the count grows by one from the second such round
// on, never beyond max.
void ZwsCountProcessed(ZwsLoopCount* count, int max);
// A round that found none: the count shrinks by one from the second such
// round on; reaching 0 it starts again at min.
void ZwsCountEmpty(ZwsLoopCount* count, int min);
// The next wait between mail sign-on attempts after one of `wait` seconds.
[[nodiscard]] int ZwsNextMailWait(int wait, int maxmailsleep);
// The next wait after a failed host address lookup.
[[nodiscard]] int ZwsNextAddressWait(int wait);
// The next local node: the index wraps to 0 after the last of count nodes.
void NextLocalNode(std::uint32_t* index, std::uint32_t count);

// What a TCP attempt's status makes of the request.
enum class ZwsTcpClass { kSuccess, kRetry, kDelete, kCannotService, kAccessChanged, kOther };
[[nodiscard]] ZwsTcpClass ZwsTcpClassOf(MV_Status st);

// --- The engine calls of the dispatcher ---------------------------------------

struct ZwsTcpRow;

// The client calls the dispatcher and its handlers make, one pointer each, so
// that a test can stand in for the engine. The defaults are the client
// library's calls and an interruptible sleep.
struct ZwsCalls {
  MV_Status (*requestDelete)(BaseAccess*, std::uint32_t, const std::uint32_t*);
  MV_Status (*requestGetById)(BaseAccess*, std::uint32_t, const std::uint32_t*, KalRequest*);
  MV_Status (*requestWrite)(BaseAccess*, std::uint32_t, const KalRequest*);
  MV_Status (*nodeGetById)(BaseAccess*, std::uint32_t, std::uint16_t, KalRemoteNode*);
  MV_Status (*timeStampGetCurrent)(BaseAccess*, std::uint32_t, std::uint32_t*);
  MV_Status (*itemIdxGetSysop)(BaseAccess*, KalXItemId*);
  MV_Status (*mailMessagePostOne)(BaseAccess*, std::uint32_t, const char*, const char*, const KalXItemId*,
                                  const char*, std::uint32_t*);
  MV_Status (*streamByRequestIdGet)(BaseAccess*, std::uint32_t, std::uint32_t, char*, std::uint32_t,
                                    std::uint32_t*);
  // One try of a TCP handler's RNC call (access type, mode, the request).
  MV_Status (*rnc)(const ZwsTcpRow& row, BaseAccess*, std::uint32_t access, std::uint32_t mode,
                   const KalRequest& request, std::uint16_t localNode, const KalSynchKey* key);
  void (*sleep)(std::uint32_t seconds);
};
[[nodiscard]] ZwsCalls& ZwsCallsGet();
void ZwsCallsReset();

// --- Dispatch --------------------------------------------------------------------

// What the dispatcher and its handlers work with for one request.
struct ZwsMailContext;
struct ZwsDispatch {
  BaseAccess* ba = nullptr;
  std::uint16_t localNode = 0;
  ZwsRemoteTable* remoteNodes = nullptr;
  const ZwsConfig* cfg = nullptr;
  // What the mail handlers need besides: the node's propagation operator
  // password, the ini file, the daemon's mail context and time-zone rules.
  const char* password = "";
  const char* ini = "";
  ZwsMailContext* mail = nullptr;
  MV_ListHandle tzRules = nullptr;
};

// A TCP handler's row: the code, the handler's and the call's names, whether
// the request's Data4 is the mode (else 0), whether a synchronisation key is
// read from the request's stream first, the trace text and the call.
struct ZwsTcpRow {
  std::uint32_t code;
  const char* handler;
  const char* call;
  bool modeFromData4;
  bool needsSynchKey;
  void (*trace)(const ZwsTcpRow& row, const KalRequest& rq, std::uint16_t localNode);
  MV_Status (*invoke)(BaseAccess* ba, std::uint32_t access, std::uint32_t mode, const KalRequest& rq,
                      std::uint16_t localNode, const KalSynchKey* key);
};
// The row of a code, or null when the code has no TCP handler.
[[nodiscard]] const ZwsTcpRow* ZwsTcpRowOf(std::uint32_t code);

[[nodiscard]] MV_Status ProcessRequest(const ZwsDispatch& d, const KalRequest& rq);
[[nodiscard]] MV_Status GetRemoteNodeConnectType(const ZwsDispatch& d, std::uint16_t destNode,
                                                 std::uint32_t* access);
// The TCP handler of a row: the tries, then the request's fate.
[[nodiscard]] MV_Status ZWTCP_Handle(const ZwsTcpRow& row, const ZwsDispatch& d, const KalRequest& rq);
[[nodiscard]] MV_Status ZWTCP_RemotePersonalEventCreate(const ZwsDispatch& d, const KalRequest& rq);
[[nodiscard]] MV_Status RemotePersonalEventCreate();
[[nodiscard]] MV_Status TCPProcessRequestStruct(const ZwsDispatch& d, MV_Status last, const std::string& step,
                                                const KalRequest& rq);
[[nodiscard]] MV_Status RequestPushToEnd(const ZwsDispatch& d, std::uint32_t requestId);
// kind 1: the node-to-node service is not configured; 2: it is not running.
void SendWarningToSysop(const ZwsDispatch& d, int kind, std::uint32_t requestId, std::uint16_t remoteNode,
                        MV_Status status);
[[nodiscard]] MV_Status ZWREQ_InvalidCode(const ZwsDispatch& d, const KalRequest& rq);
// The mail path's handlers until mail transport is built: the request is
// marked handed on (status 1), so that it neither blocks the queue nor is
// lost, and one line says why.
[[nodiscard]] MV_Status ZwsMailHandlerInterim(const ZwsDispatch& d, const KalRequest& rq, const char* handler);
// The trace name of a code ("INVALID" for an unknown one).
[[nodiscard]] const char* ZwsTraceName(std::uint32_t code);
void TraceRequest(const char* name, std::uint16_t localNode, const KalRequest& rq);

// --- Local nodes and their sessions ----------------------------------------------

// section: the daemon's section of the ini file ("ZWS").
[[nodiscard]] MV_Status ZWSBaseOpen(BaseAccess** ba, std::uint16_t node, const char* ini, const char* section);
[[nodiscard]] MV_Status ZWSBaseOpenGetVersion(BaseAccess** ba, std::uint16_t node, const char* ini,
                                              const char* section, std::uint32_t* level);
[[nodiscard]] bool ZWSBaseOpenCheck(std::uint16_t node, const char* ini, const char* section);
[[nodiscard]] MV_Status ZWSSchedBaseOpenForItem(BaseAccess* ba, const KalXItemId* item, const char* password,
                                                std::uint32_t flags);
[[nodiscard]] MV_Status FillLocalNodeStructs(const std::vector<std::uint16_t>& ids, ZwsLocalNodes* nodes,
                                             const char* ini, const ZwsConfig& cfg, std::string* failedStep);
[[nodiscard]] MV_Status CheckBaptr(ZwsLocalNode* node, const char* ini, const ZwsConfig& cfg);
[[nodiscard]] MV_Status GetBaPtrForNode(BaseAccess** ba, std::uint16_t node, const char* ini, ZwsLocalNodes* nodes,
                                        const ZwsConfig& cfg);
[[nodiscard]] MV_Status CloseLocalNodeConnections(ZwsLocalNodes* nodes);
[[nodiscard]] MV_Status BuildRemoteNodeList(BaseAccess* ba, std::uint16_t localNode, ZwsRemoteTable* table);
void PrintRemoteNode(const ZwsRemoteTable& table);
[[nodiscard]] MV_Status GetAndProcessRequest(ZwsLocalNode* node, const char* ini, const ZwsConfig& cfg,
                                             ZwsMailContext* mail, MV_ListHandle tzRules);

// --- The daemon ------------------------------------------------------------------

[[nodiscard]] int TrnMain(int argc, char** argv);
[[nodiscard]] MV_Status ZwsDaemonStartUp(void* startArg);
MV_Status ZwsDaemonClose();
void kalzwsd_sighandler(int sig);
// Sleeps seconds; the stop signal is taken here (the thread then ends).
void ZwsSleep(std::uint32_t seconds);
