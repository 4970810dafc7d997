// The project operations and the owner cascades of projects.
#include "caldb/notes.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "dblog.h"
#include "idbins.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "locksets.h"
#include "positioning.h"
#include "recaccess.h"
#include "recclear.h"
#include "caldb/recselect.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "setkeys.h"
#include "caldb/status.h"
#include "caldb/tasks.h"
#include "opframe.h"
#include "setframe.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "tasks_internal.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"
#include "projects_internal.h"

using namespace kalvor;

namespace {

// Acting items below this number create no projects: 255 gets CAL_RESERVED_ITEM, 256 passes.
constexpr std::uint16_t kFirstUserItem = 256;
constexpr std::uint32_t kOwnerWords = 2;  // ProjectRecordClear: privateOwner made from the owner

XItemId LocalSysop(const SessionContext& ctx) { return XItemId{kSysopItem, ctx.nodeId}; }
XItemId LocalZwsop(const SessionContext& ctx) { return XItemId{kZwsopItem, ctx.nodeId}; }

// Whether the acting item may see the project: the same rule for the read by
// id, the selection and the pages.
bool ProjectReadable(const SessionContext& ctx, const ProjectRec& project) {
  const XItemId acting = ctx.actingItem;
  return project.publicFlag == 1 || SameItem(project.owner, acting) || SameItem(acting, LocalSysop(ctx)) ||
         SameItem(acting, LocalZwsop(ctx));
}

// Stricter than ProjectReadable: the public flag lets others read a project but not change it.
// Update asks this; delete applies a rule of its own that also looks at the project's node.
bool MayChange(const SessionContext& ctx, const ProjectRec& project) {
  const XItemId acting = ctx.actingItem;
  return SameItem(project.owner, acting) || SameItem(acting, LocalSysop(ctx)) || SameItem(acting, LocalZwsop(ctx));
}

IdKey OwnerKey(XItemId owner) { return IdKey().u16(owner.itemId).u16(owner.nodeId); }

}  // namespace

// Stores the caller's values under a fresh id of the local node with the acting item as owner; an
// id or owner in the passed record is overwritten. *newId is filled only after the commit, so a
// failure leaves it empty.
MV_Status db_ProjectCreate(SessionContext& ctx, std::uint32_t mode, const ProjectRec& project, XProjectId* newId) {
  OpFrame op(ctx, "db_ProjectCreate", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_RESERVED_ITEM, CAL_NOT_SIGNED_ON, CAL_RESOURCE_REFUSED,
              CAL_PROJECT_INVALID, CAL_DUPLICATE});
  *newId = XProjectId{};
  if (MV_Status st = op.Enter(mode, OpRight::kSignedOn)) return st;
  const XItemId acting = ctx.actingItem;
  if (acting.itemId < kFirstUserItem) return op.Fail(CAL_RESERVED_ITEM, "acting item");
  if (MV_Status st = op.BeginOwn("ProjectCreate", kLockSetProjectCreate)) return st;
  if (!ProjectValuesCheck(project, kCheckCreate)) return op.Fail(CAL_PROJECT_INVALID, "ProjectValuesCheck");
  ItemRec item{};
  if (MV_Status st = ItemGetByXItemId(ctx, acting, &item)) return op.Fail(st, "ItemGetByXItemId");
  // A resource signed on as itself is refused, while a resource that another signed-on item acts
  // for gets past this test.
  if (item.itemType == ITEM_RESOURCE && SameItem(acting, ctx.signedOnItem)) {
    return op.Fail(CAL_RESOURCE_REFUSED, "resource");
  }
  std::uint32_t id = 0;
  if (MV_Status st = ProjectIdGetNext(ctx, &id)) return op.Fail(st, "ProjectIdGetNext");
  ProjectRec rec = project;
  rec.xProjectId = XProjectId{id, ctx.nodeId, 0};
  rec.owner = acting;
  // Must follow the owner assignment: the private owner word is made from rec.owner, so an earlier
  // call would build it from the caller's value.
  ProjectRecordClear(rec, kOwnerWords);
  if (MV_Status st = ProjectMakeNew(ctx, rec)) return op.Fail(st, "ProjectMakeNew");
  if (MV_Status st = op.Commit()) return st;
  *newId = rec.xProjectId;
  return 0;
}

