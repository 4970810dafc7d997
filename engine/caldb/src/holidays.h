// Holiday attendance: the holidays of a node are the events that HOLIDAYOP,
// its reserved item 6, owns, and every user of the node attends them. A new
// user is made an attendee of every instance of every holiday when it is
// created.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// The day number of a span: start / 1440 + 1 when the span ends on the day it
// starts (a span ending at midnight does not), else 0; 16-bit, day 1 being
// 1 January 1991.
[[nodiscard]] std::uint16_t SpanDayNumber(std::uint32_t start, std::uint32_t duration);

// Makes `item` an attendee of every instance of every holiday of the local
// node and counts it in each instance. Runs inside the caller's transaction
// and lock set (which must cover events, instances, attendees and their
// sets); the caller aborts on failure. CAL_DB_FAILED for an engine failure.
[[nodiscard]] MV_Status ItemAddToHolidayAll(SessionContext& ctx, const kalvor::ItemRec& item);
