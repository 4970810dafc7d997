// The request handlers of tasks.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbTskCreate(TrHandle trh);
MV_Status TR_dbTskUpdate(TrHandle trh);
MV_Status TR_dbTskDeleteById(TrHandle trh);
MV_Status TR_dbTskGetById(TrHandle trh);
MV_Status TR_dbTskSelect(TrHandle trh);  // codes 361 and 470
MV_Status TR_dbTskSelectActive(TrHandle trh);
MV_Status TR_dbTskEnum(TrHandle trh);
MV_Status TR_dbTskCommentGet(TrHandle trh);
MV_Status TR_dbTskCommentReplace(TrHandle trh);
MV_Status TR_dbTskAttachGet(TrHandle trh);
MV_Status TR_dbTskAttachReplace(TrHandle trh);
MV_Status TR_dbTskDelegate(TrHandle trh);
MV_Status TR_dbTskAttach(TrHandle trh);
MV_Status TR_dbTskDetach(TrHandle trh);
MV_Status TR_dbTskAssign(TrHandle trh);
MV_Status TR_dbTskLinkToEvent(TrHandle trh);
MV_Status TR_dbTskOwnerStatusChange(TrHandle trh);
MV_Status TR_dbTskCopy(TrHandle trh);
MV_Status TR_dbTskTypeGet(TrHandle trh);
MV_Status TR_dbTskLinkToProject(TrHandle trh);
