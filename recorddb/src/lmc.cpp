// Lock manager client: transport table, message buffers and requests.
#include "lmc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dberr.h"
#include "backoff.h"
#include "dio.h"
#include "fileio.h"
#include "lm_file.h"
#include "lm_shm.h"
#include "lmc_message.h"
#include "lmc_netbios.h"
#include "lmc_npipe.h"
#include "locktab/messages.h"
#include "pl/thread.h"
#include "taf.h"

namespace rdb {

namespace {

constexpr const char* kModule = "LOCKFCNS";

// Message buffers: zeroed, the header's 8 bytes in front of the body.
std::byte* msg_alloc(std::size_t body_size) {
  const std::size_t total = (8 + body_size + 3) / 4 * 4;
  auto* block = static_cast<std::byte*>(std::calloc(total, 1));
  return block ? block + 8 : nullptr;
}

void msg_free(std::byte* body) {
  if (body) std::free(body - 8);
}

std::int32_t full_path(char* buf, const char* name) {
  const std::size_t len = std::strlen(name) + 1;
  if (buf) std::memcpy(buf, name, len);
  return static_cast<std::int32_t>(len);
}

[[nodiscard]] DB_STATUS error_text(char* buf, std::size_t size) {
  if (size == 0) return -1;
  std::snprintf(buf, size, "lock manager transport error %d", static_cast<int>(cur()->transport_status));
  return 0;
}

[[nodiscard]] DB_STATUS no_op() { return 0; }

// ---- transport 0: no lock manager.
[[nodiscard]] DB_STATUS lmc_none_setup() {
  TASK_CONTEXT* ctx = cur();
  ctx->ops.login = no_op;
  ctx->ops.logout = no_op;
  return 0;
}

using Setup = DB_STATUS (*)();

Setup setup_of(std::int32_t number) {
  switch (number) {
    case LMC_NONE: return lmc_none_setup;
    case LMC_NETBIOS: return lmc_netbios_setup;
    case LMC_INTERNAL: return lmc_internal_setup;
    case LMC_GENERAL: return lmc_general_setup;
    case LMC_NPIPE: return lmc_npipe_setup;
    default: return nullptr;  // no transport of that number (yet)
  }
}

}  // namespace

void lmc_install_defaults(TransportOps& ops) {
  ops.msg_alloc = msg_alloc;
  ops.msg_free = msg_free;
  ops.full_path = full_path;
  ops.error_text = error_text;
}

[[nodiscard]] DB_STATUS lmc_setup(std::int32_t number) {
  TASK_CONTEXT* ctx = cur();
  const Setup setup = number >= 0 && number <= LMC_NPIPE ? setup_of(number) : nullptr;
  if (setup == nullptr) return DBE_BAD_TRANSPORT;
  if (!ctx->dbs.empty()) return DBE_NOT_OPEN;
  DB_STATUS st = setup();
  if (st != 0) return st;
  ctx->transport = number;
  ctx->lm_grant_stamps = false;
  ctx->transport_status = 0;
  // Until a login says otherwise the lock manager takes the first messages only.
  lmc_takes_release(false);
  lmc_takes_windows(false);
  if (ctx->ops.init) st = ctx->ops.init();
  return st;
}

namespace {

// Sends message 8 or 9 after a recovery; a failed send is reported.
[[nodiscard]] DB_STATUS send_note(std::uint16_t type, std::byte* note) {
  const DB_STATUS st = cur()->ops.trans(type, note, 1, nullptr, 0);
  return st != 0 ? dberr(st, kModule, __LINE__) : 0;
}

// Recovers the log named in a -5 reply, under the activity file's lock.
[[nodiscard]] DB_STATUS recover_named(const std::byte* reply, std::byte* note) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = ctx->ops.taf_lock(0);
  if (st != 0) return dberr(st, kModule, __LINE__);
  char name[kTafNameSize + 1] = {};
  std::memcpy(name, reply + 2, kTafNameSize);
  // Only a log the activity file lists holds a commit still to be applied.
  // One it no longer lists was replayed already (by a one-user or exclusive
  // open, say, which also counted its user out) and the files may have
  // changed since: replaying it again would put its old pages back over
  // later commits. One it never listed never reached its commit point. A
  // name outside the activity file's tree goes to recover_log all the same,
  // which refuses and reports it.
  if (name[0] == '\0' || taf_lists(name) || !taf_log_path_allowed(name)) st = recover_log(name);
  if (st != 0) {
    ctx->ops.taf_write_unlock();
    // A notice to the lock manager after a failure: that failure is the one returned.
    (void)send_note(9, note);
    (void)dberr(DBE_RECOVERY_FAILED, kModule, __LINE__);  // reported: the call goes on
    return dberr(st, kModule, __LINE__);
  }
  // Replayed, the log's files are synced.
  st = taf_delist_synced(name);
  if (st != 0) {
    ctx->ops.taf_write_unlock();
    (void)send_note(9, note);
    return dberr(st, kModule, __LINE__);
  }
  st = ctx->ops.taf_write_unlock();
  if (st != 0) return dberr(st, kModule, __LINE__);
  return send_note(8, note);
}

}  // namespace

