// The layer's own functions behind the signonguard operations of caldb/security.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <optional>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/security.h"
#include "schema/records.h"

// Counts one failure at the tick nowMs and returns the count after it.
std::uint32_t FailureCountAdd(FailureCount* count, std::uint64_t nowMs, std::uint32_t forgetSeconds);

// The delay owed after the n-th failure in a row: none up to freeFailures,
// then firstDelayMs doubling with each further failure, at most maxDelayMs.
[[nodiscard]] std::uint32_t FailureDelayMs(const SignOnGuardLimits& limits, std::uint32_t failures);

// The session's limits, from its engine options.
[[nodiscard]] SignOnGuardLimits SignOnGuardLimitsOf(const SessionContext& ctx);

// A sign-on or a password test refused with `status`: logged under the
// operation's name with the item and the client address.
void PassWordRefusedLog(const SessionContext& ctx, const char* op, kalvor::XItemId item, MV_Status status);

// Forgets every count (for tests).
void SignOnGuardReset();
