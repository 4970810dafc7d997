#include "lmc_npipe.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "context.h"
#include "dberr.h"
#include "dio.h"
#include "fileio.h"
#include "lmc_message.h"
#include "pl/bytes.h"
#include "pl/clock.h"
#include "pl/error.h"
#include "pl/ipc.h"
#include "pl/sysinfo.h"
#include "pl/thread.h"

namespace rdb {
namespace {

constexpr const char* kModule = "LMCPIPE";
constexpr std::size_t kReplyBuffer = 1024;
constexpr int kAttempts = 100;
constexpr std::uint32_t kBusyPauseMs = 10000;
constexpr int kLoginRetries = 5;
constexpr std::uint32_t kLoginPauseMs = 1000;

// Transport statuses.
constexpr std::int32_t kPipeCallFailed = 4;
constexpr std::int32_t kHandleFailed = 8;

struct PipeState final : TransportContext {
  std::uint32_t thread_id = 0;    // of the thread that logged in
  std::uint32_t saved_error = 0;  // system error of the last failing call
};

PipeState& state() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->transport_context) ctx->transport_context = std::make_unique<PipeState>();
  return *static_cast<PipeState*>(ctx->transport_context.get());
}

[[nodiscard]] DB_STATUS fail(std::int32_t transport_status, std::uint32_t error) {
  cur()->transport_status = transport_status;
  state().saved_error = error;
  return DBE_TRANSPORT;
}

// One message through the pipe, the reply into the thread's buffer: 0 with
// *got its length, or -925. A server that closes without replying is asked
// again, at most 100 times in all; an empty buffer is never a reply.
// `yielding`: a lock request, whose reply may wait for other users' locks,
// gives way to a stop of the calling thread (*got 0 then, and the lock
// manager gives the request up when the call hangs up).
[[nodiscard]] DB_STATUS pipe_call(const std::byte* message, std::size_t n, std::byte* buf, std::size_t* got,
                                  bool yielding) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (pl::call_named_pipe(kLockManagerPipe, message, n, buf, kReplyBuffer, got, yielding)) {
      if (*got > 0) return 0;
      continue;
    }
    const std::uint32_t err = pl::last_error();
    if (err == pl::kErrMoreData) return 0;  // the reply is cut at the buffer's size
    if (err == pl::kErrOperationAborted && yielding) {
      *got = 0;
      return 0;
    }
    if (err == pl::kErrPipeBusy) {
      pl::sleep_ms(kBusyPauseMs);
      continue;
    }
    return fail(kPipeCallFailed, err);
  }
  *got = 0;
  return fail(kPipeCallFailed, pl::kErrBrokenPipe);
}

[[nodiscard]] DB_STATUS npipe_trans(std::uint16_t type, std::byte* body, std::size_t size, std::byte* reply,
                                    std::size_t reply_size) {
  thread_local std::array<std::byte, kReplyBuffer> t_reply;
  TASK_CONTEXT* ctx = cur();
  lmc_put_header(body, ctx->lm_user_slot, state().thread_id, type);
  std::size_t got = 0;
  const bool yielding = type == kMsgLockRequest && reply != nullptr;
  const DB_STATUS st = pipe_call(body - kLmcHeaderSize, size + kLmcHeaderSize, t_reply.data(), &got, yielding);
  if (st != 0 || reply == nullptr) return st;
  if (yielding && got == 0) {
    // Given up for a stop: answered as a request the lock manager gave up.
    lmc_put_header(reply, ctx->lm_user_slot, state().thread_id, type);
    std::memset(reply, 0, reply_size);
    if (reply_size >= 2) put_i16(reply, kReplyNotGranted);
    return 0;
  }
  if (const DB_STATUS bad = lmc_check_reply(t_reply.data(), got, type, reply_size)) return bad;
  std::memcpy(reply - kLmcHeaderSize, t_reply.data(), kLmcHeaderSize + reply_size);
  return 0;
}

[[nodiscard]] DB_STATUS npipe_login() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  PipeState& s = state();
  s.thread_id = pl::current_thread_id();
  // The lock manager watches the thread by its id: the system has no
  // handle of a thread to give another process.
  LoginMessage msg;
  if (const DB_STATUS st = msg.build(s.thread_id, pl::process_id(), kModule)) return st;
  for (int retry = 0;; ++retry) {
    if (const DB_STATUS st = npipe_trans(kMsgLogin, msg.body(), msg.size(), msg.reply(), kLoginReplySize))
      return st;
    const std::int16_t status = get_i16(msg.reply());
    if (status == kReplyRefused && retry < kLoginRetries) {
      pl::sleep_ms(kLoginPauseMs);
      continue;
    }
    if (const DB_STATUS st = lmc_login_answer(status)) return st;
    break;
  }
  ctx->lm_user_slot = get_i16(msg.reply() + kLoginSlotAt);
  lmc_login_features(msg.reply());
  return 0;
}

[[nodiscard]] DB_STATUS npipe_logout() {
  if (cur()->lockmgr_in_use) lmc_send_logout(npipe_trans);
  return 0;
}

[[nodiscard]] DB_STATUS npipe_error_text(char* buf, std::size_t size) {
  if (size == 0) return -1;
  PipeState& s = state();
  switch (cur()->transport_status) {
    case kPipeCallFailed: std::snprintf(buf, size, "CallNamedPipe fails, err %u .", s.saved_error); break;
    case kHandleFailed: std::snprintf(buf, size, "Duplicate thread handle fails, err %u .", s.saved_error); break;
    default: std::snprintf(buf, size, "Unexpected error."); break;
  }
  s.saved_error = 0;
  return 0;
}

int npipe_locking(int handle, int mode, std::int64_t length) {
  const int rc = ZVX_locking(handle, mode, length);
  if (rc != 0 && errno == EBADF) file_message("lmcnpipe_locking: invalid taffile handle");
  return rc;
}

[[nodiscard]] DB_STATUS no_check() { return 0; }

}  // namespace

[[nodiscard]] DB_STATUS lmc_npipe_setup() {
  TransportOps& ops = cur()->ops;
  ops.error_text = npipe_error_text;
  ops.init = no_check;
  ops.user_id_check = no_check;
  ops.login = npipe_login;
  ops.logout = npipe_logout;
  ops.trans = npipe_trans;
  ops.file_locking = npipe_locking;
  cur()->transport_context.reset();
  return 0;
}

}  // namespace rdb
