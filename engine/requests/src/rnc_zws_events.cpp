// The propagation workers of this node's events.
#include "rnc_zws_events.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/mv_list.h"
#include "caldb/eventsend.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "client/events.h"
#include "client/instances.h"
#include "client/remote.h"
#include "client/synchkeys.h"
#include "protocol/tr.h"
#include "rnc_streams.h"
#include "rnc_zws.h"
#include "session_internal.h"

namespace {

// Carries this node's changes to events, instances and attendances to a destination node's engine
// over a lent connection. On the longest path a worker signs on there, gathers records with
// db_GetEventDataToSend, checks that the event concerns the destination, sends items, replaces
// foreign attendee ids, uploads streams and sends the change; smaller workers leave steps out.
// Created events, added instances and added attendees share zws_FullEventAdd, which sends the
// whole event. Run logs failures, and Remote recodes not-found answers so that a record missing
// there is told from one missing here.
static_assert(sizeof(KalEventAttend) == 64, "an attendee travels as its 64-byte record");
// zws_InstanceModified reads an element of data.instances straight into a KalInstance, without
// SameLayout, so the database record and the wire record must agree. Only their sizes are compared
// here.
static_assert(sizeof(KalInstance) == sizeof(kalvor::InstanceRec));

bool InError(TrHandle remote) { return remote == TR_NULL || GetTrSockErr(remote) != 0; }

bool In(MV_Status st, std::initializer_list<MV_Status> list) {
  for (MV_Status s : list)
    if (s == st) return true;
  return false;
}

// A worker's failures, logged with its name and step unless the worker
// returns them as a matter of course.
struct Run {
  const char* worker;
  std::uint16_t nodeId;
  // The workers build a Run as an aggregate with braces, which keeps the array behind this list
  // alive as long as the Run. A constructor taking the list would leave it pointing at an array
  // that is gone when Fail reads it.
  std::initializer_list<MV_Status> silent;

