// The node connection daemon's records: one context per daemon with its hosts,
// each host's pools (one SncService per remote engine or directory service),
// the pools' connections, lent connections and waiting requests, the connect
// threads under way, and one SncClient per engine session.
//
// Ownership: the post-open callback allocates the context and keeps it in the
// daemon thread's environment (SncContextSet); the close callback frees it.
// Every record lives only on the daemon thread; connect threads get copies.
// Lists are ordered containers whose order is the records' order: "added at
// the end" is push_back, "added at the head" push_front. std::list keeps the
// address of a host or pool for as long as it is in its list, so workers may
// hold pointers to them across a pass. Texts are std::string; each has its
// limit below and is checked where it enters (node records, the
// configuration, the wire). Nothing here blocks.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "protocol/tr_handle.h"
#include "protocol/tr_struct.h"

// Limits of the records' texts in characters. Each field is a buffer with
// its terminating NUL (a 128-byte section name holds 127 characters), so the
// texts fit wherever they are copied into one of those fields.
inline constexpr std::size_t SNC_ADDR_MAX = 127;        // dotted IPv4 address text
inline constexpr std::size_t SNC_HOSTNAME_MAX = 99;     // a host name, wherever it is kept
inline constexpr std::size_t SNC_SERVICE_ID_MAX = 127;  // "kaleng,12", "kaldir"
inline constexpr std::size_t SNC_POOL_VERSION_MAX = 29;
inline constexpr std::size_t SNC_INISECTION_MAX = 127;
inline constexpr std::size_t SNC_INIFILE_MAX = 127;
inline constexpr std::size_t SNC_HEAD_TEXT_MAX = 156;

// The number of sockets the daemon allows itself.
inline constexpr std::uint32_t SNC_DESCRIPTOR_LIMIT = 50;
// No socket (a waiting entry the queue has not served yet, a client that holds none).
inline constexpr int SNC_NO_SOCKET = -1;

// The access services a remote-node record may name, and their pools' first versions.
inline constexpr const char* SNC_SERVICE_KALENG = "kaleng";
inline constexpr const char* SNC_SERVICE_KALDIR = "kaldir";
// The engine stores an engine-to-engine node's service text as "zctzxz",
// the same service as "kaleng": the pools and every lookup use "kaleng".
inline constexpr const char* SNC_SERVICE_ENGINE_RECORD = "zctzxz";
inline constexpr const char* SNC_KALENG_VERSION = "A.02.58";
inline constexpr const char* SNC_KALDIR_VERSION = "A.02.50";

// Copied from the frame's start-up record.
struct SncStartUpHead {
  std::uint16_t programType = 0;  // 8
  std::string versionLine;        // "kalsncd version: "
  std::string programName;        // "kalsncd"
  std::string programVersion;     // "A.02.58"
};

// One open pooled connection: the session to the remote engine.
struct SncConnectionEntry {
  int sfd = SNC_NO_SOCKET;  // the key
  TrHandle trh = nullptr;
};

// One lent connection.
struct SncGrantEntry {
  std::uint32_t resourceId = 0;  // the key
  std::uint32_t clientThreadId = 0;
  int sfd = SNC_NO_SOCKET;
};

// One queued request; sfd is set when the queue has served it and it waits
// for the client's CheckRequest.
struct SncWaitingEntry {
  std::uint32_t requestId = 0;  // the key
  std::uint32_t clientThreadId = 0;
  int sfd = SNC_NO_SOCKET;
};

// One pool: the connections of this host to one remote engine or to its
// directory service. Fields in the order of the daemon's dump.
struct SncService {
  std::string serviceId;  // "kaleng,<node id>" or "kaldir"
  std::uint16_t nodeId = 0;
  std::string version;                   // of the pooled connections
  std::string inisection;                // section of "kalvor.ini" the pool's sessions are opened with
  std::uint16_t connect_timeout = 0;     // seconds
  std::uint32_t sendCleanupTimeout = 0;  // microseconds
  std::uint32_t recvCleanupTimeout = 0;  // microseconds
  std::uint32_t numConnect = 0;          // open now, free or lent
  std::uint32_t numToConnect = 0;
  std::uint32_t resetNumToConnect = 0;  // gathered by a re-read of the node records
  std::uint32_t numToDisconnect = 0;    // lent ones to close when they come back
  std::uint32_t numConnectFail = 0;     // failure episodes
  std::uint8_t connected = 0;
  std::uint8_t failing = 0;
  std::uint8_t connecting = 0;
  std::uint32_t lastForkTime = 0;             // seconds since 1991 (SncNow)
  std::uint32_t lastFailure = 0;              // seconds since 1991
  std::uint32_t waitBeforeRetry = 0;          // seconds
  std::uint32_t maxWaitBeforeRetry = 0;       // seconds
  std::uint32_t unstablePeriod = 0;           // seconds
  std::uint32_t unstableLost = 0;             // losses per minute
  std::uint32_t unstableWaitBeforeRetry = 0;  // seconds
  std::uint32_t firstUnstableFailure = 0;     // seconds since 1991, 0: no window open
  std::uint32_t numUnstableLost = 0;
  std::uint8_t unstable = 0;
  std::uint32_t lastReset = 0;  // seconds since 1991
  // The transaction counters, each wrapping from 0xFFFFFFFE to 1 (SncCountUp).
  std::uint32_t requestCount = 0;
  std::uint32_t checkRequestCount = 0;
  std::uint32_t cancelRequestCount = 0;
  std::uint32_t freeCount = 0;
  std::uint32_t freeDeadCount = 0;
  TrParams params{};                             // sent to the engine with every lent connection
  std::list<SncConnectionEntry> connectionlist;  // every open pooled connection
  std::list<int> freesfdlist;                    // free to lend, in the order they became free
  std::list<SncGrantEntry> inprocess;            // lent out
  std::list<SncWaitingEntry> waiting;            // queue order
};

