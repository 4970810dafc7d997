/*
 * Carries a session through its life: private directory, database task, base open, sign-on,
 * working for another item, and base close. The base open copies or skips the result-set database,
 * opens the task, checks the host node record and writes the session's record; the session context
 * is marked open only after all that succeeded. Sign-on then sets the signed-on and acting items,
 * which later operations read to decide rights. Closing runs the other way and ends the task even
 * when deleting the record fails. Listing sessions, looking up time zones and refreshing the
 * cached rights build on the same open base.
 */
#include "caldb/sessions.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <cstring>
#include <string>

#include "base/clock1991.h"
#include "base/log.h"
#include "base/ntsys.h"
#include "clientaddress.h"
#include "dblog.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "caldb/security.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/requestq.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "opframe.h"
#include "pl/error.h"
#include "pl/fs.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "sessionlog.h"
#include "lasttime.h"
#include "security_rights.h"
#include "signonguard_internal.h"
#include "sessions_internal.h"
#include "resultsets_internal.h"
#include "passwords_internal.h"

using namespace kalvor;

namespace {

// Exclusive locks on the session's own result-set database, taken once at base open and held until
// base close. SetDbLocksFree has its own list of the same five; a type added here must be added
// there too, or it stays locked.
const LOCK_REQUEST kSetDbLocks[] = {{kaltmp::SETREC, 'x'},
                                    {kaltmp::SETMEMBERREC, 'x'},
                                    {kaltmp::NEXTSETREC, 'x'},
                                    {kaltmp::CURRENTSET, 'x'},
                                    {kaltmp::SETBIN, 'x'}};

// Frees the result-set locks of the base open, stopping at the first failure
// (written to the database error log); the engine status.
DB_STATUS SetDbLocksFree(SessionContext& ctx, const char* op) {
  const std::int32_t db = ctx.sets.setDb;
  struct Step {
    // Chooses the call that frees the entry: true for a record type (d_recfree), false for a set
    // type (d_setfree).
    bool record;
    std::int32_t number;
    const char* call;
  };
  static constexpr Step kSteps[] = {{true, kaltmp::SETREC, "d_recfree(SETREC)"},
                                    {true, kaltmp::SETMEMBERREC, "d_recfree(SETMEMBERREC)"},
                                    {true, kaltmp::NEXTSETREC, "d_recfree(NEXTSETREC)"},
                                    {false, kaltmp::SETBIN, "d_setfree(SETBIN)"},
                                    {false, kaltmp::CURRENTSET, "d_setfree(CURRENTSET)"}};
  for (const Step& s : kSteps) {
    const DB_STATUS st = s.record ? d_recfree(s.number, ctx.task, db) : d_setfree(s.number, ctx.task, db);
    // DBE_UNLOCKED counts as done, so freeing a lock that is already gone does not stop the loop
    // before the remaining ones.
    if (st != 0 && st != DBE_UNLOCKED) {
      DbErrorLog(st, op, s.call);
      return st;
    }
  }
  return 0;
}

// The local node's entry: node id 0 asks for the only one.
MV_Status NodeEntryFind(const SessionContext& ctx, std::uint16_t nodeId, CalNode* node) {
  // A session without parameters or without a node list is answered like one asking for an unknown
  // node.
  if (ctx.parameters == nullptr || ctx.parameters->nodeList == nullptr) {
    return CAL_NODE_NOT_SERVED;
  }
  MV_ListHandle list = ctx.parameters->nodeList;
  if (nodeId != 0) {
    // The node id is the list's key. Not finding it is an ordinary refusal and is not logged;
    // another list failure is.
    const MV_Status st = MV_ListGet(list, &nodeId, node);
    if (st == MV_LIST_NOT_FOUND) return CAL_NODE_NOT_SERVED;
    return st == 0 ? 0 : MV_LogFailure(DBOPS_LOG, CAL_LIST_FAILED, "db_SchedBaseOpen: MV_ListGet");
  }
  std::uint32_t count = 0;
  if (MV_ListGetElemNum(list, &count) != 0) {
    return MV_LogFailure(DBOPS_LOG, CAL_LIST_FAILED, "db_SchedBaseOpen: MV_ListGetElemNum");
  }
  // Node id 0 works only when exactly one node is configured. An empty list also ends here, with
  // the same status as two or more nodes.
  if (count != 1) return CAL_NODE_AMBIGUOUS;
  std::uint16_t id = 0;
  if (MV_ListGetFirst(list, &id, node) != 0) {
    return MV_LogFailure(DBOPS_LOG, CAL_LIST_FAILED, "db_SchedBaseOpen: MV_ListGetFirst");
  }
  return 0;
}

// The node directory must be there.
MV_Status NodeDirCheck(const CalNode& node) {
  pl::DirEntry entry;
  if (pl::stat_path(node.nodeDir, entry)) return 0;
  // Read at once after the failed stat, before another call can replace the error value.
  const std::uint32_t err = pl::last_error();
  // Only these two codes prove that the directory is missing. Other errors, such as a denied
  // access, leave the question open and get CAL_NODE_DIR_UNTESTED instead.
  if (err == pl::kErrFileNotFound || err == pl::kErrPathNotFound) {
    WriteErrLogFormat(
        MASTER_LOG,
        "db_SchedBaseOpen: no directory for node-id [%u]\n                  missing directory is \"%s\"",
        static_cast<unsigned>(node.nodeId), node.nodeDir);
    return MV_LogFailure(DBOPS_LOG, CAL_NODE_DIR_MISSING, "db_SchedBaseOpen: no directory for node");
  }
  return MV_LogFailure(DBOPS_LOG, CAL_NODE_DIR_UNTESTED, "kalengd: stat");
}

// Opens the task, repeating while the lock manager refuses the user.
DB_STATUS OpenTask(SessionContext& ctx, const DbOpenParams& params) {
  const CalOptions& o = SessionOptions(ctx);
  DB_STATUS st = 0;
  // The first open is attempt 0, so openRepeat counts the repeats: with the default 5 there are at
  // most six opens, with five closes and sleeps between them.
  for (std::uint32_t attempt = 0; attempt <= o.openRepeat; ++attempt) {
    if (attempt > 0) {
      (void)zvx_d_close(ctx.task);  // logged inside; the next attempt opens afresh
      if (o.openSleep != 0) nt_sys_sleep(o.openSleep);
    }
    st = zvx_d_open(ctx.task, params);
    // Only the lock manager's refusal is worth repeating. Success, the recovery notice and every
    // other failure end the loop at once and go to the caller.
    if (st != DB_NOT_GRANTED) break;
  }
  return st;
}

// Step 6 of the base open: what a failed database open means.
MV_Status OpenFailure(const SessionContext& ctx, DB_STATUS st, const DbOpenParams& p) {
  // Three statuses have a known operational cause; they are logged in words and become
  // CAL_DB_UNAVAILABLE. For the rest the complete set of open parameters is logged, and the status
  // is CAL_DB_OPEN_FAILED.
  const char* cause = nullptr;
  if (st == DB_NOT_GRANTED) cause = "too many concurrent users or simultaneous logins";
  if (st == DBE_TRANSPORT) cause = "no message queue resources are available";
  if (st == DBE_NO_LOCK_MANAGER) cause = "kallckd is down or \"/users/kalvor/tmp/kalvorlckm\" was removed";
  if (cause != nullptr) {
    WriteErrLogFormat(DBOPS_LOG, "db_SchedBaseOpen: unable to open database\nprobable cause: %s", cause);
    return CAL_DB_UNAVAILABLE;
  }
  (void)ctx;
  WriteErrLogFormat(DBOPS_LOG,
                    "db_SchedBaseOpen: d_open\n                  db_pages = %d\n                  db_indexpages = "
                    "%d\n                  db_files = %d\n                  db_lcktype = %d\n                  "
                    "db_dir = \"%s\"\n                  tmp_dir = \"%s\"\n                  db_logfile = "
                    "\"%s\"\n                  db_lockmgr = \"%s\"\n                  db_taf = \"%s\"\n        "
                    "          db_userid = \"%s\"\n                  db_open = \"%s\"",
                    p.pages, p.indexPages, p.files, p.lockTransport, p.dbPath, p.tmpPath, p.logPath, p.lockMgr,
                    p.taf, p.userId, p.openList);
  return CAL_DB_OPEN_FAILED;
}

// Steps 9 to 12 of the base open, in the transaction "SchedBaseOpen".
MV_Status SessionRecordOpen(SessionContext& ctx, std::uint16_t nodeId, const CalNode& node, HostNodeRec* host) {
  OpFrame op(ctx, "db_SchedBaseOpen", CAL_BASEOPEN_DB_FAILED,
             {CAL_HOSTNODE_MISMATCH, CAL_DB_VERSION_DIFFERS, CAL_DB_VERSION_UNKNOWN, CAL_TOO_MANY_ADDR_LOGONS});
  if (MV_Status st = op.Begin("SchedBaseOpen", kLockSetSchedBaseOpen)) return st;
  DB_STATUS dst = d_recfrst(HOSTNODEREC, ctx.task, ctx.nodeDb);
  if (dst == 0) dst = d_recread(host, ctx.task, ctx.nodeDb);
  if (dst != 0) return op.DbFail(dst, "d_recread(HOSTNODEREC)");
  // Guards against a node entry whose path leads to another node's database.
  if (host->nodeId != nodeId) return op.Fail(CAL_HOSTNODE_MISMATCH, "HOSTNODEREC node id");
  // The version field comes from the database and may fill its array, so it is terminated before
  // strcmp reads it.
  host->version[sizeof host->version - 1] = '\0';
  // The stored version has to match twice: the one configured for the node, then kDbVersion, the
  // one this code is built for. The separate statuses tell which of the two differs.
  if (std::strcmp(host->version, node.version) != 0) return op.Fail(CAL_DB_VERSION_DIFFERS, "version");
  if (std::strcmp(host->version, kDbVersion) != 0) return op.Fail(CAL_DB_VERSION_UNKNOWN, "version");

  const CalOptions& o = SessionOptions(ctx);
  // A client without an address and one on the server's own address are exempt from the address
  // limit.
  const bool counted = ctx.clientAddress != KAL_NO_CLIENT_ADDRESS && ctx.clientAddress != ctx.serverAddress;
  if (o.maxAddrLogons != 0 && counted) {
    // Sessions that have not signed on have an empty USERKEY and so stand together under this key.
    // The limit therefore covers connections still waiting to sign on, not signed-on ones.
    const IdKey nobody = IdKey().u16(0).u16(0);
    bool found = false;
    bool exact = false;
    if (MV_Status st = KeyPositionFirst(ctx, SESSIONREC_USERKEY, nobody.data(), false, &found, &exact)) {
      return op.Fail(st, "KeyPositionFirst(USERKEY)");
    }
    std::uint32_t count = 0;
    while (found) {
      SessionRec rec{};
      if (MV_Status st = SessionReadRec(ctx, &rec)) return op.Fail(st, "SessionReadRec");
      // The walk is in key order, so the first record with a real item ends the group and the rest
      // need no reading.
      if (!IsNobody(rec.USERKEY)) break;
      if (rec.IP == ctx.clientAddress) ++count;
      if (MV_Status st = KeyPositionNext(ctx, SESSIONREC_USERKEY, &found)) {
        return op.Fail(st, "KeyPositionNext(USERKEY)");
      }
    }
    // With a limit of 3, two waiting sessions from this address let the new one in and three
    // refuse it.
    if (count >= o.maxAddrLogons) return op.Fail(CAL_TOO_MANY_ADDR_LOGONS, "max_addrlogons");
  }

  const std::uint32_t now = SecondsSince1991();
  // USERKEY stays empty, which marks the session as not signed on until SignOnSteps writes an item
  // into it.
  SessionRec rec{};
  rec.SESSIONKEY = ctx.sessionId;
  rec.IP = ctx.clientAddress;
  rec.opened = now;
  rec.lastRequest = now;
  // Passing null reads nothing but makes an existing record current. SessionWriteRec below then
  // overwrites that record, so a record left under the same session id is reused and not doubled.
  MV_Status st = SessionGetBySessionId(ctx, ctx.sessionId, nullptr);
  if (st == 0) {
    st = SessionWriteRec(ctx, &rec);
    if (st != 0) return op.Fail(st, "SessionWriteRec");
  } else if (st == CAL_NO_SESSION_RECORD) {
    dst = d_fillnew(SESSIONREC, &rec, ctx.task, ctx.nodeDb);
    if (dst != 0) return op.DbFail(dst, "d_fillnew(SESSIONREC)");
  } else {
    return op.Fail(st, "SessionGetBySessionId");
  }
  return op.Commit();
}

}  // namespace

