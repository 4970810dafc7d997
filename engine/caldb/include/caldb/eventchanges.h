// Changes to an existing event, piece by piece: the event record, one
// instance, one attendee record, a new attendee, the event's comment and
// attached file, and the time of one instance with all its attendee copies.
//
// Every db_ operation takes the session first and a mode that must be 0
// (db_EvInstAttAdd: 0 once bit 31, "no notice", is removed); it runs as one
// named transaction under its own lock set, decides the acting item's right
// to change the event before it writes anything, and queues one request for
// every remote node that holds attendees of the event. A failure aborts the
// transaction: the event, its instances, attendees, time stamps and queued
// requests stay as they were. Streams named by the operations were uploaded
// before and belong to STREAMOP; 0 names none.
//
// The rights and set helpers run inside the caller's transaction and lock
// set; the deletion and copying of events use them too.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "caldb/events.h"
#include "schema/records.h"

// A stream that could not be deleted or re-owned is CAL_STREAM_FAILED.

// ---- operations

// Rewrites the event record (its xEventId names it). Superseded streams are
// deleted after the commit, each in a transaction of its own; a failure there
// is CAL_STREAM_FAILED although the change is stored.
[[nodiscard]] MV_Status db_EventWrite(SessionContext& ctx, std::uint32_t mode, const kalvor::EventRec& event);
// Rewrites one instance; its attendee copies keep their times.
[[nodiscard]] MV_Status db_EvInstWrite(SessionContext& ctx, std::uint32_t mode,
                                       const kalvor::InstanceRec& instance);
// Rewrites one attendee record within what the acting item's role allows.
[[nodiscard]] MV_Status db_EvInstAttWrite(SessionContext& ctx, std::uint32_t mode,
                                          const kalvor::AttendeeRec& attendee);
// Makes `item` an attendee of one instance.
[[nodiscard]] MV_Status db_EvInstAttAdd(SessionContext& ctx, std::uint32_t mode,
                                        const kalvor::XInstanceId& instance, kalvor::XItemId item);
// The event's comment becomes stream `streamId` (0: none); the old one is
// deleted.
[[nodiscard]] MV_Status db_EvInstCommentReplace(SessionContext& ctx, std::uint32_t mode,
                                                const kalvor::XInstanceId& instance, std::uint32_t streamId);
[[nodiscard]] MV_Status db_EvInstCommentRemove(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::XInstanceId& instance);
// The event's attachment becomes `description` with stream `streamId`.
[[nodiscard]] MV_Status db_EvInstAttachReplace(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::XInstanceId& instance, std::uint32_t streamId,
                                               const kalvor::Attachment& description);
[[nodiscard]] MV_Status db_EvInstAttachRemove(SessionContext& ctx, std::uint32_t mode,
                                              const kalvor::XInstanceId& instance);
// Moves one instance (start, duration; 0 keeps the stored value) with every
// attendee copy and day key; every attendee replies again.
[[nodiscard]] MV_Status db_EvInstSimpleTimeChg(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::XInstanceId& instance, std::uint32_t start,
                                               std::uint32_t duration);
