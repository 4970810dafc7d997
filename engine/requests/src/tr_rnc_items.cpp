// The item, access-right and foreign-copy propagation requests' handlers.
#include "tr_rnc_items.h"

#include <cstdint>
#include <new>
#include <vector>

#include "base/log.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "rnc_items.h"
#include "session_internal.h"
#include "tr_rnc_prop.h"

namespace {

// A security key's size on the wire: two item ids and the type word.
constexpr std::uint32_t kPackedSecurityKey = 12;

// The keys that follow their count: a count the request's data cannot hold
// is refused before anything is allocated for it.
Outcome KeysRead(Decoder& d, std::uint32_t count, std::vector<KalSecurityKey>* keys) {
  // The product is taken in 64 bits because 32 would wrap: 357913942 keys need 4294967304 bytes,
  // which would shrink to 8 and pass with only 8 bytes left. A count of 0 passes and gives an
  // empty list.
  if (std::uint64_t{count} * kPackedSecurityKey > d.Left()) return Outcome::Answer(CAL_RD_COUNT_BEYOND_DATA);
  try {
    keys->resize(count);
  } catch (const std::bad_alloc&) {
    // The log gets the exact cause, while the requester is answered the general CAL_FAILED.
    WriteErrLog(ENG_HANDLER_LOG, ENG_NO_MEMORY, Step(d.Ex().Name(), "malloc").c_str());
    return Outcome::Answer(CAL_FAILED);
  }
  // Keys are read in wire order into the slots made above; the first one that fails ends the
  // request, so the worker does not run on a partly read list.
  for (KalSecurityKey& k : *keys)
    if (MV_Status st = d.Read(TrGetStruct(I_SECURITYKEY, &k))) return Outcome::End(st);
  return Outcome::Go();
}

}  // namespace

// The count is the last fixed field because the keys follow it directly. The decoding lambda holds
// count by reference and takes its value only when called, after the fields have been read.
MV_Status TR_RNC_ItemModified(Exchange& ex) {
  RncCommonFields f;
  KalXItemId item{};
  KalU32 count{};
  std::vector<KalSecurityKey> keys;
  const TrGetItem more[] = {TrGetStruct(I_XITEMID, &item), TrGetStruct(I_U32, &count)};
  return ServePropagation(
      ex, f, more, [&](Decoder& d) { return KeysRead(d, count.value, &keys); },
      [&](std::uint32_t* position) {
        return rnc_ItemModified(KalEngineSession(), f.access.value, f.mode.value, f.node.value, item, keys,
                                position);
      });
}

MV_Status TR_RNC_ItemDeleted(Exchange& ex) {
  RncCommonFields f;
  KalXItemId item{}, replacing{};
  KalU32 time{};
  // Both ids travel as the same structure, so only their order tells the deleted item from the
  // replacing one. Swapping them would still compile.
  const TrGetItem more[] = {TrGetStruct(I_XITEMID, &item), TrGetStruct(I_XITEMID, &replacing),
                            TrGetStruct(I_TIME, &time)};
  return ServePropagation(ex, f, more, {}, [&](std::uint32_t* position) {
    return rnc_ItemDeleted(KalEngineSession(), f.access.value, f.mode.value, f.node.value, item, replacing,
                           time.value, position);
  });
}

// One key travels as a fixed field here, without the count and list of TR_RNC_ItemModified, so no
// decoding step is needed.
MV_Status TR_RNC_SecurityModified(Exchange& ex) {
  RncCommonFields f;
  KalSecurityKey key{};
  const TrGetItem more[] = {TrGetStruct(I_SECURITYKEY, &key)};
  return ServePropagation(ex, f, more, {}, [&](std::uint32_t* position) {
    return rnc_SecurityModified(KalEngineSession(), f.access.value, f.mode.value, f.node.value, key, position);
  });
}

MV_Status TR_RNC_SecurityDeleted(Exchange& ex) {
  RncCommonFields f;
  KalSecurityKey key{};
  KalU32 time{};
  // The time comes after the key on the wire and is handed to the worker as a plain number.
  const TrGetItem more[] = {TrGetStruct(I_SECURITYKEY, &key), TrGetStruct(I_TIME, &time)};
  return ServePropagation(ex, f, more, {}, [&](std::uint32_t* position) {
    return rnc_SecurityDeleted(KalEngineSession(), f.access.value, f.mode.value, f.node.value, key, time.value,
                               position);
  });
}

MV_Status TR_RNC_ForeignerDeleted(Exchange& ex) {
  RncCommonFields f;
  KalSynchKey key{};
  KalXItemId item{};
  KalU32 time{};
  const TrGetItem more[] = {TrGetStruct(I_SYNCHKEY, &key), TrGetStruct(I_XITEMID, &item),
                            TrGetStruct(I_TIME, &time)};
  // The key, item and time reach the worker in the order they were read, after the three common
  // fields.
  return ServePropagation(ex, f, more, {}, [&](std::uint32_t* position) {
    return rnc_ForeignerDeleted(KalEngineSession(), f.access.value, f.mode.value, f.node.value, key, item,
                                time.value, position);
  });
}
