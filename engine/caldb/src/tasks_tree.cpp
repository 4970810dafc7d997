// Task trees: sub-tasks, tree walks, the completion roll-up, the rights and
// the cascades that run inside another operation's transaction.
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "base/clock1991.h"
#include "base/log.h"
#include "dblog.h"
#include "idbins.h"
#include "recaccess.h"
#include "recvalid.h"
#include "security_rights.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/tasks.h"
#include "caldb/events.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "tasks_internal.h"
#include "streams_internal.h"
#include "stamps_internal.h"

using namespace kalvor;

namespace {

// Reads and maintains the links of tasks to their parents, delegated copies and projects. TskRead
// and TskChildren are the reads the rest builds on: TskTree walks down, TskIsAncestor and
// TskCompletionForParentSet walk up, and each walk keeps a set of the ids seen, so that a loop in
// the links ends in CAL_TSK_TREE_BROKEN. TskRightsGet answers for the view and assign checks. The
// changing functions write record by record and return at the first error they cannot pass over,
// leaving the earlier writes to the caller's transaction.
constexpr std::uint32_t kFullTskRights = 22;  // every class, assigning not included
constexpr std::uint32_t kTskRightsType = 3;
constexpr std::uint32_t kAssignBit = 8;
constexpr std::uint32_t kPublicClass = 1;
constexpr std::uint32_t kMaxWeights = 0xFFFFFFu;

std::pair<std::uint32_t, std::uint16_t> Key(XTskId id) { return {id.id, id.nodeId}; }

MV_Status Db(DB_STATUS st, const char* op, const char* call) {
  return st == 0 ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, op, call);
}

// Made up in memory, with no stored record behind it. The type has to be filled in, because the
// checks here and in db_TskEnum refuse a record of another type whatever rights[0] holds.
SecurityRec FullRights(XItemId grantor, XItemId grantee) {
  SecurityRec r{};
  r.securityKey.grantor = grantor;
  r.securityKey.grantee = grantee;
  r.securityKey.securityType = kTskRightsType;
  r.rights[0] = kFullTskRights;
  return r;
}

bool Visible(const SecurityRec& rights, const TskRec& t) {
  return rights.securityKey.securityType == kTskRightsType && TskClassVisible(t.taskClass, rights.rights[0]);
}

}  // namespace

bool IsZeroAttendance(const XAttendeeId& id) {
  static constexpr XAttendeeId kZero{};
  return std::memcmp(&id, &kZero, sizeof id) == 0;
}

bool MayChangeTask(const SessionContext& ctx, const TskRec& task) {
  return SameItem(task.owner, ctx.actingItem) || IsLocalOperator(ctx.actingItem, ctx.nodeId);
}

XItemId TaskCreator(const SessionContext& ctx) {
  return ctx.signedOnItem.itemId >= 256 ? ctx.signedOnItem : ctx.actingItem;
}

MV_Status TskNow(std::uint32_t* now) {
  *now = SecondsSince1991();
  return *now == 0 ? MV_Status{CAL_CLOCK_OUT_OF_RANGE} : 0;
}

MV_Status TskRead(SessionContext& ctx, XTskId id, TskRec* rec) {
  // A zero id stands for no link, so callers can follow an empty parent or delegation field and
  // get a plain not-found.
  if (IsZeroTsk(id)) return CAL_TSK_NOT_FOUND;
  return TskGetByXTskId(ctx, id.id, id.nodeId, rec);
}

