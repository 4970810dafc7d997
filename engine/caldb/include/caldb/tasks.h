// Tasks: the to-do items of one owner, with a class that decides who may see
// them, start and due times with reminders, a completion that a parent rolls
// up from its sub-tasks (at most 255 per parent), a comment and an attached
// file, and links to one attendance and one project. Tasks move between
// owners by delegation (a coupled copy that reports its owner status back),
// assignment (a whole tree to another owner) and copying (the acting item's
// own copy of a task or tree it may see).
//
// Who sees a task: the owner's task rights (type 3) for the acting item, or
// for everybody; with neither record nothing is seen. Every read needs a
// signed-on item. Class 1 is seen under any record; class 0 unless bit value
// 1 is set; classes 2, 3 and 4 only with bit value 2, 4 or 16. The owner, the local
// SYSOP and ZWSOP hold 22 (every class). Bit value 8 lets the holder assign
// the grantor's tasks to the grantor. Every read, selection, enumeration and
// tree walk asks the rights afresh: a task the acting item may not see never
// leaves the layer.
//
// The db_ operations check the session first, run one named transaction
// under their own lock set when they change data (a failure leaves the node
// as it was), take their read lock set otherwise, log every status they do
// not expect under 309 and end with the last-activity stamp. The functions
// of the last two sections run inside their caller's transaction and lock
// set. Task trees are walked breadth first through the parent task key; a
// walk that meets a task twice (a cycle) or more tasks than a tree can hold
// ends with CAL_TSK_TREE_BROKEN instead of going on.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// The type of a task by its place in its tree (db_TskTypeGet).
enum : std::uint32_t {
  TSK_TYPE_TOP = 1,     // sub-tasks, no parent
  TSK_TYPE_LEAF = 2,    // a parent, no sub-tasks
  TSK_TYPE_INNER = 3,   // both
  TSK_TYPE_SINGLE = 4,  // neither
};

// What delegation and assignment do with a task's comment and attached file.
enum : std::uint32_t {
  TSK_STREAMS_BOTH = 0,        // both passed on
  TSK_STREAMS_NONE = 1,        // both dropped
  TSK_STREAMS_ATTACHMENT = 2,  // the comment dropped, the attached file passed on
  TSK_STREAMS_COMMENT = 3,     // the comment passed on, the attached file dropped
};

// The most sub-tasks one parent holds.
inline constexpr std::uint32_t kTskMaxSubTasks = 255;

// A range of db_TskSelect as the request gives it: a high of 0 leaves the
// range open above.
struct TskRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// The criteria of db_TskSelect. The candidates come from the first of tree
// root, attendance, parent, project and owner that is not zero (all zero:
// every task of the node).
struct TskSelection {
  std::uint32_t include = 0;
  std::uint32_t exclude = 0;
  kalvor::XItemId owner{};
  kalvor::XTskId root{};
  kalvor::XTskId parent{};
  kalvor::XAttendeeId attendee{};
  kalvor::XProjectId project{};
  TskRange u32_516;
  TskRange start;
  TskRange due;
  TskRange dueReminder;        // the due reminder's time: due minus its lead
  TskRange startReminder;      // the start reminder's time: start minus its lead
  TskRange u8_512;             // at most 255
  TskRange completion;         // at most 100
  std::uint32_t maxCount = 0;  // 0: no limit
};

// One entry of a task copy's stream list (16 bytes): the source task and the
// copies of its attached file and comment made for the copy (0 for none).
struct TskStreamCopy {
  kalvor::XTskId task{};
  std::uint32_t attachStream = 0;
  std::uint32_t commentStream = 0;
};
using TskStreamList = std::vector<TskStreamCopy>;

// ---- operations (mode 0 unless said otherwise)

// A new task of the acting item (a user or resource, never an operator item;
// a resource signed on as itself may not). *created is (0, 0) on failure.
[[nodiscard]] MV_Status db_TskCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::TskRec& rec,
                                     kalvor::XTskId* created);
// The owner, the local SYSOP or ZWSOP rewrites what a client may change of the
// task `rec.xTskId` names; a leaf's new completion or weight rolls up.
[[nodiscard]] MV_Status db_TskUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::TskRec& rec);
// Deletes the task and its whole subtree (owner, local SYSOP or ZWSOP); their
// streams go after the commit.
[[nodiscard]] MV_Status db_TskDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task);
// The task when the acting item may see it; all zero on failure.
[[nodiscard]] MV_Status db_TskGetById(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                      kalvor::TskRec* rec);
// TSK_TYPE_ of a task the acting item may see; 0 on failure.
[[nodiscard]] MV_Status db_TskTypeGet(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                      std::uint32_t* type);
// The comment stream of a task the acting item may see and the signed-on
// item to read it as (mode 0 or 1). Zeros on failure.
[[nodiscard]] MV_Status db_TskCommentGet(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                         std::uint32_t* streamId, kalvor::XItemId* reader);
// As db_TskCommentGet for the attached file, with its description. On a
// missing stream record the description is still the task's.
[[nodiscard]] MV_Status db_TskAttachGet(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                        std::uint32_t* streamId, kalvor::XItemId* reader,
                                        kalvor::Attachment* description);
