// The group operations of the session: create, rewrite, member lists,
// delete, read, enumerate and the two selections.
#include "caldb/groups.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "idbins.h"
#include "caldb/idtypes.h"
#include "locksets.h"
#include "recaccess.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "security_rights.h"
#include "caldb/status.h"
#include "groups_keys.h"
#include "opframe.h"
#include "recorddb/records.h"
#include "setkeys.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"
#include "groups_internal.h"

using namespace kalvor;

namespace {

// The item type that GroupCreate refuses when such an item is signed on as itself.
constexpr std::uint16_t kResourceType = 1;

// The node is part of the id, so SYSOP of another node does not compare equal to this one.
XItemId LocalSysop(const SessionContext& ctx) { return XItemId{kSysopItem, ctx.nodeId}; }

// PUBLICGROUPSET follows the group's private word; the group is current.
DB_STATUS PublicSetFollow(SessionContext& ctx, std::uint32_t was, std::uint32_t now, const char** call) {
  // Only a change into or out of GROUP_PUBLIC touches the set; going from restricted to private
  // leaves it alone and returns zero. `call` names the failing step for the caller's log.
  DB_STATUS st = 0;
  if (was == GROUP_PUBLIC && now != GROUP_PUBLIC) {
    *call = "d_discon";
    // d_discon removes the set's current member, so the group, which is the current record, must
    // first be made that member. Without this step another group could be taken out of the set.
    st = d_setmr(PUBLICGROUPSET, ctx.task, ctx.nodeDb);
    if (st == 0) st = d_discon(PUBLICGROUPSET, ctx.task, ctx.nodeDb);
    // The end of the set only says that the group was its last member.
    if (st == DB_END_OF_SET) st = 0;
  } else if (was != GROUP_PUBLIC && now == GROUP_PUBLIC) {
    *call = "d_connect";
    st = d_connect(PUBLICGROUPSET, ctx.task, ctx.nodeDb);
  }
  return st;
}

MV_Status GroupCreate(SessionContext& ctx, std::uint32_t mode, const GroupRec& group, XGroupId* newId) {
  OpFrame op(ctx, "db_GroupCreate", CAL_GROUPCREATE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_RESERVED_ITEM, CAL_NOT_SIGNED_ON,
              CAL_GROUP_INVALID, CAL_RESOURCE_REFUSED});
  // Enter is given 0 instead of `mode`, because 1 has a meaning of its own here; the range is
  // checked just below.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  const XItemId acting = ctx.actingItem;
  const bool sysop = SameItem(acting, LocalSysop(ctx));
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (IsNobody(acting)) return op.Fail(CAL_NOT_SIGNED_ON, "acting item");
  // Ids below kFirstUserItem are reserved, and SYSOP of this node is the only one of them that may
  // create a group.
  if (acting.itemId < kFirstUserItem && !sysop) return op.Fail(CAL_RESERVED_ITEM, "acting item");
  // Checks that need no database access come before BeginOwn, so a bad request takes no locks.
  if (!GroupValuesCheck(group, kCheckCreate)) return op.Fail(CAL_GROUP_INVALID, "GroupValuesCheck");
  if (MV_Status st = op.BeginOwn("GroupCreate", kLockSetGroupCreate)) return st;
  ItemRec item{};
  if (MV_Status st = ItemGetByXItemId(ctx, acting, &item)) return op.Fail(st, "ItemGetByXItemId");
  // A resource is refused only when it signed on itself. Someone else signed on and acting for the
  // resource passes, since the two items then differ.
  if (item.itemType == kResourceType && SameItem(acting, ctx.signedOnItem)) {
    return op.Fail(CAL_RESOURCE_REFUSED, "resource");
  }
  XItemId owner = acting;
  bool held = false;
  // Mode 1 makes a public group in SYSOP's name and needs the administrator right. SYSOP itself
  // skips this branch, being the owner already. In mode 0 a right is needed only for a public
  // group; a private or restricted one asks for none.
  if (mode == 1 && !sysop) {
    if (MV_Status st = CanAdminSysopPublicGroups(ctx, acting, &held))
      return op.Fail(st, "CanAdminSysopPublicGroups");
    if (!held) return op.Fail(CAL_NO_RIGHT, "CanAdminSysopPublicGroups");
    if (group.private_ != GROUP_PUBLIC) return op.Fail(CAL_GROUP_INVALID, "private");
    owner = LocalSysop(ctx);
  } else if (mode == 0 && group.private_ == GROUP_PUBLIC) {
    if (MV_Status st = CanCreatePublicGroups(ctx, acting, &held)) return op.Fail(st, "CanCreatePublicGroups");
    if (!held) return op.Fail(CAL_NO_RIGHT, "CanCreatePublicGroups");
  }
  std::uint32_t id = 0;
  // The id is drawn only after every check has passed, so a refused request uses none up.
  if (MV_Status st = GroupIdGetNext(ctx, &id)) return op.Fail(st, "GroupIdGetNext");
  GroupRec rec = group;
  // The id, the owner and g_20 are set here whatever the caller's record held in those fields.
  rec.xGroupId = XGroupId{id, ctx.nodeId, 0};
  rec.owner = owner;
  rec.g_20 = XItemId{};
  if (MV_Status st = GroupMakeNew(ctx, rec)) return op.Fail(st, "GroupMakeNew");
  // A public group must also be a member of PUBLICGROUPSET, or the walk of PublicGroups would not
  // find it. d_connect acts on the current record, so the new group must still be current.
  if (rec.private_ == GROUP_PUBLIC) {
    if (const DB_STATUS st = d_connect(PUBLICGROUPSET, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_connect");
  }
  // The new id is given out only once the commit has succeeded; until then the caller sees the
  // zero id set by db_GroupCreate.
  if (MV_Status st = op.Commit()) return st;
  *newId = rec.xGroupId;
  return 0;
}

MV_Status GroupWrite(SessionContext& ctx, std::uint32_t mode, const GroupRec& group) {
  OpFrame op(ctx, "db_GroupWrite", CAL_GROUPWRITE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND, CAL_GROUP_INVALID});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.BeginOwn("GroupWrite", kLockSetGroupWrite)) return st;
  GroupRec stored{};
  const XGroupId id = group.xGroupId;
  // The right to manage the group is judged on the stored record, not on the one the caller sent.
  // The stored copy also shows later whether the private word has changed.
  if (MV_Status st = GroupGetByXGroupId(ctx, id.id, id.nodeId, &stored)) return op.Fail(st, "GroupGetByXGroupId");
  // The node's own groups (the foreign-id store among them) are no client's.
  if (id.id < kFirstClientGroupId) return op.Fail(CAL_NO_RIGHT, "system group");
  if (MV_Status st = CanManageGroup(ctx, stored)) return op.Fail(st, "CanManageGroup");
  if (!GroupValuesCheck(group, kCheckRewrite)) return op.Fail(CAL_GROUP_INVALID, "GroupValuesCheck");
  // Gets both versions, because whether a change is allowed can depend on what stood there before.
  if (MV_Status st = CanModifyGroup(ctx, group, stored)) return op.Fail(st, "CanModifyGroup");
  GroupRec rec = group;
  rec.xGroupId = stored.xGroupId;
  rec.g_20 = XItemId{};
  if (MV_Status st = GroupModify(ctx, rec)) return op.Fail(st, "GroupModify");
  // Both follow-up steps hang on the private word alone. From restricted to private,
  // PublicSetFollow does nothing, yet the personal directory references are still gone through.
  if (rec.private_ != stored.private_) {
    const char* call = "";
    if (const DB_STATUS st = PublicSetFollow(ctx, stored.private_, rec.private_, &call)) {
      return op.DbFail(st, call);
    }
    if (MV_Status st = PersonalDirRefsDel(ctx, PERSONALDIR_REWRITE, stored, &rec)) {
      return op.Fail(st, "PersonalDirRefsDel");
    }
  }
  return op.Commit();
}

