// Groups: named sets of items owned by one item. A public group (private 0)
// is seen and used by everybody and is a member of PUBLICGROUPSET exactly
// while it is public; a private group (1) only by its owner; a restricted
// group (2) by its owner and its members. A group can be an item's personal
// directory; when a group goes, or becomes less visible, the directories
// that may no longer use it are cleared.
//
// The db_ operations take their own lock sets (create 38, add members 39,
// get 40, delete 41, write 42, select 44, enumerate 45, select by name 149)
// and block on the engine's files; the changing ones run in one named
// transaction each, so a failure leaves nothing of the change behind. The
// internal functions run inside the caller's transaction and lock set.
// Records and lists passed in belong to the caller; a selection's result set
// belongs to the session until deleted or the session ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "caldb/recselect.h"
#include "schema/records.h"

// Group ids below this are the node's own (group 1 holds the foreign-id
// store): never issued, read or selected by clients.
inline constexpr std::uint32_t kFirstClientGroupId = 4096;

// The values of a group's `private_` word.
enum : std::uint32_t { GROUP_PUBLIC = 0, GROUP_PRIVATE = 1, GROUP_RESTRICTED = 2 };

// On the wire the owner travels in the second item-id position of a group
// and the first carries (0, 0): exchanges the two, in place.
void GroupXItemIdsSwap(kalvor::GroupRec* group);

// ---- operations

// Creates a group: mode 0 owned by the acting item, mode 1 owned by the
// local SYSOP (public groups only; the acting item needs the right to
// administer SYSOP's public groups unless it is SYSOP). *newId is the new
// group's id, (0, 0) on failure.
[[nodiscard]] MV_Status db_GroupCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::GroupRec& group,
                                       kalvor::XGroupId* newId);
// Rewrites the group named by group.xGroupId (mode 0).
[[nodiscard]] MV_Status db_GroupWrite(SessionContext& ctx, std::uint32_t mode, const kalvor::GroupRec& group);
// type 1 adds the members, type 2 replaces the member list with them; all or
// nothing.
[[nodiscard]] MV_Status db_GroupAddTo(SessionContext& ctx, std::uint32_t type, kalvor::XGroupId group,
                                      std::span<const kalvor::MemberRec> members);
// Deletes the group with its member records (mode 0).
[[nodiscard]] MV_Status db_GroupDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XGroupId group);
// The group as the acting item may see it (mode 0); all zero on failure.
[[nodiscard]] MV_Status db_GroupGetById(SessionContext& ctx, std::uint32_t mode, kalvor::XGroupId group,
                                        kalvor::GroupRec* rec);
// One page of a group result set: call type 1 from the start, 2 continues;
// mode 0; appends at most maxCount groups to `list`.
[[nodiscard]] MV_Status db_GroupEnum(SessionContext& ctx, std::uint32_t callType, std::uint32_t mode,
                                     std::uint32_t setId, std::uint32_t maxCount,
                                     std::vector<kalvor::GroupRec>& list, std::uint32_t* count, bool* ended);
// Selects the groups the masks name (bits of recselect.h's group family)
// into a new result set (mode 0) or only counts them (mode 1, *setId 0);
// maxCount 0 is no limit, reaching it sets *more.
[[nodiscard]] MV_Status db_GroupSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                       std::uint32_t exclude, std::uint32_t maxCount, std::uint32_t* setId,
                                       std::uint32_t* count, bool* more);
// As db_GroupSelect over the groups whose name is the search name (or
// begins with it, when it ends in "*"), in any case.
[[nodiscard]] MV_Status db_GroupSelectByName(SessionContext& ctx, std::uint32_t mode, const GroupSearch& search,
                                             std::uint32_t include, std::uint32_t exclude, std::uint32_t maxCount,
                                             std::uint32_t* setId, std::uint32_t* count, bool* more);
