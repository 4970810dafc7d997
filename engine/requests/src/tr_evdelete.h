// The request handlers of event deletion and instance copies.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

class Exchange;

MV_Status TR_dbEventDeleteById(Exchange& ex);         // 267
MV_Status TR_dbEvInstCopy(Exchange& ex);              // 382
MV_Status TR_dbEventResidueDeleteById(Exchange& ex);  // 486
