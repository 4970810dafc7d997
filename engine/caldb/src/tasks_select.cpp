// Task selections and their enumeration. Every task is shown to the acting
// item only when its owner's task rights let it see the task's class, asked
// afresh for each selection and again when a page is read.
#include <cstring>
#include <vector>

#include "dblog.h"
#include "idkeys.h"
#include "locksets.h"
#include "recaccess.h"
#include "caldb/recselect.h"
#include "recvalid.h"
#include "caldb/sessions.h"
#include "setkeys.h"
#include "caldb/status.h"
#include "caldb/tasks.h"
#include "caldb/events.h"
#include "opframe.h"
#include "setframe.h"
#include "recorddb/db.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "tasks_internal.h"
#include "resultsets_internal.h"
#include "recselect_internal.h"

using namespace kalvor;

namespace {

// Picks tasks by criteria and reads the picked ones back in pages. db_TskSelect and
// db_TskSelectActive check their arguments, then run inside InSetOp, where the tasks are first
// copied to memory, filtered by the owner's rights and the criteria, and handed to Take. Mode 0
// collects them in a new set whose id goes to the caller, mode 1 only counts. db_TskEnum takes
// such a set id later and filters each entry again before it goes to the list. RightsCache spares
// repeated rights reads for neighbouring tasks of one owner.
constexpr std::uint32_t kWordMax = 0xFFFFFFFFu;
constexpr std::uint32_t kByteMax = 255;
constexpr std::uint32_t kCompletionMax = 100;
constexpr std::uint32_t kSecondsPerMinute = 60;

// A high end of 0 means no upper limit, so {5, 0} with a maximum of 100 becomes 5 to 100, and {0,
// 0} takes in the whole range. The low end passes unchecked; the callers compare the two
// afterwards.
ValueRange Open(const TskRange& r, std::uint32_t max) { return ValueRange{r.low, r.high == 0 ? max : r.high}; }

// The owner's rights for the acting item, read again when the owner changes.
class RightsCache {
 public:
  // Keeps one owner only: tasks of owners A, A, B, A cost three reads. The pointer handed out
  // leads to the member itself, so a later call for another owner changes what it shows.
  MV_Status For(SessionContext& ctx, XItemId owner, const SecurityRec** rights) {
    if (!valid_ || !SameItem(owner_, owner)) {
      const MV_Status st = TskRightsGet(ctx, owner, ctx.actingItem, &rights_);
      // No record for the acting item nor for everybody: nothing of the
      // owner's is seen.
      if (st != 0 && st != CAL_SECURITY_NOT_FOUND) return st;
      owner_ = owner;
      valid_ = true;
    }
    *rights = &rights_;
    return 0;
  }

 private:
  // Without the flag a first owner of (0, 0) would equal the empty owner_ and get rights that were
  // never read.
  bool valid_ = false;
  XItemId owner_{};
  SecurityRec rights_{};
};

// The tasks whose `key` holds `value` (`matches` tells where they end).
template <typename Match>
MV_Status ByKey(SessionContext& ctx, std::int32_t key, const void* value, Match matches,
                std::vector<TskRec>* out) {
  // Equal key values stand next to each other, so the walk may stop at the first record that no
  // longer matches. Nothing else may move the current position inside the loop, since d_keynext
  // goes on from there.
  DB_STATUS st = d_keyfind(key, value, ctx.task, ctx.nodeDb);
  while (st == 0) {
    TskRec t{};
    if (MV_Status s = TskReadRec(ctx, &t)) return s;
    if (!matches(t)) return 0;
    out->push_back(t);
    st = d_keynext(key, ctx.task, ctx.nodeDb);
  }
  return st == DB_NOT_FOUND ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "TskSelect", "d_keyfind");
}

MV_Status AllTasks(SessionContext& ctx, std::vector<TskRec>* out) {
  DB_STATUS st = d_recfrst(TSKREC, ctx.task, ctx.nodeDb);
  while (st == 0) {
    TskRec t{};
    if (MV_Status s = TskReadRec(ctx, &t)) return s;
    out->push_back(t);
    st = d_recnext(ctx.task, ctx.nodeDb);
  }
  return st == DB_NOT_FOUND ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "TskSelect", "d_recnext");
}

