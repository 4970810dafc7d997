// The request handlers of event, instance and attendee changes, and of the
// changes another node sends for the copies of its events held here.
#include <cstring>
#include <functional>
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

// Reads the fields, calls the operation unless reading stopped on a string
// that did not fit, and answers its status alone.
MV_Status Serve(TrHandle trh, const char* handler, std::span<const TrGetItem> fields, const char* operation,
                std::span<const MV_Status> expected, const std::function<MV_Status()>& run) {
  MV_Status st = ReadFields(trh, handler, fields);
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) st = Classify(run(), expected, handler, operation);
  return Answer(trh, handler, TrPutStruct<I_ERRCODE>(&st));
}

// The handlers with stream bodies: the fixed fields, then each body in turn
// stored as a stream of STREAMOP. The answer is the status, followed by the
// first uploaded stream's id when `replyStream`; every uploaded stream is
// deleted again unless the operation took it.
MV_Status ServeUploads(TrHandle trh, const char* handler, std::span<const TrGetItem> fields, const char* operation,
                       std::span<const MV_Status> expected, std::span<std::uint32_t> streams, bool replyStream,
                       const std::function<MV_Status()>& run) {
  MV_Status st = ReadFields(trh, handler, fields);
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  const std::size_t replied = replyStream ? 2 : 1;
  if (st == 0) {
    for (std::uint32_t& stream : streams) {
      BodyRead outcome{};
      const MV_Status read = GetStreamCreate(trh, handler, Ctx(trh).actingItem, &stream, &outcome);
      if (read == 0) continue;
      for (const std::uint32_t stored : streams) UploadedStreamDrop(trh, handler, stored);
      if (outcome != BodyRead::kNoMemory) return read;  // the transport's failure, or the store's: no answer
      static const MV_Status failed = CAL_FAILED;
      static const std::uint32_t none = 0;
      const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct(I_STREAMID, &none)};
      return NoMemory(trh, handler, std::span<const TrPutItem>(zeroed).first(replied));
    }
    st = Classify(run(), expected, handler, operation);
  }
  const TrPutItem reply[] = {TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_STREAMID, streams.data())};
  const MV_Status sent = AnswerItems(trh, handler, std::span<const TrPutItem>(reply).first(replied));
  if (st != 0) {
    for (const std::uint32_t stream : streams) UploadedStreamDrop(trh, handler, stream);
  }
  return sent;
}

// The replacements of the comment and the attached file: one body, whose
// stream id the answer carries.
MV_Status ServeUpload(TrHandle trh, const char* handler, std::span<const TrGetItem> fields, const char* operation,
                      std::span<const MV_Status> expected, const std::function<MV_Status(std::uint32_t)>& run) {
  std::uint32_t stream = 0;
  return ServeUploads(trh, handler, fields, operation, expected, std::span(&stream, 1), true,
                      [&] { return run(stream); });
}

}  // namespace

MV_Status TR_dbEventWrite(TrHandle trh) {
  KalU32 mode{};
  EventRec event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENT, &event), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_EVENT_NOT_FOUND,
                                        CAL_EV_INVALID,
                                        CAL_STREAM_NOT_FOUND,
                                        CAL_STREAM_NOT_OWNED,
                                        CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, "TR_dbEventWrite", fields, "db_EventWrite", kExpected,
               [&] { return db_EventWrite(Ctx(trh), mode.value, event); });
}

MV_Status TR_dbEvInstWrite(TrHandle trh) {
  KalU32 mode{};
  InstanceRec instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_INSTANCE, &instance), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_INSTANCE_NOT_FOUND,
                                        CAL_INSTANCE_INVALID,
                                        CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, "TR_dbEvInstWrite", fields, "db_EvInstWrite", kExpected,
               [&] { return db_EvInstWrite(Ctx(trh), mode.value, instance); });
}

MV_Status TR_dbEvInstAttWrite(TrHandle trh) {
  KalU32 mode{};
  KalEventAttend sent{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENTATTEND, &sent), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_ATTENDEE_NOT_FOUND,
                                        CAL_ATTENDEE_INVALID,
                                        CAL_NODE_NOT_FOUND,
                                        CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, "TR_dbEvInstAttWrite", fields, "db_EvInstAttWrite", kExpected,
               [&] { return db_EvInstAttWrite(Ctx(trh), mode.value, AttendeeFromWire(sent)); });
}

MV_Status TR_dbEvInstAttAdd(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  XItemId item{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_XITEMID, &item), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_ITEM_NOT_FOUND,
                                        CAL_NO_RIGHT,
                                        CAL_INSTANCE_NOT_FOUND,
                                        CAL_ALREADY_ATTENDS,
                                        CAL_RESOURCE_REFUSED,
                                        CAL_NODE_NOT_FOUND,
                                        CAL_NOT_LOCAL_ITEM,
                                        CAL_CLOCK_OUT_OF_RANGE,
                                        CAL_RESERVED_ITEM};
  return Serve(trh, "TR_dbEvInstAttAdd", fields, "db_EvInstAttAdd", kExpected,
               [&] { return db_EvInstAttAdd(Ctx(trh), mode.value, instance, item); });
}

MV_Status TR_dbEvInstCommentReplace(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  static const MV_Status kExpected[] = {
      0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_INSTANCE_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE};
  return ServeUpload(trh, "TR_dbEvInstCommentReplace", fields, "db_EvInstCommentReplace", kExpected,
                     [&](std::uint32_t stream) {
                       return db_EvInstCommentReplace(Ctx(trh), mode.value, instance, stream);
                     });
}

