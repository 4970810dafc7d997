// The request handlers of security records.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

// Declares the request handlers for security records. They take the Exchange by reference and
// return a status, so a forward declaration of the class is enough here.
class Exchange;

MV_Status TR_dbSecurityCreate(Exchange& ex);
MV_Status TR_dbSecurityGetByKey(Exchange& ex);
MV_Status TR_dbSecurityUpdate(Exchange& ex);
MV_Status TR_dbSecurityDeleteByKey(Exchange& ex);
MV_Status TR_dbSecuritySelectForGrantor(Exchange& ex);
MV_Status TR_dbSecurityEnum(Exchange& ex);
MV_Status TR_dbSecurityAddOrUpdate(Exchange& ex);
MV_Status TR_dbSecurityDeleted(Exchange& ex);
MV_Status TR_dbSecuritySetForGroup(Exchange& ex);
