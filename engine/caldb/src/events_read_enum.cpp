// The enumerations: one page of an attendee, event or instance result set,
// with the records of whole events. A page never splits an event (attendee
// and event sets) or an instance (instance sets): the reading position is put
// back before an entry that does not fit, and an entry that alone exceeds the
// maximum makes an empty page with the size it needs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "events_read_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setkeys.h"
#include "security_rights.h"
#include "resultsets_internal.h"
#include "eventreads_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

namespace {

// Fills one page of a result set by walking the set from its stored reading position and adding
// what the acting item may see to the caller's lists. The three db_ entries pack their arguments
// into an EnumRequest and go through Enumerate, which checks the request, opens the set operation,
// makes the set current and calls the page function for its class. A page function takes the
// position before it reads a member, so that it can go back when the member belongs to the next
// page. The position stays with the set, so a later call continues there.
bool SameEvent(const XEventId& a, const XEventId& b) { return a.eventId == b.eventId && a.nodeId == b.nodeId; }
// Instance numbers count within one event, so the event is compared as well as the number.
bool SameInstance(const XInstanceId& a, const XInstanceId& b) {
  return SameEvent(a.xEventId, b.xEventId) && a.instanceId == b.instanceId;
}

// What the three enumerations were asked for.
struct EnumRequest {
  const char* operation;
  std::uint16_t setClass;
  std::int32_t lockSet;
  const char* opName;
  // 1 starts the reading over, 2 goes on from where the set stands; Enumerate refuses other
  // values.
  std::uint32_t pageKind;
  std::uint32_t setId;
  // The limit for each list by itself in attendee sets, and for the summed weight of the entries
  // in event and instance sets. Enumerate refuses zero.
  std::uint32_t maximum;
  // A null handle means that the list is not wanted; its entries are then neither added nor
  // counted in the page.
  MV_ListHandle attendees;
  MV_ListHandle instances;
  MV_ListHandle events;
  // Null when the db_ entries build the request; Enumerate points it at an EventViews that lives
  // for the one call.
  EventViews* views;  // the acting item's view of each event met
};

// A position of the set's reading, to go back to.
struct Position {
  std::uint8_t bytes[kSetContextSize] = {};
};

// Must run before NextMember, since reading a member moves the position past it.
MV_Status Fetch(SessionContext& ctx, OpFrame& op, Position* at) {
  const MV_Status st = SetFetchContext(ctx, at->bytes);
  return st == 0 ? 0 : op.Fail(st, "SetFetchContext");
}
MV_Status Restore(SessionContext& ctx, OpFrame& op, const Position& at) {
  const MV_Status st = SetRestoreContext(ctx, at.bytes);
  return st == 0 ? 0 : op.Fail(st, "SetRestoreContext");
}

// The next member whose record still exists: 0 with the record, or `ended`.
template <class Identity, class Record>
MV_Status NextMember(SessionContext& ctx, OpFrame& op, Identity* id, Record* rec, bool* ended) {
  *ended = false;
  // Members whose record is gone are passed over here, so callers count existing records only. The
  // end of the set also returns 0: a caller must test `ended` before it uses the id or the record.
  for (;;) {
    const MV_Status st = SetGetNextMemberInCurrent(ctx, id, std::as_writable_bytes(std::span<Record, 1>(rec, 1)));
    if (st == SET_MEMBER_GONE) continue;
    if (st == SET_END) {
      *ended = true;
      return 0;
    }
    return st == 0 ? 0 : op.Fail(st, "SetGetNextMemberInCurrent");
  }
}

// The event of a member, corrected for display.
MV_Status EventForPage(SessionContext& ctx, OpFrame& op, const XEventId& id, EventRec* event) {
  if (MV_Status st = EventGetByXEventId(ctx, id.eventId, id.nodeId, event))
    return op.Fail(st, "EventGetByXEventId");
  const MV_Status st = EventXItemIdsAdjust(ctx, event);
  return st == 0 ? 0 : op.Fail(st, "EventXItemIdsAdjust");
}

// Makes the instance the owner of its attendee set.
MV_Status InstanceOwnerSet(SessionContext& ctx, OpFrame& op, const XInstanceId& id) {
  const XEventId& e = id.xEventId;
  // d_setor takes the current record as the owner, so this lookup is needed to place the instance
  // and not just for its answer.
  if (MV_Status st = XInstanceIdExist(ctx, e.eventId, e.nodeId, id.instanceId))
    return op.Fail(st, "XInstanceIdExist");
  const DB_STATUS d = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  return d == 0 ? 0 : op.DbFail(d, "d_setor(INSTANCEATTENDEESET)");
}

// ---- one page of each class, between the set's opening and closing

MV_Status AttendPage(SessionContext& ctx, OpFrame& op, const EnumRequest& r, EnumPage* page) {
  // Nothing measures an event in advance here: its attendees are taken as they come, and
  // eventStart with the event counters remembers what to take back if the event turns out too
  // long.
  const std::uint64_t max = r.maximum;
  const kaltmp::SetRec& cur = ctx.sets.current;
  XAttendeeId last{};
  const bool reading = cur.state == SET_STATE_AT;
  // When earlier pages have read from this set, the last member read gives the event and instance
  // that came last, and the first member of this page is compared with them.
  if (reading) SetIdentityFromMemberKey(cur.setClass, cur.memberKey, &last);
  bool haveEvent = reading;
  XEventId curEvent = last.xInstanceId.xEventId;
  XInstanceId curInstance = last.xInstanceId;
  // The event of the member in hand, as the acting item may see it.
  EventRec shown{};
  AgendaView view = AgendaView::kNone;
  // shown is the event last looked up, visible or not, while curEvent moves on only with events
  // that may be listed.
  bool shownKnown = false;
  Position eventStart;
  std::uint32_t eventsBegun = 0;
  std::uint32_t eventAttendees = 0, eventInstances = 0, eventEvents = 0;
  for (;;) {
    Position before;
    if (MV_Status st = Fetch(ctx, op, &before)) return st;
    XAttendeeId id{};
    AttendeeRec att{};
    bool ended = false;
    if (MV_Status st = NextMember(ctx, op, &id, &att, &ended)) return st;
    if (ended) {
      page->ended = true;
      return 0;
    }
    // The event is read and its view worked out when the event changes between members, not again
    // for each attendee.
    if (!shownKnown || !SameEvent(id.xInstanceId.xEventId, shown.xEventId)) {
      if (MV_Status st = EventForPage(ctx, op, id.xInstanceId.xEventId, &shown)) return st;
      if (MV_Status st = r.views->Of(ctx, op, shown, &view)) return st;
      if (view == AgendaView::kTimes) TimesOnly(&shown);
      shownKnown = true;
    }
    if (view == AgendaView::kNone) continue;  // neither listed nor counted
    const bool timesOnly = view == AgendaView::kTimes;
    const bool newEvent = !haveEvent || !SameEvent(id.xInstanceId.xEventId, curEvent);
    const bool newInstance = newEvent || !SameInstance(id.xInstanceId, curInstance);
    // Each of these is 0 or 1. A list that was not asked for takes no room on the page, nor does
    // an attendee of an event seen by its times only.
    const std::uint32_t addEvents = newEvent && r.events != nullptr ? 1 : 0;
    const std::uint32_t addInstances = newInstance && r.instances != nullptr ? 1 : 0;
    const std::uint32_t addAttendees = r.attendees != nullptr && !timesOnly ? 1 : 0;
    // Tested before the member is added, each list by itself: with maximum 10 a page may hold 2
    // events, 5 instances and 10 attendees, and the 11th attendee stops it.
    if (page->events + addEvents > max || page->instances + addInstances > max ||
        page->attendees + addAttendees > max) {
      // Nothing of this event is on the page yet, so going back before the member is enough. The
      // page cannot be empty here, since the maximum is at least 1 and a first member adds at most
      // 1 to each count.
      if (newEvent) return Restore(ctx, op, before);  // the next event starts the next page
      // With maximum 10, a first event of 6 attendees and a second of 7, the second overflows at
      // its fifth attendee: the attendee count goes from 10 back to 6, and the reading back to the
      // start of the second event.
      if (eventsBegun > 1) {
        // The event started in this page goes to the next one whole.
        page->events -= eventEvents;
        page->instances -= eventInstances;
        page->attendees -= eventAttendees;
        return Restore(ctx, op, eventStart);
      }
      // The page's only event does not fit: count all of it for the caller.
      std::uint64_t instances = eventInstances + addInstances;
      std::uint64_t attendees = eventAttendees + addAttendees;
      XInstanceId inst = id.xInstanceId;
      // The member in hand is already in both sums, and the rest of the event is read without
      // listing. With maximum 5, all lists wanted and 3 instances of 3 attendees each, the sixth
      // attendee overflows with sums of 2 and 6; the walk ends at 3 and 9, so 9 is the size
      // needed.
      for (;;) {
        if (MV_Status st = NextMember(ctx, op, &id, &att, &ended)) return st;
        if (ended || !SameEvent(id.xInstanceId.xEventId, curEvent)) break;
        if (r.instances != nullptr && !SameInstance(id.xInstanceId, inst)) ++instances;
        if (r.attendees != nullptr && !timesOnly) ++attendees;
        inst = id.xInstanceId;
      }
      *page = EnumPage{};
      // The larger count is enough because the maximum applies to each list by itself, and one
      // event fits any maximum. A count beyond 32 bits is held at the largest value.
      page->neededSize =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(instances, attendees), 0xFFFFFFFFu));
      // The counting read past the event, so the position goes back for a call with a larger
      // maximum to find the event whole.
      if (MV_Status st = Restore(ctx, op, eventStart)) return st;
      return CAL_RD_PAGE_TOO_SMALL;
    }
    if (newEvent) {
      ++eventsBegun;
      // Taken before the event's first attendee was read, so restoring it brings back the whole
      // event.
      eventStart = before;
      eventAttendees = eventInstances = eventEvents = 0;
      if (r.events != nullptr) {
        if (MV_Status st = ResultListAdd(r.events, ListEnd::kTail, &shown.xEventId, &shown, r.operation))
          return op.Fail(st, "list");
      }
      curEvent = id.xInstanceId.xEventId;
      haveEvent = true;
    }
    const std::uint16_t eventClass = shown.eventClass;
    // The instance is read and listed with the first of its attendees; the attendees that follow
    // it directly find curInstance equal and skip this.
    if (newInstance) {
      InstanceRec inst{};
      const XInstanceId& i = id.xInstanceId;
      if (MV_Status st = InstanceGetByXInstanceId(ctx, i.xEventId.eventId, i.xEventId.nodeId, i.instanceId, &inst))
        return op.Fail(st, "InstanceGetByXInstanceId");
      WholeDayApply(eventClass, &inst);
      if (timesOnly) TimesOnly(&inst);
      if (r.instances != nullptr) {
        if (MV_Status st = ResultListAdd(r.instances, ListEnd::kTail, &inst.xInstanceId, &inst, r.operation))
          return op.Fail(st, "list");
      }
      curInstance = i;
    }
    WholeDayApply(eventClass, &att);
    if (addAttendees != 0) {
      if (MV_Status st = ResultListAdd(r.attendees, ListEnd::kTail, &att.xAttendeeId, &att, r.operation))
        return op.Fail(st, "list");
    }
    // Raised after the adds have succeeded. The page's totals and the event's own share rise
    // together, so that the share can be taken off again.
    page->events += addEvents;
    page->instances += addInstances;
    page->attendees += addAttendees;
    eventEvents += addEvents;
    eventInstances += addInstances;
    eventAttendees += addAttendees;
  }
}

