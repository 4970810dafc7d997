// The remote-node reads and the copy of another node's instance.
#include "rnc_reads.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "client/attendsel.h"
#include "client/events.h"
#include "client/requests.h"
#include "client/remote.h"
#include "client/signon.h"
#include "client/status.h"
#include "client/timezone.h"
#include "host/kal_engine.h"
#include "protocol/tr.h"
#include "rnc_requests.h"
#include "rnc_streams.h"
#include "rnc_zws.h"
#include "session_internal.h"

using kalvor::Attachment;
using kalvor::AttendeeRec;
using kalvor::EventRec;
using kalvor::InstanceRec;
using kalvor::RemoteNodeRec;

namespace {

// Events and instances are copied byte for byte between their wire and record forms, so both forms
// must keep the same size and layout. A field added to one has to be added to the other at the
// same place.
static_assert(sizeof(EventRec) == sizeof(KalEvent) && sizeof(InstanceRec) == sizeof(KalInstance));

// The event's access that lets anybody copy it.
constexpr std::uint32_t kAccessAnybodyCopies = 3;
// Attendance selections: mode 1 counts only.
constexpr std::uint32_t kCountOnly = 1;
// The highest 32-bit time. It bounds the end of a copied instance and closes the open-ended time
// range of the attendance selections.
constexpr std::uint32_t kLatest = 0xFFFFFFFFu;

// The wire forms of the ids the client calls take.
KalXId Wire(const kalvor::XEventId& id) { return KalXId{id.eventId, id.nodeId}; }
KalXItemId Wire(const kalvor::XItemId& id) { return KalXItemId{id.itemId, id.nodeId}; }
KalXInstanceId Wire(const kalvor::XInstanceId& id) { return KalXInstanceId{Wire(id.xEventId), id.instanceId}; }
KalXAttendeeId Wire(const kalvor::XAttendeeId& id) {
  return KalXAttendeeId{Wire(id.xInstanceId), Wire(id.xItemId)};
}

bool SignedOn(const SessionContext& ctx) { return !IsNobody(ctx.signedOnItem); }

SessionContext* OpenContext(EngineSession& s) { return s.ctx.baseOpen ? &s.ctx : nullptr; }

// Downloaded streams are stored under this item, so deleting one or naming its reader has to use
// the same id rather than the signed-on item.
kalvor::XItemId StreamOp(const SessionContext& ctx) { return kalvor::XItemId{kStreamopItem, ctx.nodeId}; }

// Borrows the connection to `nodeId` as `accessType` asks and, once one is
// lent, runs `op` on it (which names its failed step) and gives the
// connection back.
template <class Op>
MV_Status OnRemote(EngineSession& s, std::uint32_t accessType, std::uint16_t nodeId, const char* worker,
                   std::span<const MV_Status> own, std::uint32_t* position, Op&& op) {
  // Set by rnc_BasicInit or by a failure after the connection was lent; rnc_Conclude gets it
  // together with the status.
  bool failed = false;
  TrHandle remote = TR_NULL;
  std::string step = std::string(worker) + ": rnc_BasicInit";
  MV_Status st = rnc_BasicInit(s, accessType, nodeId, &remote, position, &failed);
  // When no connection is lent the status can still be 0. Then `op` does not run, the caller's
  // output keeps its emptied form and *position tells where the request stands.
  if (st == 0 && remote != TR_NULL && rnc_Lends(accessType)) {
    // The remote engine serves its signed-on sessions only; the read runs
    // there on behalf of this session's item.
    step = std::string(worker) + ": zws_SchedBaseOpen";
    st = zws_SchedBaseOpen(remote, nodeId);
    // The operation and the sign-off both depend on this sign-on: if it fails there is no session
    // over there to use or to close.
    if (st == 0) {
      const char* failedStep = nullptr;
      st = op(remote, &failedStep);
      // The step text follows the work, so a failure is reported under the name that `op` set
      // last. After a success the text is left alone, as the free below puts its own name there.
      if (st != 0 && failedStep != nullptr) step = std::string(worker) + ": " + failedStep;
      (void)zws_SchedBaseClose(remote);  // logs its failure; the read's result stands
    }
    if (st == 0) {
      step = std::string(worker) + ": KALRNC_Free";
      // Reached after a successful read only. If the free fails, the read as a whole fails, which
      // is why the callers empty their output on a nonzero status even though `op` had filled it.
      st = KALRNC_Free(s.remoteAccess, KALRNC_OP_SINGLE, OpenContext(s), accessType, 0);
    }
    if (st != 0) failed = true;
  }
  return rnc_Conclude(s, st, failed, own, step.c_str(), nodeId);
}

// The records of a result list, in list order, each element's data taken
// as `T` (the list's data is at least that long).
template <class T>
MV_Status Collect(MV_ListHandle list, std::vector<T>* into) {
  // A list that was not asked for stays null and counts as an empty one.
  if (list == nullptr) return 0;
  std::uint32_t size = 0;
  if (MV_Status st = MV_ListGetDataSize(list, &size)) return st;
  // The data buffer takes the larger of the two sizes: the list's own size keeps the list from
  // writing past it, sizeof(T) keeps the copy below from reading past it. The ids are received
  // because the list calls hand them out, and are then dropped.
  std::vector<std::uint8_t> id(32), data(std::max<std::size_t>(size, sizeof(T)));
  MV_Status st = MV_ListGetFirst(list, id.data(), data.data());
  // The loop runs until some call returns a nonzero status. MV_LIST_END from the very first call
  // means nothing to collect and is a success.
  for (; st == 0; st = MV_ListGetNext(list, id.data(), data.data())) {
    T record{};
    // Copied rather than cast, because a byte buffer promises neither the alignment nor the type
    // of `T`.
    std::memcpy(&record, data.data(), sizeof record);
    into->push_back(record);
  }
  // On a real failure the records gathered so far stay in *into; the callers empty their result.
  return st == MV_LIST_END ? 0 : st;
}

// Holds up to three result lists and destroys them when it goes out of scope, so the early returns
// of the reads need no clean-up of their own. Copying is forbidden because two owners would
// destroy the same list twice. The handles are open to the callers, which also put lists here that
// a database or client call created.
struct OwnedLists {
  MV_ListHandle events = nullptr;
  MV_ListHandle instances = nullptr;
  MV_ListHandle attendees = nullptr;
  OwnedLists() = default;
  OwnedLists(const OwnedLists&) = delete;
  OwnedLists& operator=(const OwnedLists&) = delete;
  ~OwnedLists() { Drop(); }
  void Drop() {
    for (MV_ListHandle* l : {&events, &instances, &attendees})
      if (*l != nullptr) (void)MV_ListDestroy(l);  // a list that is there can be destroyed
  }
  // The lists of this node's reads.
  MV_Status MakeLocal(bool wantEvents, bool wantInstances, bool wantAttendees) {
    // A list not wanted stays null. When a later creation fails, the lists made before it are
    // released by the destructor, so the caller just returns the status.
    if (wantEvents && MV_ListCreate(&events, sizeof(kalvor::XEventId), sizeof(EventRec), 0, nullptr, nullptr) != 0)
      return CAL_FAILED;
    if (wantInstances &&
        MV_ListCreate(&instances, sizeof(kalvor::XInstanceId), sizeof(InstanceRec), 0, nullptr, nullptr) != 0)
      return CAL_FAILED;
    if (wantAttendees &&
        MV_ListCreate(&attendees, sizeof(kalvor::XAttendeeId), sizeof(AttendeeRec), 0, nullptr, nullptr) != 0)
      return CAL_FAILED;
    return 0;
  }
};

// The wire form of an attendee: the record without its day.
KalEventAttend AttendWire(const AttendeeRec& a) {
  KalEventAttend wire{};
  static_assert(sizeof wire <= sizeof a);
  // The leading bytes of the record are the wire form, so the day has to stay behind all the
  // fields that go over the wire.
  std::memcpy(&wire, &a, sizeof wire);
  return wire;
}

MV_Status CollectAttendees(MV_ListHandle list, bool local, std::vector<KalEventAttend>* into) {
  // The two sources differ in element type: the remote engine's lists already hold the wire form,
  // the local ones hold the longer record, which is shortened one by one.
  if (!local) return Collect(list, into);
  std::vector<AttendeeRec> records;
  if (MV_Status st = Collect(list, &records)) return st;
  for (const AttendeeRec& a : records) into->push_back(AttendWire(a));
  return 0;
}

MV_Status CollectRead(const OwnedLists& lists, bool local, RemoteEventRead* out) {
  // Events are not gathered here: a read by id delivers its one event beside the lists, and
  // rnc_AttendEnum, which does get event lists, collects them itself. On a failure *out may be
  // half filled.
  if (MV_Status st = Collect(lists.instances, &out->instances)) return st;
  return CollectAttendees(lists.attendees, local, &out->attendees);
}

// A copy downloaded from the remote engine into a stream of STREAMOP here;
// a stream the remote engine does not have is CAL_RD_STREAM_GONE.
MV_Status Download(SessionContext& ctx, TrHandle remote, std::uint32_t remoteId, std::uint32_t* localId) {
  *localId = 0;
  // Stream id 0 stands for no stream. It succeeds with *localId 0, so an event without a comment
  // or an attachment needs no special case in the callers.
  if (remoteId == 0) return 0;
  const MV_Status st = do_StreamDownload(ctx, remote, 0, remoteId, localId);
  return st == CAL_STREAM_NOT_FOUND ? CAL_RD_STREAM_GONE : st;
}

void DeleteDownloaded(SessionContext& ctx, std::uint32_t id, const char* worker) {
  // Lets a caller pass its slots without looking at them: with {12, 0}, a comment but no
  // attachment, 12 is deleted and 0 is skipped.
  if (id == 0) return;
  // A failed deletion is logged and not returned, so the status that led to the clean-up is the
  // one the caller reports.
  if (MV_Status st = LockStreamDelete(ctx, StreamOp(ctx), id))
    rnc_WriteErrLog(st, (std::string(worker) + ": LockStreamDelete").c_str(), ctx.nodeId);
}

// The end of the remote part of an attendance selection: its set there is
// deleted while the session there may still do so, then it signs off.
void RemoteSelectionEnd(KalrncHandle* h, TrHandle remote) {
  // Nothing can be sent over a null handle or a connection with a socket error, so the call
  // returns at once and the handle keeps its set id.
  if (remote == TR_NULL || GetTrSockErr(remote) != 0) return;
  if (h->remoteSetId != 0) {
    if (MV_Status st = do_SetDeleteById(remote, 0, h->remoteSetId))
      rnc_WriteErrLog(st, "rnc_AttendEnum: do_SetDeleteById", h->nodeId);
    // Cleared even when the deletion failed, so a later end of the same selection does not ask for
    // it again.
    h->remoteSetId = 0;
  }
  (void)zws_SchedBaseClose(remote);  // logs its failure
}

}  // namespace

