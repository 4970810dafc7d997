// The internal functions of groups: membership, access, member lists, the
// personal-directory clean-up, the cascades over an item's groups and the
// choices of the selections. All run inside the caller's transaction or lock
// set and log under the layer's id where they fail.
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "caldb/groups.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "recvalid.h"
#include "caldb/requestq.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "textcase.h"
#include "groups_keys.h"
#include "recorddb/records.h"
#include "lasttime.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

// Compares only the id and node; the third field of XGroupId plays no part in whether two ids name
// the same group.
bool SameGroup(XGroupId a, XGroupId b) { return a.id == b.id && a.nodeId == b.nodeId; }

// Deletes the group with its member records and gives a local group's id
// back to its bin.
MV_Status GroupDeleteWhole(SessionContext& ctx, const char* op, MV_Status failed, XGroupId id) {
  // Finding the group by key makes it the current record, and d_setor then makes that record the
  // current owner of GROUPMEMBERSET. MembersRemove takes no group argument and empties whichever
  // set has the current owner, so it must not run before both calls succeed.
  DB_STATUS st = d_keyfind(GROUPREC_groupKey, IdNodeKey(id.id, id.nodeId).data(), ctx.task, ctx.nodeDb);
  if (st == 0) st = d_setor(GROUPMEMBERSET, ctx.task, ctx.nodeDb);
  if (st != 0) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyfind");
  if (MV_Status mst = MembersRemove(ctx)) return mst;
  // Walking and deleting the members has moved the current record away from the group. d_disdel
  // works on the current record, so the group has to be found again first.
  if ((st = d_keyfind(GROUPREC_groupKey, IdNodeKey(id.id, id.nodeId).data(), ctx.task, ctx.nodeDb)) != 0) {
    return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyfind(2)");
  }
  // Disconnects it from PUBLICGROUPSET too.
  if ((st = d_disdel(ctx.task, ctx.nodeDb)) != 0) return DbFailure(DBLAYER_LOG, failed, st, op, "d_disdel");
  // Only ids that carry this node's id go back to the local bin; a group of another node is
  // deleted without touching it.
  if (id.nodeId == ctx.nodeId) return GroupIdPutBack(ctx, id.id);
  return 0;
}

}  // namespace

// Hands `st` back unchanged, so an operation can end with a return of this call on success and
// failure alike.
MV_Status GroupOpDone(SessionContext& ctx, const char* op, MV_Status st) {
  OperationLastTime(ctx, op);
  if (ctx.enumeration.word != 0) ctx.enumeration.byte = 1;
  return st;
}

// ------------------------------------------------------------ key walks

IdKey GroupOwnerKey(XItemId owner) { return IdKey().u16(owner.itemId).u16(owner.nodeId); }

// The node comes before the item here, the reverse of GroupOwnerKey. Member 300 on node 2 in group
// 5000 of node 1 gives the fields 2, 300, 1, 5000. As the group comes last, all memberships of one
// item lie next to each other, and an all-zero group gives the place where they start.
IdKey MemberKey(XItemId member, XGroupId group) {
  return IdKey().u16(member.nodeId).u16(member.itemId).u16(group.nodeId).u32(group.id);
}

// The closing zero stands for the third field of XGroupId, which the key value has to cover as
// well.
IdKey PersonalDirKey(XGroupId group) { return IdKey().u32(group.id).u16(group.nodeId).u16(0); }

MV_Status GroupsOfOwner(SessionContext& ctx, const char* op, MV_Status failed, XItemId owner,
                        std::vector<GroupRec>* groups) {
  // The walk itself has no upper end, so the owner test stops it at the first group of another
  // owner. Groups are appended to the vector without clearing it, and a walk that fails midway
  // leaves those already read in it.
  return KeyWalk<GroupRec>(ctx, op, failed, GROUPREC_owner, GroupOwnerKey(owner).data(), [&](const GroupRec& g) {
    if (!SameItem(g.owner, owner)) return false;
    groups->push_back(g);
    return true;
  });
}

MV_Status MembershipsOf(SessionContext& ctx, const char* op, MV_Status failed, XItemId member,
                        std::vector<MemberRec>* members) {
  // Group (0, 0) sorts before the item's real memberships. The exact look-up normally misses, and
  // KeyWalk then steps to the first greater key, which is the item's first membership if it has
  // one.
  return KeyWalk<MemberRec>(ctx, op, failed, MEMBERREC_memberKey, MemberKey(member, XGroupId{}).data(),
                            [&](const MemberRec& m) {
                              if (!SameItem(m.member, member)) return false;
                              members->push_back(m);
                              return true;
                            });
}

