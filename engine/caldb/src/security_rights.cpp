// The decision functions and the cascades over security records. They run
// inside the caller's transaction or lock set and read the records afresh.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dblog.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "security_rights.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

using namespace kalvor;

namespace {

// Answers from the security records what one item may do with another's agenda, groups and events,
// and creates and deletes those records along with their items. Rights lookups go through
// GranteeOrEverybodyGet, which takes the record naming the grantee and falls back to the one for
// everybody. The sysop-granted rights are read the same way with this node's SYSOP as grantor, and
// the group decisions build on them. The view of an event combines the agenda rights given by its
// owner and its other attendees. The two cascades share one loop that deletes along an index.
constexpr XItemId kEverybody{0, 0};
// Read by AgendaViewOfRights, 193 is binary 11000001: the lowest pair is 1 and shows the times of
// normal events, the pairs for class 3 and for personal events are 0 and show nothing, and the top
// pair is 3 and shows class 4 in full.
constexpr std::uint32_t kAgendaDefault = 193;

XItemId LocalSysop(const SessionContext& ctx) { return XItemId{kSysopItem, ctx.nodeId}; }

// The record (grantor, grantee, type), else the grantor's record for
// everybody: 0, CAL_SECURITY_NOT_FOUND, or a logged failure.
MV_Status GranteeOrEverybodyGet(SessionContext& ctx, XItemId grantor, XItemId grantee, std::uint32_t type,
                                SecurityRec* rec) {
  MV_Status st = SecurityGetBySecurityKey(ctx, SecurityKey{grantor, grantee, type}, rec);
  // Only a missing record leads to the everybody record. Falling back after a failed read could
  // apply broader rights than the record that names the grantee.
  if (st == CAL_SECURITY_NOT_FOUND) {
    st = SecurityGetBySecurityKey(ctx, SecurityKey{grantor, kEverybody, type}, rec);
  }
  if (st != 0) {
    *rec = SecurityRec{};
  }
  return st;
}

// Deletes the records from the first key at or after `start` for as long as
// `same` holds for them.
template <typename Same>
MV_Status DeleteAllFrom(SessionContext& ctx, std::int32_t key, const IdKey& start, Same same, MV_Status failed,
                        const char* op) {
  // Each round searches again from `start`, because the deletion took away the record the position
  // stood on. The deleted key is gone, so the same search lands on the next one, and the loop ends
  // when no key follows or `same` rejects the record.
  for (;;) {
    const char* call = "d_keyfind";
    DB_STATUS st = d_keyfind(key, start.data(), ctx.task, ctx.nodeDb);
    // The start key is usually only a lower bound that no record has; d_keynext then moves to the
    // first key after the place where it would be.
    if (st == DB_NOT_FOUND) {
      call = "d_keynext";
      st = d_keynext(key, ctx.task, ctx.nodeDb);
      if (st == DB_NOT_FOUND) {
        return 0;
      }
    }
    if (st != 0) {
      return DbFailure(DBLAYER_LOG, failed, st, op, call);
    }
    SecurityRec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(DBLAYER_LOG, failed, st, op, "d_recread");
    }
    if (!same(rec.securityKey)) {
      return 0;
    }
    if ((st = d_delete(ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(DBLAYER_LOG, failed, st, op, "d_delete");
    }
  }
}

}  // namespace

MV_Status HasBeenGranted(SessionContext& ctx, std::uint16_t localNode, XItemId grantor, XItemId grantee,
                         std::uint32_t right, bool* granted) {
  *granted = false;
  // `right` selects nothing further down: agenda is the only type this function answers for, and
  // another value is a logged failure, not a plain refusal.
  if (right != SECURITY_AGENDA) {
    return LayerFailure(DBLAYER_LOG, CAL_SEC_UNKNOWN_RIGHT, "HasBeenGranted: unknown right");
  }
  if (IsLocalOperator(grantee, localNode)) {
    *granted = true;
    return 0;
  }
  SecurityRec rec{};
  const MV_Status st = GranteeOrEverybodyGet(ctx, grantor, grantee, SECURITY_AGENDA, &rec);
  // The missing record keeps its own status so that callers can tell it from a database failure,
  // which is folded into CAL_SEC_GRANTED_FAILED.
  if (st == CAL_SECURITY_NOT_FOUND) {
    return LayerFailure(DBLAYER_LOG, st, "HasBeenGranted: no security record");
  }
  if (st != 0) {
    return LayerFailure(DBLAYER_LOG, CAL_SEC_GRANTED_FAILED, "HasBeenGranted: db_ORVIA error");
  }
  // A record naming the grantee decides even when it grants nothing.
  *granted = rec.rights[0] != 0;
  return 0;
}

MV_Status UserGrantedRightsByXItemIdGet(SessionContext& ctx, std::uint32_t type, XItemId grantor, XItemId grantee,
                                        SecurityRec* rec) {
  // The upper bound is exclusive, so sysop-granted records cannot be read through here;
  // SysopGrantedRightsByXItemIdGet reads those.
  if (type < SECURITY_AGENDA || type >= SECURITY_SYSOP_GRANTED) {
    *rec = SecurityRec{};
    return CAL_SECURITY_NOT_FOUND;
  }
  return GranteeOrEverybodyGet(ctx, grantor, grantee, type, rec);
}

MV_Status CanWorkOnBehalf(SessionContext& ctx, XItemId grantor, XItemId grantee, bool* mayWork) {
  *mayWork = false;
  SecurityRec rec{};
  if (const MV_Status st = UserGrantedRightsByXItemIdGet(ctx, SECURITY_DESIGNATE, grantor, grantee, &rec)) {
    return st;
  }
  const std::uint32_t word = rec.rights[0];
  // The full bit suffices in either record. Without it, a record naming the grantee still lets an
  // identified client work unless all of DESIGNATE_CLIENT_BITS are set, so a word of 0 permits it
  // there. The grantee in the record read back shows which of the two was found.
  if ((word & DESIGNATE_FULL) != 0) {
    *mayWork = true;
  } else if (IsNobody(rec.securityKey.grantee)) {
    // Every item grants everybody a designate record with word 1 = 0: read
    // with the identified-client rule it would let anyone act as anyone.
    *mayWork = false;
  } else {
    *mayWork = ctx.clientIdentified && (word & DESIGNATE_CLIENT_BITS) != DESIGNATE_CLIENT_BITS;
  }
  return 0;
}

MV_Status SysopGrantedRightsByXItemIdGet(SessionContext& ctx, XItemId item, SecurityRec* rec) {
  const MV_Status st = GranteeOrEverybodyGet(ctx, LocalSysop(ctx), item, SECURITY_SYSOP_GRANTED, rec);
  if (st == CAL_SECURITY_NOT_FOUND) {
    return LayerFailure(DBLAYER_LOG, st, "SysopGrantedRightsByXItemIdGet: no security record");
  }
  return st;
}

MV_Status HasSysopGrantedRight(SessionContext& ctx, XItemId item, std::uint32_t right, bool* held) {
  *held = false;
  // Answered before the lookup, which could otherwise find the everybody record and give its
  // rights to a session with no item.
  if (IsNobody(item)) {
    return 0;
  }
  if (SameItem(item, LocalSysop(ctx))) {
    *held = true;
    return 0;
  }
  SecurityRec rec{};
  if (const MV_Status st = SysopGrantedRightsByXItemIdGet(ctx, item, &rec)) {
    return LayerFailure(DBLAYER_LOG, st, "HasSysopGrantedRight: SysopGrantedRightsByXItemIdGet");
  }
  // `right` must equal one of the listed rights. Without this, a mix of several bits would pass
  // the test below as soon as one of them was granted.
  bool known = false;
  for (const std::uint32_t bit : {SYSOP_RIGHT_PUBLIC_GROUPS, SYSOP_RIGHT_SYSOP_GROUPS, SYSOP_RIGHT_RESOURCES,
                                  SYSOP_RIGHT_RESERVED, SYSOP_RIGHT_HOLIDAYS}) {
    known = known || right == bit;
  }
  *held = known && rec.securityKey.securityType == SECURITY_SYSOP_GRANTED && (rec.rights[0] & right) != 0;
  return 0;
}

MV_Status CanCreatePublicGroups(SessionContext& ctx, XItemId item, bool* held) {
  return HasSysopGrantedRight(ctx, item, SYSOP_RIGHT_PUBLIC_GROUPS, held);
}

MV_Status CanAdminSysopPublicGroups(SessionContext& ctx, XItemId item, bool* held) {
  return HasSysopGrantedRight(ctx, item, SYSOP_RIGHT_SYSOP_GROUPS, held);
}

MV_Status CanAdminResourceDirectory(SessionContext& ctx, XItemId item, bool* held) {
  return HasSysopGrantedRight(ctx, item, SYSOP_RIGHT_RESOURCES, held);
}

namespace {

constexpr std::uint32_t kPublicGroup = 0;

// The acting item may administer the SYSOP's public groups and `kind` is public.
MV_Status SysopGroupAllowed(SessionContext& ctx, std::uint32_t kind) {
  bool held = false;
  if (const MV_Status st = CanAdminSysopPublicGroups(ctx, ctx.actingItem, &held)) {
    return st;
  }
  // A missing right becomes CAL_NO_RIGHT, while a lookup that failed has already returned its own
  // status above.
  return held && kind == kPublicGroup ? 0u : MV_Status{CAL_NO_RIGHT};
}

}  // namespace

MV_Status CanManageGroup(SessionContext& ctx, const GroupRec& stored) {
  if (SameItem(stored.owner, ctx.actingItem)) {
    return 0;
  }
  // The SYSOP itself has passed the owner test above, so this branch is about other items looking
  // after its groups.
  if (SameItem(stored.owner, LocalSysop(ctx))) {
    return SysopGroupAllowed(ctx, stored.private_);
  }
  return CAL_NO_RIGHT;
}

MV_Status CanModifyGroup(SessionContext& ctx, const GroupRec& next, const GroupRec& stored) {
  const XItemId sysop = LocalSysop(ctx);
  const XItemId acting = ctx.actingItem;
  // With the owner unchanged, the one thing refused is that somebody other than the SYSOP makes a
  // SYSOP group non-public. The result does not say whether the acting item may manage the group;
  // CanManageGroup answers that.
  if (SameItem(next.owner, stored.owner)) {
    const bool othersSysopGroup = SameItem(stored.owner, sysop) && !SameItem(acting, sysop);
    return !othersSysopGroup || next.private_ == kPublicGroup ? 0u : MV_Status{CAL_NO_RIGHT};
  }
  // Handing one's own group to the SYSOP needs the same right as managing SYSOP groups, and the
  // group must be public afterwards.
  if (SameItem(stored.owner, acting) && SameItem(next.owner, sysop)) {
    return SysopGroupAllowed(ctx, next.private_);
  }
  if (SameItem(stored.owner, sysop) && SameItem(next.owner, acting)) {
    return 0;
  }
  return CAL_NO_RIGHT;
}

MV_Status DefaultSecurityForItemAdd(SessionContext& ctx, std::uint16_t localNode, XItemId item) {
  const auto make = [&](XItemId grantee, std::uint32_t type, std::uint32_t word) -> MV_Status {
    SecurityRec rec{};
    rec.securityKey = SecurityKey{item, grantee, type};
    rec.rights[0] = word;
    const MV_Status st = SecurityMakeNew(ctx, rec);
    // A duplicate is returned without a log entry but still ends the function, so the caller sees
    // CAL_DUPLICATE and the remaining records are not made.
    return st == 0 || st == CAL_DUPLICATE
               ? st
               : LayerFailure(DBLAYER_LOG, st, "DefaultSecurityForItemAdd: SecurityMakeNew");
  };
  // Gives everybody a record for each type from 1 to 6, so that later lookups find one even for
  // grantees without their own. All grant nothing except the agenda one.
  for (std::uint32_t type = 1; type <= 6; ++type) {
    if (const MV_Status st = make(kEverybody, type, type == SECURITY_AGENDA ? kAgendaDefault : 0)) {
      return st;
    }
  }
  // The SYSOP's designate record is built with `localNode` and not with the item's own node;
  // foreign items get none.
  return IsForeignNode(item.nodeId)
             ? 0u
             : make(XItemId{kSysopItem, localNode}, SECURITY_DESIGNATE, DESIGNATE_SYSOP_MARK);
}

MV_Status SecurityDeleteAllForGrantor(SessionContext& ctx, XItemId item) {
  // Zeros for grantee and type sort before the grantor's records, so the search begins at the
  // first of them.
  const IdKey start = SecurityIdKey(item.itemId, item.nodeId, 0, 0, 0);
  return DeleteAllFrom(
      ctx, SECURITYREC_grantorKey, start, [&](const SecurityKey& k) { return SameItem(k.grantor, item); },
      CAL_SEC_DELETE_GRANTOR_FAILED, "SecurityDeleteAllForGrantor");
}

MV_Status SecurityDeleteAllForGrantee(SessionContext& ctx, XItemId item) {
  IdKey start;
  // Laid out by hand because this index begins with the grantee's node and then its item, followed
  // by the grantor and the type; swapping the first two would start the search in the wrong place.
  start.u16(item.nodeId).u16(item.itemId).u16(0).u16(0).u32(0);
  return DeleteAllFrom(
      ctx, SECURITYREC_granteeKey, start, [&](const SecurityKey& k) { return SameItem(k.grantee, item); },
      CAL_SEC_DELETE_GRANTEE_FAILED, "SecurityDeleteAllForGrantee");
}

// ------------------------------------------------------------ agenda view of events

AgendaView AgendaViewOfRights(std::uint32_t word1, std::uint16_t eventClass, bool personal) {
  // The word holds four fields of two bits: bits 0-1 for normal events, 2-3 for class 3, 4-5 for
  // personal events and 6-7 for class 4. The class is tested first, so a personal event of class 3
  // uses the class 3 field.
  unsigned shift = 0;  // normal events
  if (eventClass == 3) shift = 2;
  else if (eventClass == 4) shift = 6;
  else if (personal) shift = 4;
  // With word 12, binary 1100, a class 3 event gives 3 and is shown in full, while a normal one
  // gives 0 and is hidden; 1 and 2 both show the times only.
  switch ((word1 >> shift) & 3u) {
    case 0: return AgendaView::kNone;
    case 3: return AgendaView::kFull;
    default: return AgendaView::kTimes;
  }
}

namespace {

// The event's attendees by the attendee key: whether `acting` is one, the
// other items that attend, and whether the owner is the only one.
MV_Status EventAttendeesScan(SessionContext& ctx, const EventRec& event, XItemId acting, bool* attends,
                             std::vector<XItemId>* others, bool* ownerOnly) {
  static constexpr const char* kOp = "EventViewGet";
  const XEventId& id = event.xEventId;
  *attends = false;
  *ownerOnly = true;
  bool any = false;
  const IdKey low = XAttendeeIdKey(id.eventId, id.nodeId, 0, 0, 0);
  DB_STATUS d = d_keyfind(ATTENDEEREC_attendeeKey, low.data(), ctx.task, ctx.nodeDb);
  const char* call = "d_keyfind(ATTENDEEREC_attendeeKey)";
  if (d == DB_NOT_FOUND) {
    d = d_keynext(ATTENDEEREC_attendeeKey, ctx.task, ctx.nodeDb);
    call = "d_keynext(ATTENDEEREC_attendeeKey)";
  }
  while (d == 0) {
    AttendeeRec att{};
    if ((d = d_recread(&att, ctx.task, ctx.nodeDb)) != 0) {
      call = "d_recread(ATTENDEEREC)";
      break;
    }
    const XEventId& e = att.xAttendeeId.xInstanceId.xEventId;
    if (e.eventId != id.eventId || e.nodeId != id.nodeId) return 0;
    const XItemId who = att.xAttendeeId.xItemId;
    any = true;
    // An attendee sees the event in full, so the scan stops here; `others` and `ownerOnly` may
    // then be incomplete, and the caller does not use them.
    if (SameItem(who, acting)) {
      *attends = true;
      return 0;
    }
    if (!SameItem(who, event.owner)) {
      *ownerOnly = false;
      // The same item can attend several instances of the event; listing it once saves reading its
      // rights again.
      if (std::none_of(others->begin(), others->end(), [&](XItemId x) { return SameItem(x, who); }))
        others->push_back(who);
    }
    d = d_keynext(ATTENDEEREC_attendeeKey, ctx.task, ctx.nodeDb);
    call = "d_keynext(ATTENDEEREC_attendeeKey)";
  }
  // Running off the end of the index is the normal finish; any other status here is a failure of
  // the last call named in `call`.
  if (d != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, d, kOp, call);
  *ownerOnly = *ownerOnly && any;
  return 0;
}

MV_Status EventViewDecide(SessionContext& ctx, const EventRec& event, AgendaView* view) {
  const XItemId acting = ctx.actingItem;
  bool attends = false, ownerOnly = false;
  std::vector<XItemId> grantors{event.owner};
  if (MV_Status st = EventAttendeesScan(ctx, event, acting, &attends, &grantors, &ownerOnly)) return st;
  if (attends) {
    *view = AgendaView::kFull;
    return 0;
  }
  for (const XItemId grantor : grantors) {
    if (IsNobody(grantor)) continue;
    SecurityRec rec{};
    const MV_Status st = UserGrantedRightsByXItemIdGet(ctx, SECURITY_AGENDA, grantor, acting, &rec);
    // A grantor without a record adds nothing but does not hide the event either, since the others
    // are still asked.
    if (st == CAL_SECURITY_NOT_FOUND) continue;
    if (st != 0) return st;  // logged where the read failed
    const AgendaView granted = AgendaViewOfRights(rec.rights[0], event.eventClass, ownerOnly);
    // Keeps the widest view found: times from the owner and full from an attendee give full. This
    // relies on the enumerators rising from kNone to kFull and on *view being kNone at the start.
    if (static_cast<int>(granted) > static_cast<int>(*view)) *view = granted;
    if (*view == AgendaView::kFull) break;
  }
  return 0;
}

}  // namespace

MV_Status EventViewGet(SessionContext& ctx, const EventRec& event, AgendaView* view) {
  *view = AgendaView::kNone;
  const XItemId acting = ctx.actingItem;
  if (IsNobody(acting)) return 0;
  // These cases need no rights lookup, so the current record is not disturbed and need not be
  // restored.
  if (IsLocalOperator(acting, ctx.nodeId) || SameItem(acting, event.owner) || event.eventClass == 1 ||
      event.eventClass == 2) {
    *view = AgendaView::kFull;
    return 0;
  }
  // The caller may be in the middle of a walk that ends on its current record.
  DB_ADDRESS here = 0;
  // When there is no current record to remember, there is nothing to put back and the step is
  // skipped.
  const bool restore = d_crget(&here, ctx.task, ctx.nodeDb) == 0;
  MV_Status st = EventViewDecide(ctx, event, view);
  // Restored even when the decision failed; a failure to restore is reported only if there was no
  // earlier one.
  if (restore) {
    const DB_STATUS d = d_crset(&here, ctx.task, ctx.nodeDb);
    if (st == 0 && d != 0) st = DbFailure(DBLAYER_LOG, CAL_DB_FAILED, d, "EventViewGet", "d_crset");
  }
  // The decision may have widened the view before a later read failed, so the partial result is
  // withdrawn.
  if (st != 0) *view = AgendaView::kNone;
  return st;
}