// Reads the group named by `id` for a change of its members or its deletion
// and makes it the owner of its member set.
MV_Status GroupForChange(SessionContext& ctx, OpFrame& op, XGroupId id, GroupRec* stored) {
  // The lookup comes first, so an absent group is reported as not found even when its id lies in
  // the system range. Failures have already passed through op.Fail, so callers return them as they
  // are.
  if (MV_Status st = GroupGetByXGroupId(ctx, id.id, id.nodeId, stored)) return op.Fail(st, "GroupGetByXGroupId");
  if (id.id < kFirstClientGroupId) return op.Fail(CAL_NO_RIGHT, "system group");
  // d_setor takes the current record as the owner, so no other record may be read between the
  // lookup and this call.
  if (const DB_STATUS st = d_setor(GROUPMEMBERSET, ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_setor");
  return 0;
}

// Type 1 adds the given members to those already there; type 2 replaces the whole list. Other
// types are refused before any lock is taken.
MV_Status GroupAddTo(SessionContext& ctx, std::uint32_t type, XGroupId id, std::span<const MemberRec> members) {
  OpFrame op(ctx, "db_GroupAddTo", CAL_GROUPADDTO_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESERVED_ITEM,
              CAL_GROUP_NOT_FOUND, CAL_GROUP_MEMBER_TWICE, CAL_GROUP_ALREADY_MEMBER, CAL_GROUP_MEMBER_INVALID});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (type != 1 && type != 2) return op.Fail(CAL_BAD_MODE, "type");
  if (MV_Status st = op.BeginOwn("GroupAddTo", kLockSetGroupAddTo)) return st;
  GroupRec stored{};
  if (MV_Status st = GroupForChange(ctx, op, id, &stored)) return st;
  if (MV_Status st = CanManageGroup(ctx, stored)) return op.Fail(st, "CanManageGroup");
  // The old members go before the new list is checked, so a list that repeats some of them does
  // not collide with their old entries. Removal and adding share one operation, which ends with
  // the commit.
  if (type == 2) {
    if (MV_Status st = MembersRemove(ctx)) return op.Fail(st, "MembersRemove");
  }
  if (MV_Status st = MemberListCheckAdd(ctx, members, stored.xGroupId)) return op.Fail(st, "MemberListCheckAdd");
  return op.Commit();
}

// The order matters: members first, then the group record itself, then its id, and last the
// references in personal directories, for which the copy in `stored` is still at hand after the
// record is gone.
MV_Status GroupDeleteById(SessionContext& ctx, std::uint32_t mode, XGroupId id) {
  OpFrame op(ctx, "db_GroupDeleteById", CAL_GROUPDELETE_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.BeginOwn("GroupDeleteById", kLockSetGroupDeleteById)) return st;
  GroupRec stored{};
  if (MV_Status st = GroupForChange(ctx, op, id, &stored)) return st;
  MV_Status st = CanManageGroup(ctx, stored);
  // SYSOP may delete any group of its node.
  if (st == CAL_NO_RIGHT && SameItem(ctx.actingItem, LocalSysop(ctx)) && id.nodeId == ctx.nodeId) st = 0;
  if (st != 0) return op.Fail(st, "CanManageGroup");
  if ((st = MembersRemove(ctx)) != 0) return op.Fail(st, "MembersRemove");
  // Removing the members moved the current record away from the group. This lookup asks for no
  // data and only makes the group current again, since d_disdel deletes whatever record is
  // current.
  if ((st = GroupGetByXGroupId(ctx, id.id, id.nodeId, nullptr)) != 0) return op.Fail(st, "GroupGetByXGroupId");
  // d_disdel also disconnects the record from its sets, so a public group needs no separate step
  // to leave PUBLICGROUPSET.
  if (const DB_STATUS dst = d_disdel(ctx.task, ctx.nodeDb)) return op.DbFail(dst, "d_disdel");
  // Only ids numbered by this node are put back; the id of another node's group does not come from
  // this node's numbering.
  if (id.nodeId == ctx.nodeId && (st = GroupIdPutBack(ctx, id.id)) != 0) return op.Fail(st, "GroupIdPutBack");
  if ((st = PersonalDirRefsDel(ctx, PERSONALDIR_DELETE, stored, nullptr)) != 0) {
    return op.Fail(st, "PersonalDirRefsDel");
  }
  return op.Commit();
}

MV_Status GroupGetById(SessionContext& ctx, std::uint32_t mode, XGroupId id, GroupRec* rec) {
  OpFrame op(ctx, "db_GroupGetById", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_GROUP_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.Read(kLockSetGroupGetById)) return st;
  // CanAccessGroup both decides and fills the record. Its status goes through EndRead, so the read
  // is closed whether access was granted or not.
  MV_Status st = op.EndRead(CanAccessGroup(ctx, ctx.actingItem, id, rec));
  // The record may already be filled when access is refused, so it is emptied before the failure
  // goes back.
  if (st != 0) {
    *rec = GroupRec{};
    return op.Fail(st, "CanAccessGroup");
  }
  return 0;
}

MV_Status GroupEnum(SessionContext& ctx, std::uint32_t callType, std::uint32_t mode, std::uint32_t setId,
                    std::uint32_t maxCount, std::vector<GroupRec>& list, std::uint32_t* count, bool* ended) {
  OpFrame op(ctx, "db_GroupEnum", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_BAD_PAGE_TYPE, CAL_PAGE_NOT_STARTED, CAL_NO_SUCH_SET,
              CAL_WRONG_SET_CLASS, CAL_ZERO_PAGE});
  if (MV_Status st = op.EnterPage(callType, mode, maxCount)) return st;
  if (MV_Status st = db_SetOpBegin(ctx, kLockSetGroupEnum, "GroupEnum")) return op.Fail(st, "db_SetOpBegin");
  std::vector<std::byte> records;
  MV_Status st = SetEnumPage(ctx, SETCLASS_GROUP, callType, setId, maxCount, records, count, ended);
  // The end call is made whatever the page read returned, and it takes that status in, so one test
  // covers both the page and the closing of the operation.
  if ((st = db_SetOpEnd(ctx, kLockSetGroupEnum, st, false)) != 0) {
    *count = 0;
    *ended = false;
    return op.Fail(st, "SetEnumPage");
  }
  // The page arrives as raw bytes. The bound takes whole records only, and memcpy avoids reading a
  // GroupRec from a byte buffer in place. Records are appended, so whatever the caller's list
  // already holds stays.
  for (std::size_t at = 0; at + sizeof(GroupRec) <= records.size(); at += sizeof(GroupRec)) {
    GroupRec g{};
    std::memcpy(&g, records.data() + at, sizeof g);
    g.g_20 = XItemId{};
    list.push_back(g);
  }
  return 0;
}

