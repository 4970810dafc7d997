// What the event change operations share beyond their public header: the
// timeless classes, foreign events and the reading walks of an event's
// instances and an instance's attendees (inside the caller's lock set).
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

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
