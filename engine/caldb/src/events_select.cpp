// The event selections: attendees, events and instances found by item, by
// instance or by owner, tested by the selection predicates and added to a new
// result set of the session (or only counted). Each runs inside
// db_SetOpBegin/db_SetOpEnd; a failed selection leaves no set behind.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "caldb/events.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "caldb/recselect.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "events_read_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setkeys.h"
#include "security_rights.h"
#include "timestamp_internal.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"
#include "events_internal.h"
#include "eventreads_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// Window times are minutes and attendance days are day numbers; this is the divisor WindowDay uses
// to get from one to the other.
constexpr std::uint32_t kMinutesPerDay = 1440;
// Stands for an open window end: the largest 32-bit minute, so no later time can be expressed.
constexpr std::uint32_t kLastMinute = 0xFFFFFFFFu;

bool SameEvent(const XEventId& a, const XEventId& b) { return a.eventId == b.eventId && a.nodeId == b.nodeId; }
// An instance number means something only together with its event, so both parts of the event id
// are compared as well.
bool SameInstance(const XInstanceId& a, const XInstanceId& b) {
  return SameEvent(a.xEventId, b.xEventId) && a.instanceId == b.instanceId;
}
// An id of zeros is how a caller of db_InstanceSelectForOwner says "start from the beginning"; one
// part that is not zero makes it a real position.
bool IsZero(const XInstanceId& id) {
  return id.xEventId.eventId == 0 && id.xEventId.nodeId == 0 && id.instanceId == 0;
}

// The day number of a window edge. Day numbers are 16-bit; a window that
// reaches past the last of them stops there instead of wrapping round to
// early days.
std::uint16_t WindowDay(std::uint32_t minute) {
  // Numbering starts at 1: minutes 0 to 1439 give day 1 and minute 1440 gives day 2. Day 0 is thus
  // never returned, which keeps it free for the spans that cross midnight. The open end 0xFFFFFFFF
  // would give 2982617 and is cut to 65535; the minimum has to be taken in 32 bits, before the
  // cast.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(minute / kMinutesPerDay + 1, 0xFFFFu));
}

// Zero means that side of the window is open. This must run before the callers compare the two
// ends: a window from 5 to 0 is valid and becomes 5 to 0xFFFFFFFF, while the raw values would look
// reversed.
void WindowDefaults(std::uint32_t* start, std::uint32_t* end) {
  if (*start == 0) *start = 1;
  if (*end == 0) *end = kLastMinute;
}

// The bits that hide records from a client that never said who it is.
std::uint32_t UnidentifiedBits(const SessionContext& ctx, std::uint32_t bits, bool whatever) {
  // Callers OR the result into their exclude mask, so the caller's own bits stay in force. An
  // identified client gets no extra bits. For the others `whatever` applies the bits regardless of
  // ctx.prevClientsOnly; without it, that flag lifts them.
  if (ctx.clientIdentified) return 0;
  return whatever || !ctx.prevClientsOnly ? bits : 0;
}

// The frame of a selection: the operation's checks and log lines, the set
// operation's bracket and the new set.
class Selection {
 public:
  Selection(SessionContext& ctx, const char* name, MV_Status dbFailed, std::initializer_list<MV_Status> quiet)
      : ctx_(ctx), op_(ctx, name, dbFailed, quiet) {}

  OpFrame& op() { return op_; }
  std::uint32_t setId() const { return setId_; }

  // Opens the bracket and, unless only counting, creates the set and makes
  // it current.
  MV_Status Begin(std::int32_t lockSet, const char* name, std::uint16_t setClass, bool build) {
    // Kept for End, which must close the bracket with the lock set it was opened with.
    lockSet_ = lockSet;
    if (MV_Status st = db_SetOpBegin(ctx_, lockSet, name)) return op_.Fail(st, "db_SetOpBegin");
    // Set only after the bracket is open: End looks at it so that a selection refused earlier, or
    // whose db_SetOpBegin failed, closes nothing.
    begun_ = true;
    if (!build) return 0;
    kaltmp::SetRec descriptor{};
    if (MV_Status st = SetCreate(ctx_, setClass, &descriptor)) return op_.Fail(st, "SetCreate");
    // Recorded before the set is made current, so that End knows which set to remove if
    // SetMakeCurrent fails.
    setId_ = descriptor.setId;
    const MV_Status st = SetMakeCurrent(ctx_, setId_, nullptr);
    return st == 0 ? 0 : op_.Fail(st, "SetMakeCurrent");
  }

  // Adds the node database's current record: true when it joined, false when
  // it was in the set already.
  MV_Status Add(const void* identity, bool* added) {
    // What joins the set is the record the node database is positioned on, with `identity` naming
    // it. Callers must therefore make the record current again after any read that may have moved
    // the position. A member met twice is no failure; `added` lets the caller count it once.
    const MV_Status st = SetSelectMemberToCurrent(ctx_, identity);
    *added = st == 0;
    if (st == SET_ALREADY_MEMBER) return 0;
    return st == 0 ? 0 : op_.Fail(st, "SetSelectMemberToCurrent");
  }

