// The request handlers of event reads, enumerations and selections.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

namespace evread {

MV_Status EventGetById(TrHandle trh);              // 266
MV_Status AttendSelect(TrHandle trh);              // 269 and 469
MV_Status AttendEnum(TrHandle trh);                // 270
MV_Status AttendSelectForEvInsts(TrHandle trh);    // 271
MV_Status EventIsPersonal(TrHandle trh);           // 273
MV_Status EvInstIsPersonal(TrHandle trh);          // 274
MV_Status EvInstGetById(TrHandle trh);             // 275
MV_Status EvInstAttGetById(TrHandle trh);          // 276
MV_Status EvInstCommentGet(TrHandle trh);          // 280
MV_Status EvInstAttachGet(TrHandle trh);           // 283
MV_Status EvInstCommentSizeGet(TrHandle trh);      // 308
MV_Status EvInstAttachSizeGet(TrHandle trh);       // 309
MV_Status AttendSelectForOwner(TrHandle trh);      // 310
MV_Status EventInfoForItemGet(TrHandle trh);       // 311
MV_Status EventSelectForOwner(TrHandle trh);       // 312
MV_Status EventEnum(TrHandle trh);                 // 313
MV_Status EventNumInstGet(TrHandle trh);           // 363
MV_Status FulRemEventSelectForItem(TrHandle trh);  // 374
MV_Status AttendSelectByReminders(TrHandle trh);   // 425
MV_Status AttendSelectOnBehalf(TrHandle trh);      // 431
MV_Status EventGetByIdOnBehalf(TrHandle trh);      // 458
MV_Status EventGetByXAttendeeId(TrHandle trh);     // 464
MV_Status InstanceSelectForOwner(TrHandle trh);    // 477
MV_Status InstanceEnum(TrHandle trh);              // 478

}  // namespace evread
