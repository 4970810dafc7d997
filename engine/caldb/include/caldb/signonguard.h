// Password guessing: every refused sign-on is logged (the item and the client
// address, never the text tried), and wrong passwords are counted per item
// and per client address across all sessions of the engine, so that each
// further attempt beyond the free ones waits a growing delay before its
// password is checked, whether it is right or wrong.
//
// The counts live in one table of the process, guarded by a mutex that is held
// only while a count changes; the delay is waited for in the guessing
// session's own thread (alertable, so that a stop ends it), and blocks
// nobody else. The limits come from the engine's options (CalOptions).
#pragma once

#include <cstdint>
#include <optional>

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

// One guess at a secret of `item` (a password given to sign on, to test or to
// change it, or a synchronising request's guard). The constructor waits, in
// the calling thread, for the delay that a failure now would owe by the
// higher of the item's and the session's client address's counts, before the
// secret is checked: a right guess is answered no sooner than a wrong one.
// The caller holds no lock (nor a logon slot) while it is made. Then at most
// one of: Right() starts the item's count again (the address's keeps its
// failures, so that one known password does not clear the way for guesses);
// Wrong() logs the refusal and counts it for both. Neither (the secret was
// never checked) counts nothing, so that right sign-ons side by side never
// slow each other down.
class PassWordAttempt {
 public:
  PassWordAttempt(const SessionContext& ctx, kalvor::XItemId item);
  PassWordAttempt(const PassWordAttempt&) = delete;
  PassWordAttempt& operator=(const PassWordAttempt&) = delete;

  void Right();
  void Wrong(const char* op, MV_Status status);

 private:
  const SessionContext& ctx_;
  kalvor::XItemId item_;
};

// A synchronising request's guard value, a guess at the node's secret:
// `expected` is the value for the operation, none when no secret is set (then
// every guard is refused at once, with nothing to guess). A guess is delayed,
// checked, logged and counted as a password given for SYNCHOP; the caller
// holds no lock. 0, or CAL_NO_RIGHT for a refused guard.
[[nodiscard]] MV_Status db_SynchGuardCheck(SessionContext& ctx, const char* operation,
                                           std::optional<std::uint32_t> expected, std::uint32_t guard);