// ------------------------------------------------------------ session directory

std::uint32_t SessionDirIdNext() {
  // Atomic, so sessions starting at the same time get different numbers. The first number is 1,
  // and counting starts again with each process, which is why SessionDirPrepare may meet a
  // directory left by an earlier run.
  static std::atomic<std::uint32_t> next{0};
  return ++next;
}

// With the default dbDir and dirId 7 this gives "/users/kalvor/db/tmp/7". The base open names the
// same place relative to dbDir in its open list, so the two must change together.
std::string SessionDirPath(const SessionContext& ctx) {
  return std::string(SessionOptions(ctx).dbDir) + "/tmp/" + std::to_string(ctx.dirId);
}

MV_Status SessionDirPrepare(const SessionContext& ctx) {
  const std::string dir = SessionDirPath(ctx);
  pl::DirEntry entry;
  // Something left under this number is removed first, so that the session does not start with
  // another session's result sets.
  if (pl::stat_path(dir, entry)) {
    ResultSetDbRemove(dir);
  } else {
    pl::set_last_error(pl::kErrSuccess);  // missing is the usual case, no failure to quote later
  }
  if (!pl::make_dir(dir)) {
    return MV_LogFailure(DBOPS_LOG, CAL_SETDB_COPY_FAILED, "SessionDirPrepare: make_dir");
  }
  return 0;
}

