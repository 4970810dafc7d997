// The task operations on one task: creation, change, deletion, reads, its
// streams, its links and its place in a tree.
#include "caldb/tasks.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "idbins.h"
#include "caldb/items.h"
#include "idkeys.h"
#include "locksets.h"
#include "recaccess.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "caldb/streams.h"
#include "opframe.h"
#include "tasks_internal.h"
#include "streams_internal.h"
#include "stamps_internal.h"

using namespace kalvor;

namespace {

// These two tell TskValuesCheck which kind of record it is looking at. They have nothing to do
// with the `mode` argument of the operations: db_TskCreate takes only mode 0 and still passes
// kCreateMode, which is 1.
constexpr std::uint32_t kCreateMode = 1;
constexpr std::uint32_t kUpdateMode = 2;

// The stream reads and replacements take mode 0 or 1.
bool ModeZeroOrOne(std::uint32_t mode) { return mode == 0 || mode == 1; }

// The attendance a task is to be linked to: it must exist and be the acting
// item's.
MV_Status AttendanceOfActing(SessionContext& ctx, const XAttendeeId& link, MV_Status notOurs) {
  // Existence comes first, so that a missing attendance keeps its own status; `notOurs` is left
  // for one that exists but belongs to another item.
  if (MV_Status st = XAttendeeIdExist(ctx, link)) return st;
  return SameItem(link.xItemId, ctx.actingItem) ? MV_Status{0} : notOurs;
}

// The project a task is to be linked to: it must exist and be public or the
// acting item's.
MV_Status ProjectOfActing(SessionContext& ctx, XProjectId project, MV_Status notOurs) {
  ProjectRec p{};
  if (MV_Status st = ProjectGetByXProjectId(ctx, project.id, project.nodeId, &p)) return st;
  // The whole `||` expression is the condition of the `?:`. A public project passes whoever owns
  // it; for the others the owner must be the acting item.
  return p.publicFlag == kPublicProject || SameItem(p.owner, ctx.actingItem) ? MV_Status{0} : notOurs;
}

// Compares the raw bytes, so a difference in any member counts as another attendance. For
// db_TskUpdate a difference means only that the attendance is checked again.
bool SameAttendance(const XAttendeeId& a, const XAttendeeId& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a client may change of a stored task.
void TskOnModificationSet(const TskRec& in, TskRec* t) {
  // What is not copied here keeps its stored value: owner and creator, parent and sub-task count,
  // the delegation fields, the comment and the attached file. Those have operations of their own,
  // and a client's values for them are dropped without an error.
  t->taskClass = in.taskClass;
  t->ownerStatus = in.ownerStatus;
  t->changeState = in.changeState;
  t->u8_512 = in.u8_512;
  t->u32_496 = in.u32_496;
  t->u32_516 = in.u32_516;
  t->start = in.start;
  t->due = in.due;
  t->u32_548 = in.u32_548;
  t->startReminder = in.startReminder;
  t->dueReminder = in.dueReminder;
  std::memcpy(t->title, in.title, sizeof t->title);
  t->project = in.project;
  t->attendeeLink = in.attendeeLink;
  t->weight = in.weight;
  // Only the low byte of rollup is the client's; the higher bits stay as stored. With 0x0102
  // stored and 0xFF03 sent, 0x0100 is kept, 0x03 is taken and the result is 0x0103. The merge must
  // stand before TskDerived, so that the test sees the task as it will be written.
  t->rollup = (t->rollup & ~0xFFu) | (in.rollup & 0xFFu);
  // A completion derived from the sub-tasks is never entered.
  if (!TskDerived(*t)) t->completion = in.completion;
}

// Overwrites whatever the client sent in the fields it may not choose. A new task belongs to the
// acting item and has no parent, sub-tasks, delegation, comment or attached file; those come later
// through the operations for them.
void TskOnCreationSet(const SessionContext& ctx, TskRec* t) {
  t->delegator = XItemId{};
  t->delegatee = XItemId{};
  t->delegatorTask = XTskId{};
  t->parentTask = XTskId{};
  // Keeps the client's low byte and clears the rest, so 0x0305 becomes 0x0005. db_TskAttach does
  // the same to a parent that gets its first sub-task.
  t->rollup &= 0xFFu;
  t->delegated = 0;
  t->delegateeTaskNode = 0;
  t->subTaskCount = 0;
  t->u32_60 = 0;
  std::memset(&t->attachment, 0, sizeof t->attachment);
  t->commentStream = 0;
  t->delegateeTaskId = 0;
  t->ownerStatus = 3;
  t->changeState = 1;
  t->owner = ctx.actingItem;
  t->creator = TaskCreator(ctx);
  // The id 0 only holds the place until db_TskCreate has TskIdGetNext fill it in; the node is this
  // one from the start.
  t->xTskId = XTskId{0, ctx.nodeId, 0};
}

// A stream a replacement gives to a task: one the session uploaded (still
// STREAMOP's, changed last by the signed-on or the acting item) or the
// owner's already. Naming any other stream would take it from its owner.
MV_Status NewStreamCheck(SessionContext& ctx, std::uint32_t id, XItemId owner) {
  // 0 means that the task is to have no stream, so there is nothing to look up.
  if (id == 0) return 0;
  StreamRec head{};
  if (MV_Status st = StreamGetByStreamId(ctx, id, &head)) return st;
  if (SameItem(head.STREAMOWNERKEY, owner)) return 0;
  // The owner alone does not settle it, since a stream another item uploaded can be STREAMOP's
  // too; the changer tells them apart.
  const bool uploaded = SameItem(head.STREAMOWNERKEY, LocalStreamop(ctx)) &&
                        (SameItem(head.changer, ctx.signedOnItem) || SameItem(head.changer, ctx.actingItem));
  return uploaded ? MV_Status{0} : MV_Status{CAL_NO_RIGHT};
}

}  // namespace

// Checks the client's record, completes a copy of it, numbers and stamps the copy, and writes it
// in one transaction. *created is zeroed first and set only after the commit, so a caller that
// sees an id has a stored task.
MV_Status db_TskCreate(SessionContext& ctx, std::uint32_t mode, const TskRec& rec, XTskId* created) {
  OpFrame f(ctx, "db_TskCreate", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_RESERVED_ITEM, CAL_ATTENDEE_NOT_FOUND,
             CAL_NOT_SIGNED_ON, CAL_RESOURCE_REFUSED, CAL_TSK_INVALID, CAL_CLOCK_OUT_OF_RANGE,
             CAL_PROJECT_NOT_FOUND, CAL_TSK_PROJECT_NOT_OURS, CAL_TSK_ATTENDANCE_NOT_OURS});
  *created = XTskId{};
  if (!ctx.baseOpen) return f.Fail(CAL_BASE_NOT_OPEN, "base not open");
  if (mode != 0) return f.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = f.Enter(0, OpRight::kSignedOn)) return st;
  // Items below 256 are reserved and own no tasks made here: 255 is refused, 256 passes.
  if (ctx.actingItem.itemId < 256) return f.Fail(CAL_RESERVED_ITEM, "acting item");
  if (MV_Status st = f.Begin("TskCreate", kLockSetTskCreate)) return st;
  ItemRec acting{};
  if (MV_Status st = ItemGetByXItemId(ctx, ctx.actingItem, &acting)) return f.Fail(st, "ItemGetByXItemId");
  // A resource is refused only when it is itself signed on. Another item that acts for the
  // resource may create tasks for it.
  if (acting.itemType == ITEM_RESOURCE && SameItem(ctx.actingItem, ctx.signedOnItem))
    return f.Fail(CAL_RESOURCE_REFUSED, "resource");
  if (!TskValuesCheck(rec, kCreateMode)) return f.Fail(CAL_TSK_INVALID, "TskValuesCheck");
  if (!IsZeroAttendance(rec.attendeeLink)) {
    if (MV_Status st = AttendanceOfActing(ctx, rec.attendeeLink, CAL_TSK_ATTENDANCE_NOT_OURS))
      return f.Fail(st, "attendance");
  }
  if (!IsZeroProject(rec.project)) {
    if (MV_Status st = ProjectOfActing(ctx, rec.project, CAL_TSK_PROJECT_NOT_OURS)) return f.Fail(st, "project");
  }
  // The checks above ran on the values as sent; from here on only the copy counts.
  TskRec t = rec;
  TskOnCreationSet(ctx, &t);
  // Must follow TskOnCreationSet, which sets the id to 0 and would wipe a number drawn earlier.
  if (MV_Status st = TskIdGetNext(ctx, &t.xTskId.id)) return f.Fail(st, "TskIdGetNext");
  if (MV_Status st = TskLastModifySet(ctx, &t, 0)) return f.Fail(st, "TskLastModifySet");
  if (MV_Status st = TskMakeNew(ctx, t)) return f.Fail(st, "TskMakeNew");
  if (MV_Status st = f.Commit()) return st;
  *created = t.xTskId;
  return 0;
}

