// The retirement of a foreign item: on the node that decides it (deleted, or
// turned into a local item) and on every other node when that decision
// arrives (deleted, or replaced by the deciding node's item).
#include <cstddef>
#include <cstring>
#include <span>

#include "dblog.h"
#include "caldb/events.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "itemnumbers.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "caldb/requestq.h"
#include "security_rights.h"
#include "caldb/status.h"
#include "items_synch.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "timestamp_internal.h"
#include "requestq_internal.h"
#include "remotenode_internal.h"
#include "items_internal.h"
#include "itemdelete_internal.h"

using namespace kalvor;

namespace {

constexpr std::uint16_t kFirstUserItem = 256;
constexpr std::uint32_t kEverybodyTypes = 6;         // security types 1 to 6 for everybody
constexpr std::uint32_t kEverybodyReadRights = 193;  // the first word of type 1

// The deleter of both retirements: the signed-on item on whose behalf it
// runs. The performer is the acting operator, not nobody: the stream and
// event cascades record who changed what and refuse an unknown changer.
DeleterIdentity RetirementDeleter(const SessionContext& ctx) { return {ctx.signedOnItem, ctx.actingItem}; }

// The collector of a foreign item's deletion: foreign-event word 2.
MV_Status ReferencesDelete(SessionContext& ctx, XItemId item) {
  RemoteNodeCollector collector(ctx.nodeId);
  collector.collect = 0;
  collector.foreignEvent = 2;
  return ItemReferencesDelete(ctx, collector, item, RetirementDeleter(ctx));
}

// Step 5 of both: the foreign item's record, its id and its rights go.
MV_Status ForeignItemRemove(SessionContext& ctx, OpFrame& op, XItemId item) {
  if (MV_Status st = XItemIdExist(ctx, item)) return op.Fail(st, "XItemIdExist");
  if (const DB_STATUS dst = d_disdel(ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_disdel");
  if (MV_Status st = ForeignXItemIdPutBack(ctx, item)) return op.Fail(st, "ForeignXItemIdPutBack");
  if (MV_Status st = SecurityDeleteAllForGrantor(ctx, item)) return op.Fail(st, "SecurityDeleteAllForGrantor");
  if (MV_Status st = SecurityDeleteAllForGrantee(ctx, item)) return op.Fail(st, "SecurityDeleteAllForGrantee");
  return 0;
}

// The checks both share: base, mode, a pseudo-node's item, a local operator.
MV_Status RetirementEnter(SessionContext& ctx, OpFrame& op, std::uint32_t mode, XItemId item) {
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (!IsForeignNode(item.nodeId)) return op.Fail(CAL_NOT_FOREIGN_ITEM, "item node");
  if (!IsLocalOperator(ctx.actingItem, ctx.nodeId)) return op.Fail(CAL_NO_RIGHT, "acting item");
  return 0;
}

MV_Status ForeignerDeleteByIdLoc(SessionContext& ctx, std::uint32_t mode, XItemId item, XItemId* newItem) {
  OpFrame op(ctx, "db_ForeignerDeleteByIdLoc", CAL_FOREIGNERLOC_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NODE_NOT_FOUND,
              CAL_CLOCK_OUT_OF_RANGE, CAL_NOT_FOREIGN_ITEM});
  if (MV_Status st = RetirementEnter(ctx, op, mode, item)) return st;
  if (MV_Status st = op.BeginOwn("ForeignerDeleteByIdLoc", kLockSetForeignerDeleteByIdLoc)) return st;
  if (MV_Status st = XItemIdExist(ctx, item)) return op.Fail(st, "XItemIdExist");
  char key[kSynchKeySize] = {};
  if (MV_Status st = SynchGetByXItemId(ctx, item, key)) return op.Fail(st, "SynchGetByXItemId");
  XItemId made{};
  if (mode == 0) {
    if (MV_Status st = ReferencesDelete(ctx, item)) return op.Fail(st, "ItemReferencesDelete");
    if (MV_Status st = SynchForXItemIdDelete(ctx, item)) return op.Fail(st, "SynchForXItemIdDelete");
  } else {
    std::uint16_t id = 0;
    if (MV_Status st = ItemIdGetNext(ctx, &id)) return op.Fail(st, "ItemIdGetNext");
    made = XItemId{id, ctx.nodeId};
    if (MV_Status st = SynchForXItemIdDelete(ctx, item)) return op.Fail(st, "SynchForXItemIdDelete");
    ItemRec rec{};
    if (MV_Status st = ItemGetByXItemId(ctx, item, &rec)) return op.Fail(st, "ItemGetByXItemId");
    rec.itemFlags = 0;
    rec.xItemId = made;
    rec.classId = XClassId{};
    if (MV_Status st = ItemCreationTimeSet(rec)) return op.Fail(st, "ItemCreationTimeSet");
    if (const DB_STATUS dst = d_fillnew(ITEMREC, &rec, ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_fillnew");
    if (MV_Status st = SynchForXItemIdCreate(ctx, made, key)) return op.Fail(st, "SynchForXItemIdCreate");
    if (MV_Status st = DefaultSecurityForItemAdd(ctx, ctx.nodeId, made)) {
      return op.Fail(st, "DefaultSecurityForItemAdd");
    }
    ReplaceCounts counts{};
    if (MV_Status st = ItemReferencesReplace(ctx, item, made, RetirementDeleter(ctx), &counts)) {
      return op.Fail(st, "ItemReferencesReplace");
    }
  }
  if (MV_Status st = ForeignItemRemove(ctx, op, item)) return st;

  MV_ListHandle nodes = nullptr;
  MV_Status st = RemoteNodeIdListGet(ctx, &nodes);
  if (st == 0) {
    RequestRec templ{};
    templ.XItemId = ctx.actingItem;
    templ.DataXItemId = item;
    templ.Data1 = made.itemId;
    templ.Data2 = made.nodeId;
    templ.Data4 = mode;
    const std::span<const std::byte> piece(reinterpret_cast<const std::byte*>(key), sizeof key);
    const std::span<const std::byte> pieces[] = {piece};
    MV_ListHandle ids = nullptr;
    st = EnQueueForDelRequestList(ctx, pieces, nodes, templ, &ids);
    // Lists that cannot be freed leave nothing to undo.
    if (ids != nullptr) (void)MV_ListDestroy(&ids);
    (void)MV_ListDestroy(&nodes);
    if (st != 0) return op.Fail(st, "EnQueueForDelRequestList");
  } else if (st != CAL_NO_REMOTE_NODE) {
    return op.Fail(st, "RemoteNodeIdListGet");
  }
  if ((st = op.Commit()) != 0) return st;
  *newItem = made;
  return 0;
}

// Queues TRCODE_ZWSATTENDADD to the new item's node for each event of this
// node it attends (once per event, at its first attendance in the day key).
MV_Status AttendancesAnnounce(SessionContext& ctx, XItemId item) {
  const IdKey from = IdKey().u16(item.nodeId).u16(item.itemId).u16(0);
  bool found = false;
  bool exact = false;
  MV_Status st = KeyPositionFirst(ctx, ATTENDEEREC_dayKey, from.data(), false, &found, &exact);
  XEventId previous{};
  bool any = false;
  while (st == 0 && found) {
    AttendeeRec rec{};
    if ((st = AttendeeReadRec(ctx, &rec)) != 0) break;
    if (!SameItem(rec.xAttendeeId.xItemId, item)) break;
    const XEventId event = rec.xAttendeeId.xInstanceId.xEventId;
    if (event.nodeId == ctx.nodeId &&
        !(any && event.eventId == previous.eventId && event.nodeId == previous.nodeId)) {
      RequestRec templ{};
      templ.XItemId = ctx.actingItem;
      templ.DataXItemId = item;
      templ.Data1 = event.eventId;
      templ.Data2 = event.nodeId;
      templ.Data3 = rec.xAttendeeId.xInstanceId.instanceId;
      std::uint32_t requestId = 0;
      if ((st = EnQueueRequest(ctx, TRCODE_ZWSATTENDADD, item.nodeId, templ, &requestId)) != 0) break;
      previous = event;
      any = true;
    }
    st = KeyPositionNext(ctx, ATTENDEEREC_dayKey, &found);
  }
  return st;
}

MV_Status ForeignerDeleteByIdRem(SessionContext& ctx, std::uint32_t mode, XItemId item, const ItemRec* replacement,
                                 std::uint32_t time) {
  OpFrame op(ctx, "db_ForeignerDeleteByIdRem", CAL_FOREIGNERREM_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_BAD_REPLACEMENT,
              CAL_NODE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE, CAL_NOT_FOREIGN_ITEM, CAL_REPLACEMENT_PRESENT,
              CAL_TIMESTAMP_NOT_NEWER});
  if (MV_Status st = RetirementEnter(ctx, op, mode, item)) return st;
  if (MV_Status st = op.BeginOwn("ForeignerDeleteByIdRem", kLockSetForeignerDeleteByIdRem)) return st;
  if (MV_Status st = XItemIdExist(ctx, item)) return op.Fail(st, "XItemIdExist");
  const XItemId made = mode == 1 && replacement != nullptr ? replacement->xItemId : XItemId{};
  if (mode == 0) {
    if (MV_Status st = ReferencesDelete(ctx, item)) return op.Fail(st, "ItemReferencesDelete");
    if (MV_Status st = SynchForXItemIdDelete(ctx, item)) return op.Fail(st, "SynchForXItemIdDelete");
  } else {
    const std::uint16_t node = made.nodeId;
    if (node == 0 || node == ctx.nodeId || IsForeignNode(node) || made.itemId < kFirstUserItem) {
      return op.Fail(CAL_BAD_REPLACEMENT, "replacement");
    }
    MV_Status st = XItemIdExist(ctx, made);
    if (st == 0) return op.Fail(CAL_REPLACEMENT_PRESENT, "XItemIdExist");
    if (st != CAL_ITEM_NOT_FOUND) return op.Fail(st, "XItemIdExist");
    char key[kSynchKeySize] = {};
    if ((st = SynchGetByXItemId(ctx, item, key)) != 0) return op.Fail(st, "SynchGetByXItemId");
    if ((st = SynchForXItemIdDelete(ctx, item)) != 0) return op.Fail(st, "SynchForXItemIdDelete");
    ItemRec rec = *replacement;
    rec.classId = XClassId{};
    if (const DB_STATUS dst = d_fillnew(ITEMREC, &rec, ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_fillnew");
    if ((st = SynchForXItemIdCreate(ctx, made, key)) != 0) return op.Fail(st, "SynchForXItemIdCreate");
    st = TimeStampAddOrUpdate(ctx, TS_ITEM, &made, time, TS_ATTENDING_NODE, true);
    // A newer change of the item is known here: the retirement is outdated
    // and is dropped whole, without error.
    if (st == CAL_TIMESTAMP_NOT_NEWER) {
      (void)op.Fail(st, "TimeStampAddOrUpdate");  // aborts; nothing to report
      return 0;
    }
    if (st != 0) return op.Fail(st, "TimeStampAddOrUpdate");
    for (std::uint32_t type = 1; type <= kEverybodyTypes; ++type) {
      SecurityRec sec{};
      sec.securityKey = SecurityKey{made, XItemId{}, type};
      sec.rights[0] = type == 1 ? kEverybodyReadRights : 0;
      if ((st = SecurityMakeNew(ctx, sec)) != 0) return op.Fail(st, "SecurityMakeNew");
      if ((st = TimeStampAddOrUpdate(ctx, TS_SECURITY, &sec.securityKey, time, TS_ATTENDING_NODE, false)) != 0) {
        return op.Fail(st, "TimeStampAddOrUpdate");
      }
    }
    ReplaceCounts counts{};
    if ((st = ItemReferencesReplace(ctx, item, made, RetirementDeleter(ctx), &counts)) != 0) {
      return op.Fail(st, "ItemReferencesReplace");
    }
  }
  if (MV_Status st = ForeignItemRemove(ctx, op, item)) return st;
  if (mode == 1) {
    if (MV_Status st = AttendancesAnnounce(ctx, made)) return op.Fail(st, "EnQueueRequest");
  }
  return op.Commit();
}

}  // namespace

MV_Status db_ForeignerDeleteByIdLoc(SessionContext& ctx, std::uint32_t mode, XItemId item, XItemId* newItem) {
  *newItem = {};
  const MV_Status st = ForeignerDeleteByIdLoc(ctx, mode, item, newItem);
  if (st != 0) *newItem = {};
  return ItemOperationEnd(ctx, "db_ForeignerDeleteByIdLoc", st);
}

MV_Status db_ForeignerDeleteByIdRem(SessionContext& ctx, std::uint32_t mode, XItemId item,
                                    const ItemRec* replacement, std::uint32_t time) {
  return ItemOperationEnd(ctx, "db_ForeignerDeleteByIdRem",
                          ForeignerDeleteByIdRem(ctx, mode, item, replacement, time));
}