// The frame both selections run in: db_SetOpBegin and db_SetOpEnd around
// a result set of groups (when one is made) and the administrator flag of
// the acting item; the status and failed step of the work between.
struct Selection {
  // Calls go in the order Begin, the selection's own work, End. The work leaves its result in `st`
  // and the name of its current step in `step`, and End turns the two into the final answer.
  Selection(SessionContext& c, OpFrame& o, std::int32_t lockSet, bool makeSet)
      : ctx(c), op(o), lockSet(lockSet), makeSet(makeSet) {}

  // A nonzero return means that nothing was opened and End must not be called. Later failures,
  // such as that of SetCreate, are kept in `st` while zero is returned, so that the caller still
  // goes on to End and closes the operation.
  [[nodiscard]] MV_Status Begin(const char* name) {
    if (MV_Status begun = db_SetOpBegin(ctx, lockSet, name)) return op.Fail(begun, "db_SetOpBegin");
    if (makeSet) {
      st = SetCreate(ctx, SETCLASS_GROUP, &set);
      if (st == 0) st = SetMakeCurrent(ctx, set.setId, nullptr);
    }
    if (st == 0) {
      step = "CanAdminSysopPublicGroups";
      st = CanAdminSysopPublicGroups(ctx, ctx.actingItem, &admin);
    }
    return 0;
  }

