// The layer's own functions behind caldb/recselect.h: the steps, checks and
// cascades its db_ operations and the layer's other operations share.
// For the layer's sources and tests only.
#pragma once

#include <cstdint>
#include <functional>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/recselect.h"
#include "caldb/status.h"
#include "schema/records.h"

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

// keyField is the item key the walk follows: the item type, resource name or
// resource number key. 0 selected, CAL_NOT_SELECTED, or a list failure
// (logged).
[[nodiscard]] MV_Status SelectResourceBySearchKey(std::uint16_t localNode, std::int32_t keyField,
                                                  const kalvor::ItemRec& item, const ResourceSearch& search,
                                                  std::uint32_t include, std::uint32_t exclude, bool exact,
                                                  bool* goOn);

[[nodiscard]] bool AttendeeOwnerSelectMatch(const kalvor::EventRec& event, std::uint32_t include,
                                            std::uint32_t exclude);

[[nodiscard]] bool EventOwnerSelectMatch(const kalvor::EventRec& event, std::uint32_t include,
                                         std::uint32_t exclude, bool extra);

[[nodiscard]] bool InstanceOwnerSelectMatch(const kalvor::EventRec& event, const kalvor::InstanceRec& instance,
                                            std::uint32_t include, std::uint32_t exclude,
                                            std::uint32_t windowStart, std::uint32_t windowEnd, bool extra);

// instance and event may be null when the masks do not need them (see the
// two Needs functions); their bits then name nothing.
[[nodiscard]] bool AttendSelectMatch(const kalvor::AttendeeRec& attendee, const kalvor::InstanceRec* instance,
                                     const kalvor::EventRec* event, const AttendCriteria& criteria);

[[nodiscard]] bool AttendSelectNeedsInstance(std::uint32_t include, std::uint32_t exclude);

[[nodiscard]] bool AttendSelectNeedsEvent(std::uint32_t include, std::uint32_t exclude);

[[nodiscard]] bool AttendInstancesSelectMatch(const kalvor::AttendeeRec& attendee,
                                              const kalvor::InstanceRec* instance, const kalvor::EventRec* event,
                                              std::uint32_t include, std::uint32_t exclude);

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

[[nodiscard]] bool GroupSelectMatch(kalvor::XItemId acting, std::uint16_t localNode, const kalvor::GroupRec& group,
                                    std::uint32_t include, std::uint32_t exclude, bool visibleSwitch,
                                    bool adminSwitch);

// 0 selected, CAL_NOT_SELECTED, or a membership failure (logged).
[[nodiscard]] MV_Status SelectGroupBySearchKey(kalvor::XItemId acting, std::uint16_t localNode,
                                               const kalvor::GroupRec& group, const GroupSearch& search,
                                               std::uint32_t include, std::uint32_t exclude, bool adminSwitch,
                                               bool exact, bool* goOn, const GroupMemberTest& isMember);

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