MV_Status TskChildren(SessionContext& ctx, XTskId parent, std::vector<TskRec>* kids) {
  kids->clear();
  // Top tasks carry (0, 0) as their parent; searching for it would collect them as if they were
  // sub-tasks of one task.
  if (IsZeroTsk(parent)) return 0;
  const XTskId key{parent.id, parent.nodeId, 0};
  DB_STATUS st = d_keyfind(TSKREC_parentTask, &key, ctx.task, ctx.nodeDb);
  while (st == 0) {
    TskRec t{};
    if (MV_Status s = TskReadRec(ctx, &t)) return s;
    if (!SameTsk(t.parentTask, parent)) return 0;
    if (kids->size() >= kTskMaxSubTasks) {
      return MV_LogFailure(DBLAYER_LOG, CAL_TSK_TREE_BROKEN, "TskChildren: more sub-tasks than a parent holds");
    }
    kids->push_back(t);
    st = d_keynext(TSKREC_parentTask, ctx.task, ctx.nodeDb);
  }
  return st == DB_NOT_FOUND ? 0 : Db(st, "TskChildren", "d_keyfind");
}

MV_Status TskTree(SessionContext& ctx, const TskRec& root, std::vector<TskRec>* tree) {
  tree->assign(1, root);
  std::set<std::pair<std::uint32_t, std::uint16_t>> seen{Key(root.xTskId)};
  std::vector<TskRec> kids;
  // The vector is result and queue in one: R with sub-tasks A and B, and C under A, gives R, A, B,
  // C. The loop goes by index because push_back may move the elements.
  for (std::size_t i = 0; i < tree->size(); ++i) {
    const XTskId id = (*tree)[i].xTskId;
    if (MV_Status st = TskChildren(ctx, id, &kids)) return st;
    for (const TskRec& k : kids) {
      // Without this a loop in the links would make the vector grow without end. The root is in
      // `seen` from the start, so a link back to it is caught too.
      if (!seen.insert(Key(k.xTskId)).second) {
        return MV_LogFailure(DBLAYER_LOG, CAL_TSK_TREE_BROKEN, "TskTree: a task met twice in one tree");
      }
      tree->push_back(k);
    }
  }
  return 0;
}

MV_Status TskIsAncestor(SessionContext& ctx, XTskId task, XTskId from, bool* found) {
  *found = false;
  std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
  for (XTskId cur = from; !IsZeroTsk(cur);) {
    if (SameTsk(cur, task)) {
      *found = true;
      return 0;
    }
    if (!seen.insert(Key(cur)).second) {
      return MV_LogFailure(DBLAYER_LOG, CAL_TSK_TREE_BROKEN, "TskIsAncestor: the parent links go round");
    }
    TskRec t{};
    // A parent link that leads to no task ends the walk as the top does: `found` stays false and
    // the status is 0.
    if (MV_Status st = TskRead(ctx, cur, &t)) return st == CAL_TSK_NOT_FOUND ? 0 : st;
    cur = t.parentTask;
  }
  return 0;
}

TskRollUpValue TskRollUpOf(const std::vector<TskRec>& kids) {
  TskRollUpValue v;
  std::uint64_t weights = 0;
  std::uint64_t sum = 0;
  for (const TskRec& k : kids) {
    weights += k.weight;
    sum += std::uint64_t{k.weight} * k.completion;
  }
  if (weights == 0) {
    // Nobody weighed the sub-tasks: each counts alike.
    for (const TskRec& k : kids) sum += k.completion;
    weights = kids.size();
  }
  // Only the stored value is capped; the average below divides by the full total.
  v.weights = static_cast<std::uint32_t>(weights > kMaxWeights ? kMaxWeights : weights);
  v.sum = static_cast<std::uint32_t>(sum);
  // Adding half the divisor rounds to the nearest: weights 1 and 3 at 50 and 100 give a sum of 350
  // and (350 + 2) / 4 = 88. With no sub-tasks the divisor would be 0, so the answer is 0 outright.
  v.completion = weights == 0 ? 0 : static_cast<std::uint8_t>((sum + weights / 2) / weights);
  return v;
}

