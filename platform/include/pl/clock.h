// Clocks: the millisecond tick counter and the local wall clock with
// milliseconds that log records print.
#pragma once

#include <cstdint>
#include <ctime>

namespace pl {

// Milliseconds since an arbitrary start, monotonic; the 32-bit form wraps
// after 49.7 days as the suite's tick counter does.
std::uint64_t tick_ms64() noexcept;
[[nodiscard]] std::uint32_t tick_ms() noexcept;

// Milliseconds since this process started (monotonic).
std::uint64_t process_elapsed_ms() noexcept;

// Local wall-clock time broken down, with milliseconds. Returns false when the
// clock cannot be read or converted.
[[nodiscard]] bool local_time_now(std::tm& tm_out, int& millis) noexcept;

// Seconds since 1 January 1970 UTC (the C library's time()), as stored in
// on-disk time fields; 0 when the clock cannot be read.
std::int64_t unix_time() noexcept;

// Sleeps the calling thread (not alertable).
void sleep_ms(std::uint32_t ms) noexcept;

}  // namespace pl
