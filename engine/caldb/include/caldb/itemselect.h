// Item selections: result sets of items (class SETCLASS_ITEM) chosen by node,
// group membership, rights granted to or by an item, an explicit list, an
// X.400 search key over name and address, or as resources by name, number or
// node. The client reads the set page by page with db_ItemEnum, which never
// hands out a password.
//
// Every db_ operation takes the session first and a mode: 0 builds a new set
// and returns its id, 1 only counts (set id 0) except where stated. Each reads
// the node database under its own lock set without a transaction, writes only
// the session's result set, and ends with the last-activity stamp and the item
// cursor's re-position flag. The outputs are 0 on failure, and a failed
// selection leaves no set behind. A walk visits each record of its key or
// file at most once, so no selection outlives the node's size; a maximum
// count of 0 means no other limit.
#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/recselect.h"
#include "caldb/status.h"
#include "schema/records.h"

// The X.400 parts by their index in a search key (the walk key index).
enum : std::uint32_t {
  X400_AUTOMATIC = 0,
  X400_SURNAME = 1,
  X400_PRMD = 12,
};

// A search key parsed: the wanted name and address (each part as given, "*"
// where it was not, the walk key's part without its trailing "*"; a part may
// fill its whole field without a NUL), the index of the key the walk follows
// and whether that key's value must match whole.
struct X400Search {
  kalvor::X400Name name{};
  kalvor::X400Address address{};
  std::uint32_t walkKey = 0;
  bool exact = false;
};

// ---- operations

// Every item (node 0) or the items of one node (the local one, or a known
// remote node: CAL_NODE_NOT_FOUND) that ItemSelectMatch takes.
[[nodiscard]] MV_Status db_ItemSelectByNodeId(SessionContext& ctx, std::uint32_t mode, std::uint16_t nodeId,
                                              std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                              std::uint32_t* count);
// The members of a group the acting item may see (mode 0 only):
// CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND; a member whose item is gone,
// CAL_ITEM_NOT_FOUND.
[[nodiscard]] MV_Status db_ItemSelectByGroupId(SessionContext& ctx, std::uint32_t mode, kalvor::XGroupId group,
                                               std::uint32_t include, std::uint32_t exclude, std::uint32_t* setId,
                                               std::uint32_t* count);
// The items that granted rights to `item` (grantee) or were granted rights by
// it (grantor), each once, through the security records the security masks
// take. CAL_ITEM_NOT_FOUND for an unknown item.
[[nodiscard]] MV_Status db_ItemSelectForGrantee(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                std::uint32_t include, std::uint32_t exclude,
                                                std::uint32_t secInclude, std::uint32_t secExclude,
                                                std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status db_ItemSelectForGrantor(SessionContext& ctx, std::uint32_t mode, kalvor::XItemId item,
                                                std::uint32_t include, std::uint32_t exclude,
                                                std::uint32_t secInclude, std::uint32_t secExclude,
                                                std::uint32_t* setId, std::uint32_t* count);
// The listed items (distinct). Both modes build the set: mode 0 refuses an
// unknown item (CAL_ITEM_NOT_FOUND), mode 1 skips it.
[[nodiscard]] MV_Status db_ItemSelectByXItemIdList(SessionContext& ctx, std::uint32_t mode,
                                                   std::span<const kalvor::XItemId> items, std::uint32_t* setId,
                                                   std::uint32_t* count);
// The items whose name and address match the search key `text` (null: no
// text, CAL_X400_KEY_INVALID), walking the key of `walkKey` (0 to 12, else
// CAL_X400_WALK_KEY_INVALID; 0 chooses). `start` not (0, 0) continues after
// that item (CAL_ITEM_NOT_FOUND when it is gone). With maxCount reached,
// *more is set; *last is the last item selected. The request calls its mask
// `include`, but it leaves out the items it names (a user search sends 22:
// no remote items, resources or operator items).
[[nodiscard]] MV_Status db_ItemSelectByX400(SessionContext& ctx, std::uint32_t mode, const char* text,
                                            std::uint32_t include, std::uint32_t maxCount, std::uint32_t walkKey,
                                            kalvor::XItemId start, std::uint32_t* setId, std::uint32_t* count,
                                            bool* more, kalvor::XItemId* last);
// The resources the search names (ResourceSearchKeyCheck's statuses,
// CAL_ITEM_NOT_FOUND for a start item that is gone). `search` is the
// caller's; its node list stays the caller's.
[[nodiscard]] MV_Status db_ResourceSelect(SessionContext& ctx, std::uint32_t mode, ResourceSearch& search,
                                          std::uint32_t include, std::uint32_t exclude, std::uint32_t maxCount,
                                          std::uint32_t* setId, std::uint32_t* count, bool* more);

// ---- internal functions

// The key a resource search walks, from where, and whether its value must
// match whole. The walked text in `search` loses its trailing "*" and the
// type key's value is filled in. CAL_RESOURCE_SEARCH_TYPE_INVALID,
// CAL_X400_KEY_INVALID (two nodes for a search by node), CAL_NODE_NOT_FOUND.
struct ResourceWalk {
  std::int32_t key = 0;
  std::uint8_t start[36] = {};  // the key's value in the engine's form
  bool exact = false;
};