// Merges the client's record into the stored one, which is read first and supplies all fields the
// client may not change. Completions are brought up to date afterwards in the same transaction, so
// that task and parent change together.
MV_Status db_TskUpdate(SessionContext& ctx, std::uint32_t mode, const TskRec& rec) {
  OpFrame f(ctx, "db_TskUpdate", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_ATTENDEE_NOT_FOUND, CAL_TSK_NOT_FOUND,
             CAL_TSK_INVALID, CAL_CLOCK_OUT_OF_RANGE, CAL_PROJECT_NOT_FOUND, CAL_TSK_PROJECT_NOT_OURS,
             CAL_TSK_ATTENDANCE_NOT_OURS});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskUpdate", kLockSetTskUpdate)) return st;
  TskRec t{};
  if (MV_Status st = TskRead(ctx, rec.xTskId, &t)) return f.Fail(st, "TskGetByXTskId");
  if (MV_Status st = TskIdsAdjust(ctx, &t)) return f.Fail(st, "TskIdsAdjust");
  if (!MayChangeTask(ctx, t)) return f.Fail(CAL_NO_RIGHT, "owner");
  if (!TskValuesCheck(rec, kUpdateMode)) return f.Fail(CAL_TSK_INVALID, "TskValuesCheck");
  // A link is checked only when it changes to another attendance. An unchanged one stays even if
  // it would no longer pass, and a zero one just removes the link.
  if (!SameAttendance(rec.attendeeLink, t.attendeeLink) && !IsZeroAttendance(rec.attendeeLink)) {
    if (MV_Status st = AttendanceOfActing(ctx, rec.attendeeLink, CAL_TSK_ATTENDANCE_NOT_OURS))
      return f.Fail(st, "attendance");
  }
  // The same rule for the project, for instance one that was public when the task was linked and
  // is not now. Only id and nodeId tell projects apart; the third member is not compared.
  if ((rec.project.id != t.project.id || rec.project.nodeId != t.project.nodeId) && !IsZeroProject(rec.project)) {
    if (MV_Status st = ProjectOfActing(ctx, rec.project, CAL_TSK_PROJECT_NOT_OURS)) return f.Fail(st, "project");
  }
  // Kept because TskOnModificationSet overwrites both, and the parent's completion depends on
  // whether they changed.
  const std::uint8_t oldCompletion = t.completion;
  const std::uint8_t oldWeight = t.weight;
  TskOnModificationSet(rec, &t);
  if (MV_Status st = TskLastModifySet(ctx, &t, 1)) return f.Fail(st, "TskLastModifySet");
  if (MV_Status st = TskModify(ctx, t)) return f.Fail(st, "TskModify");
  MV_Status st = 0;
  // A derived task is computed anew from its own sub-tasks. Otherwise the parent is computed anew,
  // but only if this task's share in it changed: completion going from 40 to 60 does it, a new
  // title does not. TskCompletionForParentSet gets nothing but ids, so the task must have been
  // written by TskModify before.
  if (TskDerived(t)) {
    // Entered before, perhaps: derived from the sub-tasks from now on.
    st = TskCompletionForParentSet(ctx, t.xTskId, XTskId{});
  } else if (!IsZeroTsk(t.parentTask) && (t.completion != oldCompletion || t.weight != oldWeight)) {
    st = TskCompletionForParentSet(ctx, t.parentTask, XTskId{});
  }
  if (st != 0) return f.Fail(st, "TskCompletionForParentSet");
  return f.Commit();
}