// An event's instance and attendee totals, from its sets.
MV_Status EventTotals(SessionContext& ctx, OpFrame& op, const XEventId& id, std::uint64_t* instances,
                      std::uint64_t* attendees) {
  // Adds to the caller's sums, which must therefore start at 0. For an event whose three instances
  // have 4, 0 and 2 attendees they come to 3 and 6.
  if (MV_Status st = XEventIdExist(ctx, id.eventId, id.nodeId)) return op.Fail(st, "XEventIdExist");
  DB_STATUS d = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  if (d != 0) return op.DbFail(d, "d_setor(EVENTINSTANCESET)");
  d = d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  const char* call = "d_findfm(EVENTINSTANCESET)";
  while (d == 0) {
    ++*instances;
    std::int32_t n = 0;
    // The instance just found is the current record and becomes the owner of its attendee set,
    // where d_members gives the count without a walk. d_findnm then goes on from the place in
    // EVENTINSTANCESET, which this does not move.
    if ((d = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb)) != 0) return op.DbFail(d, "d_setor");
    if ((d = d_members(INSTANCEATTENDEESET, &n, ctx.task, ctx.nodeDb)) != 0) return op.DbFail(d, "d_members");
    *attendees += static_cast<std::uint32_t>(n);
    d = d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    call = "d_findnm(EVENTINSTANCESET)";
  }
  // The end of the set is the normal way out, reached at once by an event without instances. For
  // another status `call` names the step that gave it.
  return d == DB_END_OF_SET ? 0 : op.DbFail(d, call);
}

