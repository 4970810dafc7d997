// Statuses and the log id of the calendar operations on remote nodes and time
// stamps (beside the layer's own in caldb/status.h).
#pragma once

#include <cstdint>

#include "base/status.h"

// Log id of the database operations (the db_ calls).
inline constexpr std::uint32_t DBOPS_LOG = 309;

// Module 306: seen by clients.
enum : MV_Status {
  CAL_BASE_NOT_OPEN = 78339,
  CAL_BAD_MODE = 78340,
  CAL_NO_RIGHT = 78345,
  CAL_AGENDA_RANGE = 78382,
  CAL_HOST_UNRESOLVED = 78393,
  CAL_NODE_ID_REFUSED = 78419,
  CAL_NODE_INVALID = 78420,
  CAL_NODE_EXISTS = 78421,
  CAL_TIMESTAMP_INVALID = 78425,
  CAL_TIMESTAMP_EXISTS = 78426,
  CAL_LOCAL_NODE = 78427,
  CAL_NO_REMOTE_NODE = 78431,
  CAL_TIMESTAMP_NOT_NEWER = 78435,
  CAL_FOREIGN_NODE = 78459,
  CAL_NODE_IN_USE = 78524,
};

// Module 309: record-database failures of the operations.
enum : MV_Status {
  CAL_NODEADD_DB_FAILED = 79170,
  CAL_NODEUPDATE_DB_FAILED = 79171,
  CAL_NODEGET_DB_FAILED = 79173,
  CAL_TSADD_DB_FAILED = 79183,
  CAL_TSUPDATE_DB_FAILED = 79184,
  CAL_TSDELETE_DB_FAILED = 79185,
  CAL_TSGET_DB_FAILED = 79186,
};

// Module 314: the layer's internal functions.
enum : MV_Status {
  CAL_TS_AGENDA_REFUSED = 80398,
  CAL_TS_ADDORUPDATE_FAILED = 80501,
  CAL_TS_REMOVE_FAILED = 80502,
  CAL_TS_TIMEGET_FAILED = 80508,
};
