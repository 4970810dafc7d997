/*
 * Slows repeated wrong passwords by counting failures in a row per item and per client address, in
 * one table shared by the whole process and guarded by a mutex. Constructing a PassWordAttempt
 * waits the delay that one more failure would owe; the caller then compares and reports Right,
 * which clears the item's count, or Wrong, which logs and raises both counts. db_SynchGuardCheck
 * runs this sequence for the synch guard, and db_AsSynchop runs a piece of work as the synch
 * operator once that check passes. The counts live in memory alone, so a restart of the process
 * begins from nothing.
 */
#include "caldb/security.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "base/log.h"
#include "clientaddress.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/wait.h"
#include "sessionlog.h"
#include "signonguard_internal.h"

namespace {

// Beyond this many counts a table drops the ones that are forgotten anyway,
// so that guesses from many addresses cannot grow it without end.
constexpr std::size_t kPruneAbove = 4096;

// One lock covers both maps, so an attempt reads and changes the two counts of a failure together.
struct Counts {
  std::mutex lock;
  std::unordered_map<std::uint32_t, FailureCount> items;
  std::unordered_map<std::uint32_t, FailureCount> addresses;
};

Counts& Table() {
  static Counts counts;
  return counts;
}

// The node goes in the upper 16 bits and the item in the lower: node 2, item 5 gives 0x00020005.
std::uint32_t ItemKey(kalvor::XItemId item) {
  return (static_cast<std::uint32_t>(item.nodeId) << 16) | item.itemId;
}

// A forgetSeconds of 0 keeps counts for good. With 60, a count is still live 60000 ms after its
// last failure and forgotten at 60001 ms.
bool Forgotten(const FailureCount& c, std::uint64_t nowMs, std::uint32_t forgetSeconds) {
  return forgetSeconds != 0 && nowMs - c.lastMs > static_cast<std::uint64_t>(forgetSeconds) * 1000;
}

void Prune(std::unordered_map<std::uint32_t, FailureCount>& map, std::uint64_t nowMs,
           std::uint32_t forgetSeconds) {
  if (map.size() <= kPruneAbove) return;
  std::erase_if(map, [&](const auto& entry) { return Forgotten(entry.second, nowMs, forgetSeconds); });
}

// Waits in the calling thread; queued calls run meanwhile and a stop of the
// thread ends the wait.
void WaitOwnThread(std::uint32_t ms) {
  const std::uint64_t end = pl::tick_ms64() + ms;
  for (std::uint64_t now = pl::tick_ms64(); now < end; now = pl::tick_ms64()) {
    // The wait can return early, for instance after a queued call ran, so the time left is worked
    // out afresh on each round.
    const auto left = static_cast<std::int64_t>(end - now);
    if (pl::wait_any(std::span<const pl::Handle>(), left, true).status == pl::WaitStatus::kFailed) {
      pl::sleep_ms(static_cast<std::uint32_t>(left));  // a thread the platform does not know
      return;
    }
  }
}

}  // namespace

// A forgotten count starts again, so this failure makes it 1. The count stops at UINT32_MAX, since
// wrapping to 0 would lift the delay.
std::uint32_t FailureCountAdd(FailureCount* count, std::uint64_t nowMs, std::uint32_t forgetSeconds) {
  if (count->failures != 0 && Forgotten(*count, nowMs, forgetSeconds)) count->failures = 0;
  if (count->failures != UINT32_MAX) ++count->failures;
  count->lastMs = nowMs;
  return count->failures;
}

// With freeFailures 3, firstDelayMs 1000 and maxDelayMs 8000, failures 1 to 3 owe nothing, the 4th
// owes 1000, the 5th 2000, the 6th 4000, and from the 7th on it stays at 8000. A firstDelayMs of 0
// turns the delay off.
std::uint32_t FailureDelayMs(const SignOnGuardLimits& limits, std::uint32_t failures) {
  if (limits.firstDelayMs == 0 || failures <= limits.freeFailures) return 0;
  const std::uint32_t doublings = failures - limits.freeFailures - 1;
  std::uint64_t delay = limits.firstDelayMs;
  // Doubling stops once the maximum is reached, so the 64-bit delay cannot overflow however many
  // failures there are.
  for (std::uint32_t i = 0; i < doublings && delay < limits.maxDelayMs; ++i) delay *= 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, limits.maxDelayMs));
}

SignOnGuardLimits SignOnGuardLimitsOf(const SessionContext& ctx) {
  const CalOptions& o = SessionOptions(ctx);
  return SignOnGuardLimits{o.signOnFreeFailures, o.signOnDelayMs, o.signOnDelayMaxMs, o.signOnForgetSeconds};
}

