// The request handler of event creation.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

class Exchange;

MV_Status TR_dbEventCreate(Exchange& ex);