  // keep: the set is the result; otherwise it only served the counting.
  [[nodiscard]] MV_Status End(bool keep, std::uint32_t* setId, std::uint32_t* count, bool* more) {
    // Three outcomes: a successful selection hands over its set, a successful count deletes it and
    // reports a failed deletion, and a failed run deletes it quietly. A set id of 0 means that no
    // set was made, and there is nothing to delete.
    if (st == 0 && keep) {
      *setId = set.setId;
    } else if (st == 0 && set.setId != 0) {
      step = "SetDelete";
      st = SetDelete(ctx, set.setId);
    } else if (set.setId != 0) {
      (void)SetDelete(ctx, set.setId);  // the selection's failure is what is reported
    }
    // A failure wipes all three results, so the caller never sees a count or a set id from a run
    // that broke off.
    if ((st = db_SetOpEnd(ctx, lockSet, st, false)) != 0) {
      *setId = 0;
      *count = 0;
      *more = false;
      return op.Fail(st, step);
    }
    return 0;
  }

  SessionContext& ctx;
  OpFrame& op;
  std::int32_t lockSet;
  bool makeSet;
  // Zeroed at the start, because End reads a set id of 0 as no set.
  kaltmp::SetRec set{};
  bool admin = false;
  // The selections bind references to this and to `step`, so an assignment in their loops is what
  // End later sees.
  MV_Status st = 0;
  const char* step = "SetCreate";
};

