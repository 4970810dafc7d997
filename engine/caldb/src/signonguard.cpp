#include "caldb/signonguard.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "base/log.h"
#include "caldb/clientaddress.h"
#include "caldb/status.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/wait.h"
#include "sessionlog.h"

namespace {

// Beyond this many counts a table drops the ones that are forgotten anyway,
// so that guesses from many addresses cannot grow it without end.
constexpr std::size_t kPruneAbove = 4096;

struct Counts {
  std::mutex lock;
  std::unordered_map<std::uint32_t, FailureCount> items;
  std::unordered_map<std::uint32_t, FailureCount> addresses;
};

Counts& Table() {
  static Counts counts;
  return counts;
}

std::uint32_t ItemKey(kalvor::XItemId item) {
  return (static_cast<std::uint32_t>(item.nodeId) << 16) | item.itemId;
}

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
    const auto left = static_cast<std::int64_t>(end - now);
    if (pl::wait_any(std::span<const pl::Handle>(), left, true).status == pl::WaitStatus::kFailed) {
      pl::sleep_ms(static_cast<std::uint32_t>(left));  // a thread the platform does not know
      return;
    }
  }
}

}  // namespace

std::uint32_t FailureCountAdd(FailureCount* count, std::uint64_t nowMs, std::uint32_t forgetSeconds) {
  if (count->failures != 0 && Forgotten(*count, nowMs, forgetSeconds)) count->failures = 0;
  if (count->failures != UINT32_MAX) ++count->failures;
  count->lastMs = nowMs;
  return count->failures;
}

std::uint32_t FailureDelayMs(const SignOnGuardLimits& limits, std::uint32_t failures) {
  if (limits.firstDelayMs == 0 || failures <= limits.freeFailures) return 0;
  const std::uint32_t doublings = failures - limits.freeFailures - 1;
  std::uint64_t delay = limits.firstDelayMs;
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

void WrongPassWordDelay(const SessionContext& ctx, kalvor::XItemId item) {
  const SignOnGuardLimits limits = SignOnGuardLimitsOf(ctx);
  const std::uint64_t now = pl::tick_ms64();
  std::uint32_t failures = 0;
  {
    Counts& t = Table();
    const std::lock_guard<std::mutex> hold(t.lock);
    Prune(t.items, now, limits.forgetSeconds);
    Prune(t.addresses, now, limits.forgetSeconds);
    failures = std::max(FailureCountAdd(&t.items[ItemKey(item)], now, limits.forgetSeconds),
                        FailureCountAdd(&t.addresses[ctx.clientAddress], now, limits.forgetSeconds));
  }
  if (const std::uint32_t delay = FailureDelayMs(limits, failures); delay != 0) WaitOwnThread(delay);
}

void RightPassWord(kalvor::XItemId item) {
  Counts& t = Table();
  const std::lock_guard<std::mutex> hold(t.lock);
  t.items.erase(ItemKey(item));
}

void SignOnGuardReset() {
  Counts& t = Table();
  const std::lock_guard<std::mutex> hold(t.lock);
  t.items.clear();
  t.addresses.clear();
}
