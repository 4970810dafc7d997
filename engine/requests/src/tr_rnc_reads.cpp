// The remote-node reads' handlers: each reads its fields, runs its worker
// (rnc_reads.h) on the session and answers with the status, the daemon's
// queue position and the results.
#include "tr_rnc_reads.h"

#include <cstdint>
#include <span>
#include <vector>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "protocol/kal_requests.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "rnc_reads.h"
#include "rnc_requests.h"
#include "session_internal.h"
#include "tr_streams.h"

using kalvor::Attachment;

namespace {

// The two fields every remote-node read opens with (the node comes from
// the id the request names).
struct RncHead {
  // There is no node here, so a handler that copied the field list of a propagation request would
  // read the wrong bytes.
  KalU32 access{};
  KalU32 mode{};
};

template <class T>
void AddAll(SizedReply& r, std::uint32_t structId, const std::vector<T>& records) {
  // The callback holds the reply and the records by reference, so both must stay alive and the
  // vector unchanged until the reply has been sent. An empty vector declares zero elements.
  r.Elements(structId, static_cast<std::uint32_t>(records.size()),
             [&r, structId, &records](std::uint32_t i) { return r.Put(TrPutStruct(structId, &records[i])); });
}

// Any nonzero byte counts as wanted, so the bytes 1, 0, 2 become true, false, true, in the order
// they came.
RemoteWanted WantedOf(const KalU8 (&w)[3]) {
  return RemoteWanted{w[0].value != 0, w[1].value != 0, w[2].value != 0};
}

}  // namespace

MV_Status TR_RNC_AttendSelectByXItemId(Exchange& ex) {
  RncHead h;
  kalvor::XItemId item{};
  KalU32 words[3] = {};
  KalU32 windowStart{}, windowEnd{};
  const TrGetItem fields[] = {
      TrGetStruct(I_PAGEKIND, &h.access), TrGetStruct(I_MODE, &h.mode),    TrGetStruct(I_XITEMID, &item),
      TrGetStruct(I_U32, &words[0]),      TrGetStruct(I_U32, &words[1]),   TrGetStruct(I_U32, &words[2]),
      TrGetStruct(I_TIME, &windowStart),  TrGetStruct(I_TIME, &windowEnd), TrGetEnd()};
  std::uint32_t position = 0, count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        // The worker takes plain numbers, so the three words are unwrapped into an array in wire
        // order.
        const std::uint32_t w[3] = {words[0].value, words[1].value, words[2].value};
        return rnc_AttendSelectByXItemId(KalEngineSession(), h.access.value, h.mode.value, item, w,
                                         windowStart.value, windowEnd.value, &count, &position);
      },
      [&](MV_Status st) {
        // The count is sent as 0 after a failure, whatever the worker had left in it; the queue
        // position goes out either way.
        const KalU32 n{st == 0 ? count : 0};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position),
                      TrPutStruct<I_U32>(&n.value));
      });
}

// Unlike the other reads here, the answer has no queue position. It carries four counts, the end
// flag and then the records of one page.
MV_Status TR_RNC_AttendEnum(Exchange& ex) {
  RncHead h;
  KalU8 w[3] = {};
  KalU32 pageSize{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &h.access),
                              TrGetStruct(I_MODE, &h.mode),
                              TrGetStruct(I_U8, &w[0]),
                              TrGetStruct(I_U8, &w[1]),
                              TrGetStruct(I_U8, &w[2]),
                              TrGetStruct(I_U32, &pageSize),
                              TrGetEnd()};
  RemotePage page;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        return rnc_AttendEnum(KalEngineSession(), h.access.value, h.mode.value, WantedOf(w), pageSize.value,
                              &page);
      },
      [&](MV_Status st) {
        if (st != 0) {
          // A page too small for the data is the one failure that tells the requester something
          // more: the size needed. It is saved first because resetting the page wipes it, and then
          // put back; the events, instances, attendees and end flag are cleared in either case.
          const std::uint32_t needed = st == CAL_RD_PAGE_TOO_SMALL ? page.neededSize : 0;
          page = RemotePage{};
          page.neededSize = needed;
        }
        // The counts stand ahead of the records so that a reader can split them. A page of 2
        // events, 5 instances and 7 attendees starts with 2, 5, 7 and the needed size, and the
        // three lists must follow in that order.
        const KalU32 counts[4] = {{static_cast<std::uint32_t>(page.events.size())},
                                  {static_cast<std::uint32_t>(page.instances.size())},
                                  {static_cast<std::uint32_t>(page.attendees.size())},
                                  {page.neededSize}};
        const KalU8 ended{static_cast<std::uint8_t>(page.ended ? 1 : 0)};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        for (const KalU32& c : counts) r.Item(I_U32, &c);
        r.Item(I_U8, &ended);
        AddAll(r, I_EVENT, page.events);
        AddAll(r, I_INSTANCE, page.instances);
        AddAll(r, I_EVENTATTEND, page.attendees);
        return r.Send();
      });
}

