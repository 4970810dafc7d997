// The request handlers of the whole events, changes and deletions another
// node's engine sends for the copies of its events held here.
#pragma once

#include "base/status.h"
#include "pipeline.h"

MV_Status TR_dbFullEventAdd(Exchange& ex);
MV_Status TR_dbFullEventAddLite(Exchange& ex);
MV_Status TR_dbEventModifiedLite(Exchange& ex);
MV_Status TR_dbInstanceModifiedLite(Exchange& ex);
MV_Status TR_dbRemoteEventDeleteById(Exchange& ex);
