// Event deletion and instance copies. A user deletes a whole event, one
// instance or one attendance (another node's engine, its copies held here);
// an operator clears the key-only leftovers of an event that is no longer
// consistent; and a user copies one occurrence, as a new event or as a
// further instance of the same event.
//
// Every deleted attendance takes the links of the tasks that point to it
// with it, every deleted component its time stamp where the event is a copy
// of another node's, and an event that loses its last instance goes with its
// streams and gives its id back. The db_ operations check the acting item's
// right before anything is written, run one named transaction under their
// own lock set (a failure leaves the node as it was), block on the engine's
// files and end with the last-activity stamp and the enumeration byte. The
// other functions run inside their caller's transaction and lock set.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/events.h"
#include "caldb/status.h"
#include "schema/records.h"

struct RemoteNodeCollector;

// Not offered: one attendee deleted from every instance.
inline constexpr MV_Status CAL_DEL_ATTENDEE_OF_ALL = 1;

// ---- operations

// Deletes the whole event (instance 0, attendee (0, 0)), one instance, or one
// attendance of one instance (an attendee without an instance:
// CAL_DEL_ATTENDEE_OF_ALL). `changeTime` 0 is a local deletion; otherwise it
// is the time of the deletion on the event's home node, which applies only to
// a held copy older than it. An event whose last instance goes is deleted and
// its streams are deleted after the commit. For a local event
// TRCODE_ZWSEVENTDELETED is queued to every node of the deleted and remaining
// remote attendees. Mode 0.
[[nodiscard]] MV_Status db_EventDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XEventId event,
                                           std::uint16_t instanceId, kalvor::XItemId attendee,
                                           std::uint32_t changeTime);
// SYSOP or ZWSOP of the local node: deletes the event record, and every
// instance and attendee record found by the keys of (node, eventId), whether
// or not the sets still hold them. Mode 0.
[[nodiscard]] MV_Status db_EventResidueDeleteById(SessionContext& ctx, std::uint32_t mode, std::uint32_t eventId,
                                                  std::uint16_t nodeId);
// Copies the source instance to `start`: mode 0 as a new event (one instance,
// id 1, the source's attendees in their initial reply state, the event's
// title, class, access and copies of its streams), mode 1 as a new instance
// of the source's own event; bit 31 of the mode sends no notices. *out names
// the new instance, all zero on failure.
[[nodiscard]] MV_Status db_EvInstCopy(SessionContext& ctx, std::uint32_t mode, kalvor::XInstanceId* out,
                                      kalvor::XInstanceId source, std::uint32_t start);

// ---- building blocks (the event current owner of its instances where said)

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

// ---- the residue clean-up

// The residue clean-up inside the caller's transaction.
[[nodiscard]] MV_Status EventResidueDelete(SessionContext& ctx, std::uint16_t localNode, std::uint32_t eventId,
                                           std::uint16_t nodeId);

// ---- instance copies, inside the caller's transaction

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
