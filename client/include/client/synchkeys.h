// Synchronisation keys: mapping between an item and the key a
// synchronising client names it by, the requests that read, create,
// change and delete items by key (on a session that is not signed on, with
// the caller's guard value), and joining and splitting a key's two halves.
//
// Blocking: each request call waits for the engine's answer; the key
// operations work on the caller's buffers alone.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// A key's halves: at most 16 characters each, in 17-byte buffers.
inline constexpr std::uint32_t KAL_SYNCHKEY_HALF = 16;
inline constexpr std::uint32_t KAL_SYNCHKEY_HALF_SIZE = KAL_SYNCHKEY_HALF + 1;
// The byte that fills a short first half.
inline constexpr char KAL_SYNCHKEY_FILL = 0x16;

[[nodiscard]] MV_Status SyncKeyForxItemIdGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                             KalSynchKey* key);
[[nodiscard]] MV_Status do_SyncKeyForxItemIdGet(TrHandle trh, std::uint32_t mode, const XItemId* item,
                                                KalSynchKey* key);
[[nodiscard]] MV_Status XItemIdForSynchKeyGet(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key,
                                              XItemId* item);
[[nodiscard]] MV_Status do_XItemIdForSynchKeyGet(TrHandle trh, std::uint32_t mode, const KalSynchKey* key,
                                                 XItemId* item);
[[nodiscard]] MV_Status SynchKeyForxItemIdAdd(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                              const KalSynchKey* key);
[[nodiscard]] MV_Status SynchKeyForxItemIdMod(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                              const KalSynchKey* key);
[[nodiscard]] MV_Status SynchKeyForxItemIdDel(BaseAccess* ba, std::uint32_t mode, const XItemId* item);

[[nodiscard]] MV_Status SynchronizeItemGet(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key,
                                           KalItem* item, std::uint32_t guard);
[[nodiscard]] MV_Status SynchronizeItemAdd(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key,
                                           std::uint32_t guard);
[[nodiscard]] MV_Status SynchronizeItemMod(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key,
                                           const KalItem* item, std::uint32_t guard);
[[nodiscard]] MV_Status SynchronizeItemDel(BaseAccess* ba, std::uint32_t mode, const KalSynchKey* key,
                                           std::uint32_t guard);

// first and second: KAL_SYNCHKEY_HALF_SIZE bytes each. A key whose halves
// do not fit them is refused (KAL_SYNCHKEY_BAD) and the halves are left.
[[nodiscard]] MV_Status SynchKeySplit(const KalSynchKey* key, char* first, char* second);
[[nodiscard]] MV_Status SynchKeyJoin(const char* first, const char* second, KalSynchKey* key);
