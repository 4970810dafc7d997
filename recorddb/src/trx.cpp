// Transactions: begin, commit with the write-ahead log and the activity file,
// and abort.
//
// The commit point of a logged commit is the listing of its log in the
// activity file: before it a crash leaves the database files untouched, from
// it on recovery replays the log. A failure after that point is settled at
// once: the task replays its own log and delists it, or, when it cannot, the
// log stays listed for recovery and the task begins no transaction (which
// would overwrite the log) until the log is gone from the activity file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crashpoint.h"
#include "dberr.h"
#include "dio.h"
#include "keyfcns.h"
#include "lmc.h"
#include "locktab/messages.h"
#include "pl/bytes.h"
#include "archive.h"
#include "recorddb/transactions.h"
#include "taf.h"
#include "task.h"
#include "trx.h"
#include "txlog.h"

namespace rdb {

namespace {

constexpr const char* kModule = "TRXFCNS";
constexpr std::size_t kIdSize = 20;

bool in_transaction(const TASK_CONTEXT* ctx) { return !ctx->transaction_id.empty(); }

bool taf_used(const TASK_CONTEXT* ctx) { return !(ctx->options & OPT_NO_TAF); }

// Messages 5 and 6 go to the lock manager when one is in use. A shared
// commit's log goes with the opening of its window where the lock manager
// takes windows: from here until its pages are written to their files, the
// files hold what was committed before, and readers need not wait for the
// log's syncs.
[[nodiscard]] DB_STATUS tell_lock_manager(std::uint16_t type) {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->lockmgr_in_use) return 0;
  if (type == 5 && lmc_window_wanted()) type = locktab::kMsgCommitWindow;
  const std::size_t size = type != 6 ? kTafNameSize : 1;
  std::byte* body = ctx->ops.msg_alloc(size);
  if (body == nullptr) return dberr(DBE_NO_MEMORY, kModule, __LINE__);
  if (type != 6) {
    const std::string_view name = log_path();
    std::memcpy(body, name.data(), std::min(name.size(), size - 1));
  }
  if (type != locktab::kMsgCommitWindow) {
    const DB_STATUS st = lmc_request(type, body, size, nullptr, 0);
    ctx->ops.msg_free(body);
    return st != 0 ? dberr(st, kModule, __LINE__) : 0;
  }
  std::byte* reply = ctx->ops.msg_alloc(locktab::kWindowReplySize);
  const DB_STATUS st = reply == nullptr ? dberr(DBE_NO_MEMORY, kModule, __LINE__)
                                        : lmc_request(type, body, size, reply, locktab::kWindowReplySize);
  // No reader waited: the log is registered, no window opened.
  const bool opened = st == 0 && pl::get_le16(reply + 2) == 1;
  ctx->ops.msg_free(body);
  if (reply != nullptr) ctx->ops.msg_free(reply);
  if (st != 0) return dberr(st, kModule, __LINE__);
  if (opened) lmc_window_opened();
  return 0;
}

// The transaction is over without its pages reaching the files through the
// cache: what the cache holds is forgotten, so that the files are read anew.
void drop_transaction_state() {
  TASK_CONTEXT* ctx = cur();
  ctx->commit_phase = 0;
  ctx->transaction_id.clear();
  ctx->log_spilled = false;
  dio_drop_pg0_changes();
  dio_discard_all(true);
  dio_discard_log_index();
  log_close_file();
}

// After the task's own log has been replayed the cache's images are stale
// copies of what the files now hold.
void forget_cached_changes() {
  dio_drop_pg0_changes();
  dio_discard_all(true);
  dio_discard_log_index();
}

// The database files the task holds open are closed before its own log is
// replayed into them (the replay opens them itself).
void close_database_files() {
  TASK_CONTEXT* ctx = cur();
  // Closing everything: a failure is reported where it happens.
  for (std::int32_t f = 0; f < ctx->tables.file_count(); ++f) (void)dio_close_file(f);
  log_close_file();
}

// Settles a commit that failed at or after listing its log. `listing_failed`
// says the failure was the listing itself, which may or may not have reached
// the activity file. Returns 0 when the commit is complete after all.
[[nodiscard]] DB_STATUS settle(DB_STATUS failure, bool listing_failed) {
  TASK_CONTEXT* ctx = cur();
  const std::string own(log_path());
  ctx->status = 0;
  DB_STATUS st = ctx->ops.taf_lock(0);
  if (st != 0) {
    // Whether the log is listed cannot be told: it must stay as it is.
    ctx->taf.log_pending = true;
    drop_transaction_state();
    return failure;
  }
  if (!taf_lists(own)) {
    ctx->ops.taf_write_unlock();
    if (listing_failed) {
      // The commit point was not reached and nothing was written to the
      // database files: the transaction stays active.
      ctx->commit_phase = 0;
      ctx->status = failure;
      return failure;
    }
    // Somebody else has recovered it meanwhile.
    forget_cached_changes();
    return 0;
  }
  close_database_files();
  st = replay_log(own, taf_mark_of(own));
  if (st == 0) st = taf_delist_synced(own);
  if (st == 0) {
    st = ctx->ops.taf_write_unlock();
  } else {
    ctx->ops.taf_write_unlock();
  }
  if (st != 0) {
    ctx->taf.log_pending = true;
    drop_transaction_state();
    ctx->status = failure;
    return failure;
  }
  // The files hold the committed state; the commit ends normally.
  forget_cached_changes();
  ctx->status = 0;
  return 0;
}

// The end every commit shares.
[[nodiscard]] DB_STATUS common_end() {
  TASK_CONTEXT* ctx = cur();
  ctx->commit_phase = 0;
  ctx->window_open = false;  // a window left open goes with the locks
  if (ctx->open_state == kOpenShared) {
    std::vector<LockRequestItem> downgrade;
    std::vector<std::int16_t> free_list;
    for (std::size_t f = 0; f < ctx->lock_words.size(); ++f) {
      FileLockWords& w = ctx->lock_words[f];
      const std::int16_t id = f < ctx->lm_file_ids.size() ? ctx->lm_file_ids[f] : 0;
      if (w.exclusive != 0) {
        w.held = w.keep;
      } else if (w.held == -1) {
        w.held = w.keep;
        if (w.keep > 0) {
          downgrade.push_back(LockRequestItem{id, 'r'});
        } else {
          free_list.push_back(id);
        }
      } else if (w.held != 0) {
        w.held = w.keep;
        if (w.keep == 0) free_list.push_back(id);
      }
      w.keep = 0;
    }
    if (DB_STATUS st = lmc_release(downgrade, free_list)) return st;
    crash_point("commit:released");
    reset_lock_descriptors();
    // Other users may change the files given up before the task locks them
    // again.
    dio_discard_all(false);
    (void)key_invalidate_positions(ctx->tables.file_count());  // always 0
  }
  ctx->transaction_id.clear();
  ctx->log_spilled = false;
  // The log stays open for the task's next transaction.
  crash_point("commit:ended");
  return 0;
}

// Whether the delisting may go without its own sync: the files written,
// it is written but not synced, and the next listing (which rewrites the
// whole record) or the activity file's next sync makes it durable. Until
// then a power loss brings the listing back and recovery replays the log
// once more, which puts back what the files hold already, so long as
// nothing else changed them: the task's next commit takes its other log, and
// any change outside a logged transaction syncs first (dio.cpp). In shared
// mode other users change the files once the locks are given up: a logged
// commit only after its listing's sync, which carries this delisting, and
// any other change after a sync of the activity file made since its lock
// was granted (TafState::sync_owed). With the activity file served by a
// transport every delisting is synced.
bool delisting_may_wait(const TASK_CONTEXT* ctx) {
  return log_has_second() && !(ctx->options & OPT_SYNCFILES) && ctx->ops.taf_write_unlock == taf_write_unlock &&
         ctx->ops.taf_remove_log == taf_remove_log && ctx->ops.taf_lock == taf_lock;
}

// Whether the commit may leave its log listed once it has written the
// database files, without syncing them: the next commit's log sync carries
// their sync and its listing delists this log in the same write, so that a
// commit waits for two syncs in a row (log, listing) instead of three.
// Until then the log is replayed after a power loss, which puts back what
// the files hold. As for an unsynced delisting, only where no other process
// changes the files and the activity file is the task's own; its other log
// takes the next commit. Such logs count against the activity file's limit
// of listed logs: all but two of its places at the most, so that a commit
// waiting below the limit always sees a place come free.
bool may_leave_listed(const TASK_CONTEXT* ctx) {
  return ctx->open_state != kOpenShared && delisting_may_wait(ctx) && !(ctx->options & OPT_CLOSEFILES) &&
         ctx->ops.taf_add_log == taf_add_log && !ctx->taf.held.empty() &&
         ctx->taf.record.log_count <= ctx->taf.log_limit - 2;
}

void forget_committed(TASK_CONTEXT* ctx) {
  (void)taf_note_committed_log(ctx->taf.committed, false);  // false only when nothing was noted
  ctx->taf.committed.clear();
  ctx->taf.committed_lost = false;
}

// Syncs the files the last commit wrote and delists its log, as that commit
// would have done at its end. After a failed sync the log is replayed first:
// the files may have lost its pages. On a failure the log stays listed and
// is settled again by the next change, the next commit or the close.
[[nodiscard]] DB_STATUS settle_committed() {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  if (t.committed.empty()) return 0;
  const std::string log = t.committed;
  crash_point("committed:settle");
  DB_STATUS st = t.committed_lost ? DBE_WRITE : dio_sync_written(false);
  if (st != 0 || t.committed_lost) {
    close_database_files();
    if ((st = replay_log(log)) != 0) return st;
    t.committed_lost = false;
  }
  crash_point("committed:synced");
  // The delisting as a commit that syncs its files at once writes it.
  const bool wait = delisting_may_wait(ctx);
  st = ctx->ops.taf_lock(0);
  if (st == 0) st = taf_delist_synced(log);
  if (st == 0) st = wait ? taf_write_unlock_unsynced() : ctx->ops.taf_write_unlock();
  if (st != 0) return st;
  forget_committed(ctx);
  if (wait) t.delisted_unsynced = log;
  crash_point("committed:delisted");
  return 0;
}

// Lists the commit's log; a log the last commit left listed goes in the
// same write, its files synced by the log sync just made.
[[nodiscard]] DB_STATUS list_log(const std::string& own) {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  DB_STATUS st = 0;
  if (!t.committed.empty() && (t.committed_lost || ctx->ops.taf_add_log != taf_add_log)) {
    if ((st = settle_committed()) != 0) return st;
  }
  if (t.committed.empty()) return ctx->ops.taf_add_log(own.c_str());
  st = taf_add_log_replacing(own.c_str(), t.committed.c_str());
  if (st == 0) forget_committed(ctx);
  return st;
}

// Whether a commit leaves its log listed, marked applied, once it has
// written its pages into the files, before their sync: whoever next needs a
// log's place syncs the files of many such commits at once
// (taf_sync_applied), and they are delisted in listing order (taf.h). A
// shared commit gives its locks up then, so that other users' commits wait
// for one round of syncs (the log and its listing), not two; it needs the
// files synced by the task itself. A task alone gains only where the
// listing rides with the log's flush (file_sync_parallel), its commit then
// waiting for one flush; and only while it holds the activity file, so that
// no other process recovers the logs it leaves listed. Only where the
// listing carries the log's mark (listing_carries_log_sync).
bool leaves_applied(const TASK_CONTEXT* ctx) {
  if (ctx->options & (OPT_CLOSEFILES | OPT_SYNCFILES | OPT_ARCLOGGING)) return false;
  if (ctx->open_state == kOpenShared) return ctx->lockmgr_in_use;
  return !ctx->taf.held.empty() && ctx->taf.handle >= 0 && ZVX_covered_by_flush(ctx->taf.handle);
}

// Marks the log applied, in a write that needs no sync of its own: a power
// loss replays every listed log in order whatever its flags say.
[[nodiscard]] DB_STATUS mark_applied(const std::string& own) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st = taf_lock(0);
  if (st != 0) return st;
  if (!taf_set_state(own, kTafLogApplied)) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    return dberr(DBE_TAF_IO, kModule, __LINE__);
  }
  if ((st = taf_write_unlock_unsynced()) != 0) return st;
  // Whoever next needs the log's place (this task before it writes the log
  // again, a committer finding the activity file full, a change outside a
  // logged transaction, the close) syncs the files of every such commit at
  // once and delists them in listing order, so that many commits share one
  // sync of each file.
  std::vector<std::string>& listed = ctx->taf.released_listed;
  ctx->taf.written_here[own] = TafState::WrittenLog{log_files_with_pages(), false};
  if (std::find(listed.begin(), listed.end(), own) == listed.end()) {
    listed.push_back(own);
    // Other tasks of the process leave it to this one (recover_pending_logs).
    (void)taf_note_committed_log(own, true);  // false when the activity file is not held: nothing to note
  }
  // The files' syncs go by the logs' file tables (taf_sync_applied), not by
  // these flags: nothing syncs them on the commit's way out.
  for (std::int32_t f = 0; f < static_cast<std::int32_t>(ctx->tables.files.size()); ++f) {
    if (f != ctx->log_file) ctx->tables.files[f].flags &= static_cast<std::uint16_t>(~FILE_NEEDS_SYNC);
  }
  return 0;
}

