/*
 * Stamps a session's record with the current time. OperationLastTime goes ahead only when the
 * option is on and an engine task exists, then calls SetLastTime, which opens its own transaction,
 * locks the session record, finds it by key, overwrites one field and commits.
 */
#include "lasttime.h"

#include <string>

#include "base/clock1991.h"
#include "base/log.h"
#include "dblog.h"
#include "locksets.h"
#include "caldb/status.h"
#include "caldb/transactions.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "schema/kalvor.h"

using namespace kalvor;

MV_Status SetLastTime(SessionContext& ctx, std::uint32_t sessionId) {
  const char* op = "SetLastTime";
  Transaction tr(ctx);
  DB_STATUS dst = tr.BeginQuiet(op);
  if (dst != 0) return DbFailure(DBLAYER_LOG, CAL_RQ_LASTTIME_FAILED, dst, op, "d_trbegin");
  const auto abort = [&](DB_STATUS failed, const char* call) {
    return DbFailure(DBLAYER_LOG, CAL_RQ_LASTTIME_FAILED, failed, op, call);
  };
  dst = LockList(ctx, kLockSessionRecord);
  if (dst != 0 && dst != DBE_RECOVERY_NOTICE) return abort(dst, "d_lock");
  // The find makes the session's record current, and d_crwrite below writes to the current record,
  // so this order must stay.
  if ((dst = d_keyfind(SESSIONREC_SESSIONKEY, &sessionId, ctx.task, ctx.nodeDb)) != 0) {
    return abort(dst, "d_keyfind");
  }
  const std::uint32_t now = SecondsSince1991();
  if ((dst = d_crwrite(SESSIONREC_lastRequest, &now, ctx.task, ctx.nodeDb)) != 0) return abort(dst, "d_crwrite");
  const MV_Status st = tr.Commit();
  return st == 0 ? 0 : MV_LogFailure(DBLAYER_LOG, st, "SetLastTime: db_TrEnd");
}

void OperationLastTime(SessionContext& ctx, const char* operation) {
  if (ctx.options == nullptr || ctx.options->setLastTime == 0 || ctx.task == nullptr) return;
  // The status ends here, so a missed stamp leaves the operation's own result unchanged.
  if (const MV_Status st = SetLastTime(ctx, ctx.sessionId)) {
    WriteErrLog(DBOPS_LOG, st, (std::string(operation) + ": SetLastTime").c_str());
  }
}
