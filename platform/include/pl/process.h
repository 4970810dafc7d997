// Other programs: starting them, waiting for them, counting running copies.
//
// A program is always started with posix_spawn and an argument vector; no
// shell ever sees a command line. The umask and the working directory are
// inherited unchanged. Descriptors of the suite are close-on-exec, so the
// child gets only the three standard ones (which spawn() may point at
// /dev/null). spawn() does not wait; wait_process() blocks up to its limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pl/wait.h"

namespace pl {

struct SpawnOptions {
  // Extra "NAME=value" entries on top of the caller's environment; an entry
  // whose name is already there replaces it.
  std::vector<std::string> environment;
  // Start the program in a session of its own (setsid), as services are.
  bool new_session = false;
  // Standard input, output and error go to /dev/null.
  bool detach_stdio = false;
};

// Starts the program at path (an absolute native path) with argv (argv[0]
// included). The child's process id, or -1 with the last error set.
[[nodiscard]] std::int32_t spawn(const std::string& path, const std::vector<std::string>& argv,
                                 const SpawnOptions& options);

enum class ProcessWait { kExited, kTimeout, kFailed };

// Waits up to timeout_ms (negative: no limit, 0: just look) for a child of
// this process to end and reaps it; *exit_code is its exit status, or 128
// plus the signal that ended it.
[[nodiscard]] ProcessWait wait_process(std::int32_t pid, std::int64_t timeout_ms, int* exit_code);

// An object signalled once process pid (any process of the machine, not
// only a child) has ended; it holds the system's watch on the process until
// the last copy is dropped. Null with the last error when the process cannot
// be watched (it has already gone, or the system has no such watch).
[[nodiscard]] Handle watch_process_end(std::uint32_t pid);

// The native path of the running program (/proc/self/exe); empty on failure.
std::string own_executable();

// The base names of the programs that the processes of the machine run (one
// entry per process, read from /proc/*/exe); processes that cannot be looked
// at are skipped. With same_installation only the processes of this
// installation count: those whose registry location (KALVOR_REGISTRY, the
// same way unset or set) is this process's, or whose environment cannot be
// read. False (last error set) when the processes cannot be listed.
[[nodiscard]] bool running_program_names(std::vector<std::string>& out, bool same_installation = false);

// How many processes run the program at path (read from /proc/*/exe).
std::uint32_t count_running(const std::string& path);

}  // namespace pl
