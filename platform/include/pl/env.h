// The process's environment, working directory and immediate exit.
//
// get_env reads one variable (thread-safe as long as nobody changes the
// environment at the same time); current_dir gives the working directory as a
// native path; exit_now ends the process at once, without running exit
// handlers or flushing streams, as a process killed at that point would.
// Nothing here blocks.
#pragma once

#include <string>
#include <string_view>

namespace pl {

// The value of an environment variable; false when it is not set.
[[nodiscard]] bool get_env(std::string_view name, std::string& value);

// The working directory (native, absolute). False (last error set) when it
// cannot be read.
[[nodiscard]] bool current_dir(std::string& out);

// Ends the process immediately with `code`.
[[noreturn]] void exit_now(int code) noexcept;

}  // namespace pl