void SessionDirRemove(const SessionContext& ctx) {
  const std::string dir = SessionDirPath(ctx);
  pl::DirEntry entry;
  if (pl::stat_path(dir, entry)) {
    ResultSetDbRemove(dir);
  }
}

// The directory number has to be drawn first, because the path is built from it, and the directory
// must exist before ResultSetsOpen is given that path. sessionPrepared is set last: after a failed
// preparation db_SessionEnd leaves the directory alone.
MV_Status db_SessionBegin(SessionContext& ctx, const SessionStore& store) {
  ctx.dirId = SessionDirIdNext();
  if (MV_Status st = SessionDirPrepare(ctx); st != 0) return st;
  ResultSetsOpen(ctx, store.ndx, store.setByAddr, store.index, SessionDirPath(ctx), store.fileName);
  ctx.sessionPrepared = true;
  return 0;
}

void db_SessionEnd(SessionContext& ctx) {
  // The index file goes before the directory that holds it.
  ResultSetsClose(ctx);
  if (ctx.sessionPrepared) SessionDirRemove(ctx);
  ctx.sessionPrepared = false;
}

// ------------------------------------------------------------ database task

namespace {
// The engine reports every failure through its status; the callback would
// only say it again.
void IgnoreError(std::int32_t /*code*/, const char* /*text*/) {}
}  // namespace

// Opens a task and applies the settings before d_open, which needs the paths, the lock manager and
// the user id. A failure after dt_opentask leaves the task open; the caller has to end it with
// zvx_d_close, as OpenTask and the base open do.
DB_STATUS zvx_d_open(TASK_HANDLE* task, const DbOpenParams& p) {
  struct Step {
    const char* name;
    DB_STATUS status;
  };
  DB_STATUS st = dt_opentask(task);
  if (st != 0) {
    DbErrorLog(st, "zvx_d_open", "dt_opentask");
    return st;
  }
  // Records and logs the first failure only. The engine call is an argument and so runs before
  // this function is entered; that is why each later line needs its own test of `st`, without
  // which the engine would still be called after a failure.
  const auto run = [&](const char* name, DB_STATUS s) {
    if (st == 0 && s != 0) {
      st = s;
      DbErrorLog(s, "zvx_d_open", name);
    }
  };
  run("d_on_opt", d_on_opt(LMC_OPT_DELNAME, task));
  if (st == 0) run("d_off_opt", d_off_opt(LMC_OPT_TRUENAME, task));
  if (st == 0) run("d_dbdpath", d_dbdpath(p.dbPath, task));
  if (st == 0) run("d_dbfpath", d_dbfpath(p.filePath, task));
  if (st == 0) run("d_ctbpath", d_ctbpath(p.dictPath, task));
  if (st == 0) run("d_dbtmp", d_dbtmp(p.tmpPath, task));
  if (st == 0) run("d_dblog", d_dblog(p.logPath, task));
  if (st == 0) run("d_lockmgr", d_lockmgr(p.lockMgr, task));
  if (st == 0) run("d_dbtaf", d_dbtaf(p.taf, task));
  if (st == 0) {
    // The thread's page cache may exist already (another task of the thread
    // made it); it keeps its sizes then.
    const DB_STATUS pages = d_setpages(p.pages, p.indexPages, task);
    run("d_setpages", pages == DBE_SETPAGES ? 0 : pages);
  }
  if (st == 0) run("d_setfiles", d_setfiles(p.files, task));
  if (st == 0) run("d_seterrfn", d_seterrfn(IgnoreError, task));
  if (st == 0) run("d_dbuserid", d_dbuserid(p.userId, task));
  if (st == 0) run("d_lockcomm", d_lockcomm(p.lockTransport, task));
  if (st == 0) {
    // The open's own statuses (the lock manager's refusal, recovery) are
    // the caller's to judge.
    st = d_open(p.openList, p.mode, task);
  }
  return st;
}

DB_STATUS zvx_d_close(TASK_HANDLE* task) {
  // Makes closing repeatable: the handle is reset at the end, so a second close finds no context
  // and returns 0. The base open relies on this when its failure path closes a task that may
  // already be closed.
  if (task == nullptr || task->context == nullptr) return 0;
  (void)d_close(task);  // the task's close below ends what is left open
  const DB_STATUS st = dt_closetask(task);
  if (st != 0) DbErrorLog(st, "zvx_d_close", "dt_closetask");
  *task = TASK_HANDLE{};
  return st;
}

// ------------------------------------------------------------ base open and close

