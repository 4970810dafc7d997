// The layer's own functions behind the stamps operations of caldb/sessions.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/sessions.h"
#include "schema/records.h"

// Mode 0 (creation): created, owner and creator; modes 0 and 1: modified and
// modifier. Holiday events (classes 1 and 2) belong to HOLIDAYOP of the local
// node; creator and modifier are the signed-on person when that is a user
// (item id above 255), else the acting item. Another mode changes nothing and
// returns 1.
[[nodiscard]] MV_Status EventLastModifySet(SessionContext& ctx, kalvor::EventRec* rec, std::int32_t mode);

// Mode 0 sets created and modified, mode 1 modified; another mode returns 1.
[[nodiscard]] MV_Status TskLastModifySet(SessionContext& ctx, kalvor::TskRec* rec, std::int32_t mode);

// Comparators for the list library: -1, 0 or 1, every comparison unsigned.
int NodeIdCompare(const void* a, const void* b, std::uint32_t n);

int XItemIdByNodeCompare(const void* a, const void* b, std::uint32_t n);  // node, then item

int XInstanceIdCompare(const void* a, const void* b, std::uint32_t n);  // node, event, instance

int XAttendeeIdCompare(const void* a, const void* b, std::uint32_t n);  // ..., attending node and item