  // Closes the bracket. A failed selection takes its set with it: the
  // result-set database's db_SetOpEnd removes it, the index-file store is told.
  MV_Status End(MV_Status st) {
    // Every path after Begin has to come through here, including a failed Begin, or the bracket
    // would stay open. The selection's own status is handed to db_SetOpEnd so that the bracket is
    // closed as a success or as a failure.
    if (begun_) {
      const bool inDatabase = ctx_.sets.ndx == nullptr;
      // The index-file store is in use when ctx_.sets.ndx is set. Its set is deleted while the
      // bracket is still open.
      if (st != 0 && setId_ != 0 && !inDatabase) (void)SetDelete(ctx_, setId_);  // already failing: nothing to add
      const MV_Status end = db_SetOpEnd(ctx_, lockSet_, st, false);
      // A failure to close becomes the result only if the selection had succeeded; otherwise the
      // first error is the one the caller sees.
      if (st == 0 && end != 0) st = op_.Fail(end, "db_SetOpEnd");
    }
    // Finish hands setId_ to the caller, so a failure must not leave the id of a removed set in
    // it.
    if (st != 0) setId_ = 0;
    return st;
  }

 private:
  SessionContext& ctx_;
  OpFrame op_;
  std::int32_t lockSet_ = -1;
  bool begun_ = false;
  // Zero until SetCreate succeeds, and throughout a selection that only counts.
  std::uint32_t setId_ = 0;
};

// Reads `instance` and `event` of an attendee when the masks need them, only
// when they differ from the ones read last; the attendee stays the current
// record.
struct AttendeeContext {
  // The need flags come from the selection's masks and stay fixed; the have flags say whether the
  // records below hold a completed read. The zeroed records alone could not tell that, since an id
  // of zeros would compare equal to them.
  bool needInstance = false;
  bool needEvent = false;
  bool haveInstance = false;
  bool haveEvent = false;
  InstanceRec instance{};
  EventRec event{};

  MV_Status Load(SessionContext& ctx, OpFrame& op, const AttendeeRec& att) {
    const XInstanceId& id = att.xAttendeeId.xInstanceId;
    // Attendees of one instance often follow each other, so the last records are kept. Going from
    // event 7, instance 1 to event 7, instance 2 rereads the instance but not the event.
    const bool readInstance = needInstance && !(haveInstance && SameInstance(instance.xInstanceId, id));
    const bool readEvent = needEvent && !(haveEvent && SameEvent(event.xEventId, id.xEventId));
    if (!readInstance && !readEvent) return 0;
    // The reads below move the current record, and Selection::Add joins whatever is current. The
    // position is saved here and put back at the end; an error return skips that, as the selection
    // ends with it.
    DB_ADDRESS here = 0;
    if (MV_Status st = db_CurrentRecContextGet(ctx, &here)) return op.Fail(st, "db_CurrentRecContextGet");
    if (readInstance) {
      // Cleared before the read, so that a failed read cannot leave a partly filled record marked
      // as usable.
      haveInstance = false;
      const MV_Status st =
          InstanceGetByXInstanceId(ctx, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId, &instance);
      if (st != 0) return op.Fail(st, "InstanceGetByXInstanceId");
      haveInstance = true;
    }
    if (readEvent) {
      haveEvent = false;
      const MV_Status st = EventGetByXEventId(ctx, id.xEventId.eventId, id.xEventId.nodeId, &event);
      if (st != 0) return op.Fail(st, "EventGetByXEventId");
      haveEvent = true;
    }
    const MV_Status st = db_CurrentRecContextSet(ctx, here);
    return st == 0 ? 0 : op.Fail(st, "db_CurrentRecContextSet");
  }
};

