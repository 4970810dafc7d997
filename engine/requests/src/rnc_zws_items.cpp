// The propagation workers of this node's items, their access rights and the
// foreign copies other nodes hold of them.
#include "rnc_zws_items.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/clock1991.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "client/ids.h"
#include "client/instances.h"
#include "client/items.h"
#include "client/security.h"
#include "client/synchkeys.h"
#include "client/timestamps.h"
#include "protocol/tr.h"
#include "rnc_zws.h"
#include "schema/records.h"
#include "session_internal.h"

namespace {

// The foreign-copy end's mode whose foreign item is replaced by a local one.
constexpr std::uint32_t kForeignerReplaced = 1;

static_assert(sizeof(KalItem) == sizeof(kalvor::ItemRec));
static_assert(sizeof(KalSecurity) == sizeof(kalvor::SecurityRec));
static_assert(sizeof(KalSecurityKey) == sizeof(kalvor::SecurityKey));

bool InError(TrHandle remote) { return remote == TR_NULL || GetTrSockErr(remote) != 0; }

bool ForEverybodyOrDestination(const KalXItemId& grantee, std::uint16_t nodeId) {
  return (grantee.itemId == 0 && grantee.nodeId == 0) || grantee.nodeId == nodeId;
}

// A remote answer that the record the change needs is missing there; a
// connection in error keeps its own status, so that the caller can tell a
// lost connection from an answer.
MV_Status MissingThere(TrHandle remote, MV_Status st) { return InError(remote) ? st : CAL_RN_RECORD_MISSING; }

// Translates the remote engine's "no such node" and the record-missing
// answers `missing` of one remote request.
MV_Status Translated(MV_Status st, std::initializer_list<MV_Status> missing) {
  if (st == CAL_NODE_NOT_FOUND) return CAL_RN_NODE_UNKNOWN;
  if (std::find(missing.begin(), missing.end(), st) != missing.end()) return CAL_RN_RECORD_MISSING;
  return st;
}

// One worker's run: the remote session it signed on, the failures it logs
// and those it passes on silently.
class Run {
 public:
  Run(const char* worker, std::uint16_t nodeId, std::initializer_list<MV_Status> silent)
      : worker_(worker), nodeId_(nodeId), silent_(silent) {}

  // Logs `st` with the failed step unless it is one the caller expects.
  MV_Status Fail(MV_Status st, const char* step) const {
    if (st != 0 && !Silent(st)) zws_WriteErrLog(st, (std::string(worker_) + ": " + step).c_str(), nodeId_);
    return st;
  }
  [[nodiscard]] bool Silent(MV_Status st) const {
    switch (st) {
      case 0:
      case CAL_BAD_MODE:
      case CAL_NOT_NEWER:
      case CAL_NOT_APPLICABLE: return true;
      default: return std::find(silent_.begin(), silent_.end(), st) != silent_.end();
    }
  }

 private:
  const char* worker_;
  std::uint16_t nodeId_;
  std::vector<MV_Status> silent_;  // a copy: the caller's list lives only as long as its full expression
};

// Signs on, runs `body` and signs off on every path; a failing sign-off is
// logged by the sign-off and leaves the body's result.
template <class Body>
MV_Status SignedOnThere(TrHandle remote, std::uint16_t nodeId, Body&& body) {
  if (MV_Status st = zws_SchedBaseOpen(remote, nodeId); st != 0) return st;
  const MV_Status st = body();
  (void)zws_SchedBaseClose(remote);  // logs its own failure
  return st;
}

MV_Status Now(std::uint32_t* now) {
  *now = SecondsSince1991();
  return *now == 0 ? MV_Status{CAL_CLOCK_OUT_OF_RANGE} : 0;
}

// This node's record of `id` and its synchronisation key, as another node
// stores it; a local item without a key goes with an empty one.
MV_Status LocalItemRead(SessionContext& ctx, const KalXItemId& id, KalItem* item, KalSynchKey* key) {
  kalvor::ItemRec rec{};
  if (MV_Status st = db_ItemGetById(ctx, ItemOf(id), &rec); st != 0) return st;
  *item = SameLayout<KalItem>(rec);
  *key = KalSynchKey{};
  MV_Status st = db_SynchKeyForXItemIdGet(ctx, 0, ItemOf(id), key->key);
  if (st == CAL_SYNCHKEY_NONE && id.nodeId == ctx.nodeId) {
    *key = KalSynchKey{};
    st = 0;
  }
  key->key[sizeof key->key - 1] = '\0';
  return st;
}

}  // namespace

