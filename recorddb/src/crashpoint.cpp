#include "crashpoint.h"

#include <string>

#include "fileio.h"
#include "pl/env.h"

void crash_point(const char* step) {
  std::string wanted;
  if (!pl::get_env("KALVOR_CRASH_AT", wanted) || wanted != step) return;
  power_loss_now();
  pl::exit_now(kCrashExitCode);
}
