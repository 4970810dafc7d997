/*
 * Checks, locks, logs and ends the database work of one operation. An operation builds a frame,
 * calls Enter or EnterPage, then either Begin or BeginOwn followed by Commit, or Read followed by
 * EndRead. Failed steps pass through Fail or DbFail, which abort the transaction before logging,
 * and the destructor aborts what is still open.
 */
#include "opframe.h"

#include <algorithm>
#include <string>

#include "base/log.h"
#include "dblog.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "lasttime.h"
#include "caldb/transactions.h"
#include "recorddb/transactions.h"

OpFrame::OpFrame(SessionContext& ctx, const char* name, MV_Status dbFailed, std::initializer_list<MV_Status> quiet)
    : ctx_(ctx), name_(name), dbFailed_(dbFailed), quiet_(quiet), tr_(ctx) {}

OpFrame::~OpFrame() {
  tr_.Abort();
  // After the operation's own transaction, so that its failure never undoes it.
  OperationLastTime(ctx_, name_);
}

bool OpFrame::IsQuiet(MV_Status st) const { return std::find(quiet_.begin(), quiet_.end(), st) != quiet_.end(); }

MV_Status OpFrame::EnterPage(std::uint32_t callType, std::uint32_t mode, std::uint32_t maxCount) {
  // Enter gets mode 0 here so that the real mode is tested after the call type: with both bad, the
  // caller gets CAL_BAD_PAGE_TYPE.
  if (MV_Status st = Enter(0, OpRight::kAny)) return st;
  if (callType != 1 && callType != 2) return Fail(CAL_BAD_PAGE_TYPE, "call type");
  if (mode != 0) return Fail(CAL_BAD_MODE, "mode");
  if (maxCount == 0) return Fail(CAL_ZERO_PAGE, "maximum count");
  return 0;
}

MV_Status OpFrame::Enter(std::uint32_t mode, OpRight right) {
  if (!ctx_.baseOpen) {
    return Fail(CAL_BASE_NOT_OPEN, "base not open");
  }
  const kalvor::XItemId acting = ctx_.actingItem;
  if (right == OpRight::kSignedOn) {
    if (IsNobody(acting)) return Fail(CAL_NOT_SIGNED_ON, "not signed on");
    // Being signed on was the whole requirement, so the right becomes one that the test below lets
    // through.
    right = OpRight::kAny;
  }
  const bool allowed = right == OpRight::kAny ||
                       (right == OpRight::kOperator && IsLocalOperator(acting, ctx_.nodeId)) ||
                       (right == OpRight::kZwsop && SameItem(acting, kalvor::XItemId{kZwsopItem, ctx_.nodeId}));
  if (!allowed) {
    return Fail(CAL_NO_RIGHT, "acting item");
  }
  return mode == 0 ? 0 : Fail(CAL_BAD_MODE, "mode");
}

MV_Status OpFrame::Begin(const char* trName, std::int32_t lockSet) {
  if (const MV_Status st = tr_.Begin(trName)) {
    return Fail(st, "db_TrBegin");
  }
  // The transaction is already open here, so a lock failure goes through Fail, which aborts it.
  const MV_Status st = SetLock(ctx_, lockSet);
  return st == 0 ? 0 : Fail(st, "SetLock");
}

MV_Status OpFrame::BeginOwn(const char* trName, std::int32_t lockSet) {
  if (const DB_STATUS st = tr_.BeginQuiet(trName)) {
    return DbFail(st, "d_trbegin");
  }
  const MV_Status st = SetLock(ctx_, lockSet);
  return st == 0 ? 0 : Fail(st, "SetLock");
}

MV_Status OpFrame::Read(std::int32_t lockSet) {
  const MV_Status st = SetLock(ctx_, lockSet);
  return st == 0 ? 0 : Fail(st, "SetLock");
}

MV_Status OpFrame::Fail(MV_Status st, const char* step) {
  // The abort comes before the quiet test, so a status returned without a log line still undoes
  // the transaction.
  tr_.Abort();
  if (IsQuiet(st)) {
    return st;
  }
  const std::string text = std::string(name_) + ": " + step;
  return MV_LogFailure(DBOPS_LOG, st, text.c_str());
}

MV_Status OpFrame::DbFail(DB_STATUS engine, const char* call) {
  tr_.Abort();
  return DbFailure(DBOPS_LOG, dbFailed_, engine, name_, call);
}

MV_Status OpFrame::Commit() {
  const MV_Status st = tr_.Commit();
  return st == 0 ? 0 : Fail(st, "db_TrEnd");
}

MV_Status OpFrame::EndRead(MV_Status st) {
  const MV_Status freed = db_FreeAll(ctx_);
  // An earlier failure wins: with st and freed both nonzero, the caller gets st and the failed
  // free is not reported.
  if (st == 0 && freed != 0) {
    return Fail(freed, "db_FreeAll");
  }
  return st;
}
