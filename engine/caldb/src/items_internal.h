// The layer's own functions behind caldb/items.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/items.h"
#include "caldb/status.h"
#include "schema/records.h"

// Validates `next` and copies into `stored` what the updater may change:
// ITEM_UPDATE_OTHER (somebody else), ITEM_UPDATE_DESIGNATE (acting for the
// item) or ITEM_UPDATE_SELF (the signed-on item, the only one that sets the
// password; an empty one keeps the stored password). CAL_ITEM_INVALID, CAL_ITEM_TYPE_FIXED, CAL_BAD_MODE; `stored`
// is unchanged on failure.
[[nodiscard]] MV_Status ItemUpdate(kalvor::ItemRec& stored, const kalvor::ItemRec& next, std::uint32_t mode);

// Whether the record still holds the new-item defaults in every field but
// its id, type and creation time.
[[nodiscard]] bool ItemHasDefaults(const kalvor::ItemRec& rec);

// Whether any field other nodes keep differs between the two records.
[[nodiscard]] bool ItemPublishedFieldsChanged(const kalvor::ItemRec& a, const kalvor::ItemRec& b);

// The 68-byte X.400 name of "surname, given name": CAL_USER_NAME_BAD, or
// CAL_X400NAME_INVALID (logged).
[[nodiscard]] MV_Status X400NameCreate(const char* userName, kalvor::X400Name* name);

// The item record; CAL_ITEM_NOT_FOUND when it does not exist.
[[nodiscard]] MV_Status XItemIdGetItem(SessionContext& ctx, kalvor::XItemId id, kalvor::ItemRec* rec);

// Sets `created` to now; CAL_CLOCK_OUT_OF_RANGE when the clock gives no time.
[[nodiscard]] MV_Status ItemCreationTimeSet(kalvor::ItemRec& rec);

// What a caller is shown of an item: the whole record or its public view,
// the password blanked either way.
void ItemRecordForCaller(kalvor::ItemRec& rec, bool whole);

// Every other operation of the layer ends with this: the item cursor, when
// active, re-positions before its next read.
void ItemCursorTouch(SessionContext& ctx);

// The common end of an operation: the last-activity stamp and the cursor
// flag. Returns `status`.
MV_Status ItemOperationEnd(SessionContext& ctx, const char* operation, MV_Status status);
