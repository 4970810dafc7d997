// Start-up steps shared with the sign-on code.
#pragma once

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// The default rights of a node's HOLIDAYOP, completed at every start (rights
// already present count as done).
[[nodiscard]] MV_Status HolidayOpRightsAdd(SessionContext& ctx, kalvor::XItemId holidayOp);