MV_Status Candidates(SessionContext& ctx, const TskSelection& sel, std::vector<TskRec>* out, const char** step) {
  // The root comes first because it is not copied into the TskCriteria: only this walk applies it.
  // The other criteria reach TskSelectMatch as well, so with a project and an owner given, the
  // project key supplies the tasks and the owner is left to the match.
  if (!IsZeroTsk(sel.root)) {
    *step = "tree root";
    TskRec root{};
    if (MV_Status st = TskRead(ctx, sel.root, &root)) return st;
    return TskTree(ctx, root, out);
  }
  if (!IsZeroAttendance(sel.attendee)) {
    *step = "XAttendeeIdExist";
    if (MV_Status st = XAttendeeIdExist(ctx, sel.attendee)) return st;
    const XInstanceId& in = sel.attendee.xInstanceId;
    const IdKey key = XAttendeeIdKey(in.xEventId.eventId, in.xEventId.nodeId, in.instanceId,
                                     sel.attendee.xItemId.itemId, sel.attendee.xItemId.nodeId);
    return ByKey(
        ctx, TSKREC_attendeeKey, key.data(),
        [&](const TskRec& t) { return std::memcmp(&t.attendeeLink, &sel.attendee, sizeof sel.attendee) == 0; },
        out);
  }
  if (!IsZeroTsk(sel.parent)) {
    *step = "parent";
    if (MV_Status st = XTskIdExist(ctx, sel.parent.id, sel.parent.nodeId)) return st;
    return TskChildren(ctx, sel.parent, out);
  }
  if (!IsZeroProject(sel.project)) {
    *step = "XProjectIdExist";
    if (MV_Status st = XProjectIdExist(ctx, sel.project.id, sel.project.nodeId)) return st;
    const XProjectId key{sel.project.id, sel.project.nodeId, 0};
    return ByKey(
        ctx, TSKREC_project, &key,
        [&](const TskRec& t) { return t.project.id == key.id && t.project.nodeId == key.nodeId; }, out);
  }
  if (!IsNobody(sel.owner)) {
    *step = "XItemIdExist";
    if (MV_Status st = XItemIdExist(ctx, sel.owner)) return st;
    return ByKey(
        ctx, TSKREC_owner, &sel.owner, [&](const TskRec& t) { return SameItem(t.owner, sel.owner); }, out);
  }
  *step = "task scan";
  return AllTasks(ctx, out);
}

// Adds a selected task to the current set (mode 0) and counts it; past the
// maximum it sets `more` instead.
MV_Status Take(SessionContext& ctx, std::uint32_t mode, const TskRec& t, std::uint32_t maxCount,
               std::uint32_t* count, bool* more) {
  // A maximum of 0 means no limit. With a maximum of 2 the third match sets `more` and is not
  // counted; when there are exactly 2 matches `more` stays false.
  if (maxCount != 0 && *count >= maxCount) {
    *more = true;
    return 0;
  }
  // The candidates were all read ahead, so the current record need not be that of `t` any more and
  // has to be found again. Counting alone needs no record.
  if (mode == 0) {
    // The set takes the node database's current record.
    if (MV_Status st = XTskIdExist(ctx, t.xTskId.id, t.xTskId.nodeId)) return st;
    if (MV_Status st = SetSelectMemberToCurrent(ctx, &t.xTskId)) return st;
  }
  ++*count;
  return 0;
}

// The bracket of both selections around `body`, with the set of mode 0.
template <typename Body>
MV_Status InSetOp(SessionContext& ctx, OpFrame& f, std::uint32_t mode, std::int32_t lockSet, std::uint32_t* setId,
                  Body body) {
  if (MV_Status st = db_SetOpBegin(ctx, lockSet, "TskSelect")) return f.Fail(st, "db_SetOpBegin");
  const char* step = "SetCreate";
  kaltmp::SetRec set{};
  // Kept apart from `st`, because SetMakeCurrent or the body can fail when the set already exists
  // and has to be deleted.
  bool created = false;
  MV_Status st = 0;
  if (mode == 0) {
    st = SetCreate(ctx, SETCLASS_TSK, &set);
    created = st == 0;
    if (st == 0) {
      step = "SetMakeCurrent";
      st = SetMakeCurrent(ctx, set.setId, nullptr);
    }
  }
  if (st == 0) st = body(&step);
  if (st != 0 && created) (void)SetDelete(ctx, set.setId);  // already failing: nothing to add
  // Once begun, the operation is ended on success and failure alike, and learns the outcome from
  // `st`. An error of the ending counts only when nothing failed before, so the caller gets the
  // first cause.
  if (const MV_Status ended = db_SetOpEnd(ctx, lockSet, st, false); st == 0 && ended != 0) {
    st = ended;
    step = "db_SetOpEnd";
  }
  if (st != 0) return f.Fail(st, step);
  *setId = set.setId;
  return 0;
}

}  // namespace