// A group one of the selection's walks found, with the flag that says the
// acting item is a member of it.
struct Found {
  GroupRec group;
  bool member;
};

MV_Status WithMemberFlag(SessionContext& ctx, std::vector<GroupRec>& groups, std::vector<Found>* found) {
  // Runs over a finished list, never inside a set walk, so the membership lookups cannot disturb
  // the position of that walk.
  for (const GroupRec& g : groups) {
    bool member = false;
    if (MV_Status st = XItemIdGroupMemberIs(ctx, ctx.actingItem, g.xGroupId, &member)) return st;
    found->push_back({g, member});
  }
  return 0;
}

MV_Status PublicGroups(SessionContext& ctx, std::vector<GroupRec>* groups) {
  // The whole set is collected before anything else is looked up, as d_findnm goes on from the
  // set's current member.
  DB_STATUS st = d_findfm(PUBLICGROUPSET, ctx.task, ctx.nodeDb);
  while (st == 0) {
    GroupRec g{};
    if ((st = d_recread(&g, ctx.task, ctx.nodeDb)) != 0) break;
    groups->push_back(g);
    st = d_findnm(PUBLICGROUPSET, ctx.task, ctx.nodeDb);
  }
  // The end of the set is the normal way out, and an empty set reaches it at once with no groups
  // and no error.
  if (st == DB_END_OF_SET) return 0;
  return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "db_GroupSelect", "d_findnm");
}

// The groups one walk finds, in its order.
MV_Status WalkGroups(SessionContext& ctx, int walk, std::vector<Found>* found) {
  const char* op = "db_GroupSelect";
  const XItemId acting = ctx.actingItem;
  std::vector<GroupRec> groups;
  // The numbers match the positions in the `run` array of GroupSelect, so the two must be changed
  // together.
  switch (walk) {
    case 0:  // own
      if (MV_Status st = GroupsOfOwner(ctx, op, CAL_DB_FAILED, acting, &groups)) return st;
      return WithMemberFlag(ctx, groups, found);
    case 1:  // public
      if (MV_Status st = PublicGroups(ctx, &groups)) return st;
      return WithMemberFlag(ctx, groups, found);
    case 2: {  // the acting item's memberships
      std::vector<MemberRec> members;
      if (MV_Status st = MembershipsOf(ctx, op, CAL_DB_FAILED, acting, &members)) return st;
      for (const MemberRec& m : members) {
        GroupRec g{};
        const MV_Status st = GroupGetByXGroupId(ctx, m.groupId, m.groupNode, &g);
        // A membership whose group is not stored here is passed over and does not end the walk.
        if (st == CAL_GROUP_NOT_FOUND) continue;
        if (st != 0) return st;
        // Being a member does not reveal a private group; only its owner gets it from this walk.
        if (g.private_ == GROUP_PRIVATE && !SameItem(g.owner, acting)) continue;
        // The membership itself led here, so the flag is true without another lookup.
        found->push_back({g, true});
      }
      return 0;
    }
    default: {  // SYSOP's
      if (MV_Status st = GroupsOfOwner(ctx, op, CAL_DB_FAILED, LocalSysop(ctx), &groups)) return st;
      std::vector<Found> sysops;
      if (MV_Status st = WithMemberFlag(ctx, groups, &sysops)) return st;
      // Administering SYSOP's public groups shows none of its private ones,
      // nor restricted ones the acting item is no member of.
      for (const Found& f : sysops) {
        // When SYSOP is the acting item, it owns all of these and sees them all. Anyone else gets
        // the public ones, and the restricted ones only as a member.
        const bool own = SameItem(f.group.owner, acting);
        const std::uint32_t p = f.group.private_;
        if (own || p == GROUP_PUBLIC || (p == GROUP_RESTRICTED && f.member)) found->push_back(f);
      }
      return 0;
    }
  }
}

