// The request handlers that push this node's items, their access rights and
// the end of foreign copies to another node's engine (codes 443, 444, 451,
// 452 and 453): each reads the common remote-node fields and its own, runs
// its worker (rnc_items.h) and answers the status and the queue position.
#pragma once

#include "base/status.h"
#include "pipeline.h"

MV_Status TR_RNC_ItemModified(Exchange& ex);
MV_Status TR_RNC_ItemDeleted(Exchange& ex);
MV_Status TR_RNC_SecurityModified(Exchange& ex);
MV_Status TR_RNC_SecurityDeleted(Exchange& ex);
MV_Status TR_RNC_ForeignerDeleted(Exchange& ex);
