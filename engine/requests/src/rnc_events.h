// The workers of the requests that push this node's events, instances and
// attendances to another node's engine (the local propagation operator
// only): each takes the access type, the mode and the destination node of
// its request and the ids of the change, and returns the status with the
// daemon's queue position (rnc_propagate.h).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"

[[nodiscard]] MV_Status rnc_EventCreated(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                         std::uint16_t nodeId, const KalXId& event, std::uint32_t* position);
[[nodiscard]] MV_Status rnc_EventModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                          std::uint16_t nodeId, const KalXId& event, std::uint32_t* position);
[[nodiscard]] MV_Status rnc_AttendAdd(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                      std::uint16_t nodeId, const KalXAttendeeId& attendee,
                                      std::uint32_t* position);
[[nodiscard]] MV_Status rnc_InstanceAdded(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                          std::uint16_t nodeId, const KalXInstanceId& instance,
                                          std::uint32_t* position);
[[nodiscard]] MV_Status rnc_InstanceModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                             std::uint16_t nodeId, const KalXInstanceId& instance,
                                             std::uint32_t* position);
[[nodiscard]] MV_Status rnc_EventAttend(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                        std::uint16_t nodeId, const KalXAttendeeId& attendee,
                                        std::uint32_t* position);
[[nodiscard]] MV_Status rnc_EventDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                                         std::uint16_t nodeId, const KalXId& event, std::uint16_t instanceId,
                                         const KalXItemId& item, std::uint32_t time, std::uint32_t* position);
