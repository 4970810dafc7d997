// The task side of a project going away or turning private: the tasks linked
// to a project lose the link. Runs inside the caller's transaction and lock
// set, which must hold TSKREC for writing; logs under 314.
#pragma once

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// Every task linked to `project` whose owner is not `spare` (null: spares
// nobody) gets its project link cleared.
[[nodiscard]] MV_Status TskRefsDeleteForXProjectId(SessionContext& ctx, kalvor::XProjectId project,
                                                   const kalvor::XItemId* spare);
