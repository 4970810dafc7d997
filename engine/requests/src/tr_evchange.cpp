// The request handlers of event, instance and attendee changes, and of the
// changes another node sends for the copies of its events held here.
#include <cstring>
#include <optional>
#include <span>

#include "base/log.h"
#include "caldb/eventchanges.h"
#include "caldb/eventremote.h"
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

// The handlers with stream bodies: the fixed fields, then each body in turn
// stored as a stream of STREAMOP, then the operation. The answer is the
// status, followed by the first uploaded stream's id when `replyStream`;
// every uploaded stream is deleted again unless the operation took it. A body
// that could not be stored ends the request before the operation: without an
// answer after the transport's or the store's failure, with the generic
// failure when no buffer could be had.
template <class Op>
MV_Status ServeUploads(TrHandle trh, const Call& call, std::span<const TrGetItem> fields,
                       std::span<std::uint32_t> streams, bool replyStream, Op&& op) {
  const std::size_t replied = replyStream ? 2 : 1;
  const auto dropAll = [&] {
    for (const std::uint32_t stream : streams) UploadedStreamDrop(trh, call.handler, stream);
  };
  std::optional<MV_Status> ended;  // set: a body ended the request, with this result
  return Serve(
      trh, call, fields,
      [&](SessionContext& ctx) -> MV_Status {
        for (std::uint32_t& stream : streams) {
          BodyRead outcome{};
          const MV_Status read = GetStreamCreate(trh, call.handler, ctx.actingItem, &stream, &outcome);
          if (read == 0) continue;
          dropAll();
          if (outcome != BodyRead::kNoMemory) {
            ended = read;
          } else {
            ended = StreamBodyNoMemory(trh, call.handler, replyStream);
          }
          return 0;  // the operation did not run: nothing to classify
        }
        return op(ctx);
      },
      [&](MV_Status st) -> MV_Status {
        if (ended) return *ended;
        const TrPutItem reply[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, streams.data())};
        const MV_Status sent = AnswerItems(trh, call.handler, std::span<const TrPutItem>(reply).first(replied));
        if (st != 0) dropAll();
        return sent;
      });
}

// The replacements of the comment and the attached file: one body, whose
// stream id the answer carries; `op(ctx, stream)`.
template <class Op>
MV_Status ServeUpload(TrHandle trh, const Call& call, std::span<const TrGetItem> fields, Op&& op) {
  std::uint32_t stream = 0;
  return ServeUploads(trh, call, fields, std::span(&stream, 1), true,
                      [&](SessionContext& ctx) { return op(ctx, stream); });
}

// What the removals of the comment and of the attached file may answer.
constexpr MV_Status kRemoveExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,  CAL_NO_RIGHT,
                                         CAL_INSTANCE_NOT_FOUND, CAL_NO_STREAM, CAL_CLOCK_OUT_OF_RANGE};

}  // namespace

MV_Status TR_dbEventWrite(TrHandle trh) {
  KalU32 mode{};
  EventRec event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENT, &event), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,    CAL_BAD_MODE,          CAL_NO_RIGHT,
                                            CAL_EVENT_NOT_FOUND,  CAL_EV_INVALID,        CAL_STREAM_NOT_FOUND,
                                            CAL_STREAM_NOT_OWNED, CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, {"TR_dbEventWrite", "db_EventWrite", kExpected}, fields,
               [&](SessionContext& ctx) { return db_EventWrite(ctx, mode.value, event); });
}

MV_Status TR_dbEvInstWrite(TrHandle trh) {
  KalU32 mode{};
  InstanceRec instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_INSTANCE, &instance), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,         CAL_NO_RIGHT,
                                            CAL_INSTANCE_NOT_FOUND, CAL_INSTANCE_INVALID, CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, {"TR_dbEvInstWrite", "db_EvInstWrite", kExpected}, fields,
               [&](SessionContext& ctx) { return db_EvInstWrite(ctx, mode.value, instance); });
}

MV_Status TR_dbEvInstAttWrite(TrHandle trh) {
  KalU32 mode{};
  KalEventAttend sent{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENTATTEND, &sent), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,         CAL_NO_RIGHT,
                                            CAL_ATTENDEE_NOT_FOUND, CAL_ATTENDEE_INVALID, CAL_NODE_NOT_FOUND,
                                            CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, {"TR_dbEvInstAttWrite", "db_EvInstAttWrite", kExpected}, fields,
               [&](SessionContext& ctx) { return db_EvInstAttWrite(ctx, mode.value, AttendeeFromWire(sent)); });
}

MV_Status TR_dbEvInstAttAdd(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,           CAL_ITEM_NOT_FOUND,
                                            CAL_NO_RIGHT,           CAL_INSTANCE_NOT_FOUND, CAL_ALREADY_ATTENDS,
                                            CAL_RESOURCE_REFUSED,   CAL_NODE_NOT_FOUND,     CAL_NOT_LOCAL_ITEM,
                                            CAL_CLOCK_OUT_OF_RANGE, CAL_RESERVED_ITEM};
  return Serve(trh, {"TR_dbEvInstAttAdd", "db_EvInstAttAdd", kExpected}, fields,
               [&](SessionContext& ctx) { return db_EvInstAttAdd(ctx, mode.value, instance, item); });
}

