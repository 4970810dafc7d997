// Synchronisation keys and the synchronising requests.

#include "client/synchkeys.h"

#include <cstring>
#include <string>

#include "client/status.h"
#include "client_internal.h"

using kalclient::Request;
using kalclient::Trh;

namespace {

// Callers take c_str() of the returned temporary inside the call's argument list. The string lives
// until that full expression ends, so the text is valid while Request runs and must not be kept
// after it.
std::string Put(const char* call) { return std::string(call) + ": PutTrRequesVarg(...)"; }
std::string Get(const char* call) { return std::string(call) + ": GetTrResponseVarg(...)"; }

// Serves the requests whose answer has no fields to fetch: the get list is empty, and the status
// is the whole result. The order of the items in the put list is the order on the wire.
MV_Status Simple(TrHandle trh, kalclient::RequestCode code, std::initializer_list<TrPutItem> in,
                 const char* call) {
  return Request(trh, code, in, {}, Put(call).c_str(), Get(call).c_str());
}

}  // namespace

MV_Status do_SyncKeyForxItemIdGet(TrHandle trh, std::uint32_t mode, const XItemId* item, KalSynchKey* key) {
  KalSynchKey got{};
  const MV_Status st = Request(trh, REQ_dbSynchKeyForXItemIdGet,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)},
                               {TrGetStruct(I_SYNCHKEY, &got)}, "SyncKeyForxItemIdGet: PutTrRequesVarg(...)",
                               "SynchKeyforItemGet: GetTrResponseVarg(...)");
  // The answer may fill the whole key array, so the last byte is forced to zero before string
  // functions can meet it.
  got.key[sizeof got.key - 1] = '\0';
  // The copy does not depend on st: a failed call also overwrites the caller's key. A null key
  // suits a caller who wants nothing but the status.
  if (key != nullptr) *key = got;
  return st;
}
MV_Status SyncKeyForxItemIdGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, KalSynchKey* key) {
  return do_SyncKeyForxItemIdGet(Trh(ba), mode, item, key);
}

MV_Status do_XItemIdForSynchKeyGet(TrHandle trh, std::uint32_t mode, const KalSynchKey* key, XItemId* item) {
  XItemId got{};
  const MV_Status st = Request(trh, REQ_dbXItemIdForSynchKeyGet,
                               {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SYNCHKEY, key)},
                               {TrGetStruct(I_XITEMID, &got)}, Put("do_XItemIdForSynchKeyGet").c_str(),
                               Get("do_XItemIdForSynchKeyGet").c_str());
  // As with the key above, the id is handed over whatever the status is, so the caller must look
  // at the status before using it.
  if (item != nullptr) *item = got;
  return st;
}
MV_Status XItemIdForSynchKeyGet(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key, XItemId* item) {
  return do_XItemIdForSynchKeyGet(Trh(ba), mode, key, item);
}

MV_Status SynchKeyForxItemIdAdd(BaseAccess* ba, std::uint32_t mode, const XItemId* item, const KalSynchKey* key) {
  return Simple(Trh(ba), REQ_dbSynchKeyForXItemIdAdd,
                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item), TrPutStruct(I_SYNCHKEY, key)},
                "SynchKeyForxItemIdAdd");
}
MV_Status SynchKeyForxItemIdMod(BaseAccess* ba, std::uint32_t mode, const XItemId* item, const KalSynchKey* key) {
  return Simple(Trh(ba), REQ_dbSynchKeyForXItemIdMod,
                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item), TrPutStruct(I_SYNCHKEY, key)},
                "SynchKeyForxItemIdMod");
}
MV_Status SynchKeyForxItemIdDel(BaseAccess* ba, std::uint32_t mode, const XItemId* item) {
  return Simple(Trh(ba), REQ_dbSynchKeyForXItemIdDel, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)},
                "SynchKeyForxItemIdDel");
}

