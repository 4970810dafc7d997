// Crash points for the engine's crash tests. A step of the commit or of the
// recovery calls crash_point with its name; when the environment variable
// KALVOR_CRASH_AT names that step the process ends there at once (exit code
// kCrashExitCode), after the file layer's test twin has dropped every write
// not yet synced when its power-loss journal is on. Without the variable the
// call is one environment lookup.
#pragma once

inline constexpr int kCrashExitCode = 86;

void crash_point(const char* step);
