// The request handlers of event deletion and instance copies.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbEventDeleteById(TrHandle trh);         // 267
MV_Status TR_dbEvInstCopy(TrHandle trh);              // 382
MV_Status TR_dbEventResidueDeleteById(TrHandle trh);  // 486