MV_Status EventPage(SessionContext& ctx, OpFrame& op, const EnumRequest& r, EnumPage* page) {
  // Each event is measured before anything of it is listed, so unlike in AttendPage there are no
  // counts to take back, just the position. total is the weight of the events accepted so far.
  std::uint64_t total = 0;
  bool first = true;
  for (;;) {
    Position before;
    if (MV_Status st = Fetch(ctx, op, &before)) return st;
    XEventId id{};
    EventRec ev{};
    bool ended = false;
    if (MV_Status st = NextMember(ctx, op, &id, &ev, &ended)) return st;
    if (ended) {
      page->ended = true;
      return 0;
    }
    AgendaView view = AgendaView::kNone;
    if (MV_Status st = r.views->Of(ctx, op, ev, &view)) return st;
    if (view == AgendaView::kNone) continue;  // neither listed nor counted
    const bool timesOnly = view == AgendaView::kTimes;
    std::uint64_t instances = 0, attendees = 0;
    if (MV_Status st = EventTotals(ctx, op, id, &instances, &attendees)) return st;
    // An event weighs what the finest list asked for will get from it. With 3 instances and 12
    // attendees that is 12 if attendees are wanted and may be seen, else 3 if instances are
    // wanted, else 1.
    const std::uint64_t size = r.attendees != nullptr && !timesOnly ? attendees
                               : r.instances != nullptr             ? instances
                                                                    : 1;
    // `first` stays set until an event is accepted; hidden events do not clear it. Without this
    // test an event larger than the maximum would give the caller the same empty page again and
    // again.
    if (first && size > r.maximum) {
      *page = EnumPage{};
      page->neededSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
      if (MV_Status st = Restore(ctx, op, before)) return st;
      return CAL_RD_PAGE_TOO_SMALL;
    }
    // With maximum 10 and events weighing 6, 3 and 4 the total would run 6, 9, 13, so the third
    // event is left for the next page.
    if (total + size > r.maximum) return Restore(ctx, op, before);
    total += size;
    first = false;
    if (MV_Status st = EventXItemIdsAdjust(ctx, &ev)) return op.Fail(st, "EventXItemIdsAdjust");
    if (timesOnly) TimesOnly(&ev);
    if (r.events != nullptr) {
      if (MV_Status st = ResultListAdd(r.events, ListEnd::kTail, &ev.xEventId, &ev, r.operation))
        return op.Fail(st, "list");
      ++page->events;
    }
    // EventTotals moved the current record to the event's instances, and the walk below is given
    // no event id, so the event has to be made current again.
    if (MV_Status st = XEventIdExist(ctx, id.eventId, id.nodeId)) return op.Fail(st, "XEventIdExist");
    std::uint32_t walkedInstances = 0, walkedAttendees = 0;
    if (MV_Status st = InstancesOfEventWalk(ctx, op, r.operation, ev.eventClass, view, r.instances, r.attendees,
                                            ListEnd::kTail, false, r.attendees != nullptr, &walkedInstances,
                                            &walkedAttendees))
      return st;
    if (r.instances != nullptr) page->instances += walkedInstances;
    if (r.attendees != nullptr) page->attendees += walkedAttendees;
  }
}

