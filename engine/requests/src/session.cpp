// The engine session body: the opening of a session, the request loop and
// the closing, all in the session's own thread.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/mv_list.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "caldb/sessions.h"
#include "pl/fs.h"
#include "pl/thread.h"
#include "requests/engine.h"
#include "host/kal_engine.h"
#include "host/kal_session.h"
#include "rnc_requests.h"
#include "session_internal.h"
#include "stats.h"

namespace {

thread_local EngineSession t_session;
// What the session's context points at: the engine's options as the layer
// reads them, and the session's own copy of the node list in the layer's form.
thread_local const KALOPTS* t_opts = nullptr;
thread_local CalOptions t_layerOpts;
// A session thread that a stop ends leaves without AppClose: the copy goes
// with the thread.
struct LayerParms : CalParams {
  LayerParms() = default;
  LayerParms(const LayerParms&) = delete;
  LayerParms& operator=(const LayerParms&) = delete;
  ~LayerParms() {
    if (nodeList != nullptr) (void)MV_ListDestroy(&nodeList);  // the thread ends: nobody to tell
  }
};
thread_local LayerParms t_layerParms;
// The database task the base open opens for the session.
thread_local TASK_HANDLE t_task;

// Reads one [ENG] key; a missing section or key keeps the default quietly.
// False when the read failed otherwise (logged).
bool ReadBool(const KALOPTS* o, const char* key, int* value, int def, const char* step) {
  MV_Status st = MV_GetProfileBool(o->iniFile, o->section, key, value, def);
  if (st == 0 || !IsProfileError(st)) return true;
  WriteErrLog(ENG_SESSION_LOG, st, step);
  *value = def;
  return false;
}

// The address as a dotted text.
std::string Dotted(std::uint32_t hostOrder) {
  char text[INET_ADDRSTRLEN] = {};
  const in_addr a{htonl(hostOrder)};
  (void)inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

MV_Status Fatal(MV_Status st, const char* text) {
  WriteErrLog(ENG_SESSION_LOG, st, text);
  return st;
}

// Writes one activity line between module and master logging.
MV_Status ActivityLine(const char* text, const char* step1, const char* step4) {
  if (MV_Status st = SetLogLevel(MODULE_LOGGING); st != 0) return Fatal(st, step1);
  WriteErrLogFormat(ENG_ACTIVITY_LOG, "%s", text);
  if (MV_Status st = SetLogLevel(MASTER_LOGGING); st != 0) return Fatal(st, step4);
  return 0;
}

void ReadStatsOptions(EngineSession& session, const KALOPTS* o) {
  char logName[128] = {};
  MV_Status st = MV_GetProfileStr(o->iniFile, o->section, "log_stats", logName, sizeof logName, "stats.log");
  if (st != 0 && IsProfileError(st)) {
    WriteErrLog(ENG_SESSION_LOG, st, "AppOpen: MV_GetProfileStr(log_stats)");
    return;
  }
  char value[128] = {};
  st = MV_GetProfileStr(o->iniFile, o->section, "stats", value, sizeof value, "FALSE");
  if (st != 0 && IsProfileError(st)) {
    WriteErrLog(ENG_SESSION_LOG, st, "AppOpen: MV_GetProfileStr(stats)");
    return;
  }
  bool summary = false, details = false;
  if (std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "ALL") == 0) {
    summary = details = true;
  } else if (std::strcmp(value, "SUMMARY") == 0) {
    summary = true;
  } else if (std::strcmp(value, "DETAILS") == 0) {
    details = true;
  } else if (std::strcmp(value, "FALSE") != 0 && std::strcmp(value, "NONE") != 0) {
    WriteErrLogFormat(
        MASTER_LOG,
        "AppOpen: invalid value \"%s\" for keyword \"stats\"\n         section [%s] in ini-file \"%s\"", value,
        o->section, o->iniFile);
    WriteErrLog(ENG_SESSION_LOG, 2, "AppOpen: invalid value for keyword \"stats\"");
    return;
  }
  if (!summary && !details) return;
  const std::string path = std::string(o->logDir) + "/" + logName;
  StatsCreate(&session.stats, path.c_str(), summary, details);
}

int CompareNodeIds(const void* a, const void* b, std::uint32_t) {
  std::uint16_t x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return x < y ? -1 : x > y ? 1 : 0;
}

template <std::size_t N, std::size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
  static_assert(N >= M, "the layer's field holds the engine's");
  std::memcpy(to, from, M);
  to[M - 1] = '\0';
}

