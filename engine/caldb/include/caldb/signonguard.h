// Password guessing: every refused sign-on is logged (the item and the client
// address, never the text tried), and wrong passwords are counted per item
// and per client address across all sessions of the engine, so that each
// further one in a row is answered after a growing delay.
//
// The counts live in one table of the process, guarded by a mutex that is held
// only while a count changes; the delay is waited for afterwards in the
// failing session's own thread (alertable, so that a stop ends it), and blocks
// nobody else. The limits come from the engine's options (CalOptions).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

struct SignOnGuardLimits {
  std::uint32_t freeFailures = 0;   // failures in a row answered at once
  std::uint32_t firstDelayMs = 0;   // the delay after the first failure beyond them; 0: no delays
  std::uint32_t maxDelayMs = 0;     // no delay is longer
  std::uint32_t forgetSeconds = 0;  // a count whose last failure lies further back starts again; 0: never
};

// The failures in a row of one item or one address.
struct FailureCount {
  std::uint32_t failures = 0;
  std::uint64_t lastMs = 0;  // tick of the last failure
};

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
// A wrong password given for the item: counted for the item and for the
// session's client address; then the delay that the higher of the two counts
// owes is waited for in the calling thread. The caller holds no lock.
void WrongPassWordDelay(const SessionContext& ctx, kalvor::XItemId item);
// A right password for the item: its count starts again (the address's
// stays, so that one known password does not clear the way for guesses).
void RightPassWord(kalvor::XItemId item);
// Forgets every count (for tests).
void SignOnGuardReset();
