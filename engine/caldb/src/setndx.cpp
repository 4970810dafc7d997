// The index-file store: one key-file index file per session. The set-id
// index maps each set id to its descriptor held in memory; each set has a
// member index (member key -> database address) and, when members are read
// in the order they were added, an order index (order number -> member key).
// Numbers are stored big-endian, since the file compares keys bytewise. The
// file's cursors are the reading positions: each index keeps its own, and
// the store puts the current set's cursor back where its descriptor says
// whenever the set becomes current again.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/zvx_ndx.h"
#include "caldb/sessions.h"
#include "setstore.h"
#include "setkeys.h"
#include "resultsets_internal.h"

// One set of the store. An index number of 0 means that the index was not created, which
// release_indexes relies on; orderIndex stays 0 when the store runs without orderSet. Order
// numbers start at 1, so orderRead 0 means that nothing has been read yet.
struct NdxSet {
  kaltmp::SetRec descriptor{};
  std::uint32_t slot = 0;
  std::uint16_t memberIndex = 0;
  std::uint16_t orderIndex = 0;
  std::uint32_t added = 0;      // members added, the last order number given
  std::uint32_t orderRead = 0;  // order number read last
};

// All state of one session's index file. `slots` owns the sets through pointers, so `current`
// stays valid when the vector grows. A slot number is stored in the set-id index and therefore
// must not change while its set exists; a deleted set leaves an empty slot for reuse.
struct IndexSetStore {
  ZVX_NdxFile* file = nullptr;
  IndexSetOptions options;
  std::uint16_t setIdIndex = 0;
  // Element 0 is the next id never used and is always present. With {1026, 1024} the next create
  // takes 1024 and leaves {1026}; the one after takes 1026 and moves the counter to 1027.
  std::vector<std::uint32_t> freeIds;  // first the counter, then ids given back
  std::vector<std::unique_ptr<NdxSet>> slots;
  NdxSet* current = nullptr;
};

