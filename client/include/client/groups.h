// Groups: named sets of items owned by an item. Creating, reading,
// changing and deleting a group, adding members, selecting groups into a
// result set and paging through it.
//
// Ownership: a group list GroupEnum creates belongs to the caller.
// Blocking: each call waits for the engine's answer.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// The modes GroupAddTo accepts.
enum : std::uint32_t { KAL_GROUP_ADD_FIRST = 1, KAL_GROUP_ADD_LAST = 2 };

[[nodiscard]] MV_Status GroupCreate(BaseAccess* ba, std::uint32_t mode, const KalGroup* group, XGroupId* id);
// members: data KalMember records (their ids are not sent).
[[nodiscard]] MV_Status GroupAddTo(BaseAccess* ba, std::uint32_t mode, const XGroupId* group,
                                   MV_ListHandle members);
[[nodiscard]] MV_Status GroupGetById(BaseAccess* ba, std::uint32_t mode, const XGroupId* id, KalGroup* group);
[[nodiscard]] MV_Status GroupDelete(BaseAccess* ba, std::uint32_t mode, const XGroupId* id);
[[nodiscard]] MV_Status GroupWrite(BaseAccess* ba, std::uint32_t mode, const KalGroup* group);
[[nodiscard]] MV_Status GroupSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2,
                                    std::uint32_t* setId, std::uint32_t* count);
[[nodiscard]] MV_Status GroupEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                  std::uint32_t pageSize, MV_ListHandle* groups, std::uint8_t* end);
[[nodiscard]] MV_Status GroupSelectByName(BaseAccess* ba, std::uint32_t mode, std::uint16_t node, const char* name,
                                          std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                                          std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag);
