// Standard stream redirection.
#include "pl/stdstream.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "pl/error.h"
#include "pl/file_door.h"
#include "pl/fs.h"
#include "pl/paths.h"

namespace pl {
namespace {

std::FILE* c_stream(StdStream which) { return which == StdStream::kOutput ? stdout : stderr; }

}  // namespace

StdRedirect::~StdRedirect() { (void)restore(); }

bool StdRedirect::keep(StdStream which) {
  which_ = which;
  std::fflush(c_stream(which));
  // The copy gets descriptor 3 or above, so it cannot land in a standard stream's slot, and
  // close-on-exec keeps it out of programs started by exec.
  saved_ = ::fcntl(static_cast<int>(which), F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool StdRedirect::to_file(std::string_view suite_path) {
  // Text still buffered belongs to the old target; flushed after dup2() it would end up in the
  // file.
  std::fflush(c_stream(which_));
  const int fd = door::open(suite_path, native_path(suite_path), O_WRONLY | O_CREAT | O_APPEND, kModeData);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  const bool ok = ::dup2(fd, static_cast<int>(which_)) >= 0;
  // Kept now because the close below could overwrite errno before it is reported.
  const int e = errno;
  door::close(fd);
  if (!ok) set_last_error_from_errno(e);
  return ok;
}

bool StdRedirect::restore() {
  // With no saved copy there is nothing to undo, so the destructor does nothing after an explicit
  // restore().
  if (saved_ < 0) return true;
  std::fflush(c_stream(which_));
  const bool ok = ::dup2(saved_, static_cast<int>(which_)) >= 0;
  if (!ok) set_last_error_from_errno(errno);
  ::close(saved_);
  saved_ = -1;
  return ok;
}

}  // namespace pl
