// The calendar engine's main and the hand-over of its configuration to each
// session thread. TrnMain reads "kalvor.ini" (the engine's own section, SYS,
// DB, MESG, TIMEZONE and the numeric node sections) into the calling
// thread's KALOPTS and KALPARMS and runs the concurrent server frame with the
// engine's procedures. DeamonExchangeProc writes those records down a new
// session's exchange pipe; ServerExchangeProc reads them into the session
// thread's own records.
//
// Ownership: every record here belongs to the thread that filled it (the
// daemon thread, or one session thread); lists are rebuilt, never shared. The
// exchange procedures block up to 5 seconds per item; TrnMain blocks for the
// life of the server.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/mv_list.h"
#include "base/status.h"
#include "server/trsys.h"

// Lock manager transports of db_lcktype.
enum : std::int32_t {
  KAL_LMC_NETBIOS = 2,
  KAL_LMC_GENERAL = 4,
  KAL_LMC_TCP = 6,
  KAL_LMC_IP = 7,
  KAL_LMC_SEMAPHORE = 8,
  KAL_LMC_NPIPE = 13,
};

struct KALPARMS;

struct KALOPTS {
  const char* iniFile;
  const char* section;
  char sysOwner[65];
  char logDir[261];
  char binDir[261];
  char tmpDir[261];
  char miscDir[261];
  char logFile[261];
  char dbvLogFile[261];
  char activityLogFile[261];
  char service[129];
  char socketFile[261];
  char listenAddress[129];  // empty: the TCP listener takes every address
  std::uint8_t notify;
  std::uint8_t userActivity;
  std::uint8_t otherActivity;
  std::uint16_t maxUserLogons;
  std::uint16_t maxAddrLogons;
  // Most sessions from one client address that have not signed on, from
  // the connection on (0: no bound).
  std::uint16_t maxAddrConnects;
  // The same for the whole engine, local pipe included (0: no bound).
  std::uint16_t maxConnects;
  // Seconds a session is given for its first request and for its sign-on,
  // both from the handshake on (the first also bounds the handshake), and
  // that a signed-on session may stay idle between requests (0: no limit).
  std::uint32_t firstRequestSeconds;
  std::uint32_t signOnSeconds;
  std::uint32_t idleSeconds;
  std::uint32_t setLastTime;
  std::int32_t pages;
  std::int32_t files;
  std::int32_t lockWait;
  std::int32_t indexPages;
  std::int32_t lockTransport;
  std::uint16_t openRepeat;
  std::uint32_t openSleep;
  std::int16_t tafMaxRetry;
  std::uint32_t monitor;
  char dbDir[261];
  char dbName[129];
  char dbTmpName[129];
  char lockMgrName[129];
  char tafFile[261];
  char dbLog[129];
  char rncIniFile[261];
  char rncSection[129];
  char rncService[129];
  char rncSocketFile[131];
  std::int32_t rncPortDefault;
  std::int32_t rncLifetime;  // 1 persistent, 2 on demand
  char messageFile[132];
  std::uint32_t securityCacheSize;
  std::uint32_t securityCacheRefresh;
  std::uint8_t passwordCompare;  // 0 unset, 1 "case", 2 "ignorecase"
  // Wrong passwords: how many in a row are answered at once, the delay before
  // the next attempt (doubling with each further one, in ms), the longest delay (ms),
  // and the seconds after which a count starts again.
  std::uint32_t signOnFreeFailures;
  std::uint32_t signOnDelayMs;
  std::uint32_t signOnDelayMaxMs;
  std::uint32_t signOnForgetSeconds;
  // The secret the synchronising requests' guard values are derived from
  // (empty: those requests are refused). Never logged or sent.
  char synchGuard[65];
  KALPARMS* parameters;
};

// A shorter synch_guard could be found by trying: the engine does not start
// with one.
inline constexpr std::size_t kSynchGuardMinLength = 16;

struct KALACTIVITY {
  std::uint8_t user;
  std::uint8_t other;
};

struct KALPARMS {
  std::uint16_t nodeCount;
  MV_ListHandle nodeList;
  MV_ListHandle sectionList;
  // The rest belongs to the engine's request handling; zero when handed over.
  std::uint8_t engine[64];
};

// The data of one node list element (the id is the node id).
struct KalNode {
  std::uint16_t nodeId;
  char nodeDir[261];
  char name[129];
  char dbPath[261];
  char sparePath[261];
  char version[31];
  char tmpDir[261];
  char permDir[261];
  std::uint8_t engine[541];
  char timeZone[20];
  std::uint32_t authent;
  std::uint32_t kerberos;
};

// These travel whole down a private socketpair between two threads of one
// process of one build, so their host form is their exchange form; every
// text is terminated again by the reader.
static_assert(std::is_trivially_copyable_v<KALOPTS>);
static_assert(std::is_trivially_copyable_v<KALPARMS>);
static_assert(std::is_trivially_copyable_v<KalNode>);

inline constexpr std::uint32_t KAL_SECTION_NAME_SIZE = 32;

// The engine's main: 0 after "-v", 1 when the start failed (once running it
// does not return). engineProcs are the engine's session, start-up and close
// procedures (the request layer's); a null structure table means the
// engine's own.
int TrnMain(int argc, char** argv, const TrSysProcs& engineProcs);

// Reads the engine's configuration and node sections into opts and parms,
// the first two steps of TrnMain after start-up; the lists belong to the
// caller. Exposed so that the configuration can be checked without serving.
// opts arrives with sysOwner, logDir and logFile from KalStartUp; params and
// sockOpts receive what the engine gives the server frame. A misconfiguration
// is logged with its message and gives a non-zero status.
[[nodiscard]] MV_Status KalReadConfig(const char* iniFile, const char* section, KALOPTS* opts, KALPARMS* parms,
                                      TrParams* params, TrnSockOpts* sockOpts);
// Destroys the lists of parms.
void KalFreeParms(KALPARMS* parms);
// What the engine hands the server frame for its daemon, from the
// configuration KalReadConfig read (opts stays the daemon's start argument).
[[nodiscard]] TrSysDaemonParams KalDaemonParams(KALOPTS* opts, const TrParams& params,
                                                const TrnSockOpts& sockOpts);

[[nodiscard]] MV_Status DeamonExchangeProc(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params);
[[nodiscard]] MV_Status ServerExchangeProc(TrnDesc* exchange, TrSysProcs* procs, TrSysDaemonParams* params);

// The calling thread's engine records (the daemon's, or a session's after
// ServerExchangeProc).
KALOPTS* KalThreadOpts();
KALPARMS* KalThreadParms();