  // Hands st back unchanged, status 0 included, so a worker can end with it on success and failure
  // alike. The three codes named here are passed over for every worker, those in silent for this
  // one.
  MV_Status Fail(MV_Status st, const char* step) const {
    if (st != 0 && !In(st, {CAL_BAD_MODE, CAL_NOT_NEWER, CAL_NOT_APPLICABLE}) && !In(st, silent))
      zws_WriteErrLog(st, (std::string(worker) + ": " + step).c_str(), nodeId);
    return st;
  }
};

// A not-found answer of the remote engine names a record missing there; an
// unknown node there is told apart.
MV_Status Remote(MV_Status st, std::initializer_list<MV_Status> missing) {
  // Tested first, so an unknown node keeps a code of its own whatever `missing` holds. Status 0
  // and codes not listed come through unchanged, which lets callers still test for CAL_NOT_NEWER
  // afterwards.
  if (st == CAL_NODE_NOT_FOUND) return CAL_RN_NODE_UNKNOWN;
  if (In(st, missing)) return CAL_RN_RECORD_MISSING;
  return st;
}

// Runs `work` signed on at the remote engine; the sign-off's failure is
// logged and leaves the work's result as it is.
template <class Work>
MV_Status SignedOnThere(TrHandle remote, std::uint16_t nodeId, Work&& work) {
  // When the sign-on fails, work does not run and the status is returned as zws_SchedBaseOpen
  // logged it. A return inside work leaves only the lambda, so the sign-off still follows it;
  // objects local to the lambda are destroyed before that, while the session there is open.
  if (MV_Status st = zws_SchedBaseOpen(remote, nodeId)) return st;
  const MV_Status st = work();
  (void)zws_SchedBaseClose(remote);  // logs its own failure
  return st;
}

// A null list holds no node, and a walk that breaks off with an error counts as not found, so in
// doubt the destination is taken as not concerned.
bool ListHolds(MV_ListHandle nodes, std::uint16_t node) {
  std::uint16_t n = 0;
  for (MV_Status w = nodes != nullptr ? MV_ListGetFirst(nodes, &n, nullptr) : MV_LIST_END; w == 0;
       w = MV_ListGetNext(nodes, &n, nullptr))
    if (n == node) return true;
  return false;
}

// The node list of the event at the level named.
MV_Status NodesGather(SessionContext& ctx, std::uint16_t nodeId, std::uint32_t eventId, std::uint16_t eventNode,
                      std::uint16_t instanceId, EventSendData* out) {
  // The level is set by instanceId alone; the attendee stays {0, 0} even when zws_EventAttend
  // asks. The callers gather their records in a second call and look at this list only when both
  // calls succeeded.
  EventSendWanted wanted;
  wanted.nodes = true;
  return db_GetEventDataToSend(ctx, 0, nodeId, eventId, eventNode, instanceId, kalvor::XItemId{0, 0}, wanted, out);
}

// The streams a change carries, uploaded to the remote engine; those the
// change did not take over are deleted there again.
class Uploads {
 public:
  Uploads(SessionContext& ctx, TrHandle remote, const Run& run) : ctx_(ctx), remote_(remote), run_(run) {}
  // A copy would delete the same remote streams a second time in its destructor.
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;
  ~Uploads() {
    // After Keep there is nothing to undo, and on a connection in error nothing can be undone. The
    // deletes are exchanges of their own, so the object has to be destroyed before the sign-off,
    // as it is when it lives inside the lambda given to SignedOnThere.
    if (kept_ || InError(remote_)) return;
    for (std::uint32_t id : made_) {
      // A stream already gone counts as deleted. Another failure is logged and the loop goes on to
      // the next id, as the worker's result is settled by then.
      const MV_Status st = do_StreamDelete(ctx_, remote_, 0, id);
      if (st != 0 && st != CAL_STREAM_NOT_FOUND) (void)run_.Fail(st, "do_StreamDelete");
    }
  }
  // *remoteId: 0 for no stream.
  MV_Status Send(std::uint32_t localId, std::uint32_t* remoteId) {
    *remoteId = 0;
    if (localId == 0) return 0;
    MV_Status st = do_StreamUpload(ctx_, remote_, 0, localId, remoteId);
    // Recoded so that a stream that vanished before it could be sent is not confused with one the
    // remote engine misses when the change arrives, which Remote turns into CAL_RN_RECORD_MISSING.
    if (st == CAL_STREAM_NOT_FOUND) return CAL_RD_STREAM_GONE;
    if (st != 0) return run_.Fail(st, "do_StreamUpload");
    // Noted at once, so that when the attachment's upload fails the comment sent before it is
    // deleted there again.
    if (*remoteId != 0) made_.push_back(*remoteId);
    return 0;
  }
  // To be called only once the remote engine has accepted the change. Called earlier, it would
  // leave the streams of a refused change behind.
  void Keep() { kept_ = true; }

