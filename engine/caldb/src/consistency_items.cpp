// The walk over every record that names an item: none may name a user or
// resource of this node, or a foreign item, that is gone.
#include <string>
#include <utility>
#include <vector>

#include "consistency.h"
#include "dblog.h"
#include "caldb/groups.h"
#include "caldb/idtypes.h"
#include "recaccess.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

using namespace kalvor;

namespace {

constexpr std::uint16_t kFirstUserItem = 256;

// Every record of `type` in file order, then `take` on each.
template <class Rec, class Take>
MV_Status EachRecord(SessionContext& ctx, std::int32_t type, Take take) {
  DB_STATUS st = d_recfrst(type, ctx.task, ctx.nodeDb);
  while (st == 0) {
    Rec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0) break;
    take(rec);
    st = d_recnext(ctx.task, ctx.nodeDb);
  }
  return st == DB_NOT_FOUND ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, st, "ItemReferenceWalk", "d_recnext");
}

}  // namespace

MV_Status ItemReferenceConsistencyWalk(SessionContext& ctx, std::vector<std::string>* faults) {
  // Gathered first: the look-ups move the engine's current record.
  std::vector<std::pair<XItemId, std::string>> named;
  const auto note = [&](XItemId item, const char* what) {
    if (item.itemId < kFirstUserItem) return;                              // operators and everybody
    if (item.nodeId != ctx.nodeId && !IsForeignNode(item.nodeId)) return;  // copies come and go with their node
    named.emplace_back(item, what);
  };
  MV_Status st = EachRecord<EventRec>(ctx, EVENTREC, [&](const EventRec& r) { note(r.owner, "event owner"); });
  if (st == 0)
    st = EachRecord<AttendeeRec>(ctx, ATTENDEEREC,
                                 [&](const AttendeeRec& r) { note(r.xAttendeeId.xItemId, "attendee"); });
  if (st == 0) st = EachRecord<TskRec>(ctx, TSKREC, [&](const TskRec& r) { note(r.owner, "task owner"); });
  if (st == 0) st = EachRecord<GroupRec>(ctx, GROUPREC, [&](const GroupRec& r) { note(r.owner, "group owner"); });
  if (st == 0) {
    st = EachRecord<MemberRec>(ctx, MEMBERREC, [&](const MemberRec& r) {
      // The node's own groups hold ids, not members.
      if (r.groupId >= kFirstClientGroupId) note(r.member, "group member");
    });
  }
  if (st == 0) st = EachRecord<NoteRec>(ctx, NOTEREC, [&](const NoteRec& r) { note(r.owner, "note owner"); });
  if (st == 0)
    st = EachRecord<ProjectRec>(ctx, PROJECTREC, [&](const ProjectRec& r) { note(r.owner, "project owner"); });
  if (st == 0)
    st =
        EachRecord<StreamRec>(ctx, STREAMREC, [&](const StreamRec& r) { note(r.STREAMOWNERKEY, "stream owner"); });
  if (st == 0) {
    st = EachRecord<SecurityRec>(ctx, SECURITYREC, [&](const SecurityRec& r) {
      note(r.securityKey.grantor, "security grantor");
      note(r.securityKey.grantee, "security grantee");
    });
  }
  if (st == 0) st = EachRecord<ClassRec>(ctx, CLASSREC, [&](const ClassRec& r) { note(r.xItemId, "key"); });
  if (st != 0) return st;
  for (const auto& [item, what] : named) {
    const MV_Status found = XItemIdExist(ctx, item);
    if (found == CAL_ITEM_NOT_FOUND) {
      faults->push_back(std::string(what) + " names item (" + std::to_string(item.itemId) + ", " +
                        std::to_string(item.nodeId) + "), which is gone");
    } else if (found != 0) {
      return found;
    }
  }
  return 0;
}
