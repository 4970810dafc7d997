// Item deletion and replacement, the residue clean-up, and the operators'
// synchronisation-key operations.
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "caldb/events.h"
#include "caldb/groups.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "caldb/notes.h"
#include "positioning.h"
#include "recaccess.h"
#include "caldb/requestq.h"
#include "security_rights.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/tasks.h"
#include "items_synch.h"
#include "opframe.h"
#include "pl/thread.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "itemnumbers.h"
#include "timestamp_internal.h"
#include "tasks_internal.h"
#include "streams_internal.h"
#include "sessions_internal.h"
#include "requestq_internal.h"
#include "remotenode_internal.h"
#include "projects_internal.h"
#include "notes_internal.h"
#include "items_internal.h"
#include "itemdelete_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

// Item numbers below this are reserved: deletion, replacement and the residue clean-up refuse
// them, so 255 is turned away and 256 is the first number accepted.
constexpr std::uint16_t kFirstUserItem = 256;

// Both halves must match: an operator's number under another node's id is not the local operator.
bool IsLocal(XItemId item, std::uint16_t localNode, std::uint16_t op) {
  return item.nodeId == localNode && item.itemId == op;
}

// Queues `code` about `item` to every remote node; none known is no failure.
MV_Status QueueToEveryRemoteNode(SessionContext& ctx, std::uint32_t code, const RequestRec& templ) {
  // Both handles start as null, so the test before freeing `ids` also holds when the enqueue
  // failed without making a list.
  MV_ListHandle nodes = nullptr;
  MV_Status st = RemoteNodeIdListGet(ctx, &nodes);
  if (st == CAL_NO_REMOTE_NODE) return 0;
  if (st != 0) return st;
  MV_ListHandle ids = nullptr;
  st = EnQueueRequestList(ctx, code, nodes, templ, &ids);
  // Lists that cannot be freed leave nothing to undo.
  if (ids != nullptr) (void)MV_ListDestroy(&ids);
  (void)MV_ListDestroy(&nodes);
  // The result is that of the enqueue; it is kept in `st` so that freeing the lists cannot
  // overwrite it.
  return st;
}

// Whether a session thread that still runs is signed on as the item. A
// record left by a thread that is gone does not count.
MV_Status ItemSignedOn(SessionContext& ctx, XItemId item, bool* live) {
  *live = false;
  // The key is built with the item number first and the node second, so that the walk starts at
  // the records of this item.
  const IdKey key = IdKey().u16(item.itemId).u16(item.nodeId);
  bool found = false;
  bool exact = false;
  MV_Status st = KeyPositionFirst(ctx, SESSIONREC_USERKEY, key.data(), false, &found, &exact);
  while (st == 0 && found) {
    SessionRec rec{};
    if ((st = SessionReadRec(ctx, &rec)) != 0) break;
    // `exact` is not tested after positioning. This comparison does that work: when the walk
    // starts on, or runs into, another item's record, it ends with `*live` still false.
    if (!SameItem(rec.USERKEY, item)) break;
    // A zero SESSIONKEY names no thread to ask about, so such a record is passed over just like
    // one whose thread has ended.
    if (rec.SESSIONKEY != 0 && pl::thread_exists(rec.SESSIONKEY)) {
      *live = true;
      break;
    }
    // One item can have several session records, so a dead one does not settle the matter and the
    // walk goes on.
    st = KeyPositionNext(ctx, SESSIONREC_USERKEY, &found);
  }
  return st;
}

// Who may delete the item: SYSOP any; ZWSOP another node's (real or
// foreign); SYNCHOP the local node's and foreign ones; the holder of the
// resource-directory right a resource.
MV_Status MayDelete(SessionContext& ctx, const ItemRec& item, bool* allowed) {
  // The acting item decides here, not the signed-on item. With local node 1, ZWSOP of node 1 may
  // delete 300 on node 2 but not 300 on node 1.
  const XItemId acting = ctx.actingItem;
  const std::uint16_t local = ctx.nodeId;
  const std::uint16_t node = item.xItemId.nodeId;
  *allowed = IsLocal(acting, local, kSysopItem) || (IsLocal(acting, local, kZwsopItem) && node != local) ||
             (IsLocal(acting, local, kSynchopItem) && (node == local || IsForeignNode(node)));
  // The directory right is looked up only for a resource that the operator rules did not already
  // allow; for other item types the refusal stands and is reported through `*allowed`, with status
  // 0.
  if (*allowed || item.itemType != ITEM_RESOURCE) return 0;
  return CanAdminResourceDirectory(ctx, acting, allowed);
}