CalNode LayerNode(const KalNode& n) {
  CalNode c{};
  c.nodeId = n.nodeId;
  CopyText(c.nodeDir, n.nodeDir);
  CopyText(c.dbPath, n.dbPath);
  CopyText(c.version, n.version);
  CopyText(c.tmpDir, n.tmpDir);
  CopyText(c.permDir, n.permDir);
  CopyText(c.timeZone, n.timeZone);
  c.authent = n.authent;
  c.kerberos = n.kerberos;
  return c;
}

void LayerNodesFree() {
  if (t_layerParms.nodeList != nullptr && MV_ListDestroy(&t_layerParms.nodeList) != 0)
    WriteErrLog(ENG_SESSION_LOG, 0, "AppClose: MV_ListDestroy(node list)");
  t_layerParms.nodeList = nullptr;
}

// The session's copy of the engine's node list, in the layer's form; none
// when the engine has no list.
MV_Status LayerNodesMake(const KALPARMS& p) {
  LayerNodesFree();
  if (p.nodeList == nullptr) return 0;
  MV_ListHandle list = nullptr;
  MV_Status st =
      MV_ListCreate(&list, 2, sizeof(CalNode), MV_LIST_SORTED | MV_LIST_UNIQUE, CompareNodeIds, nullptr);
  if (st != 0) return Fatal(st, "AppOpen: MV_ListCreate(node list)");
  std::uint16_t id = 0;
  KalNode node{};
  for (st = MV_ListGetFirst(p.nodeList, &id, &node); st == 0; st = MV_ListGetNext(p.nodeList, &id, &node)) {
    const CalNode layer = LayerNode(node);
    if ((st = MV_ListAddTo(list, &id, &layer)) != 0) break;
  }
  if (st != MV_LIST_END) {
    (void)MV_ListDestroy(&list);  // incomplete: the open fails with the copy's status
    return Fatal(st, "AppOpen: node list copy");
  }
  t_layerParms.nodeList = list;
  return 0;
}

using SessionClock = std::chrono::steady_clock;

// What bounds the wait for a session's next request: its first request and
// its sign-on are due a fixed time after the handshake, a signed-on session
// may stay idle only so long. over: a bound has already passed.
struct SessionWait {
  std::uint32_t ms = 0;  // 0: no limit
  const char* why = nullptr;
  std::uint32_t seconds = 0;
  bool over = false;
};

bool SignedOn(const SessionContext& ctx) { return ctx.signedOnItem.itemId != 0 || ctx.signedOnItem.nodeId != 0; }

SessionWait NextRequestWait(const KALOPTS& o, const SessionContext& ctx, SessionClock::time_point opened,
                            bool anyRequest) {
  SessionWait w;
  if (SignedOn(ctx)) {
    if (o.idleSeconds != 0) {
      w.ms = o.idleSeconds >= 4294967u ? 4294967000u : o.idleSeconds * 1000;
      w.why = "idle for";
      w.seconds = o.idleSeconds;
    }
    return w;
  }
  const struct {
    std::uint32_t seconds;
    const char* why;
  } due[2] = {{anyRequest ? 0 : o.firstRequestSeconds, "no request within"},
              {o.signOnSeconds, "not signed on within"}};
  std::int64_t best = 0;
  for (const auto& d : due) {
    if (d.seconds == 0) continue;
    const std::int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  opened + std::chrono::seconds(d.seconds) - SessionClock::now())
                                  .count();
    if (w.why != nullptr && left >= best) continue;
    best = left;
    w.why = d.why;
    w.seconds = d.seconds;
  }
  if (w.why == nullptr) return w;
  if (best <= 0) w.over = true;
  else w.ms = static_cast<std::uint32_t>(std::min<std::int64_t>(best, 4294967000));
  return w;
}