// ------------------------------------------------------------ membership and access

MV_Status XItemIdGroupMember(SessionContext& ctx, XItemId item, XGroupId group) {
  // The key alone answers the question, so the member record is not read. A hit does make that
  // record current, so a caller working on another record must find it again afterwards.
  const DB_STATUS st = d_keyfind(MEMBERREC_memberKey, MemberKey(item, group).data(), ctx.task, ctx.nodeDb);
  if (st == DB_NOT_FOUND) return CAL_NOT_GROUP_MEMBER;
  if (st != 0) {
    return DbFailure(DBLAYER_LOG, CAL_GROUPMEMBER_LOOKUP_FAILED, st, "XItemIdGroupMember", "d_keyfind");
  }
  return 0;
}

MV_Status XItemIdGroupMemberIs(SessionContext& ctx, XItemId item, XGroupId group, bool* member) {
  *member = false;
  if (IsNobody(item)) return 0;
  const MV_Status st = XItemIdGroupMember(ctx, item, group);
  if (st != 0 && st != CAL_NOT_GROUP_MEMBER) return st;
  *member = st == 0;
  return 0;
}

// A group id below kFirstClientGroupId is refused before visibility is looked at, even for the
// group's owner. After that a public group is open to everyone, the owner passes at any
// visibility, and a restricted group also admits its members. The group is read into a local copy
// and reaches *rec only at the end, so a refusal leaves *rec zero.
MV_Status CanAccessGroup(SessionContext& ctx, XItemId accessor, XGroupId group, GroupRec* rec) {
  *rec = GroupRec{};
  GroupRec g{};
  MV_Status st = GroupGetByXGroupId(ctx, group.id, group.nodeId, &g);
  if (st == CAL_GROUP_NOT_FOUND) return st;
  if (st != 0) return LayerFailure(DBLAYER_LOG, CAL_GROUPACCESS_FAILED, "CanAccessGroup: GroupGetByXGroupId");
  if (g.xGroupId.id < kFirstClientGroupId) return CAL_NO_RIGHT;
  g.g_20 = XItemId{};
  if (g.private_ != GROUP_PUBLIC && !SameItem(g.owner, accessor)) {
    // Any value other than public or restricted is handled as private, so an unknown visibility
    // refuses access to everyone but the owner.
    if (g.private_ != GROUP_RESTRICTED) return CAL_NO_RIGHT;
    bool member = false;
    if ((st = XItemIdGroupMemberIs(ctx, accessor, group, &member)) != 0) {
      return LayerFailure(DBLAYER_LOG, CAL_GROUPACCESS_FAILED, "CanAccessGroup: XItemIdGroupMember");
    }
    if (!member) return CAL_NO_RIGHT;
  }
  *rec = g;
  return 0;
}

MV_Status SelectGroupBySearchKey(SessionContext& ctx, const GroupRec& group, const GroupSearch& search,
                                 std::uint32_t include, std::uint32_t exclude, bool adminSwitch, bool exact,
                                 bool* goOn) {
  // The overload called below takes no session, only plain values. This closure carries the
  // session to the member look-up for it.
  const GroupMemberTest isMember = [&ctx](XItemId item, XGroupId id) { return XItemIdGroupMember(ctx, item, id); };
  return SelectGroupBySearchKey(ctx.actingItem, ctx.nodeId, group, search, include, exclude, adminSwitch, exact,
                                goOn, isMember);
}

// ------------------------------------------------------------ member lists

MV_Status MembersRemove(SessionContext& ctx) {
  for (;;) {
    // Each pass asks for the first member again, because the previous one has just been deleted
    // and gives no position to continue from. An empty set ends the loop on the first pass.
    DB_STATUS st = d_findfm(GROUPMEMBERSET, ctx.task, ctx.nodeDb);
    if (st == DB_END_OF_SET) return 0;
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_MEMBERSREMOVE_FAILED, st, "MembersRemove", "d_findfm");
    if ((st = d_disdel(ctx.task, ctx.nodeDb)) != 0) {
      return DbFailure(DBLAYER_LOG, CAL_MEMBERSREMOVE_FAILED, st, "MembersRemove", "d_disdel");
    }
  }
}