MV_Status GroupSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                      std::uint32_t maxCount, std::uint32_t* setId, std::uint32_t* count, bool* more) {
  OpFrame op(ctx, "db_GroupSelect", CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  // Counting needs the set too: it tells a group met again by another walk.
  Selection sel(ctx, op, kLockSetGroupSelect, true);
  // Returns only when the operation did not open. Other failures wait in `st`, where the loop
  // condition sees them, and End reports them.
  if (MV_Status st = sel.Begin("GroupSelect")) return st;
  const XItemId acting = ctx.actingItem;
  MV_Status& st = sel.st;
  const char*& step = sel.step;
  const bool admin = sel.admin;
  const GroupWalks w = GroupSelectWalksChoose(!IsNobody(acting), include, exclude, admin);
  // The order counts: a group that several walks could find is taken by the first that runs. The
  // acting item's own public group is selected by walk 0 and skipped by walk 1.
  const bool run[] = {w.own, w.pub, w.member, w.sysop};
  // A group found again by a later walk was counted by the first one.
  std::set<std::pair<std::uint16_t, std::uint32_t>> selected;
  // The test of `more` relies on db_GroupSelect having set it to false. It also stops the
  // remaining walks once the limit is reached, since the inner break leaves only the loop over one
  // walk's groups.
  for (int walk = 0; walk < 4 && st == 0 && !*more; ++walk) {
    if (!run[walk]) continue;
    std::vector<Found> found;
    step = "walk";
    if ((st = WalkGroups(ctx, walk, &found)) != 0) break;
    for (const Found& f : found) {
      const XGroupId id = f.group.xGroupId;
      // The pair of node and number identifies a group, because two nodes may use the same number.
      // Only groups actually selected are remembered; one that did not match is simply tested
      // again if another walk brings it.
      if (selected.contains({id.nodeId, id.id}) ||
          !GroupSelectMatch(acting, ctx.nodeId, f.group, include, exclude, f.member, admin)) {
        continue;
      }
      step = "PostSelectGroup";
      if ((st = PostSelectGroup(ctx, id, maxCount, count, more)) != 0 || *more) break;
      selected.insert({id.nodeId, id.id});
    }
  }
  // Mode 0 keeps the set as the result; mode 1 wants only the count, so the set is deleted.
  return sel.End(mode == 0, setId, count, more);
}

MV_Status GroupSelectByName(SessionContext& ctx, std::uint32_t mode, const GroupSearch& search,
                            std::uint32_t include, std::uint32_t exclude, std::uint32_t maxCount,
                            std::uint32_t* setId, std::uint32_t* count, bool* more) {
  const char* name = "db_GroupSelectByName";
  OpFrame op(ctx, name, CAL_DB_FAILED, {CAL_BASE_NOT_OPEN, CAL_BAD_MODE});
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode > 1) return op.Fail(CAL_BAD_MODE, "mode");
  // Unlike GroupSelect, counting needs no set here: there is a single walk along the name key, not
  // several that could meet the same group.
  Selection sel(ctx, op, kLockSetGroupSelectByName, mode == 0);
  if (MV_Status st = sel.Begin("GroupSelectByName")) return st;
  MV_Status& st = sel.st;
  const char*& step = sel.step;
  const bool admin = sel.admin;
  const GroupNameWalk walk = GroupSearchKeyCheck(search);
  GroupSearch wanted{};
  wanted.nodeId = search.nodeId;
  // Both stay terminated whatever the client sent.
  (void)walk.start.copy(wanted.name, sizeof wanted.name - 1);  // the count copied is not needed
  // Sized after the name field of the record, not that of the search, because it is the starting
  // key for the index on GROUPREC_name.
  char start[sizeof GroupRec{}.name] = {};
  (void)walk.start.copy(start, sizeof start - 1);
  // The walk only collects ids, and the set is filled afterwards, so that the lookups which move
  // the current record stay out of the walk.
  std::vector<XGroupId> chosen;
  if (st == 0) {
    step = "walk";
    // The callback can only say go on or stop, so a failure inside it is carried out in `pick`.
    MV_Status pick = 0;
    st = KeyWalk<GroupRec>(ctx, name, CAL_DB_FAILED, GROUPREC_name, start, [&](const GroupRec& g) {
      bool goOn = true;
      pick = SelectGroupBySearchKey(ctx, g, wanted, include, exclude, admin, walk.exact, &goOn);
      // This tells that no later name can match: a normal end, so `pick` is cleared and the walk
      // is not reported as failed.
      if (!goOn) {
        pick = 0;
        return false;
      }
      // This group does not qualify but later ones may, so the walk goes on.
      if (pick == CAL_NOT_SELECTED) {
        pick = 0;
        return true;
      }
      if (pick != 0) return false;
      // Tested before counting: with a maxCount of 2, the third match sets `more` and the count
      // stays at 2. A maxCount of 0 means no limit.
      if (maxCount != 0 && *count >= maxCount) {
        *more = true;
        return false;
      }
      ++*count;
      chosen.push_back(g.xGroupId);
      return true;
    });
    // A failure of the walk itself comes first; otherwise the one the callback met is taken.
    if (st == 0) st = pick;
  }
  for (std::size_t i = 0; st == 0 && mode == 0 && i < chosen.size(); ++i) {
    step = "SetSelectMemberToCurrent";
    // Read without a record, only to make the group current, since the next call puts the current
    // record into the set.
    st = GroupGetByXGroupId(ctx, chosen[i].id, chosen[i].nodeId, nullptr);
    if (st == 0) st = SetSelectMemberToCurrent(ctx, &chosen[i]);
  }
  return sel.End(mode == 0, setId, count, more);
}

}  // namespace