struct SncHost {
  std::string dotted;                 // the key; compared as text
  std::uint32_t inetAddr = 0;         // IPv4 address, host byte order
  std::string hostName;               // as the node record gives it
  std::list<SncService> servicelist;  // keyed by serviceId
};

// One connect thread under way, keyed by its hand-over pipe's descriptor,
// which this record owns until the connect is taken or given up (the
// close callback destroys what is left).
struct SncSocketPair {
  int pipe = SNC_NO_SOCKET;  // the key: desc's handle
  TrnDesc* desc = nullptr;   // the daemon's end of the hand-over pipe (TrnDescDestroy)
  std::string dotted;
  std::string hostName;
  std::string serviceId;
  std::uint32_t startTime = 0;  // seconds since 1991
  std::uint16_t connect_timeout = 0;
};

// One engine session connected to the daemon.
struct SncClient {
  std::uint32_t threadId = 0;  // given by Connect
  // The client's last request.
  std::string dotted;
  std::string hostName;
  std::string serviceId;
  std::uint8_t connected = 0;
  std::uint8_t waiting = 0;
  std::uint8_t granted = 0;
  std::uint32_t requestId = 0;   // of the waiting request
  std::uint32_t resourceId = 0;  // of the lent connection
  int sfd = SNC_NO_SOCKET;       // the lent connection
};

struct SncContext {
  std::uint32_t descriptorLimit = SNC_DESCRIPTOR_LIMIT;
  std::int32_t max_socket = 0;        // the effective connection limit after start-up
  std::uint32_t configuredTotal = 0;  // connections the node records ask for at start-up
  std::uint32_t serviceCount = 0;     // pools created at start-up
  SncStartUpHead head;
  std::string iniFile;
  std::string logFile;                // the daemon's log, where its connect threads log too
  std::string section;                // the daemon's own (SNC unless the command line names another)
  std::uint32_t connectTotal = 0;     // Connect requests served; wraps to 1
  std::uint32_t disconnectTotal = 0;  // Disconnect requests served; wraps to 1
  std::uint32_t request_chunk_size = 25;
  bool debug = false;
  std::list<SncSocketPair> socketpairlist;
  std::list<SncHost> hostlist;
};

// The dotted text of an IPv4 address given in host byte order: the key of
// the hostlist.
[[nodiscard]] std::string SncDottedAddress(std::uint32_t address);
// The host of a dotted address and the pool of a service id on a host, or
// null.
[[nodiscard]] SncHost* SncHostFind(SncContext& context, std::string_view dotted);
[[nodiscard]] SncService* SncServiceFind(SncHost& host, std::string_view serviceId);

// A service name or service id as the pools name it: "zctzxz" becomes
// "kaleng" and "zctzxz,N" becomes "kaleng,N"; every other text is returned
// as it is. The table build and the workers' lookups both take it.
[[nodiscard]] std::string SncCanonicalService(std::string_view service);

// The daemon thread's context (null before post-open and after close).
void SncContextSet(SncContext* context);
[[nodiscard]] SncContext* SncContextGet();

// The next request and resource ids of the daemon thread: 1, 2, ...
// 0xFFFFFFFE, 1, ... Each counter starts at 0 on a new thread.
[[nodiscard]] std::uint32_t SncNextRequestId();
[[nodiscard]] std::uint32_t SncNextResourceId();
// Sets the daemon thread's two counters (tests reach the wrap with it).
void SncIdCountersSet(std::uint32_t requestCounter, std::uint32_t resourceCounter);

// Adds one to a transaction counter or total, wrapping from 0xFFFFFFFE to 1.
void SncCountUp(std::uint32_t& counter);

// The daemon's one clock: seconds since 1 January 1991. Every "now" of the
// daemon (back-off, unstable network, connect time-outs, statistics) is taken
// here. Safe from any thread.
[[nodiscard]] std::uint32_t SncNow();
// Test hook: a non-zero value fixes SncNow() at it (process-wide) until it is
// set again; 0 gives the real clock back.
void SncNowSet(std::uint32_t seconds);
