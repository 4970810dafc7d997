/*
 * Gives the transports one way to frame, check and interpret messages around a login. A transport
 * builds the login message, sends it with the header written into the 8 bytes in front of the
 * body, checks the reply's length and type, and then reads its status. Once that is 0, the feature
 * bits set the task's release and window flags.
 */
#include "lmc_message.h"

#include <cstring>
#include <string>

#include "context.h"
#include "dberr.h"
#include "locktab/messages.h"
#include "pl/bytes.h"
#include "taf.h"

namespace rdb {

void lmc_put_header(std::byte* body, std::int16_t user_slot, std::uint32_t thread_id, std::uint16_t type) {
  std::byte* h = body - kLmcHeaderSize;
  pl::put_le16(h, std::uint16_t{0});
  pl::put_le16(h + 2, static_cast<std::uint16_t>(user_slot));
  // Only the low 16 bits of the thread id fit: 0x12345 goes out as 0x2345.
  pl::put_le16(h + 4, static_cast<std::uint16_t>(thread_id));
  pl::put_le16(h + 6, type);
}

std::size_t lmc_reply_length(const std::byte* reply, std::size_t reply_size) {
  // A 50-byte reply body becomes 52, plus 8 for the header: 60.
  return reply == nullptr ? 0 : (reply_size + 3) / 4 * 4 + kLmcHeaderSize;
}

[[nodiscard]] DB_STATUS lmc_check_reply(const std::byte* received, std::size_t got, std::uint16_t type,
                                        std::size_t reply_size) {
  // The unrounded size counts here: for a 2-byte body 10 bytes pass, though 12 were asked for.
  if (got < kLmcHeaderSize + reply_size) return DBE_LOCKMGR_SYNC;
  return pl::get_le16(received + 6) == type ? 0 : DBE_LOCKMGR_SYNC;
}

LoginMessage::~LoginMessage() {
  if (body_) cur()->ops.msg_free(body_);
  if (reply_) cur()->ops.msg_free(reply_);
}

[[nodiscard]] DB_STATUS LoginMessage::build(std::uint32_t thread_handle, std::uint32_t process_id,
                                            const char* module) {
  TASK_CONTEXT* ctx = cur();
  // The lock manager keys what it knows of the activity file by this name:
  // the same file must give the same name whatever the working directory.
  std::string taf = absolute_native(ctx->taf_name);
  if (taf.empty()) taf = ctx->taf_name;
  size_ = kUserIdField + 4 + 4 + taf.size() + 1 + 2;
  body_ = ctx->ops.msg_alloc(size_);
  reply_ = ctx->ops.msg_alloc(kLoginReplySize);
  // If just one allocation succeeded, the destructor frees it.
  if (body_ == nullptr || reply_ == nullptr) return dberr(DBE_NO_MEMORY, module, __LINE__);
  // Cut to 79 bytes, so the field keeps a final NUL from the zeroed buffer.
  std::memcpy(body_, ctx->user_id.data(), std::min(ctx->user_id.size(), kUserIdField - 1));
  pl::put_le32(body_ + kUserIdField, thread_handle);
  pl::put_le32(body_ + kUserIdField + 4, process_id);
  std::memcpy(body_ + kUserIdField + 8, taf.data(), taf.size());
  return 0;
}

void lmc_send_logout(DB_STATUS (*trans)(std::uint16_t, std::byte*, std::size_t, std::byte*, std::size_t)) {
  TASK_CONTEXT* ctx = cur();
  std::byte* note = ctx->ops.msg_alloc(1);
  if (note == nullptr) return;
  (void)trans(kMsgLogout, note, 1, nullptr, 0);  // nothing is left to do about a failure
  ctx->ops.msg_free(note);
}

void lmc_takes_release(bool takes) {
  TASK_CONTEXT* ctx = cur();
  ctx->lm_release = takes;
  ctx->lm_commit_done_due = false;
}

void lmc_takes_windows(bool takes) {
  TASK_CONTEXT* ctx = cur();
  ctx->lm_windows = takes;
  ctx->window_open = false;
}

// Call it after lmc_check_reply and a status of 0, as the feature word is read unchecked.
void lmc_login_features(const std::byte* reply) {
  const std::uint16_t features = pl::get_le16(reply + locktab::kLoginFeatures);
  lmc_takes_release((features & locktab::kFeatureRelease) != 0);
  lmc_takes_windows((features & locktab::kFeatureCommitWindow) != 0);
}

[[nodiscard]] DB_STATUS lmc_login_answer(std::int16_t status) {
  switch (status) {
    case kReplyDone: return 0;
    case kReplyUserInUse: return DBE_USER_ID_IN_USE;
    case kReplyRefused: return DB_NOT_GRANTED;
    // Busy (-4) also ends here, without a retry.
    default: cur()->transport_status = status; return DBE_TRANSPORT;
  }
}

}  // namespace rdb