 private:
  SessionContext& ctx_;
  TrHandle remote_;
  // Held by reference, so the Run must outlive this object; the workers declare it outside the
  // lambda.
  const Run& run_;
  std::vector<std::uint32_t> made_;
  bool kept_ = false;
};

// Frees a list made here.
void Drop(MV_ListHandle* list) {
  if (*list != nullptr) (void)MV_ListDestroy(list);  // the worker's own list: nothing left to tell
  *list = nullptr;
}

// Each attending item, with its change time and key, goes first.
MV_Status ItemsSend(const EventSendData& data, TrHandle remote, const Run& run) {
  if (data.items == nullptr) return 0;
  KalXItemId id{};
  kalvor::ItemRec item{};
  KalSynchKey key{};
  std::uint32_t time = 0;
  // Three lists are walked in step: the nth key and the nth time belong to the nth item. Keys and
  // times are the ids of their elements, hence the null data pointers.
  MV_Status w = MV_ListGetFirst(data.items, &id, &item);
  MV_Status wk = MV_ListGetFirst(data.synchKeys, key.key, nullptr);
  MV_Status wt = MV_ListGetFirst(data.itemTimes, &time, nullptr);
  for (; w == 0; w = MV_ListGetNext(data.items, &id, &item)) {
    // A key or time list that ends early is a failure, since the item would otherwise go out with
    // the values of the one before. With three items and two keys, two items are sent and the
    // third returns MV_LIST_END.
    if (wk != 0 || wt != 0) return run.Fail(wk != 0 ? wk : wt, "MV_ListGetNext");
    key.key[sizeof key.key - 1] = '\0';
    const KalItem wire = SameLayout<KalItem>(item);
    MV_Status st = do_ItemAddOrUpdate(remote, 0, &wire, time, &key);
    // The remote engine needs no update of this item, which is as good as having stored it.
    if (st == CAL_NOT_NEWER) st = 0;
    if (st != 0) return run.Fail(Remote(st, {}), "do_ItemAddOrUpdate");
    // Moved on only after the item was sent. Behind the last item both side lists stand at
    // MV_LIST_END, which does no harm because w ends the loop before they are tested.
    wk = MV_ListGetNext(data.synchKeys, key.key, nullptr);
    wt = MV_ListGetNext(data.itemTimes, &time, nullptr);
  }
  return w == MV_LIST_END ? 0 : run.Fail(w, "MV_ListGetNext");
}

// Every foreign attendee item in the attendee list is given the remote id.
MV_Status AttendeesMap(SessionContext& ctx, TrHandle remote, std::uint16_t nodeId, MV_ListHandle attendees,
                       const Run& run) {
  if (attendees == nullptr) return 0;
  KalXAttendeeId id{};
  KalEventAttend a{};
  MV_Status w = MV_ListGetFirst(attendees, &id, &a);
  for (; w == 0; w = MV_ListGetNext(attendees, &id, &a)) {
    if (!IsForeignNode(a.xAttendeeId.item.nodeId)) continue;
    // The callee logs its unexpected failures itself, so st goes up without passing through
    // run.Fail. The first attendee that cannot be translated stops the whole change.
    const MV_Status st = zws_XItemIdAdjustIfForeigner(ctx, remote, nodeId, &a.xAttendeeId.item);
    if (st == CAL_NOT_FOREIGN_ITEM) continue;
    if (st != 0) return st;
    // Writes the record back at the walk's position, so that do_FullEventAddLite later finds the
    // remote id in the same list. The element's own id is handed back as it was read.
    if (MV_Status u = MV_ListUpdateCurrent(attendees, &id, &a)) return run.Fail(u, "MV_ListUpdateCurrent");
  }
  return w == MV_LIST_END ? 0 : run.Fail(w, "MV_ListGetNext");
}

}  // namespace

// Translates by way of the synch key: this node's database gives the item's key, and the remote
// engine gives the id it holds under that key. *item is written only when both steps succeed, so
// on failure the caller still has the local id.
MV_Status zws_XItemIdAdjustIfForeigner(SessionContext& ctx, TrHandle remote, std::uint16_t nodeId,
                                       KalXItemId* item) {
  if (!IsForeignNode(item->nodeId)) return CAL_NOT_FOREIGN_ITEM;
  char key[sizeof(KalSynchKey::key)] = {};
  MV_Status st = db_SynchKeyForXItemIdGet(ctx, 0, ItemOf(*item), key);
  if (st == CAL_SYNCHKEY_NONE || st == CAL_ITEM_NOT_FOUND || (st == 0 && key[0] == '\0'))
    return CAL_RN_NO_SYNCHKEY;
  if (st != 0) {
    zws_WriteErrLog(st, "zws_XItemIdAdjustIfForeigner: db_SynchKeyForXItemIdGet", nodeId);
    return st;
  }
  KalSynchKey wire{};
  // Both arrays have the size of KalSynchKey::key, so the copy fills the wire key exactly; the
  // last byte is then forced to end the string.
  std::memcpy(wire.key, key, sizeof wire.key);
  wire.key[sizeof wire.key - 1] = '\0';
  XItemId there{};
  st = do_XItemIdForSynchKeyGet(remote, 0, &wire, &there);
  if (st == CAL_SYNCHKEY_UNKNOWN) return CAL_RN_RECORD_MISSING;
  if (st != 0) {
    zws_WriteErrLog(st, "zws_XItemIdAdjustIfForeigner: do_XItemIdForSynchKeyGet", nodeId);
    return st;
  }
  *item = there;
  return 0;
}