// Steps from the listing of the log to the delisting; a failure is settled.
// With `early` the log stays listed, applied, once the locks are given up.
[[nodiscard]] DB_STATUS apply_listed(const std::string& own, bool early = false) {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st;
  crash_point("commit:listed");
  if (ctx->options & OPT_DEBUG_CHECK)
    (void)dberr(DBE_DEBUG_CHECK, kModule, __LINE__);  // reported; the commit goes on
  if (ctx->log_spilled) {
    if ((st = log_apply()) != 0) return settle(st, false);
  }
  crash_point("commit:applied");
  const bool leave = may_leave_listed(ctx);
  if ((st = dio_flush(false, !leave && !early)) != 0) return settle(st, false);
  crash_point("commit:written");
  if (early) {
    if ((st = mark_applied(own)) != 0) return settle(st, false);
    crash_point("commit:applied-marked");
    return 0;
  }
  if (leave) {
    ctx->taf.committed = own;
    ctx->taf.committed_lost = false;
    ctx->settle_committed = settle_committed;
    (void)taf_note_committed_log(own, true);  // the task holds its activity file (may_leave_listed)
    crash_point("commit:left-listed");
    return 0;
  }
  const bool wait = delisting_may_wait(ctx);
  st = ctx->ops.taf_lock(0);
  if (st == 0) st = taf_delist_synced(own);
  if (st == 0) st = wait ? taf_write_unlock_unsynced() : ctx->ops.taf_write_unlock();
  if (st != 0) return settle(st, false);
  if (wait) ctx->taf.delisted_unsynced = own;
  return 0;
}