MV_Status db_SchedBaseOpen(SessionContext& ctx, std::uint32_t mode, std::uint16_t* nodeId) {
  // The parameter is both input and output. The request is saved and the output cleared first, so
  // each failure returns node id 0.
  const std::uint16_t asked = *nodeId;
  *nodeId = 0;
  if (ctx.baseOpen) return CAL_BASE_ALREADY_OPEN;
  if (mode != 1) return CAL_BAD_MODE;
  if (ctx.task == nullptr) return MV_LogFailure(DBOPS_LOG, CAL_DB_OPEN_FAILED, "db_SchedBaseOpen: no task record");
  CalNode node{};
  if (MV_Status st = NodeEntryFind(ctx, asked, &node)) return st;
  if (MV_Status st = NodeDirCheck(node)) return st;

  const CalOptions& o = SessionOptions(ctx);
  // A session with an ndx store does not use the result-set database: the copy, the second entry
  // in the open list, the database number and the locks are all skipped for it.
  const bool ndx = ctx.sets.ndx != nullptr;
  const std::string dir = SessionDirPath(ctx);
  // Each session works on its own copy in its own directory, so the exclusive locks taken below do
  // not hold up other sessions.
  if (!ndx && ResultSetDbCopy(node.tmpDir, dir) != 0) {
    WriteErrLogFormat(DBOPS_LOG, "db_SchedBaseOpen: \"%s/* \" failed", node.tmpDir);
    return CAL_SETDB_COPY_FAILED;
  }

  std::string openList = node.dbPath;
  // For dirId 7 and the default names the list becomes the node's dbPath followed by
  // ";tmp\7\kaltmp".
  if (!ndx) openList += ";tmp\\" + std::to_string(ctx.dirId) + "\\" + o.dbTmpName;
  const std::string logPath = dir + "/" + o.dbLog;
  // The session id in decimal serves as the database user id, so it must differ between sessions
  // open at the same time.
  const std::string userId = std::to_string(ctx.sessionId);
  // Holds bare pointers into openList, logPath, userId, the options and the node entry; these must
  // stay alive and unchanged until OpenTask and OpenFailure are done with them.
  const DbOpenParams params{
      openList.c_str(), "s",           node.permDir, o.dbDir,      o.dbDir, o.tmpDir,       logPath.c_str(),
      o.lockMgrName,    o.tafFile,     o.pages,      o.indexPages, o.files, userId.c_str(), o.lockTransport,
      o.tafMaxRetry,    o.monitor != 0};
  bool setLocks = false;
  // The single way out after the task may have been opened. The locks go first, while the task can
  // still free them, then the task; the database numbers return to -1 so that nothing uses them
  // afterwards.
  const auto fail = [&](MV_Status st) {
    if (setLocks) (void)SetDbLocksFree(ctx, "db_SchedBaseOpen");  // written to the error log there
    (void)zvx_d_close(ctx.task);                                  // as above
    ctx.nodeDb = -1;
    ctx.sets.setDb = -1;
    return st;
  };

  const DB_STATUS opened = OpenTask(ctx, params);
  if (opened == DBE_RECOVERY_NOTICE) {
    // The engine rolled the database forward; it is as usable as after a
    // clean open, as at the engine's start.
    WriteErrLogFormat(DBOPS_LOG, "db_SchedBaseOpen: database recovery completed, node-id [%u]",
                      static_cast<unsigned>(node.nodeId));
  } else if (opened != 0) {
    return fail(OpenFailure(ctx, opened, params));
  }

  // A negative result is an error status and not a number, so it is passed on as the status to
  // log.
  DB_STATUS dbn = d_dbnum(o.dbName, ctx.task);
  if (dbn < 0) {
    return fail(DbFailure(DBOPS_LOG, CAL_BASEOPEN_DB_FAILED, dbn, "db_SchedBaseOpen", "d_dbnum(db_name)"));
  }
  // Set before the session record is handled, because SessionRecordOpen reads and writes through
  // ctx.nodeDb.
  ctx.nodeDb = dbn;
  std::int32_t setDb = -1;
  if (!ndx) {
    setDb = d_dbnum(o.dbTmpName, ctx.task);
    if (setDb < 0) {
      return fail(DbFailure(DBOPS_LOG, CAL_BASEOPEN_DB_FAILED, setDb, "db_SchedBaseOpen", "d_dbnum(db_tmpname)"));
    }
  }
  // The lock wait is set before the first lock request of this open, so that it already applies to
  // the locks below.
  if (const DB_STATUS st = d_timeout(o.lockWait, ctx.task)) {
    return fail(DbFailure(DBOPS_LOG, CAL_BASEOPEN_DB_FAILED, st, "db_SchedBaseOpen", "d_timeout"));
  }
  if (!ndx) {
    const DB_STATUS st = d_lock(static_cast<std::int32_t>(std::size(kSetDbLocks)), kSetDbLocks, ctx.task, setDb);
    // As at the open itself, the recovery notice is no failure: the locks are taken as held and
    // the open goes on.
    if (st != 0 && st != DBE_RECOVERY_NOTICE) {
      return fail(DbFailure(DBOPS_LOG, CAL_BASEOPEN_DB_FAILED, st, "db_SchedBaseOpen", "d_lock"));
    }
    ctx.sets.setDb = setDb;
    ctx.sets.current = kaltmp::SetRec{};
    // From here on `fail` must also free these locks; before this point there are none to free.
    setLocks = true;
  }

  HostNodeRec host{};
  if (MV_Status st = SessionRecordOpen(ctx, node.nodeId, node, &host)) {
    // The client has no item yet, so the setting for user activity cannot apply and only
    // otherActivity decides.
    if (st == CAL_TOO_MANY_ADDR_LOGONS && SessionOptions(ctx).otherActivity != 0) {
      std::string dotted;
      (void)ClientAddressTextGet(ctx, nullptr, &dotted);  // always 0
      ActivityLine(DBOPS_LOG, "db_SchedBaseOpen", [&]() {
        WriteErrLogFormat(ACTIVITY_LOG, "DBOPEN: too many concurrent from %s", dotted.c_str());
      });
    }
    return fail(st);
  }

  if (node.timeZone[0] == '\0') {
    return fail(MV_LogFailure(DBOPS_LOG, CAL_NO_TIMEZONE, "db_SchedBaseOpen: can't find default timezone"));
  }
  // The length is bounded, so a name that fills its field is still cut to a proper string. It is
  // stored as zone 0, the entry db_TimeZoneForItemGet takes for the node.
  const std::string zone(node.timeZone, ::strnlen(node.timeZone, kTimeZoneNameSize - 1));
  if (ctx.timeZones.set != nullptr) ctx.timeZones.set(0, zone.c_str());

  // Nothing below can fail. Setting the flag this late means a failed open leaves the session
  // closed, and a new attempt is not answered with CAL_BASE_ALREADY_OPEN.
  ctx.baseOpen = true;
  ctx.openMode = 1;
  ctx.nodeId = node.nodeId;
  ctx.actingItem = XItemId{};
  ctx.signedOnItem = XItemId{};
  ctx.enumeration.word = 0;
  ctx.sets.current = kaltmp::SetRec{};
  std::memset(ctx.dbVersion, 0, sizeof ctx.dbVersion);
  // At most one byte less than the array is copied after the clearing, so the version text stays
  // terminated.
  std::memcpy(ctx.dbVersion, host.version, std::min(sizeof ctx.dbVersion - 1, sizeof host.version));
  ctx.authType = node.kerberos;
  ctx.authEnabled = node.authent != 0;
  *nodeId = node.nodeId;
  return 0;
}