// Looks the project up first and judges the right on the record read, so an unknown id gives
// CAL_PROJECT_NOT_FOUND and an unreadable project CAL_NO_RIGHT. All paths end in op.EndRead, also
// after a failed Enter.
MV_Status db_ProjectGetById(SessionContext& ctx, std::uint32_t mode, XProjectId id, ProjectRec* project) {
  OpFrame op(ctx, "db_ProjectGetById", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_PROJECT_NOT_FOUND});
  MV_Status st = op.Enter(mode, OpRight::kAny);
  if (st == 0 && (st = op.Read(kLockSetProjectGetById)) == 0) {
    if ((st = ProjectGetByXProjectId(ctx, id.id, id.nodeId, project)) != 0) {
      st = op.Fail(st, "ProjectGetByXProjectId");
    } else if (!ProjectReadable(ctx, *project)) {
      st = op.Fail(CAL_NO_RIGHT, "acting item");
    }
  }
  // *project may by now hold a record the acting item has no right to see, so a failed call clears
  // it before returning.
  if (st != 0) ProjectRecordClear(*project, 1);
  return op.EndRead(st);
}

// Rewrites a project in place. The id in the passed record picks the stored one, and the write
// goes over the record that this lookup made current, so no step between the two may move the
// currency.
MV_Status db_ProjectUpdate(SessionContext& ctx, std::uint32_t mode, const ProjectRec& project) {
  OpFrame op(ctx, "db_ProjectUpdate", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_PROJECT_NOT_FOUND, CAL_PROJECT_INVALID,
              CAL_DUPLICATE});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.BeginOwn("ProjectUpdate", kLockSetProjectUpdate)) return st;
  const XProjectId id = project.xProjectId;
  ProjectRec stored{};
  if (MV_Status st = ProjectGetByXProjectId(ctx, id.id, id.nodeId, &stored)) {
    return op.Fail(st, "ProjectGetByXProjectId");
  }
  // Judged on the stored record, because the passed one could name any owner.
  if (!MayChange(ctx, stored)) return op.Fail(CAL_NO_RIGHT, "acting item");
  if (!ProjectRewriteCheck(project, stored, kCheckRewrite) || !ProjectValuesCheck(project, kCheckRewrite)) {
    return op.Fail(CAL_PROJECT_INVALID, "ProjectValuesCheck");
  }
  ProjectRec rec = project;
  rec.xProjectId = stored.xProjectId;
  ProjectRecordClear(rec, kOwnerWords);
  if (MV_Status st = ProjectWriteRec(ctx, &rec)) return op.Fail(st, "ProjectWriteRec");
  // Only a change from 1 to 0 touches the tasks; 0 to 0, 0 to 1 and 1 to 1 leave their links
  // alone.
  if (stored.publicFlag == 1 && rec.publicFlag == 0) {
    if (MV_Status st = TskRefsDeleteForXProjectId(ctx, rec.xProjectId, rec.owner)) {
      return op.Fail(st, "TskRefsDeleteForXProjectId");
    }
  }
  return op.Commit();
}