MV_Status zws_FullEventAdd(SessionContext& ctx, TrHandle remote, std::uint32_t, std::uint16_t nodeId,
                           std::uint32_t kind, std::uint32_t eventId, std::uint16_t eventNode,
                           std::uint16_t instanceId, const KalXItemId& attendee) {
  const Run run{"zws_FullEventAdd",
                nodeId,
                {CAL_EVENT_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND, CAL_RN_NODE_UNKNOWN, CAL_RN_NOT_CONCERNED,
                 CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY, CAL_RD_STREAM_GONE}};
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    // The first call checks the session, its locks, the destination and
    // that what the change added is still there.
    EventSendData data;
    if (MV_Status st = db_GetEventDataToSend(ctx, 0, nodeId, eventId, eventNode, instanceId, ItemOf(attendee),
                                             EventSendWanted{}, &data))
      return run.Fail(st, "db_GetEventDataToSend(1)");
    // The other node replaces its copy by what it receives: the whole event
    // goes, whatever part of it the change added; the ids of the change
    // only name what its notices are about.
    const EventSendWanted all{true, true, true, true, true};
    // Instance 0 and attendee {0, 0} replace the caller's ids here. An attendee added to instance
    // 3 therefore gathers the event with all it holds, and the 3 comes back only in `target`
    // below.
    if (MV_Status st =
            db_GetEventDataToSend(ctx, 0, nodeId, eventId, eventNode, 0, kalvor::XItemId{0, 0}, all, &data))
      return run.Fail(st, "db_GetEventDataToSend(2)");
    // Tested before the first record goes out, so a destination the event does not concern
    // receives neither items nor streams.
    if (!ListHolds(data.nodes, nodeId)) return CAL_RN_NOT_CONCERNED;
    // The items go before the attendee ids are mapped: the mapping asks the remote engine for an
    // item by its synch key, and this step is the one that delivers items with their keys.
    if (MV_Status st = ItemsSend(data, remote, run)) return st;
    if (MV_Status st = AttendeesMap(ctx, remote, nodeId, data.attendees, run)) return st;
    // Made after the mapping, so an attendee that cannot be translated costs no upload. From here
    // on a return without Keep has the uploaded streams deleted there.
    Uploads uploads(ctx, remote, run);
    std::uint32_t comment = 0, attachment = 0;
    if (MV_Status st = uploads.Send(data.event.commentStream, &comment)) return st;
    if (MV_Status st = uploads.Send(data.event.attachment.streamId, &attachment)) return st;
    // One comment entry covers every instance; its stream may be none.
    MV_ListHandle comments = nullptr;
    // The elements are bare 4-byte ids without data: the single entry is the comment's stream id
    // at the remote engine, not the local one.
    if (MV_Status st = MV_ListCreate(&comments, sizeof(std::uint32_t), 0, 0, nullptr, nullptr))
      return run.Fail(st, "MV_ListCreate");
    MV_Status st = MV_ListAddLast(comments, &comment, nullptr);
    if (st != 0) {
      Drop(&comments);
      return run.Fail(st, "MV_ListAddLast");
    }
    const KalXAttendeeId target{{{eventId, eventNode}, instanceId}, attendee};
    st = do_FullEventAddLite(remote, kind, SameLayout<KalEvent>(data.event), data.eventTime, attachment, comments,
                             data.instances, data.instanceTimes, data.attendees, data.attendeeTimes, target);
    Drop(&comments);
    st = Remote(st, {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND, CAL_STREAM_NOT_FOUND});
    // Another result, CAL_NOT_NEWER included, means that the event there did not take the streams
    // over, so they are left to the destructor.
    if (st == 0) uploads.Keep();
    return run.Fail(st, "do_FullEventAddLite");
  });
}

namespace {

MV_Status OwnEventAdd(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                      std::uint32_t kind, std::uint32_t eventId, std::uint16_t eventNode, std::uint16_t instanceId,
                      const KalXItemId& attendee, const Run& run) {
  // Only the node an event belongs to sends it in full; the refusal comes before the sign-on and
  // costs no exchange.
  if (eventNode != ctx.nodeId) return CAL_NOT_LOCAL_ITEM;
  const MV_Status st = zws_FullEventAdd(ctx, remote, mode, nodeId, kind, eventId, eventNode, instanceId, attendee);
  // Ordinary results of zws_FullEventAdd, passed on without a line. The rest goes through
  // run.Fail, so a broken connection, say, is logged with its step by the inner worker and again
  // under the name of the outer one.
  if (In(st, {CAL_RN_NODE_UNKNOWN, CAL_RN_NOT_CONCERNED, CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY,
              CAL_RD_STREAM_GONE}))
    return st;
  return run.Fail(st, "zws_FullEventAdd");
}

}  // namespace

