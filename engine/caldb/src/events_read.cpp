// The event reads: one event, instance or attendee, the streams an event
// names, an owner's totals, instance counts and the personal test. Each read
// takes its lock set without a transaction and frees every lock at the end;
// on failure every output is zero (lists are left as they are).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/transactions.h"
#include "events_read_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "security_rights.h"
#include "streams_internal.h"
#include "eventreads_internal.h"
#include "eventchanges_internal.h"

using namespace kalvor;

// Lays the ids out one per line, putting `indent` in front of each line after the first, so a
// caller can nest the text under a heading of its own. The casts make the arguments match %lu
// whatever the width of the id types, and snprintf cuts a text that outgrows the buffer instead of
// overrunning it.
std::string MissingStreamText(const SessionContext& ctx, const char* operation, const char* what,
                              const EventRec& event, const char* indent) {
  char text[320];
  std::snprintf(text, sizeof text,
                "%s: missing %s stream for event\n%sNodeId = %lu\n%sXOwnerId = <%lu,%lu>\n%sXEventId = <%lu,%lu>",
                operation, what, indent, static_cast<unsigned long>(ctx.nodeId), indent,
                static_cast<unsigned long>(event.owner.nodeId), static_cast<unsigned long>(event.owner.itemId),
                indent, static_cast<unsigned long>(event.xEventId.nodeId),
                static_cast<unsigned long>(event.xEventId.eventId));
  return text;
}

namespace {

// Minutes in a day, 24 x 60, so the durations it overwrites are in minutes.
constexpr std::uint32_t kWholeDay = 1440;

bool IsHolidayClass(std::uint16_t eventClass) { return eventClass == 1 || eventClass == 2; }

// Runs `body` inside the read frame: open base, mode, lock set, and the
// freeing of every lock whatever happened.
template <class Body>
MV_Status ReadFrame(OpFrame& op, std::uint32_t mode, std::int32_t lockSet, Body body) {
  // A refused Enter returns at once: no lock has been asked for yet, so EndRead has nothing to
  // end.
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  // From here on the way out leads through EndRead, even when the lock set was refused and the
  // body was skipped. What EndRead returns is the final status, so callers keep results in locals
  // and hand them out after testing it, not inside the body.
  MV_Status st = op.Read(lockSet);
  if (st == 0) st = body();
  return op.EndRead(st);
}

// Logging is all this does, and the result of LayerFailure is dropped. The caller decides what a
// missing stream means: the stream reads return CAL_STREAM_NOT_FOUND, while the owner's totals
// carry on.
void MissingStreamLog(SessionContext& ctx, const char* operation, const char* what, const EventRec& event) {
  // The stream store found nothing: no system call failed, none is quoted.
  (void)LayerFailure(DBOPS_LOG, CAL_STREAM_NOT_FOUND, MissingStreamText(ctx, operation, what, event, "").c_str());
}

// A view of the event at least at `least`: CAL_NO_RIGHT below it.
MV_Status ViewRequire(SessionContext& ctx, OpFrame& op, const EventRec& event, AgendaView least,
                      AgendaView* view = nullptr) {
  // This cache lives for one call, so nothing is remembered between two checks.
  EventViews views;
  AgendaView got = AgendaView::kNone;
  if (MV_Status st = views.Of(ctx, op, event, &got)) return st;
  // The view found is handed out before it is compared, so `*view` is set even when the call then
  // ends in CAL_NO_RIGHT.
  if (view != nullptr) *view = got;
  // The views are compared as numbers, so the enumerators must stay in rising order of access. A
  // new one put in the wrong place would change who passes here.
  if (static_cast<int>(got) < static_cast<int>(least)) return op.Fail(CAL_NO_RIGHT, "EventViewGet");
  return 0;
}
// The comment and the attachment are shown with the whole event only.
MV_Status FullViewRequire(SessionContext& ctx, OpFrame& op, const EventRec& event) {
  return ViewRequire(ctx, op, event, AgendaView::kFull);
}

// The instance and its event; a missing event counts as a missing instance.
MV_Status InstanceAndEventGet(SessionContext& ctx, OpFrame& op, const XInstanceId& id, InstanceRec* instance,
                              EventRec* event) {
  MV_Status st = InstanceGetByXInstanceId(ctx, id.xEventId.eventId, id.xEventId.nodeId, id.instanceId, instance);
  if (st != 0) return op.Fail(st, "InstanceGetByXInstanceId");
  st = EventGetByXEventId(ctx, id.xEventId.eventId, id.xEventId.nodeId, event);
  // Callers of this helper ask about an instance, and the status lists they give OpFrame hold
  // CAL_INSTANCE_NOT_FOUND but not CAL_EVENT_NOT_FOUND, hence the translation.
  if (st == CAL_EVENT_NOT_FOUND) return op.Fail(CAL_INSTANCE_NOT_FOUND, "EventGetByXEventId");
  return st == 0 ? 0 : op.Fail(st, "EventGetByXEventId");
}

// The stream id the comment (attachment) of the instance's event names, after
// checking that the store holds it.
MV_Status EventStreamFind(SessionContext& ctx, OpFrame& op, const char* operation, bool attachment,
                          const XInstanceId& id, EventRec* event, std::uint32_t* streamId) {
  // Read to prove that the instance exists; the stream ids are kept in the event, so all instances
  // of an event share one comment and one attachment.
  InstanceRec instance{};
  if (MV_Status st = InstanceAndEventGet(ctx, op, id, &instance, event)) return st;
  // The right is tested before the stream id, so a user without the full view gets CAL_NO_RIGHT
  // whether or not the event has a comment or an attachment.
  if (MV_Status st = FullViewRequire(ctx, op, *event)) return st;
  *streamId = attachment ? event->attachment.streamId : event->commentStream;
  // Stream id 0 stands for "no stream". That is an ordinary answer with its own status, unlike an
  // id the store does not hold, which is logged below.
  if (*streamId == 0) return op.Fail(CAL_NO_STREAM, "no stream");
  const MV_Status st = StreamIdExist(ctx, *streamId);
  if (st == CAL_STREAM_NOT_FOUND) {
    MissingStreamLog(ctx, operation, attachment ? "attached-file" : "comment", *event);
    return CAL_STREAM_NOT_FOUND;
  }
  return st == 0 ? 0 : op.Fail(st, "StreamIdExist");
}

// Common body of the comment and attachment reads; `attachment` picks the stream and `description`
// may be null. It returns the id of the stream and the signed-on item as its reader, not the
// bytes.
MV_Status StreamGetOp(SessionContext& ctx, const char* operation, MV_Status dbFailed, std::int32_t lockSet,
                      bool attachment, std::uint32_t mode, const XInstanceId& id, std::uint32_t* streamId,
                      XItemId* reader, Attachment* description) {
  *streamId = 0;
  *reader = XItemId{};
  if (description != nullptr) *description = Attachment{};
  OpFrame op(ctx, operation, dbFailed,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND,
              CAL_STREAM_NOT_FOUND, CAL_NO_STREAM});
  EventRec event{};
  // EventStreamFind fills its output before it has checked the store, so a failed call can leave
  // an id here. The local keeps that id away from the caller, who sees 0.
  std::uint32_t stream = 0;
  const MV_Status st = ReadFrame(op, mode, lockSet, [&] {
    return EventStreamFind(ctx, op, operation, attachment, id, &event, &stream);
  });
  if (st != 0) return st;
  *streamId = stream;
  *reader = ctx.signedOnItem;
  if (description != nullptr) *description = event.attachment;
  return 0;
}

