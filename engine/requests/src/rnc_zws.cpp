// The propagation workers of the remote node's items.
#include "rnc_zws.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "caldb/items.h"
#include "caldb/security.h"
#include "caldb/status.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/requestq.h"
#include "client/requests.h"
#include "client/security.h"
#include "client/signon.h"
#include "client/synchkeys.h"
#include "client/timestamps.h"
#include "protocol/tr.h"
#include "schema/records.h"
#include "session_internal.h"

namespace {

// The remote propagation operator's password: at most 16 characters.
constexpr std::uint16_t kPasswordBytes = 17;
// Items read from the remote node per page.
constexpr std::uint32_t kItemPage = 40;

// ItemStore hands a received KalSecurity to the database through SameLayout, so the two records
// have to match. The assertion notices a change of size only; fields that swap places within the
// same size would pass it.
static_assert(sizeof(KalSecurity) == sizeof(kalvor::SecurityRec));

// A null handle counts as an error, so callers need no test of their own before the socket state
// is read.
bool InError(TrHandle remote) { return remote == TR_NULL || GetTrSockErr(remote) != 0; }

// Frees a list the worker made; the end of the list is no failure.
void Drop(MV_ListHandle* list) {
  if (*list != nullptr) (void)MV_ListDestroy(list);  // nothing left to tell: the worker's own list
  *list = nullptr;
}

}  // namespace

void zws_WriteErrLog(MV_Status st, const char* text, std::uint16_t nodeId) {
  // Replaced before it reaches std::string, which must not be built from a null pointer.
  if (text == nullptr) text = "zws_WriteErrLog: errmesg == NULL";
  WriteErrLog(ZWS_LOGID, st, (std::string(text) + " (NodeId = " + std::to_string(nodeId) + ")").c_str());
}

// Works in two exchanges, first the password and then the sign-on with it. A failure of either is
// logged here, so callers pass the status on without logging it again.
MV_Status zws_SchedBaseOpen(TrHandle remote, std::uint16_t nodeId) {
  char password[kPasswordBytes] = {};
  if (MV_Status st = do_SpecialInfoGet(remote, 0, nullptr, password, kPasswordBytes); st != 0) {
    zws_WriteErrLog(st, "zws_SchedBaseOpen: do_SpecialInfoGet", nodeId);
    return st;
  }
  const KalXItemId zwsop{kZwsopItem, nodeId};
  std::uint16_t index = 0;
  const MV_Status st = do_SchedBaseOpenForItem(remote, &index, &zwsop, password, 0);
  std::memset(password, 0, sizeof password);
  if (st != 0) zws_WriteErrLog(st, "zws_SchedBaseOpen: do_SchedBaseOpenForItem", nodeId);
  return st;
}

MV_Status zws_SchedBaseClose(TrHandle remote) {
  // Returning 0 lets a worker call the sign-off on its way out whatever became of the connection.
  if (InError(remote)) return 0;
  // The sign-off uses the same call as the sign-on, with item {0, 0} in place of the operator.
  const KalXItemId nobody{0, 0};
  std::uint16_t index = 0;
  // A sign-off carries no password at all.
  const MV_Status st = do_SchedBaseOpenForItem(remote, &index, &nobody, nullptr, 0);
  if (st != 0) zws_WriteErrLog(st, "zws_SchedBaseClose: do_SchedBaseOpenForItem", 0);
  return st;
}

// Works through a set held by the remote engine: do_SecuritySelect makes it, do_SecurityEnum reads
// it and do_SetDeleteById gives it up. A count of 0 ends with status 0 and a null list, so a
// caller has to test the list before walking it.
MV_Status zws_ItemSecurityListGet(TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                                  const KalXItemId& grantor, MV_ListHandle* list) {
  *list = nullptr;
  const XItemId item = grantor;
  std::uint32_t setId = 0, count = 0;
  MV_Status st = do_SecuritySelect(remote, mode, 0, 0, &item, &setId, &count);
  if (st != 0) {
    if (st != CAL_ITEM_NOT_FOUND) zws_WriteErrLog(st, "zws_ItemSecurityListGet: do_SecuritySelect", nodeId);
    return st;
  }
  std::uint8_t end = 0;
  // Asks for all count records in one page, so a single KAL_ENUM_FIRST is enough and end is not
  // looked at.
  if (count != 0 && (st = do_SecurityEnum(remote, KAL_ENUM_FIRST, mode, setId, count, list, &end)) != 0) {
    zws_WriteErrLog(st, "zws_ItemSecurityListGet: do_SecurityEnum", nodeId);
    Drop(list);
  }
  // Done after a failed read as well, so that the set does not stay behind. If only the delete
  // fails, its status becomes the result and the list is dropped, which keeps *list null on
  // failure.
  if (setId != 0 && !InError(remote)) {
    if (MV_Status del = do_SetDeleteById(remote, 0, setId); del != 0) {
      zws_WriteErrLog(del, "zws_ItemSecurityListGet: do_SetDeleteById", nodeId);
      if (st == 0) {
        st = del;
        Drop(list);
      }
    }
  }
  return st;
}

