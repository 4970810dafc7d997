#include "rdbtest/engine_twin.h"

#include <unistd.h>

#include "crashpoint.h"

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
  static pl::FileTwin t;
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