// The attendances of one item in the window, by its day key: the days of the
// window first, then the spans of day number 0 (those that cross midnight).
// `accept` decides and adds; it sets `stop` to end the whole selection.
template <class Accept>
MV_Status ItemAttendancesWalk(SessionContext& ctx, OpFrame& op, XItemId item, std::uint16_t firstDay,
                              std::uint16_t lastDay, Accept accept, bool* stop) {
  // The first scan runs from firstDay through lastDay, the second over day 0. For minutes 1440 to
  // 4319 these are days 2 to 3, then 0. WindowDay gives no 0, so no attendance is met in both
  // scans. Days are coarser than the window and day 0 says nothing about the date, so `accept`
  // must still test the times.
  for (int scan = 0; scan < 2 && !*stop; ++scan) {
    const std::uint16_t day = scan == 0 ? firstDay : 0;
    const IdKey key = IdKey().u16(item.nodeId).u16(item.itemId).u16(day);
    bool found = false, exact = false;
    if (MV_Status st = KeyPositionFirst(ctx, ATTENDEEREC_dayKey, key.data(), false, &found, &exact))
      return op.Fail(st, "KeyPositionFirst");
    // The key position may land on a later key when there is no equal one. That is a good start
    // for the first scan, as the window's first day may be empty, but for day 0 it means the item
    // has no such spans.
    if (scan == 1 && !exact) continue;
    while (found && !*stop) {
      AttendeeRec att{};
      if (MV_Status st = AttendeeReadRec(ctx, &att)) return op.Fail(st, "AttendeeReadRec");
      // The key runs on into the next item's attendances, so the end of this item has to be
      // recognised from the record.
      if (!SameItem(att.xAttendeeId.xItemId, item)) break;
      if (scan == 0 ? att.day > lastDay : att.day != 0) break;
      // `accept` may read other records but must leave the attendee current and the day key where
      // it is, since the walk goes on from there.
      if (MV_Status st = accept(att)) return st;
      if (*stop) break;
      if (MV_Status st = KeyPositionNext(ctx, ATTENDEEREC_dayKey, &found)) return op.Fail(st, "KeyPositionNext");
    }
  }
  return 0;
}

// The events an owner owns, in owner-key order (listed before anything else
// moves the key).
MV_Status OwnerEventsGet(SessionContext& ctx, OpFrame& op, XItemId owner, std::vector<EventRec>* events) {
  // Finds the first event with this owner; the following ones are neighbours in the key and are
  // read until the owner changes.
  DB_STATUS e = d_keyfind(EVENTREC_owner, &owner, ctx.task, ctx.nodeDb);
  // Follows the loop so that a failure is logged under the engine call that really returned it.
  const char* call = "d_keyfind(EVENTREC_owner)";
  while (e == 0) {
    EventRec ev{};
    if (MV_Status st = EventReadRec(ctx, &ev)) return op.Fail(st, "EventReadRec");
    if (!SameItem(ev.owner, owner)) return 0;
    events->push_back(ev);
    e = d_keynext(EVENTREC_owner, ctx.task, ctx.nodeDb);
    call = "d_keynext(EVENTREC_owner)";
  }
  // Not found covers both an owner without events and the end of the key; either way the list
  // holds what there is and the result is success.
  return e == DB_NOT_FOUND ? 0 : op.DbFail(e, call);
}

// The instances of an event in set order.
MV_Status EventInstancesGet(SessionContext& ctx, OpFrame& op, const XEventId& id, std::vector<InstanceRec>* list) {
  // Besides checking the id, this makes the event the current record, which d_setor then turns
  // into the owner of the instance set. The two calls must stay in this order with no read between
  // them.
  if (MV_Status st = XEventIdExist(ctx, id.eventId, id.nodeId)) return op.Fail(st, "XEventIdExist");
  DB_STATUS e = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  if (e != 0) return op.DbFail(e, "d_setor(EVENTINSTANCESET)");
  e = d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  const char* call = "d_findfm(EVENTINSTANCESET)";
  while (e == 0) {
    InstanceRec rec{};
    if (MV_Status st = InstanceReadRec(ctx, &rec)) return op.Fail(st, "InstanceReadRec");
    list->push_back(rec);
    e = d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    call = "d_findnm(EVENTINSTANCESET)";
  }
  // An event without instances ends the set at once and adds nothing to the list; that is a
  // success here.
  return e == DB_END_OF_SET ? 0 : op.DbFail(e, call);
}

// Adds every attendee of the instance (made the attendee set's owner here)
// that `test` accepts, counting each.
template <class Test>
MV_Status InstanceAttendeesAdd(SessionContext& ctx, Selection& sel, const XInstanceId& id, Test test,
                               std::uint32_t* count) {
  OpFrame& op = sel.op();
  const XEventId& e = id.xEventId;
  // Makes the instance the current record for d_setor below; a missing instance fails the whole
  // selection.
  if (MV_Status st = XInstanceIdExist(ctx, e.eventId, e.nodeId, id.instanceId))
    return op.Fail(st, "XInstanceIdExist");
  DB_STATUS d = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  if (d != 0) return op.DbFail(d, "d_setor(INSTANCEATTENDEESET)");
  d = d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  const char* call = "d_findfm(INSTANCEATTENDEESET)";
  while (d == 0) {
    AttendeeRec att{};
    if (MV_Status st = AttendeeReadRec(ctx, &att)) return op.Fail(st, "AttendeeReadRec");
    // The attendee just read is still current here, which Add depends on. `test` should therefore
    // judge from the records it already has and not read others.
    if (test(att)) {
      bool added = false;
      if (MV_Status st = sel.Add(&att.xAttendeeId, &added)) return st;
      // An instance listed twice with three attendees adds 3 to the count, not 6: the second time
      // Add reports them as members already.
      if (added) ++*count;
    }
    d = d_findnm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
    call = "d_findnm(INSTANCEATTENDEESET)";
  }
  return d == DB_END_OF_SET ? 0 : op.DbFail(d, call);
}