MV_Status TR_dbEvInstAttachReplace(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  Attachment description{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_ATTACHMENT, &description), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_INSTANCE_NOT_FOUND,
                                        CAL_ATTACHMENT_INVALID,
                                        CAL_CLOCK_OUT_OF_RANGE};
  return ServeUpload(trh, "TR_dbEvInstAttachReplace", fields, "db_EvInstAttachReplace", kExpected,
                     [&](std::uint32_t stream) {
                       return db_EvInstAttachReplace(Ctx(trh), mode.value, instance, stream, description);
                     });
}

namespace {

// The removals of the comment and the attached file: a mode and an instance.
MV_Status ServeRemove(TrHandle trh, const char* handler, const char* operation,
                      MV_Status (*remove)(SessionContext&, std::uint32_t, const XInstanceId&)) {
  KalU32 mode{};
  XInstanceId instance{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_INSTANCE_NOT_FOUND,
                                        CAL_NO_STREAM,
                                        CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, handler, fields, operation, kExpected, [&] { return remove(Ctx(trh), mode.value, instance); });
}

}  // namespace

MV_Status TR_dbEvInstCommentRemove(TrHandle trh) {
  return ServeRemove(trh, "TR_dbEvInstCommentRemove", "db_EvInstCommentRemove", db_EvInstCommentRemove);
}

MV_Status TR_dbEvInstAttachRemove(TrHandle trh) {
  return ServeRemove(trh, "TR_dbEvInstAttachRemove", "db_EvInstAttachRemove", db_EvInstAttachRemove);
}

MV_Status TR_dbEvInstSimpleTimeChg(TrHandle trh) {
  KalU32 mode{};
  XInstanceId instance{};
  KalU32 start{};
  KalU32 duration{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_XINSTANCEID, &instance),
                              TrGetStruct(I_TIME, &start), TrGetStruct(I_DURATION, &duration), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_INSTANCE_NOT_FOUND,
                                        CAL_TIME_INVALID,
                                        CAL_CLOCK_OUT_OF_RANGE};
  return Serve(trh, "TR_dbEvInstSimpleTimeChg", fields, "db_EvInstSimpleTimeChg", kExpected, [&] {
    return db_EvInstSimpleTimeChg(Ctx(trh), mode.value, instance, start.value, duration.value);
  });
}

// The changes the home node of an event sends for the copies held here.

MV_Status TR_dbEventModified(TrHandle trh) {
  KalU32 mode{};
  KalU32 changeTime{};
  EventRec event{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_EVENT, &event), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_NO_RIGHT,
                                        CAL_EV_OWNER_NOT_FOUND,
                                        CAL_NODE_NOT_FOUND,
                                        CAL_LOCAL_NODE,
                                        CAL_NOT_NEWER,
                                        CAL_NOT_APPLICABLE};
  std::uint32_t streams[2] = {0, 0};  // the comment, then the attached file
  return ServeUploads(trh, "TR_dbEventModified", fields, "db_EventModified", kExpected, streams, false, [&] {
    return db_EventModified(Ctx(trh), mode.value, event, streams[0], streams[1], changeTime.value);
  });
}

MV_Status TR_dbInstanceModified(TrHandle trh) {
  static const char* const kName = "TR_dbInstanceModified";
  KalU32 mode{};
  KalU32 changeTime{};
  InstanceRec instance{};
  std::uint32_t commentSize = 0;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_TIME, &changeTime),
                              TrGetStruct(I_INSTANCE, &instance), TrGetStruct<I_U32>(&commentSize), TrGetEnd()};
  MV_Status st = ReadFields(trh, kName, std::span<const TrGetItem>(fields));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0 && commentSize != 0) {
    // An instance carries no comment: a sender that announces one does not
    // speak this request, and the session ends without an answer.
    if (const MV_Status drained = FlushTrData(trh, 0); drained != 0 && drained != TR_ABORTED)
      WriteErrLog(ENG_HANDLER_LOG, drained, "TR_dbInstanceModified: FlushTrData");
    WriteErrLog(ENG_HANDLER_LOG, 1, "TR_dbInstanceModified: commentsize is not 0");
    return 1;
  }
  if (st == 0) {
    static const MV_Status kExpected[] = {0,
                                          CAL_BASE_NOT_OPEN,
                                          CAL_BAD_MODE,
                                          CAL_NO_RIGHT,
                                          CAL_NODE_NOT_FOUND,
                                          CAL_LOCAL_NODE,
                                          CAL_NOT_NEWER,
                                          CAL_NOT_APPLICABLE};
    st = Classify(db_InstanceModified(Ctx(trh), mode.value, instance, commentSize, changeTime.value), kExpected,
                  kName, "db_InstanceModified");
  }
  return Answer(trh, kName, TrPutStruct<I_ERRCODE>(&st));
}

MV_Status TR_dbAttendeeUpdate(TrHandle trh) {
  KalU32 mode{};
  KalEventAttend sent{};
  KalU32 changeTime{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_EVENTATTEND, &sent),
                              TrGetStruct(I_TIME, &changeTime), TrGetEnd()};
  static const MV_Status kExpected[] = {0,
                                        CAL_BASE_NOT_OPEN,
                                        CAL_BAD_MODE,
                                        CAL_ITEM_NOT_FOUND,
                                        CAL_NO_RIGHT,
                                        CAL_NODE_NOT_FOUND,
                                        CAL_LOCAL_NODE,
                                        CAL_NOT_NEWER,
                                        CAL_NOT_APPLICABLE};
  return Serve(trh, "TR_dbAttendeeUpdate", fields, "db_AttendeeUpdate", kExpected,
               [&] { return db_AttendeeUpdate(Ctx(trh), mode.value, AttendeeFromWire(sent), changeTime.value); });
}
