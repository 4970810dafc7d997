// Threads of the suite.
#pragma once

#include <cstdint>

namespace pl {

// The calling thread's id as the suite prints it (gettid()).
std::uint32_t current_thread_id() noexcept;

}  // namespace pl