// The outputs every selection clears on failure.
MV_Status Finish(Selection& sel, MV_Status st, std::uint32_t* setId, std::uint32_t* count) {
  // Closing the bracket can itself fail, so the status is final only after End. Callers store
  // their count before calling, and it is cleared here if the selection failed in the end.
  st = sel.End(st);
  *setId = sel.setId();
  if (st != 0) *count = 0;
  return st;
}

}  // namespace

// Goes through the items given, or all items when the list is null or empty, and tests each one's
// attendances in the window. Mode 0 builds the set, mode 1 only counts. An attendance must pass
// the predicate first and then the acting item's view of its event; the limit applies to those
// that pass both.
MV_Status db_AttendSelect(SessionContext& ctx, std::uint32_t mode, XItemId /*unused*/, std::uint32_t statusMask,
                          std::uint32_t include, std::uint32_t exclude, std::uint16_t requiredNode,
                          std::uint16_t excludedNode, std::uint32_t windowStart, std::uint32_t windowEnd,
                          std::uint32_t reminderStart, std::uint32_t reminderEnd, MV_ListHandle items,
                          std::uint32_t limit, std::uint32_t* setId, std::uint32_t* count,
                          std::uint8_t* limitReached) {
  *setId = *count = 0;
  *limitReached = 0;
  Selection sel(ctx, "db_AttendSelect", CAL_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND, CAL_RESERVED_ITEM,
                 CAL_AGENDA_RANGE, CAL_RD_REMINDER_RANGE});
  OpFrame& op = sel.op();
  if (!ctx.baseOpen) return op.Fail(CAL_BASE_NOT_OPEN, "base not open");
  if (IsNobody(ctx.actingItem)) return op.Fail(CAL_NOT_SIGNED_ON, "not signed on");
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  // Both windows get their defaults before the range checks, so an open end is not taken for a
  // reversed window.
  WindowDefaults(&windowStart, &windowEnd);
  WindowDefaults(&reminderStart, &reminderEnd);
  if (windowEnd < windowStart) return op.Fail(CAL_AGENDA_RANGE, "window");
  if (reminderEnd < reminderStart) return op.Fail(CAL_RD_REMINDER_RANGE, "reminder window");
  exclude |= UnidentifiedBits(ctx, kUnidentifiedAttendExclude, false);
  const AttendCriteria criteria{windowStart, windowEnd, reminderStart, reminderEnd, statusMask,
                                include,     exclude,   requiredNode,  excludedNode};
  AttendeeContext loaded;
  EventViews views;
  // Either mask can ask about the instance or the event, so the two are combined. When neither
  // does, the walk reads attendee records alone and the predicate gets null for the missing
  // record.
  loaded.needInstance = ((include | exclude) & kAttendNeedsInstance) != 0;
  loaded.needEvent = ((include | exclude) & kAttendNeedsEvent) != 0;
  std::uint32_t counted = 0;
  bool reached = false;
  MV_ListHandle all = nullptr;
  // The bracket is opened in both modes, since counting needs the locks too; only mode 0 creates a
  // set.
  MV_Status st = sel.Begin(kLockSetAttendSelect, "AttendSelect", SETCLASS_ATTENDEE, mode == 0);
  std::uint32_t listed = 0;
  if (st == 0 && items != nullptr && MV_ListGetElemNum(items, &listed) != 0) listed = 0;
  if (st == 0 && listed == 0) {
    // The selection's own list, filled with identities without data and destroyed below whether or
    // not the walk succeeds.
    if (MV_ListCreate(&all, sizeof(XItemId), 0, MV_LIST_NODATA, nullptr, nullptr) != 0) {
      st = op.Fail(CAL_LIST_FAILED, "MV_ListCreate");
    } else if ((st = XItemIdListForAllBuild(ctx, all)) != 0) {
      st = op.Fail(st, "XItemIdListForAllBuild");
    }
    items = all;
  }
  const std::uint16_t firstDay = WindowDay(windowStart);
  const std::uint16_t lastDay = WindowDay(windowEnd);
  XItemId item{};
  // After a failed start the list is not touched: the status is set to the end of the list and the
  // loop body is skipped.
  for (MV_Status g = st == 0 ? MV_ListGetFirst(items, &item, nullptr) : MV_LIST_END; g == 0 && st == 0 && !reached;
       g = MV_ListGetNext(items, &item, nullptr)) {
    ItemRec rec{};
    // An unknown item ends the whole selection instead of being passed over. This check comes
    // before the reserved one, so a low number that does not exist is reported as not found.
    if ((st = ItemGetByXItemId(ctx, item, &rec)) != 0) {
      st = op.Fail(st, "ItemGetByXItemId");
      break;
    }
    if (item.itemId < 256) {
      st = op.Fail(CAL_RESERVED_ITEM, "reserved item");
      break;
    }
    st = ItemAttendancesWalk(
        ctx, op, item, firstDay, lastDay,
        [&](const AttendeeRec& att) -> MV_Status {
          // Must come before the predicate, which reads the instance and event held in `loaded`.
          // The attendee is current again afterwards.
          if (MV_Status s = loaded.Load(ctx, op, att)) return s;
          if (!AttendSelectMatch(att, loaded.needInstance ? &loaded.instance : nullptr,
                                 loaded.needEvent ? &loaded.event : nullptr, criteria))
            return 0;
          AgendaView view = AgendaView::kNone;
          // Asked only for attendances the predicate accepted; `views` remembers the answer, so
          // further attendances of the same event need no new decision. The current record stays
          // in place for Add.
          if (MV_Status s = views.OfId(ctx, op, att.xAttendeeId.xInstanceId.xEventId, &view)) return s;
          if (view == AgendaView::kNone) return 0;
          // Tested before counting, so `reached` means that a further match exists. With a limit
          // of 2, two matches leave it false and the third sets it without being counted. A limit
          // of 0 is no limit.
          if (limit != 0 && counted == limit) {
            reached = true;
            return 0;
          }
          ++counted;
          if (mode != 0) return 0;
          bool added = false;
          return sel.Add(&att.xAttendeeId, &added);
        },
        &reached);
  }
  if (all != nullptr) (void)MV_ListDestroy(&all);  // the selection's own copy; its loss frees nothing more
  *count = counted;
  st = Finish(sel, st, setId, count);
  // Reported only for a selection that succeeded; on failure it keeps the 0 set at entry.
  if (st == 0) *limitReached = reached ? 1 : 0;
  return st;
}

