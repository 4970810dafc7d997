// The engine's start-up and shutdown: the time-zone table, the check and
// preparation of every local node database, the database task of a thread,
// and the ends of the daemon and of sessions at service stop.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "pl/paths.h"
#include "pl/thread.h"
#include "protocol/zvx_signal.h"
#include "requests/engine.h"
#include "schema/kalvor.h"
#include "schema/nodeinit.h"
#include "host/kal_engine.h"
#include "host/kal_session.h"
#include "server/zvx_service.h"
#include "rnc_requests.h"
#include "session_internal.h"
#include "stats.h"

namespace {

constexpr const char* kCont = "\n         ";

thread_local bool t_dbFlag = false;

// Removes a file that may well be missing. A missing one is no failure, and
// leaves nothing behind that a later failure record would quote as its
// system error.
void RemoveIfPresent(const char* path) {
  if (pl::remove_file(path)) return;
  const std::uint32_t e = pl::last_error();
  if (e == pl::kErrFileNotFound || e == pl::kErrPathNotFound) pl::set_last_error(pl::kErrSuccess);
}

MV_Status Logged(MV_Status st, const char* text, TASK_HANDLE* task) {
  if (task != nullptr) (void)zvx_d_close(task);  // the open failed: nothing to keep
  WriteErrLog(ENG_SESSION_LOG, st, text);
  return st;
}

// Removes the entries of a directory (and with recursive, their trees) by
// absolute path: no shell, no change of directory. A missing directory is no
// failure.
MV_Status EmptyDirectory(const std::string& dir, bool recursive) {
  pl::DirEntry entry;
  if (!pl::stat_path(dir, entry)) return 0;
  const MV_Status st = nt_sys_rm((dir + "/*.*").c_str(), recursive ? 1 : 0);
  return st == NT_SYS_NO_MATCH ? MV_Status{0} : st;
}

const char* OpenMessage(DB_STATUS st) {
  if (st == -907) return "kalengd: unable to open transaction activity file%s";
  if (st == -905) return "kalengd: unable to open a data, key or log file%s";
  return "kalengd: database open failed%s";
}

// The node's HOLIDAYOP: made when missing, its default rights completed.
MV_Status HolidayOp(SessionContext& ctx, std::uint16_t node) {
  bool created = false;
  const MV_Status st = db_HolidayOpMake(ctx, ENG_DB_FAILURE, &created);
  if (created) WriteErrLogFormat(ENG_SESSION_LOG, "kalengd: HOLIDAYOP created, node-id [%u]", node);
  if (st != 0) return st;
  return db_HolidayOpRightsAdd(ctx, ENG_DB_FAILURE);
}

// An operator without a password can be signed on by anybody who reaches
// the engine: said at every start while it is so.
void WarnPasswordless(SessionContext& ctx, std::uint16_t node) {
  static const char* const kWho[] = {"system operator (SYSOP)", "propagation operator (ZWSOP)"};
  for (std::uint16_t item : {1, 2}) {
    bool empty = false;
    if (db_ItemPassWordEmpty(ctx, kalvor::XItemId{item, node}, &empty) != 0) continue;
    if (empty)
      WriteErrLogFormat(ENG_SESSION_LOG, "kalengd: WARNING: the %s of node-id [%u] has no password",
                        kWho[item - 1], node);
  }
}

}  // namespace