// Size counterpart of StreamGetOp. It repeats the instance, event and full view checks but skips
// StreamIdExist, since StreamGet itself tells when the stream is missing.
MV_Status StreamSizeOp(SessionContext& ctx, const char* operation, MV_Status dbFailed, std::int32_t lockSet,
                       bool attachment, std::uint32_t mode, const XInstanceId& id, std::uint32_t* size) {
  *size = 0;
  OpFrame op(ctx, operation, dbFailed,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND,
              CAL_STREAM_NOT_FOUND, CAL_NO_STREAM});
  std::uint32_t bytes = 0;
  const MV_Status st = ReadFrame(op, mode, lockSet, [&]() -> MV_Status {
    EventRec event{};
    InstanceRec instance{};
    if (MV_Status s = InstanceAndEventGet(ctx, op, id, &instance, &event)) return s;
    if (MV_Status s = FullViewRequire(ctx, op, event)) return s;
    const std::uint32_t stream = attachment ? event.attachment.streamId : event.commentStream;
    if (stream == 0) return op.Fail(CAL_NO_STREAM, "no stream");
    std::uint32_t read = 0;
    // Reads from offset 0 into an empty buffer: no content is wanted, just the stream's size,
    // which comes back in `bytes`. `read` is there because the call needs somewhere to put its
    // count.
    const MV_Status s = StreamGet(ctx, event.owner, stream, 0, {}, &read, &bytes);
    // The stream layer has its own status codes. STREAM_NOT_FOUND is turned into
    // CAL_STREAM_NOT_FOUND here, and other failures become CAL_STREAM_FAILED below.
    if (s == STREAM_NOT_FOUND) {
      MissingStreamLog(ctx, operation, attachment ? "attached-file" : "comment", event);
      return CAL_STREAM_NOT_FOUND;
    }
    // With no bytes in the stream even offset 0 lies past the end, so this status means size 0 and
    // success, not an error.
    if (s == STREAM_OFFSET_BEYOND) {  // an empty stream
      bytes = 0;
      return 0;
    }
    return s == 0 ? 0 : op.Fail(CAL_STREAM_FAILED, "StreamGet");
  });
  if (st == 0) *size = bytes;
  return st;
}