void PassWordRefusedLog(const SessionContext& ctx, const char* op, kalvor::XItemId item, MV_Status status) {
  std::string from;
  (void)ClientAddressTextGet(ctx, nullptr, &from);  // the dotted form needs no lookup
  const std::string text = std::string(op) + ": refused for item (" + std::to_string(item.nodeId) + "," +
                           std::to_string(item.itemId) + ") from " + from;
  pl::set_last_error(0);  // a refusal, not a system failure: no stale error beside it
  WriteErrLog(DBOPS_LOG, status, text.c_str());
}

namespace {

// The failures in a row of the count under `key`, 0 when there is none or
// it is forgotten.
std::uint32_t Current(const std::unordered_map<std::uint32_t, FailureCount>& map, std::uint32_t key,
                      std::uint64_t nowMs, std::uint32_t forgetSeconds) {
  const auto it = map.find(key);
  return it == map.end() || Forgotten(it->second, nowMs, forgetSeconds) ? 0 : it->second.failures;
}

}  // namespace

PassWordAttempt::PassWordAttempt(const SessionContext& ctx, kalvor::XItemId item) : ctx_(ctx), item_(item) {
  const SignOnGuardLimits limits = SignOnGuardLimitsOf(ctx);
  const std::uint64_t now = pl::tick_ms64();
  std::uint32_t failures = 0;
  {
    Counts& t = Table();
    const std::lock_guard<std::mutex> hold(t.lock);
    // The larger count decides, so one item tried from many addresses and one address trying many
    // items are both slowed. The lock is released before the wait, so that other sign-ons are not
    // held up by it.
    failures = std::max(Current(t.items, ItemKey(item), now, limits.forgetSeconds),
                        Current(t.addresses, ctx.clientAddress, now, limits.forgetSeconds));
  }
  // The delay a failure now would owe, waited whatever the outcome.
  const std::uint32_t next = failures == UINT32_MAX ? failures : failures + 1;
  if (const std::uint32_t delay = FailureDelayMs(limits, next); delay != 0) WaitOwnThread(delay);
}

// Clears the item's count alone. The address keeps its failures, so one right password does not
// wipe out the wrong ones given for other items.
void PassWordAttempt::Right() {
  Counts& t = Table();
  const std::lock_guard<std::mutex> hold(t.lock);
  t.items.erase(ItemKey(item_));
}

void PassWordAttempt::Wrong(const char* op, MV_Status status) {
  PassWordRefusedLog(ctx_, op, item_, status);
  const SignOnGuardLimits limits = SignOnGuardLimitsOf(ctx_);
  const std::uint64_t now = pl::tick_ms64();
  Counts& t = Table();
  const std::lock_guard<std::mutex> hold(t.lock);
  // Pruning comes before the new failure is counted; a key not yet in its map is then created with
  // a count that starts from zero.
  Prune(t.items, now, limits.forgetSeconds);
  Prune(t.addresses, now, limits.forgetSeconds);
  (void)FailureCountAdd(&t.items[ItemKey(item_)], now, limits.forgetSeconds);
  (void)FailureCountAdd(&t.addresses[ctx_.clientAddress], now, limits.forgetSeconds);
}

MV_Status db_SynchGuardCheck(SessionContext& ctx, const char* operation, std::optional<std::uint32_t> expected,
                             std::uint32_t guard) {
  const kalvor::XItemId synchop{kSynchopItem, ctx.nodeId};
  // Without an expected guard the operation is refused and logged at once, with neither a wait nor
  // a counted failure.
  if (!expected) {
    PassWordRefusedLog(ctx, (std::string(operation) + " (no synch_guard set)").c_str(), synchop, CAL_NO_RIGHT);
    return CAL_NO_RIGHT;
  }
  PassWordAttempt attempt(ctx, synchop);
  // Compared whole, without an early exit on the first differing bit.
  const volatile std::uint32_t diff = guard ^ *expected;
  if (diff != 0) {
    attempt.Wrong(operation, CAL_NO_RIGHT);
    return CAL_NO_RIGHT;
  }
  attempt.Right();
  return 0;
}

// A session already acting for an item and a mode above maxMode are refused before the guard is
// looked at, so neither counts as a wrong guard. The acting item was nobody on entry and is set
// back to nobody after the work, whose status is returned unchanged.
MV_Status db_AsSynchop(SessionContext& ctx, const char* operation, std::uint32_t mode, std::uint32_t maxMode,
                       std::optional<std::uint32_t> expected, std::uint32_t guard,
                       const std::function<MV_Status()>& work) {
  if (!IsNobody(ctx.actingItem)) return ENG_SYNCH_SIGNED_ON;
  if (mode > maxMode) return CAL_BAD_MODE;
  if (MV_Status st = db_SynchGuardCheck(ctx, operation, expected, guard)) return st;
  ctx.actingItem = {kSynchopItem, ctx.nodeId};
  const MV_Status st = work();
  ctx.actingItem = {};
  return st;
}

void SignOnGuardReset() {
  Counts& t = Table();
  const std::lock_guard<std::mutex> hold(t.lock);
  t.items.clear();
  t.addresses.clear();
}