MV_Status tzTableLoad(const char* rulesFile) {
  for (std::uint32_t i = 0; i < KAL_TZ_TABLE_SIZE; ++i) KalTimeZoneSet(i, nullptr);
  MV_ListHandle sections = nullptr;
  MV_Status st = MV_GetProfileSections(rulesFile, &sections);
  if (st != 0) {
    WriteErrLog(ENG_SESSION_LOG, st, "tzTableLoad: MV_GetProfileSections");
    return st;
  }
  std::vector<std::string> slot(KAL_TZ_TABLE_SIZE);
  // The profile library lists the sections last first: they are taken in
  // file order, so that a duplicate names the earlier zone first.
  std::vector<std::string> names;
  char section[KAL_SECTION_NAME_SIZE] = {};
  for (MV_Status g = MV_ListGetFirst(sections, section, nullptr); g == 0;
       g = MV_ListGetNext(sections, section, nullptr))
    names.insert(names.begin(), section);
  for (const std::string& name : names) {
    if (st != 0) break;
    const char* zone = name.c_str();
    std::uint32_t index = 0;
    const MV_Status r = MV_GetProfileU32(rulesFile, zone, "index", &index, 0);
    if (r == PROFILE_NO_KEY || (r != 0 && IsProfileError(r))) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "kalengd: missing index for [%s] in \"%s\"%stime-zone table was probably not upgraded",
                        zone, rulesFile, kCont);
      st = ENG_TZ_MISSING_INDEX;
      WriteErrLog(ENG_SESSION_LOG, st, "tzTableLoad: missing time-zone table index");
    } else if (index == 0 || index > 255) {
      WriteErrLogFormat(ENG_SESSION_LOG, "kalengd: bad index for [%s] in \"%s\"", zone, rulesFile);
      st = ENG_TZ_BAD_INDEX;
      WriteErrLog(ENG_SESSION_LOG, st, "tzTableLoad: bad time-zone table index");
    } else if (!slot[index].empty()) {
      WriteErrLogFormat(ENG_SESSION_LOG, "kalengd: duplicate index for [%s] and [%s] in \"%s\"",
                        slot[index].c_str(), zone, rulesFile);
      st = ENG_TZ_DUPLICATE_INDEX;
      WriteErrLog(ENG_SESSION_LOG, st, "tzTableLoad: duplicate time-zone table index");
    } else {
      slot[index] = name;
    }
  }
  (void)MV_ListDestroy(&sections);  // a read-only list: nothing to lose
  if (st != 0) return st;
  for (std::uint32_t i = 1; i < KAL_TZ_TABLE_SIZE; ++i)
    if (!slot[i].empty()) KalTimeZoneSet(i, slot[i].c_str());
  return 0;
}

namespace {

// Checks one node: 0, or the status that decides its fate.
MV_Status CheckNode(const KALOPTS* o, const KalNode& node, const std::string& userId, const std::string& logPath,
                    kalvor::HostNodeRec* host) {
  if (std::memcmp(node.version, kDatabaseVersion, 8) != 0) return CAL_DB_VERSION_UNKNOWN;
  TASK_HANDLE task{};
  const std::string dbDir = o->dbDir;
  const std::string tmpDir = dbDir + "/tmp";
  const DbOpenParams a{node.dbPath,
                       "o",
                       node.permDir,
                       dbDir.c_str(),
                       dbDir.c_str(),
                       tmpDir.c_str(),
                       logPath.c_str(),
                       o->lockMgrName,
                       o->tafFile,
                       1,
                       1,
                       o->files,
                       userId.c_str(),
                       o->lockTransport,
                       o->tafMaxRetry,
                       o->monitor != 0};
  DB_STATUS d = zvx_d_open(&task, a);
  if (d == -30) {
    WriteErrLogFormat(ENG_SESSION_LOG, "kalengd: database recovery completed, node-id [%u]", node.nodeId);
    d = 0;
  }
  if (d == 5) return Logged(ENG_DB_EXCLUSIVE, "dbDaemonStartUp: database already open in exclusive mode", &task);
  if (d == -920)
    return Logged(ENG_NO_LOCKMGR, "dbDaemonStartUp: the kalvor lock-manager has not been started", &task);
  if (d == -4) {
    (void)zvx_d_close(&task);  // nothing was opened
    return ENG_DB_MISSING;
  }
  if (d != 0) {
    if (zvx_d_close(&task) != 0) return ENG_DB_FAILURE;
    // The activity file left by an engine that died may refuse the open:
    // it is removed by its absolute path and the open tried once more.
    (void)EmptyDirectory(dbDir + "/tmp", true);
    WriteErrLogFormat(DBVERR_LOG, "db_ORVIA ERROR %ld -> %s", d, "dbDaemonStartUp: d_open");
    WriteErrLogFormat(ENG_SESSION_LOG, OpenMessage(d), "\n         removing \"orvia.taf\" file and trying again");
    task = TASK_HANDLE{};
    d = zvx_d_open(&task, a);
    if (d == -30) d = 0;
    if (d != 0) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "dbDaemonStartUp: d_open\n                 db_files = %d\n                 db_lcktype = "
                        "%d\n                 db_dir = \"%s\"\n                 tmp_dir = \"%s\"\n           "
                        "      db_logfile = \"%s\"\n                 db_lockmgr = \"%s\"\n                 db_taf "
                        "= \"%s\"\n                 db_userid = \"%s\"\n                 db_open = \"%s\"",
                        o->files, o->lockTransport, o->dbDir, tmpDir.c_str(), logPath.c_str(), o->lockMgrName,
                        o->tafFile, userId.c_str(), node.dbPath);
      WriteErrLogFormat(ENG_SESSION_LOG, OpenMessage(d), "");
      (void)zvx_d_close(&task);  // the open failed: nothing to keep
      return ENG_DB_FAILURE;
    }
  }

  SessionContext ctx;
  ctx.task = &task;
  ctx.nodeDb = 0;
  ctx.nodeId = node.nodeId;
  const CalOptions layerOptions = LayerOptions(*o);
  ctx.options = &layerOptions;
  ctx.baseOpen = true;
  MV_Status st = db_HostNodeGet(ctx, "dbDaemonStartUp", ENG_DB_FAILURE, host);
  if (st == 0 && std::strncmp(host->version, node.version, sizeof host->version) != 0) st = ENG_VERSION_DIFFERS;
  if (st == 0 && host->nodeId != node.nodeId) st = ENG_NODE_ID_DIFFERS;
  if (st == 0) st = db_SessionFilesClear(ctx, "dbDaemonStartUp", ENG_DB_FAILURE);
  const kalvor::XItemId streamop{3, node.nodeId};
  if (st == 0) st = LockStreamOwnerDeleteAll(ctx, streamop, streamop);
  if (st == CAL_STREAM_NOT_FOUND) st = 0;
  if (st == 0) st = HolidayOp(ctx, node.nodeId);
  if (st == 0) WarnPasswordless(ctx, node.nodeId);
  (void)zvx_d_close(&task);  // the node was checked; closing changes nothing
  RemoveIfPresent(logPath.c_str());
  return st;
}