// For each instance listed, adds the attendees the predicate accepts. A set is created in every
// case, so a null or empty list gives an empty set and a count of 0. One missing instance fails
// the selection, while one whose event the acting item may not view is passed over.
MV_Status db_AttendSelectForEvInsts(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                    std::uint32_t exclude, MV_ListHandle instances, std::uint32_t* setId,
                                    std::uint32_t* count) {
  *setId = *count = 0;
  Selection sel(ctx, "db_AttendSelectForEvInsts", CAL_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_INSTANCE_NOT_FOUND});
  OpFrame& op = sel.op();
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  EventViews views;
  exclude |= UnidentifiedBits(ctx, kUnidentifiedAttendExclude, false);
  // The event record is read only if a mask bit depends on it; otherwise the predicate is given
  // null.
  const bool needEvent = ((include | exclude) & kAttendNeedsEvent) != 0;
  std::uint32_t counted = 0;
  MV_Status st = sel.Begin(kLockSetAttendSelectForEvInsts, "AttendSelectForEvInsts", SETCLASS_ATTENDEE, true);
  XInstanceId id{};
  for (MV_Status g = st == 0 && instances != nullptr ? MV_ListGetFirst(instances, &id, nullptr) : MV_LIST_END;
       g == 0 && st == 0; g = MV_ListGetNext(instances, &id, nullptr)) {
    EventRec ev{};
    if (needEvent) {
      st = EventGetByXEventId(ctx, id.xEventId.eventId, id.xEventId.nodeId, &ev);
      // The caller named an instance, so a missing event is reported as a missing instance. This
      // also makes the code the same whether or not the masks caused the event to be read.
      if (st == CAL_EVENT_NOT_FOUND) st = CAL_INSTANCE_NOT_FOUND;
      if (st != 0) {
        st = op.Fail(st, "EventGetByXEventId");
        break;
      }
    }
    InstanceRec inst{};
    if ((st = InstanceGetByXInstanceId(ctx, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId, &inst)) != 0) {
      st = op.Fail(st, "InstanceGetByXInstanceId");
      break;
    }
    AgendaView view = AgendaView::kNone;
    // EventViews reports its own failures through the frame, so the status is passed on without
    // being logged again.
    if ((st = views.OfId(ctx, op, id.xEventId, &view)) != 0) break;
    if (view == AgendaView::kNone) continue;
    st = InstanceAttendeesAdd(
        ctx, sel, id,
        [&](const AttendeeRec& att) {
          return AttendInstancesSelectMatch(att, &inst, needEvent ? &ev : nullptr, include, exclude);
        },
        &counted);
  }
  *count = counted;
  return Finish(sel, st, setId, count);
}

