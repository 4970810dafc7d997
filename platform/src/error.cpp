/*
 * Keeps one error number per thread and translates between Linux errno values and the
 * Windows-style numbers the suite reports. Failing code passes its errno to
 * set_last_error_from_errno, which looks it up in kMap and stores the result; a caller reads it
 * with last_error and can have it put into words by system_message, which searches the same table
 * backwards. Numbers without an errno of their own get their text from a switch.
 */
#include "pl/error.h"

#include <cerrno>
#include <cstring>

namespace pl {
namespace {

// Each thread has its own slot, so a failure elsewhere cannot overwrite the number a thread is
// about to read. It keeps its value until the next set.
thread_local std::uint32_t t_last_error = 0;

// One errno with its two translations. They differ where sockets have a number of their own:
// EACCES is kErrAccessDenied for a file and kWsaEacces for a socket.
struct Mapping {
  int errno_value;
  std::uint32_t file_error;    // as a file or general call reports it
  std::uint32_t socket_error;  // as a socket call reports it
};

// One table in both directions, so that a number printed in a log can be
// turned back into the system's own text.
constexpr Mapping kMap[] = {
    {ENOENT, kErrFileNotFound, kErrFileNotFound},
    {ENOTDIR, kErrPathNotFound, kErrPathNotFound},
    {EMFILE, kErrTooManyOpenFiles, kWsaEmfile},
    {ENFILE, kErrTooManyOpenFiles, kWsaEmfile},
    {EACCES, kErrAccessDenied, kWsaEacces},
    {EPERM, kErrAccessDenied, kWsaEacces},
    {EROFS, kErrAccessDenied, kErrAccessDenied},
    {EISDIR, kErrAccessDenied, kErrAccessDenied},
    {EBADF, kErrInvalidHandle, kWsaEbadf},
    {ENOMEM, kErrNotEnoughMemory, kWsaEnobufs},
    {EIO, kErrWriteFault, kErrWriteFault},
    {EWOULDBLOCK, kErrLockViolation, kWsaEwouldblock},
    {EOPNOTSUPP, kErrNotSupported, kWsaEopnotsupp},
    {ENOSYS, kErrNotSupported, kErrNotSupported},
    {EEXIST, kErrFileExists, kErrFileExists},
    {EINVAL, kErrInvalidParameter, kWsaEinval},
    {EPIPE, kErrBrokenPipe, kWsaEshutdown},
    {ENOSPC, kErrDiskFull, kErrDiskFull},
    {EDQUOT, kErrDiskFull, kErrDiskFull},
    {EFBIG, kErrDiskFull, kErrDiskFull},
    {ENOTEMPTY, kErrDirNotEmpty, kErrDirNotEmpty},
    {ENAMETOOLONG, kErrFilenameExcedRange, kWsaEnametoolong},
    {ELOOP, kErrInvalidName, kWsaEloop},
    {ETIMEDOUT, kErrTimeout, kWsaEtimedout},
    {ECANCELED, kErrOperationAborted, kErrOperationAborted},
    {EINTR, kWsaEintr, kWsaEintr},
    {EFAULT, kWsaEfault, kWsaEfault},
    {EINPROGRESS, kWsaEinprogress, kWsaEinprogress},
    {EALREADY, kWsaEalready, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock, kWsaEnotsock},
    {EDESTADDRREQ, kWsaEdestaddrreq, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype, kWsaEprototype},
    {ENOPROTOOPT, kWsaEnoprotoopt, kWsaEnoprotoopt},
    {EPROTONOSUPPORT, kWsaEprotonosupport, kWsaEprotonosupport},
    {ESOCKTNOSUPPORT, kWsaEsocktnosupport, kWsaEsocktnosupport},
    {EPFNOSUPPORT, kWsaEpfnosupport, kWsaEpfnosupport},
    {EAFNOSUPPORT, kWsaEafnosupport, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset, kWsaEnetreset},
    {ECONNABORTED, kWsaEconnaborted, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs, kWsaEnobufs},
    {EISCONN, kWsaEisconn, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn, kWsaEnotconn},
    {ESHUTDOWN, kWsaEshutdown, kWsaEshutdown},
    {ETOOMANYREFS, kWsaEtoomanyrefs, kWsaEtoomanyrefs},
    {ECONNREFUSED, kWsaEconnrefused, kWsaEconnrefused},
    {EHOSTDOWN, kWsaEhostdown, kWsaEhostdown},
    {EHOSTUNREACH, kWsaEhostunreach, kWsaEhostunreach},
};

}  // namespace

std::uint32_t last_error() noexcept { return t_last_error; }

void set_last_error(std::uint32_t err) noexcept { t_last_error = err; }

std::uint32_t from_errno(int e, bool socket) noexcept {
  // No row holds 0, so without this test success would come out as kErrInvalidFunction.
  if (e == 0) return kErrSuccess;
  // The first matching row decides. On Linux EAGAIN has the number of EWOULDBLOCK and ENOTSUP that
  // of EOPNOTSUPP, so those rows serve both names.
  for (const Mapping& m : kMap) {
    if (m.errno_value == e) return socket ? m.socket_error : m.file_error;
  }
  return kErrInvalidFunction;
}

std::uint32_t set_last_error_from_errno(int e, bool socket) noexcept {
  t_last_error = from_errno(e, socket);
  return t_last_error;
}

bool system_message(std::uint32_t err, std::string& text) {
  if (err == kErrSuccess) {
    text = "Success";
    return true;
  }
  // Several errnos share a number, so the way back is not exact and the first row wins:
  // kErrDiskFull stands for ENOSPC, EDQUOT and EFBIG and is given the text of ENOSPC. A number is
  // accepted from either column, because the caller does not say which kind of call reported it.
  for (const Mapping& m : kMap) {
    if (m.file_error == err || m.socket_error == err) {
      char buf[256];
      // GNU strerror_r returns the text, which may not be in buf.
      const char* s = ::strerror_r(m.errno_value, buf, sizeof buf);
      text = s;
      return true;
    }
  }
  // Windows numbers that no errno produces but the suite reports itself.
  switch (err) {
    case kErrSharingViolation: text = "The file is in use by another process"; return true;
    case kErrNoMoreFiles: text = "There are no more files"; return true;
    case kErrHandleEof: text = "Reached the end of the file"; return true;
    case kErrWaitTimeout: text = "The wait operation timed out"; return true;
    case kErrMoreData: text = "More data is available"; return true;
    case kErrNoData: text = "The pipe is being closed"; return true;
    case kErrPipeNotConnected: text = "No process is on the other end of the pipe"; return true;
    case kErrAlreadyExists: text = "The file already exists"; return true;
    case kErrIoPending: text = "Overlapped I/O operation is in progress"; return true;
    case kErrInsufficientBuffer: text = "The data area passed to a system call is too small"; return true;
    case kErrServiceDoesNotExist: text = "The specified service does not exist"; return true;
    // Also what from_errno gives for an errno that kMap does not list.
    case kErrInvalidFunction: text = "Incorrect function"; return true;
    case kErrNotOwner: text = "Attempt to release mutex not owned by caller"; return true;
    case kErrTooManyPosts: text = "Too many posts were made to a semaphore"; return true;
    case kErrBadDb: text = "The configuration registry database is corrupt"; return true;
    case kErrUnsupportedType: text = "Data of this type is not supported"; return true;
    // text is left as it was, so the caller must check the result before using it.
    default: return false;
  }
}

}  // namespace pl
