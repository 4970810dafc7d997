// Radicale, the CalDAV server the benches measure kalengd against, started
// as its users run it: its own process on a free loopback port, its default
// multifile storage under a directory of the bench's, no authentication.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kaltest/ports.h"
#include "kaltest/scratch.h"
#include "pl/process.h"

namespace kalbench {

// Starts /usr/bin/radicale with its storage under dir and serverKeys (lines
// "key = value\n") added to its [server] section; its pid once answers(port)
// says it serves, or -1.
inline std::int32_t StartRadicale(const std::string& dir, const std::string& serverKeys, std::uint16_t* port,
                                  const std::function<bool(std::uint16_t)>& answers) {
  *port = kaltest::FreePort();
  std::filesystem::create_directories(dir + "/collections");
  const std::string config = dir + "/config";
  kaltest::WriteFile(config, "[server]\nhosts = 127.0.0.1:" + std::to_string(*port) + "\n" + serverKeys +
                                 "[auth]\ntype = none\n"
                                 "[rights]\ntype = owner_only\n"
                                 "[storage]\nfilesystem_folder = " +
                                 dir +
                                 "/collections\n"
                                 "[web]\ntype = none\n"
                                 "[logging]\nlevel = warning\n");
  const std::int32_t pid = pl::spawn("/usr/bin/radicale", {"radicale", "--config", config}, {});
  if (pid <= 0) return -1;
  for (int i = 0; i < 500; ++i) {
    if (answers(*port)) return pid;
    ::usleep(20000);
  }
  ::kill(pid, SIGTERM);
  (void)pl::wait_process(pid, 10000, nullptr);
  return -1;
}

}  // namespace kalbench
