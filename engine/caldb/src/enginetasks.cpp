/*
 * Carries out small node-level steps for a session: reading the host node, emptying the session
 * files, setting up the holiday operator, and reading an item or testing its password for
 * emptiness. The holiday steps each run in a transaction of their own, and the rights step
 * addresses the item that db_HolidayOpMake stores. The item reads take a lock set and free their
 * locks before returning.
 */
#include "caldb/sessions.h"

#include <cstdio>

#include "dblog.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "security_rights.h"
#include "items_internal.h"

using kalvor::ItemRec;
using kalvor::XItemId;

namespace {

// The user key, session key and session data files of the node database.
constexpr std::int32_t kSessionFiles[] = {35, 34, 2};

XItemId HolidayOp(const SessionContext& ctx) { return XItemId{kHolidayopItem, ctx.nodeId}; }

}  // namespace

MV_Status db_HostNodeGet(SessionContext& ctx, const char* operation, MV_Status dbFailed,
                         kalvor::HostNodeRec* host) {
  *host = kalvor::HostNodeRec{};
  // Finding the first member makes it the current record, which d_recread then reads. An empty set
  // is thus a failure, with *host left zeroed.
  if (DB_STATUS st = d_findfm(kalvor::HOSTNODE, ctx.task, ctx.nodeDb); st != 0) {
    DbErrorLog(st, operation, "d_findfm(HOSTNODE)");
    return dbFailed;
  }
  if (DB_STATUS st = d_recread(host, ctx.task, ctx.nodeDb); st != 0) {
    DbErrorLog(st, operation, "d_recread(HOSTNODEREC)");
    return dbFailed;
  }
  return 0;
}

MV_Status db_SessionFilesClear(SessionContext& ctx, const char* operation, MV_Status dbFailed) {
  // Stops at the first failure without undoing anything: if 34 fails, 35 is already initialised
  // and 2 is untouched.
  for (const std::int32_t file : kSessionFiles) {
    if (DB_STATUS st = d_initfile(file, ctx.task, ctx.nodeDb); st != 0) {
      DbErrorLog(st, operation, "d_initfile");
      return dbFailed;
    }
  }
  return 0;
}

MV_Status db_HolidayOpMake(SessionContext& ctx, MV_Status trFailed, bool* created) {
  *created = false;
  ItemRec rec{};
  MV_Status st = ItemGetByXItemId(ctx, HolidayOp(ctx), &rec);
  // An item already there returns 0 with *created false; any other read failure is passed up. Only
  // "not found" goes on to create it.
  if (st != CAL_ITEM_NOT_FOUND) return st;
  rec = ItemRec{};
  rec.xItemId = HolidayOp(ctx);
  std::snprintf(rec.x400Name.surname, sizeof rec.x400Name.surname, "HOLIDAYOP");
  Transaction tr(ctx);
  if (tr.BeginQuiet("HolidayOpMake") != 0) return trFailed;
  if ((st = ItemMakeNew(ctx, rec)) != 0) return st;
  if (tr.CommitQuiet() != 0) return trFailed;
  *created = true;
  return 0;
}

MV_Status db_HolidayOpRightsAdd(SessionContext& ctx, MV_Status trFailed) {
  Transaction tr(ctx);
  if (DB_STATUS d = tr.BeginQuiet("HolidayOpRights"); d != 0) {
    DbErrorLog(d, "HolidayOpRightsAdd", "d_trbegin");
    return trFailed;
  }
  MV_Status st = DefaultSecurityForItemAdd(ctx, ctx.nodeId, HolidayOp(ctx));
  // Rights that exist already count as success, so the step can be repeated.
  if (st == CAL_DUPLICATE) st = 0;
  if (st != 0) return st;  // the rights were not added: their status is what matters
  if (DB_STATUS d = tr.CommitQuiet(); d != 0) {
    DbErrorLog(d, "HolidayOpRightsAdd", "d_trend");
    return trFailed;
  }
  return 0;
}

MV_Status db_ItemRecGet(SessionContext& ctx, XItemId id, ItemRec* rec) {
  MV_Status st = SetLock(ctx, kLockSetSchedBaseClose);  // the item records, read
  if (st == 0) st = ItemGetByXItemId(ctx, id, rec);
  // Runs even when the lock or the read failed; that earlier failure outranks one from freeing.
  const MV_Status freed = db_FreeAll(ctx);
  if (st == 0) st = freed;
  if (st == 0) ItemRecordForCaller(*rec, true);
  return st;
}

MV_Status db_ItemPassWordEmpty(SessionContext& ctx, XItemId id, bool* empty) {
  *empty = false;
  ItemRec rec{};
  MV_Status st = SetLock(ctx, kLockSetSchedBaseClose);  // the item records, read
  if (st == 0) st = ItemGetByXItemId(ctx, id, &rec);
  const MV_Status freed = db_FreeAll(ctx);
  if (st == 0) st = freed;
  // On failure *empty stays false, which looks like a password being set, so the caller must check
  // the status first.
  if (st == 0) *empty = rec.PassWord[0] == 0;
  return st;
}