// Goes from the owner's events to their instances and on to the attendees. The masks and the view
// are applied once per event; the attendees of an event that passes are all added.
MV_Status db_AttendSelectForOwner(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                  std::uint32_t exclude, XItemId owner, std::uint32_t* setId,
                                  std::uint32_t* count) {
  *setId = *count = 0;
  Selection sel(ctx, "db_AttendSelectForOwner", CAL_RD_ATTENDFOROWNER_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND});
  OpFrame& op = sel.op();
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  EventViews views;
  exclude |= UnidentifiedBits(ctx, kUnidentifiedOwnerExclude, false);
  std::uint32_t counted = 0;
  MV_Status st = sel.Begin(kLockSetAttendSelectForOwner, "AttendSelectForOwner", SETCLASS_ATTENDEE, true);
  // Tells an unknown owner, which is a failure, from a known one without events, which gives an
  // empty set.
  if (st == 0 && (st = XItemIdExist(ctx, owner)) != 0) st = op.Fail(st, "XItemIdExist");
  std::vector<EventRec> events;
  // The events are copied out first because the set walks below move the database position that
  // the owner key walk relies on.
  if (st == 0) st = OwnerEventsGet(ctx, op, owner, &events);
  for (const EventRec& ev : events) {
    if (st != 0) break;
    if (!AttendeeOwnerSelectMatch(ev, include, exclude)) continue;
    AgendaView view = AgendaView::kNone;
    if ((st = views.Of(ctx, op, ev, &view)) != 0) break;
    if (view == AgendaView::kNone) continue;
    std::vector<InstanceRec> instances;
    if ((st = EventInstancesGet(ctx, op, ev.xEventId, &instances)) != 0) break;
    for (const InstanceRec& inst : instances) {
      // The masks were already applied to the event, so every attendee is accepted. A failure
      // leaves only this inner loop; the check at the top of the outer one ends the rest.
      if ((st = InstanceAttendeesAdd(
               ctx, sel, inst.xInstanceId, [](const AttendeeRec&) { return true; }, &counted)))
        break;
    }
  }
  *count = counted;
  return Finish(sel, st, setId, count);
}

MV_Status db_EventSelectForOwner(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                 std::uint32_t exclude, XItemId owner, std::uint32_t* setId,
                                 std::uint32_t* count) {
  *setId = *count = 0;
  Selection sel(ctx, "db_EventSelectForOwner", CAL_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND});
  OpFrame& op = sel.op();
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  EventViews views;
  // Passes true, unlike the attendee selections: a client that is not identified gets these bits
  // even when ctx.prevClientsOnly is set.
  exclude |= UnidentifiedBits(ctx, kUnidentifiedOwnerExclude, true);
  // Whether an event is personal takes a further call per event, so it is asked only if a mask
  // mentions it. Otherwise the predicate sees false, which no mask bit then looks at.
  const bool needPersonal = ((include | exclude) & kPersonalBit) != 0;
  std::uint32_t counted = 0;
  MV_Status st = sel.Begin(kLockSetEventSelectForOwner, "EventSelectForOwner", SETCLASS_EVENT, true);
  ItemRec rec{};
  if (st == 0 && (st = ItemGetByXItemId(ctx, owner, &rec)) != 0) st = op.Fail(st, "ItemGetByXItemId");
  std::vector<EventRec> events;
  if (st == 0) st = OwnerEventsGet(ctx, op, owner, &events);
  for (const EventRec& ev : events) {
    if (st != 0) break;
    bool personal = false;
    if (needPersonal &&
        (st = IsPersonalEvent(ctx, ev.xEventId.eventId, ev.xEventId.nodeId, owner, &personal)) != 0) {
      st = op.Fail(st, "IsPersonalEvent");
      break;
    }
    if (!EventOwnerSelectMatch(ev, include, exclude, personal)) continue;
    AgendaView view = AgendaView::kNone;
    if ((st = views.Of(ctx, op, ev, &view)) != 0) break;
    if (view == AgendaView::kNone) continue;
    // The list walk, the personal test and the view may have left another record current. This
    // makes the event current again, right before Add joins it.
    if ((st = XEventIdExist(ctx, ev.xEventId.eventId, ev.xEventId.nodeId)) != 0) {
      st = op.Fail(st, "XEventIdExist");
      break;
    }
    bool added = false;
    if ((st = sel.Add(&ev.xEventId, &added)) == 0 && added) ++counted;
  }
  *count = counted;
  return Finish(sel, st, setId, count);
}

