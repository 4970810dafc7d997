// The request handlers of the item selections and of the retirement of
// foreign items.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

class Exchange;

MV_Status TR_dbItemSelect(Exchange& ex);
MV_Status TR_dbItemSelectByGroupId(Exchange& ex);
MV_Status TR_dbItemSelectByNodeId(Exchange& ex);
// Requests 375 and 468 (with a walk key index and a start item).
MV_Status TR_dbItemSelectByX400(Exchange& ex);
MV_Status TR_dbItemSelectLocals(Exchange& ex);
MV_Status TR_dbItemSelectForGrantee(Exchange& ex);
// Requests 466 (one node, name and number) and 471 (the whole search).
MV_Status TR_dbResourceSelect(Exchange& ex);
MV_Status TR_dbItemSelectForGrantor(Exchange& ex);
MV_Status TR_dbItemSelectByXItemIdList(Exchange& ex);
MV_Status TR_dbForeignerDeleteByIdLoc(Exchange& ex);
MV_Status TR_dbForeignerDeleteByIdRem(Exchange& ex);