// The three flags choose which parts the worker is to fetch. The event itself is optional in the
// answer, and the first count, 1 or 0, says whether it is there.
MV_Status TR_RNC_EventGetById(Exchange& ex) {
  RncHead h;
  kalvor::XEventId id{};
  KalU8 w[3] = {};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &h.access),
                              TrGetStruct(I_MODE, &h.mode),
                              TrGetStruct(I_XEVENTID, &id),
                              TrGetStruct(I_U8, &w[0]),
                              TrGetStruct(I_U8, &w[1]),
                              TrGetStruct(I_U8, &w[2]),
                              TrGetEnd()};
  std::uint32_t position = 0;
  RemoteEventRead read;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        return rnc_EventGetById(KalEngineSession(), h.access.value, h.mode.value, id, WantedOf(w), &read,
                                &position);
      },
      [&](MV_Status st) {
        // Drops anything the worker had gathered before it failed, so the counts are 0 and no
        // records follow the error.
        if (st != 0) read = RemoteEventRead{};
        const KalU32 counts[3] = {{read.hasEvent ? 1u : 0u},
                                  {static_cast<std::uint32_t>(read.instances.size())},
                                  {static_cast<std::uint32_t>(read.attendees.size())}};
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        r.Item(I_U32, &position);
        for (const KalU32& c : counts) r.Item(I_U32, &c);
        // This condition must stay the same as the one behind the first count, or a reader would
        // take the wrong bytes for an event.
        if (read.hasEvent) r.Item(I_EVENT, &read.event);
        AddAll(r, I_INSTANCE, read.instances);
        AddAll(r, I_EVENTATTEND, read.attendees);
        return r.Send();
      });
}

// One handler serves two requests, code 460 for the attachment and the other for the comment. The
// worker finds the stream or downloads a copy, its size is fetched, the bytes are sent after the
// fixed items, and a downloaded copy is deleted at the end.
MV_Status TR_RNC_EvInstStreamGet(Exchange& ex) {
  const bool attachment = ex.Code() == REQ_RNC_EvInstStreamGet_460;
  RncHead h;
  kalvor::XInstanceId id{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &h.access), TrGetStruct(I_MODE, &h.mode),
                              TrGetStruct(I_XINSTANCEID, &id), TrGetEnd()};
  std::uint32_t position = 0, size = 0;
  RemoteStream at;
  // The result is kept instead of returned at once, because the downloaded copy may go only after
  // the reply has read from it.
  const MV_Status sent = Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        MV_Status st = rnc_EvInstStreamGet(KalEngineSession(), h.access.value, h.mode.value,
                                           attachment ? StreamPart::kAttachment : StreamPart::kComment, id, &at,
                                           &position);
        // A stream id of 0 with a good status means there is nothing to send: size stays 0 and the
        // answer reports success with no bytes.
        if (st != 0 || at.stream == 0) return st;
        // A stream that vanished since it was found: one held here is gone,
        // a downloaded copy means no stream to give.
        st = StreamSizeFetch(ctx, ex.Name(), at.reader, at.stream, &size);
        if (st == CAL_RD_STREAM_GONE && at.downloaded) st = CAL_NO_STREAM;
        return st;
      },
      [&](MV_Status st) {
        // Only the description and the size are cleared. The stream id and the downloaded flag
        // must survive, as the deletion after the answer still depends on them.
        if (st != 0) {
          at.description = Attachment{};
          size = 0;
        }
        SessionContext& ctx = ex.Context();
        SizedReply r(ex);
        r.Item(I_ERRCODE, &st);
        r.Item(I_U32, &position);
        // Only the attachment request has this item; for a comment the bytes come straight after
        // the position.
        if (attachment) r.Item(I_ATTACHMENT, &at.description);
        // The bytes are read from the stream piece by piece, at the offset the reply asks for, so
        // the whole stream need not be held in memory here.
        r.Trailing(size, [&ctx, &at](std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read) {
          // LockStreamGet needs a place for the rest; the value is not used, since the reply
          // already has the total from size.
          std::uint32_t left = 0;
          return LockStreamGet(ctx, at.reader, at.stream, offset, into, read, &left);
        });
        return r.Send();
      });
  // The copy was only for this answer.
  if (at.downloaded && at.stream != 0) {
    // This runs whatever the worker or the send returned, so a failed answer does not leave the
    // copy behind.
    SessionContext& ctx = ex.Context();
    // The copy is deleted under the kStreamopItem id of this node, not under at.reader. A failure
    // is only logged, because the answer has already been dealt with and its status is what the
    // handler returns.
    if (MV_Status st = LockStreamDelete(ctx, kalvor::XItemId{kStreamopItem, ctx.nodeId}, at.stream))
      WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "LockStreamDelete").c_str());
  }
  return sent;
}