// Collects the events a remote item attends and keeps those FullyRemoteEventForItem confirms. The
// item must exist and belong to another node. Without an agenda time stamp for it the result is an
// empty set, not a failure.
MV_Status db_FulRemEventSelectForItem(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                      std::uint32_t exclude, XItemId item, std::uint32_t* setId,
                                      std::uint32_t* count) {
  *setId = *count = 0;
  Selection sel(ctx, "db_FulRemEventSelectForItem", CAL_RD_FULREM_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND, CAL_NOT_REMOTE_ITEM});
  OpFrame& op = sel.op();
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  EventViews views;
  exclude |= UnidentifiedBits(ctx, kUnidentifiedOwnerExclude, true);
  std::uint32_t counted = 0;
  MV_Status st = sel.Begin(kLockSetFulRemEventSelectForItem, "FulRemEventSelectForItem", SETCLASS_EVENT, true);
  if (st == 0 && (st = XItemIdExist(ctx, item)) != 0) st = op.Fail(st, "XItemIdExist");
  if (st == 0 && !IsRemoteNode(item.nodeId, ctx.nodeId)) st = op.Fail(CAL_NOT_REMOTE_ITEM, "item node");
  bool held = false;
  if (st == 0) {
    // Laid out as the identity of an agenda stamp: the item followed by a window, here 0 to 0.
    // TimeStampIdXIdSet receives it as a plain pointer, so the order and types of the fields
    // matter.
    struct {
      XItemId item;
      std::uint32_t start, end;
    } agenda{item, 0, 0};
    TimeStampId stamp{};
    if (!TimeStampIdXIdSet(TS_AGENDA, &agenda, &stamp)) {
      st = op.Fail(CAL_FAILED, "TimeStampIdXIdSet");
    } else {
      st = TimeStampGetByTimeStampId(ctx, stamp, nullptr);
      held = st == 0;
      // No stamp means the agenda is not held here: `held` stays false, the attendance walk is
      // skipped and the selection goes on to succeed with nothing in it.
      if (st == CAL_TIMESTAMP_NOT_FOUND) st = 0;
      else if (st != 0) st = op.Fail(st, "TimeStampGetByTimeStampId");
    }
  }
  // The item's events, each once, in the order its attendances name them.
  std::vector<XEventId> events;
  if (st == 0 && held) {
    // Day 0 is the lowest day, so starting there covers all of the item's attendances in one walk,
    // those that cross midnight included.
    const IdKey key = IdKey().u16(item.nodeId).u16(item.itemId).u16(0);
    bool found = false, exact = false;
    if ((st = KeyPositionFirst(ctx, ATTENDEEREC_dayKey, key.data(), false, &found, &exact)) != 0)
      st = op.Fail(st, "KeyPositionFirst");
    while (st == 0 && found) {
      AttendeeRec att{};
      if ((st = AttendeeReadRec(ctx, &att)) != 0) {
        st = op.Fail(st, "AttendeeReadRec");
        break;
      }
      if (!SameItem(att.xAttendeeId.xItemId, item)) break;
      const XEventId& e = att.xAttendeeId.xInstanceId.xEventId;
      // The key orders by day, so one event can come back after others. Attendances naming events
      // 5, 9, 5 give the list 5, 9; comparing with the last entry alone would let the second 5 in.
      if (std::none_of(events.begin(), events.end(), [&](const XEventId& x) { return SameEvent(x, e); }))
        events.push_back(e);
      if ((st = KeyPositionNext(ctx, ATTENDEEREC_dayKey, &found)) != 0) st = op.Fail(st, "KeyPositionNext");
    }
  }
  for (const XEventId& e : events) {
    if (st != 0) break;
    bool fullyRemote = false;
    EventRec ev{};
    // Run after the attendance walk has finished, so its own reads cannot disturb the key
    // position. It also fills `ev`, which the predicate and the view use.
    if ((st = FullyRemoteEventForItem(ctx, e, item, &fullyRemote, &ev)) != 0) {
      st = op.Fail(st, "FullyRemoteEventForItem");
      break;
    }
    if (!fullyRemote || !AttendeeOwnerSelectMatch(ev, include, exclude)) continue;
    AgendaView view = AgendaView::kNone;
    if ((st = views.Of(ctx, op, ev, &view)) != 0) break;
    if (view == AgendaView::kNone) continue;
    // Makes the event the current record again for Add, after the reads above.
    if ((st = XEventIdExist(ctx, e.eventId, e.nodeId)) != 0) {
      st = op.Fail(st, "XEventIdExist");
      break;
    }
    bool added = false;
    if ((st = sel.Add(&ev.xEventId, &added)) == 0 && added) ++counted;
  }
  *count = counted;
  return Finish(sel, st, setId, count);
}