// The swap undoes itself: a second call restores the record.
void GroupXItemIdsSwap(GroupRec* group) { std::swap(group->owner, group->g_20); }

// The exported functions share one shape: results are cleared first, the inner function runs to
// its end, and GroupOpDone receives its status. The clearing means that a call refused at the
// first check still leaves defined results.
MV_Status db_GroupCreate(SessionContext& ctx, std::uint32_t mode, const GroupRec& group, XGroupId* newId) {
  *newId = XGroupId{};
  return GroupOpDone(ctx, "db_GroupCreate", GroupCreate(ctx, mode, group, newId));
}

MV_Status db_GroupWrite(SessionContext& ctx, std::uint32_t mode, const GroupRec& group) {
  return GroupOpDone(ctx, "db_GroupWrite", GroupWrite(ctx, mode, group));
}

MV_Status db_GroupAddTo(SessionContext& ctx, std::uint32_t type, XGroupId group,
                        std::span<const MemberRec> members) {
  return GroupOpDone(ctx, "db_GroupAddTo", GroupAddTo(ctx, type, group, members));
}

MV_Status db_GroupDeleteById(SessionContext& ctx, std::uint32_t mode, XGroupId group) {
  return GroupOpDone(ctx, "db_GroupDeleteById", GroupDeleteById(ctx, mode, group));
}

MV_Status db_GroupGetById(SessionContext& ctx, std::uint32_t mode, XGroupId group, GroupRec* rec) {
  *rec = GroupRec{};
  return GroupOpDone(ctx, "db_GroupGetById", GroupGetById(ctx, mode, group, rec));
}

// The count and the end flag are reset here, but `list` is not emptied.
MV_Status db_GroupEnum(SessionContext& ctx, std::uint32_t callType, std::uint32_t mode, std::uint32_t setId,
                       std::uint32_t maxCount, std::vector<GroupRec>& list, std::uint32_t* count, bool* ended) {
  *count = 0;
  *ended = false;
  return GroupOpDone(ctx, "db_GroupEnum", GroupEnum(ctx, callType, mode, setId, maxCount, list, count, ended));
}

// The zeroes are more than tidy defaults: the inner loop runs only while `more` is false.
MV_Status db_GroupSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                         std::uint32_t maxCount, std::uint32_t* setId, std::uint32_t* count, bool* more) {
  *setId = 0;
  *count = 0;
  *more = false;
  return GroupOpDone(ctx, "db_GroupSelect",
                     GroupSelect(ctx, mode, include, exclude, maxCount, setId, count, more));
}

// The inner function counts up from what `count` holds and compares it with maxCount, so it has to
// start from zero.
MV_Status db_GroupSelectByName(SessionContext& ctx, std::uint32_t mode, const GroupSearch& search,
                               std::uint32_t include, std::uint32_t exclude, std::uint32_t maxCount,
                               std::uint32_t* setId, std::uint32_t* count, bool* more) {
  *setId = 0;
  *count = 0;
  *more = false;
  return GroupOpDone(ctx, "db_GroupSelectByName",
                     GroupSelectByName(ctx, mode, search, include, exclude, maxCount, setId, count, more));
}
