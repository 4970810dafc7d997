// Time stamps: the newest change time applied to the local copy of an object
// of another node (or of a foreign item), so that a change arriving late or
// twice is not applied over a newer one; and the agenda stamp, the time window
// of a remote item's agenda held locally.
//
// A TimeStampId names the object by type and a 16-byte identifier. Its
// aligned form is the object's X-id structure as the host lays it out; its
// packed form, which the database stores and keys, has the same values
// without padding and zeros after them. The conversions are pure; the
// internal functions run inside the caller's transaction and lock set; the
// db_ operations take their own (lock sets 76 to 79) and block on the
// engine's files. Records passed to and from the operations carry the packed
// form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// TimeStampId types.
enum : std::uint32_t {
  TS_TASK = 1,
  TS_ITEM = 2,
  TS_EVENT = 3,
  TS_INSTANCE = 4,
  TS_ATTENDEE = 5,
  TS_AGENDA = 6,
  TS_SECURITY = 7,
};

// TimeStampNodeGet selectors for an attendee stamp.
enum : std::uint32_t { TS_ATTENDING_NODE = 0, TS_EVENT_NODE = 1 };

// Packed to aligned and back, in place; unknown types stay as they are.
void TimeStampIdAlign(kalvor::TimeStampId* id);
void TimeStampIdCompact(kalvor::TimeStampId* id);

// ---- operations (mode must be 0)

// ZWSOP of the local node only. A new stamp of type 1 to 6 whose object's
// node (the event's, for an attendee) is a pseudo-node or a known remote
// node. An agenda stamp's empty window ends become 1 and 4294967295, written
// back into `rec`.
[[nodiscard]] MV_Status db_TimeStampAdd(SessionContext& ctx, std::uint32_t mode, kalvor::TimeStampRec* rec);
// ZWSOP of the local node only: the stored stamp is replaced by `rec` whole.
[[nodiscard]] MV_Status db_TimeStampUpdate(SessionContext& ctx, std::uint32_t mode, kalvor::TimeStampRec* rec);
// ZWSOP of the local node only.
[[nodiscard]] MV_Status db_TimeStampDelete(SessionContext& ctx, std::uint32_t mode,
                                           const kalvor::TimeStampRec& rec);
// Any open session: the stored stamp named by rec's type and id, read into
// rec; all zeros on failure.
[[nodiscard]] MV_Status db_TimeStampGet(SessionContext& ctx, std::uint32_t mode, kalvor::TimeStampRec* rec);
// SYSOP or ZWSOP of the local node: a result set of the stamps of `type` (0:
// every type) whose object belongs to `nodeId` (0: any; an attendee stamp by
// either of its nodes). The two masks are not used.
[[nodiscard]] MV_Status db_TimeStampSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                           std::uint32_t exclude, std::uint32_t type, std::uint16_t nodeId,
                                           std::uint32_t* setId, std::uint32_t* count);
// SYSOP or ZWSOP of the local node: one page of a stamp set as whole records
// appended to `list` (id size of a stamp record). An agenda stamp whose
// window changed since the selection is read under its new window.
[[nodiscard]] MV_Status db_TimeStampEnum(SessionContext& ctx, std::uint32_t mode, std::uint32_t enumType,
                                         std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                         std::uint32_t* count, bool* ended);
// SYSOP or ZWSOP of the local node: the remote item's agenda is no longer
// held here. The copies held only for it are deleted with their streams, and
// its agenda time stamp; *deleted counts the events (0 on failure).
[[nodiscard]] MV_Status db_AgendaDelete(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                        std::uint32_t* deleted);