MV_Status InstancePage(SessionContext& ctx, OpFrame& op, const EnumRequest& r, EnumPage* page) {
  std::uint64_t total = 0;
  bool first = true;
  // Keeps the zeroed ev from being compared with the first member.
  bool haveEvent = false;
  EventRec ev{};
  AgendaView view = AgendaView::kNone;
  for (;;) {
    Position before;
    if (MV_Status st = Fetch(ctx, op, &before)) return st;
    XInstanceId id{};
    InstanceRec inst{};
    bool ended = false;
    if (MV_Status st = NextMember(ctx, op, &id, &inst, &ended)) return st;
    if (ended) {
      page->ended = true;
      return 0;
    }
    // ev and view carry over from one instance to the next until the event changes.
    if (!haveEvent || !SameEvent(id.xEventId, ev.xEventId)) {
      if (MV_Status st = EventForPage(ctx, op, id.xEventId, &ev)) return st;
      if (MV_Status st = r.views->Of(ctx, op, ev, &view)) return st;
      if (view == AgendaView::kTimes) TimesOnly(&ev);
      haveEvent = true;
    }
    if (view == AgendaView::kNone) continue;  // neither listed nor counted
    const bool timesOnly = view == AgendaView::kTimes;
    // The count stored in the instance record gives the weight without a walk over the attendees.
    // Where attendees are not wanted or may not be seen, an instance weighs 1 as long as instances
    // or events are wanted.
    const std::uint64_t size = r.attendees != nullptr && !timesOnly
                                   ? inst.attendeeCount
                                   : (r.instances != nullptr || r.events != nullptr ? 1 : 0);
    // An instance of 40 attendees against a maximum of 25 gives neededSize 40, and the reading
    // stays before it.
    if (first && size > r.maximum) {
      *page = EnumPage{};
      page->neededSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
      if (MV_Status st = Restore(ctx, op, before)) return st;
      return CAL_RD_PAGE_TOO_SMALL;
    }
    if (total + size > r.maximum) return Restore(ctx, op, before);
    total += size;
    first = false;
    if (r.attendees != nullptr && !timesOnly) {
      // The walk is given no instance id, so the instance must own the attendee set before it
      // starts.
      if (MV_Status st = InstanceOwnerSet(ctx, op, id)) return st;
      std::uint32_t walked = 0;
      if (MV_Status st =
              AttendeesOfInstanceWalk(ctx, op, r.operation, ev.eventClass, r.attendees, ListEnd::kTail, &walked))
        return st;
      page->attendees += walked;
    }
    WholeDayApply(ev.eventClass, &inst);
    if (timesOnly) TimesOnly(&inst);
    if (r.instances != nullptr) {
      if (MV_Status st = ResultListAdd(r.instances, ListEnd::kTail, &inst.xInstanceId, &inst, r.operation))
        return op.Fail(st, "list");
      ++page->instances;
    }
    // The event goes in once for each instance: an event with three instances on the page is
    // listed and counted three times.
    if (r.events != nullptr) {
      if (MV_Status st = ResultListAdd(r.events, ListEnd::kTail, &ev.xEventId, &ev, r.operation))
        return op.Fail(st, "list");
      ++page->events;
    }
  }
}

