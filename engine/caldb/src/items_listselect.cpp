// An item result set made from a list of item ids. The result sets log their
// own failures and the calling selection reports the step, so nothing but
// the list's failure is logged here.
#include "itemlistselect.h"

#include "base/log.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/sessions.h"
#include "setkeys.h"
#include "caldb/status.h"
#include "schema/records.h"
#include "resultsets_internal.h"
#include "itemselect_internal.h"

using kalvor::XItemId;

MV_Status ItemByListSelect(SessionContext& ctx, std::uint32_t mode, MV_ListHandle items, std::uint32_t* setId,
                           std::uint32_t* count) {
  *setId = 0;
  *count = 0;
  kaltmp::SetRec set{};
  if (const MV_Status st = SetCreate(ctx, SETCLASS_ITEM, &set)) return st;
  MV_Status st = SetMakeCurrent(ctx, set.setId, nullptr);
  std::uint32_t n = 0;
  XItemId id{};
  MV_Status walk = st == 0 ? MV_ListGetFirst(items, &id, nullptr) : MV_LIST_END;
  for (; st == 0 && walk == 0; walk = MV_ListGetNext(items, &id, nullptr)) {
    st = XItemIdExist(ctx, id);  // the item becomes the current record
    if (st == CAL_ITEM_NOT_FOUND && mode == ITEM_LIST_SKIP_UNKNOWN) {
      st = 0;
      continue;
    }
    if (st == 0 && (st = SetSelectMemberToCurrent(ctx, &id)) == 0) ++n;
  }
  if (st == 0 && walk != MV_LIST_END) {
    WriteErrLog(DBLAYER_LOG, walk, "ItemByListSelect: MV_ListGetNext");
    st = CAL_LIST_FAILED;
  }
  if (st != 0) {
    (void)SetDelete(ctx, set.setId);  // already failing: the set must not stay behind
    return st;
  }
  *setId = set.setId;
  *count = n;
  return 0;
}