// ------------------------------------------------------------------ events

MV_Status rnc_EventGetById(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, kalvor::XEventId id,
                           RemoteWanted wanted, RemoteEventRead* out, std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_EVENT_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_LOCAL_NODE};
  SessionContext& ctx = s.ctx;
  *out = RemoteEventRead{};
  *position = 0;
  // These early returns come before any connection is asked for, so they go straight back without
  // rnc_Conclude.
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  if (id.nodeId == ctx.nodeId) return CAL_LOCAL_NODE;
  {
    // A copy held here answers without a connection.
    OwnedLists lists;
    // No event list is made: the single event is written directly into out->event.
    if (MV_Status st = lists.MakeLocal(false, wanted.instances, wanted.attendees)) {
      rnc_WriteErrLog(st, "rnc_EventGetById: MV_ListCreate", id.nodeId);
      return st;
    }
    std::uint32_t n[3] = {};
    // The three counts are there because the call wants places for them; the lists carry what the
    // caller gets.
    MV_Status st = db_EventGetById(ctx, id, ctx.signedOnItem, wanted.event ? &out->event : nullptr,
                                   lists.instances, lists.attendees, &n[0], &n[1], &n[2]);
    // CAL_EVENT_NOT_FOUND alone sends the request on to the other node. Success and every other
    // failure are final here.
    if (st != CAL_EVENT_NOT_FOUND) {
      if (st == 0) {
        out->hasEvent = wanted.event;
        // The local attendee records still carry their day, hence `true`: they are shortened to
        // the wire form.
        st = CollectRead(lists, true, out);
      }
      // A failure while collecting must not leave an event with half of its lists.
      if (st != 0) *out = RemoteEventRead{};
      return rnc_Conclude(s, st, false, kOwn, "rnc_EventGetById: db_EventGetById", id.nodeId);
    }
  }
  const MV_Status st = OnRemote(s, accessType, id.nodeId, "rnc_EventGetById", kOwn, position,
                                [&](TrHandle remote, const char** step) {
                                  *step = "do_EventGetByIdOnBehalf";
                                  MV_ListHandle instances = nullptr, attendees = nullptr;
                                  KalEvent record{};
                                  OwnedLists lists;
                                  const KalXId event = Wire(id);
                                  const KalXItemId onBehalf = Wire(ctx.signedOnItem);
                                  // The call runs on behalf of the signed-on item, since the
                                  // session over there was opened by zws_SchedBaseOpen and not by
                                  // the user. Parts not wanted are passed as null.
                                  MV_Status got = do_EventGetByIdOnBehalf(remote, mode, &event, &onBehalf,
                                                                          wanted.event ? &record : nullptr,
                                                                          wanted.instances ? &instances : nullptr,
                                                                          wanted.attendees ? &attendees : nullptr);
                                  // The lists change owner before the status is looked at, so
                                  // whatever a failing call left in the handles is destroyed too.
                                  lists.instances = instances;
                                  lists.attendees = attendees;
                                  if (got == 0) {
                                    out->hasEvent = wanted.event;
                                    // Without wanted.event the record is still zeroed, so this
                                    // copy leaves an empty event and hasEvent stays false.
                                    std::memcpy(&out->event, &record, sizeof record);
                                    *step = "MV_ListGetNext";
                                    got = CollectRead(lists, false, out);
                                  }
                                  return got;
                                });
  // Also needed after a good read whose connection could not be given back.
  if (st != 0) *out = RemoteEventRead{};
  return st;
}

