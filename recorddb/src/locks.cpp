// Explicit lock calls. A database opened exclusively or for one user is
// held whole by the task, so these succeed at once and change nothing there;
// shared opens are refused until the lock manager's tables exist, and the
// calls say so (-54) rather than pretend a lock was granted.
#include "dberr.h"
#include "numbers.h"
#include "recfcns.h"
#include "recorddb/records.h"

namespace {

bool in_transaction(const TASK_CONTEXT* ctx) { return !ctx->transaction_id.empty(); }

}  // namespace

DB_STATUS d_lock(std::int32_t count, const LOCK_REQUEST* items, TASK_HANDLE* task, std::int32_t dbn) {
  ApiFrame frame(task, dbn);
  if (!frame.ok()) return frame.status();
  TASK_CONTEXT* ctx = cur();
  if (ctx->open_state != 1) {
    ctx->status = 0;
    return 0;
  }
  if (count < 0 || (count > 0 && items == nullptr)) return dberr(DBE_BAD_POINTER, "LOCK", __LINE__);
  return dberr(DBE_NOT_IMPLEMENTED, "LOCK", __LINE__);
}

DB_STATUS d_recfree(std::int32_t record, TASK_HANDLE* task, std::int32_t dbn) {
  ApiFrame frame(task, dbn);
  if (!frame.ok()) return frame.status();
  TASK_CONTEXT* ctx = cur();
  if (ctx->open_state != 1) {
    ctx->status = 0;
    return 0;
  }
  if (in_transaction(ctx)) return dberr(DBE_FREE_IN_TRANSACTION, "RECFREE", __LINE__);
  std::int32_t r = -1;
  if (DB_STATUS st = check_record_number(record, &r, nullptr)) return st;
  return dberr(DBE_NOT_IMPLEMENTED, "RECFREE", __LINE__);
}

DB_STATUS d_setfree(std::int32_t set, TASK_HANDLE* task, std::int32_t dbn) {
  ApiFrame frame(task, dbn);
  if (!frame.ok()) return frame.status();
  TASK_CONTEXT* ctx = cur();
  if (ctx->open_state != 1) {
    ctx->status = 0;
    return 0;
  }
  if (in_transaction(ctx)) return dberr(DBE_FREE_IN_TRANSACTION, "SETFREE", __LINE__);
  std::int32_t s = -1;
  if (DB_STATUS st = check_set_number(set, &s, nullptr)) return st;
  return dberr(DBE_NOT_IMPLEMENTED, "SETFREE", __LINE__);
}
