// Named steps of the commit and of the recovery ("commit:listed" ...), where
// the crash tests end the process. Nothing happens at a step unless a test
// has installed a hook (the engine's test library does); without one a step
// costs one atomic load.
#pragma once

namespace rdb {

using CrashHook = void (*)(const char* step);

void set_crash_hook(CrashHook hook) noexcept;
void crash_point(const char* step) noexcept;

}  // namespace rdb
