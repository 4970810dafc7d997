#include "pl/clock.h"

#include <cerrno>

#include <time.h>

namespace pl {
namespace {

std::uint64_t monotonic_ms() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Taken while the program is loaded, before main, as "since the program
// started" means to the suite.
const std::uint64_t g_process_start_ms = monotonic_ms();

}  // namespace

std::uint64_t tick_ms64() noexcept { return monotonic_ms(); }

std::uint32_t tick_ms() noexcept { return static_cast<std::uint32_t>(monotonic_ms()); }

std::uint64_t process_elapsed_ms() noexcept { return monotonic_ms() - g_process_start_ms; }

bool local_time_now(std::tm& tm_out, int& millis) noexcept {
  // localtime_r need not read TZ by itself.
  static const bool tz_ready = (::tzset(), true);
  (void)tz_ready;
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  std::time_t secs = ts.tv_sec;
  if (::localtime_r(&secs, &tm_out) == nullptr) return false;
  millis = static_cast<int>(ts.tv_nsec / 1000000);
  return true;
}

void sleep_ms(std::uint32_t ms) noexcept {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace pl
