// Dropping a remote item's agenda: the copies of its events held here for
// it alone go, with their streams and the agenda's time stamp.
#include "caldb/events.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "opframe.h"
#include "eventdelete_internal.h"

using kalvor::XItemId;

MV_Status db_AgendaDelete(SessionContext& ctx, std::uint32_t mode, XItemId item, std::uint32_t* deleted) {
  *deleted = 0;
  OpFrame op(ctx, "db_AgendaDelete", CAL_AGENDADELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_LOCAL_NODE,
              CAL_FOREIGN_NODE});
  if (MV_Status st = op.Enter(mode, OpRight::kOperator)) return st;
  if (MV_Status st = op.Begin("AgendaDelete", kLockSetAgendaDelete)) return st;
  if (MV_Status st = XItemIdExist(ctx, item)) return op.Fail(st, "XItemIdExist");
  if (item.nodeId == ctx.nodeId) return op.Fail(CAL_LOCAL_NODE, "item node");
  if (IsForeignNode(item.nodeId)) return op.Fail(CAL_FOREIGN_NODE, "item node");
  std::uint32_t count = 0;
  if (MV_Status st = FullyRemoteEventsForItemDel(ctx, item, ctx.nodeId, &count)) {
    return op.Fail(st, "FullyRemoteEventsForItemDel");
  }
  if (MV_Status st = op.Commit()) return st;
  *deleted = count;
  return 0;
}
