// The secret prompt on the controlling terminal.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "fail.h"
#include "pl/terminal.h"

namespace pl {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write() may accept only part of the text; the loop drops that part and sends the rest.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Puts the terminal's mode back however the read ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves on after Enter while the typed
    // characters stay hidden.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH discards input typed before the echo went off. If the call fails, active_ stays
    // false and the destructor restores nothing.
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) (void)::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  [[nodiscard]] bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool read_terminal_secret(std::string_view prompt, std::string& out) {
  out.clear();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return detail::fail_errno();
  bool ok = false;
  {
    // The enclosing block ends before fd is closed, because the destructor needs it open to
    // restore the mode.
    EchoOff echo(fd);
    // A terminal whose echo cannot be switched off would show the secret.
    if (echo.active() && write_all(fd, prompt)) {
      for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0 || c == '\n') {
          // An empty line succeeds with an empty result, and "ab" cut off by end of input counts
          // as a line; end of input with nothing typed fails.
          ok = n == 1 || !out.empty();
          break;
        }
        out.push_back(c);
      }
    }
    if (!ok) {
      int e = errno;
      out.clear();
      errno = e;
    }
  }
  (void)::close(fd);
  if (!ok) return detail::fail(kErrReadFault);
  // A line ended by "\r\n" leaves the carriage return behind, so "ab\r" becomes "ab".
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

}  // namespace pl
