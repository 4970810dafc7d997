// What the lock manager transports share: the 8-byte header they write in
// front of every body, the reply length they ask the lock manager for, the
// checks a received reply passes before anything reads it, and the login
// message with the meaning of its reply. Nothing here blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recorddb/db.h"

namespace rdb {

inline constexpr std::size_t kLmcHeaderSize = 8;

// Message types.
enum : std::uint16_t {
  kMsgOpenFiles = 1,
  kMsgCloseFiles = 2,
  kMsgLockRequest = 3,
  kMsgFreeLocks = 4,
  kMsgLogWritten = 5,
  kMsgCommitDone = 6,
  kMsgTimeout = 7,
  kMsgRecoveryDone = 8,
  kMsgRecoveryFailed = 9,
  kMsgLogin = 10,
  kMsgLogout = 11,
  kMsgClearTables = 12,
  kMsgStatus = 16,
};

// Reply statuses, the first word of every reply body the client reads.
enum : std::int16_t {
  kReplyDone = 0,
  kReplyRefused = -2,
  kReplyNotGranted = -3,
  kReplyBusy = -4,
  kReplyRecover = -5,
  kReplyUserInUse = -6,
};

inline constexpr std::size_t kLoginReplySize = 52;
inline constexpr std::size_t kLoginSlotAt = 50;
inline constexpr std::size_t kUserIdField = 80;

// Writes the header into the 8 bytes in front of `body`.
void lmc_put_header(std::byte* body, std::int16_t user_slot, std::uint32_t thread_id, std::uint16_t type);

// The length of the reply asked for: the reply body size rounded up to a
// multiple of 4, plus the header; 0 when no reply body is wanted.
std::size_t lmc_reply_length(const std::byte* reply, std::size_t reply_size);

// Checks `got` received bytes (header first) against the request: -915 when
// they hold less than the header and the reply body asked for, or another
// type; 0 otherwise.
[[nodiscard]] DB_STATUS lmc_check_reply(const std::byte* received, std::size_t got, std::uint16_t type,
                                        std::size_t reply_size);

// The login message (type 10): the task's user id, the thread handle and
// process id given, the full name of the activity file and 2 bytes of
// padding. The body comes from the task's message alloc and is freed with
// the object.
class LoginMessage {
 public:
  LoginMessage() = default;
  ~LoginMessage();
  LoginMessage(const LoginMessage&) = delete;
  LoginMessage& operator=(const LoginMessage&) = delete;
  // 0, or -904 (reported) when no memory is left.
  [[nodiscard]] DB_STATUS build(std::uint32_t thread_handle, std::uint32_t process_id, const char* module);
  std::byte* body() const { return body_; }
  std::size_t size() const { return size_; }
  std::byte* reply() const { return reply_; }

 private:
  std::byte* body_ = nullptr;
  std::byte* reply_ = nullptr;
  std::size_t size_ = 0;
};

// Sends the logout message (1-byte body, no reply) through `trans`. A lock
// manager that cannot be told has let go of the user already.
void lmc_send_logout(DB_STATUS (*trans)(std::uint16_t, std::byte*, std::size_t, std::byte*, std::size_t));

// Records whether the lock manager the task logged in to takes message 17;
// a commit's end still owed to an earlier one is not carried over.
void lmc_takes_release(bool takes);

// Records whether the lock manager the task logged in to takes commit
// windows (message 18 and the 'e' letter).
void lmc_takes_windows(bool takes);

// Takes from a login reply granted what the lock manager offers beyond the
// first messages: whether it takes a release in one message (17) and
// commit windows.
void lmc_login_features(const std::byte* reply);

// What the status of a login reply means: 0 logged in, -921 for a user id
// already logged in, 5 for a lock manager that cannot take the login now;
// any other status is -925 with the transport status set to it.
[[nodiscard]] DB_STATUS lmc_login_answer(std::int16_t status);

}  // namespace rdb
