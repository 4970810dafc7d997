// The layer's own functions behind the itemselect operations of caldb/items.h: the
// steps, checks and cascades its db_ operations and the layer's other
// operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/items.h"
#include "caldb/recselect.h"
#include "caldb/status.h"
#include "schema/records.h"

// The key a resource search walks, from where, and whether its value must
// match whole. The walked text in `search` loses its trailing "*" and the
// type key's value is filled in. CAL_RESOURCE_SEARCH_TYPE_INVALID,
// CAL_X400_KEY_INVALID (two nodes for a search by node), CAL_NODE_NOT_FOUND.
struct ResourceWalk {
  std::int32_t key = 0;
  std::uint8_t start[36] = {};  // the key's value in the engine's form
  bool exact = false;
};

// Parses an X.400 search key; `text` is changed in place (each "\/" becomes
// "/"). 0 or CAL_X400_KEY_INVALID (then *search is all zero). `requested` is
// the walk key index the caller asks for (0: none).
[[nodiscard]] MV_Status CheckX400SearchKey(char* text, std::uint32_t requested, X400Search* search);

[[nodiscard]] MV_Status ResourceSearchKeyCheck(SessionContext& ctx, ResourceSearch& search, ResourceWalk* walk);

// The class-1 set of the listed items (mode 1 skips unknown ones); runs inside
// the caller's db_SetOpBegin bracket and makes the new set current.
[[nodiscard]] MV_Status ItemByListSelect(SessionContext& ctx, std::uint32_t mode,
                                         std::span<const kalvor::XItemId> items, std::uint32_t* setId,
                                         std::uint32_t* count);
