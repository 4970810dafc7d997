// Selection predicates: whether a record that a selection walks past joins
// its result set.
//
// Each family gives its records a word of named bits (the tables of the
// functions below) and applies the include/exclude mask rule of
// caldb/selectmask.h; the include mask is always the first of the two masks.
// The predicates that tell whether a key walk may go on report it through
// `goOn`. Pure functions, except SelectResourceBySearchKey (reads the caller's
// node list) and SelectGroupBySearchKey (asks the membership test it is
// given); neither takes locks, both run inside the calling selection's.
#pragma once

#include <cstdint>
#include <functional>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/status.h"
#include "schema/records.h"

// A closed range [low, high] of the selections' criteria.
struct ValueRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0xFFFFFFFFu;
};

// --- Items: bits 0x001 local (or of the node given), 0x002 remote, 0x004
// resource, 0x008 user, 0x010 operator (id below 256), 0x020 foreign, 0x040
// with a class, 0x080 SYSOP or ZWSOP, 0x100 id 0 or 3 to 255.

[[nodiscard]] bool ItemSelectMatch(std::uint16_t localNode, const kalvor::ItemRec& item, std::uint16_t nodeId,
                                   std::uint32_t include, std::uint32_t exclude);
[[nodiscard]] bool ItemFlagsMatch(const kalvor::ItemRec& item, std::uint16_t nodeId, std::uint32_t include,
                                  std::uint32_t exclude);
// keyPart 1 to 12 names the part whose key the walk follows (surname, given
// name, initials, generation qualifier, OU1 to OU4, organisation, country,
// ADMD, PRMD); goOn turns false when that part no longer matches.
[[nodiscard]] bool ItemX400Match(const kalvor::ItemRec& item, const kalvor::X400Name& searchName,
                                 const kalvor::X400Address& searchAddress, std::uint16_t nodeId,
                                 std::uint16_t localNode, std::uint32_t exclude, std::uint32_t keyPart, bool exact,
                                 bool* goOn);

// The resource search of the resource selection.
struct ResourceSearch {
  std::uint32_t searchType = 0;   // 0 automatic, 1 by node, 2 by number, 3 by name
  MV_ListHandle nodes = nullptr;  // u16 node ids; empty or null for every node
  std::uint16_t typeKeyType = 0;  // the item type key's value: 1 (resource) ...
  std::uint16_t typeKeyNode = 0;  // ... and a node id or 0
  kalvor::XItemId start{};
  char number[12] = {};
  char name[34] = {};
};
// keyField is the item key the walk follows: the item type, resource name or
// resource number key. 0 selected, CAL_NOT_SELECTED, or a list failure
// (logged).
[[nodiscard]] MV_Status SelectResourceBySearchKey(std::uint16_t localNode, std::int32_t keyField,
                                                  const kalvor::ItemRec& item, const ResourceSearch& search,
                                                  std::uint32_t include, std::uint32_t exclude, bool exact,
                                                  bool* goOn);

// --- Events: bits 0x01 to 0x08 eventClass 1 to 4, 0x10 eventClass 0, 0x20
// access 4, 0x40 the caller's extra flag; instances add 0x80 for
// instanceFlags bit 0.

[[nodiscard]] bool AttendeeOwnerSelectMatch(const kalvor::EventRec& event, std::uint32_t include,
                                            std::uint32_t exclude);
[[nodiscard]] bool EventOwnerSelectMatch(const kalvor::EventRec& event, std::uint32_t include,
                                         std::uint32_t exclude, bool extra);
[[nodiscard]] bool InstanceOwnerSelectMatch(const kalvor::EventRec& event, const kalvor::InstanceRec& instance,
                                            std::uint32_t include, std::uint32_t exclude,
                                            std::uint32_t windowStart, std::uint32_t windowEnd, bool extra);

// The criteria of an attendance selection.
struct AttendCriteria {
  std::uint32_t windowStart = 0;
  std::uint32_t windowEnd = 0;
  std::uint32_t reminderStart = 0;
  std::uint32_t reminderEnd = 0;
  std::uint32_t attendeeBits = 0;  // 0: any
  std::uint32_t include = 0;
  std::uint32_t exclude = 0;
  std::uint16_t requiredEventNode = 0;  // 0: any
  std::uint16_t excludedEventNode = 0;  // 0: none
};
// instance and event may be null when the masks do not need them (see the
// two Needs functions); their bits then name nothing.
[[nodiscard]] bool AttendSelectMatch(const kalvor::AttendeeRec& attendee, const kalvor::InstanceRec* instance,
                                     const kalvor::EventRec* event, const AttendCriteria& criteria);