// Clears the stream references that name streams the store does not hold, in
// a transaction of its own.
MV_Status EventStreamsCleanUp(SessionContext& ctx, const std::vector<XEventId>& comments,
                              const std::vector<XEventId>& attachments) {
  // The usual case: with nothing missing, a read opens no transaction and takes no write locks.
  if (comments.empty() && attachments.empty()) return 0;
  const char* op = "EventStreamsCleanUp";
  Transaction tr(ctx);
  if (MV_Status st = tr.Begin(op)) return MV_LogFailure(DBOPS_LOG, st, "EventStreamsCleanUp: db_TrBegin");
  MV_Status st = SetLock(ctx, kLockSetEventStreamsCleanUp);
  // `step` follows the call in progress, so the single failure exit after the loops can name the
  // one that failed.
  const char* step = "SetLock";
  // Pass 0 clears comment references and pass 1 attachment references. The inner break leaves one
  // list only; the `st == 0` test in this condition is what keeps the second pass from running
  // after a failure.
  for (int pass = 0; pass < 2 && st == 0; ++pass) {
    for (const XEventId& id : pass == 0 ? comments : attachments) {
      // The event is read afresh in each pass. If one event lacks both streams, pass 0 writes it
      // with commentStream 0, and pass 1 reads that record back before clearing the attachment id.
      // Reusing an earlier copy could bring the old comment id back.
      EventRec event{};
      step = "EventGetByXEventId";
      if ((st = EventGetByXEventId(ctx, id.eventId, id.nodeId, &event)) != 0) break;
      if (pass == 0) event.commentStream = 0;
      else event.attachment.streamId = 0;
      step = "EventWriteRec";
      if ((st = EventWriteRec(ctx, &event)) != 0) break;
    }
  }
  // Leaves without Commit, so a failure on one event means that the changes to the earlier ones
  // are not committed either.
  if (st != 0) return MV_LogFailure(DBOPS_LOG, st, (std::string(op) + ": " + step).c_str());
  st = tr.Commit();
  return st == 0 ? 0 : MV_LogFailure(DBOPS_LOG, st, "EventStreamsCleanUp: db_TrEnd");
}