using PageFn = MV_Status (*)(SessionContext&, OpFrame&, const EnumRequest&, EnumPage*);

// The request comes by value because its views pointer is filled in here.
MV_Status Enumerate(SessionContext& ctx, std::uint32_t mode, EnumRequest r, MV_Status dbFailed, PageFn fill,
                    EnumPage* page) {
  EventViews views;
  r.views = &views;
  *page = EnumPage{};
  OpFrame op(ctx, r.operation, dbFailed,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED, CAL_NO_SUCH_SET,
              CAL_WRONG_SET_CLASS, CAL_ZERO_PAGE, CAL_RD_PAGE_TOO_SMALL, CAL_LIST_FAILED, CAL_NOT_SIGNED_ON});
  // These refusals come before db_SetOpBegin and can return at once. After it has succeeded a
  // failure is kept in st instead, so that db_SetOpEnd still runs.
  if (!ctx.baseOpen) return op.Fail(CAL_BASE_NOT_OPEN, "base not open");
  if (IsNobody(ctx.actingItem)) return op.Fail(CAL_NOT_SIGNED_ON, "not signed on");
  if (r.pageKind != 1 && r.pageKind != 2) return op.Fail(CAL_BAD_PAGE_TYPE, "page kind");
  if (mode != 0) return op.Fail(CAL_BAD_MODE, "mode");
  if (r.maximum == 0) return op.Fail(CAL_ZERO_PAGE, "maximum");
  if (MV_Status st = db_SetOpBegin(ctx, r.lockSet, r.opName)) return op.Fail(st, "db_SetOpBegin");
  MV_Status st = SetMakeCurrent(ctx, r.setId, nullptr);
  if (st == SET_NOT_FOUND) {
    st = op.Fail(CAL_NO_SUCH_SET, "SetMakeCurrent");
  } else if (st != 0) {
    st = op.Fail(st, "SetMakeCurrent");
  } else if (ctx.sets.current.setClass != r.setClass) {
    // The page function reads members into the identity and record types of one class, so a set of
    // another class must not reach it.
    st = op.Fail(CAL_WRONG_SET_CLASS, "set class");
  } else if (r.pageKind == 1) {
    // A first page starts over, whatever earlier pages have read.
    if ((st = SetResetContext(ctx)) != 0) st = op.Fail(st, "SetResetContext");
  } else if (ctx.sets.current.state == SET_STATE_START) {
    st = op.Fail(CAL_PAGE_NOT_STARTED, "reading state");
  }
  if (st == 0) {
    // A set already read to its end answers a further page with an empty one and `ended`, not with
    // a failure.
    if (ctx.sets.current.state == SET_STATE_PAST) page->ended = true;
    else st = fill(ctx, op, r, page);  // failures reported where they happened
  }
  // A page too small for its entry keeps its reading position: it is an
  // answer, not a failure of the set.
  const MV_Status end = db_SetOpEnd(ctx, r.lockSet, st == CAL_RD_PAGE_TOO_SMALL ? 0 : st, false);
  if (st == 0 && end != 0) st = op.Fail(end, "db_SetOpEnd");
  // A failure leaves no partial counts; the too-small answer is spared because it carries
  // neededSize.
  if (st != 0 && st != CAL_RD_PAGE_TOO_SMALL) *page = EnumPage{};
  return st;
}

}  // namespace

