/*
 * Loads the event side of the database into memory and compares the records with their keys, their
 * sets and each other. A contradiction in the data becomes a line of text in the caller's list and
 * the checking goes on; a failed engine call comes back as a Failed naming the call and ends the
 * walk. Walk reads all seven record types first, because the later checks look records up across
 * types. The set checks move the engine's current record and current set owner and do not put them
 * back.
 */
#include "consistency.h"

#include "consistency_internal.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "dblog.h"
#include "holidays.h"
#include "idkeys.h"
#include "caldb/idtypes.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "schema/records.h"

using namespace kalvor;

namespace {

using consistency::CheckKey;
using consistency::Failed;
using consistency::ReadAll;

constexpr const char* kOp = "EventSideConsistencyWalk";

std::string EventText(std::uint32_t event, std::uint16_t node) {
  return "event " + std::to_string(event) + "/" + std::to_string(node);
}
// CheckSets also uses this text as the identity of an instance, so it has to keep every part of
// the id: event 7 of node 2, instance 3 gives "event 7/2 instance 3".
std::string InstanceText(const XInstanceId& id) {
  return EventText(id.xEventId.eventId, id.xEventId.nodeId) + " instance " + std::to_string(id.instanceId);
}
// CheckReferences compares attendee ids by this text, so two different ids must never give the
// same one.
std::string AttendeeText(const XAttendeeId& id) {
  return InstanceText(id.xInstanceId) + " attendee " + std::to_string(id.xItemId.itemId) + "/" +
         std::to_string(id.xItemId.nodeId);
}
bool SameEvent(const XEventId& a, const XEventId& b) { return a.eventId == b.eventId && a.nodeId == b.nodeId; }
bool SameInstance(const XInstanceId& a, const XInstanceId& b) {
  return SameEvent(a.xEventId, b.xEventId) && a.instanceId == b.instanceId;
}

// The members of the set owned by the record at `owner`, in set order.
Failed Members(SessionContext& ctx, DB_ADDRESS owner, std::int32_t set, std::vector<DB_ADDRESS>* members) {
  // The engine takes a set's owner from the current record, so the owner is made current first and
  // d_setor then makes it the owner that the find calls below work on.
  DB_STATUS st = d_crset(&owner, ctx.task, ctx.nodeDb);
  if (st != 0) return {st, "d_crset"};
  if ((st = d_setor(set, ctx.task, ctx.nodeDb)) != 0) return {st, "d_setor"};
  for (st = d_findfm(set, ctx.task, ctx.nodeDb); st == 0; st = d_findnm(set, ctx.task, ctx.nodeDb)) {
    DB_ADDRESS addr = 0;
    if ((st = d_crget(&addr, ctx.task, ctx.nodeDb)) != 0) return {st, "d_crget"};
    members->push_back(addr);
  }
  // The end-of-set status is the normal way out, for an empty set too, which leaves the list
  // without entries. Another status is an engine failure.
  if (st != DB_END_OF_SET) return {st, "d_findnm"};
  return {};
}

// Item before node. The two day keys order it the other way round, node first, and so build their
// values themselves.
IdKey ItemKey(const XItemId& id) { return IdKey().u16(id.itemId).u16(id.nodeId); }

// The records of the event side, each type by address.
struct EventSide {
  // The map keys are database addresses, the same values Members returns, so a set member can be
  // looked up directly and a miss shows that it is not a record of the expected type.
  std::map<DB_ADDRESS, EventRec> events;
  std::map<DB_ADDRESS, InstanceRec> instances;
  std::map<DB_ADDRESS, AttendeeRec> attendees;
  std::map<DB_ADDRESS, StreamRec> streams;
  std::map<DB_ADDRESS, TskRec> tasks;
  std::map<DB_ADDRESS, NoteRec> notes;
  std::map<DB_ADDRESS, ProjectRec> projects;
};

// The name key's value: the public word, then the name's bytes.
std::string ProjectNameKey(const ProjectRec& r) {
  std::string v(4 + sizeof r.name, '\0');
  // The word goes in with its lowest byte first, whatever the host's byte order: a public flag of
  // 1 gives the bytes 1, 0, 0, 0.
  for (int i = 0; i < 4; ++i) v[i] = static_cast<char>((r.publicFlag >> (8 * i)) & 0xFFu);
  // The full width of the name field is copied, so bytes behind the end of the text are part of
  // the value as well.
  std::memcpy(v.data() + 4, r.name, sizeof r.name);
  return v;
}

Failed CheckNotesAndProjects(SessionContext& ctx, const EventSide& n, std::vector<std::string>* faults) {
  Failed f = CheckKey(
      ctx, NOTEREC_noteKey, "note key", n.notes,
      [](const NoteRec& r) { return IdNodeKey(r.xNoteId.id, r.xNoteId.nodeId); }, faults);
  // A null call means that no engine call has failed so far. The first failure skips the remaining
  // checks and is returned as it is.
  if (f.call == nullptr)
    f = CheckKey(
        ctx, NOTEREC_ownerDayKey, "note owner key", n.notes,
        [](const NoteRec& r) { return IdKey().u16(r.owner.nodeId).u16(r.owner.itemId).u16(r.day); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, PROJECTREC_projectKey, "project key", n.projects,
        [](const ProjectRec& r) { return IdNodeKey(r.xProjectId.id, r.xProjectId.nodeId); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, PROJECTREC_owner, "project owner key", n.projects,
        [](const ProjectRec& r) { return ItemKey(r.owner); }, faults);
  if (f.call == nullptr)
    f = CheckKey(ctx, PROJECTREC_nameKey, "project name key", n.projects, ProjectNameKey, faults);
  return f;
}

// A private project's owner word names its owner; a task's project link names
// an existing project.
void CheckProjectReferences(const EventSide& n, std::vector<std::string>* faults) {
  std::set<std::pair<std::uint32_t, std::uint16_t>> ids;
  for (const auto& [addr, p] : n.projects) {
    const std::string self =
        "project " + std::to_string(p.xProjectId.id) + "/" + std::to_string(p.xProjectId.nodeId);
    // The emplace fails for an id already met, so the second and later records with the same id
    // are reported, not the first.
    if (!ids.emplace(p.xProjectId.id, p.xProjectId.nodeId).second) faults->push_back(self + ": stored twice");
    // Only a flag of exactly 1 counts as public and needs the word 0. Otherwise the node is in the
    // low half and the item in the high half: item 5 of node 2 gives 5 * 65536 + 2 = 327682.
    const std::uint32_t word = p.publicFlag == 1 ? 0u
                                                 : static_cast<std::uint32_t>(p.owner.nodeId) |
                                                       (std::uint32_t{p.owner.itemId} << 16);
    if (p.privateOwner != word) faults->push_back(self + ": its private-owner word does not name its owner");
  }
  for (const auto& [addr, task] : n.tasks) {
    // (0, 0) stands for a task without a project, so it is not looked up.
    if (task.project.id == 0 && task.project.nodeId == 0) continue;
    if (!ids.contains({task.project.id, task.project.nodeId}))
      faults->push_back("task " + std::to_string(task.xTskId.id) + ": linked to the missing project " +
                        std::to_string(task.project.id) + "/" + std::to_string(task.project.nodeId));
  }
}

Failed CheckKeys(SessionContext& ctx, const EventSide& n, std::vector<std::string>* faults) {
  // Each lambda rebuilds the key value from the record's own fields. These checks therefore
  // compare key and record only; whether the fields agree with other records is left to CheckSets
  // and CheckReferences.
  Failed f = CheckKey(
      ctx, EVENTREC_eventKey, "event key", n.events,
      [](const EventRec& r) { return IdNodeKey(r.xEventId.eventId, r.xEventId.nodeId); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, EVENTREC_owner, "event owner key", n.events, [](const EventRec& r) { return ItemKey(r.owner); },
        faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, INSTANCEREC_instanceKey, "instance key", n.instances,
        [](const InstanceRec& r) {
          const XInstanceId& i = r.xInstanceId;
          return XInstanceIdKey(i.xEventId.eventId, i.xEventId.nodeId, i.instanceId);
        },
        faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, ATTENDEEREC_attendeeKey, "attendee key", n.attendees,
        [](const AttendeeRec& r) {
          const XAttendeeId& a = r.xAttendeeId;
          return XAttendeeIdKey(a.xInstanceId.xEventId.eventId, a.xInstanceId.xEventId.nodeId,
                                a.xInstanceId.instanceId, a.xItemId.itemId, a.xItemId.nodeId);
        },
        faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, ATTENDEEREC_dayKey, "attendee day key", n.attendees,
        [](const AttendeeRec& r) {
          // This takes the day as stored in the attendee record. CheckSets compares that day with
          // the instance's start and duration.
          return IdKey().u16(r.xAttendeeId.xItemId.nodeId).u16(r.xAttendeeId.xItemId.itemId).u16(r.day);
        },
        faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, STREAMREC_STREAMKEY, "stream key", n.streams,
        [](const StreamRec& r) { return IdKey().u32(r.STREAMKEY); }, faults);
  if (f.call == nullptr)
    f = CheckKey(
        ctx, STREAMREC_STREAMOWNERKEY, "stream owner key", n.streams,
        [](const StreamRec& r) { return ItemKey(r.STREAMOWNERKEY); }, faults);
  return f;
}

// Every instance in exactly one event's set, the event its own; every
// attendee record likewise in its instance's, with its instance's time.
Failed CheckSets(SessionContext& ctx, const EventSide& n, std::vector<std::string>* faults) {
  // How often each address turns up as a set member. The counts are complete only when all owners
  // have been walked, so they are judged in the loop over the members' own type.
  std::map<DB_ADDRESS, int> instanceOwners, attendeeOwners;
  std::set<std::pair<std::uint32_t, std::uint16_t>> eventIds;
  for (const auto& [addr, event] : n.events) {
    const std::string self = EventText(event.xEventId.eventId, event.xEventId.nodeId);
    eventIds.emplace(event.xEventId.eventId, event.xEventId.nodeId);
    std::vector<DB_ADDRESS> members;
    if (Failed f = Members(ctx, addr, EVENTINSTANCESET, &members); f.call != nullptr) return f;
    if (members.empty()) faults->push_back(self + ": an event without instances");
    for (DB_ADDRESS m : members) {
      // Counted before the member is examined, so an instance in the wrong event's set is reported
      // for that and not a second time as being in no set.
      ++instanceOwners[m];
      const auto found = n.instances.find(m);
      if (found == n.instances.end()) {
        faults->push_back(self + ": a set member that is no instance");
      } else if (!SameEvent(found->second.xInstanceId.xEventId, event.xEventId)) {
        faults->push_back(InstanceText(found->second.xInstanceId) + ": in the instance set of another " + self);
      }
    }
  }
  std::set<std::string> instanceIds;
  for (const auto& [addr, instance] : n.instances) {
    const std::string self = InstanceText(instance.xInstanceId);
    instanceIds.insert(self);
    const XEventId& e = instance.xInstanceId.xEventId;
    // The orphan test comes first: an instance whose event is gone gets this one line and no
    // further one about its set count.
    if (!eventIds.contains({e.eventId, e.nodeId})) {
      faults->push_back(self + ": an orphan instance, its event does not exist");
    } else if (instanceOwners[addr] != 1) {
      // An address that no set walk met is created here with the count 0, so the text reads "in 0
      // instance sets"; an instance linked into two sets reads 2.
      faults->push_back(self + ": in " + std::to_string(instanceOwners[addr]) +
                        " instance sets, found by key only");
    }
    std::vector<DB_ADDRESS> members;
    if (Failed f = Members(ctx, addr, INSTANCEATTENDEESET, &members); f.call != nullptr) return f;
    // The stored count is compared with all members of the set, whatever their type: a count of 3
    // over two linked records is reported.
    if (members.size() != instance.attendeeCount)
      faults->push_back(self + ": attendee count " + std::to_string(instance.attendeeCount) + " but " +
                        std::to_string(members.size()) + " attendee records");
    for (DB_ADDRESS m : members) {
      ++attendeeOwners[m];
      const auto found = n.attendees.find(m);
      if (found == n.attendees.end()) {
        faults->push_back(self + ": a set member that is no attendee record");
        // Without an attendee record there is nothing to compare, and the lookup result must not
        // be dereferenced.
        continue;
      }
      const AttendeeRec& a = found->second;
      // At most one line per member, the most basic mismatch first. In a foreign set the times
      // would differ anyway, and the day number derives from start and duration, so it is judged
      // only once those two agree.
      if (!SameInstance(a.xAttendeeId.xInstanceId, instance.xInstanceId)) {
        faults->push_back(AttendeeText(a.xAttendeeId) + ": in the attendee set of another " + self);
      } else if (a.start != instance.start || a.duration != instance.duration) {
        faults->push_back(AttendeeText(a.xAttendeeId) + ": its time differs from its instance's");
      } else if (a.day != SpanDayNumber(instance.start, instance.duration)) {
        faults->push_back(AttendeeText(a.xAttendeeId) + ": a day number that is not its instance's");
      }
    }
  }
  // Runs after the loop over the instances, which fills both the instance ids and the attendee
  // counts used here.
  for (const auto& [addr, attendee] : n.attendees) {
    const XAttendeeId& a = attendee.xAttendeeId;
    if (!instanceIds.contains(InstanceText(a.xInstanceId))) {
      faults->push_back(AttendeeText(a) + ": an orphan attendee record, its instance does not exist");
    } else if (attendeeOwners[addr] != 1) {
      faults->push_back(AttendeeText(a) + ": in " + std::to_string(attendeeOwners[addr]) +
                        " attendee sets, found by key only");
    }
  }
  return {};
}

// Streams: none left with STREAMOP, every one an event names present and its
// owner's; a task's attendee link names an existing attendee record.
void CheckReferences(const SessionContext& ctx, const EventSide& n, std::vector<std::string>* faults) {
  std::map<std::uint32_t, const StreamRec*> byId;
  for (const auto& [addr, stream] : n.streams) {
    // Points into the caller's map, which stays unchanged during the check. If two records share a
    // stream id, the one at the higher address is kept.
    byId[stream.STREAMKEY] = &stream;
    // Only the STREAMOP item of this node counts. A stream that is uploaded but not yet handed to
    // its record has the same owner, so it is reported too.
    if (stream.STREAMOWNERKEY.itemId == kStreamopItem && stream.STREAMOWNERKEY.nodeId == ctx.nodeId)
      faults->push_back("stream " + std::to_string(stream.STREAMKEY) + ": still owned by STREAMOP");
  }
  for (const auto& [addr, event] : n.events) {
    const std::string self = EventText(event.xEventId.eventId, event.xEventId.nodeId);
    for (const auto& [id, what] :
         {std::pair{event.commentStream, "comment"}, std::pair{event.attachment.streamId, "attachment"}}) {
      // 0 means that the event has no such stream.
      if (id == 0) continue;
      const auto found = byId.find(id);
      if (found == byId.end()) {
        faults->push_back(self + ": its " + what + " stream " + std::to_string(id) + " does not exist");
      } else if (found->second->STREAMOWNERKEY.itemId != event.owner.itemId ||
                 found->second->STREAMOWNERKEY.nodeId != event.owner.nodeId) {
        faults->push_back(self + ": its " + what + " stream " + std::to_string(id) + " belongs to somebody else");
      }
    }
  }
  std::set<std::string> attendeeIds;
  for (const auto& [addr, attendee] : n.attendees) attendeeIds.insert(AttendeeText(attendee.xAttendeeId));
  for (const auto& [addr, task] : n.tasks) {
    const XAttendeeId& link = task.attendeeLink;
    // An event id of 0 alone marks a task without an attendance; the other parts of the link are
    // not looked at.
    if (link.xInstanceId.xEventId.eventId == 0) continue;
    if (!attendeeIds.contains(AttendeeText(link)))
      faults->push_back("task " + std::to_string(task.xTskId.id) + ": linked to the missing " +
                        AttendeeText(link));
  }
}

Failed Walk(SessionContext& ctx, std::vector<std::string>* faults) {
  // Holds copies of the records for the length of the walk, so memory use grows with the size of
  // the database.
  EventSide n;
  Failed f = ReadAll(ctx, EVENTREC, &n.events);
  if (f.call == nullptr) f = ReadAll(ctx, INSTANCEREC, &n.instances);
  if (f.call == nullptr) f = ReadAll(ctx, ATTENDEEREC, &n.attendees);
  if (f.call == nullptr) f = ReadAll(ctx, STREAMREC, &n.streams);
  if (f.call == nullptr) f = ReadAll(ctx, TSKREC, &n.tasks);
  if (f.call == nullptr) f = ReadAll(ctx, NOTEREC, &n.notes);
  if (f.call == nullptr) f = ReadAll(ctx, PROJECTREC, &n.projects);
  if (f.call == nullptr) f = CheckKeys(ctx, n, faults);
  if (f.call == nullptr) f = CheckNotesAndProjects(ctx, n, faults);
  if (f.call == nullptr) f = CheckSets(ctx, n, faults);
  if (f.call == nullptr) {
    // These two work on the loaded maps alone and make no engine calls, which is why they return
    // nothing to test.
    CheckReferences(ctx, n, faults);
    CheckProjectReferences(n, faults);
  }
  return f;
}

}  // namespace

// A return of 0 means that the walk reached its end, not that the data is consistent: the caller
// has to look at the list. Faults are appended to what the list already holds, and after an engine
// failure it keeps those found up to then.
MV_Status EventSideConsistencyWalk(SessionContext& ctx, std::vector<std::string>* faults) {
  const Failed f = Walk(ctx, faults);
  return f.call == nullptr ? 0 : DbFailure(DBLAYER_LOG, CAL_DB_FAILED, f.engine, kOp, f.call);
}
