// The request handlers of tasks.
#pragma once

#include "base/status.h"
#include "pipeline.h"

// Gives the task handlers one common signature: each takes its Exchange by reference and reports
// through an MV_Status, so a single function pointer type fits them all, and whatever one handler
// needs from its caller arrives in that Exchange.
MV_Status TR_dbTskCreate(Exchange& ex);
MV_Status TR_dbTskUpdate(Exchange& ex);
MV_Status TR_dbTskDeleteById(Exchange& ex);
MV_Status TR_dbTskGetById(Exchange& ex);
// Two request codes share this one handler, so a change made for one also reaches the other.
MV_Status TR_dbTskSelect(Exchange& ex);  // codes 361 and 470
MV_Status TR_dbTskSelectActive(Exchange& ex);
MV_Status TR_dbTskEnum(Exchange& ex);
MV_Status TR_dbTskCommentGet(Exchange& ex);
MV_Status TR_dbTskCommentReplace(Exchange& ex);
MV_Status TR_dbTskAttachGet(Exchange& ex);
MV_Status TR_dbTskAttachReplace(Exchange& ex);
MV_Status TR_dbTskDelegate(Exchange& ex);
MV_Status TR_dbTskAttach(Exchange& ex);
MV_Status TR_dbTskDetach(Exchange& ex);
MV_Status TR_dbTskAssign(Exchange& ex);
MV_Status TR_dbTskLinkToEvent(Exchange& ex);
MV_Status TR_dbTskOwnerStatusChange(Exchange& ex);
MV_Status TR_dbTskCopy(Exchange& ex);
MV_Status TR_dbTskTypeGet(Exchange& ex);
MV_Status TR_dbTskLinkToProject(Exchange& ex);
