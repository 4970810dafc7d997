#include "caldb/transactions.h"

#include "base/log.h"
#include "caldb/dblog.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"

MV_Status db_TrBegin(SessionContext& ctx, const char* name) {
  ctx.lockRequests = 0;
  const DB_STATUS st = d_trbegin(name, ctx.task);
  if (st != 0) {
    DbErrorLog(st, "db_TrBegin", "d_trbegin");
    return CAL_DB_FAILED;
  }
  return 0;
}

MV_Status db_TrEnd(SessionContext& ctx) {
  ctx.lockRequests = 0;
  const DB_STATUS st = d_trend(ctx.task);
  if (st == 0) return 0;
  // (void): the commit's failure is the one reported; the abort cannot fail
  // in a way that changes what the caller must do.
  (void)db_TrAbort(ctx);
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