MV_Status db_TskSelect(SessionContext& ctx, std::uint32_t mode, const TskSelection& sel, std::uint32_t* setId,
                       std::uint32_t* count, bool* more) {
  OpFrame f(ctx, "db_TskSelect", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_ATTENDEE_NOT_FOUND, CAL_NOT_SIGNED_ON,
             CAL_AGENDA_RANGE, CAL_TSK_NOT_FOUND, CAL_PROJECT_NOT_FOUND, CAL_RD_REMINDER_RANGE, CAL_TSK_BYTE_RANGE,
             CAL_TSK_COMPLETION_RANGE});
  *setId = 0;
  *count = 0;
  *more = false;
  if (MV_Status st = f.Enter(0, OpRight::kSignedOn)) return st;
  if (mode != 0 && mode != 1) return f.Fail(CAL_BAD_MODE, "mode");
  TskCriteria c;
  c.include = sel.include;
  c.exclude = sel.exclude;
  c.owner = sel.owner;
  c.parent = sel.parent;
  c.attendee = sel.attendee;
  c.project = sel.project;
  c.u32_516 = Open(sel.u32_516, kWordMax);
  c.start = Open(sel.start, kWordMax);
  c.due = Open(sel.due, kWordMax);
  c.dueReminder = Open(sel.dueReminder, kWordMax);
  c.startReminder = Open(sel.startReminder, kWordMax);
  c.u8_512 = Open(sel.u8_512, kByteMax);
  c.completion = Open(sel.completion, kCompletionMax);
  // The ends are compared after Open: {10, 0} passes as 10 to 0xFFFFFFFF, while {10, 5} fails.
  for (const ValueRange& r : {c.u32_516, c.start, c.due}) {
    if (r.high < r.low) return f.Fail(CAL_AGENDA_RANGE, "range");
  }
  for (const ValueRange& r : {c.dueReminder, c.startReminder}) {
    if (r.high < r.low) return f.Fail(CAL_RD_REMINDER_RANGE, "reminder range");
  }
  if (c.u8_512.high < c.u8_512.low || c.u8_512.high > kByteMax) return f.Fail(CAL_TSK_BYTE_RANGE, "byte range");
  if (c.completion.low > kCompletionMax || c.completion.high > kCompletionMax ||
      c.completion.high < c.completion.low)
    return f.Fail(CAL_TSK_COMPLETION_RANGE, "completion range");
  // Collected in locals, so a selection that fails midway leaves the caller's count and flag at 0
  // and false.
  std::uint32_t n = 0;
  bool stopped = false;
  const MV_Status st = InSetOp(ctx, f, mode, kLockSetTskSelect, setId, [&](const char** step) {
    std::vector<TskRec> candidates;
    if (MV_Status s = Candidates(ctx, sel, &candidates, step)) return s;
    RightsCache rights;
    for (const TskRec& t : candidates) {
      const SecurityRec* r = nullptr;
      *step = "TskRightsGet";
      if (MV_Status s = rights.For(ctx, t.owner, &r)) return s;
      if (!TskSelectMatch(t, *r, c)) continue;
      *step = "SetSelectMemberToCurrent";
      if (MV_Status s = Take(ctx, mode, t, sel.maxCount, &n, &stopped)) return s;
      if (stopped) break;
    }
    return MV_Status{0};
  });
  if (st != 0) return st;
  *count = n;
  *more = stopped;
  return 0;
}

