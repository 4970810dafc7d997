// The result-set database store: a session's own copy of the small database
// of kaltmp::SETREC (one per set), kaltmp::SETMEMBERREC (one per member, keyed by set id and
// member key, so that a set's members are adjacent and in member-key order)
// and the set-id bin. Reading positions live in the session's copy of the
// current set's descriptor, so each read finds its place again by key and
// other key walks of the task in between do not matter.
#include <cstring>

#include "base/log.h"
#include "base/log.h"
#include "dblog.h"
#include "caldb/sessions.h"
#include "numberbin.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"
#include "setstore.h"
#include "setkeys.h"
#include "resultsets_internal.h"

namespace {

constexpr std::int32_t kSetIdKey = kaltmp::SETREC_setId;
constexpr std::int32_t kMemberKey = kaltmp::SETMEMBERREC_memberKeyKey;  // (set id, member key)
constexpr std::int32_t kBinValue = kaltmp::NEXTSETREC_value;

// The compound key's value: set id, then the member key, no padding.
struct MemberKeyValue {
  std::uint8_t bytes[4 + kMemberKeySize];
};

MemberKeyValue key_value(std::uint32_t setId, const std::uint8_t* memberKey) {
  MemberKeyValue v{};
  std::memcpy(v.bytes, &setId, 4);
  if (memberKey != nullptr) std::memcpy(v.bytes + 4, memberKey, kMemberKeySize);
  return v;
}

MV_Status failed(DB_STATUS st, const char* operation, const char* call) {
  return DbFailure(RESULTSET_LOG, SET_DB_FAILED, st, operation, call);
}

// Finds a set's kaltmp::SETREC and makes it current: SET_NOT_FOUND (silent).
MV_Status find_set(SessionContext& ctx, std::uint32_t setId, const char* operation) {
  const DB_STATUS st = d_keyfind(kSetIdKey, &setId, ctx.task, ctx.sets.setDb);
  if (st == DB_NOT_FOUND) return SET_NOT_FOUND;
  if (st != 0) return failed(st, operation, "d_keyfind");
  return 0;
}

// Makes the first member at or after (setId, memberKey) current; `exact`
// tells whether it is that very key. End of the key: *found false.
MV_Status seek_member(SessionContext& ctx, std::uint32_t setId, const std::uint8_t* memberKey, bool* found,
                      bool* exact, const char* operation) {
  const MemberKeyValue v = key_value(setId, memberKey);
  DB_STATUS st = d_keyfind(kMemberKey, v.bytes, ctx.task, ctx.sets.setDb);
  *exact = st == 0;
  *found = true;
  if (st == DB_NOT_FOUND) {
    st = d_keynext(kMemberKey, ctx.task, ctx.sets.setDb);
    if (st == DB_NOT_FOUND) {
      *found = false;
      return 0;
    }
    if (st != 0) return failed(st, operation, "d_keynext");
    return 0;
  }
  if (st != 0) return failed(st, operation, "d_keyfind");
  return 0;
}

}  // namespace

MV_Status SetDbCreate(SessionContext& ctx, kaltmp::SetRec& descriptor) {
  const std::int32_t db = ctx.sets.setDb;
  std::uint32_t id = 0;
  BinOutcome outcome{};
  const BinFailure bf = NumberBinTake(ctx.task, db, kaltmp::SETBIN, kBinValue, 0xFFFFFFFFu, &id, &outcome);
  if (bf.status != 0) return failed(bf.status, "SetCreate", bf.call);
  if (outcome == BinOutcome::kNotInitialized) {
    return MV_LogFailure(RESULTSET_LOG, SET_BIN_NOT_INITIALIZED, "SetCreate: setid bin is not initialized");
  }
  if (outcome == BinOutcome::kEmpty) {
    return MV_LogFailure(RESULTSET_LOG, SET_BIN_EMPTY, "SetCreate: setid bin is empty");
  }
  descriptor.setId = id;
  // Creating a set does not change which set is current in kaltmp::CURRENTSET.
  DB_ADDRESS saved = 0;
  DB_STATUS st = d_csmget(kaltmp::CURRENTSET, &saved, ctx.task, db);
  if (st != 0 && st != DBE_NO_MEMBER) return failed(st, "SetCreate", "d_csmget");
  if (st != 0) saved = 0;
  if ((st = d_fillnew(kaltmp::SETREC, &descriptor, ctx.task, db)) != 0)
    return failed(st, "SetCreate", "d_fillnew");
  if ((st = d_connect(kaltmp::CURRENTSET, ctx.task, db)) != 0) return failed(st, "SetCreate", "d_connect");
  if ((st = d_csmset(kaltmp::CURRENTSET, &saved, ctx.task, db)) != 0) return failed(st, "SetCreate", "d_csmset");
  return 0;
}