// Deletes the task with everything below it in one transaction and the streams of those tasks
// after it. A failure can therefore come back although the tasks are already gone.
MV_Status db_TskDeleteById(SessionContext& ctx, std::uint32_t mode, XTskId id) {
  OpFrame f(ctx, "db_TskDeleteById", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskDeleteById", kLockSetTskDeleteById)) return st;
  TskRec t{};
  if (MV_Status st = TskRead(ctx, id, &t)) return f.Fail(st, "TskGetByXTskId");
  if (!MayChangeTask(ctx, t)) return f.Fail(CAL_NO_RIGHT, "owner");
  if (!IsZeroTsk(t.parentTask)) {
    // Only the top of the deleted tree needs this: the parents of the tasks below it are deleted
    // along with them.
    if (MV_Status st = ParentTskDetach(ctx, t, true)) return f.Fail(st, "ParentTskDetach");
  }
  // Collects the stream ids during the deletion. The streams are touched only after the commit, so
  // a deletion that fails before it leaves them in place.
  std::vector<std::uint32_t> streams;
  if (MV_Status st = RecursivelyDeleteTskById(ctx, id, &streams)) return f.Fail(st, "RecursivelyDeleteTskById");
  if (MV_Status st = f.Commit()) return st;
  MV_Status result = 0;
  // One failure does not stop the others from being deleted, but only the first is logged and
  // returned. With the results 0, 5 and 7 for three streams, 5 is returned, and the third stream
  // was still tried.
  for (const std::uint32_t sid : streams) {
    if (const MV_Status st = LockStreamDelete(ctx, LocalStreamop(ctx), sid); st != 0 && result == 0) {
      result = MV_LogFailure(DBOPS_LOG, st, "db_TskDeleteById: LockStreamDelete");
    }
  }
  return result;
}

MV_Status db_TskGetById(SessionContext& ctx, std::uint32_t mode, XTskId id, TskRec* rec) {
  OpFrame f(ctx, "db_TskGetById", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON, CAL_TSK_NOT_FOUND});
  *rec = TskRec{};
  if (MV_Status st = f.Enter(mode, OpRight::kSignedOn)) return st;
  if (MV_Status st = f.Read(kLockSetTskGetById)) return st;
  // TskCanView both decides the right and fills *rec, so *rec may hold data before the outcome is
  // known.
  MV_Status st = TskCanView(ctx, 0, id, ctx.actingItem, rec);
  if (st == 0) st = TskIdsAdjust(ctx, rec);
  // TskIdsAdjust can fail after *rec was filled; the caller then gets an empty record, not a
  // half-adjusted one.
  if (st != 0) *rec = TskRec{};
  // From f.Read on there is no early return, so that EndRead is reached on failure too. It takes
  // the status so far and gives the one that counts.
  st = f.EndRead(st);
  return st == 0 ? 0 : f.Fail(st, "TskCanView");
}