// The size of a stream an event names for the owner's totals; a missing one
// is listed for the clean-up instead of counted.
MV_Status StreamBytesAdd(SessionContext& ctx, OpFrame& op, const EventRec& event, bool attachment,
                         std::uint32_t* total, std::vector<XEventId>* missing) {
  // Id 0 adds nothing and is not an error. Otherwise the length comes from the stream's head
  // record, so the content is not read.
  const std::uint32_t id = attachment ? event.attachment.streamId : event.commentStream;
  if (id == 0) return 0;
  StreamRec head{};
  const MV_Status st = StreamGetByStreamId(ctx, id, &head);
  if (st == CAL_STREAM_NOT_FOUND) {
    MissingStreamLog(ctx, "db_EventInfoForItemGet", attachment ? "attached-file" : "comment", event);
    // Noted for later, because the caller is inside a read frame without a transaction and cannot
    // write here. Returning 0 lets the totals go on without this stream.
    missing->push_back(event.xEventId);
    return 0;
  }
  if (st != 0) return op.Fail(st, "StreamGetByStreamId");
  *total += head.LENGTH;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- shared steps

void TimesOnly(EventRec* event) {
  // Strips an event for a viewer who may see just its times. Fields not named here stay visible,
  // among them the owner, the event id and the class, so a new field that tells more than the
  // times must be cleared here too.
  event->creator = event->modifier = XItemId{};
  event->commentStream = 0;
  event->remoteAttendeeCount = 0;
  event->attachment = Attachment{};
  std::memset(event->title, 0, sizeof event->title);
}

// The instance counterpart. The duration is kept, so a whole-day length set by WholeDayApply
// survives whichever of the two runs first.
void TimesOnly(InstanceRec* instance) {
  instance->remoteAttendeeCount = 0;
  instance->attendeeCount = 0;
  instance->u32_32 = 0;
  std::memset(instance->text_36, 0, sizeof instance->text_36);
  std::memset(instance->text_69, 0, sizeof instance->text_69);
}

// Looks the event up in `seen_` first, so a walk that meets the same event many times works out
// its view once. Failures are not stored, and a later call tries again.
MV_Status EventViews::Of(SessionContext& ctx, OpFrame& op, const EventRec& event, AgendaView* view) {
  const auto at = seen_.find(Key(event.xEventId));
  if (at != seen_.end()) {
    *view = at->second;
    return 0;
  }
  if (MV_Status st = EventViewGet(ctx, event, view)) return op.Fail(st, "EventViewGet");
  seen_.emplace(Key(event.xEventId), *view);
  return 0;
}

// For callers that hold just the id. A remembered view is answered without touching the database;
// otherwise the event is read and passed to Of, which stores the view under the same key.
MV_Status EventViews::OfId(SessionContext& ctx, OpFrame& op, const XEventId& id, AgendaView* view) {
  const auto at = seen_.find(Key(id));
  if (at != seen_.end()) {
    *view = at->second;
    return 0;
  }
  // The caller's walk may end on its current record: it is put back.
  DB_ADDRESS here = 0;
  // A failing d_crget is taken to mean that there is no current record to return to. It is not
  // reported as an error, and the restore below is then skipped.
  const bool restore = d_crget(&here, ctx.task, ctx.nodeDb) == 0;
  EventRec event{};
  MV_Status st = EventGetByXEventId(ctx, id.eventId, id.nodeId, &event);
  if (st != 0) return op.Fail(st, "EventGetByXEventId");
  if ((st = Of(ctx, op, event, view)) != 0) return st;
  if (!restore) return 0;
  const DB_STATUS d = d_crset(&here, ctx.task, ctx.nodeDb);
  return d == 0 ? 0 : op.DbFail(d, "d_crset");
}

// Replaces the stored duration in the caller's copy; the database is not changed. For class 2 a
// stored 30 becomes 1440, while for class 0 it stays 30. A null record is accepted and ignored.
void WholeDayApply(std::uint16_t eventClass, InstanceRec* instance) {
  if (instance != nullptr && IsHolidayClass(eventClass)) instance->duration = kWholeDay;
}

void WholeDayApply(std::uint16_t eventClass, AttendeeRec* attendee) {
  if (attendee != nullptr && IsHolidayClass(eventClass)) attendee->duration = kWholeDay;
}

// The list's own status goes to the log, and the caller gets CAL_LIST_FAILED whatever the cause.
// Entries added before the failure stay in the list.
MV_Status ResultListAdd(MV_ListHandle list, ListEnd end, const void* id, const void* data, const char* operation) {
  const MV_Status st = end == ListEnd::kHead ? MV_ListAddTo(list, id, data) : MV_ListAddLast(list, id, data);
  if (st == 0) return 0;
  const char* call = end == ListEnd::kHead ? ": MV_ListAddTo" : ": MV_ListAddLast";
  WriteErrLog(DBOPS_LOG, st, (std::string(operation) + call).c_str());
  return CAL_LIST_FAILED;
}

// Walks the attendees of the current owner of INSTANCEATTENDEESET, so the caller must have called
// d_setor on the wanted instance. `count` is added to and not reset: two instances with 3 and 2
// attendees leave 5 in it.
MV_Status AttendeesOfInstanceWalk(SessionContext& ctx, OpFrame& op, const char* operation,
                                  std::uint16_t eventClass, MV_ListHandle attendees, ListEnd end,
                                  std::uint32_t* count) {
  DB_STATUS e = d_findfm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
  // Kept in step with `e`, so that the error after the loop names the call that set it.
  const char* call = "d_findfm(INSTANCEATTENDEESET)";
  while (e == 0) {
    ++*count;
    // With a null list the members are counted without reading their records, which is what the
    // owner's totals use.
    if (attendees != nullptr) {
      AttendeeRec rec{};
      if (MV_Status st = AttendeeReadRec(ctx, &rec)) return op.Fail(st, "AttendeeReadRec");
      WholeDayApply(eventClass, &rec);
      if (MV_Status st = ResultListAdd(attendees, end, &rec.xAttendeeId, &rec, operation))
        return op.Fail(st, "list");
    }
    e = d_findnm(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb);
    call = "d_findnm(INSTANCEATTENDEESET)";
  }
  return e == DB_END_OF_SET ? 0 : op.DbFail(e, call);
}

// Walks the instances of the event that is the current record, and their attendees if asked. Both
// counters are added to, so one pair can total several events. The lists may be null, which leaves
// just the counting.
MV_Status InstancesOfEventWalk(SessionContext& ctx, OpFrame& op, const char* operation, std::uint16_t eventClass,
                               AgendaView view, MV_ListHandle instanceList, MV_ListHandle attendeeList,
                               ListEnd end, bool needOne, bool walkAttendees, std::uint32_t* instances,
                               std::uint32_t* attendees) {
  const bool timesOnly = view != AgendaView::kFull;
  // Who attends is not part of the times, so below the full view the attendees are neither listed
  // nor counted, whatever the caller asked for.
  if (timesOnly) walkAttendees = false;
  DB_STATUS e = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  if (e != 0) return op.DbFail(e, "d_setor(EVENTINSTANCESET)");
  e = d_findfm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
  // With `needOne` an event without instances is a database failure. Without it the loop is
  // skipped and the walk succeeds with nothing added.
  if (e == DB_END_OF_SET && needOne) return op.DbFail(e, "d_findfm(EVENTINSTANCESET)");
  const char* call = "d_findfm(EVENTINSTANCESET)";
  while (e == 0) {
    ++*instances;
    InstanceRec rec{};
    // The record must be read before the attendee walk below, which moves the current record on to
    // the attendees.
    if (MV_Status st = InstanceReadRec(ctx, &rec)) return op.Fail(st, "InstanceReadRec");
    WholeDayApply(eventClass, &rec);
    if (timesOnly) TimesOnly(&rec);
    if (instanceList != nullptr) {
      if (MV_Status st = ResultListAdd(instanceList, end, &rec.xInstanceId, &rec, operation))
        return op.Fail(st, "list");
    }
    if (walkAttendees) {
      // The instance just found is still the current record, and this makes it the owner whose
      // attendees are walked.
      if ((e = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb)) != 0)
        return op.DbFail(e, "d_setor(INSTANCEATTENDEESET)");
      if (MV_Status st = AttendeesOfInstanceWalk(ctx, op, operation, eventClass, attendeeList, end, attendees))
        return st;
    }
    // Goes on from the current member of EVENTINSTANCESET. The attendee walk moved through a
    // different set, so the place in this one is intact.
    e = d_findnm(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    call = "d_findnm(EVENTINSTANCESET)";
  }
  return e == DB_END_OF_SET ? 0 : op.DbFail(e, call);
}

// ---------------------------------------------------------------- operations

MV_Status db_EventGetById(SessionContext& ctx, XEventId id, XItemId /*unused*/, EventRec* event,
                          MV_ListHandle instances, MV_ListHandle attendees, std::uint32_t* eventCount,
                          std::uint32_t* instanceCount, std::uint32_t* attendeeCount) {
  static constexpr const char* kOp = "db_EventGetById";
  *eventCount = *instanceCount = *attendeeCount = 0;
  OpFrame op(ctx, kOp, CAL_RD_EVENTGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND,
              CAL_LIST_FAILED});
  EventRec rec{};
  std::uint32_t walkedInstances = 0;
  std::uint32_t walkedAttendees = 0;
  const MV_Status st = ReadFrame(op, 0, kLockSetEventGetById, [&]() -> MV_Status {
    // More than a test: it leaves the event as the current record, which EventReadRec then reads.
    if (MV_Status s = XEventIdExist(ctx, id.eventId, id.nodeId)) return op.Fail(s, "XEventIdExist");
    if (MV_Status s = EventReadRec(ctx, &rec)) return op.Fail(s, "EventReadRec");
    AgendaView view = AgendaView::kNone;
    if (MV_Status s = ViewRequire(ctx, op, rec, AgendaView::kTimes, &view)) return s;
    // The attendees are walked only if the caller gave a list for them. An event without instances
    // fails here, since `needOne` is true.
    if (MV_Status s = InstancesOfEventWalk(ctx, op, kOp, rec.eventClass, view, instances, attendees,
                                           ListEnd::kHead, true, attendees != nullptr, &walkedInstances,
                                           &walkedAttendees))
      return s;
    const MV_Status s = EventXItemIdsAdjust(ctx, &rec);
    if (s != 0) return op.Fail(s, "EventXItemIdsAdjust");
    if (view != AgendaView::kFull) TimesOnly(&rec);
    return 0;
  });
  // The record is assigned on both paths, so after a failure the caller finds a zeroed event and
  // not half-filled data. The counts below cover what was asked for: an event with 3 instances but
  // a null `instances` list reports 0 instances.
  if (event != nullptr) *event = st == 0 ? rec : EventRec{};
  if (st != 0) return st;
  *eventCount = event != nullptr ? 1 : 0;
  *instanceCount = instances != nullptr ? walkedInstances : 0;
  *attendeeCount = attendees != nullptr ? walkedAttendees : 0;
  return 0;
}