MV_Status zws_EventCreated(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                           std::uint32_t eventId, std::uint16_t eventNode) {
  const Run run{"zws_EventCreated", nodeId, {CAL_EVENT_NOT_FOUND, CAL_NOT_LOCAL_ITEM}};
  // Instance 0 and attendee {0, 0} say that the change is about the event as a whole.
  return OwnEventAdd(ctx, remote, mode, nodeId, ZWS_EVENT_CREATED, eventId, eventNode, 0, KalXItemId{0, 0}, run);
}

MV_Status zws_InstanceAdded(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                            std::uint32_t eventId, std::uint16_t eventNode, std::uint16_t instanceId) {
  const Run run{"zws_InstanceAdded", nodeId, {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_NOT_LOCAL_ITEM}};
  return OwnEventAdd(ctx, remote, mode, nodeId, ZWS_INSTANCE_ADDED, eventId, eventNode, instanceId,
                     KalXItemId{0, 0}, run);
}

MV_Status zws_AttendAdd(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                        const KalXAttendeeId& attendee) {
  const Run run{"zws_AttendAdd",
                nodeId,
                {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND, CAL_NOT_LOCAL_ITEM}};
  // The attendee's id contains the event and the instance, so no separate ids are needed that
  // could disagree with it.
  return OwnEventAdd(ctx, remote, mode, nodeId, ZWS_ATTENDEE_ADDED, attendee.instance.event.id,
                     attendee.instance.event.nodeId, attendee.instance.instanceId, attendee.item, run);
}

// Sends the event's own record with new copies of its comment and attachment. Instances and
// attendees are neither gathered nor sent.
MV_Status zws_EventModified(SessionContext& ctx, TrHandle remote, std::uint32_t, std::uint16_t nodeId,
                            std::uint32_t eventId, std::uint16_t eventNode) {
  const Run run{"zws_EventModified",
                nodeId,
                {CAL_EVENT_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NODE_UNKNOWN, CAL_RN_NOT_CONCERNED,
                 CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY, CAL_RD_STREAM_GONE}};
  if (eventNode != ctx.nodeId) return CAL_NOT_LOCAL_ITEM;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    EventSendData data;
    EventSendWanted wanted;
    wanted.event = wanted.nodes = true;
    if (MV_Status st =
            db_GetEventDataToSend(ctx, 0, nodeId, eventId, eventNode, 0, kalvor::XItemId{0, 0}, wanted, &data))
      return run.Fail(st, "db_GetEventDataToSend");
    if (!ListHolds(data.nodes, nodeId)) return CAL_RN_NOT_CONCERNED;
    Uploads uploads(ctx, remote, run);
    // The value 0 stays for a stream the event does not have, and is sent as such.
    std::uint32_t comment = 0, attachment = 0;
    if (MV_Status st = uploads.Send(data.event.commentStream, &comment)) return st;
    if (MV_Status st = uploads.Send(data.event.attachment.streamId, &attachment)) return st;
    MV_Status st =
        do_EventModifiedLite(remote, 0, SameLayout<KalEvent>(data.event), data.eventTime, comment, attachment);
    st = Remote(st, {CAL_STREAM_NOT_FOUND});
    // When the remote engine answers CAL_NOT_NEWER, both streams just uploaded are deleted there
    // before the sign-off.
    if (st == 0) uploads.Keep();
    return run.Fail(st, "do_EventModifiedLite");
  });
}