MV_Status SetDbDelete(SessionContext& ctx, std::uint32_t setId) {
  const std::int32_t db = ctx.sets.setDb;
  if (MV_Status s = find_set(ctx, setId, "SetDelete")) return s;
  DB_STATUS st = d_disdel(ctx.task, db);
  if (st != 0) return failed(st, "SetDelete", "d_disdel");
  BinOutcome outcome{};
  const BinFailure bf = NumberBinPut(ctx.task, db, kaltmp::SETBIN, kaltmp::NEXTSETREC, setId, &outcome);
  if (bf.status != 0) return failed(bf.status, "SetDelete", bf.call);
  if (outcome == BinOutcome::kNotInitialized) {
    return MV_LogFailure(RESULTSET_LOG, SET_BIN_NOT_INITIALIZED, "SetDelete: setid bin is not initialized");
  }
  while (true) {
    bool found = false, exact = false;
    if (MV_Status s = seek_member(ctx, setId, nullptr, &found, &exact, "SetDelete")) return s;
    if (!found) return 0;
    kaltmp::SetMemberRec m{};
    if ((st = d_recread(&m, ctx.task, db)) != 0) return failed(st, "SetDelete", "d_recread");
    if (m.setId != setId) return 0;
    if ((st = d_delete(ctx.task, db)) != 0) return failed(st, "SetDelete", "d_delete");
  }
}

MV_Status SetDbLoad(SessionContext& ctx, std::uint32_t setId, kaltmp::SetRec& descriptor) {
  if (MV_Status s = find_set(ctx, setId, "SetMakeCurrent")) return s;
  const DB_STATUS st = d_recread(&descriptor, ctx.task, ctx.sets.setDb);
  if (st != 0) return failed(st, "SetMakeCurrent", "d_recread");
  return 0;
}

MV_Status SetDbSave(SessionContext& ctx, const kaltmp::SetRec& descriptor) {
  MV_Status s = find_set(ctx, descriptor.setId, "SetMakeCurrent");
  // The set was deleted while current: nothing to keep.
  if (s == SET_NOT_FOUND) return 0;
  if (s != 0) return s;
  const DB_STATUS st = d_recwrite(&descriptor, ctx.task, ctx.sets.setDb);
  if (st != 0) return failed(st, "SetMakeCurrent", "d_recwrite");
  return 0;
}

MV_Status SetDbAdd(SessionContext& ctx, std::uint32_t setId, const std::uint8_t* memberKey, DB_ADDRESS address) {
  kaltmp::SetMemberRec m{};
  m.setId = setId;
  std::memcpy(m.memberKey, memberKey, kMemberKeySize);
  m.nodeAddress = address;
  const DB_STATUS st = d_fillnew(kaltmp::SETMEMBERREC, &m, ctx.task, ctx.sets.setDb);
  if (st == DB_DUPLICATE) return SET_ALREADY_MEMBER;
  if (st != 0) return failed(st, "SetSelectMemberToCurrent", "d_fillnew");
  return 0;
}

MV_Status SetDbNext(SessionContext& ctx, std::uint8_t* memberKey, DB_ADDRESS* address) {
  const kaltmp::SetRec& cur = ctx.sets.current;
  const bool started = cur.state == SET_STATE_AT;
  bool found = false, exact = false;
  if (MV_Status s = seek_member(ctx, cur.setId, started ? cur.memberKey : nullptr, &found, &exact,
                                "SetGetNextMemberInCurrent")) {
    return s;
  }
  // At the member read last: the next one follows it.
  if (found && exact && started) {
    const DB_STATUS st = d_keynext(kMemberKey, ctx.task, ctx.sets.setDb);
    if (st == DB_NOT_FOUND) found = false;
    else if (st != 0) return failed(st, "SetGetNextMemberInCurrent", "d_keynext(2)");
  }
  if (!found) return SET_END;
  kaltmp::SetMemberRec m{};
  const DB_STATUS st = d_recread(&m, ctx.task, ctx.sets.setDb);
  if (st != 0) return failed(st, "SetGetNextMemberInCurrent", "d_recread");
  // Members of the following sets come next in key order.
  if (m.setId != cur.setId) return SET_END;
  std::memcpy(memberKey, m.memberKey, kMemberKeySize);
  *address = m.nodeAddress;
  return 0;
}
