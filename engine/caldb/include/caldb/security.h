// Access rights: security records, in which one item (the grantor) gives one
// item, or everybody (grantee (0, 0)), one kind of right described by rights
// words, and the db_ operations on them. The rights types' names and the
// decision functions every other operation of the layer asks whether the
// session's acting item may see, change or administer something live inside
// the layer (security_rights.h).
//
// Rights types and their first rights word:
//   1 agenda: four 2-bit view levels (bits 0-1, 2-3, 4-5, 6-7); 0 1 3 in the
//     first three fields (never 2), any value in the last; word 2 0 to 511.
//   2 designate: work on behalf of the grantor. Bit value 2 is the full
//     right; bit value 1 marks the record every new item gives the node's
//     SYSOP; bits 2 to 27 take part in the rule for identified clients.
//   3 task rights: 1 hides class 0, 2/4/16 show classes 2/3/4, 8 assigns.
//   4, 5 always 0; 6 0 or 1: stored and served only.
//   7 operator-granted, from the local SYSOP: the SYSOP_RIGHT_ bits.
//
// The db_ operations take their own lock sets (56 to 61, 102, 103, 105), run
// one transaction each when they change data, block on the engine's files and
// log failures other than their expected statuses under 309. The decision
// functions and cascades run inside the caller's transaction or lock set,
// which must cover SECURITYREC, read the records afresh every time and log
// under 314.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "schema/records.h"

// ---- operations (mode 0 unless said otherwise)

// The grantor must be the acting item, a user (id from 256) or the local
// SYSOP granting to an item of the local node; the grantee an existing user
// or the local SYSOP, not a resource, not foreign, not the grantor. A grantee
// of a remote node gets TRCODE_ZWSSECURITYADD queued.
[[nodiscard]] MV_Status db_SecurityCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityRec& rec);
// For everybody's records, the acting item's own (as grantor or grantee), or
// the local ZWSOP. `rec` is cleared on any failure.
[[nodiscard]] MV_Status db_SecurityGetByKey(SessionContext& ctx, std::uint32_t mode,
                                            const kalvor::SecurityKey& key, kalvor::SecurityRec* rec);
// The grantor (the acting item) rewrites the rights words of a stored record,
// everybody's included; a user's change is queued for the grantee's remote
// node, or for every remote node when it is everybody's.
[[nodiscard]] MV_Status db_SecurityUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityRec& rec);
// The grantor deletes a record for a grantee (never everybody's).
[[nodiscard]] MV_Status db_SecurityDeleteByKey(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::SecurityKey& key);
// The grantor's records that the security predicate accepts, into a new
// result set of class 9: its id and size (both 0 on failure). For the grantor
// itself or the local ZWSOP.
[[nodiscard]] MV_Status db_SecuritySelectForGrantor(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                                    std::uint32_t exclude, kalvor::XItemId grantor,
                                                    std::uint32_t* setId, std::uint32_t* count);
// One page of a security result set: type 1 from the start, 2 continues.
// Each record goes to `list` (created by the caller with 12-byte SecurityKey
// ids and 28-byte SECURITYREC data) as the last element.
[[nodiscard]] MV_Status db_SecurityEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                        std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                        std::uint32_t* count, bool* ended);
// A record that arrives from another node (local ZWSOP only): stored when
// `changeTime` (seconds since 1991) is later than its time stamp, else
// CAL_NOT_NEWER and nothing is written. Nothing is queued.
[[nodiscard]] MV_Status db_SecurityAddOrUpdate(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::SecurityRec& rec, std::uint32_t changeTime);
// A deletion that arrives from another node (local ZWSOP only): the record and
// its time stamp go.
[[nodiscard]] MV_Status db_SecurityDeleted(SessionContext& ctx, std::uint32_t mode,
                                           const kalvor::SecurityKey& key);
// Mode 0 gives (or rewrites) the template's right to every eligible member of
// the group, mode 1 removes it; the grantee of the template is ignored.
[[nodiscard]] MV_Status db_SecuritySetForGroup(SessionContext& ctx, std::uint32_t mode,
                                               const kalvor::SecurityRec& rec, kalvor::XGroupId group);