[[nodiscard]] DB_STATUS lmc_request(std::uint16_t type, std::byte* body, std::size_t body_size, std::byte* reply,
                                    std::size_t reply_size) {
  TASK_CONTEXT* ctx = cur();
  if (ctx->ops.trans == nullptr) return dberr(DBE_NO_TRANSPORT, kModule, __LINE__);
  if (reply && reply_size >= 2) put_i16(reply, 0);
  struct Note {
    std::byte* body;
    ~Note() {
      if (body) cur()->ops.msg_free(body);
    }
  } note{ctx->ops.msg_alloc(1)};
  if (note.body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  DB_STATUS status = 0;
  std::int16_t answer = 0;
  do {
    // What a reply does not fill must not pass for part of it (a grant's
    // stamps after a recovery reply's log name, say).
    if (reply && reply_size > 2) std::memset(reply + 2, 0, reply_size - 2);
    const DB_STATUS st = ctx->ops.trans(type, body, body_size, reply, reply_size);
    if (st != 0) return dberr(st, kModule, __LINE__);
    if (reply == nullptr) return 0;
    answer = reply_size >= 2 ? get_i16(reply) : 0;
    switch (answer) {
      case 0:
        if (type == 1 && reply_size >= 52 && get_i16(reply + 50) == 1) {
          const DB_STATUS rec = recover_pending_logs();
          if (rec != 0) {
            // A notice to the lock manager after a failure: that failure is the one returned.
            (void)send_note(9, note.body);
            status = dberr(rec, kModule, __LINE__);
          } else {
            status = send_note(8, note.body);
          }
        }
        break;
      case -5:
        status = reply_size >= 2 + kTafNameSize ? recover_named(reply, note.body)
                                                : dberr(DBE_LOCKMGR_SYNC, kModule, __LINE__);
        break;
      case -4: wait_ms(static_cast<std::uint32_t>(ctx->busy_pause) * 1000u); break;
      case -3:
      case -2: status = DB_NOT_GRANTED; break;
      default:
        // A status no lock manager sends: the reply cannot be trusted as a grant.
        status = dberr(DBE_LOCKMGR_SYNC, kModule, __LINE__);
        break;
    }
  } while (status == 0 && (answer == -5 || answer == -4));
  ctx->status = status;
  return status;
}

[[nodiscard]] DB_STATUS lmc_request_locks(std::span<const LockRequestItem> items, LockGrant* grant) {
  TASK_CONTEXT* ctx = cur();
  if (items.empty()) return 0;
  const std::size_t size = 2 + 4 * items.size();
  if (size > static_cast<std::size_t>(ctx->lock_request_size)) return dberr(DBE_SYSTEM, kModule, __LINE__);
  // Every file's stamp, from a lock manager that has shown it gives them.
  using locktab::kGrantChangesAt, locktab::kReplyCommon;
  const bool long_form = ctx->lm_grant_stamps;
  const std::size_t sent = long_form ? size + 2 : size;
  const std::size_t reply_size =
      long_form ? std::max(kReplyCommon, kGrantChangesAt + 4 * std::min(items.size(), kMaxGrantStamps))
                : kReplyCommon;
  std::byte* body = ctx->ops.msg_alloc(sent);
  std::byte* reply = ctx->ops.msg_alloc(reply_size);
  DB_STATUS st;
  if (body == nullptr || reply == nullptr) {
    st = dberr(DBE_NO_MEMORY, kModule, __LINE__);
  } else {
    put_i16(body, static_cast<std::int16_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
      put_i16(body + 2 + 4 * i, items[i].file);
      put_i16(body + 4 + 4 * i, static_cast<std::int16_t>(items[i].lock));
    }
    if (long_form) pl::put_le16(body + size, locktab::kLongGrantMark);
    // With a negative time-out the task waits until the lock is granted:
    // each time the lock manager gives the request up, the task pauses as
    // its lock back-off says and asks again (a refusal, -2, is final). A
    // thread told to stop asks no more: its wait ends not granted.
    while (true) {
      st = lmc_request(3, body, sent, reply, reply_size);
      if (st != DB_NOT_GRANTED || ctx->lock_timeout >= 0 || get_i16(reply) != -3) break;
      if (pl::control_pending() || pl::ending()) break;
      backoff_sleep();
      backoff_adjust(false);
    }
    if (st == 0 && ctx->lock_timeout < 0) backoff_adjust(true);
    if (st == 0) {
      const std::uint64_t epoch = pl::get_le64(reply + locktab::kGrantEpochAt);
      if (epoch != 0) ctx->lm_grant_stamps = true;
      if (grant != nullptr) {
        grant->epoch = epoch;
        const std::size_t room = (reply_size - kGrantChangesAt) / 4;
        for (std::size_t i = 0; i < kMaxGrantStamps; ++i) {
          grant->change[i] = i < room && i < items.size() ? pl::get_le32(reply + kGrantChangesAt + 4 * i) : 0;
        }
      }
    }
  }
  if (body) ctx->ops.msg_free(body);
  if (reply) ctx->ops.msg_free(reply);
  return st;
}

[[nodiscard]] DB_STATUS lmc_free_files(std::span<const std::int16_t> files) {
  TASK_CONTEXT* ctx = cur();
  if (files.empty()) return 0;
  const std::size_t size = 2 + 2 * files.size();
  if (size > static_cast<std::size_t>(ctx->lock_free_size)) return dberr(DBE_SYSTEM, kModule, __LINE__);
  std::byte* body = ctx->ops.msg_alloc(size);
  if (body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  put_i16(body, static_cast<std::int16_t>(files.size()));
  for (std::size_t i = 0; i < files.size(); ++i) put_i16(body + 2 + 2 * i, files[i]);
  const DB_STATUS st = lmc_request(4, body, size, nullptr, 0);
  ctx->ops.msg_free(body);
  return st;
}

namespace {

[[nodiscard]] DB_STATUS send_commit_done() {
  TASK_CONTEXT* ctx = cur();
  std::byte* body = ctx->ops.msg_alloc(1);
  if (body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  const DB_STATUS st = lmc_request(locktab::kMsgCommitDone, body, 1, nullptr, 0);
  ctx->ops.msg_free(body);
  return st;
}

// Closes the window: waits until the readers let in are out (the lock
// manager never gives the close up).
[[nodiscard]] DB_STATUS close_window() {
  TASK_CONTEXT* ctx = cur();
  std::vector<LockRequestItem> items;
  for (std::size_t f = 0; f < ctx->lock_words.size() && f < ctx->lm_file_ids.size(); ++f) {
    const FileLockWords& w = ctx->lock_words[f];
    if (w.held == -1 && w.exclusive == 0) items.push_back(LockRequestItem{ctx->lm_file_ids[f], 'e'});
  }
  return lmc_request_locks(items);
}

}  // namespace

bool lmc_window_wanted() {
  const TASK_CONTEXT* ctx = cur();
  return ctx->lockmgr_in_use && ctx->lm_windows && ctx->open_state == kOpenShared &&
         std::any_of(ctx->lock_words.begin(), ctx->lock_words.end(),
                     [](const FileLockWords& w) { return w.held == -1 && w.exclusive == 0; });
}

void lmc_window_opened() {
  TASK_CONTEXT* ctx = cur();
  ctx->window_open = true;
  ctx->close_window = close_window;
}

[[nodiscard]] DB_STATUS lmc_commit_done() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  // A shared commit frees its locks right after this (d_trend's end), and
  // until then the task holds them all: the lock manager learns both at once.
  // A commit hook may still fail in between; its word goes at once.
  if (ctx->lm_release && ctx->open_state == kOpenShared && !(ctx->options & OPT_ARCLOGGING)) {
    ctx->lm_commit_done_due = true;
    return 0;
  }
  return send_commit_done();
}

[[nodiscard]] DB_STATUS lmc_release(std::span<const LockRequestItem> downgrade,
                                    std::span<const std::int16_t> freed) {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lm_release) {
    DB_STATUS st = ctx->lm_commit_done_due ? send_commit_done() : 0;
    if (st == 0) ctx->lm_commit_done_due = false;
    if (st == 0) st = lmc_request_locks(downgrade);
    if (st == 0) st = lmc_free_files(freed);
    return st;
  }
  const bool done = ctx->lm_commit_done_due;
  const std::size_t n = downgrade.size() + freed.size();
  if (n == 0 && !done) return 0;
  const std::size_t size = 4 + 4 * n;
  // A file is in one list at most: a task never lets go of more files than
  // its lock requests may name.
  if (size > static_cast<std::size_t>(ctx->lock_request_size) + 2) return dberr(DBE_SYSTEM, kModule, __LINE__);
  std::byte* body = ctx->ops.msg_alloc(size);
  if (body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  put_i16(body, static_cast<std::int16_t>(done ? locktab::kReleaseCommitDone : 0));
  put_i16(body + 2, static_cast<std::int16_t>(n));
  std::byte* item = body + 4;
  for (const LockRequestItem& d : downgrade) {
    put_i16(item, d.file);
    put_i16(item + 2, 'r');
    item += 4;
  }
  for (const std::int16_t f : freed) {
    put_i16(item, f);
    put_i16(item + 2, 'f');
    item += 4;
  }
  const DB_STATUS st = lmc_request(locktab::kMsgRelease, body, size, nullptr, 0);
  ctx->ops.msg_free(body);
  if (st == 0) ctx->lm_commit_done_due = false;
  return st;
}

}  // namespace rdb
