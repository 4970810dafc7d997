// The request handlers of the remote-node reads: the attendance of another
// node's item and its pages, another node's event, the comment or attached
// file of its instance and their sizes, the copy of its instance into a
// local event, and an item's time zones from its node.
#pragma once

#include "base/status.h"
#include "pipeline.h"

MV_Status TR_RNC_AttendSelectByXItemId(Exchange& ex);    // 429
MV_Status TR_RNC_AttendEnum(Exchange& ex);               // 430
MV_Status TR_RNC_EventGetById(Exchange& ex);             // 457
MV_Status TR_RNC_EvInstStreamGet(Exchange& ex);          // 459 comment, 460 attached file
MV_Status TR_RNC_EvInstStreamSizeGet(Exchange& ex);      // 461 comment, 462 attached file
MV_Status TR_RNC_EventCreateFromInstance(Exchange& ex);  // 465
MV_Status TR_RNC_TimeZoneForItemGet(Exchange& ex);       // 482