// Arguments are checked before the transaction opens, and sign-on, replacement and rights inside
// it before the first change. Then references are deleted or moved, the item record goes, and the
// follow-up depends on where the item lived. Each failing step returns at once, so the commit at
// the end is reached only when everything succeeded.
MV_Status ItemDeleteById(SessionContext& ctx, XItemId item, XItemId replacement, std::uint32_t mode,
                         ReplaceCounts* counts) {
  OpFrame op(ctx, "db_ItemDeleteById", CAL_ITEMDELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_BAD_REPLACEMENT,
              CAL_RESERVED_ITEM, CAL_ITEM_SIGNED_ON, CAL_NODE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (item.itemId == 0 || item.nodeId == 0) return op.Fail(CAL_ITEM_NOT_FOUND, "item id");
  if (item.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "item id");
  const bool replacing = !IsNobody(replacement);
  // A replacement must be a different, unreserved item on the same, non-foreign node. For item 300
  // on node 1, 301 on node 1 passes this test, while 301 on node 2, 255 on node 1 and 300 on node
  // 1 itself fail.
  if (replacing && (replacement.nodeId != item.nodeId || SameItem(replacement, item) ||
                    replacement.itemId < kFirstUserItem || IsForeignNode(item.nodeId))) {
    return op.Fail(CAL_BAD_REPLACEMENT, "replacement");
  }
  if (MV_Status st = op.BeginOwn("ItemDeleteById", kLockSetItemDeleteById)) return st;
  const std::uint16_t local = ctx.nodeId;
  const XItemId acting = ctx.actingItem;
  // SYSOP of the local node stands for the deleter unless a local operator is acting; in that case
  // the signed-on item and the acting item are recorded instead.
  DeleterIdentity deleter{{kSysopItem, local}, {kSysopItem, local}};
  if (IsLocalOperator(acting, local)) deleter = {ctx.signedOnItem, acting};
  // 0 local, 1 a real remote node's copy, 2 foreign.
  const std::uint16_t kind = item.nodeId == local ? 0 : IsForeignNode(item.nodeId) ? 2 : 1;

  MV_Status st = 0;
  // Sign-on is checked for local items only; copies of remote items and foreign items skip it.
  if (kind == 0) {
    bool live = false;
    if ((st = ItemSignedOn(ctx, item, &live)) != 0) return op.Fail(st, "ItemSignedOn");
    if (live) return op.Fail(CAL_ITEM_SIGNED_ON, "session");
  }
  if (replacing) {
    st = XItemIdExist(ctx, replacement);
    // The status is translated so that a caller can tell a missing replacement from a missing
    // item, which the read below reports under its own code.
    if (st == CAL_ITEM_NOT_FOUND) return op.Fail(CAL_BAD_REPLACEMENT, "replacement");
    if (st != 0) return op.Fail(st, "XItemIdExist");
  }
  // The stored record is needed before the rights check, because the resource rule depends on its
  // item type.
  ItemRec stored{};
  if ((st = ItemGetByXItemId(ctx, item, &stored)) != 0) return op.Fail(st, "ItemGetByXItemId");
  bool allowed = false;
  if ((st = MayDelete(ctx, stored, &allowed)) != 0) return op.Fail(st, "CanAdminResourceDirectory");
  if (!allowed) return op.Fail(CAL_NO_RIGHT, "acting item");

  ReplaceCounts done{};
  if (replacing) {
    if ((st = ItemReferencesReplace(ctx, item, replacement, deleter, &done)) != 0)
      return op.Fail(st, "ItemReferencesReplace");
  } else {
    RemoteNodeCollector collector(local);
    collector.collect = 0;
    // The collector takes the same 0, 1 or 2 as `kind`, so renumbering the kinds would also change
    // what the event cascade is told.
    collector.foreignEvent = kind;
    if ((st = ItemReferencesDelete(ctx, collector, item, deleter)) != 0)
      return op.Fail(st, "ItemReferencesDelete");
  }
  st = SynchForXItemIdDelete(ctx, item);
  // An item without a synchronisation key is normal here, so that status does not stop the
  // deletion.
  if (st != 0 && st != CAL_SYNCHKEY_NONE) return op.Fail(st, "SynchForXItemIdDelete");
  // d_disdel takes no item id; it disconnects and deletes the current record. The steps above have
  // moved through other records, so the item is looked up again to make it current, and nothing
  // that moves the position may come between these two calls.
  if ((st = XItemIdExist(ctx, item)) != 0) return op.Fail(st, "XItemIdExist");
  if (const DB_STATUS dst = d_disdel(ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_disdel");

  // Only a local number goes back to the local bin, and only for a local item are the remote nodes
  // told. The request carries the replacement's number and node, so that they can be read from it
  // on the other side.
  if (kind == 0) {
    if ((st = ItemIdPutBack(ctx, item.itemId)) != 0) return op.Fail(st, "ItemIdPutBack");
    RequestRec templ{};
    templ.XItemId = deleter.performer;
    templ.DataXItemId = item;
    templ.Data1 = replacement.itemId;
    templ.Data2 = replacement.nodeId;
    if ((st = QueueToEveryRemoteNode(ctx, TRCODE_ZWSITEMDELETED, templ)) != 0)
      return op.Fail(st, "EnQueueRequestList");
  } else if (kind == 1) {
    if ((st = TimeStampRemove(ctx, TS_ITEM, &item, false)) != 0) return op.Fail(st, "TimeStampRemove");
    if ((st = AgendaTimeStampsForItemDel(ctx, item)) != 0) return op.Fail(st, "AgendaTimeStampsForItemDel");
  } else if ((st = ForeignXItemIdPutBack(ctx, item)) != 0) {
    return op.Fail(st, "ForeignXItemIdPutBack");
  }
  // Security records are removed in both directions: those the item granted and those granted to
  // it.
  if ((st = SecurityDeleteAllForGrantor(ctx, item)) != 0) return op.Fail(st, "SecurityDeleteAllForGrantor");
  if ((st = SecurityDeleteAllForGrantee(ctx, item)) != 0) return op.Fail(st, "SecurityDeleteAllForGrantee");
  // The counts are handed over only after the commit succeeded, so a failed replacement never
  // reports moved references.
  if ((st = op.Commit()) != 0) return st;
  *counts = done;
  return 0;
}

}  // namespace

// ------------------------------------------------------------ the cascades

MV_Status ItemReferencesDelete(SessionContext& ctx, RemoteNodeCollector& collector, XItemId item,
                               const DeleterIdentity& deleter) {
  // The local node comes from the collector, not from the session, so a caller must have set it to
  // the right node. The first failing step skips the remaining ones, and undoing earlier deletions
  // is left to the caller's transaction.
  const std::uint16_t local = collector.localNodeId;
  MV_Status st = AttendeeItemDeleteAll(ctx, item, local);
  if (st == 0) st = EventOwnerDeleteAll(ctx, item, local, collector);
  // The empty id means there is no new owner; ItemReferencesReplace calls the same function with a
  // real one.
  if (st == 0) st = TskOwnerVisitAll(ctx, item, XItemId{});
  if (st == 0) st = GroupOwnerDeleteAll(ctx, item);
  if (st == 0) st = GroupMemberDeleteAll(ctx, item);
  if (st == 0) st = NoteOwnerDeleteAll(ctx, item);
  if (st == 0) st = ProjectOwnerDeleteAll(ctx, item);
  if (st == 0) st = StreamOwnerDeleteAll(ctx, deleter.performer, item);
  return st;
}

// Counts are gathered in a local copy and passed on only when every step succeeded. If three
// attendees were changed and the group step then fails, the caller still sees zeros.
MV_Status ItemReferencesReplace(SessionContext& ctx, XItemId item, XItemId replacement,
                                const DeleterIdentity& deleter, ReplaceCounts* counts) {
  *counts = {};
  ReplaceCounts done{};
  MV_Status st = AttendeeItemChangeAll(ctx, item, replacement, &done.attendees, ctx.nodeId);
  if (st == 0) st = EventOwnerChangeAll(ctx, item, replacement, &done.events);
  if (st == 0) st = TskOwnerVisitAll(ctx, item, replacement);
  if (st == 0) st = GroupOwnerChangeAll(ctx, item, replacement, &done.groups);
  if (st == 0) st = GroupMemberChangeAll(ctx, item, replacement);
  // The note and project totals are received only because the calls need somewhere to put them;
  // they are not part of the returned counts.
  std::uint32_t notes = 0;
  std::uint32_t projects = 0;
  if (st == 0) st = NoteOwnerChangeAll(ctx, item, replacement, &notes);
  if (st == 0) st = ProjectOwnerChangeAll(ctx, item, replacement, &projects);
  if (st == 0) st = StreamOwnerChangeAll(ctx, deleter.performer, item, replacement);
  if (st == 0) *counts = done;
  return st;
}

// Works in two passes, collecting the matching stamp ids along the key and then removing them one
// by one. Like the cascades, it opens no transaction and relies on the caller's.
MV_Status AgendaTimeStampsForItemDel(SessionContext& ctx, XItemId item) {
  const char* op = "AgendaTimeStampsForItemDel";
  std::uint8_t object[16] = {};
  // Bytes 0 and 1 hold the item number, bytes 2 and 3 the node, and the rest stays zero. On a
  // little-endian machine, item 300 on node 1 gives 2C 01 01 00.
  std::memcpy(object, &item.itemId, 2);
  std::memcpy(object + 2, &item.nodeId, 2);
  const IdKey key = TimeStampIdKey(TS_AGENDA, object);
  // Listed first: removing a stamp moves the key.
  std::vector<TimeStampId> stamps;
  bool found = false;
  bool exact = false;
  MV_Status st = KeyPositionFirst(ctx, TIMESTAMPREC_timeStampKey, key.data(), false, &found, &exact);
  while (st == 0 && found) {
    TimeStampRec rec{};
    if (const DB_STATUS dst = d_recread(&rec, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_AGENDASTAMPSDEL_DB_FAILED, dst, op, "d_recread");
    }
    // Only the four bytes that identify the item are compared, so stamps differing in the rest of
    // the object id all match. The first mismatch ends the walk, which relies on the key keeping
    // one item's stamps next to each other.
    if (rec.type != TS_AGENDA || std::memcmp(rec.objectId, object, 4) != 0) break;
    TimeStampId id{};
    TimeStampIdGet(rec, &id);
    stamps.push_back(id);
    st = KeyPositionNext(ctx, TIMESTAMPREC_timeStampKey, &found);
  }
  if (st != 0) return MV_LogFailure(DBLAYER_LOG, st, "AgendaTimeStampsForItemDel: key walk");
  for (const TimeStampId& id : stamps) {
    std::uint8_t xid[16] = {};
    // A stamp id that yields no object id is skipped and does not fail the deletion.
    if (!TimeStampIdXIdGet(id, xid)) continue;
    if ((st = TimeStampRemove(ctx, TS_AGENDA, xid, false)) != 0) {
      return MV_LogFailure(DBLAYER_LOG, st, "AgendaTimeStampsForItemDel: TimeStampRemove");
    }
  }
  return 0;
}

MV_Status db_ItemDeleteById(SessionContext& ctx, XItemId item, XItemId replacement, std::uint32_t mode,
                            ReplaceCounts* counts) {
  *counts = {};
  // The inner call is evaluated as an argument, so its OpFrame has already been destroyed when
  // ItemOperationEnd starts. The other entry points below keep the same order.
  return ItemOperationEnd(ctx, "db_ItemDeleteById", ItemDeleteById(ctx, item, replacement, mode, counts));
}

// ------------------------------------------------------------ residue

namespace {

// Removes attendee entries left behind by items that no longer exist. A non-zero `packed` names
// one item; zero sweeps every number in the local free bin.
MV_Status ItemResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t packed) {
  OpFrame op(ctx, "db_ItemResidueDeleteById", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_RESERVED_ITEM, CAL_ITEM_STILL_EXISTS});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  if (MV_Status st = op.Begin("ItemResidueDeleteById", kLockSetItemResidueDeleteById)) return st;
  const std::uint16_t local = ctx.nodeId;
  if (packed != 0) {
    // The low 16 bits are the item number and the high 16 bits the node: 0x0002012C means item 300
    // on node 2.
    const XItemId item{static_cast<std::uint16_t>(packed & 0xFFFFu), static_cast<std::uint16_t>(packed >> 16)};
    if (item.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "item id");
    MV_Status st = XItemIdExist(ctx, item);
    // The lookup is used in reverse: finding the item is the error, "not found" is the way
    // forward, and any other status is a real failure.
    if (st == 0) return op.Fail(CAL_ITEM_STILL_EXISTS, "XItemIdExist");
    if (st != CAL_ITEM_NOT_FOUND) return op.Fail(st, "XItemIdExist");
    if ((st = AttendeeItemDeleteAll(ctx, item, local)) != 0) return op.Fail(st, "ItemResidueDelete");
    return op.Commit();
  }
  // The free ids are listed first: the clean-up does not touch the bin.
  std::vector<std::uint16_t> free;
  DB_STATUS dst = d_recfrst(NEXTITEMREC, ctx.task, ctx.nodeDb);
  while (dst == 0) {
    NextItemRec rec{};
    if ((dst = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) return op.DbFail(dst, "d_recread");
    free.push_back(rec.value);
    dst = d_recnext(ctx.task, ctx.nodeDb);
  }
  // Running off the end is the normal way out of the loop, and an empty bin arrives here directly
  // with nothing to clean. Any other status means the list may be incomplete, so nothing is
  // deleted.
  if (dst != DB_NOT_FOUND) return op.DbFail(dst, "d_recnext");
  for (const std::uint16_t id : free) {
    // Bin entries hold a bare number, which is paired with the local node because only local items
    // put their numbers back there.
    if (MV_Status st = AttendeeItemDeleteAll(ctx, {id, local}, local)) return op.Fail(st, "ItemResidueDelete");
  }
  return op.Commit();
}

}  // namespace

MV_Status db_ItemResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t packed) {
  return ItemOperationEnd(ctx, "db_ItemResidueDeleteById", ItemResidueDeleteById(ctx, mode, packed));
}

