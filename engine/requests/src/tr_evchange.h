// The request handlers of event, instance and attendee changes.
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
