// The suite's clock in seconds since 1 January 1991, 00:00 local time, as
// database time stamps count it. Plain functions; no state, no blocking.
#pragma once

#include <cstdint>
#include <ctime>

// Local time now as seconds since 1991, or 0 when the clock cannot be read or
// the year is before 1992 or after 2060.
std::uint32_t SecondsSince1991();

// The same computed from a broken-down local time (tm_year, tm_yday and the
// time of day are read).
std::uint32_t SecondsSince1991FromLocal(const std::tm& local);