MV_Status db_EvInstGetById(SessionContext& ctx, XInstanceId id, EventRec* event, InstanceRec* instance,
                           MV_ListHandle attendees, std::uint32_t* attendeeCount) {
  static constexpr const char* kOp = "db_EvInstGetById";
  *attendeeCount = 0;
  OpFrame op(ctx, kOp, CAL_RD_EVINSTGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND,
              CAL_INSTANCE_NOT_FOUND, CAL_LIST_FAILED});
  EventRec ev{};
  InstanceRec inst{};
  std::uint32_t walked = 0;
  const MV_Status st = ReadFrame(op, 0, kLockSetEvInstGetById, [&]() -> MV_Status {
    const XEventId& e = id.xEventId;
    // Makes the instance the current record for InstanceReadRec, which takes no id.
    if (MV_Status s = XInstanceIdExist(ctx, e.eventId, e.nodeId, id.instanceId))
      return op.Fail(s, "XInstanceIdExist");
    if (MV_Status s = InstanceReadRec(ctx, &inst)) return op.Fail(s, "InstanceReadRec");
    if (MV_Status s = EventGetByXEventId(ctx, e.eventId, e.nodeId, &ev)) return op.Fail(s, "EventGetByXEventId");
    AgendaView view = AgendaView::kNone;
    if (MV_Status s = ViewRequire(ctx, op, ev, AgendaView::kTimes, &view)) return s;
    WholeDayApply(ev.eventClass, &inst);
    // Below the full view both records are stripped and the call still succeeds, with the attendee
    // list untouched and a count of 0.
    if (view != AgendaView::kFull) {
      TimesOnly(&ev);
      TimesOnly(&inst);
    } else if (attendees != nullptr) {
      // Found a second time because reading the event has moved the current record. Without this,
      // d_setor would not take the instance as the owner of the attendee set.
      if (MV_Status s = XInstanceIdExist(ctx, e.eventId, e.nodeId, id.instanceId))
        return op.Fail(s, "XInstanceIdExist");
      if (const DB_STATUS d = d_setor(INSTANCEATTENDEESET, ctx.task, ctx.nodeDb))
        return op.DbFail(d, "d_setor(INSTANCEATTENDEESET)");
      if (MV_Status s = AttendeesOfInstanceWalk(ctx, op, kOp, ev.eventClass, attendees, ListEnd::kHead, &walked))
        return s;
    }
    const MV_Status s = EventXItemIdsAdjust(ctx, &ev);
    return s == 0 ? 0 : op.Fail(s, "EventXItemIdsAdjust");
  });
  if (event != nullptr) *event = st == 0 ? ev : EventRec{};
  if (instance != nullptr) *instance = st == 0 ? inst : InstanceRec{};
  if (st == 0) *attendeeCount = walked;
  return st;
}

