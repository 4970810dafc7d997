#include "pl/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace pl {

std::uint32_t current_thread_id() noexcept {
  static thread_local const std::uint32_t id = static_cast<std::uint32_t>(::gettid());
  return id;
}

}  // namespace pl
