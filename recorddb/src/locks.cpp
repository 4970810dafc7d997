// Explicit lock calls. A database opened exclusively or for one user is
// held whole by the task, so these succeed at once and change nothing there;
// shared opens are refused until the lock manager's tables exist, and the
// calls say so (-54) rather than pretend a lock was granted.
#include "dberr.h"
#include "numbers.h"
#include "recfcns.h"
#include "recorddb/records.h"
#include "task.h"

namespace rdb {

namespace {

// A database not opened shared is the task's alone: every lock call succeeds
// there at once.
bool held_whole(TASK_CONTEXT* ctx) {
  if (ctx->open_state == kOpenShared) return false;
  ctx->status = 0;
  return true;
}

// d_recfree and d_setfree: the same steps around the check of their number.
template <typename Entry>
[[nodiscard]] DB_STATUS free_lock(std::int32_t number, DB_STATUS (*check)(std::int32_t, std::int32_t*, Entry**),
                    const char* caller, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
  TASK_CONTEXT* ctx = cur();
  if (held_whole(ctx)) return 0;
  if (!ctx->transaction_id.empty()) return dberr(DBE_FREE_IN_TRANSACTION, caller, __LINE__);
  std::int32_t index = -1;
  if (DB_STATUS st = check(number, &index, nullptr)) return st;
  return dberr(DBE_NOT_IMPLEMENTED, caller, __LINE__);
  });
}

}  // namespace

}  // namespace rdb

using namespace rdb;

DB_STATUS d_lock(std::int32_t count, const LOCK_REQUEST* items, TASK_HANDLE* task, std::int32_t dbn) {
  return api_call(task, dbn, [&]() -> DB_STATUS {
  if (held_whole(cur())) return 0;
  if (count < 0 || (count > 0 && items == nullptr)) return dberr(DBE_BAD_POINTER, "LOCK", __LINE__);
  return dberr(DBE_NOT_IMPLEMENTED, "LOCK", __LINE__);
  });
}

DB_STATUS d_recfree(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn) {
  return free_lock(record, check_record_number, "RECFREE", task, dbn);
}

DB_STATUS d_setfree(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  return free_lock(set, check_set_number, "SETFREE", task, dbn);
}
