// What the system says about itself and about the calling process and
// thread: the identification that uname reports, the process id and the
// thread's processor times.
// Nothing here blocks or keeps state.
#pragma once

#include <cstdint>
#include <string>

namespace pl {

struct SystemIdentity {
  std::string system;   // kernel name ("Linux")
  std::string node;     // host name
  std::string release;  // kernel release
  std::string version;  // kernel build text
  std::string machine;  // hardware name ("x86_64")
};

// Returns false (last error set) when the system cannot be asked.
[[nodiscard]] bool system_identity(SystemIdentity& out);

// The calling process's id; a child made by fork has its own.
std::uint32_t process_id() noexcept;

// The calling thread's user and kernel processor times in 100-nanosecond
// units. Returns false (last error set) when they cannot be read.
[[nodiscard]] bool thread_cpu_times(std::uint64_t& user_100ns, std::uint64_t& kernel_100ns);

}  // namespace pl