// Whether key files of the node are gone (a repair that stopped before its
// key rebuild): the record engine only says that a file would not open.
// Every node is a copy of the template node, whose key files are the ones a
// node needs; without the template, a node with no key file at all.
bool KeyFilesMissing(const KALOPTS* o, const KalNode& node) {
  const std::string perm = node.permDir;
  std::vector<pl::DirEntry> mine, needed;
  const bool any = pl::list_dir(perm + "/*.key", mine) && !mine.empty();
  if (!pl::list_dir(std::string(o->dbDir) + "/nodes/" + KalNodeDb{}.template_name + "/perm/*.key", needed) ||
      needed.empty())
    return !any;
  for (const pl::DirEntry& e : needed) {
    pl::DirEntry found;
    if (!pl::stat_path(perm + "/" + e.name, found)) return true;
  }
  return false;
}

}  // namespace

MV_Status dbDaemonStartUp(const KALOPTS* o, KALPARMS* p) {
  if (p == nullptr || p->nodeList == nullptr) return ENG_NO_NODE_LIST;
  const std::string userId = std::to_string(pl::current_thread_id());
  const std::string logPath = std::string(o->dbDir) + "/tmp/" + o->dbLog;
  std::vector<std::uint16_t> ids;
  std::uint16_t id = 0;
  for (MV_Status g = MV_ListGetFirst(p->nodeList, &id, nullptr); g == 0;
       g = MV_ListGetNext(p->nodeList, &id, nullptr))
    ids.push_back(id);
  for (std::uint16_t nodeId : ids) {
    (void)SetServiceRunningStatus(1, 3);  // outside a service this is quietly nothing
    KalNode node{};
    if (MV_ListGet(p->nodeList, &nodeId, &node) != 0) return ENG_NO_NODE_LIST;
    kalvor::HostNodeRec host{};
    const MV_Status st = CheckNode(o, node, userId, logPath, &host);
    if (st == 0) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "kalengd: database OKAY, node-id [%u]%sdatabase name is \"%s\"%sdatabase version is "
                        "\"%s\"%sdatabase timezone is \"%s\"",
                        node.nodeId, kCont, node.name, kCont, node.version, kCont, node.timeZone);
      if (node.authent != 0)
        WriteErrLogFormat(ENG_SESSION_LOG,
                          "kalengd: authentication ENABLED, node-id [%u]%sauthentication type is \"%s\"",
                          node.nodeId, kCont, node.kerberos ? "KERBEROS" : "UNKNOWN");
      continue;
    }
    if (st == CAL_DB_VERSION_UNKNOWN) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "kalengd: database for node-id [%u] not converted to \"A.02.50\"         database name is "
                        "\"%s\"%sdatabase version is \"%s\"",
                        node.nodeId, node.name, kCont, node.version);
      return st;
    }
    if (st == ENG_VERSION_DIFFERS) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "kalengd: database and ini-file versions <\"%.30s\",\"%s\"> do not match%snode-id [%u] in "
                        "ini-file \"%s\"",
                        host.version, node.version, kCont, node.nodeId, o->iniFile);
      return st;
    }
    if (st == ENG_NODE_ID_DIFFERS) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "kalengd: database and ini-file node-ids <%u,%u> do not match%sini-file \"%s\"",
                        host.nodeId, node.nodeId, kCont, o->iniFile);
    } else if (st == ENG_DB_MISSING) {
      WriteErrLogFormat(ENG_SESSION_LOG,
                        "kalengd: database for node-id [%u] does not exist%sdatabase name is \"%s\"%sdatabase "
                        "version is \"%s\"",
                        node.nodeId, kCont, node.name, kCont, node.version);
    } else {
      if (KeyFilesMissing(o, node))
        WriteErrLogFormat(ENG_SESSION_LOG, "kalengd: key files of node %u missing: run kaldbfix -k -n %u",
                          node.nodeId, node.nodeId);
      WriteErrLog(ENG_SESSION_LOG, st, "dbDaemonStartUp");
      return st;
    }
    if (MV_ListDeleteFrom(p->nodeList, &nodeId, nullptr) != 0) return CAL_EV_LIST_INTERNAL;
    --p->nodeCount;
  }
  if (p->nodeCount == 0) {
    WriteErrLog(ENG_SESSION_LOG, ENG_NO_NODE_LEFT, "dbDaemonStartUp: unable to initialize any nodes");
    return ENG_NO_NODE_LEFT;
  }
  return 0;
}

