// Time zones for clients: an item's zone, the rules of the engine's zones
// in the base library's form (so that its conversions work on them
// unchanged), the engine's numbered zone table, and conversions between
// UTC and a zone's local time. Times are minutes since 1 January 1991.
//
// Ownership: the rules list belongs to the caller, who frees it with
// MV_TZRulesListDestroy; the table list with MV_ListDestroy. Blocking: the
// request calls wait for the engine's answer; the conversions do not block.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/mv_tz.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"

// The size of a zone name or key as the engine sends it (with the NUL).
inline constexpr std::uint32_t KAL_TZ_NAME_SIZE = 20;

// zoneKey null asks for every zone of the engine's file.
[[nodiscard]] MV_Status TimeZoneRulesGet(BaseAccess* ba, std::uint32_t mode, MV_ListHandle* rules,
                                         const char* zoneKey);
// zone: KAL_TZ_NAME_SIZE bytes, written only on success.
[[nodiscard]] MV_Status TimeZoneForItemGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, char* zone);
[[nodiscard]] MV_Status TimeZoneForItemGetExt(BaseAccess* ba, std::uint32_t mode, const XItemId* item, char* zone,
                                              char* second);
[[nodiscard]] MV_Status do_TimeZoneForItemGetExt(TrHandle trh, std::uint32_t mode, const XItemId* item, char* zone,
                                                 char* second);
// *table: ids the slot (4 bytes), data the name (KAL_TZ_NAME_SIZE bytes),
// in the engine's order; null when the engine has no zones.
[[nodiscard]] MV_Status TimeZoneTableGet(BaseAccess* ba, std::uint32_t mode, MV_ListHandle* table);

[[nodiscard]] MV_Status TimeFromUTCToLocal(MV_ListHandle rules, const char* zoneKey, std::uint32_t* local,
                                           std::uint16_t* type, std::uint32_t utc);
// type 0: found out from the local time.
[[nodiscard]] MV_Status TimeFromLocalToUTC(MV_ListHandle rules, const char* zoneKey, std::uint32_t* utc,
                                           std::uint32_t local, std::uint16_t type);
