// Explicit lock calls. A database opened exclusively or for one user is held
// whole by the task, so these succeed at once and change nothing there. In
// shared mode each record type, set and key has a lock descriptor naming the
// files its lock covers; the lock manager locks whole files, so the task's
// per-file lock words are what the descriptors add up to.
#include <algorithm>
#include <vector>

#include "dberr.h"
#include "dio.h"
#include "keyfcns.h"
#include "lmc.h"
#include "locks.h"
#include "numbers.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"
#include "txlog.h"

namespace rdb {

namespace {

constexpr const char* kModule = "LOCK";

bool in_transaction(const TASK_CONTEXT* ctx) { return !ctx->transaction_id.empty(); }

// A database not opened shared is the task's alone: every lock call succeeds
// there at once.
bool held_whole(TASK_CONTEXT* ctx) {
  if (ctx->open_state == kOpenShared) return false;
  ctx->status = 0;
  return true;
}

// How strongly the task holds a file: 0 none, 1 read, 2 write, 3 exclusive.
int file_level(const FileLockWords& w) {
  if (w.exclusive != 0) return 3;
  if (w.held == -1) return 2;
  return w.held > 0 ? 1 : 0;
}

int kind_level(char kind) {
  switch (kind) {
    case 'x': return 3;
    case 'w': return 2;
    case 'r': return 1;
    default: return 0;
  }
}

constexpr char kLevelLetter[] = {'f', 'r', 'w', 'x'};

// The descriptor a lock request item names, after the checks of its number.
[[nodiscard]] DB_STATUS descriptor_of(std::uint32_t item, LockDescriptor** out) {
  TASK_CONTEXT* ctx = cur();
  const DB_ENTRY& db = ctx->dbs[static_cast<std::size_t>(ctx->selected_db)];
  const auto number = static_cast<std::int32_t>(std::min<std::uint32_t>(item, 0x7FFFFFFF));
  if (number < 10000) return dberr(DBE_BAD_NUMBER, kModule, __LINE__);
  std::int32_t index = -1;
  if (number < 20000) {
    RECORD_ENTRY* rec = nullptr;
    if (DB_STATUS st = check_record_number(number, &index, &rec)) return st;
    if (ctx->tables.files[static_cast<std::size_t>(rec->file)].flags & FILE_STATIC) {
      return dberr(DBE_STATIC_LOCK, kModule, __LINE__);
    }
    *out = &ctx->record_locks[static_cast<std::size_t>(index)];
    return 0;
  }
  if (number < 30000) {
    if (DB_STATUS st = check_set_number(number, &index, nullptr)) return st;
    *out = &ctx->set_locks[static_cast<std::size_t>(index)];
    return 0;
  }
  // Key n is the database's n-th key field; key descriptors follow the key
  // fields of all open databases in table order.
  const std::int32_t n = number - 30000;
  std::int32_t before = 0;
  for (std::int32_t f = 0; f < db.fields.first; ++f) {
    if (ctx->tables.fields[static_cast<std::size_t>(f)].is_key()) ++before;
  }
  std::int32_t seen = 0;
  for (std::int32_t f = db.fields.first; f < db.fields.first + db.fields.count; ++f) {
    if (!ctx->tables.fields[static_cast<std::size_t>(f)].is_key()) continue;
    if (seen == n) {
      *out = &ctx->key_locks[static_cast<std::size_t>(before + seen)];
      return 0;
    }
    ++seen;
  }
  return dberr(DBE_BAD_FIELD, kModule, __LINE__);
}

// Applies one item's kind to its descriptor (the state before is kept by
// the caller).
[[nodiscard]] DB_STATUS apply_kind(LockDescriptor& d, char kind) {
  const bool trx = in_transaction(cur());
  switch (kind) {
    case 'r':
      if (d.state != 'f') return dberr(DBE_ALREADY_LOCKED, kModule, __LINE__);
      break;
    case 'w':
      if (!trx) return dberr(DBE_OUTSIDE_TRANSACTION, kModule, __LINE__);
      if (d.state != 'f' && d.state != 'r') return dberr(DBE_ALREADY_LOCKED, kModule, __LINE__);
      break;
    case 'x':
      if (d.state != 'f' && d.state != 'r') return dberr(DBE_ALREADY_LOCKED, kModule, __LINE__);
      break;
    case 'k':
      if (!trx) return dberr(DBE_OUTSIDE_TRANSACTION, kModule, __LINE__);
      if (d.state == 'f') return dberr(DBE_UNLOCKED, kModule, __LINE__);
      d.trx_mark = 1;
      return 0;
    default: return dberr(DBE_BAD_LOCK, kModule, __LINE__);
  }
  d.request = kind;
  d.state = kind;
  return 0;
}

struct Saved {
  LockDescriptor* d;
  char state, request, trx_mark;
};

void restore(const std::vector<Saved>& saved) {
  // Last first: an item named twice gets the state before its first request.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    it->d->state = it->state;
    it->d->request = it->request;
    it->d->trx_mark = it->trx_mark;
  }
}

// Files whose lock the task gives up lose their cached pages: another user
// may change them before the task locks them again.
void forget_unlocked_pages() {
  dio_discard_all(false);
  (void)key_invalidate_positions(cur()->tables.file_count());  // always 0
}

[[nodiscard]] DB_STATUS lock_items(std::int32_t count, const LOCK_REQUEST* items) {
  TASK_CONTEXT* ctx = cur();
  std::vector<Saved> saved;
  // The strongest kind asked for each file.
  std::vector<int> wanted(ctx->lock_words.size(), 0);
  for (std::int32_t i = 0; i < count; ++i) {
    LockDescriptor* d = nullptr;
    DB_STATUS st = descriptor_of(items[i].item, &d);
    if (st == 0) {
      saved.push_back(Saved{d, d->state, d->request, d->trx_mark});
      st = apply_kind(*d, items[i].kind);
    }
    if (st != 0) {
      restore(saved);
      return st;
    }
    for (const std::int16_t f : d->files) {
      auto& w = wanted[static_cast<std::size_t>(f)];
      w = std::max(w, kind_level(items[i].kind));
    }
  }
  // Only what the task does not hold yet goes to the lock manager: asking
  // for a read lock on a file held for writing would give the write lock up.
  std::vector<LockRequestItem> request;
  std::vector<std::int16_t> asked;     // the file of each request item
  std::vector<std::int16_t> fresh;     // files the task held no lock on
  std::vector<std::int16_t> writable;  // files that become changeable in the transaction
  for (std::size_t f = 0; f < wanted.size(); ++f) {
    const int have = file_level(ctx->lock_words[f]);
    if (wanted[f] <= have) continue;
    request.push_back(LockRequestItem{ctx->lm_file_ids[f], kLevelLetter[wanted[f]]});
    asked.push_back(static_cast<std::int16_t>(f));
    if (have == 0) fresh.push_back(static_cast<std::int16_t>(f));
    if (wanted[f] >= 2 && have < 2) writable.push_back(static_cast<std::int16_t>(f));
  }
  LockGrant grant;
  const DB_STATUS st = lmc_request_locks(request, &grant);
  if (st != 0) {
    restore(saved);
    return st;
  }
  // Pages cached before the lock may have been changed by another user.
  for (const std::int16_t f : fresh) dio_discard_file(f, false);
  if (!writable.empty()) dio_note_writable();
  recount_file_locks();
  // Each file granted takes the stamp of this grant: pages kept for the
  // process are good for the task only under it (pagestore.h).
  for (std::size_t i = 0; i < asked.size(); ++i) {
    FileLockWords& w = ctx->lock_words[static_cast<std::size_t>(asked[i])];
    const bool stamped = i < kMaxGrantStamps && grant.change[i] != 0;
    w.stamp_epoch = stamped ? grant.epoch : 0;
    w.stamp_change = stamped ? grant.change[i] : 0;
  }
  for (Saved& s : saved) {
    if (s.d->trx_mark == 0) continue;
    for (const std::int16_t f : s.d->files) ctx->lock_words[static_cast<std::size_t>(f)].keep = 1;
  }
  if (in_transaction(ctx)) {
    // The log reserved these files' areas when the transaction began, from
    // page zeros that other users may have changed since; the task has
    // changed nothing in them yet, so they start again from what is there now.
    for (const std::int16_t f : writable) {
      dio_discard_file(f, true);
      if (DB_STATUS ist = log_init_file(f)) return ist;
    }
  }
  return 0;
}

// d_recfree and d_setfree once the descriptor is known.
[[nodiscard]] DB_STATUS free_descriptor(LockDescriptor& d) {
  TASK_CONTEXT* ctx = cur();
  if (d.state == 'f') return dberr(DBE_UNLOCKED, kModule, __LINE__);
  if (d.state == 'x') {
    // Changes made under the exclusive lock reach the files before another
    // user may read them.
    if (DB_STATUS st = dio_flush_all(true)) return st;
  }
  std::vector<int> before(ctx->lock_words.size());
  for (std::size_t f = 0; f < before.size(); ++f) before[f] = file_level(ctx->lock_words[f]);
  const char state = d.state;
  d.state = 'f';
  d.request = 'f';
  recount_file_locks();
  std::vector<LockRequestItem> downgrade;
  std::vector<std::int16_t> freed;
  for (const std::int16_t f : d.files) {
    const int now = file_level(ctx->lock_words[static_cast<std::size_t>(f)]);
    const std::int16_t id = ctx->lm_file_ids[static_cast<std::size_t>(f)];
    if (now == 0 && before[static_cast<std::size_t>(f)] != 0) {
      freed.push_back(id);
    } else if (now == 1 && before[static_cast<std::size_t>(f)] > 1) {
      downgrade.push_back(LockRequestItem{id, 'r'});
    }
  }
  if (const DB_STATUS st = lmc_release(downgrade, freed)) {
    // The lock manager still counts the lock; so does the task.
    d.state = state;
    recount_file_locks();
    return st;
  }
  forget_unlocked_pages();
  return 0;
}

// d_recfree and d_setfree: the same steps around the check of their number.
[[nodiscard]] DB_STATUS free_lock(std::int32_t number, std::int32_t base, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    TASK_CONTEXT* ctx = cur();
    if (held_whole(ctx)) return 0;
    if (in_transaction(ctx)) return dberr(DBE_FREE_IN_TRANSACTION, kModule, __LINE__);
    // A number of the other kind is refused by the check of this kind.
    LockDescriptor* d = nullptr;
    std::int32_t index = -1;
    DB_STATUS st = base == 10000 ? check_record_number(number, &index, nullptr)
                                 : check_set_number(number, &index, nullptr);
    if (st != 0) return st;
    d = base == 10000 ? &ctx->record_locks[static_cast<std::size_t>(index)]
                      : &ctx->set_locks[static_cast<std::size_t>(index)];
    return free_descriptor(*d);
  });
}

}  // namespace