// Mode 1 sends the instance and then its attendees, another mode the instance alone. The records
// go out one by one, so a failure in the middle leaves the earlier ones applied.
MV_Status zws_InstanceModified(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                               const KalXInstanceId& instance) {
  const Run run{"zws_InstanceModified",
                nodeId,
                {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NODE_UNKNOWN,
                 CAL_RN_NOT_CONCERNED, CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY}};
  const std::uint32_t eventId = instance.event.id;
  const std::uint16_t eventNode = instance.event.nodeId;
  if (eventNode != ctx.nodeId) return CAL_NOT_LOCAL_ITEM;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    EventSendData nodes;
    if (MV_Status st = NodesGather(ctx, nodeId, eventId, eventNode, instance.instanceId, &nodes))
      return run.Fail(st, "db_GetEventDataToSend(1)");
    EventSendData data;
    EventSendWanted wanted;
    wanted.instances = true;
    wanted.attendees = mode == 1;
    if (MV_Status st = db_GetEventDataToSend(ctx, 0, nodeId, eventId, eventNode, instance.instanceId,
                                             kalvor::XItemId{0, 0}, wanted, &data))
      return run.Fail(st, "db_GetEventDataToSend(2)");
    if (!ListHolds(nodes.nodes, nodeId)) return CAL_RN_NOT_CONCERNED;
    KalXInstanceId id{};
    KalInstance record{};
    std::uint32_t time = 0;
    // The records were gathered for this one instance, so the first element and the first time are
    // the pair to send.
    if (MV_Status st = MV_ListGetFirst(data.instances, &id, &record)) return run.Fail(st, "MV_ListGetFirst(1)");
    if (MV_Status st = MV_ListGetFirst(data.instanceTimes, &time, nullptr))
      return run.Fail(st, "MV_ListGetFirst(2)");
    MV_Status sent =
        Remote(do_InstanceModifiedLite(remote, 0, record, time, 0), {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND});
    if (sent != 0 && sent != CAL_NOT_NEWER) return run.Fail(sent, "do_InstanceModifiedLite");
    // Here sent is either 0 or CAL_NOT_NEWER. An instance that needs no update does not hold back
    // its attendees, whose records carry change times of their own.
    if (mode != 1 || data.attendees == nullptr) return sent;
    // The attendees follow; the result says whether anything was applied.
    bool applied = sent == 0;
    KalXAttendeeId aid{};
    KalEventAttend a{};
    MV_Status w = MV_ListGetFirst(data.attendees, &aid, &a);
    // The variable that held the instance's time is used again; the instance has been sent by now.
    // From here the times run in step with the attendees, and a list of times that ends early is a
    // failure.
    MV_Status wt = MV_ListGetFirst(data.attendeeTimes, &time, nullptr);
    for (; w == 0; w = MV_ListGetNext(data.attendees, &aid, &a)) {
      if (wt != 0) return run.Fail(wt, "MV_ListGetNext");
      if (IsForeignNode(a.xAttendeeId.item.nodeId)) {
        const MV_Status st = zws_XItemIdAdjustIfForeigner(ctx, remote, nodeId, &a.xAttendeeId.item);
        // The first attendee without an id at the remote engine ends the worker, and the ones
        // behind it are not sent.
        if (st != 0 && st != CAL_NOT_FOREIGN_ITEM) return st;
      }
      MV_Status st = Remote(do_AttendUpdate(remote, 0, &a, time),
                            {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND});
      if (st == 0) applied = true;
      // Attendees that need no update, or to which it does not apply, are passed over and the loop
      // goes on.
      if (st != 0 && st != CAL_NOT_NEWER && st != CAL_NOT_APPLICABLE) return run.Fail(st, "do_AttendUpdate");
      wt = MV_ListGetNext(data.attendeeTimes, &time, nullptr);
    }
    if (w != MV_LIST_END) return run.Fail(w, "MV_ListGetNext");
    // If the instance gives CAL_NOT_NEWER and two attendees give CAL_NOT_NEWER and 0, the result
    // is 0. If both attendees give CAL_NOT_NEWER, nothing was applied and sent is returned, again
    // CAL_NOT_NEWER.
    return applied ? 0 : sent;
  });
}