// Removes the project, hands back its id if it is local, then unlinks its tasks, all before a
// single commit. The copy in stored supplies id and node once the record itself is gone.
MV_Status db_ProjectDeleteById(SessionContext& ctx, std::uint32_t mode, XProjectId id) {
  OpFrame op(ctx, "db_ProjectDeleteById", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_NO_RIGHT, CAL_PROJECT_NOT_FOUND});
  if (MV_Status st = op.Enter(mode, OpRight::kAny)) return st;
  if (MV_Status st = op.BeginOwn("ProjectDeleteById", kLockSetProjectDeleteById)) return st;
  ProjectRec stored{};
  if (MV_Status st = ProjectGetByXProjectId(ctx, id.id, id.nodeId, &stored)) {
    return op.Fail(st, "ProjectGetByXProjectId");
  }
  const XItemId acting = ctx.actingItem;
  const bool local = stored.xProjectId.nodeId == ctx.nodeId;
  // The owner may delete on either side; for the two operators the node decides. With ctx.nodeId
  // 5, a project of node 5 can be deleted by LocalSysop but not by LocalZwsop, and one of node 7
  // the other way round.
  const bool allowed = SameItem(stored.owner, acting) || (local && SameItem(acting, LocalSysop(ctx))) ||
                       (!local && SameItem(acting, LocalZwsop(ctx)));
  if (!allowed) return op.Fail(CAL_NO_RIGHT, "acting item");
  // Deletes the current record, which is the project the lookup above found.
  if (const DB_STATUS st = d_delete(ctx.task, ctx.nodeDb)) return op.DbFail(st, "d_delete");
  // Only the local bin issued the id.
  if (local) {
    if (MV_Status st = ProjectIdPutBack(ctx, stored.xProjectId.id)) return op.Fail(st, "ProjectIdPutBack");
  }
  if (MV_Status st = TskRefsDeleteForXProjectId(ctx, stored.xProjectId, XItemId{})) {
    return op.Fail(st, "TskRefsDeleteForXProjectId");
  }
  return op.Commit();
}

// ------------------------------------------------------------ selection

namespace {

// owner stands for one item's part of the owner key, publicList for the public part at the head of
// the name key. Both may be set.
struct SelectKeys {
  bool owner = false;
  bool publicList = false;
};

// ProjectSelectSearchKeysSet: which project lists the selection walks.
SelectKeys ProjectSelectSearchKeysSet(XItemId owner, std::uint32_t include, std::uint32_t exclude) {
  constexpr std::uint32_t kAll = PROJECT_SELECT_OWNERS | PROJECT_SELECT_PUBLIC | PROJECT_SELECT_PRIVATE;
  // Without an owner only the public list is left to walk, whatever the masks say.
  if (IsNobody(owner)) return {false, true};
  if ((include & kAll) == 0 && (exclude & kAll) == 0) return {true, true};
  // The owner key alone will do here. It also holds the owner's public projects;
  // ProjectSelectMatch decides about those record by record.
  if ((include & PROJECT_SELECT_OWNERS) != 0 && (include & PROJECT_SELECT_PUBLIC) == 0 &&
      (exclude & PROJECT_SELECT_OWNERS) == 0) {
    return {true, false};
  }
  // Otherwise a list is walked unless it is excluded. Including PUBLIC and excluding nothing gives
  // {true, true}, with unwanted records left to ProjectSelectMatch; excluding OWNERS as well gives
  // {false, true}.
  return {(exclude & PROJECT_SELECT_OWNERS) == 0, (exclude & PROJECT_SELECT_PUBLIC) == 0};
}

// State shared by the walks of both keys: results build up in the caller's *out, and stopped
// carries a full selection over from the first key to the second. Members go into the current set,
// so SetMakeCurrent has to come first.
struct Walk {
  SessionContext& ctx;
  XItemId owner;
  std::uint32_t include;
  std::uint32_t exclude;
  std::uint32_t maxCount;
  ProjectSelection* out;
  // Set before the call it names, so that db_ProjectSelect can report the step that failed.
  const char* step = "";
  bool stopped = false;