// The owner replaces the comment (mode 0 or 1): the old stream is deleted and
// a new one (0 removes) given to the task's owner. The new stream must be one
// the session uploaded (still STREAMOP's, with the signed-on item or the
// acting item as its changer) or already the owner's.
[[nodiscard]] MV_Status db_TskCommentReplace(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                             std::uint32_t streamId);
// As db_TskCommentReplace for the attached file; `description` with the new
// stream id put into it replaces the task's (CAL_ATTACHMENT_INVALID).
[[nodiscard]] MV_Status db_TskAttachReplace(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                            std::uint32_t streamId, const kalvor::Attachment& description);
// The owner links the task to one of its own attendances (all zero unlinks).
[[nodiscard]] MV_Status db_TskLinkToEvent(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                          const kalvor::XAttendeeId& attendance);
// The owner links the task to a public project or one of its own ((0, 0)
// unlinks).
[[nodiscard]] MV_Status db_TskLinkToProject(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                            kalvor::XProjectId project);
// Makes `subTask` a sub-task of `parent` (both the acting item's).
[[nodiscard]] MV_Status db_TskAttach(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId subTask,
                                     kalvor::XTskId parent);
// Takes the acting item's `subTask` out of its parent.
[[nodiscard]] MV_Status db_TskDetach(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId subTask);
// The tasks the acting item may see that match `sel`: mode 0 into a new
// result set of class 10 (*setId), mode 1 only counted. *more is set when
// the maximum count stopped the walk.
[[nodiscard]] MV_Status db_TskSelect(SessionContext& ctx, std::uint32_t mode, const TskSelection& sel,
                                     std::uint32_t* setId, std::uint32_t* count, bool* more);
// The owner's tasks the acting item may see that are active in the window
// (0 to 0: always), from the one after `after` (zero: from the first) on.
// *last names the last task selected.
[[nodiscard]] MV_Status db_TskSelectActive(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                           std::uint32_t exclude, kalvor::XItemId owner, std::uint32_t windowStart,
                                           std::uint32_t windowEnd, kalvor::XTskId after, std::uint32_t maxCount,
                                           std::uint32_t* setId, std::uint32_t* count, bool* more,
                                           kalvor::XTskId* last);
// One page of a task result set: type 1 from the start, 2 continues. Each
// task the acting item may still see goes to `list` (8-byte XTskId ids,
// 568-byte TSKREC data) as the last element.
[[nodiscard]] MV_Status db_TskEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                   std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                   std::uint32_t* count, bool* ended);

// ---- delegation, assignment and copying

// The owner delegates a task without sub-tasks whose owner status is 3 to
// `delegatee`, who gets a coupled copy; `streamMode` TSK_STREAMS_.
[[nodiscard]] MV_Status db_TskDelegate(SessionContext& ctx, std::uint32_t streamMode, kalvor::XTskId task,
                                       kalvor::XItemId delegatee);
// The holder of a delegated copy sets its owner status (0 to 4), which the
// delegator's task takes too.
[[nodiscard]] MV_Status db_TskOwnerStatusChange(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                                std::uint32_t status);
// The owner gives a whole tree (from its top) to `newOwner`, who must have
// given the acting item the assign right; `streamMode` TSK_STREAMS_.
[[nodiscard]] MV_Status db_TskAssign(SessionContext& ctx, std::uint32_t streamMode, kalvor::XTskId task,
                                     kalvor::XItemId newOwner);
// Copies of the streams of a task (mode 0) or of its tree (mode 1) the acting
// item may see, owned by STREAMOP, in the order db_TskCopy makes the copies.
[[nodiscard]] MV_Status db_TskStreamsCopy(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                          TskStreamList* list);
// The acting item's own copy of the task or tree, with the streams of `list`.
// *copy names the new (root) task, (0, 0) on failure.
[[nodiscard]] MV_Status db_TskCopy(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                   const TskStreamList& list, kalvor::XTskId* copy);

// ---- cascades, inside the caller's transaction and lock set

// (TsksUnLinkByXAttendeeId, for an attendance that goes away, is the event
// deletion's: caldb/events.h.)
