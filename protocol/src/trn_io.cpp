// Reads and writes with time-outs on both kinds of descriptor.
#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "pl/error.h"
#include "pl/net.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "trn_internal.h"

namespace {

constexpr std::uint32_t kPiece = 1024;             // largest TCP receive
constexpr std::uint32_t kMaxSend = 2147483647u;    // largest TCP send
constexpr std::int64_t kSliceMs = 60000;           // waits without limit wake this often

bool WouldBlock() { return pl::last_error() == pl::kWsaEwouldblock; }

bool PeerGone() {
  std::uint32_t e = pl::last_error();
  return e == pl::kWsaEconnreset || e == pl::kWsaEshutdown || e == pl::kErrBrokenPipe ||
         e == pl::kWsaEnotconn || e == pl::kWsaEconnaborted;
}

}  // namespace

namespace trn {

Ready WaitHandle(int fd, short interest, std::int64_t timeoutMs) {
  pl::Handle h = pl::watch_fd(fd, interest);
  if (!h) return Ready::kFailed;
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutMs >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
  for (;;) {
    std::int64_t wait = kSliceMs;
    if (limited) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (wait < 0) wait = 0;
    }
    pl::WaitResult r = pl::wait_any({h}, wait, true);
    switch (r.status) {
      case pl::WaitStatus::kSignalled:
      case pl::WaitStatus::kAbandoned:
        return Ready::kYes;
      case pl::WaitStatus::kInterrupted:
        continue;  // an emulated signal ran; the transfer goes on
      case pl::WaitStatus::kTimeout:
        if (limited) return Ready::kTimeout;
        continue;  // a slice of a wait without limit
      case pl::WaitStatus::kFailed:
        return Ready::kFailed;
    }
  }
}

MV_Status PipeReadAll(int pipe, void* buffer, std::uint32_t len, std::int64_t timeoutMs) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::uint32_t got = 0;
  while (got < len) {
    long n = pl::recv_some(pipe, p + got, len - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == 0) return PIPE_EOF;
    if (PeerGone()) return PIPE_EOF;
    if (!WouldBlock()) return PIPE_READ_FAIL;
    Ready r = WaitHandle(pipe, pl::kReadable, timeoutMs);
    if (r == Ready::kTimeout) return PIPE_READ_TIMEOUT;
    if (r == Ready::kFailed) return PIPE_READ_FAIL;
  }
  return 0;
}

MV_Status PipeWriteAll(int pipe, const void* buffer, std::uint32_t len, std::int64_t timeoutMs) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < len) {
    long n = pl::send_some(pipe, p + done, len - done);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (!WouldBlock()) return PIPE_WRITE_FAIL;
    Ready r = WaitHandle(pipe, pl::kWritable, timeoutMs);
    if (r == Ready::kTimeout) return PIPE_WRITE_TIMEOUT;
    if (r == Ready::kFailed) return PIPE_WRITE_FAIL;
  }
  return 0;
}

}  // namespace trn

MV_Status SocketRead(std::int32_t sock, void* buffer, std::uint32_t* len, std::uint32_t sec,
                     std::uint32_t usec) {
  const std::uint32_t want = *len;
  auto* p = static_cast<std::uint8_t*>(buffer);
  const bool noWait = sec == 65535 && usec == 0;
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  std::uint32_t got = 0;
  MV_Status st = 0;
  bool waitFirst = !noWait;
  while (got < want) {
    const std::uint32_t piece = std::min(kPiece, want - got);
    if (waitFirst) {
      // Without the 65535-second wait the receive comes first; it waits only
      // when nothing has arrived yet, rather than spinning on would-block.
      trn::Ready r = trn::WaitHandle(sock, pl::kReadable, noWait ? -1 : timeoutMs);
      if (r == trn::Ready::kTimeout) {
        st = SOCK_READ_TIMEOUT;
        break;
      }
      if (r == trn::Ready::kFailed) {
        st = SOCK_SELECT_FAIL;
        WriteErrLog(TRN_SOCKET_LOG, st, "SocketRead: select");
        break;
      }
    }
    long n = pl::recv_some(sock, p + got, piece);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      waitFirst = !noWait;
      continue;
    }
    if (n == 0) {
      st = SOCK_EOF;
      break;
    }
    if (WouldBlock()) {
      waitFirst = true;
      continue;
    }
    st = SOCK_READ_FAIL;
    WriteErrLog(TRN_SOCKET_LOG, st, "SocketRead: read");
    break;
  }
  *len = got;
  return st;
}

MV_Status SocketWrite(std::int32_t sock, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                      std::uint32_t usec) {
  const std::uint32_t want = *len;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  std::uint32_t done = 0;
  MV_Status st = 0;
  while (done < want) {
    trn::Ready r = trn::WaitHandle(sock, pl::kWritable, timeoutMs);
    if (r == trn::Ready::kTimeout) {
      st = SOCK_WRITE_TIMEOUT;
      break;
    }
    if (r == trn::Ready::kFailed) {
      st = SOCK_SELECT_FAIL;
      WriteErrLog(TRN_SOCKET_LOG, st, "SocketWrite: select");
      break;
    }
    long n = pl::send_some(sock, p + done, std::min(kMaxSend, want - done));
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (WouldBlock()) continue;
    st = SOCK_WRITE_FAIL;
    WriteErrLog(TRN_SOCKET_LOG, st, "SocketWrite: write");
    break;
  }
  *len = done;
  return st;
}