  // One project read on a key: 0 and `*goOn` false at the end of that key's
  // part.
  MV_Status Take(const ProjectRec& rec) {
    if (!ProjectSelectMatch(rec, include, exclude, owner) || !ProjectReadable(ctx, rec)) return 0;
    // The limit is tested when a further match turns up, not when the last place is filled. On one
    // key with maxCount 2, a third match sets more and stops the walk; with just two matches more
    // is not set. A maxCount of 0 means no limit.
    if (maxCount != 0 && out->count == maxCount) {
      out->more = true;
      stopped = true;
      return 0;
    }
    step = "SetSelectMemberToCurrent";
    const MV_Status st = SetSelectMemberToCurrent(ctx, &rec.xProjectId);
    // A public project of the owner turns up in both keys; the second time it changes neither
    // count nor last.
    if (st == SET_ALREADY_MEMBER) return 0;
    if (st != 0) return st;
    ++out->count;
    out->last = rec.xProjectId;
    return 0;
  }

  // Walks one key from its start position while `inPart` holds.
  template <class InPart>
  MV_Status Key(std::int32_t key, bool found, InPart&& inPart) {
    MV_Status st = 0;
    while (st == 0 && found && !stopped) {
      ProjectRec rec{};
      step = "ProjectReadRec";
      // A record outside the part breaks off with st at 0, so the end of the part is a normal
      // finish and only failed steps are passed on.
      if ((st = ProjectReadRec(ctx, &rec)) != 0 || !inPart(rec)) break;
      if ((st = Take(rec)) != 0) break;
      step = "KeyPositionNext";
      st = KeyPositionNext(ctx, key, &found);
    }
    return st;
  }
};

// Walks the owner part, then the public part, each from its start or from the position of after.
// The order matters when maxCount cuts the result: the owner's projects fill it first.
MV_Status ProjectsWalk(Walk& w, SelectKeys keys, XProjectId after) {
  const bool continued = after.id != 0 || after.nodeId != 0;
  bool found = false;
  ProjectRec at{};
  if (keys.owner) {
    MV_Status st = 0;
    if (continued) {
      w.step = "KeyPositionByXProjectIdSet";
      st = KeyPositionByXProjectIdSet(w.ctx, PROJECTREC_owner, after.id, after.nodeId, true, &found, &at);
    } else {
      bool exact = false;
      w.step = "KeyPositionFirst";
      // exact is not looked at: if the owner has no projects, the first record read belongs to
      // someone else and the condition given to Key ends the walk.
      st = KeyPositionFirst(w.ctx, PROJECTREC_owner, OwnerKey(w.owner).data(), false, &found, &exact);
    }
    if (st == 0) {
      st = w.Key(PROJECTREC_owner, found, [&](const ProjectRec& r) { return SameItem(r.owner, w.owner); });
    }
    if (st != 0) return st;
  }
  if (keys.publicList && !w.stopped) {
    MV_Status st = 0;
    if (continued) {
      w.step = "KeyPositionByXProjectIdSet";
      st = KeyPositionByXProjectIdSet(w.ctx, PROJECTREC_nameKey, after.id, after.nodeId, true, &found, &at);
    } else {
      // Public projects stand first in the name key.
      const DB_STATUS dst = d_keyfrst(PROJECTREC_nameKey, w.ctx.task, w.ctx.nodeDb);
      // An empty name key is no failure; found stays false and nothing is selected.
      if (dst != 0 && dst != DB_NOT_FOUND) {
        w.step = "d_keyfrst";
        return DbFailure(DBLAYER_LOG, CAL_DB_FAILED, dst, "ProjectsWalk", "d_keyfrst");
      }
      found = dst == 0;
    }
    // Since public projects come first, the first private one ends the part and the rest of the
    // key is not read.
    if (st == 0) st = w.Key(PROJECTREC_nameKey, found, [](const ProjectRec& r) { return r.publicFlag == 1; });
    if (st != 0) return st;
  }
  return 0;
}

}  // namespace