// A session ended by one of its time bounds is no failure of the engine,
// but the log says why its client was dropped.
void EndedByBound(const SessionWait& w, const SessionContext& ctx) {
  WriteErrLogFormat(ENG_SESSION_LOG, "KalTrEngine: session from %s ended: %s %u s",
                    ClientAddressDotted(ctx).c_str(), w.why, w.seconds);
}

}  // namespace

CalOptions LayerOptions(const KALOPTS& o) {
  CalOptions c{};
  CopyText(c.dbDir, o.dbDir);
  CopyText(c.tmpDir, o.tmpDir);
  CopyText(c.dbName, o.dbName);
  CopyText(c.dbTmpName, o.dbTmpName);
  CopyText(c.lockMgrName, o.lockMgrName);
  CopyText(c.tafFile, o.tafFile);
  CopyText(c.dbLog, o.dbLog);
  c.notify = o.notify;
  c.userActivity = o.userActivity;
  c.otherActivity = o.otherActivity;
  c.maxUserLogons = o.maxUserLogons;
  c.maxAddrLogons = o.maxAddrLogons;
  c.setLastTime = o.setLastTime;
  c.pages = o.pages;
  c.files = o.files;
  c.lockWait = o.lockWait;
  c.indexPages = o.indexPages;
  c.lockTransport = o.lockTransport;
  c.openRepeat = o.openRepeat;
  c.openSleep = o.openSleep;
  c.tafMaxRetry = o.tafMaxRetry;
  c.monitor = o.monitor;
  c.passwordCompare = o.passwordCompare;
  c.signOnFreeFailures = o.signOnFreeFailures;
  c.signOnDelayMs = o.signOnDelayMs;
  c.signOnDelayMaxMs = o.signOnDelayMaxMs;
  c.signOnForgetSeconds = o.signOnForgetSeconds;
  return c;
}

const KALOPTS* SessionEngineOptions() { return t_opts; }

EngineSession& KalEngineSession() { return t_session; }
SessionContext& KalSessionContext() { return t_session.ctx; }

std::string ClientAddressDotted(const SessionContext& ctx) {
  return Dotted(ctx.clientAddress == KAL_NO_CLIENT_ADDRESS ? ctx.serverAddress : ctx.clientAddress);
}

TrSysProcs KalEngineProcs() {
  TrSysProcs procs;
  procs.engine = KalTrEngine;
  procs.startUp = KalDaemonStartUp;
  procs.daemonClose = KalDaemonClose;
  procs.serverClose = KalServerClose;
  return procs;
}