// ------------------------------------------------------------ synchronisation keys

namespace {

bool IsLocalOp(const SessionContext& ctx, std::uint16_t op) { return IsLocal(ctx.actingItem, ctx.nodeId, op); }

// A read operation ends through EndRead on every path once Read has been tried, including when
// Read itself fails. Failures before that return directly.
MV_Status KeyRead(SessionContext& ctx, std::uint32_t mode, XItemId item, char* key) {
  OpFrame op(ctx, "db_SynchKeyForXItemIdGet", CAL_SYNCHBYITEM_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_SYNCHKEY_NONE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  if (MV_Status st = op.Read(kLockSetSynchKeyForXItemIdGet)) return op.EndRead(st);
  const MV_Status st = SynchGetByXItemId(ctx, item, key);
  return op.EndRead(st == 0 ? 0 : op.Fail(st, "SynchGetByXItemId"));
}

MV_Status ItemOfKey(SessionContext& ctx, std::uint32_t mode, std::string_view key, XItemId* item) {
  OpFrame op(ctx, "db_XItemIdForSynchKeyGet", CAL_SYNCHBYKEY_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_SYNCHKEY_UNKNOWN, CAL_SYNCHKEY_EMPTY});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  // Enter lets any acting item through, so the narrower rule is applied here: local operators, and
  // also the local SYNCHOP.
  if (!IsLocalOperator(ctx.actingItem, ctx.nodeId) && !IsLocalOp(ctx, kSynchopItem)) {
    return op.Fail(CAL_NO_RIGHT, "acting item");
  }
  if (MV_Status st = op.Read(kLockSetXItemIdForSynchKeyGet)) return op.EndRead(st);
  const MV_Status st = SynchGetBySynchKey(ctx, key, item);
  return op.EndRead(st == 0 ? 0 : op.Fail(st, "SynchGetBySynchKey"));
}

// The order is significant: the values index the name, transaction and lock set tables in
// KeyChangeRun, so a new kind needs an entry at the same place in each. kMod is 1 and picks the
// second entry.
enum class KeyChange { kAdd, kMod, kDel };

// Shared body of the three key changes. They differ in their table entries, in which nodes they
// accept and in the one call made inside the transaction.
MV_Status KeyChangeRun(SessionContext& ctx, KeyChange change, std::uint32_t mode, XItemId item,
                       std::string_view key) {
  static constexpr const char* kNames[] = {"db_SynchKeyForXItemIdAdd", "db_SynchKeyForXItemIdMod",
                                           "db_SynchKeyForXItemIdDel"};
  static constexpr const char* kTr[] = {"SynchKeyForXItemIdAdd", "SynchKeyForXItemIdMod", "SynchKeyForXItemIdDel"};
  static constexpr std::int32_t kSets[] = {kLockSetSynchKeyForXItemIdAdd, kLockSetSynchKeyForXItemIdMod,
                                           kLockSetSynchKeyForXItemIdDel};
  const auto index = static_cast<std::size_t>(change);
  OpFrame op(ctx, kNames[index], CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM,
              CAL_SYNCHKEY_EMPTY, CAL_SYNCHKEY_TAKEN, CAL_SYNCHKEY_PRESENT, CAL_SYNCHKEY_NONE,
              CAL_NOT_LOCAL_OR_FOREIGN});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (!IsLocalOp(ctx, kSysopItem)) return op.Fail(CAL_NO_RIGHT, "acting item");
  const bool local = item.nodeId == ctx.nodeId;
  // Changing a key is allowed for local and foreign items, while adding and deleting are limited
  // to local ones. A real remote node's item is refused in all three cases, with a status that
  // depends on the kind.
  if (change == KeyChange::kMod) {
    if (!local && !IsForeignNode(item.nodeId)) return op.Fail(CAL_NOT_LOCAL_OR_FOREIGN, "item node");
  } else if (!local) {
    return op.Fail(CAL_NOT_LOCAL_ITEM, "item node");
  }
  // The longest key accepted is one character shorter than kSynchKeySize, which leaves room for a
  // closing zero in a buffer of that size. The empty key passed for a deletion passes this test.
  if (key.size() >= kSynchKeySize) return op.Fail(CAL_ITEM_INVALID, "synchronisation key");
  if (MV_Status st = op.BeginOwn(kTr[index], kSets[index])) return st;
  MV_Status st = 0;
  switch (change) {
    case KeyChange::kAdd: st = SynchForXItemIdCreate(ctx, item, key); break;
    case KeyChange::kMod: st = SynchForXItemIdUpdate(ctx, item, key); break;
    case KeyChange::kDel:
      // Checking the item first lets a missing item be reported as such, not as a missing key.
      // Unlike in item deletion, having no key to delete is a failure here.
      st = XItemIdExist(ctx, item);
      if (st == 0) st = SynchForXItemIdDelete(ctx, item);
      break;
  }
  if (st != 0) return op.Fail(st, kTr[index]);
  // Remote nodes are told about local items only, so changing a foreign item's key queues nothing.
  // The requests are queued before the commit, and failing to queue them fails the whole change.
  if (local) {
    RequestRec templ{};
    templ.XItemId = ctx.actingItem;
    templ.DataXItemId = item;
    if ((st = QueueToEveryRemoteNode(ctx, TRCODE_ZWSITEMMODIFIED, templ)) != 0)
      return op.Fail(st, "EnQueueRequestList");
  }
  return op.Commit();
}

}  // namespace