MV_Status zws_EventAttend(SessionContext& ctx, TrHandle remote, std::uint32_t, std::uint16_t nodeId,
                          const KalXAttendeeId& attendee) {
  const Run run{"zws_EventAttend",
                nodeId,
                {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND, CAL_NOT_LOCAL_ITEM,
                 CAL_RN_NODE_UNKNOWN, CAL_RN_NOT_CONCERNED, CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY}};
  const std::uint32_t eventId = attendee.instance.event.id;
  const std::uint16_t eventNode = attendee.instance.event.nodeId;
  const std::uint16_t itemNode = attendee.item.nodeId;
  // One side has to be this node's own: either the event or the attending item.
  if (eventNode != ctx.nodeId && itemNode != ctx.nodeId) return CAL_NOT_LOCAL_ITEM;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    EventSendData nodes;
    if (MV_Status st = NodesGather(ctx, nodeId, eventId, eventNode, attendee.instance.instanceId, &nodes))
      return run.Fail(st, "db_GetEventDataToSend(1)");
    EventSendData data;
    EventSendWanted wanted;
    wanted.event = wanted.instances = wanted.attendees = true;
    if (MV_Status st = db_GetEventDataToSend(ctx, 0, nodeId, eventId, eventNode, attendee.instance.instanceId,
                                             ItemOf(attendee.item), wanted, &data))
      return run.Fail(st, "db_GetEventDataToSend(2)");
    // This node's answer to another node's event goes to that node alone;
    // otherwise to the nodes the event concerns.
    if (itemNode != ctx.nodeId || eventNode == itemNode || IsForeignNode(itemNode)) {
      // Reached for items of other nodes, for events of this node and for foreign items.
      if (!ListHolds(nodes.nodes, nodeId)) return CAL_RN_NOT_CONCERNED;
    } else if (nodeId != eventNode) {
      // Suppose this node is 5: an answer by an item of node 5 to an event of node 7 may go to 7
      // only, and with destination 9 it ends here and is logged.
      return run.Fail(CAL_FAILED, "destination is not the event's node");
    }
    KalEvent there{};
    const XEventId event{eventId, eventNode};
    // The remote copy is fetched for its `created` value, which is compared below before anything
    // is changed there. A missing event also shows here, ahead of the update.
    MV_Status st = Remote(do_EventGetById(remote, &event, &there, nullptr, nullptr), {CAL_EVENT_NOT_FOUND});
    if (st != 0) return run.Fail(st, "do_EventGetById");
    KalXAttendeeId aid{};
    KalEventAttend a{};
    std::uint32_t time = 0;
    // The gathering was narrowed to one attendee, so the first element and the first time are the
    // whole answer to send.
    if ((st = MV_ListGetFirst(data.attendees, &aid, &a)) != 0) return run.Fail(st, "MV_ListGetFirst(1)");
    if ((st = MV_ListGetFirst(data.attendeeTimes, &time, nullptr)) != 0) return run.Fail(st, "MV_ListGetFirst(2)");
    if (IsForeignNode(a.xAttendeeId.item.nodeId)) {
      st = zws_XItemIdAdjustIfForeigner(ctx, remote, nodeId, &a.xAttendeeId.item);
      if (st != 0 && st != CAL_NOT_FOREIGN_ITEM) return st;
    }
    // An answer given to another version of the event stays here.
    if (there.created != data.event.created) return CAL_RN_NO_SYNCHKEY;
    st = Remote(do_AttendUpdate(remote, 0, &a, time),
                {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND});
    return run.Fail(st, "do_AttendUpdate");
  });
}

// Works from its arguments alone: nothing is read from this node's database, so the ids and the
// time of the deletion have to come from the caller.
MV_Status zws_EventDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t, std::uint16_t nodeId,
                           std::uint32_t eventId, std::uint16_t eventNode, std::uint16_t instanceId,
                           const KalXItemId& item, std::uint32_t time) {
  const Run run{"zws_EventDeleted",
                nodeId,
                {CAL_NOT_LOCAL_ITEM, CAL_RN_NODE_UNKNOWN, CAL_RN_NOT_CONCERNED, CAL_RN_NO_CHANGE_TIME,
                 CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY}};
  if (eventNode != ctx.nodeId) return CAL_NOT_LOCAL_ITEM;
  // A time of 0 stands for none, and the deletion is not sent without one.
  if (time == 0) return CAL_RN_NO_CHANGE_TIME;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    // By now eventNode is known to be this node, so the test catches a deletion addressed to this
    // node itself.
    if (nodeId == eventNode) return CAL_RN_NOT_CONCERNED;
    // What is already missing there comes back as CAL_RN_RECORD_MISSING, which the Run passes
    // without a log line.
    const MV_Status st =
        Remote(do_RemoteEventDeleteById(remote, 0, XEventId{eventId, eventNode}, instanceId, item, time),
               {CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND});
    return run.Fail(st, "do_RemoteEventDeleteById");
  });
}
