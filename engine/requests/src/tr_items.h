// The request handlers of items and groups.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbItemIdByUserNameGet(TrHandle trh);
MV_Status TR_dbItemAllocate(TrHandle trh);
MV_Status TR_dbItemGetById(TrHandle trh);
MV_Status TR_dbItemUpdateById(TrHandle trh);
MV_Status TR_dbItemsEnumerate(TrHandle trh);
MV_Status TR_dbItemEnum(TrHandle trh);
MV_Status TR_dbItemAddOrUpdate(TrHandle trh);
MV_Status TR_dbGroupCreate(TrHandle trh);
MV_Status TR_dbGroupAddTo(TrHandle trh);
MV_Status TR_dbGroupGetById(TrHandle trh);
MV_Status TR_dbGroupDeleteById(TrHandle trh);
MV_Status TR_dbGroupWrite(TrHandle trh);
MV_Status TR_dbGroupSelect(TrHandle trh);
MV_Status TR_dbGroupSelectByName(TrHandle trh);
MV_Status TR_dbGroupEnum(TrHandle trh);