MV_Status TskCompletionForParentSet(SessionContext& ctx, XTskId from, XTskId leaving) {
  std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
  std::vector<TskRec> kids;
  // `leaving` is a sub-task of `from` alone, so it is cleared before the next level up.
  for (XTskId cur = from; !IsZeroTsk(cur); leaving = XTskId{}) {
    if (!seen.insert(Key(cur)).second) {
      return MV_LogFailure(DBLAYER_LOG, CAL_TSK_TREE_BROKEN,
                           "TskCompletionForParentSet: the parent links go round");
    }
    TskRec t{};
    if (MV_Status st = TskRead(ctx, cur, &t)) return st;
    // A low byte of 1 marks an entered completion: neither it nor anything above it depends on the
    // sub-tasks.
    if ((t.rollup & 0xFFu) == 1) return 0;
    if (MV_Status st = TskChildren(ctx, cur, &kids)) return st;
    // The leaving sub-task can still have its parent link in the database, and the key read then
    // returns it.
    std::erase_if(kids, [&](const TskRec& k) { return SameTsk(k.xTskId, leaving); });
    if (kids.empty()) return 0;  // a task without sub-tasks keeps what was entered
    const TskRollUpValue v = TskRollUpOf(kids);
    const bool changed = v.completion != t.completion;
    t.completion = v.completion;
    t.rollup = (t.rollup & 0xFFu) | (v.weights << 8);
    t.u32_60 = v.sum;
    if (MV_Status st = TskModify(ctx, t)) return st;
    // `t` was written all the same, since the two accumulators can change while the average does
    // not. The tasks above use only its completion and weight, so nothing changes for them.
    if (!changed) return 0;
    cur = t.parentTask;
  }
  return 0;
}

MV_Status ParentTskDetach(SessionContext& ctx, const TskRec& child, bool stamp) {
  TskRec parent{};
  if (MV_Status st = TskRead(ctx, child.parentTask, &parent)) return st;
  std::vector<TskRec> kids;
  if (MV_Status st = TskChildren(ctx, parent.xTskId, &kids)) return st;
  std::erase_if(kids, [&](const TskRec& k) { return SameTsk(k.xTskId, child.xTskId); });
  // The count follows the sub-tasks there are, whatever the stored one says.
  parent.subTaskCount = static_cast<std::uint8_t>(kids.size());
  if (kids.empty()) {
    parent.rollup &= 0xFFu;
    parent.u32_60 = 0;
  }
  if (stamp) {
    if (MV_Status st = TskLastModifySet(ctx, &parent, 1)) return st;
  }
  // Must be written first: TskCompletionForParentSet reads the parent again from the database and
  // works on that copy, so the new count has to be there.
  if (MV_Status st = TskModify(ctx, parent)) return st;
  return kids.empty() ? 0 : TskCompletionForParentSet(ctx, parent.xTskId, child.xTskId);
}

MV_Status DelegatorTskUnCouple(SessionContext& ctx, const TskRec& copy) {
  TskRec d{};
  const MV_Status st = TskRead(ctx, copy.delegatorTask, &d);
  if (st == CAL_TSK_NOT_FOUND) return 0;
  if (st != 0) return st;
  // The delegating task may by now point to another copy; that link must not be cut.
  if (d.delegateeTaskId != copy.xTskId.id || d.delegateeTaskNode != copy.xTskId.nodeId) return 0;
  d.delegatee = XItemId{};
  d.delegateeTaskId = 0;
  d.delegateeTaskNode = 0;
  return TskModify(ctx, d);
}

MV_Status DelegateeTskUnCouple(SessionContext& ctx, const TskRec& task) {
  TskRec c{};
  const MV_Status st = TskRead(ctx, XTskId{task.delegateeTaskId, task.delegateeTaskNode, 0}, &c);
  if (st == CAL_TSK_NOT_FOUND) return 0;
  if (st != 0) return st;
  if (!SameTsk(c.delegatorTask, task.xTskId)) return 0;
  c.delegator = XItemId{};
  c.delegatorTask = XTskId{};
  return TskModify(ctx, c);
}

