// The last-activity stamp: the time of a session's last request in its
// session record, which the operations of the layer write when the engine's
// "setlastime" option is on.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"

// Writes the current time into the last-request field of session `sessionId`
// in a transaction of its own: 0, CAL_RQ_LASTTIME_FAILED, or the commit's
// status.
[[nodiscard]] MV_Status SetLastTime(SessionContext& ctx, std::uint32_t sessionId);
// What every operation ends with: SetLastTime for the session when the
// engine's "setlastime" is on (options null: off); a failure is only logged,
// as "<operation>: SetLastTime".
void OperationLastTime(SessionContext& ctx, const char* operation);
