// What the event change operations share beyond their public header: their
// frame, the template of their queued requests, the timeless classes, foreign
// events, the reading walks of an event's instances and an instance's
// attendees (inside the caller's lock set), and the deletion of the streams a
// change replaced.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "opframe.h"
#include "schema/records.h"

// The frame of every change, which also tells a running item enumeration
// that another operation came in between.
class ChangeFrame : public OpFrame {
 public:
  ChangeFrame(SessionContext& ctx, const char* name, MV_Status dbFailed, std::initializer_list<MV_Status> quiet)
      : OpFrame(ctx, name, dbFailed, quiet), ctx_(ctx) {}
  ~ChangeFrame() {
    if (ctx_.enumeration.word != 0) ctx_.enumeration.byte = 1;
  }
  ChangeFrame(const ChangeFrame&) = delete;
  ChangeFrame& operator=(const ChangeFrame&) = delete;

  // The open base, the acting item's right and the mode, then the
  // transaction and lock set.
  [[nodiscard]] MV_Status Start(std::uint32_t mode, const char* trName, std::int32_t lockSet,
                                OpRight right = OpRight::kAny) {
    if (const MV_Status st = Enter(mode, right)) return st;
    return BeginOwn(trName, lockSet);
  }

 private:
  SessionContext& ctx_;
};

// The queued request of a change, zero but for what identifies it.
[[nodiscard]] kalvor::RequestRec ChangeRequestTemplate(kalvor::XItemId on, const kalvor::XEventId& event,
                                                       kalvor::XItemId data, std::uint16_t instanceId,
                                                       std::uint32_t data4);

// After the change's commit: deletes each stream it replaced, each in a
// transaction of its own with STREAMOP of the local node deleting. The
// change stays stored whatever happens here; the first failure is
// CAL_STREAM_FAILED, logged through the change's frame.
[[nodiscard]] MV_Status ReplacedStreamsDelete(SessionContext& ctx, OpFrame& frame,
                                              const std::vector<std::uint32_t>& streams);

// Classes 1 to 4: their instances and attendances last one minute on record.
[[nodiscard]] bool IsTimelessClass(std::uint16_t eventClass);
// A copy held here of another node's event.
[[nodiscard]] bool IsForeignEvent(const SessionContext& ctx, const kalvor::XEventId& event);
// The event and its instances in set order. CAL_EVENT_NOT_FOUND, CAL_DB_FAILED.
[[nodiscard]] MV_Status EventInstancesRead(SessionContext& ctx, std::uint32_t eventId, std::uint16_t nodeId,
                                           kalvor::EventRec* event, std::vector<kalvor::InstanceRec>* instances);
// The instance and its attendee records in set order. CAL_INSTANCE_NOT_FOUND,
// CAL_DB_FAILED.
[[nodiscard]] MV_Status InstanceAttendeesRead(SessionContext& ctx, const kalvor::XInstanceId& id,
                                              kalvor::InstanceRec* instance,
                                              std::vector<kalvor::AttendeeRec>* attendees);