MV_Status TskIdsAdjust(SessionContext& ctx, TskRec* task) {
  if (IsNobody(task->creator) || SameItem(task->creator, task->owner)) return 0;
  ItemRec item{};
  const MV_Status st = ItemGetByXItemId(ctx, task->creator, &item);
  if (st != 0 && st != CAL_ITEM_NOT_FOUND) return MV_LogFailure(DBLAYER_LOG, st, "TskIdsAdjust: ItemGetByXItemId");
  // An item made at 2000 cannot have created a task of 1000, so its id was given out again. Equal
  // times keep the creator. Only the record in memory changes; storing it is up to the caller.
  if (st == CAL_ITEM_NOT_FOUND || ItemCreationTimeGet(item) > task->created) task->creator = task->owner;
  return 0;
}

// ------------------------------------------------------------------ rights

MV_Status TskRightsGet(SessionContext& ctx, XItemId grantor, XItemId grantee, SecurityRec* rights) {
  if (SameItem(grantor, grantee) || IsLocalOperator(grantee, ctx.nodeId)) {
    *rights = FullRights(grantor, grantee);
    return 0;
  }
  *rights = SecurityRec{};
  const MV_Status st = UserGrantedRightsByXItemIdGet(ctx, kTskRightsType, grantor, grantee, rights);
  if (st == 0) return 0;
  *rights = SecurityRec{};
  return MV_LogFailure(DBLAYER_LOG, st, "TskRightsGet: UserGrantedRightsByXItemIdGet");
}

MV_Status TskRightsForTskGet(SessionContext& ctx, const TskRec& task, XItemId grantor, XItemId grantee,
                             SecurityRec* rights) {
  if (task.taskClass == kPublicClass) {
    *rights = FullRights(grantor, grantee);
    return 0;
  }
  return TskRightsGet(ctx, grantor, grantee, rights);
}

MV_Status TskCanView(SessionContext& ctx, std::uint32_t mode, XTskId id, XItemId acting, TskRec* copy) {
  if (mode != 0 && mode != 1) return 0;
  TskRec t{};
  if (MV_Status st = TskRead(ctx, id, &t)) return st;
  SecurityRec rights{};
  if (mode == 0) {
    // The rights of a selection: a task the acting item would not be shown
    // in a selection of the owner's tasks is not read by its id either, a
    // class-1 task included when the owner gives no record for the reader
    // nor for everybody.
    const MV_Status st = TskRightsGet(ctx, t.owner, acting, &rights);
    if (st == CAL_SECURITY_NOT_FOUND || (st == 0 && !Visible(rights, t))) return CAL_NO_RIGHT;
    if (st != 0) return st;
    if (copy != nullptr) *copy = t;
    return 0;
  }
  const MV_Status st = TskRightsGet(ctx, t.owner, acting, &rights);
  if (st == CAL_SECURITY_NOT_FOUND) return CAL_NO_RIGHT;
  if (st != 0) return st;
  std::vector<TskRec> tree;
  if (MV_Status s = TskTree(ctx, t, &tree)) return s;
  for (const TskRec& k : tree) {
    // One sub-task of another class, however deep, refuses the whole tree. The class bits in
    // rights[0] are not looked at in this mode, only that the rights are of type 3.
    if (k.taskClass != kPublicClass || rights.securityKey.securityType != kTskRightsType) return CAL_NO_RIGHT;
  }
  if (copy != nullptr) *copy = t;
  return 0;
}

MV_Status TskCanAssign(SessionContext& ctx, XItemId acting, XItemId newOwner) {
  // The full rights of an owner or operator lack the assign bit: only a record
  // of the new owner can grant it.
  SecurityRec rights{};
  const MV_Status st = TskRightsGet(ctx, newOwner, acting, &rights);
  if (st == CAL_SECURITY_NOT_FOUND) return CAL_NO_RIGHT;
  if (st != 0) return st;
  // Rights of 22 are 16 + 4 + 2 and fail the test; 30 has the 8 as well and passes.
  return rights.securityKey.securityType == kTskRightsType && (rights.rights[0] & kAssignBit) != 0
             ? MV_Status{0}
             : MV_Status{CAL_NO_RIGHT};
}

