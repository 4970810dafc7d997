/*
 * Checks the tick counters against each other and against a sleep, and local time against the
 * system's real-time clock.
 */
#include "pl/clock.h"

#include <cstdlib>
#include <ctime>

#include <time.h>

#include <gtest/gtest.h>

namespace {

TEST(Clock, TickCountersAgreeAndNeverGoBack) {
  const std::uint64_t a = pl::tick_ms64();
  const std::uint32_t low = pl::tick_ms();
  const std::uint64_t b = pl::tick_ms64();
  ASSERT_LE(a, b);
  // The 32-bit counter is the low half of the 64-bit one (wrapping included).
  EXPECT_LE(static_cast<std::uint32_t>(low - static_cast<std::uint32_t>(a)), b - a);

  // Both starting values are read before the sleep, so each difference has to cover all 25 ms.
  const std::uint64_t elapsed = pl::process_elapsed_ms();
  pl::sleep_ms(25);
  EXPECT_GE(pl::tick_ms64() - b, 25u);
  EXPECT_GE(pl::process_elapsed_ms() - elapsed, 25u);
}

std::time_t now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST(Clock, LocalTimeIsTheWallClock) {
  std::tm tm{};
  int millis = -1;
  const std::time_t before = now();
  ASSERT_TRUE(pl::local_time_now(tm, millis));
  const std::time_t after = now();
  EXPECT_GE(millis, 0);
  EXPECT_LE(millis, 999);
  // mktime turns the local fields back into whole seconds, which must lie between the two readings
  // around the call.
  const std::time_t back = std::mktime(&tm);
  EXPECT_GE(back, before);
  EXPECT_LE(back, after);
}

}  // namespace
