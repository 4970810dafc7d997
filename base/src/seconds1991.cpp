// Seconds since 1 January 1991 from the local clock. The year lengths follow
// the civil calendar here (not the one-rule calendar of day numbers); within
// the accepted years 1992 to 2060 both agree.
#include "base/clock1991.h"

#include "pl/clock.h"

namespace {

bool IsCivilLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::uint32_t SecondsSince1991FromLocal(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < 1992 || year > 2060) return 0;
  std::uint32_t days = static_cast<std::uint32_t>(local.tm_yday);
  for (int y = 1991; y < year; ++y) days += IsCivilLeap(y) ? 366 : 365;
  return days * 86400u + static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

std::uint32_t SecondsSince1991() {
  std::tm local{};
  int millis = 0;
  if (!pl::local_time_now(local, millis)) return 0;
  return SecondsSince1991FromLocal(local);
}
