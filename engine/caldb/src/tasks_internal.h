// What the task operations share inside the layer: identities, the reads of
// a task's sub-tasks and tree, and the completion roll-up.
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/tasks.h"
#include "caldb/idtypes.h"
#include "schema/records.h"

constexpr bool IsZeroTsk(kalvor::XTskId id) { return id.id == 0 && id.nodeId == 0; }
constexpr bool SameTsk(kalvor::XTskId a, kalvor::XTskId b) { return a.id == b.id && a.nodeId == b.nodeId; }
constexpr bool IsZeroProject(kalvor::XProjectId id) { return id.id == 0 && id.nodeId == 0; }
bool IsZeroAttendance(const kalvor::XAttendeeId& id);

// A project's word at 16: 1 for a public project.
inline constexpr std::uint32_t kPublicProject = 1;

inline kalvor::XItemId LocalStreamop(const SessionContext& ctx) { return {kStreamopItem, ctx.nodeId}; }
// The owner's own rights: the owner, the local SYSOP and ZWSOP may change it.
bool MayChangeTask(const SessionContext& ctx, const kalvor::TskRec& task);
// The signed-on item when it is a user or resource, else the acting item.
kalvor::XItemId TaskCreator(const SessionContext& ctx);
// The current time for a stamp (CAL_CLOCK_OUT_OF_RANGE when unusable).
[[nodiscard]] MV_Status TskNow(std::uint32_t* now);

[[nodiscard]] MV_Status TskRead(SessionContext& ctx, kalvor::XTskId id, kalvor::TskRec* rec);
// The task's sub-tasks, through the parent task key; more than a parent may
// hold is CAL_TSK_TREE_BROKEN.
[[nodiscard]] MV_Status TskChildren(SessionContext& ctx, kalvor::XTskId parent, std::vector<kalvor::TskRec>* kids);
// The task and its descendants, breadth first (the root first). A task met
// twice is CAL_TSK_TREE_BROKEN.
[[nodiscard]] MV_Status TskTree(SessionContext& ctx, const kalvor::TskRec& root,
                                std::vector<kalvor::TskRec>* tree);
// Whether `task` lies on the way up from `from` (itself included); a cycle on
// the way is CAL_TSK_TREE_BROKEN.
[[nodiscard]] MV_Status TskIsAncestor(SessionContext& ctx, kalvor::XTskId task, kalvor::XTskId from, bool* found);

// The completion a parent derives from its sub-tasks (`kids`): the average
// weighted by their weights, or plain when every weight is 0; with the two
// accumulators it keeps.
struct TskRollUpValue {
  std::uint8_t completion = 0;
  std::uint32_t weights = 0;  // upper 24 bits of rollup
  std::uint32_t sum = 0;      // the word at 60
};
TskRollUpValue TskRollUpOf(const std::vector<kalvor::TskRec>& kids);
constexpr bool TskDerived(const kalvor::TskRec& t) { return t.subTaskCount != 0 && (t.rollup & 0xFFu) == 0; }
// Recomputes `from` and the tasks above it from their sub-tasks (without
// `leaving`, a sub-task on its way out), up to a task whose completion is
// entered, whose value did not change, or the top.
[[nodiscard]] MV_Status TskCompletionForParentSet(SessionContext& ctx, kalvor::XTskId from,
                                                  kalvor::XTskId leaving);
// The parent loses `child` as a sub-task: its count, accumulators and roll-up.
[[nodiscard]] MV_Status ParentTskDetach(SessionContext& ctx, const kalvor::TskRec& child, bool stamp);

// The delegations of a task that goes away.
[[nodiscard]] MV_Status DelegatorTskUnCouple(SessionContext& ctx, const kalvor::TskRec& copy);
[[nodiscard]] MV_Status DelegateeTskUnCouple(SessionContext& ctx, const kalvor::TskRec& task);

// Behind the db_ operations of caldb/tasks.h.

// The task rights `grantor` gives `grantee` (22 for itself and the local
// operators); CAL_SECURITY_NOT_FOUND when no record decides.
[[nodiscard]] MV_Status TskRightsGet(SessionContext& ctx, kalvor::XItemId grantor, kalvor::XItemId grantee,
                                     kalvor::SecurityRec* rights);

// As TskRightsGet, with 22 at once for a task of class 1.
[[nodiscard]] MV_Status TskRightsForTskGet(SessionContext& ctx, const kalvor::TskRec& task,
                                           kalvor::XItemId grantor, kalvor::XItemId grantee,
                                           kalvor::SecurityRec* rights);

// Mode 0: may `acting` see the task (copied to *copy when it may), by the
// rights a selection applies (the owner's record for `acting` or for
// everybody; none shows nothing); mode 1: the task's whole tree, every task
// of class 1. CAL_TSK_NOT_FOUND, CAL_NO_RIGHT; other modes answer 0 unchecked.
[[nodiscard]] MV_Status TskCanView(SessionContext& ctx, std::uint32_t mode, kalvor::XTskId task,
                                   kalvor::XItemId acting, kalvor::TskRec* copy);

// May `acting` assign tasks to `newOwner` (its rights with bit value 8)?
[[nodiscard]] MV_Status TskCanAssign(SessionContext& ctx, kalvor::XItemId acting, kalvor::XItemId newOwner);

// A creator that no longer exists, or is an item made after the task (its id
// reused), becomes the task's owner. A failed item read is logged and
// returned.
[[nodiscard]] MV_Status TskIdsAdjust(SessionContext& ctx, kalvor::TskRec* task);

// Deletes the task and its subtree, sub-tasks first, and uncouples their
// delegations. With `streams` the task's streams go to STREAMOP and are
// listed for deletion after the commit; without, they are deleted at once.
[[nodiscard]] MV_Status RecursivelyDeleteTskById(SessionContext& ctx, kalvor::XTskId task,
                                                 std::vector<std::uint32_t>* streams);

// Unlinks every task from the project, but those of `spare` (when not (0, 0)).
[[nodiscard]] MV_Status TskRefsDeleteForXProjectId(SessionContext& ctx, kalvor::XProjectId project,
                                                   kalvor::XItemId spare);

// The item deletion's part for the owner's tasks: without a replacement
// ((0, 0)) they are deleted, else handed to `replacement`; the delegation
// chains through them are bridged.
[[nodiscard]] MV_Status TskOwnerVisitAll(SessionContext& ctx, kalvor::XItemId owner, kalvor::XItemId replacement);