// `key` must point to at least kSynchKeySize writable bytes, because the whole buffer is cleared
// whatever the outcome.
MV_Status db_SynchKeyForXItemIdGet(SessionContext& ctx, std::uint32_t mode, XItemId item, char* key) {
  std::memset(key, 0, kSynchKeySize);
  const MV_Status st = KeyRead(ctx, mode, item, key);
  // Cleared again so that a read that failed part way leaves no piece of a key with the caller.
  if (st != 0) std::memset(key, 0, kSynchKeySize);
  return ItemOperationEnd(ctx, "db_SynchKeyForXItemIdGet", st);
}

MV_Status db_XItemIdForSynchKeyGet(SessionContext& ctx, std::uint32_t mode, std::string_view key, XItemId* item) {
  *item = {};
  const MV_Status st = ItemOfKey(ctx, mode, key, item);
  // As with the key read, a failure hands back an empty id even if the lookup had already written
  // to it.
  if (st != 0) *item = {};
  return ItemOperationEnd(ctx, "db_XItemIdForSynchKeyGet", st);
}

MV_Status db_SynchKeyForXItemIdAdd(SessionContext& ctx, std::uint32_t mode, XItemId item, std::string_view key) {
  return ItemOperationEnd(ctx, "db_SynchKeyForXItemIdAdd", KeyChangeRun(ctx, KeyChange::kAdd, mode, item, key));
}

MV_Status db_SynchKeyForXItemIdMod(SessionContext& ctx, std::uint32_t mode, XItemId item, std::string_view key) {
  return ItemOperationEnd(ctx, "db_SynchKeyForXItemIdMod", KeyChangeRun(ctx, KeyChange::kMod, mode, item, key));
}

// A deletion needs no key text, so an empty one is passed; the kDel branch does not read it.
MV_Status db_SynchKeyForXItemIdDel(SessionContext& ctx, std::uint32_t mode, XItemId item) {
  return ItemOperationEnd(ctx, "db_SynchKeyForXItemIdDel", KeyChangeRun(ctx, KeyChange::kDel, mode, item, {}));
}
