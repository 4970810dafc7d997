// What the calendar database layer needs of an engine session: the session's
// engine task, the number of its node database, the local node id and who is
// acting. The session owns the task and opens the database; the layer only
// borrows them, on the session's own thread (a task is bound to the thread
// that opened it).
#pragma once

#include <cstdint>

#include "caldb/setstate.h"
#include "recorddb/db.h"
#include "schema/records.h"

struct SessionContext {
  TASK_HANDLE* task = nullptr;
  std::int32_t nodeDb = -1;  // -1: the task's current database
  std::uint16_t nodeId = 0;  // the local node
  // The item whose agenda the session works on, and the person signed on.
  kalvor::XItemId actingItem{};
  kalvor::XItemId signedOnItem{};
  ResultSetState sets;  // the session's result sets
};
