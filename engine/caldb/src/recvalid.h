// Validation of the records a client sends, before they are stored.
//
// A validator answers whether a record may be stored at creation (mode 1) or
// rewrite (mode 2); the instance validator also takes 6 (a time change), the
// attendee validator the attendee write modes 3 and 4. A rewrite check answers
// whether every field that must not change between the stored record and the
// new one is unchanged. Any mode a function does not know makes the record
// invalid. The calling operation turns a refusal into its own status.
// Pure functions: no database, no locks, no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "schema/records.h"

// Modes of the validators and rewrite checks.
enum : std::uint32_t {
  kCheckCreate = 1,
  kCheckRewrite = 2,
  kCheckAttendeeWrite = 3,
  kCheckAttendeeReply = 4,
  kCheckTimeChange = 6,
  kCheckAttendeeUnchecked8 = 8,
  kCheckAttendeeUnchecked9 = 9,
};

// A text field of n bytes holds a NUL within its n bytes; false for a missing
// field.
[[nodiscard]] bool BoundedStringCheck(const char* field, std::size_t n);
// Surname 41, given name 17, initials 6, generation qualifier 4 bytes, each
// bounded, one after another (68 bytes).
[[nodiscard]] bool X400PersonalNameCheck(const char* block);
// Organisational units 1 to 4 of 33 bytes, organisation 65, country 4,
// administration domain 17, private domain 17, each bounded (235 bytes).
[[nodiscard]] bool X400OrganizationCheck(const char* block);
// The 280-byte attachment description of events and tasks: entirely empty, or
// the first word 1, the second 0, and kind 1 with code 1 or kind 2 with one of
// the allowed attachment codes. Both texts bounded.
[[nodiscard]] bool AttachmentCheck(const kalvor::Attachment& attachment);
// The allowed codes of a kind 2 attachment (signed).
[[nodiscard]] bool AttachmentCodeAllowed(std::int32_t code);
// Whether a task class is visible under the first word of task rights.
[[nodiscard]] bool TskClassVisible(std::uint32_t taskClass, std::uint32_t rightsWord1);

[[nodiscard]] bool EventValuesCheck(const kalvor::EventRec& rec, std::uint32_t mode);
[[nodiscard]] bool InstanceValuesCheck(const kalvor::InstanceRec& rec, std::uint32_t mode);
[[nodiscard]] bool AttendeeValuesCheck(const kalvor::AttendeeRec& rec, std::uint32_t mode);
[[nodiscard]] bool GroupValuesCheck(const kalvor::GroupRec& rec, std::uint32_t mode);
[[nodiscard]] bool GroupMemberValuesCheck(const kalvor::MemberRec& rec, std::uint32_t mode);
[[nodiscard]] bool NodeValuesCheck(const kalvor::RemoteNodeRec& rec, std::uint32_t mode);
[[nodiscard]] bool RequestValuesCheck(const kalvor::RequestRec& rec, std::uint32_t mode);
[[nodiscard]] bool TimeStampValuesCheck(const kalvor::TimeStampRec& rec, std::uint32_t mode);
[[nodiscard]] bool TskValuesCheck(const kalvor::TskRec& rec, std::uint32_t mode);
[[nodiscard]] bool NoteValuesCheck(const kalvor::NoteRec& rec, std::uint32_t mode);
[[nodiscard]] bool ProjectValuesCheck(const kalvor::ProjectRec& rec, std::uint32_t mode);
// The acting item and the local node decide which rules apply: the local
// SYSOP grants operator rights only.
[[nodiscard]] bool SecurityValuesCheck(kalvor::XItemId acting, std::uint16_t localNode,
                                       const kalvor::SecurityRec& rec, std::uint32_t mode);

[[nodiscard]] bool EventRewriteCheck(const kalvor::EventRec& rec, const kalvor::EventRec& stored,
                                     std::uint32_t mode);
[[nodiscard]] bool InstanceRewriteCheck(const kalvor::InstanceRec& rec, const kalvor::InstanceRec& stored,
                                        std::uint32_t mode);
[[nodiscard]] bool AttendeeRewriteCheck(const kalvor::AttendeeRec& rec, const kalvor::AttendeeRec& stored,
                                        std::uint32_t mode);
[[nodiscard]] bool RequestRewriteCheck(const kalvor::RequestRec& rec, const kalvor::RequestRec& stored,
                                       std::uint32_t mode);
[[nodiscard]] bool TimeStampRewriteCheck(const kalvor::TimeStampRec& rec, const kalvor::TimeStampRec& stored,
                                         std::uint32_t mode);
[[nodiscard]] bool NoteRewriteCheck(const kalvor::NoteRec& rec, const kalvor::NoteRec& stored, std::uint32_t mode);
[[nodiscard]] bool ProjectRewriteCheck(const kalvor::ProjectRec& rec, const kalvor::ProjectRec& stored,
                                       std::uint32_t mode);
[[nodiscard]] bool SecurityRewriteCheck(const kalvor::SecurityRec& rec, const kalvor::SecurityRec& stored,
                                        std::uint32_t mode);