namespace {

// Stores one remote item here and, when it was stored, its security records;
// what already holds here counts as done.
MV_Status ItemStore(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId,
                    const KalItem& item, std::uint32_t time) {
  // Status 0 lets the pull go on: ids up to 255 are passed over, 256 is the first one stored.
  if (item.xItemId.itemId < kFirstUserItem) return 0;
  const XItemId id = item.xItemId;
  KalSynchKey key{};
  MV_Status st = do_SyncKeyForxItemIdGet(remote, 0, &id, &key);
  // An item without a key is still pulled; another failure ends the item and with it the whole
  // pull.
  if (st == CAL_SYNCHKEY_NONE) {
    key = KalSynchKey{};
  } else if (st != 0) {
    zws_WriteErrLog(st, "zws_NodeItemsGet: do_SyncKeyForxItemIdGet", nodeId);
    return st;
  }
  // The key goes on to the database as a C string, so its end is forced here.
  key.key[sizeof key.key - 1] = '\0';
  kalvor::ItemRec rec = SameLayout<kalvor::ItemRec>(item);
  st = db_ItemAddOrUpdate(ctx, 0, &rec, time, key.key);
  // Returns before the security records are asked for, which spares those exchanges for an item
  // that did not change.
  if (st == CAL_NOT_NEWER) return 0;
  if (st != 0) {
    zws_WriteErrLog(st, "zws_NodeItemsGet: db_ItemAddOrUpdate", nodeId);
    return st;
  }
  MV_ListHandle rights = nullptr;
  st = zws_ItemSecurityListGet(remote, mode, nodeId, item.xItemId, &rights);
  // The item went away there after its page was read; what was stored here stays and the pull goes
  // on.
  if (st == CAL_ITEM_NOT_FOUND) return 0;
  if (st != 0) return st;
  KalSecurityKey k{};
  KalSecurity s{};
  MV_Status walk = rights != nullptr ? MV_ListGetFirst(rights, &k, &s) : MV_LIST_END;
  // The loop's step also runs after a failed store, so walk means something only while st is 0, as
  // the test behind the loop respects. If this node is 5, a grantee of node 5 or the grantee {0,
  // 0} is stored and one of node 7 is skipped.
  for (; walk == 0 && st == 0; walk = MV_ListGetNext(rights, &k, &s)) {
    // Rights granted to the remote node's own items concern nobody here.
    if (!(s.key.grantee.itemId == 0 && s.key.grantee.nodeId == 0) && s.key.grantee.nodeId != ctx.nodeId) continue;
    st = db_SecurityAddOrUpdate(ctx, 0, SameLayout<kalvor::SecurityRec>(s), time);
    if (st == CAL_NOT_NEWER || st == CAL_NOT_APPLICABLE) st = 0;
    if (st != 0) zws_WriteErrLog(st, "zws_NodeItemsGet: db_SecurityAddOrUpdate", nodeId);
  }
  if (st == 0 && walk != MV_LIST_END) {
    st = walk;
    zws_WriteErrLog(st, "zws_NodeItemsGet: MV_ListGetNext", nodeId);
  }
  Drop(&rights);
  return st;
}

}  // namespace

MV_Status zws_NodeItemsGet(SessionContext& ctx, TrHandle remote, std::uint32_t mode, std::uint16_t nodeId) {
  if (MV_Status st = zws_SchedBaseOpen(remote, nodeId); st != 0) return st;
  std::uint32_t setId = 0, count = 0;
  MV_Status st = do_ItemSelectLocals(remote, mode, 0, 0, &setId, &count);
  if (st != 0) zws_WriteErrLog(st, "zws_NodeItemsGet: do_ItemSelectLocals", nodeId);
  // With a count of 0 no page is asked for at all.
  std::uint8_t end = count == 0 ? 1 : 0;
  // The step is KAL_ENUM_FIRST once and KAL_ENUM_NEXT from then on, until do_ItemEnum sets end. A
  // set of 100 items comes as pages of 40, 40 and 20.
  for (std::uint32_t step = KAL_ENUM_FIRST; st == 0 && end == 0; step = KAL_ENUM_NEXT) {
    MV_ListHandle page = nullptr;
    if ((st = do_ItemEnum(remote, step, mode, setId, kItemPage, &page, &end)) != 0) {
      zws_WriteErrLog(st, "zws_NodeItemsGet: do_ItemEnum", nodeId);
      break;
    }
    // Everything of one page carries the remote engine's time of that page.
    std::uint32_t time = 0;
    if ((st = do_TimeStampGetCurrent(remote, 0, &time)) != 0) {
      zws_WriteErrLog(st, "zws_NodeItemsGet: do_TimeStampGetCurrent", nodeId);
    }
    KalXItemId id{};
    KalItem item{};
    MV_Status walk = st == 0 && page != nullptr ? MV_ListGetFirst(page, &id, &item) : MV_LIST_END;
    // The first item that fails ends the pull; items stored before it stay stored.
    for (; walk == 0 && st == 0; walk = MV_ListGetNext(page, &id, &item))
      st = ItemStore(ctx, remote, mode, nodeId, item, time);
    if (st == 0 && walk != MV_LIST_END) {
      st = walk;
      zws_WriteErrLog(st, "zws_NodeItemsGet: MV_ListGetNext", nodeId);
    }
    Drop(&page);
  }
  // The set is deleted while the worker is still signed on, after a failed pull too, and the first
  // failure remains the result.
  if (setId != 0 && !InError(remote)) {
    if (MV_Status del = do_SetDeleteById(remote, 0, setId); del != 0) {
      zws_WriteErrLog(del, "zws_NodeItemsGet: do_SetDeleteById", nodeId);
      if (st == 0) st = del;
    }
  }
  (void)zws_SchedBaseClose(remote);  // logs its failure; the pull's result stands
  return st;
}
