// The request handlers of security records.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbSecurityCreate(TrHandle trh);
MV_Status TR_dbSecurityGetByKey(TrHandle trh);
MV_Status TR_dbSecurityUpdate(TrHandle trh);
MV_Status TR_dbSecurityDeleteByKey(TrHandle trh);
MV_Status TR_dbSecuritySelectForGrantor(TrHandle trh);
MV_Status TR_dbSecurityEnum(TrHandle trh);
MV_Status TR_dbSecurityAddOrUpdate(TrHandle trh);
MV_Status TR_dbSecurityDeleted(TrHandle trh);
MV_Status TR_dbSecuritySetForGroup(TrHandle trh);
