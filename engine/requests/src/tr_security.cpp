// The request handlers of security records: create, read, rewrite and delete
// by key, the grantor's selection and its pages, the changes that arrive from
// other nodes, and a right given to (or taken from) every member of a group.
#include "tr_security.h"

#include <cstddef>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "schema/records.h"
#include "session_internal.h"
#include "tr_lists.h"

// Security records and keys travel in their records' own layout.
static_assert(sizeof(KalSecurity) == sizeof(kalvor::SecurityRec));
// Equal size alone would not catch two fields that changed places, so the offset of an inner field
// is checked too; the SameLayout conversions below rely on both sides agreeing.
static_assert(offsetof(KalSecurity, rights) == offsetof(kalvor::SecurityRec, rights));
static_assert(sizeof(KalSecurityKey) == sizeof(kalvor::SecurityKey));
// The key gets the same check, because a moved field would make a received key name another
// record.
static_assert(offsetof(KalSecurityKey, securityType) == offsetof(kalvor::SecurityKey, securityType));

namespace {

// Turns a decoded record into the layer's type; the overload for keys does the same for ServeKey
// and for the read by key.
kalvor::SecurityRec Received(const KalSecurity& in) { return SameLayout<kalvor::SecurityRec>(in); }
kalvor::SecurityKey Received(const KalSecurityKey& in) { return SameLayout<kalvor::SecurityKey>(in); }
// The way back, used where a single record is answered; pages hand their types to ServePage
// instead.
KalSecurity Sendable(const kalvor::SecurityRec& rec) { return SameLayout<KalSecurity>(rec); }

// A request of a mode and a security record, answered with the status alone.
template <class Op>
MV_Status ServeRecord(Exchange& ex, const Call& call, Op&& op) {
  KalU32 mode{};
  KalSecurity in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SECURITY, &in), TrGetEnd()};
  // The record is converted inside the operation and not before Serve, because `in` stays zero
  // until Serve has decoded the fields into it.
  return Serve(ex, call, fields, [&](SessionContext& ctx) { return op(ctx, mode.value, Received(in)); });
}

// A request of a mode and a security key, answered with the status alone.
template <class Op>
MV_Status ServeKey(Exchange& ex, const Call& call, Op&& op) {
  KalU32 mode{};
  KalSecurityKey in{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SECURITYKEY, &in), TrGetEnd()};
  // As in ServeRecord, the key is converted only once it has been decoded.
  return Serve(ex, call, fields, [&](SessionContext& ctx) { return op(ctx, mode.value, Received(in)); });
}

}  // namespace

MV_Status TR_dbSecurityCreate(Exchange& ex) {
  return ServeRecord(ex, {}, [](SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityRec& rec) {
    return db_SecurityCreate(ctx, mode, rec);
  });
}

MV_Status TR_dbSecurityGetByKey(Exchange& ex) {
  KalU32 mode{};
  KalSecurityKey in{};
  // Lives outside both lambdas, since the operation fills it and the answer reads it afterwards.
  kalvor::SecurityRec rec{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SECURITYKEY, &in), TrGetEnd()};
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) { return db_SecurityGetByKey(ctx, mode.value, Received(in), &rec); },
      [&](MV_Status st) {
        // After a failure a zeroed record goes out, so the answer has the same two items either
        // way and the caller can decode it without looking at the status first.
        const KalSecurity out = st == 0 ? Sendable(rec) : KalSecurity{};
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SECURITY, &out));
      });
}

MV_Status TR_dbSecurityUpdate(Exchange& ex) {
  return ServeRecord(ex, {}, [](SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityRec& rec) {
    return db_SecurityUpdate(ctx, mode, rec);
  });
}

MV_Status TR_dbSecurityDeleteByKey(Exchange& ex) {
  return ServeKey(ex, {}, [](SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityKey& key) {
    return db_SecurityDeleteByKey(ctx, mode, key);
  });
}

MV_Status TR_dbSecuritySelectForGrantor(Exchange& ex) {
  KalU32 mode{}, include{}, exclude{};
  KalXItemId grantor{};
  // Both masks carry the same structure id, so only their place tells them apart: the first is the
  // include mask, the second the exclude mask.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_MASK, &include),
                              TrGetStruct(I_MASK, &exclude), TrGetStruct(I_XITEMID, &grantor), TrGetEnd()};
  std::uint32_t setId = 0, count = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext& ctx) {
        return db_SecuritySelectForGrantor(ctx, mode.value, include.value, exclude.value, ItemOf(grantor), &setId,
                                           &count);
      },
      [&](MV_Status st) { return AnswerSetAndCount(ex, st, setId, count); });
}

MV_Status TR_dbSecurityEnum(Exchange& ex) {
  // The types are given in the order key, stored record, wire record.
  return ServePage<kalvor::SecurityKey, kalvor::SecurityRec, KalSecurity>(ex, "db_SecurityEnum", I_SECURITY, false,
                                                                          db_SecurityEnum);
}

MV_Status TR_dbSecurityAddOrUpdate(Exchange& ex) {
  KalU32 mode{}, time{};
  KalSecurity in{};
  // The time comes after the record on the wire, so this handler lists its own fields and does not
  // go through ServeRecord.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SECURITY, &in), TrGetStruct(I_TIME, &time),
                              TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    return db_SecurityAddOrUpdate(ctx, mode.value, Received(in), time.value);
  });
}

MV_Status TR_dbSecurityDeleted(Exchange& ex) {
  return ServeKey(ex, {}, [](SessionContext& ctx, std::uint32_t mode, const kalvor::SecurityKey& key) {
    return db_SecurityDeleted(ctx, mode, key);
  });
}

MV_Status TR_dbSecuritySetForGroup(Exchange& ex) {
  KalU32 mode{};
  KalSecurity in{};
  KalXId group{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_SECURITY, &in),
                              TrGetStruct(I_XGROUPID, &group), TrGetEnd()};
  return Serve(ex, {}, fields, [&](SessionContext& ctx) {
    // Only the id and the node of the group are taken from the wire; the third member of XGroupId
    // is set to 0 here.
    return db_SecuritySetForGroup(ctx, mode.value, Received(in), kalvor::XGroupId{group.id, group.nodeId, 0});
  });
}
