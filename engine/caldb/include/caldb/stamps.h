// Who changed an event or a task and when, and the comparators that order
// lists of identifiers. The stamps read the clock as seconds since 1991; a
// clock outside the years a stamp can hold gives CAL_CLOCK_OUT_OF_RANGE and
// changes nothing.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// Grantor node and item, type, then grantee node and item.
int SecurityKeyCompare(const void* a, const void* b, std::uint32_t n);