MV_Status rnc_EventGetByXAttendeeId(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                    kalvor::XAttendeeId id, RemoteWanted wanted, bool counters,
                                    RemoteAttendeeRead* out, std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND,
                                       CAL_NOT_SIGNED_ON, CAL_LOCAL_NODE};
  SessionContext& ctx = s.ctx;
  *out = RemoteAttendeeRead{};
  *position = 0;
  // The node of the event decides where to read; the node of the attendee's item plays no part in
  // that choice.
  const kalvor::XEventId& e = id.xInstanceId.xEventId;
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  if (e.nodeId == ctx.nodeId) return CAL_LOCAL_NODE;
  {
    EventDataWanted w;
    w.event = wanted.event;
    w.instances = wanted.instances;
    w.attendees = wanted.attendees;
    w.counters = counters;
    EventData data;
    MV_Status st = db_EventGetByXAttendeeId(ctx, mode, e.eventId, e.nodeId, id.xInstanceId.instanceId, id.xItemId,
                                            ctx.signedOnItem, w, &data);
    OwnedLists lists;
    // The lists filled by the database call are taken over whatever its status, so the destructor
    // frees them on each way out of this block. The list of nodes has no place in the result and
    // is destroyed at once.
    lists.instances = data.instances;
    lists.attendees = data.attendees;
    if (data.nodes != nullptr) (void)MV_ListDestroy(&data.nodes);  // a list that is there can be destroyed
    // Not-found statuses are recognised by their numeric range, both ends included. The test
    // relies on the codes' order: a new status numbered between the two would send the request to
    // the remote node instead of being answered here.
    if (st < CAL_EVENT_NOT_FOUND || st > CAL_ATTENDEE_NOT_FOUND) {
      if (st == 0) {
        out->read.hasEvent = wanted.event;
        out->read.event = data.event;
        out->instanceCount = data.instanceCount;
        out->attendeeCount = data.attendeeCount;
        st = CollectRead(lists, true, &out->read);
      }
      if (st != 0) *out = RemoteAttendeeRead{};
      return rnc_Conclude(s, st, false, kOwn, "rnc_EventGetByXAttendeeId: db_EventGetByXAttendeeId", e.nodeId);
    }
  }
  const MV_Status st = OnRemote(s, accessType, e.nodeId, "rnc_EventGetByXAttendeeId", kOwn, position,
                                [&](TrHandle remote, const char** step) {
                                  *step = "do_EventGetByXEvInstAttId";
                                  MV_ListHandle instances = nullptr, attendees = nullptr;
                                  KalEvent record{};
                                  OwnedLists lists;
                                  // The two counters are written straight into *out, unlike the
                                  // event and the lists, which go through locals first. A failure
                                  // is covered by the emptying of *out after the call.
                                  MV_Status got =
                                      do_EventGetByXEvInstAttId(remote, mode, 0, Wire(id), Wire(ctx.signedOnItem),
                                                                wanted.event ? &record : nullptr,
                                                                wanted.instances ? &instances : nullptr,
                                                                wanted.attendees ? &attendees : nullptr,
                                                                counters ? &out->instanceCount : nullptr,
                                                                counters ? &out->attendeeCount : nullptr);
                                  lists.instances = instances;
                                  lists.attendees = attendees;
                                  if (got == 0) {
                                    out->read.hasEvent = wanted.event;
                                    std::memcpy(&out->read.event, &record, sizeof record);
                                    *step = "MV_ListGetNext";
                                    got = CollectRead(lists, false, &out->read);
                                  }
                                  return got;
                                });
  if (st != 0) *out = RemoteAttendeeRead{};
  return st;
}