MV_Status db_TskTypeGet(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t* type) {
  OpFrame f(ctx, "db_TskTypeGet", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON, CAL_TSK_NOT_FOUND});
  *type = 0;
  if (MV_Status st = f.Enter(mode, OpRight::kSignedOn)) return st;
  if (MV_Status st = f.Read(kLockSetTskTypeGet)) return st;
  TskRec t{};
  MV_Status st = f.EndRead(TskCanView(ctx, 0, id, ctx.actingItem, &t));
  if (st != 0) return f.Fail(st, "TskCanView");
  // Two facts give the four types. Three sub-tasks and no parent make TSK_TYPE_TOP, three and a
  // parent TSK_TYPE_INNER; no sub-tasks but a parent make TSK_TYPE_LEAF, and neither makes
  // TSK_TYPE_SINGLE.
  const bool subs = t.subTaskCount != 0;
  const bool parent = !IsZeroTsk(t.parentTask);
  *type = subs ? (parent ? TSK_TYPE_INNER : TSK_TYPE_TOP) : (parent ? TSK_TYPE_LEAF : TSK_TYPE_SINGLE);
  return 0;
}

namespace {

// The comment and attached-file reads: `description` (null for the comment)
// chooses which.
MV_Status StreamOfTaskGet(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t* streamId,
                          XItemId* reader, Attachment* description) {
  const bool attachment = description != nullptr;
  OpFrame f(ctx, attachment ? "db_TskAttachGet" : "db_TskCommentGet", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_NOT_SIGNED_ON, CAL_STREAM_NOT_FOUND, CAL_NO_STREAM,
             CAL_TSK_NOT_FOUND});
  *streamId = 0;
  *reader = XItemId{};
  if (attachment) *description = Attachment{};
  // Enter gets a fixed 0 because these operations also accept mode 1, which is tested right after.
  // Whatever Enter refuses is thus reported before a bad mode.
  if (MV_Status st = f.Enter(0, OpRight::kSignedOn)) return st;
  if (!ModeZeroOrOne(mode)) return f.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = f.Read(attachment ? kLockSetTskAttachGet : kLockSetTskCommentGet)) return st;
  TskRec t{};
  MV_Status st = TskCanView(ctx, 0, id, ctx.actingItem, &t);
  const std::uint32_t sid = attachment ? t.attachment.streamId : t.commentStream;
  // CAL_NO_STREAM means that the task names no stream; CAL_STREAM_NOT_FOUND below means that it
  // names one that is gone. Only the second is written to the error log here.
  if (st == 0 && sid == 0) st = CAL_NO_STREAM;
  if (st == 0) {
    StreamRec head{};
    // The head is read only to learn whether the stream exists. The caller gets the id and the
    // reader, not the contents.
    st = StreamGetByStreamId(ctx, sid, &head);
    if (st == CAL_STREAM_NOT_FOUND) {
      char text[320];
      std::snprintf(text, sizeof text,
                    attachment ? "db_TskAttachGet: missing attached-file stream for task\n"
                                 "                 NodeId = %lu\n                 XOwnerId = <%lu,%lu>\n"
                                 "                 XTaskId = <%lu,%lu>"
                               : "db_TskCommentGet: missing comment stream for task\n"
                                 "                  NodeId = %lu\n                  XOwnerId = <%lu,%lu>\n"
                                 "                  XTaskId = <%lu,%lu>",
                    static_cast<unsigned long>(ctx.nodeId), static_cast<unsigned long>(t.owner.itemId),
                    static_cast<unsigned long>(t.owner.nodeId), static_cast<unsigned long>(t.xTskId.id),
                    static_cast<unsigned long>(t.xTskId.nodeId));
      WriteErrLog(DBOPS_LOG, st, text);
      // The handler still sends the task's description with the failure.
      if (attachment) *description = t.attachment;
    }
  }
  st = f.EndRead(st);
  // The right to view was decided for the acting item, but the reader handed back is the signed-on
  // one.
  if (st != 0) return f.Fail(st, "TskCanView");
  *streamId = sid;
  *reader = ctx.signedOnItem;
  if (attachment) *description = t.attachment;
  return 0;
}