// Builds a set of matching projects. Mode 0 keeps the set and returns its id for db_ProjectEnum;
// mode 1 only counts and deletes the set again. When out->more is set, a caller can go on by
// passing out->last as after, provided its masks lead to a single list.
MV_Status db_ProjectSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                           XItemId owner, XProjectId after, std::uint32_t maxCount, ProjectSelection* out) {
  OpFrame op(ctx, "db_ProjectSelect", CAL_DB_FAILED,
             {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_PROJECT_NOT_FOUND,
              CAL_PROJECT_CONTINUE_BOTH});
  *out = ProjectSelection{};
  // Enter gets 0 because mode has its own meaning here and is tested on the next line.
  if (MV_Status st = op.Enter(0, OpRight::kAny)) return st;
  if (mode != 0 && mode != 1) return op.Fail(CAL_BAD_MODE, "mode");
  if (MV_Status st = db_SetOpBegin(ctx, kLockSetProjectSelect, "ProjectSelect")) {
    return op.Fail(st, "db_SetOpBegin");
  }
  const SelectKeys keys = ProjectSelectSearchKeysSet(owner, include, exclude);
  const bool continued = after.id != 0 || after.nodeId != 0;
  Walk w{ctx, owner, include, exclude, maxCount, out};
  w.step = "XItemIdExist";
  kaltmp::SetRec set{};
  bool created = false;
  MV_Status st = IsNobody(owner) ? 0 : XItemIdExist(ctx, owner);
  // A single project id marks a place in one key and does not tell how far the other was walked,
  // so continuing needs masks that select one list.
  if (st == 0 && continued && keys.owner && keys.publicList) {
    st = CAL_PROJECT_CONTINUE_BOTH;
    w.step = "ProjectSelectSearchKeysSet";
  }
  if (st == 0) {
    // The set also tells a project found through both keys from a new one,
    // so a count-only selection makes one too.
    w.step = "SetCreate";
    if ((st = SetCreate(ctx, SETCLASS_PROJECT, &set)) == 0) {
      created = true;
      w.step = "SetMakeCurrent";
      st = SetMakeCurrent(ctx, set.setId, nullptr);
    }
  }
  if (st == 0) st = ProjectsWalk(w, keys, after);
  // The set outlives the call only after a successful mode 0. A failed delete is reported only if
  // nothing failed before it, so the first error is kept.
  if (created && (st != 0 || mode == 1)) {
    const MV_Status deleted = SetDelete(ctx, set.setId);
    if (st == 0 && deleted != 0) {
      st = deleted;
      w.step = "SetDelete";
    }
  }
  // Runs after each successful db_SetOpBegin, also when the selection failed, and is given that
  // status.
  if (const MV_Status ended = db_SetOpEnd(ctx, kLockSetProjectSelect, st, false); st == 0 && ended != 0) {
    st = ended;
    w.step = "db_SetOpEnd";
  }
  // Drops counts gathered before the failure, so the caller does not take a partial result for a
  // full one.
  if (st != 0) {
    *out = ProjectSelection{};
    return op.Fail(st, w.step);
  }
  out->setId = mode == 0 ? set.setId : 0;
  return 0;
}

MV_Status db_ProjectEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode, std::uint32_t setId,
                         std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  static constexpr EnumOperation kWhat{"db_ProjectEnum",    CAL_LIST_FAILED, OpRight::kAny, SETCLASS_PROJECT,
                                       kLockSetProjectEnum, "ProjectEnum",   "db_SetOpEnd"};
  // Lives outside the lambda because entry.id and entry.data still point into it after the lambda
  // returns.
  ProjectRec now{};
  return EnumPageToList(ctx, kWhat, enumType, mode, setId, maxCount, list, count, ended, [&](PageEntry& entry) {
    ProjectRec rec{};
    std::memcpy(&rec, entry.record, sizeof rec);
    // Read again: the member may have changed or gone since the selection.
    now = ProjectRec{};
    const MV_Status got = ProjectGetByXProjectId(ctx, rec.xProjectId.id, rec.xProjectId.nodeId, &now);
    // A project deleted or made unreadable since the selection is left out of the page without an
    // error; other failures are returned.
    if (got == CAL_PROJECT_NOT_FOUND || (got == 0 && !ProjectReadable(ctx, now))) {
      entry.keep = false;
      return MV_Status{0};
    }
    entry.step = "ProjectGetByXProjectId";
    entry.id = &now.xProjectId;
    entry.data = &now;
    return got;
  });
}

