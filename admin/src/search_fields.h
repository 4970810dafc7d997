// Where the texts the search sheet shows lie among an item record's texts,
// and their widths with the terminating NUL.
#pragma once

#include <cstddef>

#include "client/items.h"

namespace admin {

inline constexpr std::size_t kAddressAt = 0;
inline constexpr std::size_t kAddressSize = 129;
inline constexpr std::size_t kPhoneAt = 140;
inline constexpr std::size_t kPhoneSize = 21;
inline constexpr std::size_t kFaxAt = 161;
inline constexpr std::size_t kFaxSize = 21;
inline constexpr std::size_t kExtensionAt = 182;
inline constexpr std::size_t kExtensionSize = 6;
inline constexpr std::size_t kResourceNameAt = KAL_RESOURCE_NAME_AT;
inline constexpr std::size_t kResourceNumberAt = kResourceNameAt + KAL_RESOURCE_NAME_SIZE;
inline constexpr std::size_t kCapacityAt = kResourceNumberAt + KAL_RESOURCE_NUMBER_SIZE;
inline constexpr std::size_t kCapacitySize = 21;
static_assert(kCapacityAt + kCapacitySize == sizeof(KalItem::texts));

}  // namespace admin
