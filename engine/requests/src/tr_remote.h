// The request handlers of the whole events, changes and deletions another
// node's engine sends for the copies of its events held here.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbFullEventAdd(TrHandle trh);
MV_Status TR_dbFullEventAddLite(TrHandle trh);
MV_Status TR_dbEventModifiedLite(TrHandle trh);
MV_Status TR_dbInstanceModifiedLite(TrHandle trh);
MV_Status TR_dbRemoteEventDeleteById(TrHandle trh);
