// Tasks between owners: delegation with its coupled copy, the copy's owner
// status, assignment of a whole tree, copies of a task or tree, and the
// removal or hand-over of an owner's tasks.
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "base/log.h"
#include "idbins.h"
#include "caldb/items.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "caldb/tasks.h"
#include "caldb/transactions.h"
#include "opframe.h"
#include "tasks_internal.h"
#include "streams_internal.h"

using namespace kalvor;

namespace {

// Compared with ownerStatus, while kLockedChangeState, also 3, is compared with changeState; the
// two fields are independent.
constexpr std::uint32_t kDelegatableStatus = 3;
constexpr std::uint32_t kMaxOwnerStatus = 4;
constexpr std::uint8_t kLockedChangeState = 3;
constexpr std::size_t kDelegateeReminder = 1;  // the second default reminder pair of the item

// Copy state of a coupling after the other side went away or moved.
constexpr std::uint8_t kStateDelegatorGone = 4;
// Set on the delegator's task when its delegatee leaves and nobody further down the chain takes
// that place.
constexpr std::uint8_t kStateDelegateeGone = 5;
// The two bridged states mark the neighbours of a task taken out of the middle of a chain: each
// now names the other instead of the removed task.
constexpr std::uint8_t kStateDelegatorBridged = 6;
constexpr std::uint8_t kStateDelegateeBridged = 7;

// Any mode other than these two yields false, so the stream is left out of the operation.
bool PassComment(std::uint32_t mode) { return mode == TSK_STREAMS_BOTH || mode == TSK_STREAMS_COMMENT; }
bool PassAttachment(std::uint32_t mode) { return mode == TSK_STREAMS_BOTH || mode == TSK_STREAMS_ATTACHMENT; }
// The copy's id is kept in the delegating task as two separate fields. Rebuilding it here lets
// SameTsk check that both sides of a coupling still name each other.
XTskId CopyOf(const TskRec& t) { return XTskId{t.delegateeTaskId, t.delegateeTaskNode, 0}; }

// Deletes as LocalStreamop's item, so the streams must already belong to it. A failure is only
// logged and the loop goes on, because the callers have settled their own result by then.
void StreamsDelete(SessionContext& ctx, const std::vector<std::uint32_t>& ids, const char* text) {
  for (const std::uint32_t id : ids) {
    // Zero stands for no stream; db_TskDelegate passes both its ids even when one or neither was
    // filled.
    if (id == 0) continue;
    if (const MV_Status st = LockStreamDelete(ctx, LocalStreamop(ctx), id)) WriteErrLog(DBOPS_LOG, st, text);
  }
}

// Copies of the task's streams for a delegation, STREAMOP's, in a transaction
// of their own. Only the owner's task is copied; any refusal shows in the
// delegation itself.
MV_Status StreamsForXTskIdCopy(SessionContext& ctx, XTskId id, std::uint32_t mode, std::uint32_t* comment,
                               std::uint32_t* attach) {
  *comment = 0;
  *attach = 0;
  // db_TskDelegate calls this between its own Enter and Begin, so this transaction has ended
  // before the one for the delegation starts.
  OpFrame f(ctx, "StreamsForXTskIdCopy", CAL_DB_FAILED, {CAL_TSK_NOT_FOUND});
  if (MV_Status st = f.Begin("StreamsForXTskIdCopy", kLockSetTskStreamsCopy)) return st;
  TskRec t{};
  // Any read error also counts as success with both ids 0. The delegation reads the same task
  // again and returns the real reason.
  if (TskRead(ctx, id, &t) != 0 || !SameItem(t.owner, ctx.actingItem)) return 0;
  const XItemId op = LocalStreamop(ctx);
  if (PassComment(mode) && t.commentStream != 0) {
    const MV_Status st = StreamCopy(ctx, op, op, comment, t.commentStream);
    // A task may name a stream that no longer exists; that must not block the delegation, so only
    // other errors stop it.
    if (st != 0 && st != STREAM_NOT_FOUND) return f.Fail(st, "StreamCopy");
  }
  if (PassAttachment(mode) && t.attachment.streamId != 0) {
    const MV_Status st = StreamCopy(ctx, op, op, attach, t.attachment.streamId);
    if (st != 0 && st != STREAM_NOT_FOUND) return f.Fail(st, "StreamCopy");
  }
  const MV_Status st = f.Commit();
  // After a failed commit the copies do not stand, so their ids must not reach the caller.
  if (st != 0) *comment = *attach = 0;
  return st;
}

}  // namespace