MV_Status db_SchedBaseClose(SessionContext& ctx) {
  static constexpr const char* kOp = "db_SchedBaseClose";
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  // The item is noted and its record read now, because the sign-off line is written after the task
  // is closed, when the database can no longer be read.
  const XItemId signedOn = ctx.signedOnItem;
  ItemRec item{};
  bool haveItem = false;
  if (!IsNobody(signedOn) && SetLock(ctx, kLockSetSchedBaseClose) == 0) {
    // A failed read does not hold up the close; the line then shows "NA" for the names.
    haveItem = ItemGetByXItemId(ctx, signedOn, &item) == 0;
  }
  (void)db_FreeAll(ctx);  // logged inside; the close goes on whatever is left locked

  bool setDbFailed = false;
  // Only a session with its own result-set database holds these locks; setDb is -1 when none was
  // opened.
  if (ctx.sets.ndx == nullptr && ctx.sets.setDb >= 0) {
    setDbFailed = SetDbLocksFree(ctx, kOp) != 0;
  }
  // The status is kept and not returned at once, since the task must be closed and the context
  // reset first.
  MV_Status result = FreeSessionRecord(ctx, ctx.sessionId);
  // The task is closed whether or not the record went: a task left open here
  // would be opened over at the next base open.
  (void)zvx_d_close(ctx.task);  // written to the error log inside
  ctx.baseOpen = false;
  ctx.nodeDb = -1;
  ctx.sets.setDb = -1;
  ctx.sets.current = kaltmp::SetRec{};
  // A failure to delete the session record takes precedence; the freed locks decide the status
  // only when that went well.
  if (setDbFailed && result == 0) result = CAL_BASECLOSE_DB_FAILED;

  // Only when activity is logged: with its file off the line would land in
  // the fallback file, one line per session, without end.
  const CalOptions& o = SessionOptions(ctx);
  // Item ids below 256 are logged only under otherActivity, ids from 256 up under either setting.
  // With just userActivity on, item 300 gets a line and item 255 does not.
  if (result == 0 && !IsNobody(signedOn) &&
      (o.otherActivity != 0 || (o.userActivity != 0 && signedOn.itemId >= 256))) {
    SignOffLine(ctx, kOp, signedOn, haveItem ? &item : nullptr);
  }
  if (result != 0) {
    return MV_LogFailure(DBOPS_LOG, result, "db_SchedBaseClose: FreeSessionRecord");
  }
  return 0;
}

// ------------------------------------------------------------ sign-on

namespace {

// Does the sign-on or sign-off itself; the caller handles the delay and the log of refusals. Cheap
// checks on the arguments come first, without locks. Then one transaction reads the item, compares
// the password, counts the item's sessions and writes the session record. The context takes the
// new item only after all that succeeded.
MV_Status SignOnSteps(SessionContext& ctx, XItemId item, const char* passWord, std::uint32_t flags) {
  static constexpr const char* kOp = "db_SchedBaseOpenForItem";
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  // The low byte tells how the password was sent, the upper 24 bits carry its check value: flags
  // 0x12345601 means transport 1 and check value 0x12345600.
  const std::uint32_t transport = flags & 0xFFu;
  // Keeps "no password given" (no value) apart from an empty password (an empty string).
  std::optional<std::string> decoded;
  if (transport == 0) {
    if (passWord != nullptr) decoded = std::string(passWord);
  } else if ((transport & 1u) != 0) {
    if (MV_Status st = PassWordEnCrypt(&decoded, passWord, ctx.sessionId)) {
      // Returned without a line here, because db_SchedBaseOpenForItem logs this status as a
      // refusal and would otherwise log it twice.
      if (st == CAL_BAD_PASSWORD_TEXT) return st;
      return MV_LogFailure(DBOPS_LOG, st, "db_SchedBaseOpenForItem: PassWordDeCrypt");
    }
  } else {
    return CAL_BAD_MODE;
  }
  // From here on the decoded text is the password; it goes into no log line.
  const char* given = decoded ? decoded->c_str() : nullptr;
  const XItemId previous = ctx.signedOnItem;
  // Nobody as the item means sign-off; a real item of another node is refused on the next line. A
  // sign-off carrying a password is refused as well.
  const bool signOff = item.nodeId != ctx.nodeId && IsNobody(item);
  if (item.nodeId != ctx.nodeId && !IsNobody(item)) return CAL_ITEM_OTHER_NODE;
  if (signOff && given != nullptr) return CAL_BAD_PASSWORD_TEXT;

  const CalOptions& o = SessionOptions(ctx);
  MV_Status result = 0;
  ItemRec requested{};
  ItemRec prevRec{};
  bool havePrev = false;
  if (!signOff) {
    const std::uint32_t sent = flags & ~0xFFu;
    const std::uint32_t expected = PassWordCheckValueGet(given);
    // With authentication enabled the check value must match exactly. Otherwise 0 passes too, for
    // a client that sends none, but a value that was sent still has to be right.
    if (ctx.authEnabled ? sent != expected : (sent != 0 && sent != expected)) {
      return sent == 0 ? MV_Status{CAL_NO_CHECK_VALUE} : MV_Status{CAL_BAD_MODE};
    }
    // Ids below 256 are reserved; of these only the two operators can sign on. The others are
    // answered as if the item did not exist, before the database is asked.
    if (item.itemId < 256 && item.itemId != kSysopItem && item.itemId != kZwsopItem) return CAL_ITEM_NOT_FOUND;

    OpFrame op(ctx, kOp, CAL_DB_FAILED, {CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_TOO_MANY_USER_LOGONS});
    result = op.Begin("SchedBaseOpenForItem", kLockSetSchedBaseOpenForItem);
    // The previous item is read only for its sign-off line, so a failure here does not affect the
    // sign-on.
    if (result == 0 && !IsNobody(previous)) {
      havePrev = ItemGetByXItemId(ctx, previous, &prevRec) == 0;
    }
    if (result == 0) {
      result = ItemGetByXItemId(ctx, item, &requested);
      if (result != 0) result = op.Fail(result, "ItemGetByXItemId");
    }
    // An item that needs a password is decided by PassWordCompare alone. One that needs none is
    // accepted only when ctx.trustedLocalPeer is set; the given text is not looked at then.
    if (result == 0 && (requested.PassWordNeeded != 0 ? !PassWordCompare(ctx, given, requested.PassWord)
                                                      : !ctx.trustedLocalPeer)) {
      result = op.Fail(CAL_NO_RIGHT, "PassWordCompare");
    }
    // A limit of 0 means no limit, and ids below 256 are exempt, so the operators can still get in
    // when users have reached theirs.
    if (result == 0 && o.maxUserLogons != 0 && item.itemId >= 256) {
      const IdKey key = IdKey().u16(item.itemId).u16(item.nodeId);
      bool found = false;
      bool exact = false;
      std::uint32_t count = 0;
      result = KeyPositionFirst(ctx, SESSIONREC_USERKEY, key.data(), false, &found, &exact);
      while (result == 0 && found) {
        SessionRec rec{};
        result = SessionReadRec(ctx, &rec);
        // The item's sessions stand together in key order, so the first record of another item
        // ends the count. With a limit of 2, two records found refuse the sign-on.
        if (result != 0 || !SameItem(rec.USERKEY, item)) break;
        ++count;
        result = KeyPositionNext(ctx, SESSIONREC_USERKEY, &found);
      }
      if (result != 0) {
        result = op.Fail(result, "USERKEY");
      } else if (count >= o.maxUserLogons) {
        result = op.Fail(CAL_TOO_MANY_USER_LOGONS, "max_userlogons");
      }
    }
    if (result == 0) {
      SessionRec rec{};
      // The count above moved the current record, so the session's own record has to be found
      // again before it is written. Reading it whole also keeps its address and times; only
      // USERKEY changes.
      result = SessionGetBySessionId(ctx, ctx.sessionId, &rec);
      if (result == 0) {
        rec.USERKEY = item;
        result = SessionWriteRec(ctx, &rec);
      }
      result = result == 0 ? op.Commit() : op.Fail(result, "SessionWriteRec");
    }
    // The password has done its work.
    std::fill(requested.PassWord, requested.PassWord + kPassWordSize, std::uint8_t{0});
    // The cached rights were gathered for the previous acting item and must not answer for the new
    // one.
    if (result == 0 && ctx.securityCache != nullptr) {
      result = SecurityCacheInit(ctx);
      if (result != 0) result = MV_LogFailure(DBOPS_LOG, result, "db_SchedBaseOpenForItem: SecurityCacheInit");
    }
  } else if (!IsNobody(previous)) {
    if (SetLock(ctx, kLockSetSchedBaseClose) == 0) havePrev = ItemGetByXItemId(ctx, previous, &prevRec) == 0;
    (void)db_FreeAll(ctx);  // logged inside; the sign-off needs no lock further
  }
  // Overwrites the password text before its memory is released. `given` points into this string
  // and must not be used below.
  if (decoded) {
    std::fill(decoded->begin(), decoded->end(), '\0');
  }

  // A refused sign-on changes nothing here: whoever was signed on before stays signed on and keeps
  // the acting item.
  if (result == 0) {
    ctx.actingItem = signOff ? XItemId{} : item;
    ctx.signedOnItem = ctx.actingItem;
    ctx.openMode = transport;
    if (signOff) ctx.enumeration.word = 0;
  }

  // Activity lines.
  const bool other = o.otherActivity != 0;
  const bool user = o.userActivity != 0;
  // Signing on over an existing sign-on writes two lines, SIGNOFF for the previous item and then
  // SIGNON for the new one.
  if (result == 0 && !IsNobody(previous) && (other || (user && previous.itemId >= 256))) {
    SignOffLine(ctx, kOp, previous, havePrev ? &prevRec : nullptr);
  }
  // Only a success, a wrong password and too many sessions make an activity line; the requested
  // item's record has been read in these cases, unless it is a sign-off.
  const bool logged = result == 0 || result == CAL_NO_RIGHT || result == CAL_TOO_MANY_USER_LOGONS;
  if (logged && (other || (user && (item.itemId >= 256 || previous.itemId >= 256)))) {
    const char* title = "TOO MANY CONCURRENT SESSIONS";
    if (result == 0) title = "SIGNON";
    if (result == CAL_NO_RIGHT) title = "PASSWORD ERROR";
    // A sign-off passes no record, so its line shows "NA" for the names and empty ids.
    SignOnLine(ctx, kOp, title, signOff ? nullptr : &requested);
  }

  OperationLastTime(ctx, kOp);
  if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
  return result;
}

}  // namespace

