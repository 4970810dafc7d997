// The layer's own functions behind caldb/groups.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/groups.h"
#include "caldb/recselect.h"
#include "caldb/status.h"
#include "schema/records.h"
#include "recselect_internal.h"

// How the name selection walks the group name key: from the name, or from
// the prefix before a final "*" (a name of only "*" walks every group).
struct GroupNameWalk {
  std::string start;
  bool exact = true;  // false: a prefix
};

// Which walks a group selection runs, from its masks.
struct GroupWalks {
  bool own = false;
  bool pub = false;
  bool member = false;
  bool sysop = false;
};

// Reasons for clearing personal directories.
enum : std::uint32_t { PERSONALDIR_REWRITE = 1, PERSONALDIR_DELETE = 2 };

// Whether `accessor` may see the group: 0 with the group in *rec (second
// item id cleared), CAL_NO_RIGHT or CAL_GROUP_NOT_FOUND (not logged), else a
// logged failure; *rec is all zero on failure.
[[nodiscard]] MV_Status CanAccessGroup(SessionContext& ctx, kalvor::XItemId accessor, kalvor::XGroupId group,
                                       kalvor::GroupRec* rec);

// 0 member, CAL_NOT_GROUP_MEMBER (not logged), or CAL_GROUPMEMBER_LOOKUP_FAILED.
[[nodiscard]] MV_Status XItemIdGroupMember(SessionContext& ctx, kalvor::XItemId item, kalvor::XGroupId group);

// The same as a flag; (0, 0) is nobody's member and needs no look-up.
[[nodiscard]] MV_Status XItemIdGroupMemberIs(SessionContext& ctx, kalvor::XItemId item, kalvor::XGroupId group,
                                             bool* member);

// The name selection's predicate (recselect.h) with the membership test of
// this node's member records.
[[nodiscard]] MV_Status SelectGroupBySearchKey(SessionContext& ctx, const kalvor::GroupRec& group,
                                               const GroupSearch& search, std::uint32_t include,
                                               std::uint32_t exclude, bool adminSwitch, bool exact, bool* goOn);

// Deletes every member record of the current owner of GROUPMEMBERSET.
[[nodiscard]] MV_Status MembersRemove(SessionContext& ctx);

// Checks and stores the members in list order, connected to the group (the
// current owner of GROUPMEMBERSET); the first failure stops the list.
[[nodiscard]] MV_Status MemberListCheckAdd(SessionContext& ctx, std::span<const kalvor::MemberRec> members,
                                           kalvor::XGroupId group);

[[nodiscard]] GroupNameWalk GroupSearchKeyCheck(const GroupSearch& search);

[[nodiscard]] GroupWalks GroupSelectWalksChoose(bool signedOn, std::uint32_t include, std::uint32_t exclude,
                                                bool adminFlag);

// Counts a selected group once into the current result set: with maxCount
// reached it only sets *more (and the walks stop); a group already in the set
// is not counted again. A failure to read the group is logged and returned.
[[nodiscard]] MV_Status PostSelectGroup(SessionContext& ctx, kalvor::XGroupId group, std::uint32_t maxCount,
                                        std::uint32_t* count, bool* more);

// Clears the personal directory of every item that may no longer use the
// group: all of them when it is deleted; when rewritten and less visible,
// those that are not its owner (private) or neither owner nor member
// (restricted). newGroup is the rewritten group (null for a deletion).
[[nodiscard]] MV_Status PersonalDirRefsDel(SessionContext& ctx, std::uint32_t reason,
                                           const kalvor::GroupRec& stored, const kalvor::GroupRec* newGroup);

// ---- the cascades of item deletion and replacement (caller's transaction)
[[nodiscard]] MV_Status GroupOwnerDeleteAll(SessionContext& ctx, kalvor::XItemId item);

[[nodiscard]] MV_Status GroupOwnerChangeAll(SessionContext& ctx, kalvor::XItemId item, kalvor::XItemId replacement,
                                            std::uint32_t* changed);

[[nodiscard]] MV_Status GroupMemberDeleteAll(SessionContext& ctx, kalvor::XItemId item);

[[nodiscard]] MV_Status GroupMemberChangeAll(SessionContext& ctx, kalvor::XItemId item,
                                             kalvor::XItemId replacement);