MV_Status db_AttendEnum(SessionContext& ctx, std::uint32_t pageKind, std::uint32_t mode, std::uint32_t setId,
                        std::uint32_t maximum, MV_ListHandle attendees, MV_ListHandle instances,
                        MV_ListHandle events, EnumPage* page) {
  // Filled by position. The three lists share one type, so a swapped pair would still compile.
  const EnumRequest r{"db_AttendEnum", SETCLASS_ATTENDEE, kLockSetAttendEnum, "AttendEnum", pageKind, setId,
                      maximum,         attendees,         instances,          events,       nullptr};
  // Database failures have a status of their own here, while the other two enumerations use
  // CAL_DB_FAILED.
  return Enumerate(ctx, mode, r, CAL_RD_ATTENDENUM_DB_FAILED, AttendPage, page);
}

MV_Status db_EventEnum(SessionContext& ctx, std::uint32_t pageKind, std::uint32_t mode, std::uint32_t setId,
                       std::uint32_t maximum, MV_ListHandle attendees, MV_ListHandle instances,
                       MV_ListHandle events, EnumPage* page) {
  const EnumRequest r{"db_EventEnum", SETCLASS_EVENT, kLockSetEventEnum, "EventEnum", pageKind, setId,
                      maximum,        attendees,      instances,         events,      nullptr};
  return Enumerate(ctx, mode, r, CAL_DB_FAILED, EventPage, page);
}

MV_Status db_InstanceEnum(SessionContext& ctx, std::uint32_t pageKind, std::uint32_t mode, std::uint32_t setId,
                          std::uint32_t maximum, MV_ListHandle events, MV_ListHandle instances,
                          MV_ListHandle attendees, EnumPage* page) {
  // The parameters arrive as events, instances, attendees, the reverse of the other two entries,
  // and are put into the order of EnumRequest here.
  const EnumRequest r{"db_InstanceEnum",
                      SETCLASS_INSTANCE,
                      kLockSetInstanceEnum,
                      "InstanceEnum",
                      pageKind,
                      setId,
                      maximum,
                      attendees,
                      instances,
                      events,
                      nullptr};
  return Enumerate(ctx, mode, r, CAL_DB_FAILED, InstancePage, page);
}