// ------------------------------------------------------------------ streams

MV_Status rnc_EvInstStreamGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, StreamPart part,
                              kalvor::XInstanceId id, RemoteStream* out, std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_NO_STREAM, CAL_LOCAL_NODE};
  SessionContext& ctx = s.ctx;
  *out = RemoteStream{};
  *position = 0;
  const kalvor::XEventId& e = id.xEventId;
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  if (e.nodeId == ctx.nodeId) return CAL_LOCAL_NODE;
  // One choice for both sources, the record held here and the one fetched, so that they cannot
  // drift apart. The result 0 means the event has no such stream.
  const auto pick = [part](std::uint32_t comment, const Attachment& attachment) {
    return part == StreamPart::kComment ? comment : attachment.streamId;
  };
  EventRec event{};
  std::uint32_t n[3] = {};
  // The lookup goes by the event alone: comment and attachment hang on the event record, so the
  // instance number of `id` is not used in this method.
  MV_Status st = db_EventGetById(ctx, e, ctx.signedOnItem, &event, nullptr, nullptr, &n[0], &n[1], &n[2]);
  if (st != CAL_EVENT_NOT_FOUND) {
    if (st == 0) {
      out->stream = pick(event.commentStream, event.attachment);
      // Nothing is copied for an event held here: the caller gets the id of the existing stream
      // and reads it as the signed-on item, and `downloaded` stays false.
      out->reader = ctx.signedOnItem;
      out->description = event.attachment;
      if (out->stream == 0) st = CAL_NO_STREAM;
    }
    if (st != 0) *out = RemoteStream{};
    return rnc_Conclude(s, st, false, kOwn, "rnc_EvInstStreamGet: db_EventGetById", e.nodeId);
  }
  st = OnRemote(s, accessType, e.nodeId, "rnc_EvInstStreamGet", kOwn, position,
                [&](TrHandle remote, const char** step) {
                  *step = "do_EventGetByIdOnBehalf";
                  KalEvent record{};
                  const KalXId event = Wire(e);
                  const KalXItemId onBehalf = Wire(ctx.signedOnItem);
                  MV_Status got =
                      do_EventGetByIdOnBehalf(remote, mode, &event, &onBehalf, &record, nullptr, nullptr);
                  // This request reports a missing event as a missing instance, and kOwn lists
                  // just that status. Untranslated, the remote answer would not count as one of
                  // the request's own.
                  if (got == CAL_EVENT_NOT_FOUND) return CAL_INSTANCE_NOT_FOUND;
                  if (got != 0) return got;
                  // The description is the remote record's, so its streamId is an id on the other
                  // node. The stream to read here is out->stream, which the download fills.
                  std::memcpy(&out->description, &record.attachment, sizeof out->description);
                  const std::uint32_t remoteStream = pick(record.commentStream, out->description);
                  if (remoteStream == 0) return CAL_NO_STREAM;
                  *step = "do_StreamDownload";
                  got = Download(ctx, remote, remoteStream, &out->stream);
                  if (got == 0) {
                    // Set after a complete download, together with the reader: the new stream
                    // belongs to STREAMOP, so it has to be read as that item and not as the
                    // signed-on one.
                    out->downloaded = true;
                    out->reader = StreamOp(ctx);
                  }
                  return got;
                });
  if (st != 0) {
    // Reached with `downloaded` set when the stream arrived but the connection could not be given
    // back. The caller gets no id then, so the stream would stay behind with nobody knowing it. It
    // has to go before *out is emptied, which loses the id.
    if (out->downloaded) DeleteDownloaded(ctx, out->stream, "rnc_EvInstStreamGet");
    *out = RemoteStream{};
  }
  return st;
}

MV_Status rnc_EvInstStreamSizeGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, StreamPart part,
                                  kalvor::XInstanceId id, std::uint32_t* size, std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_STREAM_NOT_FOUND,
                                       CAL_NO_STREAM, CAL_LOCAL_NODE};
  SessionContext& ctx = s.ctx;
  *size = 0;
  *position = 0;
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  if (id.xEventId.nodeId == ctx.nodeId) return CAL_LOCAL_NODE;
  const bool comment = part == StreamPart::kComment;
  // The local database is asked first, as in the other reads, and writes its answer directly into
  // *size.
  MV_Status st = comment ? db_EvInstCommentSizeGet(ctx, mode, id, size)
                         : db_EvInstAttachSizeGet(ctx, mode, id, size);
  // Here the status that leads to the remote node is the one for a missing instance, as the lookup
  // is made by instance and not by event.
  if (st != CAL_INSTANCE_NOT_FOUND)
    return rnc_Conclude(s, st, false, kOwn, "rnc_EvInstStreamSizeGet: db_EvInstSizeGet", id.xEventId.nodeId);
  st = OnRemote(s, accessType, id.xEventId.nodeId, "rnc_EvInstStreamSizeGet", kOwn, position,
                [&](TrHandle remote, const char** step) {
                  *step = comment ? "do_EvInstCommentSizeGet" : "do_EvInstAttachSizeGet";
                  const KalXInstanceId instance = Wire(id);
                  const MV_Status got = comment ? do_EvInstCommentSizeGet(remote, mode, &instance, size)
                                                : do_EvInstAttachSizeGet(remote, mode, &instance, size);
                  // Brings the remote answer to the one not-found status that the local lookup
                  // uses as well.
                  return got == CAL_EVENT_NOT_FOUND ? CAL_INSTANCE_NOT_FOUND : got;
                });
  if (st != 0) *size = 0;
  return st;
}

