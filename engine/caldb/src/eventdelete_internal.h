// The layer's own functions behind the eventdelete operations of caldb/events.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "schema/records.h"

// Every instance and attendance of the event; the event must be the current
// owner of its instance set.
[[nodiscard]] MV_Status AllInstAllAtndDel(SessionContext& ctx, kalvor::XEventId event,
                                          RemoteNodeCollector* collector);

// One instance with all its attendances (CAL_INSTANCE_NOT_FOUND, not logged).
[[nodiscard]] MV_Status AnInstAllAtndDel(SessionContext& ctx, kalvor::XEventId event, std::uint16_t instanceId,
                                         RemoteNodeCollector* collector);

// One attendance, and its instance when it was the last
// (CAL_ATTENDEE_NOT_FOUND, not logged).
[[nodiscard]] MV_Status AnInstAnAtndDel(SessionContext& ctx, kalvor::XEventId event, std::uint16_t instanceId,
                                        kalvor::XItemId attendee, RemoteNodeCollector* collector);

// Whether an attendee of a copy of another node's event is a remote item
// whose agenda this node holds (false for a local event, and on failure).
[[nodiscard]] MV_Status EventCheckAgendaRefs(SessionContext& ctx, kalvor::XEventId event, std::uint16_t localNode,
                                             bool* held);

// When this node holds the agenda of the remote item: drops that agenda's
// stamps and deletes the copies of other nodes' events held only for it
// (fully remote for it), with their streams; *deleted counts them. Nothing
// for a foreign item or one whose agenda is not held. Inside the caller's
// transaction.
[[nodiscard]] MV_Status FullyRemoteEventsForItemDel(SessionContext& ctx, kalvor::XItemId item,
                                                    std::uint16_t localNode, std::uint32_t* deleted);

// 0 when the home node's deletion (at `changeTime`) of the event, the
// instance (id not 0) or the attendance (attendee not (0, 0)) applies to the
// copy held here; CAL_NOT_REMOTE_ITEM for a local event; CAL_NOT_APPLICABLE
// when the component is not held or its stamp is not older.
[[nodiscard]] MV_Status CanDeleteRemoteEventComponent(SessionContext& ctx, kalvor::XEventId event,
                                                      std::uint16_t instanceId, kalvor::XItemId attendee,
                                                      std::uint32_t changeTime);

// Clears the link of every task that belongs to the attendance.
[[nodiscard]] MV_Status TsksUnLinkByXAttendeeId(SessionContext& ctx, const kalvor::XAttendeeId& attendance);

// The residue clean-up inside the caller's transaction.
[[nodiscard]] MV_Status EventResidueDelete(SessionContext& ctx, std::uint16_t localNode, std::uint32_t eventId,
                                           std::uint16_t nodeId);

// May the acting item copy the source instance (and change `target`, when its
// event id is not 0)? The out records, each optional, receive the source
// event (a holiday class the item has no right for reads as class 4), the
// source instance and the target event.
[[nodiscard]] MV_Status CanCopyInstance(SessionContext& ctx, kalvor::XInstanceId source, kalvor::XEventId target,
                                        kalvor::EventRec* sourceEvent, kalvor::InstanceRec* sourceInstance,
                                        kalvor::EventRec* targetEvent);

// In a transaction of its own: copies of the comment and attached-file
// streams of the source's event, owned by `owner` (0 for none, and for a
// source stream that vanished). The acting item must own the event or attend
// the instance (CAL_NO_RIGHT); CAL_INSTANCE_NOT_FOUND.
[[nodiscard]] MV_Status StreamsForXInstanceIdCopy(SessionContext& ctx, kalvor::XInstanceId source,
                                                  std::uint32_t* commentStream, std::uint32_t* attachStream,
                                                  kalvor::XItemId owner);

// The copy as a new event, with the stream copies `commentStream` and
// `attachStream` (STREAMOP's; 0 for none) given to it.
[[nodiscard]] MV_Status CreateEventFromInstance(SessionContext& ctx, kalvor::XInstanceId* out,
                                                kalvor::XInstanceId source, std::uint32_t start,
                                                std::uint32_t commentStream, std::uint32_t attachStream,
                                                bool notify);

// The copy as a new instance of target->xEventId; the new id is stored into
// target->instanceId, and the whole id is zeroed on failure.
[[nodiscard]] MV_Status IntoEventCopyInstance(SessionContext& ctx, kalvor::XInstanceId* target,
                                              kalvor::XInstanceId source, std::uint32_t start, bool notify);