MV_Status TR_dbEvInstCommentReplace(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND,
                                            CAL_CLOCK_OUT_OF_RANGE};
  return ServeUpload(trh, {"TR_dbEvInstCommentReplace", "db_EvInstCommentReplace", kExpected}, fields,
                     [&](SessionContext& ctx, std::uint32_t stream) {
                       return db_EvInstCommentReplace(ctx, mode.value, instance, stream);
                     });
}

MV_Status TR_dbEvInstAttachReplace(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  Attachment description{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_ATTACHMENT, &description), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,
                                            CAL_NO_RIGHT,           CAL_INSTANCE_NOT_FOUND,
                                            CAL_ATTACHMENT_INVALID, CAL_CLOCK_OUT_OF_RANGE};
  return ServeUpload(trh, {"TR_dbEvInstAttachReplace", "db_EvInstAttachReplace", kExpected}, fields,
                     [&](SessionContext& ctx, std::uint32_t stream) {
                       return db_EvInstAttachReplace(ctx, mode.value, instance, stream, description);
                     });
}

MV_Status TR_dbEvInstCommentRemove(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  return Serve(trh, {"TR_dbEvInstCommentRemove", "db_EvInstCommentRemove", kRemoveExpected}, fields,
               [&](SessionContext& ctx) { return db_EvInstCommentRemove(ctx, mode.value, instance); });
}

MV_Status TR_dbEvInstAttachRemove(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  return Serve(trh, {"TR_dbEvInstAttachRemove", "db_EvInstAttachRemove", kRemoveExpected}, fields,
               [&](SessionContext& ctx) { return db_EvInstAttachRemove(ctx, mode.value, instance); });
}

MV_Status TR_dbEvInstSimpleTimeChg(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  KalU32 start{};
  KalU32 duration{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_TIME, &start), TrGetStruct(I_DURATION, &duration), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,     CAL_NO_RIGHT,
                                            CAL_INSTANCE_NOT_FOUND, CAL_TIME_INVALID, CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, {"TR_dbEvInstSimpleTimeChg", "db_EvInstSimpleTimeChg", kExpected}, fields,
               [&](SessionContext& ctx) {
                 return db_EvInstSimpleTimeChg(ctx, mode.value, instance, start.value, duration.value);
               });
}

// The changes the home node of an event sends for the copies held here.

MV_Status TR_dbEventModified(TrHandle trh) {
  KalU32 mode{};
  KalU32 changeTime{};
  EventRec event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_EVENT, &event), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,      CAL_BAD_MODE,       CAL_NO_RIGHT,
                                            CAL_EV_OWNER_NOT_FOUND, CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE,
                                            CAL_NOT_NEWER,          CAL_NOT_APPLICABLE};
  std::uint32_t streams[2] = {0, 0};  // the comment, then the attached file
  return ServeUploads(trh, {"TR_dbEventModified", "db_EventModified", kExpected}, fields, streams, false,
                      [&](SessionContext& ctx) {
                        return db_EventModified(ctx, mode.value, event, streams[0], streams[1], changeTime.value);
                      });
}

MV_Status TR_dbInstanceModified(TrHandle trh) {
  static constexpr const char* kName = "TR_dbInstanceModified";
  KalU32 mode{};
  KalU32 changeTime{};
  InstanceRec instance{};
  std::uint32_t commentSize = 0;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_INSTANCE, &instance), TrGetStruct<I_U32>(&commentSize), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,  CAL_BAD_MODE,   CAL_NO_RIGHT,
                                            CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE, CAL_NOT_NEWER,
                                            CAL_NOT_APPLICABLE};
  // An instance carries no comment: a sender that announces one does not
  // speak this request; the operation does not run and the session ends
  // without an answer.
  return Serve(
      trh, {kName, "db_InstanceModified", kExpected}, fields,
      [&](SessionContext& ctx) -> MV_Status {
        if (commentSize != 0) return 0;
        return db_InstanceModified(ctx, mode.value, instance, commentSize, changeTime.value);
      },
      [&](MV_Status st) -> MV_Status {
        if (st == 0 && commentSize != 0) {
          (void)Drain(trh, kName);  // logged there; the session ends all the same
          WriteErrLog(ENG_HANDLER_LOG, 1, "TR_dbInstanceModified: commentsize is not 0");
          return 1;
        }
        return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
      });
}

MV_Status TR_dbAttendeeUpdate(TrHandle trh) {
  KalU32 mode{};
  KalEventAttend sent{};
  KalU32 changeTime{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENTATTEND, &sent),
                              TrGetStruct(I_TIME, &changeTime), TrGetEnd()};
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN, CAL_BAD_MODE,       CAL_ITEM_NOT_FOUND,
                                            CAL_NO_RIGHT,      CAL_NODE_NOT_FOUND, CAL_LOCAL_NODE,
                                            CAL_NOT_NEWER,     CAL_NOT_APPLICABLE};
  return Serve(trh, {"TR_dbAttendeeUpdate", "db_AttendeeUpdate", kExpected}, fields, [&](SessionContext& ctx) {
    return db_AttendeeUpdate(ctx, mode.value, AttendeeFromWire(sent), changeTime.value);
  });
}