// ------------------------------------------------------------------ copy

namespace {

// The one instance and the attendees of the new event: the first instance
// received, moved to `start`; the attendees keyed by their item, each item
// once. CAL_COPY_START_ZERO, CAL_COPY_TIME_OVERFLOW.
MV_Status ListsForEventCreateConvert(const RemoteEventRead& read, std::uint32_t start, OwnedLists* lists,
                                     std::uint32_t* attendeeCount) {
  *attendeeCount = 0;
  // The checks run before any list is made, so a refused copy costs nothing.
  if (start == 0) return CAL_COPY_START_ZERO;
  if (read.instances.empty()) return CAL_INSTANCE_NOT_FOUND;
  // The caller asked for a single instance, so the first one received is taken and any others are
  // ignored.
  InstanceRec instance = read.instances.front();
  // The sum is made in 64 bits because it can pass the 32-bit range: 4294967000 + 600 gives
  // 4294967600, which is over 4294967295 and refused. In 32 bits it would wrap to 304 and pass. An
  // end of exactly 4294967295 is accepted.
  if (std::uint64_t{start} + instance.duration > kLatest) return CAL_COPY_TIME_OVERFLOW;
  instance.start = start;
  // The two lists are built differently: an instance is all key and no data, an attendee is data
  // under its item id, with equal ids rejected byte by byte. If the second creation fails, the
  // first list is freed by the caller's OwnedLists.
  if (MV_ListCreate(&lists->instances, sizeof(InstanceRec), 0, MV_LIST_NODATA, nullptr, nullptr) != 0 ||
      MV_ListCreate(&lists->attendees, sizeof(kalvor::XItemId), sizeof(AttendeeRec), MV_LIST_UNIQUE,
                    MV_ListCompareBytes, nullptr) != 0)
    return CAL_FAILED;
  if (MV_Status st = MV_ListAddTo(lists->instances, &instance, nullptr)) return st;
  for (const KalEventAttend& a : read.attendees) {
    AttendeeRec record{};
    // Fills the leading part of a zeroed record, the reverse of AttendWire, so the day that does
    // not travel over the wire stays 0.
    std::memcpy(&record, &a, sizeof a);
    // Only the instance kept is copied.
    if (std::memcmp(&record.xAttendeeId.xInstanceId, &read.instances.front().xInstanceId,
                    sizeof(kalvor::XInstanceId)) != 0)
      continue;
    const kalvor::XItemId item = record.xAttendeeId.xItemId;
    const MV_Status added = MV_ListAddLast(lists->attendees, &item, &record);
    // The first record of an item wins. A repeated one is skipped without being counted, so the
    // count equals the length of the list: items A, B, A give two attendees.
    if (added == MV_LIST_DUPLICATE) continue;
    if (added != 0) return added;
    ++*attendeeCount;
  }
  return 0;
}

}  // namespace

MV_Status rnc_EventCreateFromInstance(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                      std::uint32_t start, kalvor::XInstanceId source, kalvor::XInstanceId* out,
                                      std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_ITEM_NOT_FOUND,     CAL_INSTANCE_NOT_FOUND, CAL_NOT_SIGNED_ON,
                                       CAL_COPY_TIME_OVERFLOW, CAL_COPY_START_ZERO,    CAL_RESOURCE_REFUSED,
                                       CAL_LOCAL_NODE,         CAL_CLOCK_OUT_OF_RANGE};
  SessionContext& ctx = s.ctx;
  *out = kalvor::XInstanceId{};
  *position = 0;
  const kalvor::XEventId& e = source.xEventId;
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  if (e.nodeId == ctx.nodeId) return CAL_LOCAL_NODE;
  // Tries the copy from what this node holds. Only a missing event or instance leads on to the
  // other node; a refusal for another reason is the answer.
  MV_Status st = db_EvInstCopy(ctx, 0, out, source, start);
  if (st != CAL_EVENT_NOT_FOUND && st != CAL_INSTANCE_NOT_FOUND)
    return rnc_Conclude(s, st, false, kOwn, "rnc_EventCreateFromInstance: db_EvInstCopy", e.nodeId);
  *out = kalvor::XInstanceId{};
  // Declared outside the lambda so that the clean-up after the call still sees what was downloaded
  // when a later step fails.
  std::uint32_t streams[2] = {0, 0};  // the comment, then the attachment
  st = OnRemote(s, accessType, e.nodeId, "rnc_EventCreateFromInstance", kOwn, position,
                [&](TrHandle remote, const char** step) {
                  *step = "do_EventGetByXEvInstAttId";
                  RemoteEventRead read;
                  KalEvent record{};
                  OwnedLists received;
                  // The attendee's item is left zero because the copy names an instance and no
                  // single attendee.
                  const KalXAttendeeId which{Wire(source), KalXItemId{}};
                  MV_Status got = do_EventGetByXEvInstAttId(remote, mode, 0, which, Wire(ctx.signedOnItem),
                                                            &record, &received.instances, &received.attendees,
                                                            nullptr, nullptr);
                  if (got != 0) return got;
                  *step = "MV_ListGetNext";
                  if ((got = CollectRead(received, false, &read)) != 0) return got;
                  std::memcpy(&read.event, &record, sizeof record);
                  *step = "ListsForEventCreateConvert";
                  OwnedLists lists;
                  std::uint32_t attendees = 0;
                  // Time checks, conversion and the access check below all come before the
                  // downloads, so a copy that is refused has brought no stream over.
                  if ((got = ListsForEventCreateConvert(read, start, &lists, &attendees)) != 0) return got;
                  // A copy of another node's event is its owner's to allow: only an
                  // event open to anybody's copies is copied.
                  if (read.event.access != kAccessAnybodyCopies) return CAL_NO_RIGHT;
                  *step = "do_StreamDownload";
                  // Both streams are fetched while the connection is lent, as the new event has to
                  // refer to streams of this node.
                  if ((got = Download(ctx, remote, read.event.commentStream, &streams[0])) != 0) return got;
                  if ((got = Download(ctx, remote, read.event.attachment.streamId, &streams[1])) != 0) return got;
                  *step = "db_EventCreate";
                  // The record still holds the stream ids of the other node. The ids of the copies
                  // made here are passed to db_EventCreate beside it.
                  EventRec event = read.event;
                  kalvor::XEventId created{};
                  got = db_EventCreate(ctx, 0, 0, &event, attendees, lists.attendees, 1, lists.instances,
                                       streams[0], streams[1], &created);
                  // The event was created with a single instance, so the caller is given instance
                  // 1 of the new event id.
                  if (got == 0) *out = kalvor::XInstanceId{created, 1, 0};
                  return got;
                });
  // The event took the streams it was given; what is left of them is ours.
  if (st != 0) {
    for (std::uint32_t id : streams) DeleteDownloaded(ctx, id, "rnc_EventCreateFromInstance");
    *out = kalvor::XInstanceId{};
  }
  return st;
}

