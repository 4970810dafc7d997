// The request handlers that administer remote-node records, the request
// queue, time stamps, the agendas of remote items and mail messages.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

// Lets the code that dispatches requests call a handler for the exchange it has in hand. The
// functions take the exchange by reference and return a status, so this forward declaration is
// enough and the header need not pull in the definition of Exchange.
class Exchange;

MV_Status TR_dbNodeAdd(Exchange& ex);
MV_Status TR_dbNodeUpdate(Exchange& ex);
MV_Status TR_dbNodeDeleteById(Exchange& ex);
MV_Status TR_dbNodeGetById(Exchange& ex);
MV_Status TR_dbRequestCreate(Exchange& ex);
MV_Status TR_dbRequestWrite(Exchange& ex);
MV_Status TR_dbRequestGetById(Exchange& ex);
MV_Status TR_dbRequestDeleteById(Exchange& ex);
MV_Status TR_dbRemoteNodeItemsReq(Exchange& ex);
MV_Status TR_dbRemoteNodeItemDelReq(Exchange& ex);
MV_Status TR_dbNextUnServicedRequestIdGet(Exchange& ex);
// Answers with the status alone, unlike the three handlers above it, which also send a request id.
MV_Status TR_dbItemAgendaGet(Exchange& ex);
MV_Status TR_dbRequestSelectAgendaOfItem(Exchange& ex);
MV_Status TR_dbNodeSelect(Exchange& ex);
MV_Status TR_dbNodeEnum(Exchange& ex);
MV_Status TR_dbRequestSelect(Exchange& ex);  // 344, 463 and 476
MV_Status TR_dbRequestEnum(Exchange& ex);
MV_Status TR_dbAgendaDelete(Exchange& ex);
MV_Status TR_dbTimeStampAdd(Exchange& ex);
MV_Status TR_dbTimeStampUpdate(Exchange& ex);
MV_Status TR_dbTimeStampGet(Exchange& ex);
MV_Status TR_dbTimeStampDelete(Exchange& ex);
MV_Status TR_dbTimeStampSelect(Exchange& ex);
MV_Status TR_dbTimeStampEnum(Exchange& ex);
MV_Status TR_dbMailMessagePost(Exchange& ex);
MV_Status TR_dbMailMessageByRequestIdGet(Exchange& ex);
MV_Status TR_dbStreamByRequestIdGet(Exchange& ex);
