// Node connection configuration and statistics.

#include "client/snc.h"

#include <cstring>

#include "base/log.h"
#include "client/signon.h"
#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

constexpr std::uint32_t kStatsOld = 313;
constexpr std::uint32_t kStatsNew = 317;
constexpr std::uint32_t kWaiting = 314;
constexpr std::uint32_t kLent = 315;
constexpr std::uint32_t kListFlags = 8;

// Reads n pairs of structid into a new list (null when n is 0).
MV_Status Pairs(TrHandle trh, std::uint32_t structid, std::uint32_t n, MV_ListHandle* list, const char* create,
                const char* get, const char* add) {
  *list = nullptr;
  if (n == 0) return 0;
  if (MV_Status st = MV_ListCreate(list, sizeof(KalPair32), 0, kListFlags | MV_LIST_NODATA, nullptr, nullptr)) {
    *list = nullptr;
    return Fail(st, create);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    KalPair32 p{};
    if (MV_Status st = GetTrDataF(trh, structid, &p)) return Fail(st, get);
    // Entries may still be unread when the list refuses one, so the transaction is given up.
    if (MV_Status st = MV_ListAddTo(*list, &p, nullptr)) {
      (void)AbortTr(trh);
      return Fail(st, add);
    }
  }
  return 0;
}

// The node id after the first comma of a service id text.
std::uint16_t NodeOfService(const char* service) {
  const char* comma = std::strchr(service, ',');
  std::uint16_t node = 0;
  // "abc,12" gives 12. No comma gives 0, and so does "abc,12,3", because the rest "12,3" is not
  // all digits. 0 cannot be mistaken for a node, as SncStatsNodeIdGet refuses it.
  if (comma == nullptr || !SncStatsNodeIdGet(comma + 1, &node)) return 0;
  return node;
}

}  // namespace

// Stricter than StrToNodeId: it accepts 1 to 65535 only, and node 0 counts as no id. On false
// *node is 0.
bool SncStatsNodeIdGet(const char* text, std::uint16_t* node) {
  *node = 0;
  if (text == nullptr || *text == '\0') return false;
  std::uint32_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(*p - '0');
    // Testing after each digit keeps v below 0x10000 before the next multiplication, so it cannot
    // overflow however long the text is.
    if (v >= 0x10000) return false;
  }
  if (v == 0) return false;
  *node = static_cast<std::uint16_t>(v);
  return true;
}

MV_Status SNC_Configure(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* host,
                        const char* service, std::uint32_t first, std::uint32_t second) {
  // The values go out in the order of the request, with both numbers ahead of the strings, which
  // is not the order of the parameters.
  return Request(Trh(ba), REQ_SNC_Configure,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_NODEID, &node), TrPutStruct<I_U32>(&first),
                  TrPutStruct<I_U32>(&second), TrPutString(host), TrPutString(service)},
                 {}, "SNC_Configure: PutTrRequestVarg", "SNC_Configure: GetTrResponseVarg");
}

MV_Status SNC_ConnectionLifeSet(BaseAccess* ba, std::uint32_t mode, std::uint32_t lifetime) {
  return Request(Trh(ba), REQ_SNC_ConnectionLifeSet, {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&lifetime)},
                 {}, "SNC_ConnectionLifeSet: PutTrRequestVarg", "SNC_ConnectionLifeSet: GetTrResponseVarg");
}

// The entries own their two inner lists, so those are destroyed first; once the outer list is
// gone, their handles could not be reached. A null list is accepted and gives 0.
MV_Status SncStatsListDestroy(MV_ListHandle* list) {
  if (list == nullptr || *list == nullptr) return 0;
  KalSncStatsElement e{};
  // Sized for a host key, which is also enough for the node id keys of a list made by node.
  std::uint8_t id[KAL_SNC_HOST_SIZE];
  for (MV_Status w = MV_ListGetFirst(*list, id, &e);; w = MV_ListGetNext(*list, id, &e)) {
    if (w == MV_LIST_END) break;
    if (w != 0) return Fail(w, "SncStatsListDestroy: MV_ListGetNext");
    if (e.waiting != nullptr)
      if (MV_Status st = MV_ListDestroy(&e.waiting)) return Fail(st, "SncStatsListDestroy: MV_ListDestroy(1)");
    if (e.lent != nullptr)
      if (MV_Status st = MV_ListDestroy(&e.lent)) return Fail(st, "SncStatsListDestroy: MV_ListDestroy(2)");
  }
  if (MV_Status st = MV_ListDestroy(list)) return Fail(st, "SncStatsListDestroy: MV_ListDestroy(3)");
  *list = nullptr;
  return 0;
}