namespace {

constexpr std::uint32_t kFirstSetId = 1024;

// Most significant byte first, so that bytewise order equals numeric order: 255 becomes 00 00 00
// FF and sorts before 256, which becomes 00 00 01 00.
void be32(std::uint32_t v, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t be32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Logs the failure as "operation: call", for example "ndx_SetDelete: ZVX_NdxDelete", and passes on
// what MV_LogFailure returns, so that callers can return it directly.
MV_Status ndx_failed(MV_Status st, const char* operation, const char* call) {
  const std::string text = std::string(operation) + ": " + call;
  return MV_LogFailure(RESULTSET_LOG, st, text.c_str());
}

MV_Status inconsistent(const char* text) { return MV_LogFailure(RESULTSET_LOG, SET_NDX_INCONSISTENT, text); }

// The set's descriptor in memory: SET_NOT_FOUND (silent) when the set-id
// index has no such set.
MV_Status lookup(IndexSetStore& store, std::uint32_t setId, NdxSet** set, const char* operation) {
  std::uint8_t key[4];
  std::uint8_t data[4] = {};
  be32(setId, key);
  std::uint32_t found = 0, end = 0;
  MV_Status st = ZVX_NdxOpen(store.file, store.setIdIndex);
  if (st == 0) st = ZVX_NdxGet(store.file, key, data, sizeof data, &found, &end);
  if (st != 0) return ndx_failed(st, operation, "ZVX_NdxGet");
  if (found == 0) return SET_NOT_FOUND;
  const std::uint32_t slot = be32(data);
  // The file and the memory must agree: the slot has to exist, be occupied and hold a set with the
  // id asked for. Without this check a stale entry could lead to a null pointer or to another
  // set's descriptor.
  if (slot >= store.slots.size() || !store.slots[slot] || store.slots[slot]->descriptor.setId != setId) {
    return inconsistent("ndx_SetLookup: set-id index names no set");
  }
  *set = store.slots[slot].get();
  return 0;
}

// Failures are logged but not returned, and the order index is still tried when the member index
// could not be destroyed. Indexes numbered 0 are skipped, so a partly created set can be passed as
// well.
void release_indexes(IndexSetStore& store, const NdxSet& set, const char* operation) {
  if (set.memberIndex != 0) {
    if (MV_Status st = ZVX_NdxDestroy(store.file, set.memberIndex))
      (void)ndx_failed(st, operation, "ZVX_NdxDestroy");
  }
  if (set.orderIndex != 0) {
    if (MV_Status st = ZVX_NdxDestroy(store.file, set.orderIndex)) {
      (void)ndx_failed(st, operation, "ZVX_NdxDestroy(2)");
    }
  }
}

}  // namespace

// Takes an id, gets all memory, creates the indexes and only then enters the set under its id. The
// id is also written to the caller's descriptor before the copy kept here is made.
MV_Status SetNdxCreate(IndexSetStore& store, kaltmp::SetRec& descriptor) {
  std::uint32_t id = 0;
  // Ids given back are used before new ones, the oldest first.
  if (store.freeIds.size() > 1) {
    id = store.freeIds[1];
    store.freeIds.erase(store.freeIds.begin() + 1);
  } else {
    // The counter stops at its highest value instead of wrapping round to 0, which SelectionSet
    // takes to mean that there is no set.
    if (store.freeIds[0] == 0xFFFFFFFFu) {
      return MV_LogFailure(RESULTSET_LOG, SET_BIN_EMPTY, "ndx_SetCreate: setid bin is empty");
    }
    id = store.freeIds[0]++;
  }
  std::unique_ptr<NdxSet> set;
  std::uint32_t slot = 0;
  try {
    set = std::make_unique<NdxSet>();
    while (slot < store.slots.size() && store.slots[slot]) ++slot;
    // Only an empty place is added here. If a later step fails, the slot stays null and the next
    // create finds it again.
    if (slot == store.slots.size()) store.slots.emplace_back();
    // Makes room for giving the id back, so that the push_back after a failed index call cannot
    // throw.
    store.freeIds.reserve(store.freeIds.size() + 1);
  } catch (const std::bad_alloc&) {
    store.freeIds.push_back(id);  // reserved room is not guaranteed here, but nothing else can be done
    return MV_LogFailure(RESULTSET_LOG, SET_NO_MEMORY, "ndx_SetCreate: out of memory");
  }
  descriptor.setId = id;
  set->descriptor = descriptor;
  set->slot = slot;
  // The member index maps a 24-byte member key to a 4-byte database address. The order index below
  // is its counterpart, from a 4-byte order number to the 24-byte member key.
  MV_Status st =
      ZVX_NdxCreate(store.file, 0, kMemberKeySize, NDX_CMP_BYTES, 1, 4, NDX_CMP_BYTES, 1, &set->memberIndex);
  const char* call = "ZVX_NdxCreate";
  if (st == 0 && store.options.orderSet) {
    st = ZVX_NdxCreate(store.file, 0, 4, NDX_CMP_BYTES, 1, kMemberKeySize, NDX_CMP_BYTES, 1, &set->orderIndex);
    call = "ZVX_NdxCreate(2)";
  }
  // The set-id entry comes last, so that lookup cannot reach a set whose indexes are incomplete.
  if (st == 0) {
    std::uint8_t key[4], data[4];
    be32(id, key);
    be32(slot, data);
    st = ZVX_NdxOpen(store.file, store.setIdIndex);
    if (st == 0) st = ZVX_NdxAdd(store.file, key, data);
    call = "ZVX_NdxAdd";
  }
  if (st != 0) {
    release_indexes(store, *set, "ndx_SetCreate");
    store.freeIds.push_back(id);
    return ndx_failed(st, "ndx_SetCreate", call);
  }
  if (store.options.debug) {
    WriteErrLogFormat(RESULTSET_LOG,
                      "ndx_SetCreate: SetIdIndexNo   = %u\n               SetId          = %u\n"
                      "               IndexNo        = %u\n               OrderIndexNo   = %u",
                      static_cast<std::uint32_t>(store.setIdIndex), id,
                      static_cast<std::uint32_t>(set->memberIndex), static_cast<std::uint32_t>(set->orderIndex));
  }
  // The slot is filled only after every file operation has succeeded; on the failure paths the
  // unique_ptr frees the set.
  store.slots[slot] = std::move(set);
  return 0;
}

MV_Status SetNdxDelete(IndexSetStore& store, std::uint32_t setId) {
  NdxSet* set = nullptr;
  if (MV_Status st = lookup(store, setId, &set, "ndx_SetDelete")) return st;
  std::uint8_t key[4], data[4];
  be32(setId, key);
  be32(set->slot, data);
  std::uint32_t found = 0;
  // The set-id entry goes first. If removing it fails, the set is still complete and can be found;
  // once it is gone, trouble with the set's own indexes is only logged.
  MV_Status st = ZVX_NdxOpen(store.file, store.setIdIndex);
  if (st == 0) st = ZVX_NdxDelete(store.file, key, data, &found);
  if (st != 0) return ndx_failed(st, "ndx_SetDelete", "ZVX_NdxDelete");
  release_indexes(store, *set, "ndx_SetDelete");
  store.freeIds.push_back(setId);
  // `current` must be cleared before the slot is reset, which frees the set it points to.
  if (store.current == set) store.current = nullptr;
  store.slots[set->slot].reset();
  return 0;
}

MV_Status SetNdxLoad(IndexSetStore& store, std::uint32_t setId, kaltmp::SetRec& descriptor) {
  NdxSet* set = nullptr;
  if (MV_Status st = lookup(store, setId, &set, "ndx_SetMakeCurrent")) return st;
  descriptor = set->descriptor;
  return 0;
}

MV_Status SetNdxSave(IndexSetStore& store, const kaltmp::SetRec& descriptor) {
  NdxSet* set = nullptr;
  const MV_Status st = lookup(store, descriptor.setId, &set, "ndx_SetMakeCurrent");
  // A descriptor whose set has been deleted in the meantime has nowhere to go and is dropped
  // without an error.
  if (st == SET_NOT_FOUND) return 0;
  if (st != 0) return st;
  set->descriptor = descriptor;
  return 0;
}

// Looks the key up before adding it, so a duplicate returns SET_ALREADY_MEMBER without changing
// either index or using up an order number.
MV_Status SetNdxAdd(IndexSetStore& store, std::uint32_t setId, const std::uint8_t* memberKey, DB_ADDRESS address) {
  NdxSet* set = nullptr;
  if (MV_Status st = lookup(store, setId, &set, "ndx_SetAddMember"))
    return st == SET_NOT_FOUND ? SET_NONE_CURRENT : st;
  std::uint8_t data[4];
  std::uint32_t found = 0, end = 0;
  MV_Status st = ZVX_NdxOpen(store.file, set->memberIndex);
  if (st == 0) st = ZVX_NdxGet(store.file, memberKey, data, sizeof data, &found, &end);
  if (st != 0) return ndx_failed(st, "ndx_SetAddMember", "ZVX_NdxGet");
  if (found != 0) return SET_ALREADY_MEMBER;
  be32(address, data);
  if ((st = ZVX_NdxAdd(store.file, memberKey, data)) != 0) return ndx_failed(st, "ndx_SetAddMember", "ZVX_NdxAdd");
  if (store.options.orderSet) {
    std::uint8_t order[4];
    // The first member gets number 1, the second 2. `added` itself moves on only at the end, when
    // the writes have succeeded.
    be32(set->added + 1, order);
    st = ZVX_NdxOpen(store.file, set->orderIndex);
    if (st == 0) st = ZVX_NdxAdd(store.file, order, memberKey);
    if (st != 0) return ndx_failed(st, "ndx_SetAddMember", "ZVX_NdxAdd(2)");
  }
  ++set->added;
  return 0;
}

// Makes the set current and restores its reading position. Only SET_STATE_AT needs a lookup; at
// the start the order number is reset and SetNdxNext looks for the first key itself.
MV_Status SetNdxPosition(IndexSetStore& store, const kaltmp::SetRec& current) {
  NdxSet* set = nullptr;
  if (MV_Status st = lookup(store, current.setId, &set, "ndx_SetPosition")) return st;
  store.current = set;
  if (current.state != SET_STATE_AT) {
    if (current.state == SET_STATE_START) set->orderRead = 0;
    return 0;
  }
  // Behind the member read last: a lookup leaves the cursor after it.
  std::uint8_t key[kMemberKeySize];
  // Large enough for either index's data: a 4-byte address or a 24-byte member key.
  std::uint8_t data[kMemberKeySize];
  std::uint32_t found = 0, end = 0;
  MV_Status st = 0;
  if (store.options.orderSet) {
    // The order index has 4-byte keys, so only the first four bytes of `key` are filled and used
    // here.
    be32(set->orderRead, key);
    st = ZVX_NdxOpen(store.file, set->orderIndex);
    if (st == 0) st = ZVX_NdxGet(store.file, key, data, sizeof data, &found, &end);
  } else {
    std::memcpy(key, current.memberKey, kMemberKeySize);
    st = ZVX_NdxOpen(store.file, set->memberIndex);
    if (st == 0) st = ZVX_NdxGet(store.file, key, data, sizeof data, &found, &end);
  }
  if (st != 0) return ndx_failed(st, "ndx_SetPosition", "ZVX_NdxGet");
  // The member was read earlier, so a miss means that descriptor and index disagree; reading on
  // from an unknown cursor position could skip or repeat members.
  if (found == 0) return inconsistent("ndx_SetPosition: member read last is missing");
  return 0;
}

// Returns the next member's key and address, or SET_END after the last. With orderSet members come
// in the order they were added, otherwise in the order of their keys.
MV_Status SetNdxNext(IndexSetStore& store, const kaltmp::SetRec& current, std::uint8_t* memberKey,
                     DB_ADDRESS* address) {
  NdxSet* set = store.current;
  // The cursors are right as long as the same set stays current. After a change of set, or when
  // the current set was deleted, they are put back first.
  if (set == nullptr || set->descriptor.setId != current.setId) {
    if (MV_Status st = SetNdxPosition(store, current)) return st;
    set = store.current;
  }
  const bool first = current.state == SET_STATE_START;
  std::uint8_t data[kMemberKeySize];
  std::uint32_t end = 0;
  MV_Status st = 0;
  if (!store.options.orderSet) {
    st = ZVX_NdxOpen(store.file, set->memberIndex);
    if (st == 0) {
      st = first ? ZVX_NdxFindFirstKey(store.file, memberKey, kMemberKeySize, data, 4, &end)
                 : ZVX_NdxNextKey(store.file, memberKey, kMemberKeySize, data, 4, &end);
    }
    if (st != 0) return ndx_failed(st, "ndx_SetGetNextMember", first ? "ZVX_NdxFindFirstKey" : "ZVX_NdxNextKey");
    if (end != 0) return SET_END;
    *address = be32(data);
    return 0;
  }
  std::uint8_t order[4];
  st = ZVX_NdxOpen(store.file, set->orderIndex);
  if (st == 0) {
    st = first ? ZVX_NdxFindFirstKey(store.file, order, sizeof order, memberKey, kMemberKeySize, &end)
               : ZVX_NdxNextKey(store.file, order, sizeof order, memberKey, kMemberKeySize, &end);
  }
  if (st != 0) return ndx_failed(st, "ndx_SetGetNextMember", first ? "ZVX_NdxFindFirstKey" : "ZVX_NdxNextKey");
  if (end != 0) return SET_END;
  // Remembered so that SetNdxPosition can find this place again after another set has been
  // current.
  set->orderRead = be32(order);
  std::uint32_t found = 0;
  // The order index yields only the member key, so the address takes a second lookup. This does
  // not disturb the walk, since the order index keeps its own cursor.
  st = ZVX_NdxOpen(store.file, set->memberIndex);
  if (st == 0) st = ZVX_NdxGet(store.file, memberKey, data, 4, &found, &end);
  if (st != 0) return ndx_failed(st, "ndx_SetGetNextMember", "ZVX_NdxGet");
  if (found == 0) return inconsistent("ndx_SetGetNextMember: member of the order index is missing");
  *address = be32(data);
  return 0;
}

// Gives 0 when no set is current or the store keeps no order, the same value as before the first
// read.
std::uint32_t SetNdxOrderNumber(const IndexSetStore& store) {
  return store.current != nullptr && store.options.orderSet ? store.current->orderRead : 0;
}

MV_Status SetNdxSetOrderNumber(IndexSetStore& store, std::uint32_t orderNumber) {
  if (store.current == nullptr || !store.options.orderSet) return 0;
  // With 5 members added, 0 to 5 are accepted and 6 is refused. Only the number is set here; the
  // file's cursor is moved by SetNdxPosition, which looks this number up.
  if (orderNumber > store.current->added) return inconsistent("ndx_SetRestoreContext: PrevElemNo > NumElem");
  store.current->orderRead = orderNumber;
  return 0;
}

// Creates the file, opens it and adds the set-id index. *place is set only when all of this has
// worked and is null after a failure; the caller then owns the store and ends it with
// IndexSetDestroy.
MV_Status IndexSetCreate(IndexSetStore** place, const IndexSetOptions& options, std::string_view tmpDir,
                         std::string_view fileName) {
  if (place == nullptr)
    return MV_LogFailure(RESULTSET_LOG, SET_NO_PLACE, "IndexSetCreate: no place for the store");
  *place = nullptr;
  std::unique_ptr<IndexSetStore> store;
  std::string path;
  try {
    store = std::make_unique<IndexSetStore>();
    // Sets up the id counter, which SetNdxCreate reads without checking that the list has an
    // element.
    store->freeIds.push_back(kFirstSetId);
    path.assign(tmpDir);
    // "/tmp" and "a.ndx" give "/tmp/a.ndx". An empty directory gets no separator, since that would
    // turn the name into a path from the root.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
    path.append(fileName);
  } catch (const std::bad_alloc&) {
    return MV_LogFailure(RESULTSET_LOG, SET_NO_MEMORY, "IndexSetCreate: out of memory");
  }
  store->options = options;
  MV_Status st = ZVX_NdxFileCreate(path);
  if (st != 0) return ndx_failed(st, "IndexSetCreate", "ZVX_NdxFileCreate");
  // Write-back is left off in one case only: cacheWrites is false and cacheFlushOnClose is true.
  const std::uint32_t flags = options.cacheWrites || !options.cacheFlushOnClose ? std::uint32_t{NDX_WRITE_BACK}
                                                                                : 0u;
  st = ZVX_NdxFileOpen(&store->file, flags, path, options.headerCacheBlocks, options.cacheBlocks);
  if (st != 0) return ndx_failed(st, "IndexSetCreate", "ZVX_NdxFileOpen");
  st = ZVX_NdxCreate(store->file, 0, 4, NDX_CMP_BYTES, 1, 4, NDX_CMP_BYTES, 1, &store->setIdIndex);
  if (st != 0) {
    (void)ZVX_NdxFileClose(&store->file, 0);  // the create's failure is the one reported
    return ndx_failed(st, "IndexSetCreate", "ZVX_NdxCreate");
  }
  if (options.debug) {
    WriteErrLogFormat(RESULTSET_LOG,
                      "IndexSetCreate: fqFileName = \"%s\"\n                SetIdIndexNo = %u\n"
                      "                OrderSet = %s\n                CacheWrites = %s\n"
                      "                CacheFlushOnClose = %s",
                      path.c_str(), static_cast<std::uint32_t>(store->setIdIndex),
                      options.orderSet ? "TRUE" : "FALSE", options.cacheWrites ? "TRUE" : "FALSE",
                      options.cacheFlushOnClose ? "TRUE" : "FALSE");
  }
  *place = store.release();
  return 0;
}

void IndexSetDestroy(IndexSetStore** place) {
  if (place == nullptr || *place == nullptr) return;
  // Takes ownership back, so the store is freed on return even when closing the file fails. The
  // caller's pointer is cleared, which makes a second call do nothing.
  std::unique_ptr<IndexSetStore> store(*place);
  *place = nullptr;
  // The sets' indexes live in the file, so they have to be destroyed while it is still open.
  for (const std::unique_ptr<NdxSet>& set : store->slots) {
    if (set) release_indexes(*store, *set, "IndexSetDestroy");
  }
  if (MV_Status st = ZVX_NdxFileClose(&store->file, 0))
    (void)ndx_failed(st, "IndexSetDestroy", "ZVX_NdxFileClose");
}
