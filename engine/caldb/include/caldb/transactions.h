// Transactions of the calendar database layer over the session's engine task,
// and the saving and restoring of the current record around nested look-ups.
//
// A changing operation runs db_TrBegin(name), SetLock, its reads and writes,
// then db_TrEnd when all succeeded, else db_TrAbort. A reading operation takes
// its lock set outside a transaction and ends with db_FreeAll whatever
// happened. All calls block on the engine's files; db_TrEnd on the disk.
#pragma once

#include "base/status.h"
#include "caldb/context.h"
#include "recorddb/db.h"

// Begins the engine transaction `name` (its first 20 characters are kept):
// 0, or CAL_DB_FAILED after logging the engine's status.
[[nodiscard]] MV_Status db_TrBegin(SessionContext& ctx, const char* name);

// Commits: 0, or CAL_DB_FAILED. A failed commit is aborted before the status
// is returned, so no transaction stays open and the caller must not abort
// again; when the activity file could not be locked the master log also gets
// the advice to raise "taf_max_retry".
[[nodiscard]] MV_Status db_TrEnd(SessionContext& ctx);

// Abandons the session's transaction and frees every lock the session holds;
// the engine's status as it is.
DB_STATUS db_TrAbort(SessionContext& ctx);

// Frees every lock the session holds outside a transaction: 0 or CAL_DB_FAILED.
[[nodiscard]] MV_Status db_FreeAll(SessionContext& ctx);

// Stores the current record's address (nothing without a place): 0 or CAL_DB_FAILED.
[[nodiscard]] MV_Status db_CurrentRecContextGet(SessionContext& ctx, DB_ADDRESS* address);
// Makes `address` the current record again: 0 or CAL_DB_FAILED.
[[nodiscard]] MV_Status db_CurrentRecContextSet(SessionContext& ctx, DB_ADDRESS address);