MV_Status db_EvInstAttGetById(SessionContext& ctx, const XAttendeeId& id, EventRec* event, InstanceRec* instance,
                              AttendeeRec* attendee) {
  OpFrame op(ctx, "db_EvInstAttGetById", CAL_RD_EVINSTATTGET_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_ATTENDEE_NOT_FOUND});
  EventRec ev{};
  InstanceRec inst{};
  AttendeeRec att{};
  const MV_Status st = ReadFrame(op, 0, kLockSetEvInstAttGetById, [&]() -> MV_Status {
    if (MV_Status s = AttendeeGetByXAttendeeId(ctx, id, &att)) return op.Fail(s, "AttendeeGetByXAttendeeId");
    // The instance and event are found through the ids in the stored attendee record, so the three
    // records returned belong together.
    const XInstanceId& i = att.xAttendeeId.xInstanceId;
    if (MV_Status s = InstanceGetByXInstanceId(ctx, i.xEventId.eventId, i.xEventId.nodeId, i.instanceId, &inst))
      return op.Fail(s, "InstanceGetByXInstanceId");
    if (MV_Status s = EventGetByXEventId(ctx, i.xEventId.eventId, i.xEventId.nodeId, &ev))
      return op.Fail(s, "EventGetByXEventId");
    // Who attends is not among the times: the attendance itself needs the
    // whole view.
    AgendaView view = AgendaView::kNone;
    // Passing a null `attendee` lowers what is needed: a user with the times view can then still
    // get the stripped event and instance, but is refused with CAL_NO_RIGHT when asking for the
    // attendance.
    const AgendaView least = attendee != nullptr ? AgendaView::kFull : AgendaView::kTimes;
    if (MV_Status s = ViewRequire(ctx, op, ev, least, &view)) return s;
    WholeDayApply(ev.eventClass, &inst);
    WholeDayApply(ev.eventClass, &att);
    if (view != AgendaView::kFull) {
      TimesOnly(&ev);
      TimesOnly(&inst);
    }
    const MV_Status s = EventXItemIdsAdjust(ctx, &ev);
    return s == 0 ? 0 : op.Fail(s, "EventXItemIdsAdjust");
  });
  if (event != nullptr) *event = st == 0 ? ev : EventRec{};
  if (instance != nullptr) *instance = st == 0 ? inst : InstanceRec{};
  if (attendee != nullptr) *attendee = st == 0 ? att : AttendeeRec{};
  return st;
}

