// The request handlers of event, instance and attendee changes, and of the
// changes another node sends for the copies of its events held here.
#include <cstring>
#include <span>

#include "base/log.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "tr_evchange.h"
#include "tr_streams.h"

using namespace kalvor;

namespace {

constexpr std::uint32_t kAttendBytes = 64;  // what the wire carries of an attendee record

static_assert(sizeof(EventRec) == sizeof(KalEvent) && sizeof(InstanceRec) == sizeof(KalInstance) &&
              sizeof(XInstanceId) == sizeof(KalXInstanceId) && sizeof(Attachment) == sizeof(KalAttachment));

// What the wire carries of an attendee record, in a zeroed record: the day
// is the operation's to compute.
AttendeeRec AttendeeFromWire(const KalEventAttend& sent) {
  AttendeeRec attendee{};
  static_assert(sizeof sent == kAttendBytes && sizeof attendee > kAttendBytes);
  std::memcpy(&attendee, &sent, kAttendBytes);
  return attendee;
}

// The answer of a request with stream bodies: the status, followed by the
// first uploaded stream's id where the request answers one.
MV_Status UploadsAnswer(Exchange& ex, MV_Status st, std::span<const std::uint32_t> streams, bool replyStream) {
  const TrPutItem reply[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, streams.data())};
  return AnswerItems(ex, std::span<const TrPutItem>(reply).first(replyStream ? 2 : 1));
}

}  // namespace

MV_Status TR_dbEventWrite(Exchange& ex) {
  KalU32 mode{};
  EventRec event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENT, &event), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) { return db_EventWrite(ctx, mode.value, event); });
}

MV_Status TR_dbEvInstWrite(Exchange& ex) {
  KalU32 mode{};
  InstanceRec instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_INSTANCE, &instance), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) { return db_EvInstWrite(ctx, mode.value, instance); });
}

MV_Status TR_dbEvInstAttWrite(Exchange& ex) {
  KalU32 mode{};
  KalEventAttend sent{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENTATTEND, &sent), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_EvInstAttWrite(ctx, mode.value, AttendeeFromWire(sent)); });
}

MV_Status TR_dbEvInstAttAdd(Exchange& ex) {
  KalU32 mode{};
  XInstanceId instance{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_EvInstAttAdd(ctx, mode.value, instance, item); });
}

MV_Status TR_dbEvInstCommentReplace(Exchange& ex) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  std::uint32_t stream = 0;  // the comment's body, whose id the answer carries
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return BodiesRead(d, std::span(&stream, 1)); },
      [&](SessionContext& ctx) { return db_EvInstCommentReplace(ctx, mode.value, instance, stream); },
      [&](MV_Status st) { return UploadsAnswer(ex, st, std::span(&stream, 1), true); });
}

MV_Status TR_dbEvInstAttachReplace(Exchange& ex) {
  KalU32 mode{};
  XInstanceId instance{};
  Attachment description{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_ATTACHMENT, &description), TrGetEnd()};
  std::uint32_t stream = 0;  // the file's body, whose id the answer carries
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return BodiesRead(d, std::span(&stream, 1)); },
      [&](SessionContext& ctx) { return db_EvInstAttachReplace(ctx, mode.value, instance, stream, description); },
      [&](MV_Status st) { return UploadsAnswer(ex, st, std::span(&stream, 1), true); });
}

MV_Status TR_dbEvInstCommentRemove(Exchange& ex) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_EvInstCommentRemove(ctx, mode.value, instance); });
}

MV_Status TR_dbEvInstAttachRemove(Exchange& ex) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  return Serve(ex, {}, fields,
               [&](SessionContext& ctx) { return db_EvInstAttachRemove(ctx, mode.value, instance); });
}

MV_Status TR_dbEvInstSimpleTimeChg(Exchange& ex) {
  KalU32 mode{};
  XInstanceId instance{};
  KalU32 start{};
  KalU32 duration{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_TIME, &start), TrGetStruct(I_DURATION, &duration), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_EvInstSimpleTimeChg(ctx, mode.value, instance, start.value, duration.value);
  });
}

// The changes the home node of an event sends for the copies held here.

MV_Status TR_dbEventModified(Exchange& ex) {
  KalU32 mode{};
  KalU32 changeTime{};
  EventRec event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_EVENT, &event), TrGetEnd()};
  std::uint32_t streams[2] = {0, 0};  // the comment, then the attached file
  return Serve(
      ex, {}, fields, [&](Decoder& d) { return BodiesRead(d, streams); },
      [&](SessionContext& ctx) {
        return db_EventModified(ctx, mode.value, event, streams[0], streams[1], changeTime.value);
      },
      [&](MV_Status st) { return UploadsAnswer(ex, st, streams, false); });
}

MV_Status TR_dbInstanceModified(Exchange& ex) {
  KalU32 mode{};
  KalU32 changeTime{};
  InstanceRec instance{};
  std::uint32_t commentSize = 0;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_INSTANCE, &instance), TrGetStruct<I_U32>(&commentSize), TrGetEnd()};
  // An instance carries no comment: a sender that announces one does not
  // speak this request; the operation does not run and the session ends
  // without an answer.
  return Serve(
      ex, {}, fields,
      [&](Decoder& d) {
        if (commentSize == 0) return Outcome::Go();
        (void)d.Drain();  // logged there; the session ends all the same
        WriteErrLog(ENG_HANDLER_LOG, 1, Step(ex.Name(), "commentsize is not 0").c_str());
        return Outcome::End(1);
      },
      [&](SessionContext& ctx) {
        return db_InstanceModified(ctx, mode.value, instance, commentSize, changeTime.value);
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st)); });
}

MV_Status TR_dbAttendeeUpdate(Exchange& ex) {
  KalU32 mode{};
  KalEventAttend sent{};
  KalU32 changeTime{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENTATTEND, &sent),
                              TrGetStruct(I_TIME, &changeTime), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_AttendeeUpdate(ctx, mode.value, AttendeeFromWire(sent), changeTime.value);
  });
}