MV_Status KalDaemonStartUp(void* startArg) {
  t_dbFlag = true;
  if (ZVX_SigHold(15) != 0) {
    WriteErrLog(ENG_SESSION_LOG, static_cast<MV_Status>(-1), "sighold doesn't work");
    return static_cast<MV_Status>(-1);
  }
  KALOPTS* o = static_cast<KALOPTS*>(startArg);
  if (o == nullptr) o = KalThreadOpts();
  KALPARMS* p = o->parameters != nullptr ? o->parameters : KalThreadParms();
  RemoveIfPresent(o->socketFile);
  MV_Status st = 0;
  char rules[260] = {};
  st = MV_GetProfileStr(o->iniFile, "TIMEZONE", "rules", rules, sizeof rules, "/users/kalvor/misc/timezone.ini");
  if (st != 0 && st != PROFILE_NO_KEY && st != PROFILE_NO_SECTION) {
    WriteErrLog(ENG_SESSION_LOG, st, "KalDaemonStartUp: MV_GetProfileStr");
  } else if ((st = tzTableLoad(rules)) != 0) {
    WriteErrLog(ENG_SESSION_LOG, st, "KalDaemonStartUp: tzTableLoad");
  } else if ((st = EmptyDirectory(o->tmpDir, false)) != 0) {
    // A directory that could not be emptied is reported by the frame.
  } else if ((st = dbDaemonStartUp(o, p)) != 0) {
    if (st != CAL_DB_VERSION_UNKNOWN && st != ENG_VERSION_DIFFERS)
      WriteErrLog(ENG_SESSION_LOG, st, "KalDaemonStartUp: dbDaemonStartUp");
  } else if ((st = EmptyDirectory(std::string(o->dbDir) + "/tmp", true)) == 0) {
    // The database's temporary directory holds the activity file and the
    // sessions' transaction logs: a commit a crash cut short is replayed
    // from them when the nodes are opened above, and only then are they
    // emptied. Emptied first, such a commit would stay half applied.
    NtSysUtsname u{};
    if (nt_sys_uname(&u) == 1)
      WriteErrLogFormat(
          ENG_SESSION_LOG,
          "UNAME: system = %s\n       version = %s\n       release = %s\n       machine = %s\n       "
          "node = %s",
          u.sysname, u.version, u.release, u.machine, u.nodename);
    else WriteErrLog(ENG_SESSION_LOG, static_cast<MV_Status>(-1), "KalDaemonStartUp: uname");
  }
  (void)ZVX_SigRelse(15);  // the start is over either way
  return st;
}

MV_Status KalDaemonClose() {
  const KALOPTS* o = KalThreadOpts();
  if (o != nullptr && o->socketFile[0] != 0) RemoveIfPresent(o->socketFile);
  ProcessClose();
  return 0;
}

MV_Status KalServerClose() {
  SessionContext& ctx = KalSessionContext();
  // A stopped session gives back what it holds at the daemon too.
  RemoteAccessClose(KalEngineSession(), "KalServerClose");
  EngineBaseRelease(ctx);
  db_SessionEnd(ctx);
  if (ctx.securityCache != nullptr) (void)MV_ListDestroy(&ctx.securityCache);  // the session is ending
  ClientIdentityReplace(KalEngineSession(), nullptr);
  StatsDestroy(&KalEngineSession().stats);
  ProcessClose();
  return 0;
}