// ------------------------------------------------------------------ time zones

MV_Status rnc_TimeZoneForItemGet(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                 kalvor::XItemId item, char (&nodeZone)[RNC_TZ_NAME_SIZE],
                                 char (&itemZone)[RNC_TZ_NAME_SIZE], std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_ITEM_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_NO_TIMEZONE};
  // Both names are emptied first, so a request that fails early or is still queued hands back
  // empty strings.
  std::fill(std::begin(nodeZone), std::end(nodeZone), '\0');
  std::fill(std::begin(itemZone), std::end(itemZone), '\0');
  *position = 0;
  if (!SignedOn(s.ctx)) return CAL_NOT_SIGNED_ON;
  // There is no local lookup and no test for the own node here: the question goes to the item's
  // node in each case.
  const MV_Status st = OnRemote(s, accessType, item.nodeId, "rnc_TimeZoneForItemGet", kOwn, position,
                                [&](TrHandle remote, const char** step) {
                                  *step = "do_TimeZoneForItemGetExt";
                                  const KalXItemId wire = Wire(item);
                                  return do_TimeZoneForItemGetExt(remote, mode, &wire, nodeZone, itemZone);
                                });
  // The names were written by the remote call. Closing the last byte keeps them valid C strings
  // even if a name fills its whole buffer.
  nodeZone[RNC_TZ_NAME_SIZE - 1] = itemZone[RNC_TZ_NAME_SIZE - 1] = '\0';
  // CAL_NO_TIMEZONE is spared: the caller keeps what the remote call wrote with it. After any
  // other failure the contents mean nothing and are wiped.
  if (st != 0 && st != CAL_NO_TIMEZONE) {
    std::fill(std::begin(nodeZone), std::end(nodeZone), '\0');
    std::fill(std::begin(itemZone), std::end(itemZone), '\0');
  }
  return st;
}

// ------------------------------------------------------------------ attendance