MV_Status db_SchedBaseOpenForItem(SessionContext& ctx, XItemId item, const char* passWord, std::uint32_t flags) {
  // A sign-on as an item is a guess at its password: beyond the free
  // failures it waits before anything is checked or held. A sign-off is none.
  std::optional<PassWordAttempt> attempt;
  // The same conditions that lead SignOnSteps to the password. A request it turns away earlier for
  // a closed base or a foreign node makes no attempt and so does not wait.
  if (ctx.baseOpen && !IsNobody(item) && item.nodeId == ctx.nodeId) attempt.emplace(ctx, item);
  const MV_Status result = SignOnSteps(ctx, item, passWord, flags);
  // Every refusal is logged, as a trail of attempts; other failures were
  // logged where they happened.
  switch (result) {
    case 0:
      // Reported only after the whole sign-on succeeded; a correct password refused for too many
      // sessions is not reported as right.
      if (attempt) attempt->Right();
      break;
    case CAL_BASE_NOT_OPEN:
    case CAL_BAD_MODE:
    case CAL_ITEM_NOT_FOUND:
    case CAL_ITEM_OTHER_NODE:
    case CAL_BAD_PASSWORD_TEXT:
    case CAL_TOO_MANY_USER_LOGONS:
    case CAL_NO_CHECK_VALUE: PassWordRefusedLog(ctx, "db_SchedBaseOpenForItem", item, result); break;
    case CAL_NO_RIGHT:
      // Only the password comparison gives this status, so the refusals above are logged without
      // being reported as a wrong guess.
      if (attempt) attempt->Wrong("db_SchedBaseOpenForItem", result);
      break;
    default: break;
  }
  return result;
}

// ------------------------------------------------------------ working on behalf

MV_Status db_WorkOnBehalfOf(SessionContext& ctx, std::uint32_t mode, XItemId item) {
  static constexpr const char* kOp = "db_WorkOnBehalfOf";
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (IsNobody(ctx.actingItem)) return CAL_NOT_SIGNED_ON;
  if (mode != 0) return CAL_BAD_MODE;
  // Rights are asked for the item that signed on, not for the one it is acting for. Working for A
  // therefore opens no way to B unless B granted it to the signed-on item itself.
  const XItemId self = ctx.signedOnItem;
  // Returning to oneself needs no right, so it is done without locks or a look at the database.
  if (SameItem(item, self)) {
    ctx.actingItem = self;
    OperationLastTime(ctx, kOp);
    if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
    return 0;
  }
  OpFrame op(ctx, kOp, CAL_DB_FAILED,
             {CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESOURCE_REFUSED, CAL_NOT_LOCAL_ITEM});
  ItemRec target{};
  ItemRec grantee{};
  MV_Status result = op.Read(kLockSetWorkOnBehalfOf);
  if (result == 0) {
    result = ItemGetByXItemId(ctx, item, &target);
    // The target is looked up first, so an unknown item gives CAL_ITEM_NOT_FOUND, and one that is
    // known here but belongs to another node gives CAL_NOT_LOCAL_ITEM.
    if (result == 0 && item.nodeId != ctx.nodeId) result = CAL_NOT_LOCAL_ITEM;
    if (result == 0) result = ItemGetByXItemId(ctx, self, &grantee);
    // Concerns the item that signed on, not the target: one of type 1 may not work for others,
    // whatever was granted to it.
    if (result == 0 && grantee.itemType == 1) result = CAL_RESOURCE_REFUSED;
    if (result == 0) {
      bool may = false;
      result = CanWorkOnBehalf(ctx, item, self, &may);
      // No record granting anything grants nothing.
      if (result == CAL_SECURITY_NOT_FOUND) result = 0;
      if (result == 0 && !may) result = CAL_NO_RIGHT;
    }
    result = op.EndRead(result);
    if (result != 0) result = op.Fail(result, "CanWorkOnBehalf");
  }
  // Empties the cached rights before the acting item changes, so that rights read for the former
  // one are not applied to the new one.
  if (result == 0 && ctx.securityCache != nullptr) {
    result = SecurityCacheInit(ctx);
    if (result != 0) result = op.Fail(result, "SecurityCacheInit");
  }
  // Only the acting item changes; signedOnItem stays, and with it the way back to oneself.
  if (result == 0) ctx.actingItem = item;

  // Other failures are left out, since the two records for the line may not have been read then.
  if (SessionOptions(ctx).userActivity != 0 && (result == 0 || result == CAL_NO_RIGHT)) {
    WorkOnBehalfLine(ctx, kOp, result == 0, grantee, target);
  }
  OperationLastTime(ctx, kOp);
  if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
  return result;
}