MV_Status AppOpen(TrHandle trh, const char* hostName, std::uint32_t hostAddr, std::uint32_t clientAddr,
                  void* startArg) {
  t_session = EngineSession{};
  SessionContext& ctx = t_session.ctx;
  const KALOPTS* o = static_cast<const KALOPTS*>(startArg);
  if (o == nullptr) o = KalThreadOpts();
  t_session.descriptorSlot = nullptr;
  t_session.serverHostName = hostName;
  ctx.sessionId = pl::current_thread_id();
  ctx.serverAddress = hostAddr;
  ctx.clientAddress = clientAddr;
  t_opts = o;
  t_layerOpts = LayerOptions(*o);
  ctx.options = &t_layerOpts;
  if (MV_Status st = LayerNodesMake(o->parameters != nullptr ? *o->parameters : *KalThreadParms()); st != 0)
    return st;
  ctx.parameters = &t_layerParms;
  ctx.timeZones = {KalTimeZoneTable, KalTimeZoneSet};
  ctx.cacheSize = o->securityCacheSize;
  ctx.refreshInterval = o->securityCacheRefresh;
  trh->apphandle = &ctx;
  // The session thread logs for itself: record database failures and the
  // activity lines go to their own files as the daemon's do.
  if (MV_Status st = SetLog(DBVERR_LOG, 1, o->dbvLogFile); st != 0)
    return Fatal(st, "AppOpen: SetLog(DBVERR_LOG)");
  if ((o->userActivity || o->otherActivity) && o->activityLogFile[0] != 0) {
    if (MV_Status st = SetLog(ACTIVITY_LOG, 1, o->activityLogFile); st != 0)
      return Fatal(st, "AppOpen: SetLog(ACTIVITY_LOG)");
  }

  ReadStatsOptions(t_session, o);
  int flag = 0;
  (void)ReadBool(o, "prev3clientsonly", &flag, 0, "AppOpen: MV_GetProfileBool(prev3clientsonly)");
  ctx.prevClientsOnly = flag != 0;

  t_task = TASK_HANDLE{};
  ctx.task = &t_task;

  if (o->otherActivity) {
    const std::string line =
        "STARTUP: from " + Dotted(clientAddr == KAL_NO_CLIENT_ADDRESS ? hostAddr : clientAddr);
    if (MV_Status st = ActivityLine(line.c_str(), "AppOpen: SetLogLevel(MODULE_LOGGING)",
                                    "AppOpen: SetLogLevel(MASTER_LOGGING)");
        st != 0)
      return st;
  }

  MV_Status st = MV_GetProfileBool(o->iniFile, o->section, "setbyaddr", &flag, 0);
  if (st != 0 && IsProfileError(st)) return Fatal(st, "AppOpen: MV_GetProfileBool(setbyaddr)");
  const bool setByAddr = flag != 0;

  int ndx = 0;
  IndexSetOptions ndxOptions;
  char ndxFile[128] = "kaltmp.ndx";
  bool ndxOk = ReadBool(o, "ndx", &ndx, 0, "AppOpen: MV_GetProfileBool(ndx)");
  if (ndxOk && ndx) {
    int v = 0;
    st = MV_GetProfileStr(o->iniFile, o->section, "ndxfilename", ndxFile, sizeof ndxFile, "kaltmp.ndx");
    ndxOk = st == 0 || !IsProfileError(st);
    if (ndxOk && (ndxOk = ReadBool(o, "ndxorderset", &v, 0, "AppOpen: MV_GetProfileBool(ndxorderset)")))
      ndxOptions.orderSet = v != 0;
    if (ndxOk && (ndxOk = ReadBool(o, "ndxcachewrites", &v, 1, "AppOpen: MV_GetProfileBool(ndxcachewrites)")))
      ndxOptions.cacheWrites = v != 0;
    if (ndxOk &&
        (ndxOk = ReadBool(o, "ndxcacheflushonclose", &v, 1, "AppOpen: MV_GetProfileBool(ndxcacheflushonclose)")))
      ndxOptions.cacheFlushOnClose = v != 0;
    if (ndxOk && (ndxOk = ReadBool(o, "ndxdebug", &v, 0, "AppOpen: MV_GetProfileBool(ndxdebug)")))
      ndxOptions.debug = v != 0;
    if (ndxOk) {
      st = MV_GetProfileU16(o->iniFile, o->section, "ndxcacheblocks", &ndxOptions.cacheBlocks, 16);
      if (st == 0 || !IsProfileError(st))
        st = MV_GetProfileU16(o->iniFile, o->section, "ndxheadercachenum", &ndxOptions.headerCacheBlocks, 50);
      if (st != 0 && IsProfileError(st)) {
        WriteErrLog(ENG_SESSION_LOG, st, "AppOpen: MV_GetProfileU16");
        ndxOk = false;
      }
    }
  }
  // The session's directory is made once its store is known. Without an
  // index set the base open copies the node's result-set database into the
  // directory and opens it beside the node's.
  if (db_SessionBegin(ctx, SessionStore{ndxOk && ndx != 0, setByAddr, ndxOptions, ndxFile}) != 0)
    return Fatal(ENG_SESSION_DIR, "AppOpen: db_SessionBegin");

  if (ctx.refreshInterval != 0) {
    if (MV_Status lst = MV_ListCreate(&ctx.securityCache, sizeof(kalvor::SecurityKey), sizeof(kalvor::SecurityRec),
                                      MV_LIST_SORTED | MV_LIST_MOVE_TO_FRONT, SecurityKeyCompare, nullptr);
        lst != 0)
      return Fatal(lst, "AppOpen: MV_ListCreate");
  }
  return RemoteAccessOpen(t_session, *o);
}