MV_Status rnc_AttendSelectByXItemId(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                    kalvor::XItemId item, const std::uint32_t (&words)[3],
                                    std::uint32_t windowStart, std::uint32_t windowEnd, std::uint32_t* count,
                                    std::uint32_t* position) {
  static constexpr MV_Status kOwn[] = {CAL_ITEM_NOT_FOUND, CAL_RESERVED_ITEM,     CAL_NOT_SIGNED_ON,
                                       CAL_AGENDA_RANGE,   CAL_RD_REMINDER_RANGE, CAL_RN_ITEM_UNKNOWN};
  SessionContext& ctx = s.ctx;
  *count = 0;
  *position = 0;
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  RemoteNodeRec rec{};
  std::string step = "rnc_AttendSelectByXItemId: db_NodeGetForXItemId";
  // The steps of OnRemote are spelled out here because this connection can outlive the call:
  // unless just a count is wanted, it stays with the session for the pages. The node record
  // supplies the host name and the access method.
  MV_Status st = db_NodeGetForXItemId(ctx, 0, item, &rec);
  // This test and the next replace a zero status only, so the first failure is the one reported.
  if (st == 0 && item.itemId < kFirstUserItem) st = CAL_RESERVED_ITEM;
  if (st == 0 && rec.RN_ACCESSMETHOD != RNC_ACCESS_METHOD_TCP) st = CAL_RQ_ACCESS_METHOD;
  if (st != 0) return rnc_Conclude(s, st, false, kOwn, step.c_str(), item.nodeId);
  bool failed = false;
  TrHandle remote = TR_NULL;
  step = "rnc_AttendSelectByXItemId: KALRNC_AccessCheck";
  st = KALRNC_AccessCheck(s.remoteAccess, KALRNC_OP_SELECTION, KALRNC_SET_ATTENDEES, accessType, item.nodeId);
  if (st == 0) {
    step = "rnc_AttendSelectByXItemId: KALRNC_Request";
    const KALOPTS* o = SessionEngineOptions();
    // The field comes from a record of fixed width and is used as a C string below, so its end is
    // made certain.
    rec.RN_HOSTNAME[sizeof rec.RN_HOSTNAME - 1] = '\0';
    st = KALRNC_Request(s.remoteAccess, KALRNC_OP_SELECTION, accessType, item.nodeId, rec.RN_HOSTNAME,
                        o != nullptr ? o->service : "", position, &remote);
  }
  // From the access check on, any nonzero status counts as a failure of the access, unlike the
  // refusals above, which pass `false`.
  if (st != 0) failed = true;
  // A request that is still queued skips all of this and returns with *count 0 and its place in
  // *position.
  if (st == 0 && remote != TR_NULL && rnc_Lends(accessType)) {
    std::uint32_t remoteSet = 0, remoteCount = 0, localSet = 0, localCount = 0;
    bool signedOn = false;
    MV_ListHandle items = nullptr;
    step = "rnc_AttendSelectByXItemId: MV_ListCreate";
    // One list with the single item serves the remote and the local selection. The id is the key
    // and there is no data, so the wire form added below must match XItemId byte for byte.
    st = MV_ListCreate(&items, sizeof(kalvor::XItemId), 0, MV_LIST_NODATA, nullptr, nullptr);
    const KalXItemId wireItem = Wire(item);
    if (st == 0) st = MV_ListAddTo(items, &wireItem, nullptr);
    // A copy, because the flag added below is meant for the remote selection alone; the local one
    // gets the caller's words unchanged.
    std::uint32_t selectWords[3] = {words[0], words[1], words[2]};
    // The session there stays signed on for the pages until the end.
    if (st == 0) {
      step = "rnc_AttendSelectByXItemId: zws_SchedBaseOpen";
      st = zws_SchedBaseOpen(remote, item.nodeId);
      // Remembers that a sign-off is owed, which the failure path at the end looks at.
      signedOn = st == 0;
    }
    if (st == 0 && s.clientIdentity == nullptr) {
      // A client that never identified itself sees on the remote node no
      // more than it would here, once that engine knows how to hide it (the
      // newer engines do).
      step = "rnc_AttendSelectByXItemId: do_CurrentVersionAtLeast";
      st = do_CurrentVersionAtLeast(remote, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
      if (st == 0) selectWords[2] |= kUnidentifiedAttendExclude;
      // An older engine is not a failure: the selection goes on without the flag, which that
      // engine would not know.
      if (st == KAL_VERSION_OLDER) st = 0;
    }
    if (st == 0) {
      step = "rnc_AttendSelectByXItemId: do_AttendSelectOnBehalf";
      const std::uint16_t nodes[2] = {0, 0};
      // The same four bounds go to the local selection below, so both sets cover the same span and
      // their counts can be added.
      const std::uint32_t times[4] = {windowStart, windowEnd, 1, kLatest};
      const KalXItemId onBehalf = Wire(ctx.signedOnItem);
      st = do_AttendSelectOnBehalf(remote, mode, &onBehalf, selectWords, nodes, times, items, &remoteSet,
                                   &remoteCount);
      // Tells the caller that it was the other node's engine that did not know the item.
      if (st == CAL_ITEM_NOT_FOUND) st = CAL_RN_ITEM_UNKNOWN;
    }
    if (st == 0) {
      // Stored before the local selection starts: if that one fails, RemoteSelectionEnd finds the
      // id here and can delete the set over there.
      s.remoteAccess->remoteSetId = remoteSet;
      step = "rnc_AttendSelectByXItemId: db_AttendSelect";
      std::uint8_t reached = 0;
      st = db_AttendSelect(ctx, mode, ctx.signedOnItem, words[0], words[1], words[2], 0, 0, windowStart, windowEnd,
                           1, kLatest, items, 0, &localSet, &localCount, &reached);
    }
    if (items != nullptr) (void)MV_ListDestroy(&items);  // a list that is there can be destroyed
    // The attendances of an item are spread over both nodes, so the total is a sum: 3 found here
    // and 5 there give 8.
    if (st == 0) {
      *count = localCount + remoteCount;
      if (mode == kCountOnly) {
        (void)zws_SchedBaseClose(remote);  // logs its failure
        // The sign-off has been done, so a failure of the free below must not lead to a second
        // one.
        signedOn = false;
        step = "rnc_AttendSelectByXItemId: KALRNC_Free";
        st = KALRNC_Free(s.remoteAccess, KALRNC_OP_CONTINUE, OpenContext(s), KALRNC_ENUM_END, 0);
      } else {
        // Both sets and the connection stay for the pages.
        s.remoteAccess->localSetId = localSet;
        s.remoteAccess->setClass = KALRNC_SET_ATTENDEES;
        // Idle is neither the local nor the remote part, so the selection has to be opened with a
        // first page. A next page asked for now gets CAL_PAGE_NOT_STARTED.
        s.remoteAccess->enumState = KALRNC_ENUM_IDLE;
      }
    }
    if (st != 0) {
      failed = true;
      *count = 0;
      // Has to come before rnc_Conclude, while the connection is still there to carry the deletion
      // and the sign-off.
      if (signedOn) RemoteSelectionEnd(s.remoteAccess, remote);
    }
  }
  return rnc_Conclude(s, st, failed, kOwn, step.c_str(), item.nodeId);
}

MV_Status rnc_AttendEnum(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, RemoteWanted wanted,
                         std::uint32_t pageSize, RemotePage* page) {
  static constexpr MV_Status kOwn[] = {CAL_PAGE_NOT_STARTED, CAL_NOT_SIGNED_ON, CAL_ZERO_PAGE};
  SessionContext& ctx = s.ctx;
  *page = RemotePage{};
  if (!SignedOn(ctx)) return CAL_NOT_SIGNED_ON;
  KalrncHandle* h = s.remoteAccess;
  // Without a handle there is no node to name, so 0 is passed. The code after the access check
  // uses `h` freely and depends on that check having refused a null one.
  const std::uint16_t nodeId = h != nullptr ? h->nodeId : 0;
  std::string step = "rnc_AttendEnum: KALRNC_AccessCheck";
  MV_Status st = KALRNC_AccessCheck(h, KALRNC_OP_CONTINUE, KALRNC_SET_ATTENDEES, accessType, nodeId);
  if (st != 0) return rnc_Conclude(s, st, true, kOwn, step.c_str(), nodeId);
  TrHandle remote = h->rsc != nullptr ? h->rsc->remote : TR_NULL;
  // Ending works in whichever part the enumeration stands. The remote set goes first, as the free
  // gives up the connection needed to delete it.
  if (accessType == KALRNC_ENUM_END) {
    RemoteSelectionEnd(h, remote);
    step = "rnc_AttendEnum: KALRNC_Free";
    st = KALRNC_Free(h, KALRNC_OP_CONTINUE, OpenContext(s), KALRNC_ENUM_END, 0);
    return rnc_Conclude(s, st, st != 0, kOwn, step.c_str(), nodeId);
  }
  // The pages run through two parts, first the set held here, then the one on the other node, and
  // enumState says which is being read. A first page starts again at the local part.
  if (accessType == KALRNC_ENUM_FIRST) {
    h->enumState = KALRNC_ENUM_LOCAL;
    h->remoteStart = 0;
  }
  bool failed = false;
  if (h->enumState == KALRNC_ENUM_LOCAL) {
    OwnedLists lists;
    step = "rnc_AttendEnum: MV_ListCreate";
    st = lists.MakeLocal(wanted.event, wanted.instances, wanted.attendees);
    EnumPage local;
    // Preset so that a missing local set counts as a part already finished with nothing in it, and
    // the enumeration moves on to the remote part.
    local.ended = true;
    if (st == 0 && h->localSetId != 0) {
      step = "rnc_AttendEnum: db_AttendEnum";
      st = db_AttendEnum(ctx, accessType, mode, h->localSetId, pageSize, lists.attendees, lists.instances,
                         lists.events, &local);
    }
    // Returned without rnc_Conclude and with the state untouched: sets and connection stay, and
    // the caller can repeat the call with a page of at least neededSize.
    if (st == CAL_RD_PAGE_TOO_SMALL) {
      page->neededSize = local.neededSize;
      return st;
    }
    if (st == 0) {
      st = Collect(lists.events, &page->events);
      if (st == 0) st = Collect(lists.instances, &page->instances);
      if (st == 0) st = CollectAttendees(lists.attendees, true, &page->attendees);
      // Only the counted elements are the page's.
      page->events.resize(std::min<std::size_t>(page->events.size(), local.events));
      // The list can hold more elements than the page counts: with 10 in the list and a count of
      // 8, 8 remain. The minimum keeps a larger count from padding the page with empty records.
      page->instances.resize(std::min<std::size_t>(page->instances.size(), local.instances));
      page->attendees.resize(std::min<std::size_t>(page->attendees.size(), local.attendees));
      // The remote part follows the local one.
      page->ended = false;
      // The local part is over, but the page is not marked as the last one, because the remote
      // part is still to come.
      if (st == 0 && local.ended) {
        h->enumState = KALRNC_ENUM_REMOTE;
        // The next remote request has to open the set there, even if the caller asks for a next
        // page by then.
        h->remoteStart = 1;
      }
    }
    // A page that found nothing here is the remote part's first page.
    const bool empty = page->events.empty() && page->instances.empty() && page->attendees.empty();
    // Falls through to the remote part in one case only: no failure, nothing found here and the
    // local part finished. A page with any element is handed out as it is, and the remote part
    // waits for the next call.
    if (st != 0 || !empty || h->enumState != KALRNC_ENUM_REMOTE) {
      if (st != 0) *page = RemotePage{};
      return rnc_Conclude(s, st, failed, kOwn, step.c_str(), nodeId);
    }
  }
  if (h->enumState == KALRNC_ENUM_REMOTE) {
    *page = RemotePage{};
    OwnedLists lists;
    std::uint8_t ended = 1;
    std::uint32_t needed = 0;
    step = "rnc_AttendEnum: do_AttendEnum";
    // The remote engine sees its own first page, not the caller's. With one local page, the
    // caller's first, next, next become the local page, then a remote first, then a remote next.
    st = do_AttendEnum(remote, h->remoteStart != 0 ? KALRNC_ENUM_FIRST : KALRNC_ENUM_NEXT, mode, h->remoteSetId,
                       pageSize, wanted.event ? &lists.events : nullptr,
                       wanted.instances ? &lists.instances : nullptr,
                       wanted.attendees ? &lists.attendees : nullptr, &ended, &needed);
    // remoteStart is still as it was, so a repeated call with a larger page opens or continues the
    // remote set in the same way.
    if (st == CAL_RD_PAGE_TOO_SMALL) {
      page->neededSize = needed;
      return st;
    }
    if (st == 0) {
      // Cleared once a remote page has arrived, so that the following ones continue instead of
      // starting over.
      h->remoteStart = 0;
      st = Collect(lists.events, &page->events);
      if (st == 0) st = Collect(lists.instances, &page->instances);
      // `false` because these attendees arrive in the wire form already.
      if (st == 0) st = CollectAttendees(lists.attendees, false, &page->attendees);
      // The remote part comes last, so its end is the end of the whole selection.
      page->ended = ended != 0;
    }
    // A failure in the remote part marks the connection as failed; a page asked for out of order
    // does not, as nothing was sent.
    if (st != 0) failed = true;
  } else {
    // A next page before any first page.
    st = CAL_PAGE_NOT_STARTED;
  }
  if (st != 0) {
    *page = RemotePage{};
    // The reset gives the connection back: signed off first.
    RemoteSelectionEnd(h, remote);
  }
  return rnc_Conclude(s, st, failed, kOwn, step.c_str(), nodeId);
}