MV_Status SynchronizeItemGet(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key, KalItem* item,
                             std::uint32_t guard) {
  // The answer goes into a local record, so the item field can be fetched even when the caller
  // passes a null item.
  KalItem got{};
  const MV_Status st =
      Request(Trh(ba), REQ_dbSynchronizeItemGet,
              {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SYNCHKEY, key), TrPutStruct<I_U32>(&guard)},
              {TrGetStruct(I_ITEM, &got)}, Put("SynchronizeItemGet").c_str(), Get("SynchronizeItemGet").c_str());
  if (item != nullptr) *item = got;
  return st;
}
MV_Status SynchronizeItemAdd(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key, std::uint32_t guard) {
  return Simple(Trh(ba), REQ_dbSynchronizeItemAdd,
                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SYNCHKEY, key), TrPutStruct<I_U32>(&guard)},
                "SynchronizeItemAdd");
}
MV_Status SynchronizeItemMod(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key, const KalItem* item,
                             std::uint32_t guard) {
  return Simple(Trh(ba), REQ_dbSynchronizeItemMod,
                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SYNCHKEY, key), TrPutStruct(I_ITEM, item),
                 TrPutStruct<I_U32>(&guard)},
                "SynchronizeItemMod");
}
MV_Status SynchronizeItemDel(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key, std::uint32_t guard) {
  return Simple(Trh(ba), REQ_dbSynchronizeItemDel,
                {TrPutStruct(I_MODE, &mode), TrPutStruct(I_SYNCHKEY, key), TrPutStruct<I_U32>(&guard)},
                "SynchronizeItemDel");
}

// Undoes SynchKeyJoin. With halves of 16, "crm-4711" and "emea" are stored as 8 characters, 8 fill
// characters and 4 characters, so n is 20; the fill is found at 8, rest runs on to 16, and the
// last 4 characters become the second half. Both outputs need room for KAL_SYNCHKEY_HALF_SIZE
// bytes.
MV_Status SynchKeySplit(const KalSynchKey* key, char* first, char* second) {
  if (key == nullptr || first == nullptr || second == nullptr) return KAL_SYNCHKEY_BAD;
  const std::size_t n = ::strnlen(key->key, sizeof key->key);
  // strnlen gives the array's full size when there is no terminator, and such a key is refused.
  if (n >= sizeof key->key) return KAL_SYNCHKEY_BAD;
  // Without a fill character the first half is either full or the whole key: 20 characters split
  // into 16 and 4, while 10 characters leave the second half empty.
  std::size_t firstLen = n < KAL_SYNCHKEY_HALF ? n : KAL_SYNCHKEY_HALF;
  std::size_t rest = firstLen;
  if (const void* fill = std::memchr(key->key, KAL_SYNCHKEY_FILL, n)) {
    firstLen = static_cast<std::size_t>(static_cast<const char*>(fill) - key->key);
    rest = firstLen;
    while (rest < n && key->key[rest] == KAL_SYNCHKEY_FILL) ++rest;
  }
  // A key the engine holds in a form no join makes (fill after the 16th
  // character, or a second half over 16) is refused rather than cut: the
  // halves of a cut key would name another item.
  if (firstLen > KAL_SYNCHKEY_HALF || n - rest > KAL_SYNCHKEY_HALF) return KAL_SYNCHKEY_BAD;
  // The copies below bring no terminator, so clearing the halves is what ends both strings. It
  // comes after the checks so that a refused key leaves the caller's buffers as they were.
  std::memset(first, 0, KAL_SYNCHKEY_HALF_SIZE);
  std::memset(second, 0, KAL_SYNCHKEY_HALF_SIZE);
  std::memcpy(first, key->key, firstLen);
  std::memcpy(second, key->key + rest, n - rest);
  return 0;
}

MV_Status SynchKeyJoin(const char* first, const char* second, KalSynchKey* key) {
  if (first == nullptr || second == nullptr || key == nullptr) return KAL_SYNCHKEY_BAD;
  // The bound keeps the scan within KAL_SYNCHKEY_HALF_SIZE bytes of each half, even when a half
  // has no terminator there.
  const std::size_t a = ::strnlen(first, KAL_SYNCHKEY_HALF_SIZE), b = ::strnlen(second, KAL_SYNCHKEY_HALF_SIZE);
  if (a > KAL_SYNCHKEY_HALF || b > KAL_SYNCHKEY_HALF) return KAL_SYNCHKEY_BAD;
  // The order matters: clear the key, lay fill over the whole first half, then copy the halves on
  // top. The fill left after a short first half is what lets SynchKeySplit find the border:
  // "crm-9" with an empty second half becomes 5 characters and 11 fill characters.
  SynchKeyClear(key);
  std::memset(key->key, KAL_SYNCHKEY_FILL, KAL_SYNCHKEY_HALF);
  std::memcpy(key->key, first, a);
  std::memcpy(key->key + KAL_SYNCHKEY_HALF, second, b);
  return 0;
}