// Code 462 asks for the attachment's size, the other code for the comment's. The worker gives the
// size directly, so no stream is opened or cleaned up in this handler.
MV_Status TR_RNC_EvInstStreamSizeGet(Exchange& ex) {
  const bool attachment = ex.Code() == REQ_RNC_EvInstStreamSizeGet_462;
  RncHead h;
  kalvor::XInstanceId id{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &h.access), TrGetStruct(I_MODE, &h.mode),
                              TrGetStruct(I_XINSTANCEID, &id), TrGetEnd()};
  std::uint32_t position = 0, size = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        return rnc_EvInstStreamSizeGet(KalEngineSession(), h.access.value, h.mode.value,
                                       attachment ? StreamPart::kAttachment : StreamPart::kComment, id, &size,
                                       &position);
      },
      [&](MV_Status st) {
        // A size left by a failed worker is not sent; the requester gets 0 beside the error.
        const KalU32 n{st == 0 ? size : 0};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position),
                      TrPutStruct<I_U32>(&n.value));
      });
}

MV_Status TR_RNC_EventCreateFromInstance(Exchange& ex) {
  RncHead h;
  KalU32 start{};
  kalvor::XInstanceId source{};
  // The start time comes before the source instance, both on the wire and in the worker's
  // parameters.
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &h.access), TrGetStruct(I_MODE, &h.mode),
                              TrGetStruct(I_TIME, &start), TrGetStruct(I_XINSTANCEID, &source), TrGetEnd()};
  std::uint32_t position = 0;
  kalvor::XInstanceId created{};
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        return rnc_EventCreateFromInstance(KalEngineSession(), h.access.value, h.mode.value, start.value, source,
                                           &created, &position);
      },
      [&](MV_Status st) {
        // After a failure a blank id is sent in place of whatever the worker had stored, so the
        // answer keeps its shape without naming an instance.
        const kalvor::XInstanceId out = st == 0 ? created : kalvor::XInstanceId{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position),
                      TrPutStruct(I_XINSTANCEID, &out));
      });
}

MV_Status TR_RNC_TimeZoneForItemGet(Exchange& ex) {
  RncHead h;
  kalvor::XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &h.access), TrGetStruct(I_MODE, &h.mode),
                              TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  std::uint32_t position = 0;
  // Both buffers start zeroed, so they are valid empty strings for the answer even if the worker
  // fails before writing them.
  char nodeZone[RNC_TZ_NAME_SIZE] = {};
  char itemZone[RNC_TZ_NAME_SIZE] = {};
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        return rnc_TimeZoneForItemGet(KalEngineSession(), h.access.value, h.mode.value, item, nodeZone, itemZone,
                                      &position);
      },
      [&](MV_Status st) {
        // The node's zone goes before the item's, and both texts are sent on failure too, with
        // whatever the worker left in them.
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position), TrPutString(nodeZone),
                      TrPutString(itemZone));
      });
}