MV_Status zws_ItemModified(SessionContext& ctx, TrHandle remote, std::uint32_t /*mode*/, std::uint16_t nodeId,
                           const KalXItemId& item, std::span<const KalSecurityKey> keys) {
  const Run run("zws_ItemModified", nodeId,
                {CAL_ITEM_NOT_FOUND, CAL_NOT_LOCAL_OR_FOREIGN, CAL_RN_NODE_UNKNOWN, CAL_RN_RECORD_MISSING,
                 CAL_RN_NO_SYNCHKEY, CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION});
  if (item.nodeId != ctx.nodeId && !IsForeignNode(item.nodeId)) return CAL_NOT_LOCAL_OR_FOREIGN;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    std::uint32_t now = 0;
    if (MV_Status st = Now(&now)) return run.Fail(st, "SecondsSince1991");
    KalItem rec{};
    KalSynchKey key{};
    if (MV_Status st = LocalItemRead(ctx, item, &rec, &key)) return run.Fail(st, "db_ItemGetById");
    // The other node may hold this version already: its rights still follow.
    MV_Status result = Translated(do_ItemAddOrUpdate(remote, 0, &rec, now, &key), {});
    if (result != 0 && result != CAL_NOT_NEWER) return run.Fail(result, "do_ItemAddOrUpdate");
    for (const KalSecurityKey& k : keys) {
      if (!(k.grantor.itemId == item.itemId && k.grantor.nodeId == item.nodeId)) return CAL_RN_GRANTOR_NOT_LOCAL;
      if (!ForEverybodyOrDestination(k.grantee, nodeId)) return CAL_RN_GRANTEE_NOT_DESTINATION;
      if (MV_Status st = Now(&now)) return run.Fail(st, "SecondsSince1991");
      kalvor::SecurityRec right{};
      MV_Status st = db_SecurityGetByKey(ctx, 0, SameLayout<kalvor::SecurityKey>(k), &right);
      if (st == CAL_SECURITY_NOT_FOUND) continue;  // withdrawn since: its deletion follows on its own
      if (st != 0) return run.Fail(st, "db_SecurityGetByKey");
      const KalSecurity sent = SameLayout<KalSecurity>(right);
      st = Translated(do_SecurityAddOrUpdate(remote, 0, &sent, now), {});
      if (st != 0 && st != CAL_NOT_NEWER && st != CAL_NOT_APPLICABLE)
        return run.Fail(st, "do_SecurityAddOrUpdate");
      result = 0;
    }
    return result;
  });
}

MV_Status zws_ItemDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t /*mode*/, std::uint16_t nodeId,
                          const KalXItemId& item, const KalXItemId& replacing, std::uint32_t time) {
  const Run run("zws_ItemDeleted", nodeId,
                {CAL_BAD_REPLACEMENT, CAL_NOT_LOCAL_ITEM, CAL_RN_NODE_UNKNOWN, CAL_RN_NO_CHANGE_TIME,
                 CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY});
  if (item.nodeId != ctx.nodeId) return CAL_NOT_LOCAL_ITEM;
  if (time == 0) return CAL_RN_NO_CHANGE_TIME;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    std::uint32_t stamp = 0;
    if (MV_Status st = do_TimeStampGet(remote, 0, &item, KAL_TS_ITEM, &stamp); st != 0)
      return run.Fail(MissingThere(remote, st), "TimeStampGet");
    // A replayed or overtaken deletion: the other node knows a later state.
    if (stamp >= time) return 0;
    const MV_Status st =
        Translated(do_ItemDelete(remote, &item, &replacing, 0, nullptr, nullptr, nullptr), {CAL_ITEM_NOT_FOUND});
    return run.Fail(st, "do_ItemDelete");
  });
}

MV_Status zws_SecurityModified(SessionContext& ctx, TrHandle remote, std::uint32_t /*mode*/, std::uint16_t nodeId,
                               const KalSecurityKey& key) {
  const Run run("zws_SecurityModified", nodeId,
                {CAL_SECURITY_NOT_FOUND, CAL_RN_NODE_UNKNOWN, CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY,
                 CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION});
  if (key.grantor.nodeId != ctx.nodeId) return CAL_RN_GRANTOR_NOT_LOCAL;
  if (!ForEverybodyOrDestination(key.grantee, nodeId)) return CAL_RN_GRANTEE_NOT_DESTINATION;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    std::uint32_t now = 0;
    if (MV_Status st = Now(&now)) return run.Fail(st, "SecondsSince1991");
    kalvor::SecurityRec right{};
    if (MV_Status st = db_SecurityGetByKey(ctx, 0, SameLayout<kalvor::SecurityKey>(key), &right))
      return run.Fail(st, "db_SecurityGetByKey");
    // A right names its grantor there: an item the other node has not
    // seen yet goes first.
    KalItem there{};
    MV_Status st = do_ItemGetById(remote, &key.grantor, &there);
    if (st == CAL_ITEM_NOT_FOUND) {
      KalItem rec{};
      KalSynchKey synch{};
      if ((st = LocalItemRead(ctx, key.grantor, &rec, &synch)) != 0) return run.Fail(st, "db_ItemGetById");
      st = Translated(do_ItemAddOrUpdate(remote, 0, &rec, now, &synch), {});
      if (st != 0 && st != CAL_NOT_NEWER) return run.Fail(st, "do_ItemAddOrUpdate");
    } else if (st != 0) {
      return run.Fail(st, "do_ItemGetById");
    }
    const KalSecurity sent = SameLayout<KalSecurity>(right);
    return run.Fail(Translated(do_SecurityAddOrUpdate(remote, 0, &sent, now), {}), "do_SecurityAddOrUpdate");
  });
}

