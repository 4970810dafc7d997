// The request handlers that administer remote-node records, the request
// queue, time stamps, the agendas of remote items and mail messages.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

class Exchange;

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
MV_Status TR_dbNodeSelect(TrHandle trh);
MV_Status TR_dbNodeEnum(TrHandle trh);
MV_Status TR_dbRequestSelect(TrHandle trh);  // 344, 463 and 476
MV_Status TR_dbRequestEnum(TrHandle trh);
MV_Status TR_dbAgendaDelete(TrHandle trh);
MV_Status TR_dbTimeStampAdd(TrHandle trh);
MV_Status TR_dbTimeStampUpdate(TrHandle trh);
MV_Status TR_dbTimeStampGet(TrHandle trh);
MV_Status TR_dbTimeStampDelete(TrHandle trh);
MV_Status TR_dbTimeStampSelect(TrHandle trh);
MV_Status TR_dbTimeStampEnum(TrHandle trh);
MV_Status TR_dbMailMessagePost(Exchange& ex);
MV_Status TR_dbMailMessageByRequestIdGet(Exchange& ex);
MV_Status TR_dbStreamByRequestIdGet(Exchange& ex);