MV_Status db_TskSelectActive(SessionContext& ctx, std::uint32_t mode, std::uint32_t include, std::uint32_t exclude,
                             XItemId owner, std::uint32_t windowStart, std::uint32_t windowEnd, XTskId after,
                             std::uint32_t maxCount, std::uint32_t* setId, std::uint32_t* count, bool* more,
                             XTskId* last) {
  OpFrame f(ctx, "db_TskSelectActive", CAL_DB_FAILED,
            {CAL_BASE_NOT_OPEN, CAL_BAD_MODE, CAL_ITEM_NOT_FOUND, CAL_NOT_SIGNED_ON, CAL_AGENDA_RANGE,
             CAL_TSK_NOT_FOUND, CAL_CLOCK_OUT_OF_RANGE});
  *setId = 0;
  *count = 0;
  *more = false;
  *last = XTskId{};
  if (MV_Status st = f.Enter(0, OpRight::kSignedOn)) return st;
  if (mode != 0 && mode != 1) return f.Fail(CAL_BAD_MODE, "mode");
  // Open ends of the window: (0, 0) becomes 1 to 0xFFFFFFFF. This goes before the comparison, or a
  // start of 5 with an end of 0 would be refused.
  if (windowStart == 0) windowStart = 1;
  if (windowEnd == 0) windowEnd = kWordMax;
  if (windowEnd < windowStart) return f.Fail(CAL_AGENDA_RANGE, "time range");
  std::uint32_t n = 0;
  bool stopped = false;
  XTskId lastTaken{};
  const MV_Status st = InSetOp(ctx, f, mode, kLockSetTskSelectActive, setId, [&](const char** step) {
    *step = "XItemIdExist";
    if (MV_Status s = XItemIdExist(ctx, owner)) return s;
    RightsCache rights;
    const SecurityRec* r = nullptr;
    *step = "TskRightsGet";
    if (MV_Status s = rights.For(ctx, owner, &r)) return s;
    std::uint32_t now = 0;
    *step = "current time";
    if (MV_Status s = TskNow(&now)) return s;
    std::vector<TskRec> tasks;
    *step = "owner key";
    const auto ours = [&](const TskRec& t) { return SameItem(t.owner, owner); };
    if (IsZeroTsk(after)) {
      if (MV_Status s = ByKey(ctx, TSKREC_owner, &owner, ours, &tasks)) return s;
    } else {
      *step = "KeyPositionByXTskIdSet";
      TskRec from{};
      // A task `after` that no longer exists fails the call, because its place in the owner key is
      // lost. One that now belongs to another owner leaves `tasks` empty, and the call succeeds
      // with a count of 0.
      if (MV_Status s = TskRead(ctx, after, &from)) return s;
      if (SameItem(from.owner, owner)) {
        // The tasks after `after` in the owner key: all of the owner's,
        // from the one past it on.
        std::vector<TskRec> all;
        if (MV_Status s = ByKey(ctx, TSKREC_owner, &owner, ours, &all)) return s;
        bool past = false;
        for (const TskRec& t : all) {
          // Tested before the flag is set, so `after` itself stays out: with A, B, C in the key
          // and B as `after`, only C is kept.
          if (past) tasks.push_back(t);
          if (SameTsk(t.xTskId, after)) past = true;
        }
      }
    }
    for (const TskRec& t : tasks) {
      if (!TskActiveSelectMatch(t, *r, include, exclude, owner, now / kSecondsPerMinute, windowStart, windowEnd))
        continue;
      *step = "SetSelectMemberToCurrent";
      if (MV_Status s = Take(ctx, mode, t, maxCount, &n, &stopped)) return s;
      if (stopped) break;
      // Set only after the stop test, so it names the last task really taken. With A, B, C
      // matching and a maximum of 2 it is B, and a next call with B as `after` goes on at C.
      lastTaken = t.xTskId;
    }
    return MV_Status{0};
  });
  if (st != 0) return st;
  *count = n;
  *more = stopped;
  *last = lastTaken;
  return 0;
}

MV_Status db_TskEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode, std::uint32_t setId,
                     std::uint32_t maxCount, MV_ListHandle list, std::uint32_t* count, bool* ended) {
  static constexpr EnumOperation kWhat{"db_TskEnum",    CAL_LIST_FAILED, OpRight::kAny, SETCLASS_TSK,
                                       kLockSetTskEnum, "TskEnum",       "db_SetOpEnd"};
  RightsCache rights;
  // Lives outside the callback because entry.id and entry.data still point into it after the
  // callback returns; the next entry overwrites it.
  TskRec t{};
  return EnumPageToList(ctx, kWhat, enumType, mode, setId, maxCount, list, count, ended, [&](PageEntry& entry) {
    std::memcpy(&t, entry.record, sizeof t);
    // The class or the rights may have changed since the selection.
    SecurityRec classRights{};
    const SecurityRec* r = &classRights;
    MV_Status st = t.taskClass == 1 ? TskRightsForTskGet(ctx, t, t.owner, ctx.actingItem, &classRights)
                                    : rights.For(ctx, t.owner, &r);
    if (st != 0) {
      entry.step = "TskRightsGet";
      return st;
    }
    // An owner without a record comes here with status 0 and empty rights; their type is not 3, so
    // the entry is dropped and the page goes on.
    if (r->securityKey.securityType != 3 || !TskClassVisible(t.taskClass, r->rights[0])) {
      entry.keep = false;
      return MV_Status{0};
    }
    // Done last, so no creator is looked up for a hidden task. Only the copy in `t` changes, not
    // the stored record.
    if ((st = TskIdsAdjust(ctx, &t)) != 0) {
      entry.step = "TskIdsAdjust";
      return st;
    }
    entry.id = &t.xTskId;
    entry.data = &t;
    return MV_Status{0};
  });
}