// Selects an owner's instances page by page. `after` names the last instance of the previous page
// and `last` returns the one to continue from. With a limit of 2 and matches A, B and C, the first
// call counts A and B, sets limitReached and returns B; a call with `after` B begins at C. Mode 1
// counts without building a set.
MV_Status db_InstanceSelectForOwner(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                    std::uint32_t exclude, XItemId owner, std::uint32_t windowStart,
                                    std::uint32_t windowEnd, XInstanceId after, std::uint32_t limit,
                                    std::uint32_t* setId, std::uint32_t* count, std::uint8_t* limitReached,
                                    XInstanceId* last) {
  *setId = *count = 0;
  *limitReached = 0;
  *last = XInstanceId{};
  Selection sel(ctx, "db_InstanceSelectForOwner", CAL_DB_FAILED,
                {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_ITEM_NOT_FOUND, CAL_EVENT_NOT_FOUND,
                 CAL_INSTANCE_NOT_FOUND, CAL_AGENDA_RANGE});
  OpFrame& op = sel.op();
  if (!ctx.baseOpen) return op.Fail(CAL_BASE_NOT_OPEN, "base not open");
  if (IsNobody(ctx.actingItem)) return op.Fail(CAL_NOT_SIGNED_ON, "not signed on");
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  WindowDefaults(&windowStart, &windowEnd);
  if (windowEnd < windowStart) return op.Fail(CAL_AGENDA_RANGE, "window");
  const bool needPersonal = ((include | exclude) & kPersonalBit) != 0;
  std::uint32_t counted = 0;
  bool reached = false;
  // Kept in both modes, so a count can be paged as well. It stays zero when nothing matched, and
  // zero passed as `after` starts from the beginning.
  XInstanceId lastCounted{};
  MV_Status st = sel.Begin(kLockSetInstanceSelectForOwner, "InstanceSelectForOwner", SETCLASS_INSTANCE, mode == 0);
  ItemRec rec{};
  if (st == 0 && (st = ItemGetByXItemId(ctx, owner, &rec)) != 0) st = op.Fail(st, "ItemGetByXItemId");
  std::vector<EventRec> events;
  if (st == 0 && !IsZero(after)) {
    // Continue with the event of the instance given, then the events after
    // it in owner-key order.
    EventRec first{};
    bool found = false;
    const XEventId& e = after.xEventId;
    // Event and instance are checked separately, so the caller learns which of them is gone since
    // the previous page.
    if ((st = EventGetByXEventId(ctx, e.eventId, e.nodeId, nullptr)) != 0) {
      st = op.Fail(st, "EventGetByXEventId");
    } else if ((st = XInstanceIdExist(ctx, e.eventId, e.nodeId, after.instanceId)) != 0) {
      st = op.Fail(st, "XInstanceIdExist");
    } else if ((st = KeyPositionByXEventIdSet(ctx, EVENTREC_owner, e.eventId, e.nodeId, false, &found, &first)) !=
               0) {
      st = op.Fail(st, "KeyPositionByXEventIdSet");
    }
    // If the event of `after` belongs to another owner, the list stays empty and the selection
    // succeeds with no instance.
    for (bool more = st == 0 && SameItem(first.owner, owner); more;) {
      events.push_back(first);
      const DB_STATUS d = d_keynext(EVENTREC_owner, ctx.task, ctx.nodeDb);
      if (d == DB_NOT_FOUND) break;
      if (d != 0) {
        st = op.DbFail(d, "d_keynext(EVENTREC_owner)");
        break;
      }
      if ((st = EventReadRec(ctx, &first)) != 0) {
        st = op.Fail(st, "EventReadRec");
        break;
      }
      more = SameItem(first.owner, owner);
    }
  } else if (st == 0) {
    st = OwnerEventsGet(ctx, op, owner, &events);
  }
  // True while the instances up to and including `after` are passed over, which can only happen in
  // the first event of the list.
  bool skipping = !IsZero(after);
  EventViews views;
  for (const EventRec& ev : events) {
    if (st != 0 || reached) break;
    AgendaView view = AgendaView::kNone;
    if ((st = views.Of(ctx, op, ev, &view)) != 0) break;
    if (view == AgendaView::kNone) {
      // The instance to continue after may be one of its own.
      skipping = false;
      continue;
    }
    std::vector<InstanceRec> instances;
    if ((st = EventInstancesGet(ctx, op, ev.xEventId, &instances)) != 0) break;
    for (const InstanceRec& inst : instances) {
      if (skipping) {
        // Turns false on `after` itself, which is still skipped; counting starts with the instance
        // following it.
        skipping = !SameInstance(inst.xInstanceId, after);
        continue;
      }
      bool personal = false;
      if (needPersonal && (st = IsPersonalInstance(ctx, inst, ev, owner, &personal)) != 0) {
        st = op.Fail(st, "IsPersonalInstance");
        break;
      }
      if (!InstanceOwnerSelectMatch(ev, inst, include, exclude, windowStart, windowEnd, personal)) continue;
      // Placed after the predicate, so limitReached promises at least one more match. Leaving here
      // ends this event's instances, and the outer loop stops on `reached`.
      if (limit != 0 && counted == limit) {
        reached = true;
        break;
      }
      ++counted;
      lastCounted = inst.xInstanceId;
      if (mode != 0) continue;
      const XEventId& e = inst.xInstanceId.xEventId;
      // The instances were listed beforehand and other reads have followed, so this one is made
      // current again before it joins the set.
      if ((st = XInstanceIdExist(ctx, e.eventId, e.nodeId, inst.xInstanceId.instanceId)) != 0) {
        st = op.Fail(st, "XInstanceIdExist");
        break;
      }
      bool added = false;
      if ((st = sel.Add(&inst.xInstanceId, &added)) != 0) break;
    }
    // Skipping must not carry over into the next event, even if `after` was not met among the
    // instances of this one.
    skipping = false;
  }
  *count = counted;
  st = Finish(sel, st, setId, count);
  // On failure the caller keeps the cleared values from entry and so gets no position to continue
  // from.
  if (st == 0) {
    *limitReached = reached ? 1 : 0;
    *last = lastCounted;
  }
  return st;
}
