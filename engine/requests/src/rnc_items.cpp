// The item, access-right and foreign-copy propagation requests' workers.
#include "rnc_items.h"

#include "caldb/status.h"
#include "rnc_propagate.h"
#include "rnc_zws_items.h"

namespace {

// Sends changes of items, access rights and foreign copies to another node by the same pattern as
// the event workers: a descriptor and a callback go to rnc_Propagate, and the callback makes the
// one zws_ call. Here every worker has a status list of its own, so a list can be changed without
// touching another request. The callbacks refer to the worker's parameters and must not be kept
// beyond its return.
constexpr MV_Status kItemModifiedOwn[] = {CAL_ITEM_NOT_FOUND, CAL_NO_RIGHT, CAL_NOT_LOCAL_OR_FOREIGN,
                                          CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION};
// CAL_BAD_REPLACEMENT belongs here because the deletion also names a replacing item.
constexpr MV_Status kItemDeletedOwn[] = {CAL_NO_RIGHT, CAL_BAD_REPLACEMENT, CAL_NOT_LOCAL_ITEM,
                                         CAL_RN_NO_CHANGE_TIME};
constexpr MV_Status kSecurityModifiedOwn[] = {CAL_NO_RIGHT, CAL_SECURITY_NOT_FOUND, CAL_RN_GRANTOR_NOT_LOCAL,
                                              CAL_RN_GRANTEE_NOT_DESTINATION};
// Has CAL_RN_NO_CHANGE_TIME where the list for a modified right has CAL_SECURITY_NOT_FOUND; the
// other three statuses are the same.
constexpr MV_Status kSecurityDeletedOwn[] = {CAL_NO_RIGHT, CAL_RN_NO_CHANGE_TIME, CAL_RN_GRANTOR_NOT_LOCAL,
                                             CAL_RN_GRANTEE_NOT_DESTINATION};
// Like the list for a deleted item, but with CAL_NOT_FOREIGN_ITEM in place of CAL_NOT_LOCAL_ITEM.
constexpr MV_Status kForeignerDeletedOwn[] = {CAL_NO_RIGHT, CAL_BAD_REPLACEMENT, CAL_NOT_FOREIGN_ITEM,
                                              CAL_RN_NO_CHANGE_TIME};

}  // namespace

// keys is a view that the callback reads, so the caller's array has to stay alive and unchanged
// until this returns.
MV_Status rnc_ItemModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                           const KalXItemId& item, std::span<const KalSecurityKey> keys, std::uint32_t* position) {
  // A local descriptor, rebuilt for each call, where the event workers keep a static one.
  const RncPropagation what{"rnc_ItemModified", "zws_ItemModified", kItemModifiedOwn, true};
  return rnc_Propagate(s, accessType, nodeId, position, what, [&](SessionContext& ctx, TrHandle remote) {
    return zws_ItemModified(ctx, remote, mode, nodeId, item, keys);
  });
}

MV_Status rnc_ItemDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                          const KalXItemId& item, const KalXItemId& replacing, std::uint32_t time,
                          std::uint32_t* position) {
  const RncPropagation what{"rnc_ItemDeleted", "zws_ItemDeleted", kItemDeletedOwn, true};
  return rnc_Propagate(s, accessType, nodeId, position, what, [&](SessionContext& ctx, TrHandle remote) {
    // Both ids have the same type, so the compiler would not notice an exchange: item is the
    // deleted one, replacing its substitute.
    return zws_ItemDeleted(ctx, remote, mode, nodeId, item, replacing, time);
  });
}

MV_Status rnc_SecurityModified(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                               std::uint16_t nodeId, const KalSecurityKey& key, std::uint32_t* position) {
  const RncPropagation what{"rnc_SecurityModified", "zws_SecurityModified", kSecurityModifiedOwn, true};
  return rnc_Propagate(s, accessType, nodeId, position, what, [&](SessionContext& ctx, TrHandle remote) {
    return zws_SecurityModified(ctx, remote, mode, nodeId, key);
  });
}

MV_Status rnc_SecurityDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode, std::uint16_t nodeId,
                              const KalSecurityKey& key, std::uint32_t time, std::uint32_t* position) {
  const RncPropagation what{"rnc_SecurityDeleted", "zws_SecurityDeleted", kSecurityDeletedOwn, true};
  return rnc_Propagate(s, accessType, nodeId, position, what, [&](SessionContext& ctx, TrHandle remote) {
    return zws_SecurityDeleted(ctx, remote, mode, nodeId, key, time);
  });
}

// The only worker here that takes both a KalSynchKey and an item id; both are passed on unchanged
// with the time.
MV_Status rnc_ForeignerDeleted(EngineSession& s, std::uint32_t accessType, std::uint32_t mode,
                               std::uint16_t nodeId, const KalSynchKey& key, const KalXItemId& item,
                               std::uint32_t time, std::uint32_t* position) {
  // The foreign copies hold no connection for a selection: every failure resets.
  const RncPropagation what{"rnc_ForeignerDeleted", "zws_ForeignerDeleted", kForeignerDeletedOwn, false};
  return rnc_Propagate(s, accessType, nodeId, position, what, [&](SessionContext& ctx, TrHandle remote) {
    return zws_ForeignerDeleted(ctx, remote, mode, nodeId, key, item, time);
  });
}