// ------------------------------------------------------------ the session list

MV_Status db_SessionsInfoGet(SessionContext& ctx, std::uint32_t mode, MV_ListHandle list, std::uint32_t* count) {
  static constexpr const char* kOp = "db_SessionsInfoGet";
  *count = 0;
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (mode != 0) return CAL_BAD_MODE;
  // Who is connected from where is the operators' business.
  if (IsNobody(ctx.actingItem)) return CAL_NOT_SIGNED_ON;
  if (!IsLocalOperator(ctx.actingItem, ctx.nodeId)) return CAL_NO_RIGHT;
  OpFrame op(ctx, kOp, CAL_SESSIONSINFO_DB_FAILED, {});
  MV_Status result = op.Read(kLockSetSessionsInfoGet);
  std::uint32_t added = 0;
  if (result == 0) {
    DB_STATUS dst = d_keyfrst(SESSIONREC_SESSIONKEY, ctx.task, ctx.nodeDb);
    while (result == 0 && dst == 0) {
      SessionRec rec{};
      result = SessionReadRec(ctx, &rec);
      if (result != 0) break;
      // The asking session leaves itself out of the list, and records with key 0 are passed over.
      if (rec.SESSIONKEY != ctx.sessionId && rec.SESSIONKEY != 0) {
        DB_ADDRESS at = 0;
        SessionInfo info{};
        info.sessionId = rec.SESSIONKEY;
        // A session without a client address is shown with the server's own address, so that the
        // host lookup below has something to work with.
        info.clientAddress = rec.IP == KAL_NO_CLIENT_ADDRESS ? ctx.serverAddress : rec.IP;
        info.opened = rec.opened;
        info.lastRequest = rec.lastRequest;
        std::string host = HostNameOf(info.clientAddress);
        if (host.empty()) host = "na";
        // `info` starts zeroed and the last byte is not written, so a long host name is cut but
        // still terminated.
        std::strncpy(info.hostName, host.c_str(), sizeof info.hostName - 1);
        if (!IsNobody(rec.USERKEY)) {
          // The item lookup moves the key's position: it is found again below.
          result = db_CurrentRecContextGet(ctx, &at);
          ItemRec item{};
          if (result == 0) result = ItemGetByXItemId(ctx, rec.USERKEY, &item);
          if (result != 0) break;
          // The record is reduced and its password blanked before it goes into the list, since the
          // list is handed to the caller.
          ItemRecordClear(item, 3);
          ItemPassWordBlank(item);
          info.item = item;
          const IdKey key = IdKey().u32(rec.SESSIONKEY);
          // Without finding the key again, d_keynext below would not continue from this session.
          dst = d_keyfind(SESSIONREC_SESSIONKEY, key.data(), ctx.task, ctx.nodeDb);
          if (dst != 0) {
            result = op.DbFail(dst, "d_keyfind(SESSIONKEY)");
            break;
          }
        }
        if (MV_ListAddLast(list, &info.sessionId, &info) != 0) {
          result = op.Fail(CAL_LIST_FAILED, "MV_ListAddLast");
          break;
        }
        ++added;
      }
      dst = d_keynext(SESSIONREC_SESSIONKEY, ctx.task, ctx.nodeDb);
    }
    // DB_NOT_FOUND is the normal end of the walk, also when there is no record at all; another
    // status means it broke off early.
    if (result == 0 && dst != DB_NOT_FOUND) result = op.DbFail(dst, "d_keynext(SESSIONKEY)");
    result = op.EndRead(result);
  }
  // After a failure the count stays 0 although the list may already hold entries, so the caller
  // must go by the status and not by the list.
  if (result == 0) *count = added;
  OperationLastTime(ctx, kOp);
  if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
  return result;
}

// ------------------------------------------------------------ time zones

MV_Status db_TimeZoneForItemGet(SessionContext& ctx, std::uint32_t mode, XItemId item, char* nodeZone,
                                char* itemZone) {
  // Both buffers must hold kTimeZoneNameSize bytes. Clearing them whole gives empty texts on an
  // early return and a terminator after the copies below, which stop one byte short.
  std::memset(nodeZone, 0, kTimeZoneNameSize);
  std::memset(itemZone, 0, kTimeZoneNameSize);
  if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
  if (mode != 0) return CAL_BAD_MODE;
  std::uint32_t index = 0;
  // The item's own zone is looked up only for a client that identified itself. Others, and a
  // request for nobody, keep index 0 and get the node's zone in both buffers.
  if (!IsNobody(item) && ctx.clientIdentified) {
    OpFrame op(ctx, "db_TimeZoneForItemGet", CAL_DB_FAILED, {CAL_ITEM_NOT_FOUND});
    ItemRec rec{};
    MV_Status st = op.Read(kLockSetTimeZoneForItemGet);
    if (st == 0) {
      st = op.EndRead(ItemGetByXItemId(ctx, item, &rec));
      if (st != 0) return op.Fail(st, "ItemGetByXItemId");
    } else {
      return st;
    }
    index = rec.u8_769;
  }
  const char* const* table = ctx.timeZones.names != nullptr ? ctx.timeZones.names() : nullptr;
  const auto zoneAt = [table](std::uint32_t i) { return table != nullptr ? table[i] : nullptr; };
  const char* node = zoneAt(0) != nullptr ? zoneAt(0) : "";
  std::strncpy(nodeZone, node, kTimeZoneNameSize - 1);
  // Index 0 is the node's entry, so the item follows the node and no further lookup is needed.
  if (index == 0) {
    std::strncpy(itemZone, node, kTimeZoneNameSize - 1);
    return 0;
  }
  // The item's index has no name. The node's zone is filled in all the same, so the caller has a
  // text to use beside the CAL_NO_TIMEZONE status.
  if (zoneAt(index) == nullptr) {
    std::strncpy(itemZone, node, kTimeZoneNameSize - 1);
    return CAL_NO_TIMEZONE;
  }
  std::strncpy(itemZone, zoneAt(index), kTimeZoneNameSize - 1);
  return 0;
}

// ------------------------------------------------------------ security cache

MV_Status SecurityCacheInit(SessionContext& ctx) {
  if (ctx.securityCache == nullptr) return CAL_NO_SECURITY_CACHE;
  // Only empties the list; entries are not read again here. Sign-on and working on behalf call
  // this because the acting item changes there.
  if (const MV_Status st = MV_ListDeleteAll(ctx.securityCache)) {
    return MV_LogFailure(DBLAYER_LOG, st, "SecurityCacheInit: MV_ListDeleteAll");
  }
  const std::uint32_t now = SecondsSince1991();
  // The clock gives 0 when the time cannot be expressed; it is not stored, as it would upset the
  // interval reckoned from lastRefresh.
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  ctx.lastRefresh = now;
  return 0;
}