// Whether the listing's sync may ride with the log's. In shared mode each
// commit would otherwise wait for the two in turn, as it leaves nothing
// listed for later; so would a task alone that leaves its log listed
// applied (leaves_applied). Only over the activity file's own operations (a
// transport serves listings its own way), with no earlier log delisted in
// the same write, and for a name that leaves its entry room for the end
// mark by which recovery tells a complete log.
bool listing_carries_log_sync(const TASK_CONTEXT* ctx, bool applied_later) {
  return taf_used(ctx) && ctx->taf.committed.empty() && (ctx->open_state == kOpenShared || applied_later) &&
         ctx->ops.taf_add_log == taf_add_log && ctx->ops.taf_lock == taf_lock &&
         ctx->ops.taf_write_unlock == taf_write_unlock && ctx->ops.taf_remove_log == taf_remove_log &&
         log_path().size() <= static_cast<std::size_t>(kTafMarkedNameMax);
}

// Lists the log with its end mark, the two syncs made side by side;
// `applied_later` is what leaves_applied said.
[[nodiscard]] DB_STATUS list_log_with_its_sync(const std::string& own, LogMark mark, bool applied_later) {
  TASK_CONTEXT* ctx = cur();
  bool log_failed = false;
  bool withdrawn = false;
  if (mark.length > kTafMarkLengthMax) {
    // A log too long for its entry's mark is on disk before it is listed,
    // as one without a mark.
    if (const DB_STATUS st = dio_sync_written(true)) {
      ctx->commit_phase = 0;
      ctx->status = st;
      return st;
    }
    mark = LogMark{};
  }
  const DB_STATUS st = taf_add_log_synced(own.c_str(), mark, &log_failed, &withdrawn);
  if (st == 0) return apply_listed(own, applied_later && mark.length != 0);
  if (!log_failed) return settle(st, true);
  if (withdrawn) {
    // As a log that failed its sync before any listing: the transaction
    // stays active and cannot commit (the failed sync is noted).
    ctx->commit_phase = 0;
    ctx->status = st;
    return st;
  }
  // Listed with a log that may be incomplete on disk: recovery finds out.
  ctx->taf.log_pending = true;
  drop_transaction_state();
  return st;
}