MV_Status db_EvInstCommentGet(SessionContext& ctx, std::uint32_t mode, XInstanceId id, std::uint32_t* streamId,
                              XItemId* reader) {
  // `false` selects the comment stream. A comment has no description, hence the null last
  // argument.
  return StreamGetOp(ctx, "db_EvInstCommentGet", CAL_RD_COMMENTGET_DB_FAILED, kLockSetEvInstCommentGet, false,
                     mode, id, streamId, reader, nullptr);
}

MV_Status db_EvInstAttachGet(SessionContext& ctx, std::uint32_t mode, XInstanceId id, std::uint32_t* streamId,
                             XItemId* reader, Attachment* description) {
  return StreamGetOp(ctx, "db_EvInstAttachGet", CAL_RD_ATTACHGET_DB_FAILED, kLockSetEvInstAttachGet, true, mode,
                     id, streamId, reader, description);
}

MV_Status db_EvInstCommentSizeGet(SessionContext& ctx, std::uint32_t mode, XInstanceId id, std::uint32_t* size) {
  return StreamSizeOp(ctx, "db_EvInstCommentSizeGet", CAL_RD_COMMENTSIZE_DB_FAILED, kLockSetEvInstCommentSizeGet,
                      false, mode, id, size);
}

MV_Status db_EvInstAttachSizeGet(SessionContext& ctx, std::uint32_t mode, XInstanceId id, std::uint32_t* size) {
  return StreamSizeOp(ctx, "db_EvInstAttachSizeGet", CAL_RD_ATTACHSIZE_DB_FAILED, kLockSetEvInstAttachSizeGet,
                      true, mode, id, size);
}

MV_Status db_EventInfoForItemGet(SessionContext& ctx, std::uint32_t mode, XItemId item, EventInfo* info) {
  static constexpr const char* kOp = "db_EventInfoForItemGet";
  *info = EventInfo{};
  OpFrame op(ctx, kOp, CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_ITEM_NOT_FOUND, CAL_RD_NOT_A_USER});
  // In mode 0 the acting item must be the kSysopItem of this node. The test waits for an open
  // base, so that a closed one is reported by ReadFrame as such and not as a missing right.
  if (ctx.baseOpen && mode == 0 && !SameItem(ctx.actingItem, XItemId{kSysopItem, ctx.nodeId}))
    return op.Fail(CAL_NO_RIGHT, "acting item");
  EventInfo totals;
  std::vector<XEventId> missingComments;
  std::vector<XEventId> missingAttachments;
  MV_Status st = ReadFrame(op, mode, kLockSetEventInfoForItemGet, [&]() -> MV_Status {
    ItemRec rec{};
    if (MV_Status s = ItemGetByXItemId(ctx, item, &rec)) return op.Fail(s, "ItemGetByXItemId");
    // Items of type 1 and ids below 256 are not users: id 255 is refused, while 256 passes if its
    // type is not 1.
    if (rec.itemType == 1 || item.itemId < 256) return op.Fail(CAL_RD_NOT_A_USER, "item type");
    // The owner's events are listed first: the walks below move the key's
    // position.
    std::vector<EventRec> events;
    DB_STATUS e = d_keyfind(EVENTREC_owner, &item, ctx.task, ctx.nodeDb);
    const char* call = "d_keyfind(EVENTREC_owner)";
    while (e == 0) {
      EventRec ev{};
      if (MV_Status s = EventReadRec(ctx, &ev)) return op.Fail(s, "EventReadRec");
      // The index goes on with other owners after this one's last event, so a change of owner ends
      // the list. `e` is still 0 then, and the check after the loop lets it through.
      if (!SameItem(ev.owner, item)) break;
      events.push_back(ev);
      e = d_keynext(EVENTREC_owner, ctx.task, ctx.nodeDb);
      call = "d_keynext(EVENTREC_owner)";
    }
    // DB_NOT_FOUND is a normal end: either the item owns no events and the totals stay empty, or
    // the index ran out after its last one.
    if (e != 0 && e != DB_NOT_FOUND) return op.DbFail(e, call);
    for (const EventRec& ev : events) {
      ++totals.events;
      // The events come from a vector, so each must be made the current record again before the
      // walk can take it as set owner.
      if (MV_Status s = XEventIdExist(ctx, ev.xEventId.eventId, ev.xEventId.nodeId))
        return op.Fail(s, "XEventIdExist");
      // Null lists with `walkAttendees` set mean counting alone. `needOne` is false, so an event
      // without instances still counts as an event and does not spoil the totals.
      if (MV_Status s = InstancesOfEventWalk(ctx, op, kOp, ev.eventClass, AgendaView::kFull, nullptr, nullptr,
                                             ListEnd::kHead, false, true, &totals.instances, &totals.attendees))
        return s;
      if (MV_Status s = StreamBytesAdd(ctx, op, ev, false, &totals.commentBytes, &missingComments)) return s;
      if (MV_Status s = StreamBytesAdd(ctx, op, ev, true, &totals.attachmentBytes, &missingAttachments)) return s;
    }
    return 0;
  });
  // Runs after ReadFrame has freed the read locks, because it takes a lock set of its own inside a
  // transaction. If it fails, so does the whole call, and `info` stays zero although the totals
  // were complete.
  if (st == 0) st = EventStreamsCleanUp(ctx, missingComments, missingAttachments);
  if (st == 0) *info = totals;
  return st;
}

