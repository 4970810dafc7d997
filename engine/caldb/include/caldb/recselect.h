// Selection predicates: whether a record that a selection walks past joins
// its result set.
//
// Each family gives its records a word of named bits (the tables of the
// functions below) and applies the include/exclude mask rule of
// selectmask.h inside the layer; the include mask is always the first of the two masks.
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

// --- Events: bits 0x01 to 0x08 eventClass 1 to 4, 0x10 eventClass 0, 0x20
// access 4, 0x40 the caller's extra flag; instances add 0x80 for
// instanceFlags bit 0.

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

// --- Groups: 0x01 own, 0x02 public, 0x04 restricted, 0x20 private, 0x10
// visible (GroupSelectMatch) or a member (SelectGroupBySearchKey), 0x08 a
// public group of the local SYSOP (with the administrator switch).

struct GroupSearch {
  std::uint16_t nodeId = 0;  // 0: any
  char name[33] = {};
};
// Membership of an item in a group: 0 member, CAL_NOT_GROUP_MEMBER, or a failure.
using GroupMemberTest = std::function<MV_Status(kalvor::XItemId item, kalvor::XGroupId group)>;

// --- Requests, notes, projects, remote nodes.