MV_Status zws_SecurityDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t /*mode*/, std::uint16_t nodeId,
                              const KalSecurityKey& key, std::uint32_t time) {
  const Run run("zws_SecurityDeleted", nodeId,
                {CAL_RN_NODE_UNKNOWN, CAL_RN_NO_CHANGE_TIME, CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY,
                 CAL_RN_GRANTOR_NOT_LOCAL, CAL_RN_GRANTEE_NOT_DESTINATION});
  if (key.grantor.nodeId != ctx.nodeId) return CAL_RN_GRANTOR_NOT_LOCAL;
  if (time == 0) return CAL_RN_NO_CHANGE_TIME;
  if (!ForEverybodyOrDestination(key.grantee, nodeId)) return CAL_RN_GRANTEE_NOT_DESTINATION;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    KalSecurity there{};
    if (MV_Status st = do_SecurityGet(remote, 0, &key.grantor, &key.grantee, key.securityType, &there))
      return run.Fail(MissingThere(remote, st), "do_SecurityGet");
    std::uint32_t stamp = 0;
    if (MV_Status st = do_TimeStampGet(remote, 0, &key, KAL_TS_SECURITY, &stamp))
      return run.Fail(MissingThere(remote, st), "TimeStampGet");
    if (stamp >= time) return 0;
    const MV_Status st = Translated(do_SecurityDeleted(remote, 0, &key.grantor, &key.grantee, key.securityType),
                                    {CAL_SECURITY_NOT_FOUND});
    return run.Fail(st, "do_SecurityDeleted");
  });
}

MV_Status zws_ForeignerDeleted(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                               const KalSynchKey& synchKey, const KalXItemId& item, std::uint32_t time) {
  const Run run("zws_ForeignerDeleted", nodeId,
                {CAL_BAD_REPLACEMENT, CAL_NOT_FOREIGN_ITEM, CAL_RN_NODE_UNKNOWN, CAL_RN_NO_CHANGE_TIME,
                 CAL_RN_RECORD_MISSING, CAL_RN_NO_SYNCHKEY});
  if (time == 0) return CAL_RN_NO_CHANGE_TIME;
  return SignedOnThere(remote, nodeId, [&]() -> MV_Status {
    const bool replaced = mode == kForeignerReplaced;
    if (replaced && !(item.nodeId == ctx.nodeId && item.itemId >= kFirstUserItem)) return CAL_BAD_REPLACEMENT;
    KalSynchKey key = synchKey;
    key.key[sizeof key.key - 1] = '\0';
    XItemId there{};
    MV_Status st = Translated(do_XItemIdForSynchKeyGet(remote, 0, &key, &there), {CAL_SYNCHKEY_UNKNOWN});
    if (st != 0) return run.Fail(st, "do_XItemIdForSynchKeyGet");
    if (!IsForeignNode(there.nodeId)) return CAL_NOT_FOREIGN_ITEM;
    std::uint32_t stamp = 0;
    if ((st = do_TimeStampGet(remote, 0, &there, KAL_TS_ITEM, &stamp)) != 0)
      return run.Fail(MissingThere(remote, st), "TimeStampGet");
    if (stamp >= time) return 0;
    KalItem rec{};
    if (replaced) {
      std::uint32_t now = 0;
      if ((st = Now(&now)) != 0) return run.Fail(st, "SecondsSince1991");
      KalSynchKey own{};
      st = LocalItemRead(ctx, item, &rec, &own);
      if (st == CAL_ITEM_NOT_FOUND) return CAL_BAD_REPLACEMENT;
      if (st != 0) return run.Fail(st, "db_ItemGetById");
      st = Translated(do_ItemAddOrUpdate(remote, 0, &rec, now, &own), {});
      if (st != 0 && st != CAL_NOT_NEWER) return run.Fail(st, "do_ItemAddOrUpdate");
    }
    st = Translated(do_ForeignerDeleteByIdRem(remote, mode, &there, &rec, time), {CAL_ITEM_NOT_FOUND});
    return run.Fail(st, "do_ForeignerDeleteByIdRem");
  });
}