void recount_file_locks() {
  TASK_CONTEXT* ctx = cur();
  std::vector<std::int32_t> reads(ctx->lock_words.size(), 0), writes(ctx->lock_words.size(), 0);
  for (FileLockWords& w : ctx->lock_words) w.exclusive = 0;
  for (const auto* table : {&ctx->record_locks, &ctx->set_locks, &ctx->key_locks}) {
    for (const LockDescriptor& d : *table) {
      for (const std::int16_t f : d.files) {
        const auto i = static_cast<std::size_t>(f);
        if (i >= ctx->lock_words.size()) continue;
        if (d.state == 'r') ++reads[i];
        if (d.state == 'w') ++writes[i];
        if (d.state == 'x') ++ctx->lock_words[i].exclusive;
      }
    }
  }
  for (std::size_t f = 0; f < ctx->lock_words.size(); ++f) {
    FileLockWords& w = ctx->lock_words[f];
    w.held = writes[f] > 0 ? -1 : reads[f];
    // A file given up loses its stamp: only a new grant brings one.
    if (w.held == 0 && w.exclusive == 0) {
      w.stamp_epoch = 0;
      w.stamp_change = 0;
    }
  }
}

}  // namespace rdb

using namespace rdb;

DB_STATUS d_lock(std::int32_t count, const LOCK_REQUEST* items, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
    if (held_whole(cur())) return 0;
    if (count < 0 || (count > 0 && items == nullptr)) return dberr(DBE_BAD_POINTER, kModule, __LINE__);
    return lock_items(count, items);
  });
}

DB_STATUS d_recfree(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn) {
  return free_lock(record, 10000, task, dbn);
}

DB_STATUS d_setfree(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return free_lock(set, 20000, task, dbn);
}