[[nodiscard]] bool AttendSelectNeedsInstance(std::uint32_t include, std::uint32_t exclude);
[[nodiscard]] bool AttendSelectNeedsEvent(std::uint32_t include, std::uint32_t exclude);
[[nodiscard]] bool AttendInstancesSelectMatch(const kalvor::AttendeeRec& attendee,
                                              const kalvor::InstanceRec* instance, const kalvor::EventRec* event,
                                              std::uint32_t include, std::uint32_t exclude);

// --- Tasks. Both require the owner's rights record for the acting item to be
// of type 3 and the task's class to be visible by it.

struct TskCriteria {
  std::uint32_t include = 0;
  std::uint32_t exclude = 0;
  kalvor::XItemId owner{};         // (0, 0): any
  kalvor::XTskId parent{};         // zero: any
  kalvor::XAttendeeId attendee{};  // zero: any
  kalvor::XProjectId project{};    // zero: any
  ValueRange u8_512;
  ValueRange completion;
  ValueRange dueReminder;
  ValueRange startReminder;
  ValueRange due;
  ValueRange u32_516;
  ValueRange start;
};
[[nodiscard]] bool TskSelectMatch(const kalvor::TskRec& task, const kalvor::SecurityRec& rights,
                                  const TskCriteria& criteria);
[[nodiscard]] bool TskActiveSelectMatch(const kalvor::TskRec& task, const kalvor::SecurityRec& rights,
                                        std::uint32_t include, std::uint32_t exclude, kalvor::XItemId owner,
                                        std::uint32_t now, std::uint32_t windowStart, std::uint32_t windowEnd);

// --- Security records: 0x01 grantee everybody, 0x02 type 2 with bit 0x2,
// 0x04, 0x08, 0x10 type 7 with bit 0x10, 0x4, 0x2, 0x20 type 2 short of the
// full designate rights.
[[nodiscard]] bool SecuritySelectMatch(const kalvor::SecurityRec& rec, std::uint32_t include,
                                       std::uint32_t exclude);

// --- Groups: 0x01 own, 0x02 public, 0x04 restricted, 0x20 private, 0x10
// visible (GroupSelectMatch) or a member (SelectGroupBySearchKey), 0x08 a
// public group of the local SYSOP (with the administrator switch).

[[nodiscard]] bool GroupSelectMatch(kalvor::XItemId acting, std::uint16_t localNode, const kalvor::GroupRec& group,
                                    std::uint32_t include, std::uint32_t exclude, bool visibleSwitch,
                                    bool adminSwitch);

struct GroupSearch {
  std::uint16_t nodeId = 0;  // 0: any
  char name[33] = {};
};
// Membership of an item in a group: 0 member, CAL_NOT_GROUP_MEMBER, or a failure.
using GroupMemberTest = std::function<MV_Status(kalvor::XItemId item, kalvor::XGroupId group)>;
// 0 selected, CAL_NOT_SELECTED, or a membership failure (logged).
[[nodiscard]] MV_Status SelectGroupBySearchKey(kalvor::XItemId acting, std::uint16_t localNode,
                                               const kalvor::GroupRec& group, const GroupSearch& search,
                                               std::uint32_t include, std::uint32_t exclude, bool adminSwitch,
                                               bool exact, bool* goOn, const GroupMemberTest& isMember);

// --- Requests, notes, projects, remote nodes.

// Status masks: 0x1 status 1, 0x2 status 2, 0x4 status 5.
[[nodiscard]] bool RequestSelectMatch(const kalvor::RequestRec& rec, std::uint16_t nodeId, std::uint32_t code,
                                      std::uint32_t status, std::uint32_t startTime, std::uint32_t endTime,
                                      kalvor::XItemId item, std::uint32_t statusInclude,
                                      std::uint32_t statusExclude);
[[nodiscard]] bool NoteSelectMatch(const kalvor::NoteRec& rec, kalvor::XItemId owner, std::uint32_t firstDay,
                                   std::uint32_t lastDay);
// 0x1 owned by the given owner, 0x2 public, 0x4 private.
[[nodiscard]] bool ProjectSelectMatch(const kalvor::ProjectRec& rec, std::uint32_t include, std::uint32_t exclude,
                                      kalvor::XItemId owner);
// Bits name access methods: 0x1 mail, 0x2 TCP.
[[nodiscard]] bool NodeSelectMatch(const kalvor::RemoteNodeRec& rec, std::uint32_t include, std::uint32_t exclude);
