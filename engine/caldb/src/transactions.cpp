#include "caldb/transactions.h"

#include "base/log.h"
#include "dblog.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"

namespace {

DB_STATUS TrBegin(SessionContext& ctx, const char* name) {
  ctx.lockRequests = 0;
  return d_trbegin(name, ctx.task);
}

// A failed commit is aborted at once, so that no transaction stays open.
DB_STATUS TrEnd(SessionContext& ctx) {
  ctx.lockRequests = 0;
  const DB_STATUS st = d_trend(ctx.task);
  // (void): the commit's failure is the one reported; the abort cannot fail
  // in a way that changes what the caller must do.
  if (st != 0) (void)db_TrAbort(ctx);
  return st;
}

}  // namespace

MV_Status db_TrBegin(SessionContext& ctx, const char* name) {
  const DB_STATUS st = TrBegin(ctx, name);
  if (st != 0) {
    DbErrorLog(st, "db_TrBegin", "d_trbegin");
    return CAL_DB_FAILED;
  }
  return 0;
}

MV_Status db_TrEnd(SessionContext& ctx) {
  const DB_STATUS st = TrEnd(ctx);
  if (st == 0) return 0;
  DbErrorLog(st, "db_TrEnd", "d_trend");
  if (st == DBE_TAF_OPEN) {
    WriteErrLogFormat(MASTER_LOG,
                      "db_TrDone: The \"taf_max_retry\" keyword in the [DB] section of\n"
                      "           the \"kalvor.ini\" file may need to be re-configured.");
  }
  return CAL_DB_FAILED;
}

DB_STATUS db_TrAbort(SessionContext& ctx) {
  ctx.lockRequests = 0;
  const DB_STATUS st = d_trabort(ctx.task);
  // The engine's abort keeps the transaction's locks; an operation that
  // gives up must not go on holding its lock set, nor find its own read
  // locks in the way of its next request.
  const DB_STATUS freed = d_freeall(ctx.task);
  return st != 0 ? st : freed;
}

MV_Status db_FreeAll(SessionContext& ctx) {
  ctx.lockRequests = 0;
  const DB_STATUS st = d_freeall(ctx.task);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "db_FreeAll", "d_freeall");
  return 0;
}

MV_Status db_CurrentRecContextGet(SessionContext& ctx, DB_ADDRESS* address) {
  if (address == nullptr) return 0;
  const DB_STATUS st = d_crget(address, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "db_CurrentRecContextGet", "d_crget");
  return 0;
}

MV_Status db_CurrentRecContextSet(SessionContext& ctx, DB_ADDRESS address) {
  const DB_STATUS st = d_crset(&address, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "db_CurrentRecContextSet", "d_crset");
  return 0;
}

MV_Status Transaction::Begin(const char* name) {
  const MV_Status st = db_TrBegin(ctx_, name);
  open_ = st == 0;
  return st;
}

DB_STATUS Transaction::BeginQuiet(const char* name) {
  const DB_STATUS st = TrBegin(ctx_, name);
  open_ = st == 0;
  return st;
}

MV_Status Transaction::Commit() {
  open_ = false;
  return db_TrEnd(ctx_);
}

DB_STATUS Transaction::CommitQuiet() {
  open_ = false;
  return TrEnd(ctx_);
}

void Transaction::Abort() {
  if (!open_) return;
  open_ = false;
  // Nobody checks an abort's status: there is nothing left to undo it with,
  // and the engine rolls the transaction back when the task ends.
  (void)db_TrAbort(ctx_);
}
