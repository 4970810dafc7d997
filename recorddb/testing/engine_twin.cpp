#include "rdbtest/engine_twin.h"

#include <unistd.h>

#include "crashpoint.h"
#include "pl/env.h"

using namespace rdb;

namespace rdbtest {
namespace {

std::string& crash_step() {
  static std::string step;
  return step;
}

void at_step(const char* step) {
  if (!crash_step().empty() && crash_step() == step) crash_now();
}

// Installed before main, so that the twin knows every file the tests open.
[[maybe_unused]] const bool g_installed = (twin(), true);

}  // namespace

pl::FileTwin& twin() {
  // KAL_TWIN_DEVICE_FLUSH runs the tests over a disk whose every sync
  // flushes its whole cache, where the engine lets one sync serve files it
  // only wrote back.
  static pl::FileTwin t;
  static const bool flush = [] {
    std::string value;
    const bool on = pl::get_env("KAL_TWIN_DEVICE_FLUSH", value) && !value.empty() && value != "0";
    t.set_device_flush(on);
    return on;
  }();
  (void)flush;
  return t;
}

void crash_at(std::string step) {
  crash_step() = std::move(step);
  set_crash_hook(crash_step().empty() ? nullptr : at_step);
}

void crash_now() {
  twin().power_loss_now();
  ::_exit(kCrashExitCode);
}

}  // namespace rdbtest
