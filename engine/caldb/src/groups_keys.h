// What the group functions share: the key values and key walks, and the end
// of every operation. A walk reads every record from the first key equal to
// or greater than its start value until the callback says stop; the callers
// collect what they need first and change records only after the walk, so
// that no change moves the key under it.
#pragma once

#include <cstdint>
#include <vector>

#include "caldb/context.h"
#include "dblog.h"
#include "idkeys.h"
#include "caldb/status.h"
#include "recorddb/records.h"
#include "schema/records.h"

// Item ids from here on are users and resources; below are the operators.
inline constexpr std::uint16_t kFirstUserItem = 256;

// The group owner key: the owner as stored, item then node.
IdKey GroupOwnerKey(kalvor::XItemId owner);
// The member key: member node, member item, group node, group id.
IdKey MemberKey(kalvor::XItemId member, kalvor::XGroupId group);
// The personal directory key: the group id as the item stores it.
IdKey PersonalDirKey(kalvor::XGroupId group);

// start: the key's value in the engine's form. take(rec) returns false to
// end the walk. Engine failures give `failed`,
// logged under the layer's id as "<op>: <call>".
template <typename Rec, typename Take>
[[nodiscard]] MV_Status KeyWalk(SessionContext& ctx, const char* op, MV_Status failed, std::int32_t key,
                                const void* start, Take&& take) {
  DB_STATUS st = d_keyfind(key, start, ctx.task, ctx.nodeDb);
  if (st != 0 && st != DB_NOT_FOUND) return DbFailure(DBLAYER_LOG, failed, st, op, "d_keyfind");
  // A miss leaves the key where the value would stand: the next key is the
  // first greater one.
  if (st == DB_NOT_FOUND) st = d_keynext(key, ctx.task, ctx.nodeDb);
  while (st == 0) {
    Rec rec{};
    if ((st = d_recread(&rec, ctx.task, ctx.nodeDb)) != 0)
      return DbFailure(DBLAYER_LOG, failed, st, op, "d_recread");
    if (!take(static_cast<const Rec&>(rec))) return 0;
    st = d_keynext(key, ctx.task, ctx.nodeDb);
  }
  if (st == DB_NOT_FOUND) return 0;
  return DbFailure(DBLAYER_LOG, failed, st, op, "d_keynext");
}

// What every group operation ends with, whatever its result `st`: the
// session's last activity time (when the engine keeps it) and the item
// cursor's re-position flag.
MV_Status GroupOpDone(SessionContext& ctx, const char* op, MV_Status st);

// Every group of `owner` and every membership of `member`, in key order.
[[nodiscard]] MV_Status GroupsOfOwner(SessionContext& ctx, const char* op, MV_Status failed, kalvor::XItemId owner,
                                      std::vector<kalvor::GroupRec>* groups);
[[nodiscard]] MV_Status MembershipsOf(SessionContext& ctx, const char* op, MV_Status failed,
                                      kalvor::XItemId member, std::vector<kalvor::MemberRec>* members);