MV_Status PipeRead(std::int32_t pipe, void* buffer, std::uint32_t* len, std::uint32_t sec,
                   std::uint32_t usec) {
  const std::uint32_t want = *len;
  *len = 0;
  if (want == 0) return 0;
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  for (;;) {
    long n = pl::recv_some(pipe, buffer, want);
    if (n > 0) {
      *len = static_cast<std::uint32_t>(n);
      return 0;
    }
    if (n == 0) return PIPE_EOF;
    if (PeerGone()) {
      WriteErrLog(TRN_SOCKET_LOG, PIPE_EOF, "PipeRead: connection reset by peer");
      return PIPE_EOF;
    }
    if (!WouldBlock()) {
      WriteErrLog(TRN_SOCKET_LOG, PIPE_READ_FAIL, "PipeRead: reading error");
      return PIPE_READ_FAIL;
    }
    trn::Ready r = trn::WaitHandle(pipe, pl::kReadable, timeoutMs);
    if (r == trn::Ready::kTimeout) return PIPE_READ_TIMEOUT;
    if (r == trn::Ready::kFailed) {
      WriteErrLog(TRN_SOCKET_LOG, PIPE_READ_FAIL, "PipeRead: WaitForSingleObjectEx fail");
      return PIPE_READ_FAIL;
    }
  }
}

MV_Status PipeWrite(std::int32_t pipe, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                    std::uint32_t usec) {
  const std::uint32_t want = *len;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  const std::int64_t timeoutMs = trn::TimeoutMs(sec, usec);
  std::uint32_t done = 0;
  while (done < want) {
    long n = pl::send_some(pipe, p + done, want - done);
    if (n >= 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (PeerGone()) {
      *len = 0;
      WriteErrLog(TRN_SOCKET_LOG, PIPE_WRITE_FAIL, "PipeWrite: connection reset by peer");
      return PIPE_WRITE_FAIL;
    }
    if (!WouldBlock()) {
      *len = done;
      WriteErrLog(TRN_SOCKET_LOG, PIPE_WRITE_FAIL, "PipeWrite: writing error");
      return PIPE_WRITE_FAIL;
    }
    trn::Ready r = trn::WaitHandle(pipe, pl::kWritable, timeoutMs);
    if (r == trn::Ready::kTimeout) {
      *len = done;
      WriteErrLog(TRN_SOCKET_LOG, PIPE_WRITE_TIMEOUT, "PipeWrite: timeout received during pipe reading");
      return PIPE_WRITE_TIMEOUT;
    }
    if (r == trn::Ready::kFailed) {
      *len = done;
      WriteErrLog(TRN_SOCKET_LOG, PIPE_WRITE_FAIL, "PipeWrite: WaitForSingleObjectEx fail");
      return PIPE_WRITE_FAIL;
    }
  }
  *len = done;
  return 0;
}

MV_Status TrnDescRead(TrnDesc* desc, void* buffer, std::uint32_t* len, std::uint32_t sec,
                      std::uint32_t usec) {
  if (desc == nullptr) {
    WriteErrLog(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescRead: invalid descriptor");
    return TRN_INVALID_DESC;
  }
  MV_Status st;
  if (desc->kind == DESC_ISOCKET) {
    st = SocketRead(desc->handle, buffer, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescRead: socket reading error");
  } else if (desc->kind == DESC_PIPE) {
    // The descriptor's read event is the pipe's own readability, so bytes
    // left behind keep it set for select without further bookkeeping.
    st = PipeRead(desc->handle, buffer, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescRead: pipe reading error");
  } else {
    WriteErrLog(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescRead: invalid type of descriptor");
    return TRN_WRONG_KIND;
  }
  return st;
}

MV_Status TrnDescWrite(TrnDesc* desc, const void* buffer, std::uint32_t* len, std::uint32_t sec,
                       std::uint32_t usec) {
  if (desc == nullptr) {
    WriteErrLog(TRN_SOCKET_LOG, TRN_INVALID_DESC, "TrnDescWrite: invalid descriptor");
    return TRN_INVALID_DESC;
  }
  MV_Status st;
  if (desc->kind == DESC_ISOCKET) {
    st = SocketWrite(desc->handle, buffer, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescWrite: socket writing error");
  } else if (desc->kind == DESC_PIPE) {
    st = PipeWrite(desc->handle, buffer, len, sec, usec);
    if (st != 0) WriteErrLog(TRN_SOCKET_LOG, st, "TrnDescWrite: pipe writing error");
  } else {
    WriteErrLog(TRN_SOCKET_LOG, TRN_WRONG_KIND, "TrnDescWrite: invalid type of descriptor");
    return TRN_WRONG_KIND;
  }
  return st;
}