[[nodiscard]] DB_STATUS logged_commit() {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st;
  if (ctx->options & OPT_ARCLOGGING) {
    if ((st = commit_begin_hook()) != 0) return st;
  }
  // The pages go to the log (or beyond their files' extents); they are
  // synced with the log by log_finish.
  if ((st = dio_flush(false, false)) != 0) return st;
  crash_point("commit:flushed");
  // Asked once: the answer stands for the whole commit.
  const bool applied_later = leaves_applied(ctx);
  const bool together = listing_carries_log_sync(ctx, applied_later);
  LogMark mark;
  if ((st = log_finish(together ? &mark : nullptr)) != 0) return st;
  crash_point("commit:log-finished");
  const std::string own(log_path());
  if ((st = tell_lock_manager(5)) != 0) return st;
  crash_point("commit:announced");
  ctx->commit_phase = 1;
  if (together) {
    st = list_log_with_its_sync(own, mark, applied_later);
  } else if (taf_used(ctx)) {
    st = list_log(own);
    st = st != 0 ? settle(st, true) : apply_listed(own);
  } else {
    // Without an activity file nothing can replay the log after a crash.
    if (ctx->log_spilled) st = log_apply();
    if (st == 0) st = dio_flush_all(false);
  }
  if (st != 0) return st;
  crash_point("commit:delisted");
  if ((st = lmc_commit_done()) != 0) return dberr(st, kModule, __LINE__);
  crash_point("commit:done-told");
  if (ctx->options & OPT_ARCLOGGING) {
    if ((st = commit_end_hook()) != 0) return st;
  }
  return 0;
}

