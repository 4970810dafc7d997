// Time stamps: the change times of objects that belong to other nodes,
// with their keys packed into the record's 16-byte field for the wire, and
// the engine's current time. Lists an enumeration creates belong to the
// caller.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// Kinds of time stamps.
enum : std::uint32_t {
  KAL_TS_TASK = 1,
  KAL_TS_ITEM = 2,
  KAL_TS_EVENT = 3,
  KAL_TS_INSTANCE = 4,
  KAL_TS_ATTENDANCE = 5,
  KAL_TS_AGENDA = 6,
  KAL_TS_SECURITY = 7,
};
// The structure id of the kind's key on the wire (0 for another kind).
std::uint32_t TimeStampKeyType(std::uint32_t kind);

[[nodiscard]] MV_Status kalapi_TimeStampPack(TrHandle trh, KalTimeStamp* rec);
[[nodiscard]] MV_Status kalapi_TimeStampUnPack(TrHandle trh, KalTimeStamp* rec);
[[nodiscard]] MV_Status TimeStampAdd(BaseAccess* ba, std::uint32_t mode, KalTimeStamp* rec);
[[nodiscard]] MV_Status TimeStampUpdate(BaseAccess* ba, std::uint32_t mode, KalTimeStamp* rec);
[[nodiscard]] MV_Status TimeStampGet(BaseAccess* ba, std::uint32_t mode, const void* key, std::uint32_t kind,
                                     std::uint32_t* time);
[[nodiscard]] MV_Status do_TimeStampGet(TrHandle trh, std::uint32_t mode, const void* key, std::uint32_t kind,
                                        std::uint32_t* time);
[[nodiscard]] MV_Status TimeStampSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t first,
                                        std::uint32_t second, std::uint32_t kind, std::uint16_t node,
                                        std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status TimeStampEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                      std::uint32_t pageSize, MV_ListHandle* list, std::uint8_t* end);
[[nodiscard]] MV_Status TimeStampGetCurrent(BaseAccess* ba, std::uint32_t mode, std::uint32_t* time);
[[nodiscard]] MV_Status do_TimeStampGetCurrent(TrHandle trh, std::uint32_t mode, std::uint32_t* time);
