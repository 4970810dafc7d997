// An item result set made from a list of item ids, for the selection of
// items by a list the client sends. It runs inside the calling selection's
// db_SetOpBegin bracket and lock set, and blocks on the engine's files.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "itemselect_internal.h"

// Modes of ItemByListSelect.
enum : std::uint32_t { ITEM_LIST_ALL_KNOWN = 0, ITEM_LIST_SKIP_UNKNOWN = 1 };

// A new item set (class 1, handed to the caller) of the items of `items`
// (4-byte XItemId ids) that exist here, in list order; *count: how many.
// An unknown item is CAL_ITEM_NOT_FOUND (not logged, no set made) unless the
// mode skips it. *setId and *count are 0 on failure.
[[nodiscard]] MV_Status ItemByListSelect(SessionContext& ctx, std::uint32_t mode, MV_ListHandle items,
                                         std::uint32_t* setId, std::uint32_t* count);
