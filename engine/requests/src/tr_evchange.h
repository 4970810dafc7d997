// The request handlers of event, instance and attendee changes, and of the
// changes another node sends for the copies of its events held here.
#pragma once

#include "base/status.h"
#include "pipeline.h"

MV_Status TR_dbEventWrite(Exchange& ex);
MV_Status TR_dbEvInstWrite(Exchange& ex);
MV_Status TR_dbEvInstAttWrite(Exchange& ex);
MV_Status TR_dbEvInstAttAdd(Exchange& ex);
MV_Status TR_dbEvInstCommentReplace(Exchange& ex);
MV_Status TR_dbEvInstCommentRemove(Exchange& ex);
MV_Status TR_dbEvInstAttachReplace(Exchange& ex);
MV_Status TR_dbEvInstAttachRemove(Exchange& ex);
MV_Status TR_dbEvInstSimpleTimeChg(Exchange& ex);
MV_Status TR_dbEventModified(Exchange& ex);
MV_Status TR_dbInstanceModified(Exchange& ex);
MV_Status TR_dbAttendeeUpdate(Exchange& ex);
