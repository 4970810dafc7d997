// The request handlers of the item selections and of the retirement of
// foreign items.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbItemSelect(TrHandle trh);
MV_Status TR_dbItemSelectByGroupId(TrHandle trh);
MV_Status TR_dbItemSelectByNodeId(TrHandle trh);
// Requests 375 and 468 (with a walk key index and a start item).
MV_Status TR_dbItemSelectByX400(TrHandle trh);
MV_Status TR_dbItemSelectLocals(TrHandle trh);
MV_Status TR_dbItemSelectForGrantee(TrHandle trh);
// Requests 466 (one node, name and number) and 471 (the whole search).
MV_Status TR_dbResourceSelect(TrHandle trh);
MV_Status TR_dbItemSelectForGrantor(TrHandle trh);
MV_Status TR_dbItemSelectByXItemIdList(TrHandle trh);
MV_Status TR_dbForeignerDeleteByIdLoc(TrHandle trh);
MV_Status TR_dbForeignerDeleteByIdRem(TrHandle trh);