// The comment and attachment replacements: `description` (null for the
// comment) chooses which.
MV_Status StreamOfTaskReplace(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t streamId,
                              const Attachment* description) {
  // Replaces in one transaction: the new stream is checked, the old one deleted, the new one given
  // to the task's owner, and the task written last. A stream id of 0 leaves the task without a
  // stream.
  const bool attachment = description != nullptr;
  const char* op = attachment ? "db_TskAttachReplace" : "db_TskCommentReplace";
  OpFrame f(ctx, op, CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  if (MV_Status st = f.Enter(0, OpRight::kAny)) return st;
  if (!ModeZeroOrOne(mode)) return f.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = f.Begin(attachment ? "TskAttachReplace" : "TskCommentReplace",
                             attachment ? kLockSetTskAttachReplace : kLockSetTskCommentReplace))
    return st;
  TskRec t{};
  if (MV_Status st = TskRead(ctx, id, &t)) return f.Fail(st, "TskGetByXTskId");
  if (!SameItem(t.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
  Attachment next{};
  if (attachment) {
    next = *description;
    // The `streamId` argument overrides the one inside the description, and AttachmentCheck sees
    // the result.
    next.streamId = streamId;
    if (!AttachmentCheck(next)) return f.Fail(CAL_ATTACHMENT_INVALID, "AttachmentCheck");
  }
  if (MV_Status st = NewStreamCheck(ctx, streamId, t.owner)) return f.Fail(st, "new stream");
  const std::uint32_t old = attachment ? t.attachment.streamId : t.commentStream;
  // Naming the present stream again must not delete it, as the task goes on using it. With 70
  // stored, 70 deletes nothing, 81 deletes 70 and takes 81, and 0 only deletes 70.
  if (old != 0 && old != streamId) {
    const MV_Status st = StreamDelete(ctx, ctx.signedOnItem, old);
    // A stream that is already gone is logged and passed over; otherwise a task that lost its
    // stream could not be given a new one. Other failures end the operation.
    if (st == STREAM_NOT_FOUND || st == CAL_STREAM_NOT_FOUND) {
      WriteErrLog(DBOPS_LOG, st,
                  attachment ? "db_TskAttachReplace: missing attached-file stream for task"
                             : "db_TskCommentReplace: missing comment stream for task");
    } else if (st != 0) {
      return f.Fail(st, "StreamDelete");
    }
  }
  if (attachment) {
    t.attachment = next;
  } else {
    t.commentStream = streamId;
  }
  if (streamId != 0) {
    // An uploaded stream is still STREAMOP's until this call makes it the task owner's.
    if (MV_Status st = StreamOwnerChange(ctx, ctx.signedOnItem, t.owner, streamId))
      return f.Fail(st, "StreamOwnerChange");
  }
  if (MV_Status st = TskLastModifySet(ctx, &t, 1)) return f.Fail(st, "TskLastModifySet");
  if (MV_Status st = TskModify(ctx, t)) return f.Fail(st, "TskModify");
  return f.Commit();
}

}  // namespace

MV_Status db_TskCommentGet(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t* streamId,
                           XItemId* reader) {
  return StreamOfTaskGet(ctx, mode, id, streamId, reader, nullptr);
}

MV_Status db_TskAttachGet(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t* streamId,
                          XItemId* reader, Attachment* description) {
  // `description` must not be null here: StreamOfTaskGet would take a null for the comment read.
  return StreamOfTaskGet(ctx, mode, id, streamId, reader, description);
}

MV_Status db_TskCommentReplace(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t streamId) {
  return StreamOfTaskReplace(ctx, mode, id, streamId, nullptr);
}

MV_Status db_TskAttachReplace(SessionContext& ctx, std::uint32_t mode, XTskId id, std::uint32_t streamId,
                              const Attachment& description) {
  // The address of a reference is not null, which is what selects the attached file.
  return StreamOfTaskReplace(ctx, mode, id, streamId, &description);
}

MV_Status db_TskLinkToEvent(SessionContext& ctx, std::uint32_t mode, XTskId id, const XAttendeeId& attendance) {
  OpFrame f(ctx, "db_TskLinkToEvent", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_ATTENDEE_NOT_FOUND, CAL_TSK_NOT_FOUND});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskLinkToEvent", kLockSetTskLink)) return st;
  // A zero attendance removes the link and needs no check. Another one is looked up before the
  // task, so if both are missing the attendance is reported.
  if (!IsZeroAttendance(attendance)) {
    if (MV_Status st = XAttendeeIdExist(ctx, attendance)) return f.Fail(st, "XAttendeeIdExist");
  }
  TskRec t{};
  if (MV_Status st = TskRead(ctx, id, &t)) return f.Fail(st, "TskGetByXTskId");
  if (!SameItem(t.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
  if (!IsZeroAttendance(attendance) && !SameItem(attendance.xItemId, ctx.actingItem))
    return f.Fail(CAL_NO_RIGHT, "attendance");
  // TskLastModifySet is not called for a link, in contrast to db_TskUpdate, which sets the same
  // field along with others.
  t.attendeeLink = attendance;
  if (MV_Status st = TskModify(ctx, t)) return f.Fail(st, "TskModify");
  return f.Commit();
}

MV_Status db_TskLinkToProject(SessionContext& ctx, std::uint32_t mode, XTskId id, XProjectId project) {
  OpFrame f(ctx, "db_TskLinkToProject", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TSK_NOT_FOUND, CAL_PROJECT_NOT_FOUND});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskLinkToProject", kLockSetTskLink)) return st;
  ProjectRec p{};
  if (!IsZeroProject(project)) {
    if (MV_Status st = ProjectGetByXProjectId(ctx, project.id, project.nodeId, &p))
      return f.Fail(st, "ProjectGetByXProjectId");
  }
  TskRec t{};
  if (MV_Status st = TskRead(ctx, id, &t)) return f.Fail(st, "TskGetByXTskId");
  if (!SameItem(t.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
  // p was filled only for a non-zero project, so the zero test must come first. A project of
  // another item gives CAL_NO_RIGHT here, where db_TskUpdate gives CAL_TSK_PROJECT_NOT_OURS.
  if (!IsZeroProject(project) && p.publicFlag != kPublicProject && !SameItem(p.owner, ctx.actingItem))
    return f.Fail(CAL_NO_RIGHT, "project");
  // Stores id and nodeId only and zeroes the third member, whatever the caller sent in it.
  t.project = IsZeroProject(project) ? XProjectId{} : XProjectId{project.id, project.nodeId, 0};
  if (MV_Status st = TskModify(ctx, t)) return f.Fail(st, "TskModify");
  return f.Commit();
}

// Does all checks before the first write, then links the sub-task, then counts it in the parent,
// then computes the parent's completion. Both tasks must be the acting item's, and the sub-task
// must have no parent yet: moving it takes a db_TskDetach first.
MV_Status db_TskAttach(SessionContext& ctx, std::uint32_t mode, XTskId subId, XTskId parentId) {
  OpFrame f(ctx, "db_TskAttach", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE,
             CAL_TSK_IS_A_COPY, CAL_TSK_DELEGATED, CAL_TSK_SUBTASKS_FULL, CAL_TSK_HAS_PARENT, CAL_TSK_OWN_PARENT});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskAttach", kLockSetTskAttach)) return st;
  TskRec sub{};
  TskRec parent{};
  if (MV_Status st = TskRead(ctx, subId, &sub)) return f.Fail(st, "TskGetByXTskId");
  if (MV_Status st = TskRead(ctx, parentId, &parent)) return f.Fail(st, "TskGetByXTskId");
  if (!SameItem(sub.owner, ctx.actingItem) || !SameItem(parent.owner, ctx.actingItem))
    return f.Fail(CAL_NO_RIGHT, "owner");
  if (SameTsk(sub.xTskId, parent.xTskId)) return f.Fail(CAL_TSK_OWN_PARENT, "same task");
  if (!IsZeroTsk(sub.parentTask)) return f.Fail(CAL_TSK_HAS_PARENT, "parent");
  std::vector<TskRec> kids;
  if (MV_Status st = TskChildren(ctx, parent.xTskId, &kids)) return f.Fail(st, "TskChildren");
  // Both the stored count and the children actually found must leave room for one more.
  if (parent.subTaskCount >= kTskMaxSubTasks || kids.size() >= kTskMaxSubTasks)
    return f.Fail(CAL_TSK_SUBTASKS_FULL, "sub-task count");
  if (!IsNobody(sub.delegatee) || !IsNobody(parent.delegatee)) return f.Fail(CAL_TSK_DELEGATED, "delegatee");
  if (!IsNobody(sub.delegator)) return f.Fail(CAL_TSK_IS_A_COPY, "delegator");
  // The parent inside the sub-task's own tree would close a cycle.
  bool below = false;
  // With A above B and B above C, attaching A to C finds C below A and is refused. The same task
  // given twice was already caught above.
  if (MV_Status st = TskIsAncestor(ctx, sub.xTskId, parent.xTskId, &below)) return f.Fail(st, "TskIsAncestor");
  if (below) return f.Fail(CAL_TSK_OWN_PARENT, "cycle");
  sub.parentTask = XTskId{parent.xTskId.id, parent.xTskId.nodeId, 0};
  if (MV_Status st = TskLastModifySet(ctx, &sub, 1)) return f.Fail(st, "TskLastModifySet");
  if (MV_Status st = TskModify(ctx, sub)) return f.Fail(st, "TskModify");
  // `kids` was read before the sub-task was linked, so empty means that this is the parent's first
  // one. What rollup holds above the low byte, and u32_60, then start from zero.
  if (kids.empty()) {
    parent.rollup &= 0xFFu;
    parent.u32_60 = 0;
  }
  // Counts from the children found, not from the stored count: with 2 stored but 3 found, 4 is
  // written. The sum is at most kTskMaxSubTasks, which must therefore fit in the 8 bits of the
  // cast.
  parent.subTaskCount = static_cast<std::uint8_t>(kids.size() + 1);
  if (MV_Status st = TskLastModifySet(ctx, &parent, 1)) return f.Fail(st, "TskLastModifySet");
  if (MV_Status st = TskModify(ctx, parent)) return f.Fail(st, "TskModify");
  if (MV_Status st = TskCompletionForParentSet(ctx, parent.xTskId, XTskId{}))
    return f.Fail(st, "TskCompletionForParentSet");
  return f.Commit();
}

MV_Status db_TskDetach(SessionContext& ctx, std::uint32_t mode, XTskId subId) {
  OpFrame f(ctx, "db_TskDetach", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE,
             CAL_TSK_NO_PARENT});
  if (MV_Status st = f.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = f.Begin("TskDetach", kLockSetTskDetach)) return st;
  TskRec sub{};
  if (MV_Status st = TskRead(ctx, subId, &sub)) return f.Fail(st, "TskGetByXTskId");
  if (!SameItem(sub.owner, ctx.actingItem)) return f.Fail(CAL_NO_RIGHT, "owner");
  if (IsZeroTsk(sub.parentTask)) return f.Fail(CAL_TSK_NO_PARENT, "parent");
  // A parent that no longer exists ends the operation here, before anything is written.
  if (MV_Status st = XTskIdExist(ctx, sub.parentTask.id, sub.parentTask.nodeId)) return f.Fail(st, "XTskIdExist");
  // Two copies are needed: `left` is written without a parent, while `sub` keeps the old parent
  // id, which ParentTskDetach needs to find the parent.
  TskRec left = sub;
  left.parentTask = XTskId{};
  if (MV_Status st = TskLastModifySet(ctx, &left, 1)) return f.Fail(st, "TskLastModifySet");
  if (MV_Status st = TskModify(ctx, left)) return f.Fail(st, "TskModify");
  if (MV_Status st = ParentTskDetach(ctx, sub, true)) return f.Fail(st, "ParentTskDetach");
  return f.Commit();
}