// Members stored before a failing entry stay stored when this returns, so the caller's transaction
// has to undo them.
MV_Status MemberListCheckAdd(SessionContext& ctx, std::span<const MemberRec> members, XGroupId group) {
  for (const MemberRec& m : members) {
    // The limit is 256: item 255 is refused as reserved, item 256 goes on to the further checks.
    if (m.member.itemId < kFirstUserItem) return CAL_RESERVED_ITEM;
    if (!GroupMemberValuesCheck(m, kCheckCreate)) return CAL_GROUP_MEMBER_INVALID;
    if (MV_Status st = XItemIdExist(ctx, m.member)) return st;
    // Only the member id is taken from the list entry. The group comes from the parameter,
    // whatever the entry says, and the remaining fields start at zero.
    MemberRec rec{};
    rec.member = m.member;
    rec.groupId = group.id;
    rec.groupNode = group.nodeId;
    const MV_Status st = MemberMakeNew(ctx, rec);
    // Covers a member that was stored earlier and one that appears twice in the same list, since
    // the first occurrence is already stored when the second arrives.
    if (st == CAL_DUPLICATE) return CAL_GROUP_ALREADY_MEMBER;
    if (st != 0) return LayerFailure(DBLAYER_LOG, CAL_MEMBERLISTADD_FAILED, "MemberListCheckAdd: MemberMakeNew");
    // Connects the current record, the member just made, to the current set owner. Nothing between
    // the caller's choice of owner and this call may change that owner, or the member would land
    // in another group's list.
    if (const DB_STATUS dst = d_connect(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) {
      return DbFailure(DBLAYER_LOG, CAL_MEMBERLISTADD_FAILED, dst, "MemberListCheckAdd", "d_connect");
    }
  }
  return 0;
}

// ------------------------------------------------------------ personal directories

MV_Status PersonalDirRefsDel(SessionContext& ctx, std::uint32_t reason, const GroupRec& stored,
                             const GroupRec* newGroup) {
  const char* op = "PersonalDirRefsDel";
  // Who keeps the group as personal directory: nobody when it goes; when it
  // becomes private its owner; when it becomes restricted owner and members.
  bool keepOwner = false;
  bool keepMembers = false;
  if (reason == PERSONALDIR_REWRITE) {
    if (newGroup == nullptr) return 0;
    const std::uint32_t was = stored.private_;
    const std::uint32_t now = newGroup->private_;
    // Visibility falls from public to restricted to private, and only a step down can take the
    // group away from someone. Restricted to public, or an unchanged value, returns without a
    // walk.
    const bool lessVisible = (was == GROUP_PUBLIC && (now == GROUP_PRIVATE || now == GROUP_RESTRICTED)) ||
                             (was == GROUP_RESTRICTED && now == GROUP_PRIVATE);
    if (!lessVisible) return 0;
    keepOwner = true;
    keepMembers = now == GROUP_RESTRICTED;
  } else if (reason != PERSONALDIR_DELETE) {
    return 0;
  }
  const XGroupId group = stored.xGroupId;
  // On a rewrite the new owner counts. If ownership changes together with the visibility, the
  // former owner keeps the directory only by being a member of a restricted group.
  const XItemId owner = newGroup != nullptr ? newGroup->owner : stored.owner;
  std::vector<XItemId> users;
  MV_Status st = KeyWalk<ItemRec>(ctx, op, CAL_PERSONALDIR_FAILED, ITEMREC_personalDirectory,
                                  PersonalDirKey(group).data(), [&](const ItemRec& item) {
                                    if (!SameGroup(item.personalDirectory, group)) return false;
                                    users.push_back(item.xItemId);
                                    return true;
                                  });
  if (st != 0) return st;
  for (const XItemId user : users) {
    if (keepOwner && SameItem(user, owner)) continue;
    if (keepMembers) {
      bool member = false;
      // Membership is read from the records as they stand now, so a caller that also changes the
      // member list must do that first. A deletion never gets here, which is why it may run after
      // the members are gone.
      if ((st = XItemIdGroupMemberIs(ctx, user, group, &member)) != 0) {
        return LayerFailure(DBLAYER_LOG, CAL_PERSONALDIR_FAILED, "PersonalDirRefsDel: XItemIdGroupMember");
      }
      if (member) continue;
    }
    const XGroupId none{};
    // The member look-up above may have moved the current record, and d_crwrite writes one field
    // of the current record, so the item is found by its own key each time.
    DB_STATUS dst = d_keyfind(ITEMREC_itemKey, XItemIdKey(user.itemId, user.nodeId).data(), ctx.task, ctx.nodeDb);
    if (dst == 0) dst = d_crwrite(ITEMREC_personalDirectory, &none, ctx.task, ctx.nodeDb);
    if (dst != 0) return DbFailure(DBLAYER_LOG, CAL_PERSONALDIR_FAILED, dst, op, "d_crwrite");
  }
  return 0;
}

// ------------------------------------------------------------ cascades

MV_Status GroupOwnerDeleteAll(SessionContext& ctx, XItemId item) {
  const char* op = "GroupOwnerDeleteAll";
  std::vector<GroupRec> groups;
  if (MV_Status st = GroupsOfOwner(ctx, op, CAL_GROUPOWNERDELETE_FAILED, item, &groups)) return st;
  for (const GroupRec& g : groups) {
    // The order works because `g` is a copy: the clean-up below needs only the group's id, which
    // is still at hand after the record is deleted.
    if (MV_Status st = GroupDeleteWhole(ctx, op, CAL_GROUPOWNERDELETE_FAILED, g.xGroupId)) return st;
    // A directory left pointing at the group would name whatever group later
    // gets its id.
    if (MV_Status st = PersonalDirRefsDel(ctx, PERSONALDIR_DELETE, g, nullptr)) return st;
  }
  return 0;
}

MV_Status GroupOwnerChangeAll(SessionContext& ctx, XItemId item, XItemId replacement, std::uint32_t* changed) {
  const char* op = "GroupOwnerChangeAll";
  *changed = 0;
  std::vector<GroupRec> groups;
  if (MV_Status st = GroupsOfOwner(ctx, op, CAL_GROUPOWNERCHANGE_FAILED, item, &groups)) return st;
  for (const GroupRec& g : groups) {
    DB_STATUS st =
        d_keyfind(GROUPREC_groupKey, IdNodeKey(g.xGroupId.id, g.xGroupId.nodeId).data(), ctx.task, ctx.nodeDb);
    if (st == 0) st = d_crwrite(GROUPREC_owner, &replacement, ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_GROUPOWNERCHANGE_FAILED, st, op, "d_crwrite");
    // Counted after each successful write, so on a failure it tells how many groups had been
    // rewritten by then.
    ++*changed;
  }
  return 0;
}

MV_Status GroupMemberDeleteAll(SessionContext& ctx, XItemId item) {
  const char* op = "GroupMemberDeleteAll";
  std::vector<MemberRec> members;
  if (MV_Status st = MembershipsOf(ctx, op, CAL_GROUPMEMBERDELETE_FAILED, item, &members)) return st;
  for (const MemberRec& m : members) {
    const XGroupId group{m.groupId, m.groupNode, 0};
    DB_STATUS st = d_keyfind(MEMBERREC_memberKey, MemberKey(item, group).data(), ctx.task, ctx.nodeDb);
    // d_disdel also disconnects the record from its group's member set, so the group need not be
    // made set owner first.
    if (st == 0) st = d_disdel(ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_GROUPMEMBERDELETE_FAILED, st, op, "d_disdel");
  }
  return 0;
}

MV_Status GroupMemberChangeAll(SessionContext& ctx, XItemId item, XItemId replacement) {
  const char* op = "GroupMemberChangeAll";
  std::vector<MemberRec> members;
  if (MV_Status st = MembershipsOf(ctx, op, CAL_GROUPMEMBERCHANGE_FAILED, item, &members)) return st;
  for (const MemberRec& m : members) {
    const XGroupId group{m.groupId, m.groupNode, 0};
    DB_STATUS st = d_keyfind(MEMBERREC_memberKey, MemberKey(item, group).data(), ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_GROUPMEMBERCHANGE_FAILED, st, op, "d_keyfind");
    // Starts from the record as read, because d_recwrite replaces the whole record; only the
    // member changes and the group fields stay.
    MemberRec moved = m;
    moved.member = replacement;
    // If item 300 is in groups 7 and 9 and its replacement 400 is already in 9, the record for
    // group 7 becomes 400's, while the one for group 9 meets the duplicate key and is deleted.
    st = d_recwrite(&moved, ctx.task, ctx.nodeDb);
    // The replacement is a member already: one membership is enough.
    if (st == DB_DUPLICATE) st = d_disdel(ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_GROUPMEMBERCHANGE_FAILED, st, op, "d_recwrite");
  }
  return 0;
}

// ------------------------------------------------------------ selections

GroupNameWalk GroupSearchKeyCheck(const GroupSearch& search) {
  GroupNameWalk walk;
  walk.start = std::string(FieldText(search.name));
  // Only one final star is special: "Mar*" becomes the prefix "Mar", "ab**" the prefix "ab*", and
  // "a*b" stays an exact name. An empty name stays exact with an empty start.
  if (!walk.start.empty() && walk.start.back() == '*') {
    walk.start.pop_back();
    walk.exact = false;
  }
  return walk;
}

GroupWalks GroupSelectWalksChoose(bool signedOn, std::uint32_t include, std::uint32_t exclude, bool adminFlag) {
  constexpr std::uint32_t O = 0x01, P = 0x02, R = 0x04, S = 0x08, M = 0x10, V = 0x20;
  // Without a sign-on only the public walk runs, whatever the masks say.
  if (!signedOn) return {false, true, false, false};
  // V is not among the bits the general rule below looks at. Without this case, V alone would look
  // like an empty mask there and start the public and member walks too.
  if (include == V && exclude == 0) return {true, false, false, false};
  // O is missing from the tested bits, so including O along with this exclusion gives the same
  // own-only result.
  if ((include & (S | M | P | V | R)) == 0 && exclude == (P | R)) return {true, false, false, false};
  if (include == (P | R) && exclude == 0) return {true, true, true, false};
  if (include == S && exclude == 0) return {false, false, false, adminFlag};
  if (include == 0 && exclude == V) return {true, true, true, false};
  // R and V have no walk of their own, so they are masked out here and added at the end.
  const std::uint32_t f = include & (O | P | S | M);
  const std::uint32_t x = exclude & (O | P | S | M);
  const auto in = [&](std::uint32_t bit) { return (f & bit) != 0; };
  const auto out = [&](std::uint32_t bit) { return (x & bit) != 0; };
  GroupWalks w;
  if (f == 0 && x == 0) {
    w = {true, true, true, false};
  } else if (f == 0) {
    // With exclusions only, every walk runs that is not excluded: excluding M leaves own and
    // public, plus sysop when adminFlag is set.
    w = {!out(O), !out(P), !out(M), adminFlag && !out(S)};
  } else if (x == 0) {
    w = {in(O), in(P), in(M), adminFlag && in(S)};
  } else {
    // With both masks in use a walk must be included and not excluded. Including O and P while
    // excluding P runs only the own walk.
    w = {in(O) && !out(O), in(P) && !out(P), in(M) && !out(M), adminFlag && in(S) && !out(S)};
  }
  // R needs two walks, as restricted groups are reached through ownership or membership. This is
  // added after the rules above, so it can switch on a walk they left off.
  if ((include & R) != 0 && (exclude & R) == 0) w.own = w.member = true;
  if ((include & V) != 0 && (exclude & V) == 0) w.own = true;
  return w;
}

MV_Status PostSelectGroup(SessionContext& ctx, XGroupId group, std::uint32_t maxCount, std::uint32_t* count,
                          bool* more) {
  // A maxCount of 0 means no limit. With maxCount 2 and two groups counted, the next call sets
  // *more and returns 0, so the caller must look at *more to know when to stop.
  if (maxCount != 0 && *count >= maxCount) {
    *more = true;
    return 0;
  }
  if (MV_Status st = GroupGetByXGroupId(ctx, group.id, group.nodeId, nullptr)) {
    return MV_LogFailure(DBLAYER_LOG, st, "PostSelectGroup: GroupGetByXGroupId");
  }
  const MV_Status st = SetSelectMemberToCurrent(ctx, &group);
  // The walks overlap: a public group owned by the acting item can turn up in both the own and the
  // public walk. The set recognises the second arrival, which keeps *count equal to the number of
  // groups added.
  if (st == SET_ALREADY_MEMBER) return 0;
  // A set that cannot take the member is reported, not taken for a shorter
  // selection (logged where it failed).
  if (st != 0) return st;
  ++*count;
  return 0;
}
