// The request handlers of event, instance and attendee changes, and of the
// changes another node sends for the copies of its events held here.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbEventWrite(TrHandle trh);
MV_Status TR_dbEvInstWrite(TrHandle trh);
MV_Status TR_dbEvInstAttWrite(TrHandle trh);
MV_Status TR_dbEvInstAttAdd(TrHandle trh);
MV_Status TR_dbEvInstCommentReplace(TrHandle trh);
MV_Status TR_dbEvInstCommentRemove(TrHandle trh);
MV_Status TR_dbEvInstAttachReplace(TrHandle trh);
MV_Status TR_dbEvInstAttachRemove(TrHandle trh);
MV_Status TR_dbEvInstSimpleTimeChg(TrHandle trh);
MV_Status TR_dbEventModified(TrHandle trh);
MV_Status TR_dbInstanceModified(TrHandle trh);
MV_Status TR_dbAttendeeUpdate(TrHandle trh);
