// Sign-on and session requests: base open and close, sign-on, the acting
// item, the node's sessions, item passwords, the propagation operator's
// password, time zones and result-set deletion.
#include <string>

#include "base/log.h"
#include "caldb/resultsets.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"
#include "startup_internal.h"

MV_Status HolidayOpRightsAdd(SessionContext&, kalvor::XItemId) { return 0; }

void EngineBaseRelease(SessionContext& ctx) {
  if (ctx.task != nullptr && ctx.baseOpen) (void)zvx_d_close(ctx.task);  // the session is ending
  ctx.baseOpen = false;
}

MV_Status TR_dbSetDeleteById(TrHandle trh) {
  KalU32 mode{}, setId{};
  MV_Status st = ReadFields(trh, "TR_dbSetDeleteById", TrGetStruct(I_MODE, &mode), TrGetStruct(264, &setId));
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  if (st == 0) {
    static const MV_Status kExpected[] = {0, CAL_BASE_NOT_OPEN, CAL_BAD_MODE, 78381};
    st = Classify(db_SetDeleteById(Ctx(trh), mode.value, setId.value), kExpected, "TR_dbSetDeleteById",
                  "db_SetDeleteById");
  }
  return Answer(trh, "TR_dbSetDeleteById", TrPutStruct<I_ERRCODE>(&st));
}