// Before the task writes `log` again: a listing of it left by an earlier
// commit that gave its locks up early goes for good, with the syncs of the
// commits listed before it that it waited for, and the delisting on disk.
// A listing not yet applied is a commit in flight (or one for the lock
// manager's recovery) and is left alone.
[[nodiscard]] DB_STATUS delist_for_reuse(const std::string& log) {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  if (std::find(t.released_listed.begin(), t.released_listed.end(), log) == t.released_listed.end()) return 0;
  DB_STATUS st = taf_lock(0);
  if (st != 0) return st;
  if ((taf_state_of(log) & kTafLogApplied) == 0) {
    // Delisted meanwhile (a delisting that a power loss may still undo
    // finds the log's end mark gone once it is written again, and its
    // commit was synced before it went), or in flight.
    if ((st = taf_unlock()) != 0) return st;
    taf_forget_released(log);
    return 0;
  }
  // A task alone leaves the commits listed after it for a later commit's
  // flush to carry their files (taf_add_log_synced); shared, one settle
  // takes every user's commits at once.
  const bool alone = ctx->open_state != kOpenShared;
  st = taf_sync_applied(alone ? std::string_view(log) : std::string_view(), alone);
  if (st == 0) st = taf_delist_settled(log);
  if (st != 0) {
    (void)taf_unlock();  // giving the lock back after a failure: that failure is the one returned
    return st;
  }
  // The delisting needs no sync of its own before the log is written again:
  // brought back by a power loss, the listing's end mark no longer matches
  // the log, and its commit's files were synced before it went.
  if ((st = taf_write_unlock_unsynced()) != 0) return st;
  t.delisted_unsynced = log;
  taf_forget_released(log);
  return 0;
}

