// Projects, which group tasks: creating, reading, changing, deleting,
// selecting and paging through them.
//
// Every call takes the base access and returns a status: a failure of its
// own steps (logged with log id 2 and the call's text) or else the
// engine's status (not logged). A place given as null is not written.
// Ownership: a list a call creates (its place held null) belongs to the
// caller. Blocking: each call waits for the engine's whole answer.
#pragma once

#include <cstdint>

#include "agenda/tasks.h"
#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// *newId (may be null) receives the new project's id.
[[nodiscard]] MV_Status ProjectCreate(BaseAccess* ba, std::uint32_t mode, const KalProject* project,
                                      XProjectId* newId);
[[nodiscard]] MV_Status ProjectUpdate(BaseAccess* ba, std::uint32_t mode, const KalProject* project);
[[nodiscard]] MV_Status ProjectDeleteById(BaseAccess* ba, std::uint32_t mode, XProjectId id);
[[nodiscard]] MV_Status ProjectGetById(BaseAccess* ba, std::uint32_t mode, XProjectId id, KalProject* project);
// The projects of owner (null: every owner's) after project (null: from the
// first), at most value of them (0: no limit); *flag is 1 when more match,
// *last is the last one selected. Results only without failure.
[[nodiscard]] MV_Status ProjectSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1,
                                      std::uint32_t value2, const XItemId* owner, const XProjectId* project,
                                      std::uint32_t value, std::uint32_t* setId, std::uint32_t* count,
                                      std::uint8_t* flag, XProjectId* last);
// One page of a set: projects is required; *projects null gets a new project
// list, else the caller's list (ids of project ids, data of at least a
// project record) is added to. After a failure *end is 1 and *projects null
// (a list the call made is destroyed; the caller's is still the caller's).
[[nodiscard]] MV_Status ProjectEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                                    std::uint32_t pageSize, MV_ListHandle* projects, std::uint8_t* end);
