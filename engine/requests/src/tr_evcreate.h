// The request handler of event creation.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbEventCreate(TrHandle trh);
