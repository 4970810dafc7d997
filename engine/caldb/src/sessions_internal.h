// The layer's own functions behind caldb/sessions.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <string>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "recorddb/db.h"
#include "schema/records.h"

// A new short id for a session's directory: unique among the sessions of
// the process.
std::uint32_t SessionDirIdNext();

// The session's directory, db_dir/tmp/<dirId>, as a suite path.
std::string SessionDirPath(const SessionContext& ctx);

// Removes what an earlier session left in the directory and makes it again,
// empty. CAL_SETDB_COPY_FAILED (logged) when it cannot be made.
[[nodiscard]] MV_Status SessionDirPrepare(const SessionContext& ctx);

// Removes the directory with everything in it; failures are logged.
void SessionDirRemove(const SessionContext& ctx);

[[nodiscard]] MV_Status SecurityCacheInit(SessionContext& ctx);

// Deletes the record of `sessionId` in a transaction of its own;
// CAL_SESSION_NOT_FOUND (not logged) when there is none.
[[nodiscard]] MV_Status FreeSessionRecord(SessionContext& ctx, std::uint32_t sessionId);

// Finds the record (current afterwards) and reads it when `rec` is given;
// CAL_NO_SESSION_RECORD (not logged).
[[nodiscard]] MV_Status SessionGetBySessionId(SessionContext& ctx, std::uint32_t sessionId,
                                              kalvor::SessionRec* rec);

[[nodiscard]] MV_Status SessionReadRec(SessionContext& ctx, kalvor::SessionRec* rec);

[[nodiscard]] MV_Status SessionWriteRec(SessionContext& ctx, const kalvor::SessionRec* rec);