[[nodiscard]] DB_STATUS plain_commit() {
  TASK_CONTEXT* ctx = cur();
  DB_STATUS st;
  if (ctx->log_spilled) {
    if ((st = log_apply()) != 0) return st;
  }
  return dio_flush_all(false);
}

}  // namespace

void trx_abort() {
  TASK_CONTEXT* ctx = cur();
  if (ctx->open_state == kOpenShared) {
    for (FileLockWords& w : ctx->lock_words) w.keep = 0;
    for (auto* table : {&ctx->record_locks, &ctx->set_locks, &ctx->key_locks}) {
      for (LockDescriptor& d : *table) d.trx_mark = 0;
    }
  }
  dio_drop_pg0_changes();
  ctx->transaction_id.clear();
  ctx->log_spilled = false;
  if (ctx->commit_phase != 0) {
    // Undoing a failed commit: its status is the one returned, and a lock
    // that cannot be freed is reported by d_freeall itself.
    (void)d_freeall(&engine_thread().current_handle);
    ctx->commit_phase = 0;
  }
  // Changed pages of the transaction are forgotten in every mode; in shared
  // mode the files stay locked and are read again from their files.
  dio_discard_all(true);
  dio_discard_log_index();
  log_close_file();
}

DB_STATUS trx_delist_released() {
  TASK_CONTEXT* ctx = cur();
  TafState& t = ctx->taf;
  DB_STATUS failure = 0;
  if (ctx->ops.taf_lock == taf_lock) {
    const std::vector<std::string> logs = t.released_listed;
    for (const std::string& log : logs) {
      if (const DB_STATUS st = delist_for_reuse(log); failure == 0) failure = st;
    }
  }
  // What could not be delisted stays listed, and its log is not removed; the
  // process's other tasks recover it once this one is gone.
  for (const std::string& log : t.released_listed) (void)taf_note_committed_log(log, false);
  t.released_known = false;
  return failure;
}

void trx_forget_committed() {
  TASK_CONTEXT* ctx = cur();
  if (!ctx->taf.committed.empty()) forget_committed(ctx);
}

}  // namespace rdb

using namespace rdb;

