// The request handlers of event reads, enumerations and selections.
#pragma once

#include "base/status.h"
#include "pipeline.h"

// Declares the request handlers that read, select and enumerate events, event instances and
// attendances. Each takes the request's Exchange by reference and returns an MV_Status, so the
// handlers share one signature and keep no state in this interface. The numbers behind the
// declarations tell the requests apart; where two are given, one handler serves both, and a change
// to it reaches both requests. Selections and enumerations are separate handlers, as are comment
// or attachment reads and their size queries.
MV_Status TR_dbEventGetById(Exchange& ex);              // 266
MV_Status TR_dbAttendSelect(Exchange& ex);              // 269 and 469
MV_Status TR_dbEventEnum(Exchange& ex);                 // 270 and 313
MV_Status TR_dbAttendSelectForEvInsts(Exchange& ex);    // 271
MV_Status TR_dbEventIsPersonal(Exchange& ex);           // 273
MV_Status TR_dbEvInstIsPersonal(Exchange& ex);          // 274
MV_Status TR_dbEvInstGetById(Exchange& ex);             // 275
MV_Status TR_dbEvInstAttGetById(Exchange& ex);          // 276
MV_Status TR_dbEvInstCommentGet(Exchange& ex);          // 280
MV_Status TR_dbEvInstAttachGet(Exchange& ex);           // 283
MV_Status TR_dbEvInstCommentSizeGet(Exchange& ex);      // 308
MV_Status TR_dbEvInstAttachSizeGet(Exchange& ex);       // 309
MV_Status TR_dbAttendSelectForOwner(Exchange& ex);      // 310
MV_Status TR_dbEventInfoForItemGet(Exchange& ex);       // 311
MV_Status TR_dbEventSelectForOwner(Exchange& ex);       // 312
MV_Status TR_dbEventNumInstGet(Exchange& ex);           // 363
MV_Status TR_dbFulRemEventSelectForItem(Exchange& ex);  // 374
MV_Status TR_dbAttendSelectByReminders(Exchange& ex);   // 425
MV_Status TR_dbAttendSelectOnBehalf(Exchange& ex);      // 431
MV_Status TR_dbEventGetByIdOnBehalf(Exchange& ex);      // 458
MV_Status TR_EventGetByXAttendeeId(Exchange& ex);       // 464
MV_Status TR_dbInstanceSelectForOwner(Exchange& ex);    // 477
MV_Status TR_dbInstanceEnum(Exchange& ex);              // 478