MV_Status db_EventNumInstGet(SessionContext& ctx, std::uint32_t mode, XEventId id, std::uint16_t limit,
                             std::uint16_t* count) {
  *count = 0;
  OpFrame op(ctx, "db_EventNumInstGet", CAL_RD_NUMINST_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND});
  std::int32_t members = 0;
  const MV_Status st = ReadFrame(op, mode, kLockSetEventNumInstGet, [&]() -> MV_Status {
    EventRec ev{};
    if (MV_Status s = EventGetByXEventId(ctx, id.eventId, id.nodeId, &ev)) return op.Fail(s, "EventGetByXEventId");
    if (MV_Status s = ViewRequire(ctx, op, ev, AgendaView::kTimes)) return s;
    // d_setor takes the current record as owner, so the event is made current again right before
    // it.
    if (MV_Status s = XEventIdExist(ctx, id.eventId, id.nodeId)) return op.Fail(s, "XEventIdExist");
    DB_STATUS e = d_setor(EVENTINSTANCESET, ctx.task, ctx.nodeDb);
    if (e == 0) e = d_members(EVENTINSTANCESET, &members, ctx.task, ctx.nodeDb);
    if (e != 0) return op.DbFail(e, "d_members(EVENTINSTANCESET)");
    // d_members succeeds with 0 for an empty set. That is turned into the same end-of-set failure
    // that db_EventGetById gives for an event without instances.
    return members > 0 ? 0 : op.DbFail(DB_END_OF_SET, "d_members(EVENTINSTANCESET)");
  });
  if (st != 0) return st;
  std::uint32_t n = static_cast<std::uint32_t>(members);
  // A limit of 0 means no limit. The result is then held to 16 bits, since a plain cast would
  // wrap: 12 instances with limit 10 give 10, and 70000 with limit 0 give 65535, not 4464.
  if (limit != 0 && n > limit) n = limit;
  *count = static_cast<std::uint16_t>(n > 0xFFFFu ? 0xFFFFu : n);
  return 0;
}

MV_Status db_EventIsPersonal(SessionContext& ctx, XEventId id, XItemId item, std::uint8_t* personal) {
  *personal = 0;
  OpFrame op(ctx, "db_EventIsPersonal", CAL_RD_EVENTPERSONAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND});
  bool flag = false;
  const MV_Status st = ReadFrame(op, 0, kLockSetEventIsPersonal, [&]() -> MV_Status {
    EventRec ev{};
    if (MV_Status s = EventGetByXEventId(ctx, id.eventId, id.nodeId, &ev)) return op.Fail(s, "EventGetByXEventId");
    if (MV_Status s = ViewRequire(ctx, op, ev, AgendaView::kTimes)) return s;
    // The question is asked for the `item` passed in, while the view checked above is that of the
    // session.
    const MV_Status s = IsPersonalEvent(ctx, id.eventId, id.nodeId, item, &flag);
    return s == 0 ? 0 : op.Fail(s, "IsPersonalEvent");
  });
  // A failed call also leaves 0, which reads like "not personal", so the caller must test the
  // status first.
  if (st == 0) *personal = flag ? 1 : 0;
  return st;
}

MV_Status db_EvInstIsPersonal(SessionContext& ctx, XInstanceId id, XItemId item, std::uint8_t* personal) {
  *personal = 0;
  OpFrame op(ctx, "db_EvInstIsPersonal", CAL_RD_INSTPERSONAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NOT_SIGNED_ON, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND});
  bool flag = false;
  const MV_Status st = ReadFrame(op, 0, kLockSetEvInstIsPersonal, [&]() -> MV_Status {
    EventRec ev{};
    InstanceRec inst{};
    // IsPersonalInstance works on both records, so they are fetched together; an instance whose
    // event is gone ends as CAL_INSTANCE_NOT_FOUND.
    if (MV_Status s = InstanceAndEventGet(ctx, op, id, &inst, &ev)) return s;
    if (MV_Status s = ViewRequire(ctx, op, ev, AgendaView::kTimes)) return s;
    const MV_Status s = IsPersonalInstance(ctx, inst, ev, item, &flag);
    return s == 0 ? 0 : op.Fail(s, "IsPersonalInstance");
  });
  if (st == 0) *personal = flag ? 1 : 0;
  return st;
}
