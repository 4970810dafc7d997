/*
 * Holds one process-wide hook in an atomic pointer; crash_point passes it the step's name when one
 * is set.
 */
#include "crashpoint.h"

#include <atomic>

namespace rdb {

namespace {

std::atomic<CrashHook> g_hook{nullptr};

}  // namespace

void set_crash_hook(CrashHook hook) noexcept { g_hook.store(hook, std::memory_order_release); }

void crash_point(const char* step) noexcept {
  if (CrashHook hook = g_hook.load(std::memory_order_acquire)) [[unlikely]]
    hook(step);
}

}  // namespace rdb
