// Raises the process's descriptor limit for tests that make thousands of
// waitable objects (each one is a descriptor).
#pragma once

#include <sys/resource.h>

namespace kaltest {

// True when at least `wanted` descriptors may be open: the soft limit is
// raised up to the hard one, and a hard limit below `wanted` is raised too
// where the process may (running privileged); elsewhere the caller skips.
inline bool EnsureFdLimit(rlim_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= wanted) return true;
  lim.rlim_cur = wanted;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) lim.rlim_max = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

}  // namespace kaltest