MV_Status SecurityCacheRefresh(SessionContext& ctx) {
  static constexpr const char* kOp = "SecurityCacheRefresh";
  // A closed base or a session without a cache has nothing to refresh, which is no failure.
  if (!ctx.baseOpen || ctx.securityCache == nullptr) return 0;
  const std::uint32_t now = SecondsSince1991();
  if (now == 0) return CAL_CLOCK_OUT_OF_RANGE;
  // More than refreshInterval must have passed: with 60 and a last refresh at 1000, a call at 1060
  // does nothing and one at 1061 refreshes.
  if (now - ctx.lastRefresh <= ctx.refreshInterval) return 0;
  // Stamped before the work, so after a failure the next try also waits for the interval instead
  // of repeating on each call.
  ctx.lastRefresh = now;
  Transaction tr(ctx);
  if (tr.Begin(kOp) != 0)
    return MV_LogFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED, "SecurityCacheRefresh: db_TrBegin");
  const DB_STATUS st = LockList(ctx, kLockSecurityCacheRefresh);
  if (st != 0 && st != DBE_RECOVERY_NOTICE)
    return DbFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED, st, kOp, "d_lock");
  SecurityKey key{};
  SecurityRec cached{};
  MV_Status lst = MV_ListGetFirst(ctx.securityCache, &key, &cached);
  while (lst == 0) {
    // The search uses a copy, because the fallback below changes the grantee while `key` must
    // still name the cache entry.
    SecurityKey find = key;
    MV_Status found = SecurityKeyExist(ctx, find);
    if (found == CAL_SECURITY_NOT_FOUND) {
      // The grantee's own record is gone: everybody's stands for it.
      find.grantee = XItemId{};
      found = SecurityKeyExist(ctx, find);
    }
    if (found == 0) {
      SecurityRec rec{};
      if (SecurityReadRec(ctx, &rec) != 0) {
        return MV_LogFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED, "SecurityCacheRefresh: SecurityReadRec");
      }
      // The record may be everybody's. The cached grantee is put back so that the entry still
      // belongs to the item it was cached for.
      rec.securityKey.grantee = key.grantee;
      // The entry is rewritten only when the type or a rights word differs, so unchanged rights
      // cost a read and no update.
      if (rec.securityKey.securityType != cached.securityKey.securityType ||
          std::memcmp(rec.rights, cached.rights, sizeof rec.rights) != 0) {
        if (MV_ListUpdateCurrent(ctx.securityCache, &key, &rec) != 0) {
          return MV_LogFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED,
                               "SecurityCacheRefresh: MV_ListUpdateCurrent");
        }
      }
    } else if (found != CAL_SECURITY_NOT_FOUND) {
      return MV_LogFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED, "SecurityCacheRefresh: SecurityKeyExist");
    }
    lst = MV_ListGetNext(ctx.securityCache, &key, &cached);
  }
  // The walk must end with MV_LIST_END; with another status some entries were not compared, and
  // the refresh counts as failed.
  if (lst != MV_LIST_END) {
    return MV_LogFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED, "SecurityCacheRefresh: MV_ListGetNext");
  }
  if (tr.Commit() != 0)
    return MV_LogFailure(DBLAYER_LOG, CAL_CACHE_REFRESH_FAILED, "SecurityCacheRefresh: db_TrEnd");
  return 0;
}

// ------------------------------------------------------------ session records

MV_Status FreeSessionRecord(SessionContext& ctx, std::uint32_t sessionId) {
  static constexpr const char* kOp = "FreeSessionRecord";
  Transaction tr(ctx);
  if (tr.Begin(kOp) != 0)
    return MV_LogFailure(DBLAYER_LOG, CAL_SESSION_DELETE_FAILED, "FreeSessionRecord: db_TrBegin");
  const auto fail = [&](DB_STATUS st, const char* call) {
    return DbFailure(DBLAYER_LOG, CAL_SESSION_DELETE_FAILED, st, kOp, call);
  };
  DB_STATUS st = LockList(ctx, kLockSessionRecord);
  // The recovery notice comes with the locks granted, so the deletion goes on.
  if (st != 0 && st != DBE_RECOVERY_NOTICE) return fail(st, "d_lock");
  const IdKey key = IdKey().u32(sessionId);
  st = d_keyfind(SESSIONREC_SESSIONKEY, key.data(), ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) {
    // Nothing was changed, so the transaction is ended normally and the missing record is reported
    // by the status alone, without a log line.
    if (tr.Commit() != 0)
      return MV_LogFailure(DBLAYER_LOG, CAL_SESSION_DELETE_FAILED, "FreeSessionRecord: db_TrEnd");
    return CAL_SESSION_NOT_FOUND;
  }
  if (st != 0) return fail(st, "d_keyfind");
  // Deletes the current record, which is the one d_keyfind has just found; no call that moves the
  // position may come between them.
  st = d_delete(ctx.task, ctx.nodeDb);
  if (st != 0) return fail(st, "d_delete");
  if (tr.Commit() != 0)
    return MV_LogFailure(DBLAYER_LOG, CAL_SESSION_DELETE_FAILED, "FreeSessionRecord: db_TrEnd");
  return 0;
}

// Makes the record current as well as reading it, and SessionWriteRec depends on that. With `rec`
// null it only tests that the record exists. A missing record is not logged, because
// SessionRecordOpen meets it in normal use.
MV_Status SessionGetBySessionId(SessionContext& ctx, std::uint32_t sessionId, SessionRec* rec) {
  const IdKey key = IdKey().u32(sessionId);
  const DB_STATUS st = d_keyfind(SESSIONREC_SESSIONKEY, key.data(), ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) return CAL_NO_SESSION_RECORD;
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "SessionGetBySessionId", "d_keyfind");
  return SessionReadRec(ctx, rec);
}

MV_Status SessionReadRec(SessionContext& ctx, SessionRec* rec) {
  // Null means the caller wanted only the position, so nothing is read and the result is success.
  if (rec == nullptr) return 0;
  const DB_STATUS st = d_recread(rec, ctx.task, ctx.nodeDb);
  return st == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "SessionReadRec", "d_recread");
}

// Writes over whatever record is current, not the one named by rec's key. Callers must find the
// record first, and must not walk other records in between.
MV_Status SessionWriteRec(SessionContext& ctx, const SessionRec* rec) {
  if (rec == nullptr) return 0;
  const DB_STATUS st = d_recwrite(rec, ctx.task, ctx.nodeDb);
  return st == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "SessionWriteRec", "d_recwrite");
}

// ------------------------------------------------------------ helpers
