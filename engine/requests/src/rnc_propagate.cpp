// The common course of the propagation requests.
#include "rnc_propagate.h"

#include <algorithm>
#include <string>

#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "rnc_access.h"
#include "rnc_requests.h"

namespace {

// Both halves of the id must match: item 2 signed on from another node is refused just like an
// ordinary user of this node.
bool IsLocalPropagationOperator(const SessionContext& ctx) {
  return ctx.signedOnItem.itemId == kZwsopItem && ctx.signedOnItem.nodeId == ctx.nodeId;
}

}  // namespace

MV_Status rnc_Propagate(EngineSession& s, std::uint32_t accessType, std::uint16_t nodeId, std::uint32_t* position,
                        const RncPropagation& what, const ZwsWork& work) {
  SessionContext& ctx = s.ctx;
  *position = 0;
  // Only this node's own propagation operator pushes its changes.
  if (!IsLocalPropagationOperator(ctx)) return CAL_NO_RIGHT;
  bool failed = false;
  TrHandle remote = TR_NULL;
  MV_Status st = rnc_BasicInit(s, accessType, nodeId, &remote, position, &failed);
  std::string step = std::string(what.worker) + ": rnc_BasicInit";
  // A zero status without a lent connection skips worker and free alike, so the call returns 0
  // while the change has not been sent.
  if (st == 0 && rnc_Lends(accessType) && remote != TR_NULL) {
    step = std::string(what.worker) + ": " + what.step;
    st = work(ctx, remote);
    if (st == 0) {
      step = std::string(what.worker) + ": KALRNC_Free";
      // The free runs after a successful worker; a failing worker leaves the connection to the
      // reset below. A failing free becomes the status of the whole request.
      st = KALRNC_Free(s.remoteAccess, KALRNC_OP_SINGLE, ctx.baseOpen ? &ctx : nullptr, accessType, 0);
    }
    if (st != 0) failed = true;
  }
  if (st == 0) return 0;
  const bool own = std::find(what.own.begin(), what.own.end(), st) != what.own.end();
  if (!own && !rnc_IsExpectedStatus(st)) {
    // The log is written before the status is replaced, so it names the original status and the
    // last step begun.
    rnc_WriteErrLog(st, step.c_str(), nodeId);
    st = rnc_FailureStatusGet(st, failed, s.remoteAccess);
  }
  // A connection held for a selection in progress outlives a change that
  // had nothing to send.
  if (own && what.ownKeepsLockedAccess &&
      KALRNC_ResourceLocked(s.remoteAccess, KALRNC_OP_SINGLE, accessType, nodeId))
    return st;
  rnc_AccessReset(st, s.remoteAccess, ctx);
  return st;
}