// ---------------------------------------------------------------- cascades

MV_Status RecursivelyDeleteTskById(SessionContext& ctx, XTskId id, std::vector<std::uint32_t>* streams) {
  TskRec root{};
  if (MV_Status st = TskRead(ctx, id, &root)) return st;
  std::vector<TskRec> tree;
  // The tree is copied whole before the first deletion, as the walk needs the parent links. The
  // parent of `id` is not updated here; ParentTskDetach does that.
  if (MV_Status st = TskTree(ctx, root, &tree)) return st;
  // Breadth first backwards: every task goes after all of its sub-tasks.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    const TskRec& t = *it;
    for (const auto& [sid, what] :
         {std::pair{t.commentStream, "comment"}, std::pair{t.attachment.streamId, "attached-file"}}) {
      if (sid == 0) continue;
      const MV_Status st = streams != nullptr ? StreamOwnerChange(ctx, ctx.signedOnItem, LocalStreamop(ctx), sid)
                                              : StreamDelete(ctx, LocalStreamop(ctx), sid);
      // A stream already gone must not keep the task from being deleted; it is not listed either.
      if (st == STREAM_NOT_FOUND || st == CAL_STREAM_NOT_FOUND) {
        WriteErrLogFormat(DBLAYER_LOG, "RecursivelyDeleteTskById: missing %s stream for task", what);
        continue;
      }
      if (st != 0) return st;
      if (streams != nullptr) streams->push_back(sid);
    }
    if (MV_Status st = TskDeleteByXTskId(ctx, t.xTskId.id, t.xTskId.nodeId)) return st;
    // Only an id of this node is put back, and only after its record is gone, so that no free id
    // still has a task.
    if (t.xTskId.nodeId == ctx.nodeId) {
      if (MV_Status st = TskIdPutBack(ctx, t.xTskId.id)) return st;
    }
    // `t` is a copy, so its links can still be followed after the deletion. A partner deleted
    // earlier in this loop reads as not found, which the uncoupling takes as done.
    if (!IsNobody(t.delegator)) {
      if (MV_Status st = DelegatorTskUnCouple(ctx, t)) return st;
    }
    if (!IsNobody(t.delegatee)) {
      if (MV_Status st = DelegateeTskUnCouple(ctx, t)) return st;
    }
  }
  return 0;
}

MV_Status TskRefsDeleteForXProjectId(SessionContext& ctx, XProjectId project, XItemId spare) {
  // (0, 0) is what unlinked tasks hold, so the search would collect all of them.
  if (IsZeroProject(project)) return 0;
  const XProjectId key{project.id, project.nodeId, 0};
  std::vector<TskRec> linked;
  DB_STATUS st = d_keyfind(TSKREC_project, &key, ctx.task, ctx.nodeDb);
  while (st == 0) {
    TskRec t{};
    if (MV_Status s = TskReadRec(ctx, &t)) return s;
    if (t.project.id != project.id || t.project.nodeId != project.nodeId) break;
    linked.push_back(t);
    st = d_keynext(TSKREC_project, ctx.task, ctx.nodeDb);
  }
  if (st != 0 && st != DB_NOT_FOUND) return Db(st, "TskRefsDeleteForXProjectId", "d_keyfind");
  // Changed only after the walk: clearing the project moves a task in the very key that d_keynext
  // follows.
  for (TskRec& t : linked) {
    if (!IsNobody(spare) && SameItem(t.owner, spare)) continue;
    t.project = XProjectId{};
    if (MV_Status s = TskModify(ctx, t)) return s;
  }
  return 0;
}