// Works in two transactions: the first copies the streams for LocalStreamop's item, the second
// creates the delegatee's copy of the task, couples both records and hands over the streams. If
// the second fails, the stream copies from the first are already committed and have to be deleted
// separately.
MV_Status db_TskDelegate(SessionContext& ctx, std::uint32_t streamMode, XTskId id, XItemId delegatee) {
  std::uint32_t comment = 0;
  std::uint32_t attach = 0;
  MV_Status result = 0;
  {
    OpFrame f(ctx, "db_TskDelegate", CAL_DB_FAILED,
              {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESERVED_ITEM,
               CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE, CAL_TSK_OWNER_STATUS_RANGE, CAL_TSK_DELEGATED,
               CAL_TSK_HAS_SUBTASKS, CAL_TSK_CHANGE_STATE, CAL_TSK_OWNER_STATUS_NOT_3, CAL_TSK_DELEGATE_TO_OWNER,
               CAL_TSK_IN_CHAIN});
    if (MV_Status st = f.Enter(0, OpRight::kAny)) return st;
    if (streamMode > TSK_STREAMS_COMMENT) return f.Fail(CAL_BAD_MODE, "stream mode");
    // Item ids below 256 are reserved: 255 is refused, 256 is accepted.
    if (delegatee.itemId < 256) return f.Fail(CAL_RESERVED_ITEM, "delegatee");
    if (MV_Status st = StreamsForXTskIdCopy(ctx, id, streamMode, &comment, &attach))
      return f.Fail(st, "StreamsForXTskIdCopy");
    // The lambda catches each early return in result, so that control still reaches the clean-up
    // after the block. The block itself ends f before that clean-up starts.
    result = [&]() -> MV_Status {
      if (MV_Status st = f.Begin("TskDelegate", kLockSetTskDelegate)) return st;
      ItemRec item{};
      // The record proves that the delegatee exists and also supplies the reminder defaults for
      // the copy.
      if (MV_Status st = ItemGetByXItemId(ctx, delegatee, &item)) return f.Fail(st, "ItemGetByXItemId");
      TskRec t{};
      if (MV_Status st = TskRead(ctx, id, &t)) return f.Fail(st, "TskGetByXTskId");
      if (!SameItem(t.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
      if (SameItem(delegatee, t.owner)) return f.Fail(CAL_TSK_DELEGATE_TO_OWNER, "delegatee");
      // Only this one record is copied, so a task with sub-tasks would reach the delegatee without
      // them.
      if (t.subTaskCount != 0) return f.Fail(CAL_TSK_HAS_SUBTASKS, "sub-tasks");
      // The task has room for a single coupling; a second delegation would overwrite the link to
      // the first copy.
      if (!IsNobody(t.delegatee)) return f.Fail(CAL_TSK_DELEGATED, "delegatee");
      if (t.changeState == kLockedChangeState) return f.Fail(CAL_TSK_CHANGE_STATE, "change state");
      if (t.ownerStatus != kDelegatableStatus) return f.Fail(CAL_TSK_OWNER_STATUS_NOT_3, "owner status");
      std::uint32_t now = 0;
      if (MV_Status st = TskNow(&now)) return f.Fail(st, "current time");
      std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
      // Climbs from copy to delegating task to keep the chain free of repeated owners. If A
      // delegated to B and B now tries to delegate to A, the first step reads A's task and refuses
      // with CAL_TSK_IN_CHAIN. The set of visited ids stops the loop if the links form a ring.
      for (XTskId up = t.delegatorTask; !IsZeroTsk(up);) {
        if (!seen.insert({up.id, up.nodeId}).second) return f.Fail(CAL_TSK_TREE_BROKEN, "delegation chain");
        TskRec d{};
        const MV_Status st = TskRead(ctx, up, &d);
        // A delegating task that is gone simply ends the chain; the owners below it have already
        // been checked.
        if (st == CAL_TSK_NOT_FOUND) break;
        if (st != 0) return f.Fail(st, "TskGetByXTskId");
        if (SameItem(d.owner, delegatee)) return f.Fail(CAL_TSK_IN_CHAIN, "delegation chain");
        up = d.delegatorTask;
      }
      // Starts from the whole record, so every field not replaced below passes to the delegatee.
      // The checks above guarantee that subTaskCount is 0 and that changeState is not the locked
      // one.
      TskRec c = t;
      c.xTskId = XTskId{0, ctx.nodeId, 0};
      if (MV_Status st = TskIdGetNext(ctx, &c.xTskId.id)) return f.Fail(st, "TskIdGetNext");
      c.owner = delegatee;
      c.delegator = t.owner;
      // The back link of the coupling. It must match the delegateeTaskId and delegateeTaskNode set
      // in t below, since later operations act on the other side only when the two agree.
      c.delegatorTask = XTskId{t.xTskId.id, t.xTskId.nodeId, 0};
      c.delegatee = XItemId{};
      // The parent belongs to the delegator's tree, so the copy starts as a top-level task of its
      // new owner.
      c.parentTask = XTskId{};
      c.delegateeTaskId = 0;
      c.delegateeTaskNode = 0;
      c.attendeeLink = XAttendeeId{};
      c.ownerStatus = 1;
      c.delegated = 0;
      c.weight = 1;
      c.startReminder = item.g_436[kDelegateeReminder];
      c.dueReminder = item.g_436[kDelegateeReminder];
      std::memset(&c.attachment, 0, sizeof c.attachment);
      // The attachment's other details are kept only together with a copied stream; without one
      // the whole structure stays zero. The stream id must be the copy's, as the original stream
      // remains with t.
      if (attach != 0) {
        c.attachment = t.attachment;
        c.attachment.streamId = attach;
      }
      c.commentStream = comment;
      c.modified = now;
      t.delegatee = delegatee;
      t.delegateeTaskId = c.xTskId.id;
      t.delegateeTaskNode = c.xTskId.nodeId;
      t.delegated = 1;
      t.modified = now;
      // Both records are written in one transaction, so a coupling with only one side is not
      // committed.
      if (MV_Status st = TskModify(ctx, t)) return f.Fail(st, "TskModify");
      if (MV_Status st = TskMakeNew(ctx, c)) return f.Fail(st, "TskMakeNew");
      for (const std::uint32_t sid : {comment, attach}) {
        if (sid == 0) continue;
        // Ownership moves inside this transaction. If it does not commit, the copies still belong
        // to LocalStreamop's item, which is what StreamsDelete relies on.
        if (MV_Status st = StreamOwnerChange(ctx, ctx.signedOnItem, delegatee, sid))
          return f.Fail(st, "StreamOwnerChange");
      }
      return f.Commit();
    }();
  }
  if (result != 0) StreamsDelete(ctx, {comment, attach}, "db_TskDelegate: LockStreamDelete");
  return result;
}

// Writes the status to the copy and to the task directly above it, and no further. In a chain A to
// B to C, a change by C updates C's copy and B's task, while A's task keeps its status.
MV_Status db_TskOwnerStatusChange(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t status) {
  OpFrame f(ctx, "db_TskOwnerStatusChange", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TSK_NOT_FOUND, CAL_TSK_OWNER_STATUS_RANGE,
             CAL_TSK_NOT_A_COPY, CAL_TSK_DELEGATED});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskOwnerStatusChange", kLockSetTskOwnerStatusChange)) return st;
  TskRec c{};
  if (MV_Status st = TskRead(ctx, id, &c)) return f.Fail(st, "TskGetByXTskId");
  if (!SameItem(c.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
  if (IsNobody(c.delegator)) return f.Fail(CAL_TSK_NOT_A_COPY, "delegator");
  // Only the last task of a chain may set its status here; one that has been delegated on receives
  // it from its own copy.
  if (!IsNobody(c.delegatee)) return f.Fail(CAL_TSK_DELEGATED, "delegatee");
  // Accepts 0 to 4; 5 is the first value refused.
  if (status > kMaxOwnerStatus) return f.Fail(CAL_TSK_OWNER_STATUS_RANGE, "status");
  c.ownerStatus = status;
  // Also clears a mark such as kStateDelegatorBridged left by OwnerTaskVisit. The delegator's task
  // keeps its own changeState.
  c.changeState = 0;
  if (MV_Status st = TskModify(ctx, c)) return f.Fail(st, "TskModify");
  TskRec d{};
  // The copy has already been written at this point, so both changes depend on the one commit at
  // the end; a failure here must not leave the copy changed alone.
  if (MV_Status st = TskRead(ctx, c.delegatorTask, &d)) return f.Fail(st, "delegator's task");
  // The holder of the copy reaches only the task that delegated this very
  // copy, and only its owner status.
  if (!SameTsk(CopyOf(d), c.xTskId)) return f.Fail(CAL_TSK_NOT_FOUND, "delegator's task");
  d.ownerStatus = status;
  if (MV_Status st = TskModify(ctx, d)) return f.Fail(st, "TskModify");
  return f.Commit();
}

// Moves a top-level task and its sub-tasks to a new owner in place: the ids stay the same and no
// copies are made. Streams that are not passed on are parked with LocalStreamop's item and deleted
// only after the commit.
MV_Status db_TskAssign(SessionContext& ctx, std::uint32_t streamMode, XTskId id, XItemId newOwner) {
  std::vector<std::uint32_t> dropped;
  {
    OpFrame f(ctx, "db_TskAssign", CAL_DB_FAILED,
              {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_RESERVED_ITEM,
               CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE, CAL_TSK_IS_A_COPY, CAL_TSK_DELEGATED,
               CAL_TSK_ASSIGN_TO_OWNER, CAL_TSK_HAS_PARENT, CAL_TSK_OWNER_IS_RESOURCE});
    if (MV_Status st = f.Enter(0, OpRight::kAny)) return st;
    if (streamMode > TSK_STREAMS_COMMENT) return f.Fail(CAL_BAD_MODE, "stream mode");
    if (newOwner.itemId < 256) return f.Fail(CAL_RESERVED_ITEM, "new owner");
    if (MV_Status st = f.Begin("TskAssign", kLockSetTskAssign)) return st;
    TskRec t{};
    if (MV_Status st = TskRead(ctx, id, &t)) return f.Fail(st, "TskGetByXTskId");
    ItemRec item{};
    if (MV_Status st = ItemGetByXItemId(ctx, newOwner, &item)) return f.Fail(st, "ItemGetByXItemId");
    if (!SameItem(t.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
    if (SameItem(t.owner, newOwner)) return f.Fail(CAL_TSK_ASSIGN_TO_OWNER, "new owner");
    if (item.itemType == ITEM_RESOURCE) return f.Fail(CAL_TSK_OWNER_IS_RESOURCE, "new owner");
    if (MV_Status st = TskCanAssign(ctx, ctx.actingItem, newOwner)) return f.Fail(st, "TskCanAssign");
    // A sub-task cannot move alone, because its parent would stay with the old owner.
    if (!IsZeroTsk(t.parentTask)) return f.Fail(CAL_TSK_HAS_PARENT, "parent");
    if (!IsNobody(t.delegator)) return f.Fail(CAL_TSK_IS_A_COPY, "delegator");
    if (!IsNobody(t.delegatee)) return f.Fail(CAL_TSK_DELEGATED, "delegatee");
    std::vector<TskRec> tree;
    // The result includes the root itself, which is why t is not written separately below.
    if (MV_Status st = TskTree(ctx, t, &tree)) return f.Fail(st, "TskTree");
    // A coupling inside the tree would name the old owner on its other side.
    for (const TskRec& k : tree) {
      if (!IsNobody(k.delegatee)) return f.Fail(CAL_TSK_DELEGATED, "delegated sub-task");
      if (!IsNobody(k.delegator)) return f.Fail(CAL_TSK_IS_A_COPY, "delegated copy in the tree");
    }
    std::uint32_t now = 0;
    if (MV_Status st = TskNow(&now)) return f.Fail(st, "current time");
    for (TskRec& k : tree) {
      k.owner = newOwner;
      k.modified = now;
      // An attendance names a person, so the link is turned to the new owner's attendance at the
      // same event. If the new owner does not attend, the link is cleared; any other error stops
      // the assignment.
      if (!IsZeroAttendance(k.attendeeLink)) {
        XAttendeeId moved = k.attendeeLink;
        moved.xItemId = newOwner;
        const MV_Status st = XAttendeeIdExist(ctx, moved);
        if (st != 0 && st != CAL_ATTENDEE_NOT_FOUND) return f.Fail(st, "XAttendeeIdExist");
        k.attendeeLink = st == 0 ? moved : XAttendeeId{};
      }
      if (!IsZeroProject(k.project)) {
        ProjectRec p{};
        if (MV_Status st = ProjectGetByXProjectId(ctx, k.project.id, k.project.nodeId, &p))
          return f.Fail(st, "ProjectGetByXProjectId");
        // A project that is not public stays behind with the old owner, so the task loses its link
        // to it.
        if (p.publicFlag != kPublicProject) k.project = XProjectId{};
      }
      if (k.commentStream != 0) {
        const bool pass = PassComment(streamMode);
        // With TSK_STREAMS_COMMENT the comment stream goes to the new owner, while an attachment
        // goes to LocalStreamop's item and is cleared from the task. Changing the owner rather
        // than deleting here means that a failed transaction leaves the stream with its task.
        if (MV_Status st =
                StreamOwnerChange(ctx, ctx.signedOnItem, pass ? newOwner : LocalStreamop(ctx), k.commentStream))
          return f.Fail(st, "StreamOwnerChange");
        if (!pass) {
          dropped.push_back(k.commentStream);
          k.commentStream = 0;
        }
      }
      if (k.attachment.streamId != 0) {
        const bool pass = PassAttachment(streamMode);
        if (MV_Status st = StreamOwnerChange(ctx, ctx.signedOnItem, pass ? newOwner : LocalStreamop(ctx),
                                             k.attachment.streamId))
          return f.Fail(st, "StreamOwnerChange");
        if (!pass) {
          dropped.push_back(k.attachment.streamId);
          std::memset(&k.attachment, 0, sizeof k.attachment);
        }
      }
      if (MV_Status st = TskModify(ctx, k)) return f.Fail(st, "TskModify");
    }
    // Must return before the deletion: without a commit the tasks still refer to the streams in
    // dropped.
    if (MV_Status st = f.Commit()) return st;
  }
  // The assignment is already final, so a stream that cannot be deleted does not change the
  // result.
  StreamsDelete(ctx, dropped, "db_TskAssign: LockStreamDelete");
  return 0;
}

// First half of copying a task: it duplicates the streams and lists them, one entry per task. The
// list then goes to db_TskCopy with the same id and mode. Until then the duplicates belong to
// LocalStreamop's item.
MV_Status db_TskStreamsCopy(SessionContext& ctx, std::uint32_t mode, XTskId id, TskStreamList* list) {
  OpFrame f(ctx, "db_TskStreamsCopy", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON, CAL_TSK_NOT_FOUND});
  // Cleared before any check, so a refused call leaves no entries from an earlier one.
  list->clear();
  if (MV_Status st = f.Enter(0, OpRight::kSignedOn)) return st;
  if (mode != 0 && mode != 1) return f.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = f.Begin("TskStreamsCopy", kLockSetTskStreamsCopy)) return st;
  TskRec t{};
  // The right to view is enough; the task may belong to someone else, a case db_TskCopy handles
  // separately.
  if (MV_Status st = TskCanView(ctx, mode, id, ctx.actingItem, &t)) return f.Fail(st, "TskCanView");
  // Mode 0 works on this single task; mode 1 replaces the vector with the whole tree.
  std::vector<TskRec> tree{t};
  if (mode == 1) {
    if (MV_Status st = TskTree(ctx, t, &tree)) return f.Fail(st, "TskTree");
  }
  const XItemId op = LocalStreamop(ctx);
  for (const TskRec& k : tree) {
    TskStreamCopy e;
    e.task = XTskId{k.xTskId.id, k.xTskId.nodeId, 0};
    struct Side {
      std::uint32_t from;
      std::uint32_t* to;
      const char* text;
    };
    for (const Side& side :
         {Side{k.commentStream, &e.commentStream, "OneTskStreamsCopy: missing comment stream for task"},
          Side{k.attachment.streamId, &e.attachStream,
               "OneTskStreamsCopy: missing attached-file stream for task"}}) {
      const std::uint32_t from = side.from;
      std::uint32_t* to = side.to;
      const char* text = side.text;
      if (from == 0) continue;
      const MV_Status st = StreamCopy(ctx, op, op, to, from);
      // A missing stream is logged and entered as 0, so the later copy of the task simply has no
      // such stream.
      if (st == STREAM_NOT_FOUND) {
        WriteErrLog(DBLAYER_LOG, st, text);
        *to = 0;
      } else if (st != 0) {
        list->clear();
        return f.Fail(st, "StreamCopy");
      }
    }
    // Added even when both ids are 0, because db_TskCopy matches entries to tasks by position.
    list->push_back(e);
  }
  if (MV_Status st = f.Commit()) {
    list->clear();
    return st;
  }
  return 0;
}

// Second half of copying: reads the task or tree again, checks it against the list from
// db_TskStreamsCopy and creates new tasks for the acting item, which also receives the listed
// streams.
MV_Status db_TskCopy(SessionContext& ctx, std::uint32_t mode, XTskId id, const TskStreamList& list, XTskId* copy) {
  OpFrame f(ctx, "db_TskCopy", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON, CAL_TSK_NOT_FOUND,
             CAL_TSK_STREAM_LIST});
  *copy = XTskId{};
  // The copies belong to the acting item: there must be one.
  if (MV_Status st = f.Enter(0, OpRight::kSignedOn)) return st;
  if (mode != 0 && mode != 1) return f.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = f.Begin("TskCopy", kLockSetTskCopy)) return st;
  TskRec t{};
  if (MV_Status st = TskCanView(ctx, mode, id, ctx.actingItem, &t)) return f.Fail(st, "TskCanView");
  std::vector<TskRec> tree{t};
  if (mode == 1) {
    if (MV_Status st = TskTree(ctx, t, &tree)) return f.Fail(st, "TskTree");
  }
  std::uint32_t now = 0;
  if (MV_Status st = TskNow(&now)) return f.Fail(st, "current time");
  // Decided once from the root and applied to the whole tree.
  const bool foreign = !SameItem(t.owner, ctx.actingItem);
  std::vector<std::pair<XTskId, XTskId>> made;  // source, copy
  for (std::size_t i = 0; i < tree.size(); ++i) {
    TskRec c = tree[i];
    // Entries must follow the order of the tree. With three tasks and two entries the call fails
    // at i = 2, and a tree that changed order between the two calls fails at the first mismatch.
    if (i >= list.size() || !SameTsk(list[i].task, c.xTskId)) return f.Fail(CAL_TSK_STREAM_LIST, "stream list");
    const TskStreamCopy& e = list[i];
    // Only copies that wait for a task may be given to one.
    for (const std::uint32_t sid : {e.commentStream, e.attachStream}) {
      if (sid == 0) continue;
      StreamRec head{};
      // A list that was already used fails at the owner check below if it holds a stream, because
      // its first use gave that stream to the acting item.
      if (MV_Status st = StreamGetByStreamId(ctx, sid, &head)) return f.Fail(st, "StreamGetByStreamId");
      if (!SameItem(head.STREAMOWNERKEY, LocalStreamop(ctx))) return f.Fail(CAL_TSK_STREAM_LIST, "stream owner");
    }
    c.parentTask = XTskId{};
    if (i > 0) {
      // Translates the parent through the copies made so far, so a parent has to come before its
      // sub-tasks. If task 10 became 50, its sub-task 11 gets parent 50. The root gets no parent,
      // even when its source is a sub-task.
      for (const auto& [from, to] : made) {
        if (SameTsk(from, tree[i].parentTask)) c.parentTask = to;
      }
    }
    // A copy starts outside any delegation; the source keeps its coupling.
    c.delegator = c.delegatee = XItemId{};
    c.delegatorTask = XTskId{};
    c.delegateeTaskId = 0;
    c.delegateeTaskNode = 0;
    if (foreign) {
      if (!IsZeroAttendance(c.attendeeLink)) {
        XAttendeeId moved = c.attendeeLink;
        moved.xItemId = ctx.actingItem;
        const MV_Status st = XAttendeeIdExist(ctx, moved);
        if (st != 0 && st != CAL_ATTENDEE_NOT_FOUND) return f.Fail(st, "XAttendeeIdExist");
        c.attendeeLink = st == 0 ? moved : XAttendeeId{};
      }
      if (!IsZeroProject(c.project)) {
        ProjectRec p{};
        const MV_Status st = ProjectGetByXProjectId(ctx, c.project.id, c.project.nodeId, &p);
        // A project that is gone clears the link here, whereas db_TskAssign fails in that case.
        if (st != 0 && st != CAL_PROJECT_NOT_FOUND) return f.Fail(st, "ProjectGetByXProjectId");
        if (st != 0 || p.publicFlag != kPublicProject) c.project = XProjectId{};
      }
    }
    // Replaces the source's stream ids in the record; keeping them would make two tasks share one
    // stream.
    c.commentStream = e.commentStream;
    c.attachment.streamId = e.attachStream;
    if (e.attachStream == 0) std::memset(&c.attachment, 0, sizeof c.attachment);
    for (const std::uint32_t sid : {e.commentStream, e.attachStream}) {
      if (sid == 0) continue;
      if (MV_Status st = StreamOwnerChange(ctx, ctx.signedOnItem, ctx.actingItem, sid))
        return f.Fail(st, "StreamOwnerChange");
    }
    // A single copy leaves the sub-tasks behind; a tree's copy holds the
    // copies of all of them.
    std::uint32_t kids = 0;
    if (mode == 1) {
      // Counts direct children only. A root with two sub-tasks, one of which has a child of its
      // own, gets 2; in mode 0 it gets 0.
      for (const TskRec& k : tree) kids += SameTsk(k.parentTask, tree[i].xTskId) ? 1 : 0;
    }
    c.subTaskCount = static_cast<std::uint8_t>(kids);
    if (kids == 0) {
      // Without sub-tasks only the low eight bits of rollup are kept: 0x0305 becomes 0x05.
      c.rollup &= 0xFFu;
      c.u32_60 = 0;
    }
    c.owner = ctx.actingItem;
    c.creator = TaskCreator(ctx);
    // From here on c carries its new id, so the source must be looked up through tree[i].
    c.xTskId = XTskId{0, ctx.nodeId, 0};
    if (MV_Status st = TskIdGetNext(ctx, &c.xTskId.id)) return f.Fail(st, "TskIdGetNext");
    c.created = c.modified = now;
    if (MV_Status st = TskMakeNew(ctx, c)) return f.Fail(st, "TskMakeNew");
    made.emplace_back(tree[i].xTskId, c.xTskId);
  }
  // The caller's id stays zero unless the commit succeeds.
  if (MV_Status st = f.Commit()) return st;
  *copy = made.front().second;
  return 0;
}

// ------------------------------------------------------------ owner removed

namespace {

// Hands the tree of `root` to `replacement` (RecursivelyDetachTskById).
MV_Status RecursivelyDetachTskById(SessionContext& ctx, const TskRec& root, XItemId replacement,
                                   std::uint32_t now) {
  // Works through the tree as a flat list: each task is first cut loose from its delegated copy
  // and then written with the new owner, and its streams follow.
  std::vector<TskRec> tree;
  if (MV_Status st = TskTree(ctx, root, &tree)) return st;
  for (TskRec& k : tree) {
    if (!IsNobody(k.delegatee)) {
      TskRec c{};
      const MV_Status st = TskRead(ctx, CopyOf(k), &c);
      if (st != 0 && st != CAL_TSK_NOT_FOUND) return st;
      // The other record is changed only if it points back to this task; otherwise it belongs to a
      // different coupling. The copy stays with its holder as an independent task.
      if (st == 0 && SameTsk(c.delegatorTask, k.xTskId)) {
        c.delegator = XItemId{};
        c.delegatorTask = XTskId{};
        c.changeState = kStateDelegatorGone;
        c.modified = now;
        if (MV_Status s = TskModify(ctx, c)) return s;
      }
    }
    k.owner = replacement;
    // Cleared without looking for an attendance of the replacement, unlike in db_TskAssign.
    k.attendeeLink = XAttendeeId{};
    k.delegator = k.delegatee = XItemId{};
    k.delegatorTask = XTskId{};
    k.delegateeTaskId = 0;
    k.delegateeTaskNode = 0;
    k.modified = now;
    if (MV_Status st = TskModify(ctx, k)) return st;
    for (const std::uint32_t sid : {k.commentStream, k.attachment.streamId}) {
      if (sid == 0) continue;
      const MV_Status st = StreamOwnerChange(ctx, ctx.signedOnItem, replacement, sid);
      // A stream that no longer exists must not block the hand-over of the remaining tasks.
      if (st != 0 && st != STREAM_NOT_FOUND) return st;
    }
  }
  return 0;
}

// Takes one top-level task out of its delegation chain, then deletes its tree or hands it over. If
// B is removed from A to B to C, A's task is linked to C's copy with state 7, and C's copy to A's
// task with state 6.
MV_Status OwnerTaskVisit(SessionContext& ctx, XTskId id, XItemId replacement, std::uint32_t now) {
  TskRec t{};
  if (MV_Status st = TskRead(ctx, id, &t)) return st;
  // Keeps the old links, which are still needed for both neighbours after t has been written
  // without them.
  const TskRec before = t;
  bool hasDelegator = !IsNobody(before.delegator);
  const bool hasDelegatee = !IsNobody(before.delegatee);
  XTskId delegatorTask = before.delegatorTask;
  t.delegator = t.delegatee = XItemId{};
  t.delegatorTask = XTskId{};
  t.delegateeTaskId = 0;
  t.delegateeTaskNode = 0;
  if (MV_Status st = TskModify(ctx, t)) return st;
  if (hasDelegator) {
    TskRec d{};
    const MV_Status st = TskRead(ctx, delegatorTask, &d);
    if (st != 0 && st != CAL_TSK_NOT_FOUND) return st;
    // A delegator's task that is gone or names another copy counts as no delegator, so the copy
    // further down is marked kStateDelegatorGone instead of being bridged.
    if (st == CAL_TSK_NOT_FOUND || !SameTsk(CopyOf(d), before.xTskId)) {
      hasDelegator = false;
    } else if (d.changeState == kLockedChangeState) {
      // In the locked state the chain is cut rather than bridged: this task loses its delegatee
      // even if the removed task had one, and that one's copy becomes independent.
      d.delegatee = XItemId{};
      d.delegateeTaskId = 0;
      d.delegateeTaskNode = 0;
      d.changeState = kStateDelegateeGone;
      if (MV_Status s = TskModify(ctx, d)) return s;
      hasDelegator = false;
    } else {
      // If the removed task had no delegatee, these values are empty and the assignment just ends
      // the coupling, with state 5.
      d.delegatee = before.delegatee;
      d.delegateeTaskId = before.delegateeTaskId;
      d.delegateeTaskNode = before.delegateeTaskNode;
      d.changeState = hasDelegatee ? kStateDelegateeBridged : kStateDelegateeGone;
      d.modified = now;
      if (MV_Status s = TskModify(ctx, d)) return s;
    }
  }
  if (hasDelegatee) {
    TskRec c{};
    const MV_Status st = TskRead(ctx, CopyOf(before), &c);
    if (st != 0 && st != CAL_TSK_NOT_FOUND) return st;
    if (st == 0 && SameTsk(c.delegatorTask, before.xTskId)) {
      // hasDelegator may have been switched off above, so this side gets a link only when the
      // delegator's task was really pointed at it.
      c.delegator = hasDelegator ? before.delegator : XItemId{};
      c.delegatorTask = hasDelegator ? delegatorTask : XTskId{};
      c.changeState = hasDelegator ? kStateDelegatorBridged : kStateDelegatorGone;
      c.modified = now;
      if (MV_Status s = TskModify(ctx, c)) return s;
    }
  }
  if (IsNobody(replacement)) return RecursivelyDeleteTskById(ctx, id, nullptr);
  TskRec fresh{};
  // Read after the coupling was cleared, so the detach step does not touch the root's former
  // neighbours again.
  if (MV_Status st = TskRead(ctx, id, &fresh)) return st;
  const MV_Status st = RecursivelyDetachTskById(ctx, fresh, replacement, now);
  // Any cause is reported as CAL_TSK_DETACH_FAILED, a code that TskOwnerVisitAll passes on
  // unchanged.
  return st == 0 ? 0 : MV_LogFailure(DBLAYER_LOG, CAL_TSK_DETACH_FAILED, "RecursivelyDetachTskById");
}

}  // namespace

// First collects the owner's top-level tasks, then processes them. The passes are separate because
// a visit rewrites or deletes records under the owner key that d_keynext is following. No
// transaction is started here, so the caller must provide one for the changes to stand or fall
// together.
MV_Status TskOwnerVisitAll(SessionContext& ctx, XItemId owner, XItemId replacement) {
  std::uint32_t now = 0;
  if (MV_Status st = TskNow(&now)) return st;
  std::vector<XTskId> tops;
  DB_STATUS e = d_keyfind(TSKREC_owner, &owner, ctx.task, ctx.nodeDb);
  while (e == 0) {
    TskRec t{};
    if (MV_Status st = TskReadRec(ctx, &t)) return st;
    // Keys are in order, so the first record of another owner ends the search.
    if (!SameItem(t.owner, owner)) break;
    // Sub-tasks are skipped because they are handled with the tree of their top-level task.
    if (IsZeroTsk(t.parentTask)) tops.push_back(t.xTskId);
    e = d_keynext(TSKREC_owner, ctx.task, ctx.nodeDb);
  }
  // DB_NOT_FOUND is the normal end of the key, also for an owner without tasks.
  if (e != 0 && e != DB_NOT_FOUND)
    return MV_LogFailure(DBLAYER_LOG, CAL_TSK_OWNERVISIT_FAILED, "TskOwnerVisitAll");
  for (const XTskId id : tops) {
    if (const MV_Status st = OwnerTaskVisit(ctx, id, replacement, now)) {
      // These three codes reach the caller as they are; any other error is logged and becomes
      // CAL_TSK_OWNERVISIT_FAILED. The first failure ends the loop.
      if (st == CAL_TSK_NOT_FOUND || st == CAL_TSK_DETACH_FAILED || st == CAL_TSK_TREE_BROKEN) return st;
      return MV_LogFailure(DBLAYER_LOG, CAL_TSK_OWNERVISIT_FAILED, "TskOwnerVisitAll");
    }
  }
  return 0;
}
