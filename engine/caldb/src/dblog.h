// How the calendar database layer reports a failure of the record database
// engine: one line under the engine-failure log id 305 naming the engine
// status and the step ("<operation>: <engine call>"), then the layer's own
// status under the caller's log id as "<operation>: db_ORVIA error". Statuses
// an operation returns silently (not found, duplicates) are never logged.
// The engine's status is the failure: the layer's lines never quote a system
// error, which an engine call that succeeded may have left behind.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "recorddb/db.h"

// The first line only: "db_ORVIA ERROR <engine> -> <operation>: <call>".
void DbErrorLog(DB_STATUS engine, const char* operation, const char* call);

// Both lines; returns `status` so that a failing step reports and passes up in
// one statement:
//   return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "ItemGetByXItemId", "d_keyfind");
[[nodiscard]] MV_Status DbFailure(std::uint32_t logId, MV_Status status, DB_STATUS engine, const char* operation,
                                  const char* call);

// A failure the layer finds itself (no engine or system call failed): logged
// under `logId` without the system error an earlier, successful call may
// have left behind; returns `status`.
[[nodiscard]] MV_Status LayerFailure(std::uint32_t logId, MV_Status status, const char* text);
