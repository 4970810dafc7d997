#include "lmc_netbios.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "context.h"
#include "dberr.h"
#include "dio.h"
#include "fileio.h"
#include "lmc_message.h"
#include "pl/netbios.h"
#include "pl/thread.h"

namespace rdb {
namespace {

constexpr const char* kModule = "LMCNETB";
constexpr int kTableSize = 8;  // sessions and names of a reset
constexpr int kAddRounds = 2;
constexpr int kReceiveTimeout = 30;  // units of 500 ms
constexpr int kSendTimeout = 20;
constexpr std::size_t kMaxUserId = 19;  // characters
constexpr std::size_t kMaxLockManagerName = 19;
constexpr std::size_t kReceiveBuffers = 8;
constexpr std::size_t kNoReplyLength = 9;

// Session states.
constexpr std::int16_t kNoSession = -1;
constexpr std::int16_t kSessionOpen = 0;
constexpr std::int16_t kDropped = -2;

struct NetbiosState final : TransportContext {
  std::int16_t session = kNoSession;
  std::uint32_t thread_id = 0;
  pl::NetbiosAdapter adapter;
  std::uint8_t name_number = 0;
  bool name_added = false;
  std::uint8_t lsn = 0;
  bool has_lsn = false;
};

NetbiosState* state() { return static_cast<NetbiosState*>(cur()->transport_context.get()); }

// The 16-byte name field: the name, cut to the field and padded with NULs.
std::string_view name_field(const std::string& name) {
  return std::string_view(name).substr(0, pl::kNetbiosNameSize);
}

[[nodiscard]] DB_STATUS failed(std::uint8_t code) {
  cur()->transport_status = code;
  return DBE_TRANSPORT;
}

void close_session(NetbiosState& s) {
  // Both only let go of what this task holds; nothing is left to report.
  if (s.has_lsn) (void)s.adapter.hang_up(s.lsn);
  if (s.name_added && (cur()->options2 & (LMC_OPT_DELNAME & 0x7FFFFFFFu)))
    (void)s.adapter.delete_name(s.name_number);
  s.has_lsn = false;
  s.session = kNoSession;
}

// Adds the task's user id as a name, resetting the adapter when it asks for
// it: 0, -921, or -925 with the return code (also a failed reset's).
[[nodiscard]] DB_STATUS add_user_name(NetbiosState& s) {
  std::uint8_t rc = 0;
  for (int round = 0; round < kAddRounds; ++round) {
    rc = s.adapter.add_name(name_field(cur()->user_id), &s.name_number);
    if (rc != pl::kNrcEnvironmentUndefined) break;
    const std::uint8_t reset = s.adapter.reset(kTableSize, kTableSize);
    if (reset != pl::kNrcOk) return failed(reset);
  }
  if (rc == pl::kNrcOk) {
    s.name_added = true;
    return 0;
  }
  if (rc == pl::kNrcDuplicateName || rc == pl::kNrcNameInUse) return DBE_USER_ID_IN_USE;
  return failed(rc);
}

[[nodiscard]] DB_STATUS open_session(NetbiosState& s) {
  if (const DB_STATUS st = add_user_name(s)) return st;
  const std::uint8_t rc =
      s.adapter.call(s.name_number, name_field(cur()->lockmgr_name), kReceiveTimeout, kSendTimeout, &s.lsn);
  if (rc == pl::kNrcOk) {
    s.has_lsn = true;
    return 0;
  }
  if (rc == pl::kNrcNameNotFound || rc == pl::kNrcBadName) return DBE_NO_LOCK_MANAGER;
  return failed(rc);
}

// Sends one message and collects its reply (at most `reply_length` bytes,
// or 9 when none is wanted) into buf: a NetBIOS return code.
std::uint8_t exchange(NetbiosState& s, const std::byte* message, std::size_t n, std::byte* buf,
                      std::size_t reply_length, std::size_t* got, bool yielding) {
  if (!s.has_lsn) return pl::kNrcBadSession;
  const std::uint8_t rc = s.adapter.send_message(s.lsn, std::span<const std::byte>(message, n));
  if (rc != pl::kNrcOk) return rc;
  const std::size_t fragments =
      std::min(kReceiveBuffers,
               std::max<std::size_t>(1, (reply_length + pl::kFragmentDataMax - 1) / pl::kFragmentDataMax));
  return s.adapter.receive_message(s.lsn, buf, reply_length, fragments, got, yielding);
}

[[nodiscard]] DB_STATUS netbios_trans(std::uint16_t type, std::byte* body, std::size_t size, std::byte* reply,
                                      std::size_t reply_size) {
  TASK_CONTEXT* ctx = cur();
  NetbiosState* s = state();
  if (s == nullptr) return failed(pl::kNrcBadSession);
  lmc_put_header(body, ctx->lm_user_slot, s->thread_id, type);
  const std::size_t length = reply ? lmc_reply_length(reply, reply_size) : kNoReplyLength;
  std::array<std::byte, pl::kFragmentDataMax * kReceiveBuffers> buf;
  std::size_t got = 0;
  // A lock request, whose reply may wait for other users' locks, gives way
  // to a stop of the calling thread.
  const bool yielding = type == kMsgLockRequest && reply != nullptr;
  const std::uint8_t rc = exchange(*s, body - kLmcHeaderSize, size + kLmcHeaderSize, buf.data(),
                                   std::min(length, buf.size()), &got, yielding);
  if (rc == pl::kNrcCancelled && yielding) {
    // The lock manager would still answer on this session, out of step with
    // the next message: hung up, it gives the user up with its locks (the
    // thread is ending), and the request is answered as not granted.
    close_session(*s);
    s->session = kDropped;
    lmc_put_header(reply, ctx->lm_user_slot, s->thread_id, type);
    std::memset(reply, 0, reply_size);
    if (reply_size >= 2) put_i16(reply, kReplyNotGranted);
    return 0;
  }
  if (rc != pl::kNrcOk) return failed(rc);
  if (reply != nullptr) {
    if (const DB_STATUS bad = lmc_check_reply(buf.data(), got, type, reply_size)) return bad;
    std::memcpy(reply - kLmcHeaderSize, buf.data(), kLmcHeaderSize + reply_size);
  }
  if (type == kMsgClearTables) s->session = kDropped;
  return 0;
}

[[nodiscard]] DB_STATUS netbios_login() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  if (!ctx->transport_context) ctx->transport_context = std::make_unique<NetbiosState>();
  NetbiosState& s = *state();
  if (ctx->user_id.size() > kMaxUserId) return DBE_BAD_USER_ID;
  if (s.session == kNoSession) {
    if (ctx->lockmgr_name.size() > kMaxLockManagerName) return DBE_NO_LOCK_MANAGER;
    if (const DB_STATUS st = open_session(s)) {
      close_session(s);
      return st;
    }
    s.session = kSessionOpen;
  }
  s.thread_id = pl::current_thread_id();
  LoginMessage msg;
  if (const DB_STATUS st = msg.build(0, 0, kModule)) return st;
  if (const DB_STATUS st = netbios_trans(kMsgLogin, msg.body(), msg.size(), msg.reply(), kLoginReplySize)) {
    close_session(s);
    return st;
  }
  if (const DB_STATUS st = lmc_login_answer(get_i16(msg.reply()))) return st;
  ctx->lm_user_slot = get_i16(msg.reply() + kLoginSlotAt);
  lmc_login_features(msg.reply());
  return 0;
}

[[nodiscard]] DB_STATUS netbios_logout() {
  TASK_CONTEXT* ctx = cur();
  NetbiosState* s = state();
  if (!ctx->lockmgr_in_use || s == nullptr) return 0;
  if (s->session == kSessionOpen) lmc_send_logout(netbios_trans);
  close_session(*s);
  ctx->transport_context.reset();
  return 0;
}

[[nodiscard]] DB_STATUS netbios_error_text(char* buf, std::size_t size) {
  if (size == 0) return -1;
  const auto status = cur()->transport_status;
  const char* text = status >= 0 && status <= 0xFF ? pl::netbios_text(static_cast<std::uint8_t>(status))
                     : status > 0xFF               ? "Hardware error"
                                                   : "";
  std::snprintf(buf, size, "%s", text);
  return text[0] == '\0' ? DBE_NETWORK : 0;
}

// Adds the user id as a name and gives it back, to learn whether it is free.
[[nodiscard]] DB_STATUS netbios_user_id_check() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->user_id.size() > 20) return 0;
  // The name goes again with the adapter.
  NetbiosState s;
  return add_user_name(s);
}

[[nodiscard]] DB_STATUS netbios_init() {
  return pl::NetbiosAdapter::probe() == pl::kNrcNoNetbios ? DBE_NO_PROTOCOL : 0;
}

}  // namespace

[[nodiscard]] DB_STATUS lmc_netbios_setup() {
  TASK_CONTEXT* ctx = cur();
  ctx->ops.error_text = netbios_error_text;
  if (const DB_STATUS st = netbios_init()) return st;
  ctx->ops.init = netbios_init;
  ctx->ops.user_id_check = netbios_user_id_check;
  ctx->ops.login = netbios_login;
  ctx->ops.logout = netbios_logout;
  ctx->ops.trans = netbios_trans;
  ctx->ops.file_locking = ZVX_locking;
  ctx->transport_context.reset();
  return 0;
}

}  // namespace rdb
