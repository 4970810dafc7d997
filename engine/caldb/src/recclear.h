// Record clearing: blanking the parts of a record that a caller may not see,
// or filling a record with defaults, in place.
//
// The mode's meaning depends on the record type; mode 1 is always "all zero"
// (the instance and attendee keep their identity and times), and a mode a
// type does not know leaves the record unchanged. Cleared bytes are zero
// bytes, padding included, so a cleared record is stored and sent the same way
// every time. Pure functions.
#pragma once

#include <cstdint>

#include "schema/records.h"

// Item: 1 all zero; 2 the defaults of a new item; 3 the public view (private
// fields and the password blanked); 4 only the item id and the X.400 name kept.
void ItemRecordClear(kalvor::ItemRec& rec, std::uint32_t mode);
// Event: 1 all zero; 2 the output form; 3 identity, owner, creator and the u8
// at 54 and 55 kept; 4 identity and owner kept; 5 no remote attendee count.
void EventRecordClear(kalvor::EventRec& rec, std::uint32_t mode);
// Instance: 1 identity and times kept; 2 and 5 the private word and remote
// count blanked; 3 identity kept; 4 all zero; 6 the private word blanked.
void InstanceRecordClear(kalvor::InstanceRec& rec, std::uint32_t mode);
// Attendee: 1 identity and times kept; 2 as 5 with the u32 at 20 blanked; 3
// identity and day kept; 4 all zero; 5 the defaults of a fresh attendance.
void AttendeeRecordClear(kalvor::AttendeeRec& rec, std::uint32_t mode);
// Group: 1 all zero; 2 the description blanked.
void GroupRecordClear(kalvor::GroupRec& rec, std::uint32_t mode);
// Note: 1 all zero; 2 the u16 at 10 set to 1.
void NoteRecordClear(kalvor::NoteRec& rec, std::uint32_t mode);
// Project: 1 all zero; 2 and 3 the private-owner word made from the owner for
// a private project, 0 for a public one.
void ProjectRecordClear(kalvor::ProjectRec& rec, std::uint32_t mode);
// Remote node: 1 and 2 all zero; 3 the password blanked.
void NodeRecordClear(kalvor::RemoteNodeRec& rec, std::uint32_t mode);
void RequestRecordClear(kalvor::RequestRec& rec, std::uint32_t mode);
void TimeStampRecordClear(kalvor::TimeStampRec& rec, std::uint32_t mode);
void SecurityRecordClear(kalvor::SecurityRec& rec, std::uint32_t mode);
