// The consistency walk over the tasks.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "consistency.h"
#include "dblog.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "consistency_internal.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/records.h"
#include "tasks_internal.h"

using namespace kalvor;
using consistency::CheckKey;
using consistency::Failed;
using consistency::ReadAll;

namespace {

using TaskKey = std::pair<std::uint32_t, std::uint16_t>;

// Orders tasks by id, then node. Both halves are needed: 7 on node 1 and 7 on node 2 are different
// tasks.
TaskKey KeyOf(XTskId id) { return {id.id, id.nodeId}; }
std::string Text(XTskId id) { return "task " + std::to_string(id.id) + "/" + std::to_string(id.nodeId); }

// Takes the tasks by address because key entries point at addresses. A mismatch only adds a line
// and the next key is still checked; an engine failure sets f.call, which skips the remaining keys
// and is what the caller gets. Each lambda must build its value with the fields and widths of the
// stored key, as CheckKey compares the bytes. Tasks with a zero parent or project need their entry
// too, since CheckKey wants exactly one per record.
Failed CheckKeys(SessionContext& ctx, const std::map<DB_ADDRESS, TskRec>& tasks,
                 std::vector<std::string>* faults) {
  Failed f = CheckKey(
      ctx, TSKREC_tskKey, "task key", tasks,
      [](const TskRec& r) { return IdNodeKey(r.xTskId.id, r.xTskId.nodeId); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, TSKREC_owner, "task owner key", tasks,
        [](const TskRec& r) { return IdKey().u16(r.owner.itemId).u16(r.owner.nodeId); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, TSKREC_parentTask, "parent task key", tasks,
        [](const TskRec& r) { return IdKey().u32(r.parentTask.id).u16(r.parentTask.nodeId); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, TSKREC_project, "task project key", tasks,
        [](const TskRec& r) { return IdKey().u32(r.project.id).u16(r.project.nodeId); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, TSKREC_attendeeKey, "task attendee key", tasks,
        [](const TskRec& r) {
          const XAttendeeId& a = r.attendeeLink;
          const XInstanceId& in = a.xInstanceId;
          return XAttendeeIdKey(in.xEventId.eventId, in.xEventId.nodeId, in.instanceId, a.xItemId.itemId,
                                a.xItemId.nodeId);
        },
        faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, TSKREC_taskClass, "task class key", tasks, [](const TskRec& r) { return IdKey().u32(r.taskClass); },
        faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, TSKREC_modified, "task modified key", tasks, [](const TskRec& r) { return IdKey().u32(r.modified); },
        faults);
  return f;
}

// Works in two passes: the first groups the sub-tasks under the parent they name, the second
// compares every task with its group and climbs its parent links. The groups must be complete
// before any count is compared.
void CheckTrees(const std::map<TaskKey, TskRec>& byId, std::vector<std::string>* faults) {
  std::map<TaskKey, std::vector<TskRec>> kids;
  for (const auto& [id, t] : byId) {
    if (IsZeroTsk(t.parentTask)) continue;
    const auto parent = byId.find(KeyOf(t.parentTask));
    if (parent == byId.end()) {
      faults->push_back(Text(t.xTskId) + ": its parent " + Text(t.parentTask) + " does not exist");
      continue;
    }
    // Another owner's sub-task is reported but still grouped below, so the parent's count does not
    // raise a second fault for the same record.
    if (!SameItem(parent->second.owner, t.owner))
      faults->push_back(Text(t.xTskId) + ": its parent belongs to another owner");
    kids[KeyOf(t.parentTask)].push_back(t);
  }
  for (const auto& [id, t] : byId) {
    const auto found = kids.find(id);
    const std::size_t n = found == kids.end() ? 0 : found->second.size();
    // A parent storing 3 while two records name it gives "counts 3 sub-tasks, has 2"; a task
    // nobody names must store 0.
    if (n != t.subTaskCount)
      faults->push_back(Text(t.xTskId) + ": counts " + std::to_string(t.subTaskCount) + " sub-tasks, has " +
                        std::to_string(n));
    // Without sub-tasks there is nothing to derive a completion from, so the stored value is left
    // alone.
    if (n > 0 && TskDerived(t)) {
      const TskRollUpValue v = TskRollUpOf(found->second);
      if (v.completion != t.completion)
        faults->push_back(Text(t.xTskId) + ": completion " + std::to_string(t.completion) +
                          ", its sub-tasks make " + std::to_string(v.completion));
    }
    // Up the parent links: a cycle never reaches a top.
    std::set<TaskKey> seen;
    // With A under B and B under A, the climb from A records A, then B, and fails to insert A
    // again. A task that is its own parent is caught on the second turn. Tasks hanging below a
    // cycle are reported as well, since their climb runs into it.
    for (const TskRec* cur = &t; !IsZeroTsk(cur->parentTask);) {
      if (!seen.insert(KeyOf(cur->xTskId)).second) {
        faults->push_back(Text(t.xTskId) + ": its parent links go round");
        break;
      }
      const auto up = byId.find(KeyOf(cur->parentTask));
      // The first pass has already reported the missing parent, at the task that names it.
      if (up == byId.end()) break;
      cur = &up->second;
    }
  }
}

// Checks every delegation from both ends, because either record can be wrong or missing alone. One
// broken pair may therefore give a line for each of its tasks.
void CheckDelegations(const std::map<TaskKey, TskRec>& byId, std::vector<std::string>* faults) {
  for (const auto& [id, t] : byId) {
    if (!IsNobody(t.delegatee)) {
      // The copy must agree on three points: its delegatorTask is this task, its owner is this
      // task's delegatee, and its delegator is this task's owner.
      const auto c = byId.find(TaskKey{t.delegateeTaskId, t.delegateeTaskNode});
      if (c == byId.end()) {
        faults->push_back(Text(t.xTskId) + ": its delegated copy does not exist");
      } else if (!SameTsk(c->second.delegatorTask, t.xTskId) || !SameItem(c->second.owner, t.delegatee) ||
                 !SameItem(c->second.delegator, t.owner)) {
        faults->push_back(Text(t.xTskId) + ": its delegated copy does not name it back");
      }
      // Tested one way only: a task marked delegated without a delegatee gives no line.
      if (t.delegated == 0) faults->push_back(Text(t.xTskId) + ": has a delegatee but is not marked delegated");
    }
    // Either field alone marks the task as a copy, so a half-filled pair is looked up too instead
    // of passing as an ordinary task.
    if (!IsNobody(t.delegator) || !IsZeroTsk(t.delegatorTask)) {
      const auto d = byId.find(KeyOf(t.delegatorTask));
      if (d == byId.end()) {
        faults->push_back(Text(t.xTskId) + ": its delegator's task does not exist");
      } else if (d->second.delegateeTaskId != t.xTskId.id || d->second.delegateeTaskNode != t.xTskId.nodeId) {
        faults->push_back(Text(t.xTskId) + ": its delegator's task does not name it");
      }
      if (!IsZeroTsk(t.parentTask)) faults->push_back(Text(t.xTskId) + ": a delegated copy inside a tree");
    }
  }
}

void CheckReferences(const std::map<DB_ADDRESS, StreamRec>& streams,
                     const std::map<DB_ADDRESS, ProjectRec>& projects, const std::map<TaskKey, TskRec>& byId,
                     std::vector<std::string>* faults) {
  // Holds pointers into `streams`, which must stay unchanged while this map is used. Should two
  // records share a STREAMKEY, the one at the higher address is kept.
  std::map<std::uint32_t, const StreamRec*> streamById;
  for (const auto& [addr, s] : streams) streamById[s.STREAMKEY] = &s;
  std::set<TaskKey> projectIds;
  for (const auto& [addr, p] : projects) projectIds.insert({p.xProjectId.id, p.xProjectId.nodeId});
  for (const auto& [id, t] : byId) {
    for (const auto& [sid, what] :
         {std::pair{t.commentStream, "comment"}, std::pair{t.attachment.streamId, "attachment"}}) {
      // Stream id 0 means the task has no such stream.
      if (sid == 0) continue;
      const auto s = streamById.find(sid);
      if (s == streamById.end()) {
        faults->push_back(Text(t.xTskId) + ": its " + what + " stream " + std::to_string(sid) + " does not exist");
      } else if (!SameItem(s->second->STREAMOWNERKEY, t.owner)) {
        faults->push_back(Text(t.xTskId) + ": its " + what + " stream " + std::to_string(sid) +
                          " belongs to somebody else");
      }
    }
    if (!IsZeroProject(t.project) && !projectIds.contains({t.project.id, t.project.nodeId}))
      faults->push_back(Text(t.xTskId) + ": linked to the missing project " + std::to_string(t.project.id));
  }
}

// The task id bin: its entries, the counter first, and every returned id
// none of a stored task.
Failed CheckBin(SessionContext& ctx, const std::map<TaskKey, TskRec>& byId, std::vector<std::string>* faults) {
  // Read from the record file, independently of the set, so that entries the set has lost show up
  // in the comparison at the end.
  std::map<DB_ADDRESS, NextTskRec> entries;
  if (Failed f = ReadAll(ctx, NEXTTSKREC, &entries); f.call != nullptr) return f;
  // d_setor makes the current record the owner of the set, so the system record has to be found
  // immediately before it. A node without one is an engine failure here, not a fault line.
  DB_STATUS st = d_recfrst(SYSTEMREC, ctx.task, ctx.nodeDb);
  if (st != 0) return {st, "d_recfrst(SYSTEMREC)"};
  if ((st = d_setor(TSKBIN, ctx.task, ctx.nodeDb)) != 0) return {st, "d_setor"};
  std::size_t members = 0;
  for (st = d_findfm(TSKBIN, ctx.task, ctx.nodeDb); st == 0; st = d_findnm(TSKBIN, ctx.task, ctx.nodeDb)) {
    NextTskRec e{};
    if ((st = d_recread(&e, ctx.task, ctx.nodeDb)) != 0) return {st, "d_recread"};
    // The first member is the counter and is only counted. With members 40, 12, 17, the ids 12 and
    // 17 must not belong to tasks of this node, while 40 is not looked up.
    if (members++ > 0 && byId.contains(TaskKey{e.value, ctx.nodeId}))
      faults->push_back("task id bin: the returned id " + std::to_string(e.value) + " is a stored task's");
  }
  // A set walk ends with DB_END_OF_SET, unlike the file and key walks, which end with
  // DB_NOT_FOUND.
  if (st != DB_END_OF_SET) return {st, "d_findnm"};
  if (members != entries.size())
    faults->push_back("task id bin: " + std::to_string(entries.size()) + " entries, " + std::to_string(members) +
                      " in the bin");
  return {};
}

}  // namespace

// Reads all records into memory before checking, so the tree, delegation and reference checks need
// no engine calls. On an engine failure the faults found so far stay in `faults`, but the walk is
// incomplete.
MV_Status TaskSideConsistencyWalk(SessionContext& ctx, std::vector<std::string>* faults) {
  std::map<DB_ADDRESS, TskRec> tasks;
  std::map<DB_ADDRESS, StreamRec> streams;
  std::map<DB_ADDRESS, ProjectRec> projects;
  Failed f = ReadAll(ctx, TSKREC, &tasks);
  if (f.call == nullptr) f = ReadAll(ctx, STREAMREC, &streams);
  if (f.call == nullptr) f = ReadAll(ctx, PROJECTREC, &projects);
  if (f.call == nullptr) f = CheckKeys(ctx, tasks, faults);
  if (f.call != nullptr) return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, f.engine, "TaskSideConsistencyWalk", f.call);
  std::map<TaskKey, TskRec> byId;
  for (const auto& [addr, t] : tasks) {
    // The record at the lower address is kept; a second one with the same id is reported here and
    // takes no part in the checks that use byId.
    if (!byId.emplace(KeyOf(t.xTskId), t).second) faults->push_back(Text(t.xTskId) + ": stored twice");
  }
  if (const Failed bin = CheckBin(ctx, byId, faults); bin.call != nullptr)
    return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, bin.engine, "TaskSideConsistencyWalk", bin.call);
  CheckTrees(byId, faults);
  CheckDelegations(byId, faults);
  CheckReferences(streams, projects, byId, faults);
  return 0;
}
