/*
 * Clears the project link of the tasks that carry a given project: one pass over the project key
 * collects their ids, a second fetches each task and writes it back unlinked.
 */
#include "project_links.h"

#include <vector>

#include "caldb/dblog.h"
#include "caldb/idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/recaccess.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

using namespace kalvor;

MV_Status TskRefsDeleteForXProjectId(SessionContext& ctx, XProjectId project, const XItemId* spare) {
  const char* op = "TskRefsDeleteForXProjectId";
  // The linked tasks first: clearing a link moves the task in the key walked.
  std::vector<XTskId> linked;
  const IdKey value = IdKey().u32(project.id).u16(project.nodeId);
  DB_STATUS st = d_keyfind(TSKREC_project, value.data(), ctx.task, ctx.nodeDb);
  for (; st == 0; st = d_keynext(TSKREC_project, ctx.task, ctx.nodeDb)) {
    TskRec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) break;
    // The key runs on into other projects, so the first task with another project id or node ends
    // the pass with st still 0.
    if (rec.project.id != project.id || rec.project.nodeId != project.nodeId) break;
    if (spare == nullptr || !SameItem(rec.owner, *spare)) linked.push_back(rec.xTskId);
  }
  if (st != 0 && st != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, "d_keynext");
  for (const XTskId& id : linked) {
    TskRec rec{};
    // Makes the task current again, since TskWriteRec writes over the current record.
    if (MV_Status got = TskGetByXTskId(ctx, id.id, id.nodeId, &rec)) return got;
    rec.project = XProjectId{};
    if (MV_Status put = TskWriteRec(ctx, &rec)) return put;
  }
  return 0;
}
