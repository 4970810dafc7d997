/*
 * Asks the C library and the system for environment variables and the working directory, and ends
 * the process.
 */
#include "pl/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "pl/error.h"

namespace pl {

bool get_env(std::string_view name, std::string& value) {
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return false;
  value = v;
  return true;
}

bool current_dir(std::string& out) {
  std::string buf(256, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer was too small: a path of 300 characters takes a second try with 512
    // bytes.
    if (errno != ERANGE) {
      set_last_error_from_errno(errno);
      return false;
    }
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  out = std::move(buf);
  return true;
}

void exit_now(int code) noexcept { ::_exit(code); }

}  // namespace pl
