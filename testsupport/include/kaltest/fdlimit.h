// Raises the process's descriptor limit for tests that make thousands of
// waitable objects (each one is a descriptor).
#pragma once

#include <sys/resource.h>

namespace kaltest {

// True when at least `wanted` descriptors may be open (raising the soft limit
// up to the hard one if needed).
inline bool EnsureFdLimit(rlim_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= wanted) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) return false;
  lim.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace kaltest
