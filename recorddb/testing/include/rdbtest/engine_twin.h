// What the engine's tests run under: the file twin (pl/file_twin.h),
// installed for the whole test program, and the crash points.
#pragma once

#include <string>

#include "pl/file_twin.h"

namespace rdbtest {

// The process's file twin, installed before the first test runs; with
// KAL_TWIN_DEVICE_FLUSH set it models a disk whose syncs flush its whole
// cache (FileTwin::set_device_flush).
pl::FileTwin& twin();

inline constexpr int kCrashExitCode = 86;

// From now on the process ends at the crash point `step` with exit code
// kCrashExitCode, after a power loss of the twin (which drops nothing while
// its journal is off). An empty step ends nowhere.
void crash_at(std::string step);

// Ends the process at once as a crash does, after a power loss of the twin.
[[noreturn]] void crash_now();

}  // namespace rdbtest
