// Stream socket transfers that save system calls: scatter receives and the
// no-delay option.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "fail.h"
#include "pl/error.h"
#include "pl/net.h"

namespace pl {

// Fills first completely before second: with room for 10 and 20 bytes, 15 arriving bytes split
// into 10 and 5. An empty buffer is left out of the list, and one call may still deliver less than
// both could hold.
long recv_scatter(int fd, void* first, std::size_t first_n, void* second, std::size_t second_n) {
  iovec iov[2];
  int count = 0;
  if (first_n > 0) iov[count++] = iovec{first, first_n};
  if (second_n > 0) iov[count++] = iovec{second, second_n};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<std::size_t>(count);
  for (;;) {
    ssize_t r = ::recvmsg(fd, &msg, 0);
    if (r >= 0) return detail::transferred(r);
    if (errno == EINTR) continue;
    set_last_error_from_errno(errno, true);
    return -1;
  }
}

// Turning this on sends small writes at once instead of holding them back to be merged.
bool set_nodelay(int fd, bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    set_last_error_from_errno(errno, true);
    return false;
  }
  return true;
}

}  // namespace pl
