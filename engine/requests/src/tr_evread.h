// The request handlers of event reads, enumerations and selections.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbEventGetById(TrHandle trh);              // 266
MV_Status TR_dbAttendSelect(TrHandle trh);              // 269 and 469
MV_Status TR_dbEventEnum(TrHandle trh);                 // 270 and 313
MV_Status TR_dbAttendSelectForEvInsts(TrHandle trh);    // 271
MV_Status TR_dbEventIsPersonal(TrHandle trh);           // 273
MV_Status TR_dbEvInstIsPersonal(TrHandle trh);          // 274
MV_Status TR_dbEvInstGetById(TrHandle trh);             // 275
MV_Status TR_dbEvInstAttGetById(TrHandle trh);          // 276
MV_Status TR_dbEvInstCommentGet(TrHandle trh);          // 280
MV_Status TR_dbEvInstAttachGet(TrHandle trh);           // 283
MV_Status TR_dbEvInstCommentSizeGet(TrHandle trh);      // 308
MV_Status TR_dbEvInstAttachSizeGet(TrHandle trh);       // 309
MV_Status TR_dbAttendSelectForOwner(TrHandle trh);      // 310
MV_Status TR_dbEventInfoForItemGet(TrHandle trh);       // 311
MV_Status TR_dbEventSelectForOwner(TrHandle trh);       // 312
MV_Status TR_dbEventNumInstGet(TrHandle trh);           // 363
MV_Status TR_dbFulRemEventSelectForItem(TrHandle trh);  // 374
MV_Status TR_dbAttendSelectByReminders(TrHandle trh);   // 425
MV_Status TR_dbAttendSelectOnBehalf(TrHandle trh);      // 431
MV_Status TR_dbEventGetByIdOnBehalf(TrHandle trh);      // 458
MV_Status TR_EventGetByXAttendeeId(TrHandle trh);       // 464
MV_Status TR_dbInstanceSelectForOwner(TrHandle trh);    // 477
MV_Status TR_dbInstanceEnum(TrHandle trh);              // 478
