// The event propagation requests' workers.
#include "rnc_events.h"

#include "caldb/status.h"
#include "rnc_propagate.h"
#include "rnc_zws_events.h"

namespace {

// Connects each event request to the call that sends it. A worker describes itself in an
// RncPropagation (its name, the sending call's name, a list of statuses and a flag) and gives
// rnc_Propagate a callback that runs the zws_ call on the context and remote handle it is passed.
// The access type and position go to rnc_Propagate alone, the mode and ids to the callback alone,
// and the node to both. The callbacks capture the parameters by reference, so they are valid only
// until the worker returns.
constexpr MV_Status kOwnEvent[] = {CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED};
// Shared by rnc_AttendAdd and rnc_EventAttend, so a change affects both. Unlike the event list it
// has no CAL_EVENT_NOT_FOUND.
constexpr MV_Status kOwnAttendee[] = {CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED};
// The one list here with CAL_INSTANCE_NOT_FOUND, used by both instance workers.
constexpr MV_Status kOwnInstance[] = {CAL_NO_RIGHT, CAL_EVENT_NOT_FOUND, CAL_INSTANCE_NOT_FOUND,
                                      CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED};
// For a deletion no not-found status is listed, but CAL_RN_NO_CHANGE_TIME is; rnc_EventDeleted is
// also the one worker here that passes a time.
constexpr MV_Status kOwnDeleted[] = {CAL_NO_RIGHT, CAL_NOT_LOCAL_ITEM, CAL_RN_NOT_CONCERNED,
                                     CAL_RN_NO_CHANGE_TIME};

}  // namespace

MV_Status rnc_EventCreated(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                           const KalXId& event, std::uint32_t* position) {
  // Static and constant, so one descriptor serves all calls and must hold nothing taken from a
  // request.
  static constexpr RncPropagation kWhat{"rnc_EventCreated", "zws_EventCreated", kOwnEvent, true};
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    // Two nodes are passed: nodeId is the destination, event.nodeId belongs to the event's own id.
    // Their order matters.
    return zws_EventCreated(ctx, remote, mode, nodeId, event.id, event.nodeId);
  });
}

MV_Status rnc_EventModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                            const KalXId& event, std::uint32_t* position) {
  static constexpr RncPropagation kWhat{"rnc_EventModified", "zws_EventModified", kOwnEvent, true};
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    return zws_EventModified(ctx, remote, mode, nodeId, event.id, event.nodeId);
  });
}

MV_Status rnc_AttendAdd(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                        const KalXAttendeeId& attendee, std::uint32_t* position) {
  static constexpr RncPropagation kWhat{"rnc_AttendAdd", "zws_AttendAdd", kOwnAttendee, true};
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    return zws_AttendAdd(ctx, remote, mode, nodeId, attendee);
  });
}

MV_Status rnc_InstanceAdded(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                            const KalXInstanceId& instance, std::uint32_t* position) {
  static constexpr RncPropagation kWhat{"rnc_InstanceAdded", "zws_InstanceAdded", kOwnInstance, true};
  // The instance id is taken apart for this call, whereas zws_InstanceModified takes it whole.
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    return zws_InstanceAdded(ctx, remote, mode, nodeId, instance.event.id, instance.event.nodeId,
                             instance.instanceId);
  });
}

MV_Status rnc_InstanceModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                               std::uint16_t nodeId, const KalXInstanceId& instance, std::uint32_t* position) {
  static constexpr RncPropagation kWhat{"rnc_InstanceModified", "zws_InstanceModified", kOwnInstance, true};
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    return zws_InstanceModified(ctx, remote, mode, nodeId, instance);
  });
}

// Differs from rnc_AttendAdd only in the names and the sending call; the status list and the flag
// are the same.
MV_Status rnc_EventAttend(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                          const KalXAttendeeId& attendee, std::uint32_t* position) {
  static constexpr RncPropagation kWhat{"rnc_EventAttend", "zws_EventAttend", kOwnAttendee, true};
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    return zws_EventAttend(ctx, remote, mode, nodeId, attendee);
  });
}

MV_Status rnc_EventDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                           const KalXId& event, std::uint16_t instanceId, const KalXItemId& item,
                           std::uint32_t time, std::uint32_t* position) {
  static constexpr RncPropagation kWhat{"rnc_EventDeleted", "zws_EventDeleted", kOwnDeleted, true};
  return rnc_Propagate(s, accessType, nodeId, position, kWhat, [&](SessionContext& ctx, TrHandle remote) {
    return zws_EventDeleted(ctx, remote, mode, nodeId, event.id, event.nodeId, instanceId, item, time);
  });
}
