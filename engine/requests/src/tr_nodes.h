// The request handlers that administer remote-node records and the request
// queue.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbNodeAdd(TrHandle trh);
MV_Status TR_dbNodeUpdate(TrHandle trh);
MV_Status TR_dbNodeDeleteById(TrHandle trh);
MV_Status TR_dbNodeGetById(TrHandle trh);
MV_Status TR_dbRequestCreate(TrHandle trh);
MV_Status TR_dbRequestWrite(TrHandle trh);
MV_Status TR_dbRequestGetById(TrHandle trh);
MV_Status TR_dbRequestDeleteById(TrHandle trh);
MV_Status TR_dbRemoteNodeItemsReq(TrHandle trh);
MV_Status TR_dbRemoteNodeItemDelReq(TrHandle trh);
MV_Status TR_dbNextUnServicedRequestIdGet(TrHandle trh);
MV_Status TR_dbItemAgendaGet(TrHandle trh);
MV_Status TR_dbRequestSelectAgendaOfItem(TrHandle trh);