void AppClose(TrHandle trh) {
  SessionContext& ctx = t_session.ctx;
  // Before the base closes: the reset deletes the result set it holds here.
  RemoteAccessClose(t_session, "AppClose");
  EngineBaseRelease(ctx);
  ClientIdentityReplace(t_session, nullptr);
  StatsDestroy(&KalEngineSession().stats);
  db_SessionEnd(ctx);
  if (ctx.securityCache != nullptr && MV_ListDestroy(&ctx.securityCache) != 0)
    WriteErrLog(ENG_SESSION_LOG, 0, "AppClose: MV_ListDestroy");
  ctx.securityCache = nullptr;
  if (ctx.options != nullptr && ctx.options->otherActivity)
    (void)ActivityLine("SHUTDOWN", "AppClose: SetLogLevel(MODULE_LOGGING)",
                       "AppClose: SetLogLevel(MASTER_LOGGING)");
  if (trh != TR_NULL) trh->apphandle = nullptr;
  ctx.parameters = nullptr;
  LayerNodesFree();
}

void ProcessClose() {
  for (std::uint32_t i = 0; i < KAL_TZ_TABLE_SIZE; ++i) KalTimeZoneSet(i, nullptr);
  KalFreeParms(KalThreadParms());
  // Logging ends with the thread itself (the frame ties it to the thread).
}

MV_Status KalTrEngine(TrHandle trh, const char* hostName, std::uint32_t hostAddr, std::uint32_t clientAddr,
                      void* startArg) {
  const SessionClock::time_point opened = SessionClock::now();
  if (MV_Status st = AppOpen(trh, hostName, hostAddr, clientAddr, startArg); st != 0) {
    WriteErrLog(ENG_SESSION_LOG, st, "KalTrEngine: AppOpen");
    ProcessClose();
    return st;
  }
  SessionContext& ctx = t_session.ctx;
  MV_Status st = 0;
  const char* text = nullptr;
  bool anyRequest = false;
  for (;;) {
    const SessionWait wait = NextRequestWait(*t_opts, ctx, opened, anyRequest);
    if (wait.over) {
      EndedByBound(wait, ctx);
      break;
    }
    TrSetRequestWait(trh, wait.ms);
    TrHeader req;
    st = GetTrRequest(trh, &req);
    if ((st == SOCK_READ_TIMEOUT || st == PIPE_READ_TIMEOUT) && wait.ms != 0 && !TrRequestBegun(trh)) {
      EndedByBound(wait, ctx);
      st = 0;
      break;
    }
    anyRequest = true;
    if (st == TR_END_OF_SESSION) {
      if (t_session.stats != nullptr) StatsReportWrite(t_session.stats, ctx);
      st = 0;
      break;
    }
    if (st != 0) {
      text = "KalTrEngine: GetTrRequest";
      break;
    }
    if (t_session.stats != nullptr) StatsCallBegin(t_session.stats, trh);
    st = TrExecute(trh);
    if (t_session.stats != nullptr) StatsCallEnd(t_session.stats, trh);
    // Signed on, the session leaves the bound on its address's sessions.
    if (ctx.signedOnItem.itemId != 0 || ctx.signedOnItem.nodeId != 0) TrSysSessionEstablished();
    if (st == TR_ABORTED) {
      st = 0;
      continue;
    }
    if (st == ENG_END_SESSION_SIGNON || st == ENG_END_SESSION_BASEOPEN || st == ENG_END_SESSION_KILL) {
      st = 0;
      break;
    }
    if (st != 0) {
      text = "KalTrEngine: TrExecute";
      break;
    }
  }
  AppClose(trh);
  if (st != 0) WriteErrLog(ENG_SESSION_LOG, st, text);
  ProcessClose();
  return st;
}