MV_Status SNC_StatsGet(BaseAccess* ba, std::uint32_t selector, std::uint32_t* connects, std::uint32_t* disconnects,
                       MV_ListHandle* out) {
  TrHandle trh = Trh(ba);
  // The request code and the record type belong together: an older engine gets the older request
  // and answers with the older record, so the two must be changed as a pair.
  kalclient::RequestCode code = REQ_SNC_StatsGet_475;
  std::uint32_t type = kStatsNew;
  const MV_Status newer = CurrentVersionAtLeast(ba, 0, KAL_VERSION_ENGINE, KAL_NEWER_ENGINE);
  if (newer == KAL_VERSION_OLDER) {
    code = REQ_SNC_StatsGet;
    type = kStatsOld;
  } else if (newer != 0) {
    return Fail(newer, "SNC_StatsGet: CurrentVersionAtLeast");
  }
  const bool byNode = (selector & KAL_SNC_BY_NODE) != 0;
  // This bit only chooses the key of the list built here, so it is taken out before the selector
  // is sent.
  selector &= ~KAL_SNC_BY_NODE;
  MV_ListHandle list = nullptr;
  // By node the key is the two-byte id in binary; otherwise it is the host name as a string.
  if (MV_Status st =
          MV_ListCreate(&list, byNode ? sizeof(std::uint16_t) : KAL_SNC_HOST_SIZE, sizeof(KalSncStatsElement),
                        kListFlags | (byNode ? 0u : std::uint32_t{MV_LIST_STRING_ID}), nullptr, nullptr))
    return Fail(st, "SNC_StatsGet: MV_ListCreate(1)");
  std::uint32_t c = 0, d = 0, n = 0;
  MV_Status st = Request(trh, code, {TrPutStruct<I_U32>(&selector)},
                         {TrGetStruct<I_U32>(&c), TrGetStruct<I_U32>(&d), TrGetStruct<I_U32>(&n)},
                         "SNC_StatsGet: PutTrRequestVarg", "SNC_StatsGet: GetTrResponseVarg");
  // Request read the whole answer it knew of; the entries follow it only
  // when the engine sent them.
  if (st == 0 || IsApiStatus(st)) {
    // The engine's status is set aside so that st can follow the reading of the entries, and it is
    // put back once they have all been read.
    const MV_Status engine = st;
    st = 0;
    if (!kalclient::CountFits(trh, type, n)) st = kalclient::BadReply(trh, "SNC_StatsGet: GetTrDataF(Stats)");
    for (std::uint32_t i = 0; i < n && st == 0; ++i) {
      KalSncStatsElement e{};
      std::uint32_t nw = 0, nl = 0;
      if ((st = GetTrDataF(trh, type, &e.stats)) != 0) {
        st = Fail(st, "SNC_StatsGet: GetTrDataF(Stats)");
      } else if ((st = GetTrDataF(trh, I_U32, &nw)) != 0) {
        st = Fail(st, "SNC_StatsGet: GetTrDataF(NumStatsReq)");
      } else if ((st = GetTrDataF(trh, I_U32, &nl)) != 0) {
        st = Fail(st, "SNC_StatsGet: GetTrDataF(NumStatsRes)");
      } else if (!kalclient::CountFits(trh, kWaiting, std::uint64_t{nw} + nl)) {
        st = kalclient::BadReply(trh, "SNC_StatsGet: GetTrDataF(1)");
      }
      if (type == kStatsOld) e.stats.l184 = 0;
      // The waiting pairs come before the lent ones in the answer, so they must be read in this
      // order.
      if (st == 0)
        st = Pairs(trh, kWaiting, nw, &e.waiting, "SNC_StatsGet: MV_ListCreate(2)", "SNC_StatsGet: GetTrDataF(1)",
                   "SNC_StatsGet: MV_ListAddTo(1)");
      if (st == 0)
        st = Pairs(trh, kLent, nl, &e.lent, "SNC_StatsGet: MV_ListCreate(3)", "SNC_StatsGet: GetTrDataF(2)",
                   "SNC_StatsGet: MV_ListAddTo(2)");
      std::uint8_t id[KAL_SNC_HOST_SIZE] = {};
      if (byNode) {
        const std::uint16_t node = NodeOfService(e.stats.service);
        std::memcpy(id, &node, sizeof node);
      } else {
        std::memcpy(id, e.stats.host, sizeof e.stats.host);
        id[KAL_SNC_HOST_SIZE - 1] = 0;
      }
      // Once the entry is added, the list holds the handles of the inner lists and
      // SncStatsListDestroy frees them. If it was not added, they are destroyed just below.
      if (st == 0 && (st = MV_ListAddTo(list, id, &e)) != 0) st = Fail(st, "SNC_StatsGet: MV_ListAddTo(3)");
      if (st != 0) {
        if (e.waiting != nullptr) (void)MV_ListDestroy(&e.waiting);
        if (e.lent != nullptr) (void)MV_ListDestroy(&e.lent);
      }
    }
    if (st == 0) st = engine;
  }
  if (st != 0) c = d = 0;
  // A caller that wants only the counters may pass a null out; the list is then destroyed even on
  // success. After a failure the counters are 0 and *out is null.
  if (st != 0 || out == nullptr) {
    if (SncStatsListDestroy(&list) != 0) WriteErrLog(MASTER_LOG, st, "SNC_StatsGet: SncStatsListDestroy");
    list = nullptr;
  }
  if (out != nullptr) *out = list;
  if (connects != nullptr) *connects = c;
  if (disconnects != nullptr) *disconnects = d;
  return st;
}
