// The decision functions of access rights, which every other operation of the
// layer asks whether the session's acting item may see, change or administer
// something, and the cascades of security records when an item comes or goes
// (caldb/security.h describes the records and their rights words). They run
// inside the caller's transaction or lock set, which must cover SECURITYREC,
// read the records afresh every time and log under 314.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// Rights types.
enum : std::uint32_t {
  SECURITY_AGENDA = 1,
  SECURITY_DESIGNATE = 2,
  SECURITY_TSK = 3,
  SECURITY_SYSOP_GRANTED = 7,
};

// Designate rights (type 2, word 1).
enum : std::uint32_t {
  DESIGNATE_SYSOP_MARK = 0x1,           // in the record a new item gives its node's SYSOP
  DESIGNATE_FULL = 0x2,                 // the full designate right
  DESIGNATE_CLIENT_BITS = 0x0FFFFFFCu,  // bits 2 to 27
};

// Operator-granted rights (type 7, word 1).
enum : std::uint32_t {
  SYSOP_RIGHT_PUBLIC_GROUPS = 0x1,  // create public groups
  SYSOP_RIGHT_SYSOP_GROUPS = 0x2,   // administer the SYSOP's public groups
  SYSOP_RIGHT_RESOURCES = 0x4,      // administer the resource directory
  SYSOP_RIGHT_RESERVED = 0x8,       // accepted, asked by nothing
  SYSOP_RIGHT_HOLIDAYS = 0x10,      // create and change holiday events
};

// ---- decision functions (flags false on any failure)

// Agenda rights (right must be 1): the grantee's own record decides, even
// with word 1 = 0; without it everybody's. The local SYSOP and ZWSOP are
// granted without reading. Neither record: CAL_SECURITY_NOT_FOUND, logged.
[[nodiscard]] MV_Status HasBeenGranted(SessionContext& ctx, std::uint16_t localNode, kalvor::XItemId grantor,
                                       kalvor::XItemId grantee, std::uint32_t right, bool* granted);
// The record (grantor, grantee, type), else (grantor, everybody, type), for
// types 1 to 6: CAL_SECURITY_NOT_FOUND (not logged) for neither or another type.
[[nodiscard]] MV_Status UserGrantedRightsByXItemIdGet(SessionContext& ctx, std::uint32_t type,
                                                      kalvor::XItemId grantor, kalvor::XItemId grantee,
                                                      kalvor::SecurityRec* rec);
// May `grantee` (the signed-on item) work on behalf of `grantor`? Everybody's
// record allows it only with the full designate right. A record naming the
// grantee allows it with the full right, and for a client that identified
// itself also whenever one of bits 2 to 27 is clear.
[[nodiscard]] MV_Status CanWorkOnBehalf(SessionContext& ctx, kalvor::XItemId grantor, kalvor::XItemId grantee,
                                        bool* mayWork);
// The type-7 record (local SYSOP, item), else (local SYSOP, everybody):
// CAL_SECURITY_NOT_FOUND, logged, for neither.
[[nodiscard]] MV_Status SysopGrantedRightsByXItemIdGet(SessionContext& ctx, kalvor::XItemId item,
                                                       kalvor::SecurityRec* rec);
// Whether `item` holds the operator-granted bit `right` (1, 2, 4, 8 or 16;
// another value answers false). Nobody holds none, the local SYSOP all.
[[nodiscard]] MV_Status HasSysopGrantedRight(SessionContext& ctx, kalvor::XItemId item, std::uint32_t right,
                                             bool* held);
[[nodiscard]] MV_Status CanCreatePublicGroups(SessionContext& ctx, kalvor::XItemId item, bool* held);
[[nodiscard]] MV_Status CanAdminSysopPublicGroups(SessionContext& ctx, kalvor::XItemId item, bool* held);
[[nodiscard]] MV_Status CanAdminResourceDirectory(SessionContext& ctx, kalvor::XItemId item, bool* held);
// May the acting item change or delete the stored group: 0 or CAL_NO_RIGHT
// (or the failure of the rights lookup).
[[nodiscard]] MV_Status CanManageGroup(SessionContext& ctx, const kalvor::GroupRec& stored);
// May the acting item write `next` over the stored group (which passed
// CanManageGroup): 0 or CAL_NO_RIGHT (or the failure of the rights lookup).
[[nodiscard]] MV_Status CanModifyGroup(SessionContext& ctx, const kalvor::GroupRec& next,
                                       const kalvor::GroupRec& stored);

// ---- agenda view of events

// What a type-1 record lets its grantee see of one of the grantor's events.
enum class AgendaView : std::uint8_t {
  kNone = 0,   // nothing: the event is withheld
  kTimes = 1,  // its times: no title, texts, comment, attachment or attendees
  kFull = 3,
};
// The level a type-1 word 1 gives for an event of `eventClass`: class 3
// reads bits 2-3 (confidential), class 4 bits 6-7 (secret), a personal event
// (its owner its only attendee) of another class bits 4-5, any other bits
// 0-1 (normal). A field holding 2, possible only in bits 6-7, is no full
// view and counts as times.
[[nodiscard]] AgendaView AgendaViewOfRights(std::uint32_t word1, std::uint16_t eventClass, bool personal);
// The acting item's view of a stored event. The local SYSOP and ZWSOP, the
// event's owner and its attendees see it whole, and so does everybody a
// holiday (every user of the node attends those). Anybody else gets the best
// level that the owner or one of the attendees grants it by type 1 (the
// record naming it, else the one for everybody; neither: nothing): an event
// in an agenda one may read is readable through that agenda. Nobody (a
// session that has not signed on) sees nothing. Runs under the caller's
// lock set and leaves its current record as it was; CAL_DB_FAILED (logged).
[[nodiscard]] MV_Status EventViewGet(SessionContext& ctx, const kalvor::EventRec& event, AgendaView* view);

// ---- cascades (inside the caller's transaction)

// The default records of a new item: everybody gets types 1 to 6 (word 1 of
// type 1 is 193, the rest 0) and, unless the item is foreign, the local SYSOP
// type 2 with word 1 = 1. Stops at the first failure; a record that exists
// gives CAL_DUPLICATE (not logged) and the following ones are not made.
[[nodiscard]] MV_Status DefaultSecurityForItemAdd(SessionContext& ctx, std::uint16_t localNode,
                                                  kalvor::XItemId item);
// Deletes every record the item granted, or was granted. Nothing is queued.
[[nodiscard]] MV_Status SecurityDeleteAllForGrantor(SessionContext& ctx, kalvor::XItemId item);
[[nodiscard]] MV_Status SecurityDeleteAllForGrantee(SessionContext& ctx, kalvor::XItemId item);