// ------------------------------------------------------------ cascades

namespace {

// Copies the owner's projects into a list before anything is altered, because the callers delete
// records or change the very key walked here. An owner without projects gives 0 and an empty list.
MV_Status ProjectsOfOwner(SessionContext& ctx, const char* op, MV_Status failed, XItemId owner,
                          std::vector<ProjectRec>* projects) {
  DB_STATUS st = d_keyfind(PROJECTREC_owner, OwnerKey(owner).data(), ctx.task, ctx.nodeDb);
  for (; st == 0; st = d_keynext(PROJECTREC_owner, ctx.task, ctx.nodeDb)) {
    ProjectRec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) break;
    if (!SameItem(rec.owner, owner)) return 0;
    projects->push_back(rec);
  }
  if (st != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keynext");
  return 0;
}

}  // namespace

// Looks each project up again by id, since unlinking the tasks of the previous one moves the
// current record. It stops at the first failure and itself undoes nothing; a project that has
// vanished from the id key counts as a failure too.
MV_Status ProjectOwnerDeleteAll(SessionContext& ctx, XItemId owner) {
  const char* op = "ProjectOwnerDeleteAll";
  std::vector<ProjectRec> projects;
  if (MV_Status st = ProjectsOfOwner(ctx, op, CAL_PROJECTOWNERDELETE_FAILED, owner, &projects)) return st;
  for (const ProjectRec& p : projects) {
    const XProjectId id = p.xProjectId;
    DB_STATUS st = d_keyfind(PROJECTREC_projectKey, IdNodeKey(id.id, id.nodeId).data(), ctx.task, ctx.nodeDb);
    if (st == 0) st = d_delete(ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_PROJECTOWNERDELETE_FAILED, st, op, "d_delete");
    // Ids of other nodes were not issued here and are not put back.
    if (id.nodeId == ctx.nodeId) {
      if (MV_Status put = ProjectIdPutBack(ctx, id.id)) return put;
    }
    if (MV_Status links = TskRefsDeleteForXProjectId(ctx, id, XItemId{})) return links;
  }
  return 0;
}

// Rewrites copies of the collected projects under the new owner; ids and task links stay as they
// are. On a failure *changed holds the number already rewritten.
MV_Status ProjectOwnerChangeAll(SessionContext& ctx, XItemId owner, XItemId replacement, std::uint32_t* changed) {
  const char* op = "ProjectOwnerChangeAll";
  *changed = 0;
  std::vector<ProjectRec> projects;
  if (MV_Status st = ProjectsOfOwner(ctx, op, CAL_PROJECTOWNERCHANGE_FAILED, owner, &projects)) return st;
  for (ProjectRec rec : projects) {
    const XProjectId id = rec.xProjectId;
    rec.owner = replacement;
    // A private project's owner word names its owner: it follows.
    ProjectRecordClear(rec, kOwnerWords);
    DB_STATUS st = d_keyfind(PROJECTREC_projectKey, IdNodeKey(id.id, id.nodeId).data(), ctx.task, ctx.nodeDb);
    // Goes straight to the engine rather than through ProjectWriteRec, so a duplicate key is
    // logged and returned as CAL_PROJECTOWNERCHANGE_FAILED, not as CAL_DUPLICATE.
    if (st == 0) st = d_recwrite(&rec, ctx.task, ctx.nodeDb);
    if (st != 0) return DbFailure(DBLAYER_LOG, CAL_PROJECTOWNERCHANGE_FAILED, st, op, "d_recwrite");
    ++*changed;
  }
  return 0;
}