DB_STATUS d_trbegin(const char* id, TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (ctx->dbs.empty()) return dberr(DBE_NOT_OPEN, kModule, __LINE__);
    if (ctx->options & OPT_READONLY) return dberr(DBE_READONLY, kModule, __LINE__);
    if (id == nullptr || id[0] == '\0') return dberr(DBE_NO_TRANSACTION_ID, kModule, __LINE__);
    if (in_transaction(ctx)) return dberr(DBE_TRANSACTION_ACTIVE, kModule, __LINE__);
    const bool logged = (ctx->options & OPT_TRLOGGING) && !(ctx->options & OPT_NOVELLTRX) && taf_used(ctx);
    if (ctx->taf.log_pending) {
      // A log left listed by a failed commit is overwritten by no transaction
      // until recovery has replayed it.
      DB_STATUS st = ctx->ops.taf_lock(0);
      if (st != 0) return st;
      const bool listed = taf_lists(log_path());
      ctx->ops.taf_write_unlock();
      if (listed) return dberr(DBE_RECOVERY_FAILED, kModule, __LINE__);
      ctx->taf.log_pending = false;
    }
    // Recovery replays only logs inside the activity file's directory tree; a
    // commit whose log it would refuse must not begin.
    if (logged && !taf_log_path_allowed(log_path())) return dberr(DBE_BAD_DIRECTORY, kModule, __LINE__);
    // The files the last commit left unsynced wait for the next log sync,
    // unless a change written here settles that commit first.
    const bool carried = !ctx->taf.committed.empty();
    DB_STATUS st = dio_flush(ctx->open_state == kOpenShared, !carried);
    if (st == 0 && carried && ctx->taf.committed.empty()) st = dio_sync_written(true);
    // A transaction that is not logged may still spill pages into the log.
    if (st == 0 && !logged) st = dio_settle_committed();
    if (st != 0) return st;
    const std::string& previous = !ctx->taf.committed.empty() ? ctx->taf.committed : ctx->taf.delisted_unsynced;
    const std::vector<std::string>& released = ctx->taf.released_listed;
    // A log a commit left listed, its files unsynced, is not written again
    // before they are synced: the other log takes the transaction.
    const bool left_listed = std::find(released.begin(), released.end(), log_path()) != released.end();
    if (left_listed && log_has_second()) {
      log_switch();
    } else if (!previous.empty() && previous == log_path()) {
      // The log may still be replayed after a power loss: it is not rewritten
      // before its delisting is on disk, neither by a logged transaction nor
      // by the pages an unlogged one sends to the log. The other log is free
      // (its own delisting was synced by this one's listing).
      if (log_has_second()) {
        log_switch();
      } else if ((st = dio_settle_delisting()) != 0) {
        return st;
      }
    }
    if (logged && ctx->ops.taf_lock == taf_lock && (ctx->open_state == kOpenShared || leaves_applied(ctx))) {
      if (!ctx->taf.released_known) {
        // Listings an earlier open of these logs may have left.
        for (const std::string& name : ctx->log_names) {
          if (!name.empty() && std::find(released.begin(), released.end(), name) == released.end())
            ctx->taf.released_listed.push_back(name);
        }
        ctx->taf.released_known = true;
      }
      if ((st = delist_for_reuse(std::string(log_path()))) != 0) return st;
    }
    st = log_begin();
    if (st != 0) return st;
    ctx->transaction_id.assign(id, strnlen(id, kIdSize));
    return 0;
  });
}

DB_STATUS d_trend(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (!in_transaction(ctx)) return dberr(DBE_NO_TRANSACTION, kModule, __LINE__);
    const bool logged = (ctx->options & OPT_TRLOGGING) && !(ctx->options & OPT_NOVELLTRX);
    const DB_STATUS st = logged ? logged_commit() : plain_commit();
    if (st != 0) return st;
    return common_end();
  });
}

DB_STATUS d_trabort(TASK_HANDLE* task) {
  return api_call(task, kNoDatabase, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (!in_transaction(ctx)) {
      (void)dberr(DBE_NO_TRANSACTION, kModule, __LINE__);  // reported: the call goes on
      return 0;
    }
    trx_abort();
    return 0;
  });
}
